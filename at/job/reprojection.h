#pragma once

// Triangulation and reprojection errors of the points of an AT through its photos' cameras and
// poses. Every measure must name a photo of the AT that has its camera and pose (prune the AT
// first).

#include <vector>

namespace KVT {

class Calib;
struct CalibPoint;

// Replaces the position of every point with 2 measures or more by the linear triangulation
// (3 reweighting iterations) of its undistorted measures. A point whose rays define no position
// (all parallel) keeps its position.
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
