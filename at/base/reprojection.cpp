/*
 * Links points, their image measures and the AT's oriented photos in both directions: measures are
 * turned into a position by triangulation, and positions are projected back to get pixel errors.
 * The errors either go to the caller or decide which points are removed. A measure that cannot be
 * used is skipped when triangulating, but gives NaN as an error, which the filter counts as too
 * large.
 */
#include "at/base/reprojection.h"

#include <algorithm>
#include <cmath>

#include "at/base/triangulation.h"
#include "data/calib.h"

namespace KVT {

namespace {

// Squared pixel distance between a measure and its point's projection; NaN when the photo is
// missing or cannot project.
double squaredReprojectionError(const Calib& at, const Vec3& position, const ImageMeasure& m) {
  const auto photo = at.photos.find(m.photoId);
  if (photo == at.photos.end()) return std::nan("");
  double depth = 0;
  const Vec2 p = at.projectWithPose(*photo, position, depth);
  const double dx = p[0] - m.x, dy = p[1] - m.y;
  return dx * dx + dy * dy;
}

}  // namespace

// point.position is not read: the result rests on the measures alone, so a control point can be
// compared with its surveyed position.
std::optional<PointTriangulation> triangulateCalibPoint(const Calib& at, const CalibPoint& point) {
  if (point.measures.size() < 2) return std::nullopt;
  TriangulationInput input;
  // Solved about the first camera's centre: geocentric coordinates would cost the linear
  // system most of its precision.
  std::optional<Vec3> origin;
  for (const ImageMeasure& m : point.measures) {
    const auto photo = at.photos.find(m.photoId);
    if (photo == at.photos.end()) continue;
    const auto camera = at.cameras.find(photo->cameraId);
    const auto pose = at.poses.find(photo->poseId);
    if (camera == at.cameras.end() || pose == at.poses.end()) continue;
    if (pose->transform.rotation.isZero()) continue;  // not oriented: no ray
    std::optional<KVT::Affine_3> p = at.projectionMatrix(*photo);
    if (!p) continue;
    if (!origin) origin = pose->transform.center;
    // With X = origin + Y, M X + t equals M Y + (t + M origin). Every photo has to use the same
    // origin, which is why it is set once.
    p->translation = p->translation + p->matrix * *origin;
    input.observations.push_back({*p, camera->undistortPixel({m.x, m.y})});
  }
  // Skipped measures may leave fewer than two rays even though the point has enough measures.
  if (input.observations.size() < 2) return std::nullopt;
  const std::optional<Vec3> x = triangulatePoint(input, 3);
  if (!x) return std::nullopt;
  PointTriangulation result;
  // Undoes the shift of origin. The squared error needs no such step, as it is in pixels.
  result.position = *x + *origin;
  result.observations = input.observations.size();
  // The mean is per observation, not per coordinate: a squared error of 8 over 2 observations
  // gives 2 pixels. The sum is read from input, so this must follow the triangulatePoint call.
  result.rmsError = std::sqrt(input.squaredError / static_cast<double>(input.observations.size()));
  return result;
}

// A point that does not triangulate keeps its former position.
void triangulatePoints(const Calib& at, std::vector<CalibPoint>& points) {
  for (CalibPoint& point : points)
    if (const std::optional<PointTriangulation> t = triangulateCalibPoint(at, point))
      point.position = t->position;
}

void computeReprojectionErrors(const Calib& at, const std::vector<CalibPoint>& points,
                               std::vector<double>& errors) {
  // Appends one value per measure, in order and without clearing first. Unusable measures get NaN
  // rather than being left out, so the values still line up with the measures.
  for (const CalibPoint& point : points)
    for (const ImageMeasure& m : point.measures)
      errors.push_back(std::sqrt(squaredReprojectionError(at, point.position, m)));
}

bool filterPointsByReprojectionError(const Calib& at, double maxError,
                                     std::vector<CalibPoint>& points) {
  const double limit = maxError * maxError;
  const auto end = std::remove_if(points.begin(), points.end(), [&](const CalibPoint& point) {
    return std::any_of(point.measures.begin(), point.measures.end(), [&](const ImageMeasure& m) {
      // Written as a negated <= so that NaN counts as a failure. One bad measure removes the whole
      // point: with maxError 2 the limit is 4, and an offset of (1, 2) gives 5. A point without
      // measures stays.
      return !(squaredReprojectionError(at, point.position, m) <= limit);
    });
  });
  const bool removed = end != points.end();
  points.erase(end, points.end());
  return removed;
}

bool removePointsAboveReprojectionError(Calib& at, double maxError, bool tiePoints,
                                        bool controlPoints) {
  // Both filters run before their results are combined; a single || over the two calls would skip
  // the control points whenever a tie point was removed.
  const bool ties = tiePoints && filterPointsByReprojectionError(at, maxError, at.tiePoints);
  const bool controls =
      controlPoints && filterPointsByReprojectionError(at, maxError, at.controlPoints);
  return ties || controls;
}

}  // namespace KVT
