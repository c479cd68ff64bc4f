/*
 * Turns relative rotations into a sparse homogeneous system, takes the right singular vectors of
 * its three smallest singular values and projects their 3x3 blocks on rotations. Input is checked
 * first, since building the matrix indexes by the poses it names. The result then competes with
 * rotations chained along a spanning tree, and the cheaper set is kept. The caller's vector is
 * assigned at the very end, so a solver failure or an exception leaves it as it was.
 */
#include "at/global/spectral_rotation_averaging.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "at/global/sparse/column_compressed_matrix.h"
#include "at/global/sparse/sparse_svd.h"
#include "at/global/sparse/v3d_exception.h"
#include "at/global/spectral_rotation_averaging_internal.h"
#include "at/orientation/nearest_rotation.h"

namespace KVT {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

bool allFinite(const std::vector<KVT::Matrix_3>& rotations) {
  for (const KVT::Matrix_3& r : rotations) {
    for (double v : r.elements()) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

V3D::ColumnCompressedMatrix rotationSystemMatrix(const RelativeRotationInput& input) {
  const std::int64_t m = static_cast<std::int64_t>(input.size());
  // An entry stores 12 values, 9 for w Y and 3 for -w, so this bound also covers the 3m rows. It
  // is computed in 64 bits, as the products could overflow an int, and allows 178956970 entries
  // and 715827882 poses.
  if (12 * m > std::numeric_limits<int>::max() ||
      3 * static_cast<std::int64_t>(input.n) > std::numeric_limits<int>::max()) {
    V3D_THROW("Too many relative rotations for the sparse rotation averaging.");
  }
  std::vector<std::pair<int, int>> positions;
  std::vector<double> values;
  positions.reserve(static_cast<std::size_t>(12 * m));
  values.reserve(positions.capacity());
  for (std::size_t k = 0; k < input.size(); ++k) {
    const auto [i, j] = input.pairs[k];
    const double w = input.weights[k];
    const KVT::Matrix_3& y = input.rotations[k];
    // Entry k = 2 with poses (1, 4) occupies rows 6 to 8, with w Y in columns 3 to 5 and -w on the
    // diagonal of columns 12 to 14.
    const int row = 3 * static_cast<int>(k);
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        positions.emplace_back(row + a, 3 * i + b);
        values.push_back(w * y(a, b));
      }
    }
    for (int a = 0; a < 3; ++a) {
      positions.emplace_back(row + a, 3 * j + a);
      values.push_back(-w);
    }
  }
  V3D::ColumnCompressedMatrix a(3 * static_cast<int>(m), 3 * input.n, positions);
  // The matrix has its own storage order; destination() maps the k-th position to its slot.
  for (std::size_t k = 0; k < values.size(); ++k) a.values()[at(a.destination()[k])] = values[k];
  return a;
}

// Takes the nearest orthogonal matrix when it is already proper and needs the decomposition just
// for reflections. The negated test also returns a matrix with a NaN determinant directly, which
// the caller's finiteness check then sees.
KVT::Matrix_3 nearestProperRotation(const KVT::Matrix_3& m) {
  const KVT::Matrix_3 r = nearestRotationMatrix(m);
  if (!(r.determinant() < 0.0)) return r;
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s;
  m.svd(u, s, vt);
  // Flip the direction of the smallest singular value.
  for (int row = 0; row < 3; ++row) u(row, 2) = -u(row, 2);
  return u * vt;
}

std::vector<KVT::Matrix_3> rotationsFromNullVectors(const V3D::DenseMatrix& vectors, int n) {
  // Pose p's block X_p (rows 3p ... 3p + 2), columns reversed.
  auto block = [&](int p, double sign0) {
    KVT::Matrix_3 x;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // sign0 applies to vector 0 alone, which the reversal puts in column 2.
        x(r, c) = vectors(3 * p + r, 2 - c) * (2 - c == 0 ? sign0 : 1.0);
      }
    }
    return x;
  };
  int positive = 0;
  // The vote decides the sign: with n = 5, three positive blocks give 6 >= 5 and keep it, two give
  // 4 and flip it. A tie keeps it.
  for (int p = 0; p < n; ++p) positive += block(p, 1.0).determinant() > 0.0 ? 1 : 0;
  // Negating one vector flips every determinant.
  const double sign0 = 2 * positive >= n ? 1.0 : -1.0;

  std::vector<KVT::Matrix_3> rotations(at(n));
  for (int p = 0; p < n; ++p) rotations[at(p)] = nearestProperRotation(block(p, sign0));
  if (n > 0) {
    // g is a copy taken before the loop, which overwrites rotations[0] first. Multiplying every
    // pose by the same matrix on the right leaves the products R_j R_i^T, and so the fit,
    // unchanged.
    const KVT::Matrix_3 g = rotations[0].transposed();
    for (KVT::Matrix_3& r : rotations) r = r * g;
  }
  return rotations;
}

bool spectralRotationAveraging(const RelativeRotationInput& input,
                               std::vector<KVT::Matrix_3>& rotations) {
  checkRelativeRotationInput(input);
  const V3D::ColumnCompressedMatrix a = rotationSystemMatrix(input);

  // The automatic count is min(25, 3n - 1) here. One pose gives 2 vectors, too few for 3 values,
  // so the solver refuses it.
  V3D::ArnoldiOptions options{1e-6, 100000, -1};
  V3D::DenseVector values;
  V3D::DenseMatrix vectors;
  if (!V3D::computeSparseSVD(a, V3D::SmallestMagnitude, 3, values, vectors, options)) {
    return false;
  }
  std::vector<KVT::Matrix_3> estimate = rotationsFromNullVectors(vectors, input.n);

  // On exactly or almost exactly consistent input the solver may return only part of the null
  // space, or other vectors, while reporting success. Such an estimate fits the relative rotations
  // worse than rotations chained along a spanning tree, which are exact there.
  std::vector<KVT::Matrix_3> chained = chainRotationsAlongMaximumSpanningTree(input);
  // Finiteness is tested first because a NaN cost compares false and would keep the broken
  // estimate.
  if (!allFinite(estimate) ||
      weightedChordalCost(input, estimate) > weightedChordalCost(input, chained)) {
    estimate = std::move(chained);
  }
  rotations = std::move(estimate);
  return true;
}

}  // namespace KVT
