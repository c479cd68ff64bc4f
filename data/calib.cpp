/*
 * Implements the in-memory work on an AT data set: clearing and counting sections, checking
 * references, projecting points, resolving paths, cleaning up and estimating depth ranges. Photos
 * tie the sections together: each names its camera and pose by id, while pairs and measures name
 * photos by id. Projection and path methods therefore start with id lookups and report a miss
 * through their result. Clearing one section leaves references to it in the others; isConsistent
 * detects these, and the removal methods drop pairs and measures whose photo is gone.
 */
#include "data/calib.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "core/median.h"
#include "data/quantile.h"
#include "geodesy/ellipsoid.h"

namespace KVT {

namespace {

// Looks up every element's id and expects to land on that element's own position. Duplicates fail
// too: with ids 4, 7, 4 a lookup of 4 yields one position, so the other 4 does not match.
template <class Collection>
bool idTableIsConsistent(const Collection& c) {
  for (size_t i = 0; i < c.size(); ++i) {
    if (c.find(c[i].id) != c.begin() + static_cast<std::ptrdiff_t>(i)) return false;
  }
  return true;
}

// The point seen through the photo's camera placed by one of its pose's transforms; NaN at depth
// minus infinity when the camera or the pose is missing.
Vec2 projectThrough(const Calib& calib, const Photo& photo, RigidTransform Pose::*transform,
                    const Vec3& point, double& depth) {
  const auto pose = calib.poses.find(photo.poseId);
  const auto camera = calib.cameras.find(photo.cameraId);
  if (pose == calib.poses.end() || camera == calib.cameras.end()) {
    // A negative depth lets callers reject the point with the same test that rejects points behind
    // the camera.
    depth = -std::numeric_limits<double>::infinity();
    return {std::nan(""), std::nan("")};
  }
  return camera->project(((*pose).*transform).apply(point), depth);
}

// Paths in AT files may come from Windows.
std::filesystem::path resolved(const std::filesystem::path& base, std::string path) {
  // This must precede building the path: on POSIX a backslash is an ordinary character, so
  // img\a.jpg would be one file name instead of a folder and a file.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::filesystem::path p(path);
  return p.is_absolute() ? p : base / p;
}

template <class Predicate>
bool removePointsIf(std::vector<CalibPoint>& points, Predicate remove) {
  const auto end = std::remove_if(points.begin(), points.end(), remove);
  // Read before the erase, which invalidates the iterator.
  const bool changed = end != points.end();
  points.erase(end, points.end());
  return changed;
}

}  // namespace

// Compares doubles exactly and includes the depths, so a photo stops being equal to its earlier
// copy once computePhotoDepthRanges has filled them.
bool Photo::operator==(const Photo& o) const {
  return id == o.id && cameraId == o.cameraId && poseId == o.poseId && imagePath == o.imagePath &&
         maskPath == o.maskPath && keypointsFileName == o.keypointsFileName && label == o.label &&
         factors == o.factors && extraFactor == o.extraFactor && nearDepth == o.nearDepth &&
         medianDepth == o.medianDepth && farDepth == o.farDepth;
}

void Calib::clear(uint32_t mask) {
  if (mask & kCameras) {
    cameras.clear();
    downsamplingRate = 1;
  }
  if (mask & kPoses) poses.clear();
  if (mask & kPhotos) photos.clear();
  if (mask & kPairs) pairs.clear();
  if (mask & kControlPoints) controlPoints.clear();
  if (mask & kTiePoints) tiePoints.clear();
}

void Calib::printSummary(std::ostream& out, uint32_t mask) const {
  if (mask & kCameras) out << cameras.size() << " cameras. ";
  if (mask & kPoses) out << poses.size() << " poses. ";
  if (mask & kPhotos) out << photos.size() << " photos. ";
  if (mask & kPairs) out << pairs.size() << " pairs. ";
  if (mask & kControlPoints) out << controlPoints.size() << " control points. ";
  if (mask & kTiePoints) out << tiePoints.size() << " tie points.";
  out << std::endl;
}

bool Calib::isConsistent() const {
  if (!idTableIsConsistent(cameras) || !idTableIsConsistent(poses) || !idTableIsConsistent(photos))
    return false;
  for (const Photo& photo : photos) {
    if (!cameras.contains(photo.cameraId) || !poses.contains(photo.poseId)) return false;
  }
  for (const auto& pair : pairs) {
    if (!photos.contains(pair.first) || !photos.contains(pair.second)) return false;
  }
  for (const auto* points : {&tiePoints, &controlPoints}) {
    for (const CalibPoint& point : *points) {
      for (const ImageMeasure& m : point.measures) {
        if (!photos.contains(m.photoId)) return false;
      }
    }
  }
  return true;
}

bool Calib::isOriented() const {
  // Without this test an empty data set would pass, since neither loop would find anything to
  // refuse.
  if (poses.empty()) return false;
  for (const Camera& camera : cameras) {
    if (camera.focalLength == 0) return false;
  }
  for (const Pose& pose : poses) {
    if (pose.transform.rotation.isZero()) return false;
  }
  return true;
}

bool Calib::hasGeocentricPoses() const {
  const Ellipsoid wgs84;
  for (const Pose& pose : poses) {
    // Centres in small local coordinates lie near the Earth's centre, thousands of kilometres
    // below the ellipsoid, and so fail the range. With no poses the answer is true.
    const double height = wgs84.ecefToGeodetic(pose.transform.center)[2];
    if (height < -1000 || height > 10000) return false;
  }
  return true;
}

bool Calib::isMeasureInImage(const Photo& photo, const Vec2& pixel, double depth) const {
  // A point behind the camera can still project to a pixel within the image bounds, so the pixel
  // alone does not settle it.
  if (depth < 0) return false;
  const auto camera = cameras.find(photo.cameraId);
  if (camera == cameras.end()) return false;
  return 0 < pixel[0] && 0 <= pixel[1] && pixel[0] < camera->width && pixel[1] < camera->height;
}

Vec2 Calib::projectWithPose(const Photo& photo, const Vec3& point, double& depth) const {
  return projectThrough(*this, photo, &Pose::transform, point, depth);
}

Vec2 Calib::projectWithInitialPose(const Photo& photo, const Vec3& point, double& depth) const {
  return projectThrough(*this, photo, &Pose::initialTransform, point, depth);
}

std::optional<KVT::Affine_3> Calib::projectionMatrix(const Photo& photo) const {
  const auto camera = cameras.find(photo.cameraId);
  const auto pose = poses.find(photo.poseId);
  if (camera == cameras.end() || pose == poses.end()) return std::nullopt;
  return composeWithPose(KVT::projectionMatrix(*camera), pose->transform);
}

std::filesystem::path Calib::absoluteImagePath(const Photo& photo) const {
  return resolved(baseDirectory, photo.imagePath);
}

std::filesystem::path Calib::keypointsFilePath(const Photo& photo) const {
  return resolved(baseDirectory, photo.keypointsFileName);
}

std::filesystem::path Calib::photoMaskPath(const Photo& photo) const {
  // The path is returned as stored, possibly relative; maskFilePath resolves it against the base
  // directory.
  if (!photo.maskPath.empty()) return photo.maskPath;
  const auto camera = cameras.find(photo.cameraId);
  return camera == cameras.end() ? std::filesystem::path()
                                 : std::filesystem::path(camera->maskPath);
}

std::filesystem::path Calib::maskFilePath(const Photo& photo) const {
  const std::filesystem::path mask = photoMaskPath(photo);
  // Joining an empty path to the base would give the base directory itself, so the lack of a mask
  // has to be passed on as an empty path.
  return mask.empty() ? std::filesystem::path() : resolved(baseDirectory, mask.string());
}

bool Calib::removePairsOfMissingPhotos() {
  bool changed = false;
  for (auto it = pairs.begin(); it != pairs.end();) {
    if (photos.contains(it->first) && photos.contains(it->second)) {
      ++it;
    } else {
      // Erasing invalidates the iterator, so the loop continues from the one returned and advances
      // by itself only when the pair is kept.
      it = pairs.erase(it);
      changed = true;
    }
  }
  return changed;
}

bool Calib::removeMeasuresOfMissingPhotos() {
  bool changed = false;
  for (auto* points : {&tiePoints, &controlPoints}) {
    for (CalibPoint& point : *points) {
      auto& m = point.measures;
      const auto end = std::remove_if(m.begin(), m.end(), [this](const ImageMeasure& measure) {
        return !photos.contains(measure.photoId);
      });
      // Points stay even when their last measure goes; calling removeTiePointsWithFewMeasures(1)
      // afterwards drops the tie points left with none.
      changed = changed || end != m.end();
      m.erase(end, m.end());
    }
  }
  return changed;
}

bool Calib::removeCamerasWithoutPhotos() {
  std::set<int32_t> used;
  for (const Photo& photo : photos) used.insert(photo.cameraId);
  return cameras.keepIds(used);
}

bool Calib::removeTiePointsWithFewMeasures(size_t minMeasures) {
  // The minimum itself is kept: 2 removes points with no measure or one, and 0 removes nothing.
  return removePointsIf(
      tiePoints, [minMeasures](const CalibPoint& p) { return p.measures.size() < minMeasures; });
}

bool Calib::removeControlPointsWithFewMeasures(size_t minMeasures) {
  return removePointsIf(controlPoints, [minMeasures](const CalibPoint& p) {
    return p.measures.size() < minMeasures;
  });
}

// Projects every tie and control point into each pending photo and takes quantiles of the depths
// rather than extremes, so that a few stray points do not set the range. A margin above 1 widens
// it: with low quantiles of 8 over all points and 10 over measured ones, a high quantile of 30 and
// margin 2, near is 4 and far is 60.
void Calib::computePhotoDepthRanges(double margin, double quantileFraction) {
  const auto count = static_cast<std::ptrdiff_t>(photos.size());
#pragma omp parallel for schedule(static)
  // Each iteration writes only to its own photo and otherwise reads shared data, so no locking is
  // needed as long as the sections are not changed meanwhile.
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    Photo& photo = photos[static_cast<size_t>(i)];
    // A non-zero far depth marks the photo as done. Calling again with another margin or fraction
    // changes nothing until farDepth is set back to 0.
    if (photo.farDepth != 0) continue;
    photo.nearDepth = photo.medianDepth = photo.farDepth = 0;
    const auto camera = cameras.find(photo.cameraId);
    const auto pose = poses.find(photo.poseId);
    // A photo without camera or pose (a damaged file) has no depths to find.
    if (camera == cameras.end() || pose == poses.end()) continue;
    std::vector<double> all, seen;
    for (const auto* points : {&tiePoints, &controlPoints}) {
      for (const CalibPoint& point : *points) {
        double depth = 0;
        const Vec2 pixel = camera->project(pose->transform.apply(point.position), depth);
        if (depth < 0) continue;
        // Written as a negated condition so that a NaN pixel, for which every comparison is false,
        // is skipped as well.
        if (!(0 < pixel[0] && pixel[0] < camera->width && 0 <= pixel[1] &&
              pixel[1] < camera->height))
          continue;
        all.push_back(depth);
        // Points inside the image but not measured in this photo count only towards the near
        // depth; median and far depths rest on measured points.
        const bool measured =
            std::any_of(point.measures.begin(), point.measures.end(),
                        [&photo](const ImageMeasure& m) { return m.photoId == photo.id; });
        if (measured) seen.push_back(depth);
      }
    }
    // Without measured points the three depths stay 0, and a later call tries the photo again.
    // Past this line both lists are non-empty, since every depth in seen is also in all.
    if (seen.empty()) continue;
    const double nearAll = quantile(all, quantileFraction);
    const double nearSeen = quantile(seen, quantileFraction);
    photo.nearDepth = std::min(nearAll, nearSeen) / margin;
    photo.medianDepth = median(seen);
    photo.farDepth = quantile(seen, 1 - quantileFraction) * margin;
  }
}

}  // namespace KVT
