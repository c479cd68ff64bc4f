#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/matrix3.h"

namespace KVT {

// Relative rotations between the poses 0 ... n - 1 of a block, as the rotation averaging takes
// them: entry k with pose indices (i, j) = pairs[k], rotation Y = rotations[k] and weight
// weights[k] states P_j = Y P_i for the pose rotations P (which map world directions into the pose
// frames). Callers list every pair in both directions, (i, j, Y) and (j, i, Y^T), with one weight.
struct RelativeRotationInput {
  int n = 0;
  std::vector<KVT::Matrix_3> rotations;
  std::vector<double> weights;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;

  std::size_t size() const { return pairs.size(); }
  void add(std::int32_t i, std::int32_t j, const KVT::Matrix_3& y, double weight) {
    pairs.emplace_back(i, j);
    rotations.push_back(y);
    weights.push_back(weight);
  }
};

// Sum over the entries of w^2 |P_j - Y P_i|^2 (Frobenius), the cost the refinement minimises
// (up to a factor 2).
double weightedChordalCost(const RelativeRotationInput& input,
                           const std::vector<KVT::Matrix_3>& poses);

// Rotations chained from pose to pose along a maximum spanning tree of the weighted entries, each
// connected part rooted at its smallest pose index (which gets the identity). Poses that no entry
// reaches get the identity. Exact relative rotations give exact results up to a common rotation.
std::vector<KVT::Matrix_3> chainRotationsAlongMaximumSpanningTree(
    const RelativeRotationInput& input);

// Throws std::invalid_argument when n is negative, the three lists differ in length or an index
// lies outside 0 ... n - 1.
void checkRelativeRotationInput(const RelativeRotationInput& input);

}  // namespace KVT
