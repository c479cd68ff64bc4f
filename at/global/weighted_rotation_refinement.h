#pragma once

#include <vector>

#include "at/global/relative_rotations.h"
#include "at/global/sparse/sparse_levenberg_optimizer.h"
#include "core/matrix3.h"

namespace KVT {

// The rotation by |delta| about -delta: I + (sin t / t) K + ((1 - cos t) / t^2) K^2 with t =
// |delta| and K the cross-product matrix of -delta; the identity when t < 1e-6.
KVT::Matrix_3 rotationExponential(const KVT::Vec3& delta);

// Levenberg-Marquardt on the weighted chordal distances of relative rotations: measurement t < m
// stands for entry t and moves the rotation of its first pose, measurement m + t stands for the
// same entry and moves its second pose; both carry the residual w (P_j - Y P_i), row by row. A pose
// rotation P moves to P E(delta)^T, the rotation E(delta) acting on the pose frame.
struct SparseWeightedRotationOptimizer : V3D::SparseLevenbergOptimizer {
  // `paramA`: the m first pose indices, then the m second ones; `paramB`: m zeros, then m ones.
  // Every list is referenced and must outlive the optimizer.
  SparseWeightedRotationOptimizer(const std::vector<int>& paramA, const std::vector<int>& paramB,
                                  std::vector<KVT::Matrix_3>& rotations,
                                  const std::vector<KVT::Matrix_3>& relativeRotations,
                                  const std::vector<double>& weights);
  ~SparseWeightedRotationOptimizer() override;

  void computeResiduals(V3D::VectorBlocks& residuals) override;
  void computeJacobianBlocks(V3D::DenseMatrix& jacobianA, V3D::DenseMatrix& jacobianB,
                             V3D::DenseMatrix& jacobianC, int indexA, int indexB, int indexC,
                             int measurement) override;
  double parameterLength() const override;
  void applyDeltaA(const V3D::VectorBlocks& deltaA) override;
  void applyDeltaB(const V3D::VectorBlocks& deltaB) override;
  void applyDeltaC(const V3D::VectorBlocks& deltaC) override;
  void saveParameters() override;
  void restoreParameters() override;

  std::vector<KVT::Matrix_3>& rotations;
  std::vector<KVT::Matrix_3> savedRotations;
  const std::vector<KVT::Matrix_3>& relativeRotations;
  const std::vector<double>& weights;
};

// Refines the pose rotations (n of them, in and out) by at most 200 Levenberg-Marquardt
// iterations on the weighted chordal cost of the relative rotations, then gives pose 0 the
// identity. Poses that no entry names keep their rotation up to that gauge. Throws
// std::invalid_argument for malformed input or a rotation list of another length than n.
void refineRotationsWeightedLM(const RelativeRotationInput& input,
                               std::vector<KVT::Matrix_3>& rotations);

}  // namespace KVT
