#pragma once

// Rotations for the tests and benchmarks of the geometry code.

#include <cmath>
#include <random>

#include "core/matrix3.h"

namespace lvx::testing {

// The rotation by `angle` radians about `axis` (any length but zero).
inline KVT::Matrix_3 rotationAbout(const KVT::Vec3& axis, double angle) {
  const double n = KVT::norm(axis);
  const double x = axis[0] / n, y = axis[1] / n, z = axis[2] / n;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return KVT::Matrix_3::fromRows(t * x * x + c, t * x * y - s * z, t * x * z + s * y,  //
                                 t * x * y + s * z, t * y * y + c, t * y * z - s * x,  //
                                 t * x * z - s * y, t * y * z + s * x, t * z * z + c);
}

// A uniformly distributed rotation (from a uniform unit quaternion).
inline KVT::Matrix_3 randomRotation(std::mt19937& generator) {
  std::normal_distribution<double> normal;
  double q[4] = {normal(generator), normal(generator), normal(generator), normal(generator)};
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  return KVT::Matrix_3::fromRows(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                                 2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                                 2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
}

}  // namespace lvx::testing
