/*
 * Tests spectral averaging as a whole on generated pose graphs, and its projection and read-out
 * steps on hand-made matrices. Graph tests compare with the known true rotations, after exact or
 * noisy input, and check that entry order and weight scale have no influence. The others cover the
 * freedom in the null vectors, reflections, an isolated pose and refused input. Angles are in
 * radians, with kDegree converting limits given in degrees.
 */
#include "at/global/spectral_rotation_averaging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "at/global/rotation_averaging_testing.h"
#include "at/global/sparse/v3d_exception.h"
#include "at/global/spectral_rotation_averaging_internal.h"
#include "at/global/weighted_rotation_refinement.h"

using namespace KVT;

namespace {

using lvx::testing::PoseGraph;

constexpr double kDegree = M_PI / 180.0;

// Largest absolute difference between matching elements. The length comes from a, so b must hold
// at least as many matrices.
double maxDifference(const std::vector<KVT::Matrix_3>& a, const std::vector<KVT::Matrix_3>& b) {
  double d = 0.0;
  for (size_t p = 0; p < a.size(); ++p) {
    for (size_t k = 0; k < 9; ++k) {
      d = std::max(d, std::fabs(a[p].elements()[k] - b[p].elements()[k]));
    }
  }
  return d;
}

// Orthogonality alone would also accept reflections, hence the determinant. A failing ASSERT
// leaves this helper, not the calling test.
void expectProperRotations(const std::vector<KVT::Matrix_3>& rotations) {
  for (const KVT::Matrix_3& r : rotations) {
    const KVT::Matrix_3 rtr = r.transposed() * r;
    ASSERT_LT(maxDifference({rtr}, {KVT::Matrix_3::identity()}), 1e-12);
    ASSERT_GT(r.determinant(), 0.0);
  }
}

struct ErrorSummary {
  double mean = 0.0, max = 0.0;
};

ErrorSummary errors(const std::vector<KVT::Matrix_3>& estimate, const PoseGraph& g) {
  const std::vector<double> e = lvx::testing::alignedRotationErrors(estimate, g.truth);
  ErrorSummary s;
  for (double x : e) {
    // Dividing inside the loop keeps the mean at 0 for an empty list.
    s.mean += x / static_cast<double>(e.size());
    s.max = std::max(s.max, x);
  }
  return s;
}

TEST(SpectralRotationAveraging, ExactRelativeRotationsGiveTheRotationsInPoseZerosGauge) {
  for (int reach : {2, 3}) {
    for (int n : {100, 1000, 5000}) {
      SCOPED_TRACE(std::to_string(n) + " poses, reach " + std::to_string(reach));
      const PoseGraph g = lvx::testing::stripGraph(n, reach, 0.0, 0.0, 17);
      std::vector<KVT::Matrix_3> rotations;
      ASSERT_TRUE(spectralRotationAveraging(g.input, rotations));
      ASSERT_EQ(rotations.size(), static_cast<size_t>(n));
      expectProperRotations(rotations);
      double worst = 0.0;
      for (int p = 0; p < n; ++p) {
        // P_p P_0^T: pose 0 gets the identity.
        const KVT::Matrix_3 expected = g.truth[static_cast<size_t>(p)] * g.truth[0].transposed();
        // Keeping the worst angle gives one assertion per graph instead of up to 5000.
        worst = std::max(worst,
                         lvx::testing::angleBetween(rotations[static_cast<size_t>(p)], expected));
      }
      EXPECT_LT(worst, 1e-6);
      // Pose 0 is compared without a tolerance, unlike the others.
      EXPECT_EQ(rotations[0], KVT::Matrix_3::identity());
    }
  }
}

TEST(SpectralRotationAveraging, NoisyRelativeRotationsThenRefinement) {
  for (int n : {100, 1000, 5000}) {
    SCOPED_TRACE(std::to_string(n) + " poses");
    const PoseGraph g = lvx::testing::stripGraph(n, 3, 1.0 * kDegree, 0.0, 23);
    std::vector<KVT::Matrix_3> rotations;
    ASSERT_TRUE(spectralRotationAveraging(g.input, rotations));
    expectProperRotations(rotations);
    // Error and cost are recorded now because the refinement overwrites the rotations in place.
    const ErrorSummary spectral = errors(rotations, g);
    const double spectralCost = weightedChordalCost(g.input, rotations);
    refineRotationsWeightedLM(g.input, rotations);
    expectProperRotations(rotations);
    const ErrorSummary refined = errors(rotations, g);
    EXPECT_LE(refined.mean, 0.6 * kDegree);
    EXPECT_LE(refined.max, 1.5 * kDegree);
    // The tiny factor leaves room for rounding when refinement hardly changes the mean.
    EXPECT_LE(refined.mean, spectral.mean * (1.0 + 1e-6));
    EXPECT_LE(weightedChordalCost(g.input, rotations), spectralCost);
    // Well below what chaining along a tree gives.
    EXPECT_LT(refined.mean, 0.5 * errors(chainRotationsAlongMaximumSpanningTree(g.input), g).mean);
  }
}

TEST(SpectralRotationAveraging, DoesNotDependOnEntryOrderOrWeightScale) {
  const PoseGraph g = lvx::testing::stripGraph(300, 3, 1.0 * kDegree, 0.0, 5);
  std::vector<KVT::Matrix_3> reference;
  ASSERT_TRUE(spectralRotationAveraging(g.input, reference));

  RelativeRotationInput reversed;
  reversed.n = g.input.n;
  // Counts down with an unsigned index: the test precedes the decrement, so size 3 visits 2, 1, 0
  // and stops without wrapping into the body.
  for (size_t k = g.input.size(); k-- > 0;) {
    reversed.add(g.input.pairs[k].first, g.input.pairs[k].second, g.input.rotations[k],
                 g.input.weights[k]);
  }
  RelativeRotationInput scaled = g.input;
  // Doubling the weights doubles the system matrix and multiplies the eigenvalues of A^T A by 4,
  // while its eigenvectors stay the same.
  for (double& w : scaled.weights) w *= 2.0;
  for (const RelativeRotationInput* input : {&reversed, &scaled}) {
    std::vector<KVT::Matrix_3> rotations;
    ASSERT_TRUE(spectralRotationAveraging(*input, rotations));
    EXPECT_LT(maxDifference(rotations, reference), 1e-9);
  }
}

// Projecting P_p H gives P_p Q with one Q for all poses, and setting pose 0 to the identity
// cancels it: P_p Q Q^T P_0^T = P_p P_0^T. H has determinant 0.0355, so reversing the columns
// makes all blocks negative and the sign vote has to flip them.
TEST(SpectralRotationAveraging, NullVectorOrderAndSignDoNotMatter) {
  std::mt19937 generator(3);
  const int n = 20;
  std::vector<KVT::Matrix_3> truth;
  for (int p = 0; p < n; ++p) truth.push_back(lvx::testing::randomRotation(generator));
  // Null vectors X_p = s P_p H for a common H (here scaled, not orthogonal).
  const KVT::Matrix_3 h =
      KVT::Matrix_3::fromRows(0.3, -0.1, 0.2, 0.05, 0.25, -0.2, 0.1, 0.15, 0.35);
  V3D::DenseMatrix vectors(3 * n, 3);
  for (int p = 0; p < n; ++p) {
    const KVT::Matrix_3 x = truth[static_cast<size_t>(p)] * h;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) vectors(3 * p + r, c) = x(r, c);
    }
  }
  const std::vector<KVT::Matrix_3> reference = rotationsFromNullVectors(vectors, n);
  for (int p = 0; p < n; ++p) {
    EXPECT_LT(lvx::testing::angleBetween(reference[static_cast<size_t>(p)],
                                         truth[static_cast<size_t>(p)] * truth[0].transposed()),
              1e-12);
  }
  expectProperRotations(reference);

  // next_permutation reaches all 6 orders only when it starts from the sorted one.
  std::vector<int> columns{0, 1, 2};
  do {
    for (double sign : {1.0, -1.0}) {
      V3D::DenseMatrix permuted(3 * n, 3);
      for (int r = 0; r < 3 * n; ++r) {
        for (int c = 0; c < 3; ++c) {
          // The sign sits on a fixed column of the permuted matrix, so over the permutations each
          // of the three vectors is negated in turn.
          permuted(r, c) = vectors(r, columns[static_cast<size_t>(c)]) * (c == 1 ? sign : 1.0);
        }
      }
      EXPECT_LT(maxDifference(rotationsFromNullVectors(permuted, n), reference), 1e-12);
    }
  } while (std::next_permutation(columns.begin(), columns.end()));
}

