#pragma once

// Pose graphs with known rotations for the tests and benchmarks of the rotation averaging.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "at/global/relative_rotations.h"
#include "at/global/spectral_rotation_averaging_internal.h"
#include "core/matrix3.h"
#include "testing/rotations.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

// Rotation by |v| radians about v.
inline KVT::Matrix_3 rotationFromVector(const KVT::Vec3& v) {
  const double angle = KVT::norm(v);
  if (angle == 0.0) return KVT::Matrix_3::identity();
  const KVT::Vec3 a{v[0] / angle, v[1] / angle, v[2] / angle};
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0);
  return KVT::Matrix_3::identity() + k * std::sin(angle) + (k * k) * (1.0 - std::cos(angle));
}

// A small random rotation whose rotation vector has independent normal components, so that the
// root mean square angle is `rmsAngle`.
inline KVT::Matrix_3 randomSmallRotation(std::mt19937& generator, double rmsAngle) {
  std::normal_distribution<double> normal(0.0, rmsAngle / std::sqrt(3.0));
  return rotationFromVector({normal(generator), normal(generator), normal(generator)});
}

// Angle in radians of the rotation a^T b, accurate also for tiny angles.
inline double angleBetween(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  const KVT::Matrix_3 d = a.transposed() * b;
  const double c = 0.5 * (d(0, 0) + d(1, 1) + d(2, 2) - 1.0);
  const double s = 0.5 * KVT::norm({d(2, 1) - d(1, 2), d(0, 2) - d(2, 0), d(1, 0) - d(0, 1)});
  return std::atan2(s, c);
}

// Per pose, the angle between estimate and truth after the common rotation that aligns them best.
inline std::vector<double> alignedRotationErrors(const std::vector<KVT::Matrix_3>& estimate,
                                                 const std::vector<KVT::Matrix_3>& truth) {
  KVT::Matrix_3 sum;
  for (std::size_t p = 0; p < truth.size(); ++p) sum = sum + truth[p].transposed() * estimate[p];
  const KVT::Matrix_3 g = nearestProperRotation(sum);  // estimate_p ~ truth_p g
  std::vector<double> errors;
  for (std::size_t p = 0; p < truth.size(); ++p) {
    errors.push_back(angleBetween(estimate[p], truth[p] * g));
  }
  return errors;
}

struct PoseGraph {
  std::vector<KVT::Matrix_3> truth;  // pose rotations P
  RelativeRotationInput input;       // both directions of every pair, weight 1
  std::vector<bool> outlier;         // per entry: a random rotation instead of the measured one
};

// A block of n poses with random rotations, photographed in parallel strips (about 4 times as
// many photos per strip as strips). Each pose is linked to its neighbours within `reach` photos
// along its strip and within 1 photo in the two adjacent strips: reach 2 gives about 10
// neighbours, reach 3 about 20 with the adjacent strips widened to 3 photos. Every relative
// rotation gets a random error of root mean square `noise` radians; a fraction `outliers` of the
// pairs get a random rotation instead.
inline PoseGraph stripGraph(int n, int reach, double noise, double outliers, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  PoseGraph g;
  for (int p = 0; p < n; ++p) g.truth.push_back(randomRotation(generator));
  g.input.n = n;
  const int strips = std::max(1, static_cast<int>(std::lround(std::sqrt(n / 4.0))));
  const int length = (n + strips - 1) / strips;
  const int across = reach >= 3 ? reach : 1;  // reach along the adjacent strips
  auto link = [&](int i, int j) {
    const bool wrong = uniform(generator) < outliers;
    KVT::Matrix_3 y =
        g.truth[static_cast<std::size_t>(j)] * g.truth[static_cast<std::size_t>(i)].transposed();
    if (wrong) {
      y = randomRotation(generator);
    } else if (noise > 0.0) {
      y = randomSmallRotation(generator, noise) * y;
    }
    g.input.add(i, j, y, 1.0);
    g.input.add(j, i, y.transposed(), 1.0);
    g.outlier.push_back(wrong);
    g.outlier.push_back(wrong);
  };
  for (int i = 0; i < n; ++i) {
    const int strip = i / length, position = i % length;
    for (int d = 1; d <= reach && position + d < length && i + d < n; ++d) link(i, i + d);
    if (strip + 1 < strips) {
      for (int d = -across; d <= across; ++d) {
        const int q = position + d;
        const int j = (strip + 1) * length + q;
        if (q >= 0 && q < length && j < n) link(i, j);
      }
    }
  }
  return g;
}

// Number of distinct neighbours per pose, averaged.
inline double meanNeighbourCount(const PoseGraph& g) {
  return static_cast<double>(g.input.size()) / std::max(1, g.input.n);
}

}  // namespace lvx::testing
