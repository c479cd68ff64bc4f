/*
 * Refines pose rotations against weighted relative rotations by supplying the residuals,
 * derivatives and updates that V3D's sparse Levenberg-Marquardt calls back for.
 * refineRotationsWeightedLM checks the input, lists each relative rotation twice, once per pose it
 * moves, runs the optimizer on the caller's rotations in place and finally fixes the gauge. The
 * Jacobian is only valid for the update made in applyDeltaA, so the two must change together.
 */
#include "at/global/weighted_rotation_refinement.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "at/global/sparse/v3d_exception.h"

namespace KVT {

namespace {

// Converts the index type only; unlike the vector member of that name it checks no range.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

KVT::Matrix_3 rotationExponential(const KVT::Vec3& delta) {
  const double theta = KVT::norm(delta);
  // Also keeps a zero increment from dividing 0 by 0 below.
  if (theta < 1e-6) return KVT::Matrix_3::identity();
  const double x = delta[0], y = delta[1], z = delta[2];
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(0, z, -y, -z, 0, x, y, -x, 0);
  // With delta = (0, 0, pi/2) the rows are (0, 1, 0), (-1, 0, 0), (0, 0, 1). For small theta 1 -
  // cos(theta) loses digits, but k * k is of order theta^2, so the error in the sum stays at
  // rounding level.
  return KVT::Matrix_3::identity() + k * (std::sin(theta) / theta) +
         (k * k) * ((1.0 - std::cos(theta)) / (theta * theta));
}

SparseWeightedRotationOptimizer::SparseWeightedRotationOptimizer(
    const std::vector<int>& paramA, const std::vector<int>& paramB,
    std::vector<KVT::Matrix_3>& rotations, const std::vector<KVT::Matrix_3>& relativeRotations,
    const std::vector<double>& weights)
    : V3D::SparseLevenbergOptimizer(9, static_cast<int>(rotations.size()), 3, 2, 0, paramA, paramB),
      rotations(rotations),
      savedRotations(rotations.size()),
      relativeRotations(relativeRotations),
      weights(weights) {}

SparseWeightedRotationOptimizer::~SparseWeightedRotationOptimizer() = default;

void SparseWeightedRotationOptimizer::computeResiduals(V3D::VectorBlocks& residuals) {
  const int m = nMeasurements / 2;
  for (int t = 0; t < nMeasurements; ++t) {
    // With m = 5, measurement 7 has paramB 1 and maps to entry 2, whose poses are paramA[2] and
    // paramA[7]. Each entry's residual is thus produced twice.
    const int d = paramB[at(t)] == 0 ? t : t - m;
    const KVT::Matrix_3& pi = rotations[at(paramA[at(d)])];
    const KVT::Matrix_3& pj = rotations[at(paramA[at(m + d)])];
    const double w = weights[at(d)];
    const KVT::Matrix_3 difference = pj - relativeRotations[at(d)] * pi;
    V3D::DenseVector& r = residuals[t];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) r[static_cast<unsigned>(3 * a + b)] = w * difference(a, b);
    }
  }
}

void SparseWeightedRotationOptimizer::computeJacobianBlocks(V3D::DenseMatrix& jacobianA,
                                                            V3D::DenseMatrix& /*jacobianB*/,
                                                            V3D::DenseMatrix& /*jacobianC*/,
                                                            int /*indexA*/, int indexB,
                                                            int /*indexC*/, int measurement) {
  const int m = nMeasurements / 2;
  const int d = indexB == 0 ? measurement : measurement - m;
  const double w = weights[at(d)];
  // Row c of the residual matrix moves with the increment as [b v]x, v being row c of q.
  KVT::Matrix_3 q;
  double b;
  if (indexB == 0) {
    // The first pose enters the residual as -w Y P_i, and its update multiplies from the right, so
    // Y P_i takes the place of the rotation and the sign turns negative.
    q = relativeRotations[at(d)] * rotations[at(paramA[at(d)])];
    b = -w;
  } else {
    q = rotations[at(paramA[at(m + d)])];
    b = w;
  }
  for (int c = 0; c < 3; ++c) {
    // For a row (0, 0, 1) of q and b = 2, the three Jacobian rows are (0, -2, 0), (2, 0, 0) and
    // (0, 0, 0).
    const double vx = b * q(c, 0), vy = b * q(c, 1), vz = b * q(c, 2);
    const int r = 3 * c;
    jacobianA(r, 0) = 0.0, jacobianA(r, 1) = -vz, jacobianA(r, 2) = vy;
    jacobianA(r + 1, 0) = vz, jacobianA(r + 1, 1) = 0.0, jacobianA(r + 1, 2) = -vx;
    jacobianA(r + 2, 0) = -vy, jacobianA(r + 2, 1) = vx, jacobianA(r + 2, 2) = 0.0;
  }
}

// A rotation matrix has squared Frobenius norm 3, so the length depends only on the pose count: 12
// poses give 6.
double SparseWeightedRotationOptimizer::parameterLength() const { return std::sqrt(3.0 * countA); }

void SparseWeightedRotationOptimizer::applyDeltaA(const V3D::VectorBlocks& deltaA) {
  for (int p = 0; p < countA; ++p) {
    const V3D::DenseVector& delta = deltaA[p];
    rotations[at(p)] =
        rotations[at(p)] * rotationExponential({delta[0], delta[1], delta[2]}).transposed();
  }
}

void SparseWeightedRotationOptimizer::applyDeltaB(const V3D::VectorBlocks& /*deltaB*/) {}

void SparseWeightedRotationOptimizer::applyDeltaC(const V3D::VectorBlocks& /*deltaC*/) {}

void SparseWeightedRotationOptimizer::saveParameters() { savedRotations = rotations; }

// Copying the saved matrices back is exact, whereas applying the inverse step would leave rounding
// errors.
void SparseWeightedRotationOptimizer::restoreParameters() { rotations = savedRotations; }

void refineRotationsWeightedLM(const RelativeRotationInput& input,
                               std::vector<KVT::Matrix_3>& rotations) {
  checkRelativeRotationInput(input);
  if (rotations.size() != at(input.n)) {
    throw std::invalid_argument("Rotation list of another length than the pose count");
  }
  // Measurements are numbered with int and there are two per entry, so 2 * m must fit; this has to
  // be tested before the narrowing cast.
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
    V3D_THROW("Too many relative rotations for the sparse rotation refinement.");
  }
  const int m = static_cast<int>(input.size());
  std::vector<int> paramA(2 * at(m)), paramB(2 * at(m));
  for (int k = 0; k < m; ++k) {
    paramA[at(k)] = input.pairs[at(k)].first;
    paramA[at(m + k)] = input.pairs[at(k)].second;
    paramB[at(k)] = 0;
    paramB[at(m + k)] = 1;
  }
  {
    SparseWeightedRotationOptimizer optimizer(paramA, paramB, rotations, input.rotations,
                                              input.weights);
    // A setting of the V3D namespace, not of this optimizer: it stays 0 after the call.
    V3D::optimizerVerbosity = 0;
    optimizer.maxIterations = 200;
    optimizer.minimize();
  }
  if (!rotations.empty()) {
    // Taken as a copy because the loop overwrites rotations[0] first. A common right factor turns
    // P_j - Y P_i into (P_j - Y P_i) g, which leaves the chordal cost unchanged.
    const KVT::Matrix_3 g = rotations[0].transposed();
    for (KVT::Matrix_3& r : rotations) r = r * g;
  }
}

}  // namespace KVT
