/*
 * Tests the rotation update, the analytic Jacobian and the complete refinement on synthetic pose
 * graphs. The Jacobian test drives the optimizer's callbacks by hand, in the save, apply,
 * evaluate, restore order; the others run the minimization and compare rotations or costs before
 * and after. Because the refinement ends by giving pose 0 the identity, expected rotations are
 * brought to that gauge before they are compared.
 */
#include "at/global/weighted_rotation_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "at/global/rotation_averaging_testing.h"

using namespace KVT;

namespace {

constexpr double kDegree = M_PI / 180.0;

// Largest absolute difference between corresponding elements, so a tolerance bounds each of the
// nine.
double maxDifference(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  double d = 0.0;
  for (size_t k = 0; k < 9; ++k) d = std::max(d, std::fabs(a.elements()[k] - b.elements()[k]));
  return d;
}

TEST(RotationExponential, RotatesAboutMinusDelta) {
  // The angles run from 2 radians down to 2e-6, just above the threshold under which the function
  // returns the identity.
  for (const KVT::Vec3& delta : {KVT::Vec3{0.3, -0.2, 0.1}, KVT::Vec3{0.0, 0.0, 2.0},
                                 KVT::Vec3{-1e-3, 4e-3, 0.0}, KVT::Vec3{2e-6, 0.0, 0.0}}) {
    const KVT::Matrix_3 expected =
        lvx::testing::rotationFromVector({-delta[0], -delta[1], -delta[2]});
    EXPECT_LT(maxDifference(rotationExponential(delta), expected), 1e-14);
  }
  // Increments below 1e-6 change nothing.
  EXPECT_EQ(rotationExponential({9e-7, 0.0, 0.0}), KVT::Matrix_3::identity());
  // Exact equality holds because the early return skips the division by theta.
  EXPECT_EQ(rotationExponential({0.0, 0.0, 0.0}), KVT::Matrix_3::identity());
}

// The index lists of the refinement for a relative rotation input.
struct Lists {
  // The optimizer keeps references to these vectors, so a Lists object has to live as long as the
  // optimizer built from it.
  std::vector<int> a, b;
  explicit Lists(const RelativeRotationInput& input) {
    const int m = static_cast<int>(input.size());
    a.resize(2 * static_cast<size_t>(m));
    // The new elements are zero, which already is the value for the first half; the loop writes
    // only the ones. Pairs (0, 1) and (1, 2) give a = 0, 1, 1, 2 and b = 0, 0, 1, 1.
    b.resize(a.size());
    for (int k = 0; k < m; ++k) {
      a[static_cast<size_t>(k)] = input.pairs[static_cast<size_t>(k)].first;
      a[static_cast<size_t>(m + k)] = input.pairs[static_cast<size_t>(k)].second;
      b[static_cast<size_t>(m + k)] = 1;
    }
  }
};

TEST(SparseWeightedRotationOptimizer, JacobianIsTheDerivativeUnderTheUpdate) {
  lvx::testing::PoseGraph g = lvx::testing::stripGraph(12, 2, 5.0 * kDegree, 0.0, 6);
  // Weights cycle from 0.5 to 1.1, so a Jacobian that left out the weight or took it from another
  // entry would not match.
  for (size_t k = 0; k < g.input.size(); ++k) g.input.weights[k] = 0.5 + 0.1 * (k % 7);
  std::vector<KVT::Matrix_3> rotations = g.truth;
  const Lists lists(g.input);
  SparseWeightedRotationOptimizer optimizer(lists.a, lists.b, rotations, g.input.rotations,
                                            g.input.weights);
  const int measurements = optimizer.nMeasurements;
  V3D::VectorBlocks base(measurements, 9), plus(measurements, 9), minus(measurements, 9);
  optimizer.computeResiduals(base);
  // The B and C blocks have zero columns and serve only to fill the callback's argument list.
  V3D::MatrixBlocks ja(1, 9, 3), jb(1, 9, 0), jc(1, 9, 0);
  V3D::VectorBlocks delta(optimizer.countA, 3);
  // The step must exceed 1e-6, or rotationExponential would return the identity and each numeric
  // derivative would be 0. At 1e-4 the central difference has an error of order h^2 = 1e-8, below
  // the tolerance of 1e-7.
  const double h = 1e-4;
  double worst = 0.0;
  for (int t = 0; t < measurements; ++t) {
    const int p = lists.a[static_cast<size_t>(t)];
    // Evaluated while the rotations are unperturbed, the point around which the differences are
    // taken.
    optimizer.computeJacobianBlocks(ja[0], jb[0], jc[0], p, lists.b[static_cast<size_t>(t)], -1, t);
    for (int k = 0; k < 3; ++k) {
      for (double sign : {1.0, -1.0}) {
        optimizer.saveParameters();
        delta[p][static_cast<unsigned>(k)] = sign * h;
        optimizer.applyDeltaA(delta);
        optimizer.computeResiduals(sign > 0 ? plus : minus);
        // Clearing the component keeps the next step to a single coordinate, and the restore below
        // brings every step back to the same starting rotations.
        delta[p][static_cast<unsigned>(k)] = 0.0;
        optimizer.restoreParameters();
      }
      // Moving pose p changes the residuals of its other measurements too, but this Jacobian block
      // describes measurement t alone.
      for (int r = 0; r < 9; ++r) {
        const double numeric =
            (plus[t][static_cast<unsigned>(r)] - minus[t][static_cast<unsigned>(r)]) / (2.0 * h);
        worst = std::max(worst, std::fabs(numeric - ja[0](r, k)));
      }
    }
  }
  EXPECT_LT(worst, 1e-7);
}

TEST(RefineRotationsWeightedLM, ConsistentInputConvergesAtOnce) {
  const lvx::testing::PoseGraph g = lvx::testing::stripGraph(40, 2, 0.0, 0.0, 2);
  std::vector<KVT::Matrix_3> rotations;
  // Starting with pose 0 at the identity makes the closing gauge step neutral, so the result can
  // be compared directly with the start.
  for (const KVT::Matrix_3& p : g.truth) rotations.push_back(p * g.truth[0].transposed());
  const std::vector<KVT::Matrix_3> start = rotations;
  const Lists lists(g.input);
  SparseWeightedRotationOptimizer optimizer(lists.a, lists.b, rotations, g.input.rotations,
                                            g.input.weights);
  // Run directly first, since refineRotationsWeightedLM does not hand out the status or the
  // iteration count.
  optimizer.minimize();
  EXPECT_EQ(optimizer.status, V3D::StatusConverged);
  EXPECT_EQ(optimizer.currentIteration, 0);
  refineRotationsWeightedLM(g.input, rotations);
  for (size_t p = 0; p < start.size(); ++p) EXPECT_LT(maxDifference(rotations[p], start[p]), 1e-15);
}

TEST(RefineRotationsWeightedLM, WithoutEntriesOnlyReGauges) {
  std::mt19937 generator(1);
  RelativeRotationInput input;
  input.n = 4;
  std::vector<KVT::Matrix_3> rotations;
  for (int p = 0; p < 4; ++p) rotations.push_back(lvx::testing::randomRotation(generator));
  const std::vector<KVT::Matrix_3> start = rotations;
  // With no pairs the index lists are empty and there is nothing to minimize, so only the
  // multiplication by the transposed first rotation remains.
  refineRotationsWeightedLM(input, rotations);
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_LT(maxDifference(rotations[p], start[p] * start[0].transposed()), 1e-15);
  }
}

