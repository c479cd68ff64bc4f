/*
 * Checks the triplet listing on small hand-made sets, then against a slower direct definition on
 * random sets of growing size. The triplets helper starts from a filled output, so each check also
 * shows that old content is dropped.
 */
#include "at/base/photo_triplets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace KVT;

namespace {

using Pairs = std::set<std::pair<int32_t, int32_t>>;
using Triplets = std::set<KVT::PhotoTriplet>;

Triplets triplets(const Pairs& pairs) {
  Triplets out = {{9, 9, 9}};  // stale content goes
  KVT::listTripletsFromPairs(pairs, out);
  return out;
}

TEST(ListTripletsFromPairs, TwoPairsSharingAPhotoMakeATriplet) {
  EXPECT_EQ(triplets({{1, 2}, {2, 3}, {4, 5}}), (Triplets{{1, 2, 3}}));
  EXPECT_EQ(triplets({{1, 2}, {1, 3}, {2, 3}}), (Triplets{{1, 2, 3}}));
  EXPECT_EQ(triplets({{1, 2}, {3, 4}}), Triplets{});
  EXPECT_EQ(triplets({}), Triplets{});
  EXPECT_EQ(triplets({{5, 1}, {1, 7}}), (Triplets{{1, 5, 7}}));
  EXPECT_EQ(triplets({{1, 1}, {1, 2}}), Triplets{});
  EXPECT_EQ(triplets({{0, 1}, {0, 2}, {0, 3}}), (Triplets{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}}));
}

// The pair-by-pair definition: every pair against every later one.
Triplets quadratic(const Pairs& pairs) {
  Triplets out;
  for (auto i = pairs.begin(); i != pairs.end(); ++i)
    for (auto j = std::next(i); j != pairs.end(); ++j) {
      // The earlier pair goes in whole, and the later one adds whichever end is not shared.
      const auto [b, c] = *i;
      const auto [a, d] = *j;
      KVT::PhotoTriplet t;
      if (a == b || a == c)
        t = {b, c, d};
      else if (d == b || d == c)
        t = {b, c, a};
      else
        continue;
      std::sort(t.begin(), t.end());
      out.insert(t);
    }
  return out;
}

TEST(ListTripletsFromPairs, SameTripletsAsComparingEveryTwoPairs) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    Pairs pairs;
    const int photos = 3 + trial;
    std::uniform_int_distribution<int> photo(0, photos - 1);
    // Three photos get 6 draws for 3 possible pairs, 22 photos get 44 draws for 231, so the sets
    // range from dense to sparse.
    for (int k = 0; k < 2 * photos; ++k) {
      const int a = photo(random), b = photo(random);
      // Ordered ends keep {1, 2} and {2, 1} from both entering, which quadratic would join into a
      // triplet with a repeated photo.
      if (a != b) pairs.insert({std::min(a, b), std::max(a, b)});
    }
    EXPECT_EQ(triplets(pairs), quadratic(pairs)) << "trial " << trial;
  }
}

}  // namespace
