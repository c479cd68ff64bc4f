/*
 * Checks the exact text printHistogram writes for small lists, including the empty one and lists
 * with gaps, where absent values show as 0, and that the error stream stays empty.
 */
#include "data/histogram.h"

#include <gtest/gtest.h>

#include "testing/capture.h"

namespace {

TEST(PrintHistogram, CountsEachValueUpToTheLargest) {
  struct Case {
    std::vector<std::uint64_t> values;
    const char* printed;
  };
  const Case cases[] = {
      {{}, ""},
      {{0}, "1"},
      {{0, 2, 2, 3}, "1:0:2:1"},
      {{3, 3}, "0:0:0:2"},
      {{1, 0, 1, 0, 1}, "2:3"},
  };
  for (const Case& c : cases) {
    const auto printed = lvx::testing::capture([&] { KVT::printHistogram(c.values); });
    EXPECT_EQ(printed.out, c.printed);
    EXPECT_EQ(printed.err, "");
  }
}

}  // namespace
