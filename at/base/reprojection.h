#pragma once

// Triangulation and reprojection errors of the points of an AT through its photos' cameras and
// poses. Every measure must name a photo of the AT that has its camera and pose (prune the AT
// first).

#include <cstddef>
#include <optional>
#include <vector>

#include "core/matrix3.h"

namespace KVT {

class Calib;
struct CalibPoint;

// One point triangulated from its measures: the position, the root mean square of its
// reprojection errors (undistorted pixels) and the number of measures that took part.
struct PointTriangulation {
  Vec3 position{0, 0, 0};
  double rmsError = 0;
  std::size_t observations = 0;
};

// The linear triangulation (3 reweighting iterations) of the point's undistorted measures whose
// photo has its camera and an oriented pose. Nothing when fewer than 2 such measures remain or
// their rays define no position (all parallel).
std::optional<PointTriangulation> triangulateCalibPoint(const Calib& at, const CalibPoint& point);

// Replaces the position of every point that triangulates (triangulateCalibPoint); the others
// keep theirs.
void triangulatePoints(const Calib& at, std::vector<CalibPoint>& points);

// Appends, for every measure of every point in order, the distance in pixels between the measure
// and the projection of its point into its photo (NaN for a photo without camera or pose).
void computeReprojectionErrors(const Calib& at, const std::vector<CalibPoint>& points,
                               std::vector<double>& errors);

// Keeps the points all of whose measures reproject within `maxError` pixels (a measure exactly
// maxError away stays; an undefined projection does not). True when a point was removed.
bool filterPointsByReprojectionError(const Calib& at, double maxError,
                                     std::vector<CalibPoint>& points);

// filterPointsByReprojectionError on the tie points (when `tiePoints`), then on the control
// points (when `controlPoints`); true when either list lost a point.
bool removePointsAboveReprojectionError(Calib& at, double maxError, bool tiePoints,
                                        bool controlPoints);

}  // namespace KVT
