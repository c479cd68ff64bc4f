/*
 * Checks the normalisation and both fits against correspondences made by sending points through a
 * known matrix. Fitted matrices are judged by where they send the points, not entry by entry,
 * because a homography is fixed only up to scale. The generators have fixed seeds, so a failing
 * trial comes back on the next run. Degenerate inputs must give an empty result.
 */
#include "at/orientation/transfer_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace KVT;

namespace {

// Dividing by q[2] cancels any common factor of m, so m and -m yield the same correspondences. A
// NaN coordinate passes through to the output.
std::vector<PointCorrespondence> mapped(const KVT::Matrix_3& m,
                                        const std::vector<KVT::Vec2>& points) {
  std::vector<PointCorrespondence> out;
  for (const KVT::Vec2& p : points) {
    const KVT::Vec3 q = m * KVT::Vec3{p[0], p[1], 1};
    out.push_back({p[0], p[1], q[0] / q[2], q[1] / q[2]});
  }
  return out;
}

// Expects m to send every first point onto its second point.
void expectTransfers(const KVT::Matrix_3& m, const std::vector<PointCorrespondence>& cs,
                     double tol) {
  for (const PointCorrespondence& c : cs) {
    const KVT::Vec3 q = m * KVT::Vec3{c.x1, c.y1, 1};
    EXPECT_NEAR(q[0] / q[2], c.x2, tol);
    EXPECT_NEAR(q[1] / q[2], c.y2, tol);
    // The ratios above are blind to the sign of m, so the sign rule needs a check of its own.
    EXPECT_GE(m(2, 0) * c.x1 + m(2, 1) * c.y1 + m(2, 2), 0);
  }
}

// Points fill the square from -spread to spread. Each takes x and then y from the generator, so
// changing the number of draws shifts all later trials.
std::vector<KVT::Vec2> randomPoints(std::mt19937& rng, int n, double spread) {
  std::uniform_real_distribution<double> uni(-spread, spread);
  std::vector<KVT::Vec2> points;
  for (int i = 0; i < n; ++i) points.push_back({uni(rng), uni(rng)});
  return points;
}

TEST(NormalizingTransform, CentresAndScalesToUnitRootMeanSquare) {
  const std::vector<PointCorrespondence> cs{{0, 0, 1, 1}, {2, 0, 1, 3}, {2, 2, 1, 1}, {0, 2, 1, 3}};
  const NormalizingTransform t1 = normalizingTransformFirst(cs.data(), cs.data() + 4);
  EXPECT_EQ(t1.mean, (KVT::Vec2{1, 1}));
  EXPECT_DOUBLE_EQ(t1.scale, 1.0);  // sum of squared distances 8 over 2N = 8
  EXPECT_EQ(t1.transform, KVT::Matrix_3::fromRows(1, 0, -1, 0, 1, -1, 0, 0, 1));
  const NormalizingTransform t2 = normalizingTransformSecond(cs.data(), cs.data() + 4);
  // The second points alternate between (1, 1) and (1, 3): the mean is (1, 2) and the squared
  // distances sum to 4, so the scale is sqrt(4 / 8).
  EXPECT_EQ(t2.mean, (KVT::Vec2{1, 2}));
  EXPECT_DOUBLE_EQ(t2.scale, std::sqrt(0.5));
}

TEST(SolveFourPoint, ReproducesExactHomographiesWithNonNegativeThirdCoordinates) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> uni(-1, 1);
  for (int trial = 0; trial < 200; ++trial) {
    // A homography close to a motion of a plane, kept positive on the points; every other trial
    // it is negated, which the solver must undo.
    KVT::Matrix_3 h;
    for (double& v : h.elements()) v = 0.3 * uni(rng);
    h = h + KVT::Matrix_3::identity();
    // Shrinking these two entries to at most 0.06 keeps the third coordinate positive: with points
    // within 0.5 of zero on each axis it is at least 0.7 - 0.03 - 0.03 = 0.64.
    h(2, 0) *= 0.2;
    h(2, 1) *= 0.2;
    // Sizes run from the minimal 4 to 10, covering both the exact and the overdetermined system.
    const int n = 4 + trial % 7;
    const auto points = randomPoints(rng, n, 0.5);
    const auto cs = mapped(trial % 2 ? h * -1.0 : h, points);
    const auto found = solveFourPoint(cs.data(), cs.data() + n);
    ASSERT_TRUE(found) << trial;
    expectTransfers(*found, cs, 1e-9);
  }
}

