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

// A camera's rotation (world to camera) in a world whose z axis is up: its rows are the camera's x
// (right), y (down) and z (forward) axes. Upright: x level; yaw turns about the vertical, pitch
// looks down, roll turns the photo about its axis.
inline KVT::Matrix_3 cameraRotation(double yaw, double pitch, double roll = 0) {
  const KVT::Vec3 z{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                    -std::sin(pitch)};
  const KVT::Vec3 level{std::sin(yaw), -std::cos(yaw), 0};
  const KVT::Vec3 below = KVT::cross(z, level);
  const double c = std::cos(roll), s = std::sin(roll);
  const KVT::Vec3 x{c * level[0] + s * below[0], c * level[1] + s * below[1],
                    c * level[2] + s * below[2]};
  const KVT::Vec3 y = KVT::cross(z, x);
  return KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
}

}  // namespace lvx::testing
