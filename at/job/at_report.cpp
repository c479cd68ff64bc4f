/*
 * Compares an AT before and after its run and writes the comparison as an HTML page. Rows follow
 * the photos and control points of the input AT, of which a copy is kept, so the "before" and
 * "after" columns line up even when the result has lost some of them. The calls go open(),
 * collectInitial(), collect(), write(); the collecting calls do nothing on a report that is not
 * open. The page goes to a temporary file that replaces the earlier page only when it was written
 * whole.
 */
#include "at/job/at_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "at/features/keypoint_file.h"
#include "core/median.h"
#include "core/number_text.h"
#include "core/text.h"

namespace KVT {

namespace {

using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;

const char* const kValue = "<td align=\"right\">";
const char* const kName = "<td align=\"center\">";
// The spans must match the cells they stand in for: two for a photo (median, count), three for a
// control point (median, maximum, count).
const char* const kMissingPhotoCells = "<td align=\"center\" colspan=\"2\">undefined</td>";
const char* const kMissingPointCells = "<td align=\"center\" colspan=\"3\">undefined</td>";
const char* const kTable = "<table border=\"1\" cellpadding=\"2\">";

// The report's reals: a text stream's default six significant digits.
std::string number(double value) { return numberText(value, 6); }

// Fills counts, medians and (when asked) maxima from one list of errors per row.
MeasureStatistics summarise(std::vector<std::vector<double>>& errors, bool withMaxima) {
  // Consumes its input: the lists are emptied on the way. Errors of 0.5, 2 and 1 give a count of
  // 3, a median of 1 and a maximum of 2.
  MeasureStatistics s;
  s.counts.assign(errors.size(), 0);
  s.medians.assign(errors.size(), 0);
  if (withMaxima) s.maxima.assign(errors.size(), 0);
  for (size_t i = 0; i < errors.size(); ++i) {
    std::vector<double>& list = errors[i];
    s.counts[i] = static_cast<int>(list.size());
    // A row without errors keeps zeros everywhere. Readers must test the count, since a median of
    // 0 can also be a real result.
    if (list.empty()) continue;
    if (withMaxima) s.maxima[i] = *std::max_element(list.begin(), list.end());
    s.medians[i] = median(list);
    // Swapping with a temporary gives the memory back row by row, which clear() would not promise.
    std::vector<double>().swap(list);
  }
  return s;
}

}  // namespace

// Follows the measure to its photo, then to that photo's pose and camera, and projects the point
// through them. The result is in pixels: a projection at (103, 204) for a measure at (100, 200)
// gives 5.
std::optional<double> measureReprojectionError(const Calib& at, const ImageMeasure& measure,
                                               const Vec3& point) {
  const auto photo = at.photos.find(measure.photoId);
  if (photo == at.photos.end()) return std::nullopt;
  const auto pose = at.poses.find(photo->poseId);
  // An all-zero rotation marks a pose that was never oriented, so there is nothing to project
  // with.
  if (pose == at.poses.end() || pose->transform.rotation.isZero()) return std::nullopt;
  const auto camera = at.cameras.find(photo->cameraId);
  if (camera == at.cameras.end()) return std::nullopt;
  double depth = 0;
  const Vec2 pixel = camera->project(pose->transform.apply(point), depth);
  const double error = std::hypot(pixel[0] - measure.x, pixel[1] - measure.y);
  // A NaN would break the ordering that medians and maxima rely on, so such a measure is left out
  // of the count too.
  if (!std::isfinite(error)) return std::nullopt;
  return error;
}

// `rows` decides only where an error is stored; geometry and measures come from `at`. If the input
// has photos 10, 11 and 12 and the result lost 11, the errors of photo 12 still go to row 2.
MeasureStatistics collectPhotoErrors(const Calib& rows, const Calib& at) {
  std::vector<std::vector<double>> errors(rows.photos.size());
  for (const CalibPoint& point : at.tiePoints) {
    for (const ImageMeasure& measure : point.measures) {
      const auto row = rows.photos.find(measure.photoId);
      if (row == rows.photos.end()) continue;
      if (const auto error = measureReprojectionError(at, measure, point.position))
        errors[static_cast<size_t>(row - rows.photos.begin())].push_back(*error);
    }
  }
  return summarise(errors, false);
}

MeasureStatistics collectControlPointErrors(const Calib& rows, const Calib& at) {
  std::map<std::string, size_t> rowOfName;
  // emplace() keeps the first row of a name. If two control points share one, the measures of both
  // are gathered in the first row and the second has a count of 0.
  for (size_t k = 0; k < rows.controlPoints.size(); ++k)
    rowOfName.emplace(rows.controlPoints[k].name, k);
  std::vector<std::vector<double>> errors(rows.controlPoints.size());
  for (const CalibPoint& point : at.controlPoints) {
    const auto row = rowOfName.find(point.name);
    if (row == rowOfName.end()) continue;
    for (const ImageMeasure& measure : point.measures)
      if (const auto error = measureReprojectionError(at, measure, point.position))
        errors[row->second].push_back(*error);
  }
  return summarise(errors, true);
}

// The case numbers must stay in step with the values of PositioningMode, because writePage() casts
// the mode to int before calling this.
std::string positioningModeName(int mode) {
  switch (mode) {
    case 0:
      return "Arbitrary";
    case 1:
      return "Automatic vertical";
    case 2:
      return "Rigid registration from photo positions";
    case 3:
      return "Rigid registration from control points";
    case 4:
      return "Adjustment from control points";
    default:
      return "Unknown";
  }
}

std::string formatTolerance(const MasterKernel::EstimationSetting& setting) {
  std::string text = MasterKernel::formatEstimationPolicy(setting);
  if (setting.policy == EstimationPolicy::AdjustWithinTolerance && setting.tolerance)
    text += "( tolerance: " + number(*setting.tolerance) + " )";
  return text;
}

// The stream is closed before the temporary file is dropped, as some platforms refuse to remove an
// open file. After write() both pointers are null and nothing happens here.
ATReport::~ATReport() {
  stream_.reset();
  if (file_) file_->commit(false, Timeout(0));
}

bool ATReport::open(const std::filesystem::path& path, MasterKernel::PositioningMode mode,
                    const MasterKernel::ATSettings& settings) {
  mode_ = mode;
  settings_ = settings;
  // Both objects are built in locals and moved into the members only once the stream is open, so
  // isOpen() never reports a page that has no file behind it.
  auto file = std::make_unique<PartFile>(path);
  auto stream = std::make_unique<std::ofstream>(file->temporaryPath(), std::ios::trunc);
  if (!*stream) {
    file->commit(false, Timeout(0));
    return false;
  }
  file_ = std::move(file);
  stream_ = std::move(stream);
  return true;
}

void ATReport::collectInitial(const Calib& at) {
  if (!isOpen()) return;
  // A full copy, since the caller goes on changing its AT. It supplies the rows, the given
  // positions, the keypoint file names and the control point names used later.
  initialAT_ = at;
  // The input AT serves both as the rows and as the source of the measures.
  photosBefore_ = collectPhotoErrors(initialAT_, initialAT_);
  pointsBefore_ = collectControlPointErrors(initialAT_, initialAT_);
}

void ATReport::collect(const Calib& finalAT) {
  if (!isOpen()) return;
  // The errors come first because computeIndicators() reads photosAfter_.
  photosAfter_ = collectPhotoErrors(initialAT_, finalAT);
  pointsAfter_ = collectControlPointErrors(initialAT_, finalAT);
  computeRegistrationErrors(finalAT);
  computeIndicators(finalAT);
}

void ATReport::computeRegistrationErrors(const Calib& finalAT) {
  registrationErrors.clear();
  if (mode_ != MasterKernel::PositioningMode::RigidRegistrationFromImagePositions) return;
  // -1 means that no distance could be computed, and writePage() skips such rows. A distance is
  // never negative, so the two cannot be confused.
  registrationErrors.assign(initialAT_.photos.size(), -1);
  for (size_t i = 0; i < initialAT_.photos.size(); ++i) {
    const Photo& photo = initialAT_.photos[i];
    const auto given = initialAT_.poses.find(photo.poseId);
    if (given == initialAT_.poses.end()) continue;
    const Vec3& position = given->initialTransform.center;
    // A given center exactly at the origin is taken as no position given.
    if (position == Vec3{0, 0, 0}) continue;
    const auto final = finalAT.photos.find(photo.id);
    if (final == finalAT.photos.end()) continue;
    // The pose is looked up through the final photo and not by the input's pose id, so the result
    // may have assigned another pose to the photo.
    const auto pose = finalAT.poses.find(final->poseId);
    if (pose == finalAT.poses.end() || pose->transform.rotation.isZero()) continue;
    // The straight distance in the units of the AT's coordinates: given (10, 20, 5) and found (13,
    // 24, 5), the error is 5.
    registrationErrors[i] = norm(pose->transform.center - position);
  }
}

void ATReport::computeIndicators(const Calib& finalAT) {
  numberOfPairs = 0;
  medianKeypointsPerPhoto.reset();
  // Pairs and keypoints are counted only when this run computed the tie points; otherwise
  // numberOfPairs stays 0 and the page leaves out both lines.
  if (settings_.policy(EstimatedParameter::TiePoints).policy == EstimationPolicy::Compute) {
    numberOfPairs = static_cast<int>(finalAT.pairs.size());
    std::vector<int> keypoints;
    for (const Photo& photo : initialAT_.photos) {
      std::int32_t version = 0, width = 0, height = 0;
      std::vector<std::int32_t> counts;
      // A photo whose keypoint file is unnamed or unreadable is left out of the median instead of
      // counting as zero.
      if (!photo.keypointsFileName.empty() &&
          loadKeypoints(version, counts, width, height, initialAT_.keypointsFilePath(photo))) {
        // Added up in a wider type and capped at INT32_MAX, so the conversion to int cannot
        // overflow. Counts of 4000 and 1500 in one file give 5500.
        long long sum = 0;
        for (const std::int32_t count : counts) sum += count;
        keypoints.push_back(static_cast<int>(std::min<long long>(sum, INT32_MAX)));
      }
    }
    if (!keypoints.empty()) medianKeypointsPerPhoto = median(keypoints);
  }
  meanMedianError = 0;
  medianTiePointsPerPhoto = 0;
  meanPhotosPerTiePoint = 0;
  // The zeros set just above stay and are printed as "N.A."; leaving here also avoids dividing by
  // zero tie points below.
  if (finalAT.tiePoints.empty()) return;
  double sum = 0;
  int photos = 0;
  for (size_t i = 0; i < photosAfter_.counts.size(); ++i) {
    // Photos without a counted measure have a placeholder median of 0 that would pull the mean
    // down. With medians 0.4 and 0.8 and one empty photo, the mean is 0.6, not 0.4.
    if (photosAfter_.counts[i] == 0) continue;
    sum += photosAfter_.medians[i];
    ++photos;
  }
  if (photos > 0) meanMedianError = sum / photos;
  // Works on a copy, so the counts stay in photo order for the table. Unlike the mean above, empty
  // photos take part: counts of 0, 40 and 60 give 40.
  std::vector<int> tiePoints = photosAfter_.counts;
  if (!tiePoints.empty()) medianTiePointsPerPhoto = median(tiePoints);
  double measures = 0;
  // Counts the measures as stored, including those for which no reprojection error could be
  // computed.
  for (const CalibPoint& point : finalAT.tiePoints) measures += point.measures.size();
  meanPhotosPerTiePoint = measures / static_cast<double>(finalAT.tiePoints.size());
}

bool ATReport::write() {
  if (!isOpen()) return false;
  writePage(*stream_);
  stream_->close();
  // Tested after close(), because buffered text reaches the disk only then and a full disk may
  // show up no earlier.
  const bool written = !stream_->fail();
  stream_.reset();
  // A failed write is passed on as false, so the temporary file is dropped and the earlier page
  // stays. Releasing file_ afterwards keeps the destructor from committing a second time.
  const bool placed = file_->commit(written, kFileTimeout);
  file_.reset();
  return placed;
}

// Only formats what the collecting calls stored. Text taken from the job, such as file, group and
// control point names, goes through xmlEscaped() so that it cannot break the markup.
void ATReport::writePage(std::ostream& out) const {
  const auto policy = [&](EstimatedParameter p) { return formatTolerance(settings_.policy(p)); };
  const double rate = initialAT_.downsamplingRate;
  out << "<!DOCTYPE html>\n<html>\n<body>\n"
      << "<p><b>I. Settings</b></p>\n"
      << "<u>Positioning/georeferencing:</u><br>\n"
      << "- Positioning mode: " << positioningModeName(static_cast<int>(mode_)) << "<br>\n"
      << "<br><u>Estimation policies:</u><br>\n"
      << "- Tie points: " << policy(EstimatedParameter::TiePoints) << "<br>\n"
      << "- Position: " << policy(EstimatedParameter::PhotoCenters) << "<br>\n"
      << "- Rotation: " << policy(EstimatedParameter::PhotoRotations) << "<br>\n"
      << "- Focal length: " << policy(EstimatedParameter::FocalLength) << "<br>\n"
      << "- Principal point: " << policy(EstimatedParameter::PrincipalPoint) << "<br>\n"
      << "- Radial distortion: " << policy(EstimatedParameter::RadialDistortion) << "<br>\n"
      << "- Tangential distortion: " << policy(EstimatedParameter::TangentialDistortion) << "<br>\n"
      << "<br><u>Settings:</u><br>\n"
      << "- Key point density: " << MasterKernel::formatKeyPointsDensity(settings_.keyPointsDensity)
      << "<br>\n"
      << "- Pair selection mode: "
      << MasterKernel::formatPairSelectionMode(settings_.pairSelectionMode) << "<br>\n"
      << "- Component construction mode: "
      << MasterKernel::formatComponentConstructionMode(settings_.componentConstructionMode)
      << "<br>\n";
  // The rate is a factor and is shown as a percentage: 0.5 prints "50%". At 1 the line is left
  // out.
  if (rate != 1) out << "- Photo downsampling: " << number(100 * rate) << "%<br>\n";
  if (settings_.atParams && settings_.atParams->description)
    out << "- Using preset file(s): " << xmlEscaped(*settings_.atParams->description) << "<br>\n";
  out << "<p><b>II. Results</b></p>\n<u>Indicators:</u><br>\n";

  if (numberOfPairs != 0)
    out << "- Number of pairs: " << numberOfPairs << "<br>"
        << "- Median number of keypoints per photo: "
        << (medianKeypointsPerPhoto ? std::to_string(*medianKeypointsPerPhoto) : "N.A.") << "<br>";
  out << "- Median number of tie points per photo: "
      << (medianTiePointsPerPhoto != 0 ? std::to_string(medianTiePointsPerPhoto) : "N.A.")
      << "<br>";
  out << "- Mean number of photos per tie point: "
      << (meanPhotosPerTiePoint > 0 ? number(meanPhotosPerTiePoint) : "N.A.") << "<br>";
  out << "- Mean median reprojection error: ";
  if (meanMedianError > 0) {
    out << number(meanMedianError) << " pixels";
    // The error is measured in original pixels, and the rate converts it to the downsampled image:
    // 0.8 pixels at a rate of 0.5 is 0.4.
    if (rate != 1)
      out << " in original images (" << number(rate * meanMedianError)
          << " pixels in downsampled images)";
    out << "<br>";
  } else {
    out << "N.A.<br>";
  }
  out << "<br><u>Reprojection error per photo:</u><br>\n";

  // Shared by the per-photo table and the registration table, so a photo is labelled the same way
  // in both. A camera that is missing or has no name is shown by its id.
  const auto photoCells = [&](size_t i) {
    const Photo& photo = initialAT_.photos[i];
    const auto camera = initialAT_.cameras.find(photo.cameraId);
    const std::string group = camera != initialAT_.cameras.end() && !camera->name.empty()
                                  ? camera->name
                                  : std::to_string(photo.cameraId);
    return kName + xmlEscaped(group) + "</td>" + kName +
           xmlEscaped(initialAT_.absoluteImagePath(photo).filename().string()) + "</td>";
  };
  const auto errorCells = [&](const MeasureStatistics& s, size_t i) {
    // The size test covers statistics that were never collected, which are empty; the count test
    // covers photos without a usable measure.
    if (i >= s.counts.size() || s.counts[i] == 0) return std::string(kMissingPhotoCells);
    return kValue + number(s.medians[i]) + "</td>" + kValue + std::to_string(s.counts[i]) + "</td>";
  };
  out << kTable << "\n"
      << "<tr><th colspan=\"2\">Photo</th><th colspan=\"2\">Before AT</th><th colspan=\"2\">After "
         "AT</th></tr>\n"
      << "<tr><th>Photogroup</th><th>File&nbsp;name</th><th>Median&nbsp;error</th><th>Number&nbsp;"
         "of&nbsp;tie&nbsp;points</th><th>Median&nbsp;error</th><th>Number&nbsp;of&nbsp;tie&nbsp;"
         "points</th></tr>\n";
  // Goes over the input's photos, so one that the run removed keeps its row and shows "undefined"
  // after the AT.
  for (size_t i = 0; i < initialAT_.photos.size(); ++i)
    out << "<tr>" << photoCells(i) << errorCells(photosBefore_, i) << errorCells(photosAfter_, i)
        << "</tr>\n";
  out << "</table><br>\n";

  // Reads the copy of the input, so the table appears even if the run worked without its control
  // points.
  if (!initialAT_.controlPoints.empty()) {
    const auto pointCells = [&](const MeasureStatistics& s, size_t k) {
      if (k >= s.counts.size() || s.counts[k] == 0) return std::string(kMissingPointCells);
      return kValue + number(s.medians[k]) + "</td>" + kValue + number(s.maxima[k]) + "</td>" +
             kValue + std::to_string(s.counts[k]) + "</td>";
    };
    out << "<br><u>Reprojection error per control point:</u><br>\n"
        << kTable << "\n"
        << "<tr><th></th><th colspan=\"3\">Before AT</th><th colspan=\"3\">After AT</th></tr>\n"
        << "<tr><th>Control&nbsp;point</th><th>Median&nbsp;error</th><th>Max.&nbsp;error</th><th>"
           "Number&nbsp;of&nbsp;photos</th><th>Median&nbsp;error</th><th>Max.&nbsp;error</th><th>"
           "Number&nbsp;of&nbsp;photos</th></tr>\n";
    for (size_t k = 0; k < initialAT_.controlPoints.size(); ++k)
      out << "<tr>" << kName << xmlEscaped(initialAT_.controlPoints[k].name) << "</td>"
          << pointCells(pointsBefore_, k) << pointCells(pointsAfter_, k) << "</tr>\n";
    out << "</table><br>\n";
  }

  if (mode_ == MasterKernel::PositioningMode::RigidRegistrationFromImagePositions) {
    out << "<br><u>Rigid registration error per photo:</u><br>\n"
        << kTable << "\n"
        << "<tr><th>Photogroup</th><th>File&nbsp;name</th><th>3D&nbsp;error</th></tr>\n";
    // registrationErrors is empty until collect() has run, hence the second bound.
    for (size_t i = 0; i < initialAT_.photos.size() && i < registrationErrors.size(); ++i)
      if (registrationErrors[i] >= 0)
        out << "<tr>" << photoCells(i) << kValue << number(registrationErrors[i]) << "</td></tr>\n";
    out << "</table><br>\n";
  }
  out << "</body>\n</html>\n";
}

}  // namespace KVT