TEST(SolveFourPoint, RefusesDegenerateSamples) {
  const KVT::Matrix_3 h = KVT::Matrix_3::fromRows(1, 0.1, 0.2, -0.1, 1.2, 0, 0.1, 0.05, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A homography whose horizon (w = 0) is the line x = -0.1.
  const KVT::Matrix_3 horizon = KVT::Matrix_3::fromRows(1, 0, 0, 0, 1, 0, 1, 0, 0.1);
  struct Case {
    const char* what;
    std::vector<PointCorrespondence> cs;
  };
  // For the last case the third coordinate is x + 0.1, which gives -0.4, 0.6, 0.6 and -0.4, so
  // neither sign of the matrix suits all four points.
  const Case cases[] = {
      {"three points", mapped(h, {{0, 0}, {1, 0}, {0, 1}})},
      {"three of four collinear", mapped(h, {{0, 0}, {1, 1}, {2, 2}, {0, 1}})},
      {"all at one point", mapped(h, {{0.2, 0.2}, {0.2, 0.2}, {0.2, 0.2}, {0.2, 0.2}})},
      {"undefined coordinate", mapped(h, {{0, 0}, {1, 0}, {0, 1}, {nan, 1}})},
      {"straddling the horizon", mapped(horizon, {{-0.5, 0}, {0.5, 0}, {0.5, 0.5}, {-0.5, 0.4}})},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(solveFourPoint(c.cs.data(), c.cs.data() + c.cs.size())) << c.what;
}

TEST(SolveAffine, ReproducesExactAffineMapsAndRefusesCollinearTriples) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> uni(-1, 1);
  for (int trial = 0; trial < 100; ++trial) {
    // The diagonal stays at 0.8 or more and the other linear entries within 0.2, so the
    // determinant is at least 0.64 - 0.04 = 0.6 and the map never collapses the plane.
    const KVT::Matrix_3 a =
        KVT::Matrix_3::fromRows(1 + 0.2 * uni(rng), 0.2 * uni(rng), 0.1 * uni(rng), 0.2 * uni(rng),
                                1 + 0.2 * uni(rng), 0.1 * uni(rng), 0, 0, 1);
    // With 3 points the solver takes its determinant test; 4 to 7 go straight to least squares,
    // which must still be exact because the data are.
    const int n = 3 + trial % 5;
    const auto cs = mapped(a, randomPoints(rng, n, 0.5));
    const auto found = solveAffine(cs.data(), cs.data() + n);
    ASSERT_TRUE(found);
    EXPECT_NEAR((*found)(2, 0), 0, 1e-15);
    EXPECT_NEAR((*found)(2, 1), 0, 1e-15);
    EXPECT_NEAR((*found)(2, 2), 1, 1e-15);
    expectTransfers(*found, cs, 1e-9);
  }
  const KVT::Matrix_3 a = KVT::Matrix_3::fromRows(1, 0.1, 0.2, 0, 0.9, 0, 0, 0, 1);
  const auto collinear = mapped(a, {{0, 0}, {0.5, 0.5}, {1, 1}});
  EXPECT_FALSE(solveAffine(collinear.data(), collinear.data() + 3));
  const auto two = mapped(a, {{0, 0}, {1, 0}});
  EXPECT_FALSE(solveAffine(two.data(), two.data() + 2));
  // Rounding in the mean may leave a tiny scale instead of zero here. The three points then still
  // normalise to equal rows, and the determinant test refuses them.
  const auto still = mapped(a, {{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}});
  EXPECT_FALSE(solveAffine(still.data(), still.data() + 3));
}

}  // namespace
