/*
 * Fits the similarity that carries an AT into a target frame, and applies it to the AT in a
 * separate call. Both fits follow one path: pair each usable position in the AT's frame (source)
 * with its known counterpart (target) at the same index, hand the two lists to estimateSimilarity,
 * then print the residuals if asked. A caller can thus look at the result, or at its absence,
 * before applySimilarity moves anything.
 */
#include "at/base/georeferencing.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "at/base/reprojection.h"
#include "data/calib.h"

namespace KVT {

namespace {

bool isFinite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool hasPriorPosition(const Pose& pose) {
  // One non-zero coordinate is enough: (0, 0, 5) is a prior. A NaN also compares unequal to 0,
  // hence the separate finite test below.
  const Vec3& c = pose.initialTransform.center;
  return c[0] != 0 || c[1] != 0 || c[2] != 0;
}

// A pose whose centre can be matched with its prior position.
bool takesPartInGpsRegistration(const Pose& pose) {
  return hasPriorPosition(pose) && isFinite(pose.initialTransform.center) &&
         !pose.transform.rotation.isZero() && isFinite(pose.transform.center);
}

}  // namespace

std::optional<Similarity> georeferenceFromControlPoints(const Calib& at, bool verbose) {
  std::vector<std::optional<PointTriangulation>> triangulated;
  std::vector<Vec3> source, target;
  for (const CalibPoint& point : at.controlPoints) {
    // Failed points get an entry too, so that triangulated[k] stays aligned with controlPoints[k]
    // for the printing loop; source and target hold the usable ones only.
    triangulated.push_back(triangulateCalibPoint(at, point));
    if (triangulated.back() && !isFinite(point.position)) triangulated.back().reset();
    if (!triangulated.back()) continue;
    source.push_back(triangulated.back()->position);
    target.push_back(point.position);
  }
  const std::optional<Similarity> result = estimateSimilarity(source, target);
  if (!verbose) return result;
  if (!result) {
    std::cout << "Insufficient control points to estimate a similarity transformation" << std::endl;
    return result;
  }
  for (size_t k = 0; k < at.controlPoints.size(); ++k) {
    std::cout << "Control point #" << k << ": ";
    if (triangulated[k])
      std::cout << "2D triangulation error=" << triangulated[k]->rmsError
                << " pixels, 3D registration error="
                << norm(at.controlPoints[k].position - result->apply(triangulated[k]->position));
    else
      std::cout << "Insufficient measurements";
    std::cout << '\n';
  }
  std::cout.flush();
  return result;
}

std::optional<Similarity> georeferenceFromGpsPositions(const Calib& at, bool verbose) {
  std::vector<Vec3> source, target;
  for (const Pose& pose : at.poses) {
    if (!takesPartInGpsRegistration(pose)) continue;
    source.push_back(pose.transform.center);
    target.push_back(pose.initialTransform.center);
  }
  const std::optional<Similarity> result = estimateSimilarity(source, target);
  if (!verbose) return result;
  if (!result) {
    std::cout << "Insufficient GPS positions to estimate a similarity transformation" << std::endl;
    return result;
  }
  for (const Pose& pose : at.poses) {
    std::cout << "Pose " << pose.id << ": ";
    if (takesPartInGpsRegistration(pose))
      std::cout << "3D registration error="
                << norm(pose.initialTransform.center - result->apply(pose.transform.center));
    else if (!hasPriorPosition(pose))
      std::cout << "No GPS position";
    else
      std::cout << "Undefined pose";
    std::cout << '\n';
  }
  std::cout.flush();
  return result;
}

void applySimilarity(Calib& at, const Similarity& similarity) {
  // A point X seen from centre C has camera coordinates R_p (X - C). After the move X - C becomes
  // s R (X - C), so R_p R^T gives s R_p (X - C): the same direction, hence the same pixel, at s
  // times the depth.
  const KVT::Matrix_3 inverseRotation = similarity.rotation.transposed();
  for (Pose& pose : at.poses) {
    pose.transform.center = similarity.apply(pose.transform.center);
    pose.transform.rotation = pose.transform.rotation * inverseRotation;
  }
  for (CalibPoint& point : at.tiePoints) point.position = similarity.apply(point.position);
  for (Photo& photo : at.photos) {
    photo.nearDepth *= similarity.scale;
    photo.medianDepth *= similarity.scale;
    photo.farDepth *= similarity.scale;
  }
}

}  // namespace KVT