TEST(SpectralRotationAveraging, ProjectsReflectionsOnProperRotations) {
  // The nearest orthogonal matrix of diag(2, 1, -0.5) is a reflection; the nearest proper
  // rotation flips the axis of the smallest singular value.
  const KVT::Matrix_3 m = KVT::Matrix_3::fromRows(2, 0, 0, 0, 1, 0, 0, 0, -0.5);
  // The nearest orthogonal matrix is diag(1, 1, -1) with determinant -1; flipping the third axis
  // gives the identity.
  EXPECT_LT(maxDifference({nearestProperRotation(m)}, {KVT::Matrix_3::identity()}), 1e-15);
  std::mt19937 generator(8);
  const KVT::Matrix_3 q = lvx::testing::randomRotation(generator);
  const KVT::Matrix_3 proper = nearestProperRotation(q * m * q.transposed());
  EXPECT_LT(maxDifference({proper}, {KVT::Matrix_3::identity()}), 1e-12);
  // Proper rotations stay themselves.
  EXPECT_LT(maxDifference({nearestProperRotation(q * 3.0)}, {q}), 1e-12);
}

TEST(SpectralRotationAveraging, TooFewPosesFailWithoutTouchingTheRotations) {
  // The preset matrix is no rotation, so any write by the failing calls would be noticed.
  std::vector<KVT::Matrix_3> rotations(2, KVT::Matrix_3::fromRows(1, 2, 3, 4, 5, 6, 7, 8, 9));
  const std::vector<KVT::Matrix_3> before = rotations;
  RelativeRotationInput one;
  one.n = 1;
  // One pose means 3 columns and thus 2 Arnoldi vectors, too few for the 3 values requested.
  one.add(0, 0, KVT::Matrix_3::identity(), 1.0);
  RelativeRotationInput none;
  for (const RelativeRotationInput* input : {&one, &none}) {
    EXPECT_FALSE(spectralRotationAveraging(*input, rotations));
    EXPECT_EQ(rotations, before);
  }
}

