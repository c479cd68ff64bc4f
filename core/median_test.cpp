/*
 * Checks both medians on odd, even, extreme and empty lists.
 */
#include "core/median.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Median, OddAndEvenCounts) {
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{-1, -1, 7, 7}, 3}, {{10, 0}, 5},
  };
  // Each case is copied, because median() reorders the list it is given and the table is const.
  for (auto c : cases) EXPECT_DOUBLE_EQ(KVT::median(c.values), c.expected);
}

TEST(Median, WholeNumbersRoundTheMiddleDown) {
  struct Case {
    std::vector<int> values;
    int expected;
  };
  // For the two int limits the gap is 4294967295; half of it, 2147483647, added to the lower limit
  // gives -1.
  const Case cases[] = {
      {{7}, 7},       {{6, 3}, 4},    {{4, 1, 3, 2}, 2},
      {{5, 0, 9}, 5}, {{-3, -6}, -5}, {{2147483647, -2147483647 - 1}, -1},
  };
  for (auto c : cases) EXPECT_EQ(KVT::median(c.values), c.expected);
  std::vector<int> none;
  EXPECT_THROW(KVT::median(none), KVT::MedianOfEmptyListException);
}

TEST(Median, EvenCountDoesNotOverflow) {
  const double big = std::numeric_limits<double>::max();
  std::vector<double> values{big, big};
  // The sum of the two would be infinite, while their gap is 0.
  EXPECT_EQ(KVT::median(values), big);
}

TEST(Median, EmptyListThrowsWithItsText) {
  std::vector<double> none;
  try {
    KVT::median(none);
    FAIL() << "no exception";
  } catch (const KVT::MedianOfEmptyListException& e) {
    EXPECT_STREQ(e.what(), "Attempt to take the median of an empty list of numbers.");
  }
}

}  // namespace
