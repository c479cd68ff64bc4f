#include "data/cubic_polynomial.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CubicPolynomial, RootsInTheirFixedOrder) {
  struct Case {
    KVT::CubicPolynomial p;
    std::vector<double> roots;
  };
  const Case cases[] = {
      {{3, 0, 0, 0}, {}},                     // constant: none
      {{-6, 2, 0, 0}, {3}},                   // linear
      {{1, -2, 1, 0}, {1}},                   // double root, given once
      {{6, -5, 1, 0}, {3, 2}},                // "+" root first
      {{-6, 5, -1, 0}, {2, 3}},               // ... which comes second when c2 < 0
      {{1, 0, 1, 0}, {}},                     // no real root
      {{-6, 11, -6, 1}, {1, 3, 2}},           // three simple roots, k = 0, 1, 2
      {{-16, 24, -12, 2}, {2}},               // triple root (x - 2)^3, scaled: once, no NaN
      {{0, 0, 0, 1}, {0}},                    // x^3
      {{1, 1, 0, 1}, {-0.6823278038280193}},  // one real root
  };
  for (const Case& c : cases) {
    std::vector<double> roots{-99};  // roots are appended
    c.p.findRoots(roots);
    ASSERT_EQ(roots.size(), c.roots.size() + 1) << c.p.c0 << " " << c.p.c1 << " " << c.p.c2;
    EXPECT_EQ(roots[0], -99);
    for (size_t i = 0; i < c.roots.size(); ++i) EXPECT_NEAR(roots[i + 1], c.roots[i], 1e-9);
  }
}

TEST(CubicPolynomial, RepeatedRootsNeverGiveNaN) {
  // Double and triple roots put Q^3 - R^2 at 0, where rounding can push acos past its domain.
  for (double a : {-3.0, -0.1, 0.0, 1e-3, 0.7, 2.0, 12.5}) {
    for (double b : {-2.0, 0.0, 0.4, 1.0, 5.0}) {
      const KVT::CubicPolynomial doubleRoot{-a * a * b, a * a + 2 * a * b, -(2 * a + b), 1};
      const KVT::CubicPolynomial tripleRoot{-a * a * a, 3 * a * a, -3 * a, 1};
      for (const auto& p : {doubleRoot, tripleRoot}) {
        std::vector<double> roots;
        p.findRoots(roots);
        ASSERT_FALSE(roots.empty()) << a << " " << b;
        for (double r : roots) {
          ASSERT_TRUE(std::isfinite(r)) << a << " " << b;
          const double value = p.c0 + r * (p.c1 + r * (p.c2 + r * p.c3));
          EXPECT_NEAR(value, 0, 1e-6 * (1 + std::fabs(a) * std::fabs(a) * std::fabs(a)))
              << a << " " << b << " root " << r;
        }
      }
    }
  }
}

}  // namespace