TEST(RefineRotationsWeightedLM, ImprovesAPoorStartAndLeavesUnlinkedPosesAlone) {
  const lvx::testing::PoseGraph g = lvx::testing::stripGraph(200, 3, 1.0 * kDegree, 0.0, 12);
  // The same graph behind a pose 0 that occurs in no entry: its rotation does not move, so the
  // final gauge is its starting rotation.
  RelativeRotationInput input;
  input.n = g.input.n + 1;
  for (size_t k = 0; k < g.input.size(); ++k) {
    // Pose indices shift by one to make room for the unlinked pose 0; the relative rotations and
    // weights stay as they are.
    input.add(g.input.pairs[k].first + 1, g.input.pairs[k].second + 1, g.input.rotations[k],
              g.input.weights[k]);
  }
  std::mt19937 generator(4);
  std::vector<KVT::Matrix_3> rotations = chainRotationsAlongMaximumSpanningTree(g.input);
  // The chain covers only the linked poses; the extra one goes in front to bring the list to
  // input.n rotations.
  rotations.insert(rotations.begin(), lvx::testing::randomRotation(generator));
  const KVT::Matrix_3 unlinked = rotations[0];
  const double startCost = weightedChordalCost(input, rotations);
  auto meanError = [&](const std::vector<KVT::Matrix_3>& r) {
    // Pose 0 has no counterpart in g.truth, so it is left out before the errors are taken.
    const std::vector<KVT::Matrix_3> linked(r.begin() + 1, r.end());
    double sum = 0.0;
    for (double e : lvx::testing::alignedRotationErrors(linked, g.truth)) sum += e;
    return sum / static_cast<double>(linked.size());
  };
  const double startError = meanError(rotations);
  const std::vector<KVT::Matrix_3> start = rotations;

  refineRotationsWeightedLM(input, rotations);
  // The final gauge does not alter chordal distances, so a lower cost must come from the
  // optimization itself.
  EXPECT_LT(weightedChordalCost(input, rotations), 0.5 * startCost);
  EXPECT_LT(meanError(rotations), 0.5 * startError);
  EXPECT_LT(maxDifference(rotations[0], KVT::Matrix_3::identity()), 1e-14);
  // The linked poses moved within the gauge of the unlinked one.
  EXPECT_GT(maxDifference(rotations[5], start[5] * unlinked.transposed()), 1e-4);
}

TEST(RefineRotationsWeightedLM, RefusesARotationListOfAnotherLength) {
  const lvx::testing::PoseGraph g = lvx::testing::stripGraph(10, 2, 0.0, 0.0, 2);
  // One rotation fewer than the graph's 10 poses; the length is checked before the optimizer is
  // built.
  std::vector<KVT::Matrix_3> rotations(9, KVT::Matrix_3::identity());
  EXPECT_THROW(refineRotationsWeightedLM(g.input, rotations), std::invalid_argument);
}

}  // namespace
