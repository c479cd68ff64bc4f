#include "at/job/rand48.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <stdexcept>

using namespace KVT;

namespace {

TEST(Rand48, FollowsTheSystemGeneratorAfterItsFirstDraw) {
  // The C library's generator seeded with 0 runs the same recurrence; the new generator has
  // already taken one value.
  ::srand48(0);
  ::lrand48();
  KVT::Rand48 generator(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<long>(generator.next()), ::lrand48()) << i;
}

TEST(Rand48, DrawsEveryValueOfTheRangeByRejection) {
  KVT::Rand48 generator(0);
  int counts[6] = {};
  for (int i = 0; i < 60000; ++i) {
    const int v = generator.draw(0, 5);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 5);
    ++counts[v];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
  EXPECT_EQ(generator.draw(7, 7), 7);
  EXPECT_THROW(generator.draw(3, 2), std::invalid_argument);

  // A range of 3 cuts 2^31 into buckets of 715827882; the last 2 values are redrawn.
  KVT::Rand48 a(5), b(5);
  for (int i = 0; i < 200; ++i) {
    std::uint32_t raw = b.next();
    while (raw / 715827882u > 2) raw = b.next();
    ASSERT_EQ(a.draw(-1, 1), static_cast<int>(raw / 715827882u) - 1);
  }
}

}  // namespace