TEST(SpectralRotationAveraging, IsolatedPoseGetsARotationButNoNaN) {
  PoseGraph g = lvx::testing::stripGraph(30, 2, 1.0 * kDegree, 0.0, 4);
  // Columns 90 to 92 of the system stay empty, which gives three null vectors that say nothing
  // about the linked poses. A usable result must still come out for those.
  g.input.n = 31;  // pose 30 occurs in no entry
  std::vector<KVT::Matrix_3> rotations;
  ASSERT_TRUE(spectralRotationAveraging(g.input, rotations));
  ASSERT_EQ(rotations.size(), 31u);
  expectProperRotations(rotations);
  g.truth.push_back(rotations.back());
  // The truth covers the 30 linked poses, so the isolated one is left out of the error.
  std::vector<KVT::Matrix_3> linked(rotations.begin(), rotations.end() - 1);
  g.truth.pop_back();
  EXPECT_LT(errors(linked, g).mean, 1.0 * kDegree);
}

TEST(SpectralRotationAveraging, RefusesMalformedInput) {
  RelativeRotationInput input;
  input.n = 3;
  // With n = 3 the valid pose indices end at 2.
  input.add(0, 3, KVT::Matrix_3::identity(), 1.0);
  std::vector<KVT::Matrix_3> rotations;
  EXPECT_THROW(spectralRotationAveraging(input, rotations), std::invalid_argument);
  // The pair is made valid so that the second refusal comes from the extra weight, which has no
  // matching entry.
  input.pairs[0] = {0, 1};
  input.weights.push_back(1.0);
  EXPECT_THROW(spectralRotationAveraging(input, rotations), std::invalid_argument);
  // Columns beyond the int range are refused before anything is allocated.
  RelativeRotationInput huge;
  // 3 * 800000000 = 2400000000 exceeds the int limit of 2147483647. There are no entries, so it is
  // the column bound that throws.
  huge.n = 800000000;
  EXPECT_THROW(spectralRotationAveraging(huge, rotations), V3D::Exception);
}

}  // namespace
