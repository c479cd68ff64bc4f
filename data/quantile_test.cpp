/*
 * Checks quantile against small lists whose results can be worked out by hand, then its exception
 * for an empty list.
 */
#include "data/quantile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/median.h"

namespace {

TEST(Quantile, PicksTheValueAtTheFlooredIndexOfTheSortedValues) {
  struct Case {
    std::vector<double> values;
    double fraction;
    double expected;
  };
  // With duplicates, {2, 2, 1, 1} at 0.75 gives index floor(2.25) = 2, the third of 1, 1, 2, 2.
  const Case cases[] = {
      {{7}, 0.5, 7},
      {{5, 1, 4, 2, 3}, 0, 1},
      {{5, 1, 4, 2, 3}, 1, 5},
      {{5, 1, 4, 2, 3}, 0.5, 3},
      // floor(4 * 0.99) = 3: the fourth smallest, not the largest.
      {{5, 1, 4, 2, 3}, 0.99, 4},
      {{5, 1, 4, 2, 3}, 0.01, 1},
      // Even count: no interpolation, floor(3 * 0.5) = 1.
      {{40, 10, 30, 20}, 0.5, 20},
      {{2, 2, 1, 1}, 0.75, 2},
      // Out-of-range fractions clamp to the ends.
      {{3, 1, 2}, -0.5, 1},
      {{3, 1, 2}, 1.5, 3},
      {{3, 1, 2}, std::nan(""), 1},
  };
  // Copies each case, because quantile reorders its argument and the table is const.
  for (auto c : cases) EXPECT_EQ(KVT::quantile(c.values, c.fraction), c.expected) << c.fraction;
}

TEST(Quantile, EmptyListThrowsTheMedianException) {
  std::vector<double> none;
  EXPECT_THROW(KVT::quantile(none, 0.5), KVT::MedianOfEmptyListException);
}

}  // namespace
