#pragma once

// The Ceres problem behind the bundle adjustment, exposed for its tests.

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <array>
#include <vector>

#include "at/orientation/bundle_adjustment.h"

namespace KVT {

// Packed parameters: a pose is its angle-axis rotation then its centre; a camera is principal
// point x and y, focal length, K1, K2, K3, P1, P2.
using CeresPose = std::array<double, 6>;
using CeresCamera = std::array<double, 8>;

// The two residual components (observed minus projected) of a point through a pose and a camera:
// rotation by the angle-axis vector, division by depth (unchecked), radial factor
// ((K3 r2 + K2) r2 + K1) r2 + 1 and tangential terms, then focal length and principal point.
template <typename T, typename C, typename P>
void reprojectionResidual(const double* observation, const T* rotation, const T* center,
                          const C* focal, const C* principal, const C* radial, const C* tangential,
                          const P* point, T* residual) {
  const T d[3] = {point[0] - center[0], point[1] - center[1], point[2] - center[2]};
  T p[3];
  ceres::AngleAxisRotatePoint(rotation, d, p);
  const T x = p[0] / p[2];
  const T y = p[1] / p[2];
  const T r2 = x * x + y * y;
  const T g = ((radial[2] * r2 + radial[1]) * r2 + radial[0]) * r2 + T(1);
  const T xd = g * x + T(2) * tangential[1] * x * y + tangential[0] * (r2 + T(2) * x * x);
  const T yd = g * y + T(2) * tangential[0] * x * y + tangential[1] * (r2 + T(2) * y * y);
  residual[0] = T(observation[0]) - (focal[0] * xd + principal[0]);
  residual[1] = T(observation[1]) - (focal[0] * yd + principal[1]);
}

// A tie point observation: blocks rotation, centre, focal, principal point, radial, tangential,
// point (3, 3, 1, 2, 3, 2, 3).
struct CeresReprojectionErrorMutablePoint {
  const double* observation;

  template <typename T>
  bool operator()(const T* rotation, const T* center, const T* focal, const T* principal,
                  const T* radial, const T* tangential, const T* point, T* residual) const {
    reprojectionResidual(observation, rotation, center, focal, principal, radial, tangential, point,
                         residual);
    return true;
  }
};

// A tie point observation through a camera the adjustment holds fixed: blocks rotation, centre,
// point (3, 3, 3), the camera's packed parameters read from `camera`. Same residual as
// CeresReprojectionErrorMutablePoint; differentiating 9 parameters instead of 17 makes the
// Jacobian about twice as cheap.
struct CeresReprojectionErrorFixedCamera {
  const double* observation;
  const double* camera;  // a CeresCamera

  template <typename T>
  bool operator()(const T* rotation, const T* center, const T* point, T* residual) const {
    reprojectionResidual(observation, rotation, center, camera + 2, camera, camera + 3, camera + 6,
                         point, residual);
    return true;
  }
};

// A control point observation: the point is fixed and the residual weighs 100 times.
struct CeresReprojectionErrorFixedPoint {
  static constexpr double kWeight = 100.0;
  const double* observation;
  const double* point;

  template <typename T>
  bool operator()(const T* rotation, const T* center, const T* focal, const T* principal,
                  const T* radial, const T* tangential, T* residual) const {
    reprojectionResidual(observation, rotation, center, focal, principal, radial, tangential, point,
                         residual);
    residual[0] *= T(kWeight);
    residual[1] *= T(kWeight);
    return true;
  }
};

// A 3-vector kept within `radius` of `origin`: a step that would leave the ball ends on its
// surface. Identity Jacobians.
class BoundedParameterization : public ceres::Manifold {
 public:
  BoundedParameterization(const double* origin, double radius);
  int AmbientSize() const override { return 3; }
  int TangentSize() const override { return 3; }
  bool Plus(const double* x, const double* delta, double* xPlusDelta) const override;
  bool PlusJacobian(const double* x, double* jacobian) const override;
  bool Minus(const double* y, const double* x, double* yMinusX) const override;
  bool MinusJacobian(const double* x, double* jacobian) const override;

 private:
  std::array<double, 3> origin_;
  double radius_;
};

// The robust loss of tie point residuals: the arctangent loss of scale (1.5 threshold)^2.
ceres::LossFunction* makeArctanLossModified(double inlierThreshold);

// The solver's threads for a problem of that many observations outside a parallel loop: one per
// few thousand observations, at most getMaxThreads.
int solverThreadCount(std::size_t observations);

// Builds and solves the problem over the packed arrays, which it updates in place; points below
// `controlPointCount` are fixed control points. Returns the iterations performed, -1 (refused:
// sub-pose flags, an index out of range, non-finite input) or -2 (no usable solution).
int solveBundleAdjustment(std::vector<CeresPose>& poses, std::vector<KVT::Vec3>& points,
                          std::vector<CeresCamera>& cameras,
                          const std::vector<PoseObservation>& observations,
                          std::size_t controlPointCount, const BundleAdjustmentOptions& options,
                          int iterations, bool verbose);

}  // namespace KVT
