#pragma once

// "ATReport.html": the settings an AT ran with and how the result compares with the input AT
// (reprojection errors and tie point counts per photo and per control point, summary indicators,
// and for a registration on photo positions the distance of each photo from its given position).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/part_file.h"
#include "data/calib.h"
#include "jobs/at_settings.h"
#include "jobs/positioning.h"

namespace KVT {

// The statistics of the measures of one AT, per photo of the input AT (by photo id) or per
// control point of the input AT (by name).
struct MeasureStatistics {
  std::vector<int> counts;
  std::vector<double> medians;
  std::vector<double> maxima;  // control points only
};

// Reprojection error of one measure of a point in an AT; nothing when the photo, its camera or
// its oriented pose is missing (the measure does not count).
std::optional<double> measureReprojectionError(const Calib& at, const ImageMeasure& measure,
                                               const Vec3& point);

// Per photo of `rows`: the tie point measures of `at` on it and their median error.
MeasureStatistics collectPhotoErrors(const Calib& rows, const Calib& at);
// Per control point of `rows`: the measures of `at`'s control point of the same name (matched
// by name, so a list that lost or reordered points still fills the right rows).
MeasureStatistics collectControlPointErrors(const Calib& rows, const Calib& at);

// "Arbitrary", "Automatic vertical", ...; "Unknown" for any other value.
std::string positioningModeName(int mode);
// The policy's text, and for AdjustWithinTolerance with a tolerance "( tolerance: t )" after it.
std::string formatTolerance(const MasterKernel::EstimationSetting& setting);

class ATReport {
 public:
  ATReport() = default;
  // A page that was never written leaves nothing behind: the previous page stays as it was.
  ~ATReport();
  ATReport(const ATReport&) = delete;
  ATReport& operator=(const ATReport&) = delete;

  // Starts the page at `path` (through "<path>.part", so the page of an earlier run stays until
  // this one is written whole). False when that file cannot be created.
  bool open(const std::filesystem::path& path, MasterKernel::PositioningMode mode,
            const MasterKernel::ATSettings& settings);
  bool isOpen() const { return stream_ != nullptr; }

  // The input AT, once its photos have their keypoint files: kept, and the "before" figures.
  void collectInitial(const Calib& at);
  // The final AT: the "after" figures, the registration errors and the indicators.
  void collect(const Calib& finalAT);
  // Writes the page and puts it in place of the previous one. False (the previous page kept)
  // when it cannot be written; the report is closed either way.
  bool write();
  // The page itself, for write() and tests.
  void writePage(std::ostream& out) const;

  // Figures of the last collection.
  int numberOfPairs = 0;
  std::optional<int> medianKeypointsPerPhoto;  // nothing when no keypoint file could be read
  int medianTiePointsPerPhoto = 0;
  double meanPhotosPerTiePoint = 0;
  double meanMedianError = 0;
  std::vector<double> registrationErrors;  // per photo; -1 when none

 private:
  void computeRegistrationErrors(const Calib& finalAT);
  void computeIndicators(const Calib& finalAT);

  std::unique_ptr<PartFile> file_;
  std::unique_ptr<std::ofstream> stream_;
  MasterKernel::PositioningMode mode_ = MasterKernel::PositioningMode::Arbitrary;
  MasterKernel::ATSettings settings_;
  Calib initialAT_;
  MeasureStatistics photosBefore_, photosAfter_, pointsBefore_, pointsAfter_;
};

}  // namespace KVT
