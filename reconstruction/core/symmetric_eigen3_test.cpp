/*
 * Checks the eigen solver in two ways: against small matrices with results known by hand, and
 * against Eigen's own solver on random input. The hand-made cases pin down what a general solver
 * leaves open, namely the order of equal eigenvalues, the sign of each vector and which triangle
 * is read. The random cases then check accuracy, up to the sign of the vectors.
 */
#include "reconstruction/core/symmetric_eigen3.h"

#include <gtest/gtest.h>
#include <Eigen/Eigenvalues>

#include <cmath>
#include <random>

namespace KVT {
namespace {

// Expected values are in decreasing order, and vectors holds three consecutive triples, one per
// value in the same order.
struct Case {
  const char* name;
  std::array<double, 9> matrix;
  std::array<double, 3> values;
  std::array<double, 9> vectors;
};

TEST(SymmetricEigen3, KnownMatrices) {
  const double r = 1 / std::sqrt(2.0);
  const Case cases[] = {
      // Equal eigenvalues keep the later axis first.
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
      {"diagonal", {1, 0, 0, 0, 3, 0, 0, 0, 2}, {3, 2, 1}, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
      {"one rotation", {2, 1, 0, 1, 2, 0, 0, 0, 1}, {3, 1, 1}, {r, r, 0, 0, 0, 1, r, -r, 0}},
  };
  // The zero and diagonal matrices return before any rotation, so they test sorting alone:
  // diagonal (1, 3, 2) must give axes 1, 2, 0. In the last case the value 1 occurs twice, and the
  // untouched third axis must come before the rotated one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, 9> vectors;
    std::array<double, 3> values;
    ASSERT_TRUE(symmetricEigen3(c.matrix, vectors, values));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(values[i], c.values[i], 1e-15);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(vectors[i], c.vectors[i], 1e-15) << i;
  }
}

TEST(SymmetricEigen3, SignRuleNegatesVectorsWithFewerThanTwoNonNegativeComponents) {
  // Eigenvector (0.6, 0.8, 0) of the largest eigenvalue, as the rotations may find it negated.
  const double u[3] = {0.6, 0.8, 0};
  std::array<double, 9> m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[3 * i + j] = 5 * u[i] * u[j] + (i == j ? 1 : 0);
  std::array<double, 9> vectors;
  std::array<double, 3> values;
  ASSERT_TRUE(symmetricEigen3(m, vectors, values));
  EXPECT_NEAR(values[0], 6, 1e-12);
  EXPECT_NEAR(vectors[0], 0.6, 1e-12);
  EXPECT_NEAR(vectors[1], 0.8, 1e-12);
  for (int k = 0; k < 3; ++k) {
    int nonNegative = 0;
    for (int i = 0; i < 3; ++i) nonNegative += vectors[3 * k + i] >= 0;
    EXPECT_GE(nonNegative, 2) << k;
  }
}

TEST(SymmetricEigen3, ReadsOnlyTheDiagonalAndBelow) {
  // The elements above the diagonal (99, -7, 42) contradict those below (1, 2, 0.5), so reading
  // any of them would change the result.
  const std::array<double, 9> lower{4, 99, -7, 1, 3, 42, 2, 0.5, 1};
  const std::array<double, 9> symmetric{4, 1, 2, 1, 3, 0.5, 2, 0.5, 1};
  std::array<double, 9> v1, v2;
  std::array<double, 3> d1, d2;
  ASSERT_TRUE(symmetricEigen3(lower, v1, d1));
  ASSERT_TRUE(symmetricEigen3(symmetric, v2, d2));
  // Exact equality is right here: both calls must compute on identical numbers.
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(v1, v2);
}

TEST(SymmetricEigen3, MatchesEigenOnRandomSymmetricMatrices) {
  // The fixed seed makes each run test the same matrices.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1, 1);
  for (int trial = 0; trial < 2000; ++trial) {
    Eigen::Matrix3d a;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) a(i, j) = a(j, i) = value(random);
    std::array<double, 9> m;
    for (int i = 0; i < 9; ++i) m[i] = a(i / 3, i % 3);
    std::array<double, 9> vectors;
    std::array<double, 3> values;
    ASSERT_TRUE(symmetricEigen3(m, vectors, values));
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> reference(a);
    const Eigen::Vector3d& e = reference.eigenvalues();
    // Close eigenvalues leave their eigenvectors ill-determined for both solvers.
    const bool separated = e[1] - e[0] > 1e-3 && e[2] - e[1] > 1e-3;
    for (int k = 0; k < 3; ++k) {
      // The reference sorts increasingly.
      EXPECT_NEAR(values[k], reference.eigenvalues()[2 - k], 1e-12);
      const Eigen::Vector3d v(vectors[3 * k], vectors[3 * k + 1], vectors[3 * k + 2]);
      if (separated) {
        // The sign rule differs from Eigen's, so only the absolute value of the dot product is
        // compared; 1 means parallel.
        EXPECT_NEAR(std::fabs(v.dot(reference.eigenvectors().col(2 - k))), 1.0, 1e-12);
      }
      EXPECT_NEAR(v.norm(), 1.0, 1e-12);
      // The residual needs no separation: even for close eigenvalues, each returned vector must
      // satisfy a * v = value * v.
      EXPECT_NEAR((a * v - values[k] * v).norm(), 0.0, 1e-12);
    }
  }
}

}  // namespace
}  // namespace KVT
