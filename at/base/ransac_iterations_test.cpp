/*
 * Compares the iteration counts with values worked out from log(0.01) / log(1 - p), where p is the
 * chance of a clean sample, and checks that inputs without a usable count give the maximum.
 */
#include "at/base/ransac_iterations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace KVT;

namespace {

TEST(RansacIterationCount, GivesRoundsForConfidence099) {
  struct Case {
    double ratio;
    int n;
    int expected;
  };
  // For 0.5 and 5, p = 1/32 and -4.605 / -0.03175 = 145.05, cut to 145. In the last two cases p is
  // 1, so the divisor is minus infinity and the count 0.
  for (const Case& c : {Case{0.5, 5, 145}, Case{0.75, 4, 1176}, Case{0.75, 2, 71}, Case{0.5, 1, 6},
                        Case{0.0, 5, 0}, Case{0.3, 0, 0}}) {
    EXPECT_EQ(ransacIterationCount(c.ratio, c.n), c.expected) << c.ratio << " " << c.n;
  }
}

TEST(RansacIterationCount, CombinesTwoSets) {
  // p = 1/8 * 1/16 = 1/128, and -4.605 / -0.007843 = 587.2.
  EXPECT_EQ(ransacIterationCount2(0.5, 3, 0.75, 2), 587);
  // One empty set reduces to the single-set count.
  EXPECT_EQ(ransacIterationCount2(0.5, 5, 0.9, 0), 145);
  EXPECT_EQ(ransacIterationCount2(0.0, 3, 0.0, 2), 0);
}

TEST(RansacIterationCount, ClampsCountsWithoutFiniteValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 1 - 1e-17 rounds to 1. With 1 - 1e-9, p is so small that 1 - p rounds to 1, and the division
  // by log(1) = 0 gives minus infinity.
  for (double ratio : {1.0, 1.5, nan, inf, -inf, 1.0 - 1e-17, 1.0 - 1e-9}) {
    EXPECT_EQ(ransacIterationCount(ratio, 4), kMaxRansacIterationCount) << ratio;
    EXPECT_EQ(ransacIterationCount2(0.5, 3, ratio, 2), kMaxRansacIterationCount) << ratio;
    EXPECT_EQ(ransacIterationCount2(ratio, 3, 0.5, 2), kMaxRansacIterationCount) << ratio;
  }
  // A finite count just past the int range.
  EXPECT_EQ(ransacIterationCount(0.99, 6), kMaxRansacIterationCount);
  // The largest sample sizes do not overflow the exponent.
  EXPECT_EQ(ransacIterationCount(0.5, std::numeric_limits<int>::max()), kMaxRansacIterationCount);
  // The negative exponent makes p infinite, and the logarithm of 1 - p is then not a number.
  EXPECT_EQ(ransacIterationCount(0.5, std::numeric_limits<int>::min()), kMaxRansacIterationCount);
}

TEST(RansacIterationCount, KeepsLargeFiniteCounts) {
  // The quotient is 4602.87: the count is truncated, not rounded.
  EXPECT_EQ(ransacIterationCount(0.9, 3), 4602);
}

}  // namespace
