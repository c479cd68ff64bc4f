#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/affine3.h"
#include "core/matrix3.h"
#include "data/distortion.h"

namespace KVT {

// Camera pose from 2D-3D correspondences: a closed-form solver for three correspondences inside a
// randomised hypothesise-and-test loop with a truncated error sum (MSAC). Projection matrices are
// P = K [R | t] with t = -R c: a scene point X has the camera coordinates R (X - c).

// One resection problem: image positions x_j (in the coordinates K maps to; normalised camera
// coordinates when K is the identity), scene points X_j and the calibration matrix K. The unit
// bearings K^-1 (x_j, 1) are computed once, at construction.
class ResectionProblem {
 public:
  // Throws std::invalid_argument when the two lists differ in length.
  ResectionProblem(std::vector<KVT::Vec2> observations, std::vector<KVT::Vec3> points,
                   const KVT::Matrix_3& k);

  std::size_t size() const { return points_.size(); }
  const std::vector<KVT::Vec2>& observations() const { return observations_; }
  const std::vector<KVT::Vec3>& points() const { return points_; }
  const std::vector<KVT::Vec3>& bearings() const { return bearings_; }
  const KVT::Matrix_3& k() const { return k_; }
  // Whether K can be inverted (a singular K gives no bearings and no pose).
  bool hasRegularK() const { return regularK_; }

  // Distance between observation j and the projection of X_j by P (points behind the camera are
  // projected like the others).
  double reprojectionError(std::size_t j, const KVT::Affine_3& p) const;

 private:
  std::vector<KVT::Vec2> observations_;
  std::vector<KVT::Vec3> points_;
  std::vector<KVT::Vec3> bearings_;
  KVT::Matrix_3 k_;
  bool regularK_ = false;
};

// One solution of the three-point problem: camera centre and world-to-camera rotation.
struct P3PSolution {
  KVT::Vec3 center{0.0, 0.0, 0.0};
  KVT::Matrix_3 rotation;
};

// The four solutions (some spurious, from complex roots or with points behind the camera) for
// three unit bearings and their scene points, in the order of the roots of the quartic in the
// cosine of the angle between the two auxiliary planes. False for collinear points.
bool solveP3P(const std::array<KVT::Vec3, 3>& bearings, const std::array<KVT::Vec3, 3>& points,
              std::array<P3PSolution, 4>& solutions);

// Real parts of the four roots of a4 x^4 + a3 x^3 + a2 x^2 + a1 x + a0 by Ferrari's closed form in
// complex arithmetic, in the order of its four sign combinations.
std::array<double, 4> solveQuartic(double a4, double a3, double a2, double a1, double a0);

// The four candidate matrices K [R | t] of the sample's correspondences; none when two of its
// scene points coincide, the points are collinear or a candidate is not finite.
std::vector<KVT::Affine_3> solveResectionSample(const ResectionProblem& problem,
                                                const std::array<std::size_t, 3>& sample);

// k distinct indices in [0, n), in drawing order, from the C library's rand() (n >= k).
void drawDistinctRandomIndices(std::size_t k, std::size_t n, std::vector<std::size_t>& indices);

// MSAC over `iterations` random samples of three correspondences. A hypothesis costs the sum over
// the correspondences of the error when below `threshold`, else the threshold; the first one of
// least cost is kept. Returns it with its inliers (ascending, into `inliers` when given; the list
// is emptied first). Nothing when no candidate was scored: fewer than 3 correspondences, a
// singular K or only degenerate samples.
std::optional<KVT::Affine_3> resectP3PMsac(const ResectionProblem& problem, const double& threshold,
                                           std::vector<std::uint64_t>* inliers, int iterations);

struct ProjectionDecomposition {
  KVT::Matrix_3 k;         // upper triangular, k(2, 2) = 1
  KVT::Matrix_3 rotation;  // determinant +1
  KVT::Vec3 translation{0.0, 0.0, 0.0};
};

// P proportional to K [R | t], by an RQ decomposition of P's left 3x3 block with Givens rotations.
// Nothing when that block is singular.
std::optional<ProjectionDecomposition> decomposeProjectionMatrix(const KVT::Affine_3& p);

}  // namespace KVT
