/*
 * Checks the box operations against bounds worked out by hand. The comparisons are exact, without
 * a tolerance, so even a reordering of the arithmetic that changes the last bit of a result can
 * fail a test.
 */
#include "geodesy/box_utils.h"

#include <gtest/gtest.h>

#include "geodesy/box_testing.h"

namespace {

using KVT::Box3;
using KVT::makeBox3;
using lvx::testing::expectBox;

TEST(BoxUtils, LongestAxisWithTies) {
  // The first two cases tie for the largest extent and the earlier axis wins. In 1, 1, 2 only the
  // shorter axes tie, so z must still be chosen.
  struct Case {
    double dx, dy, dz;
    int axis;
  } cases[] = {{1, 1, 1, 0}, {1, 2, 2, 1}, {1, 1, 2, 2}, {3, 2, 3, 0}, {1, 3, 2, 1}, {2, 1, 3, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(KVT::longestAxis(makeBox3(5, 5, 5, 5 + c.dx, 5 + c.dy, 5 + c.dz)), c.axis)
        << c.dx << " " << c.dy << " " << c.dz;
}

TEST(BoxUtils, SplitAndHalve) {
  Box3 lo, up;
  // The extents are 4, 2 and 2, so the cut falls on x at (0 + 4) * 0.5 = 2.
  KVT::halveBox(makeBox3(0, 0, 0, 4, 2, 2), lo, up);
  expectBox(lo, {0, 0, 0, 2, 2, 2});
  expectBox(up, {2, 0, 0, 4, 2, 2});
  // The coordinate may lie outside: boxes come out unordered, values kept as given.
  KVT::splitBox(makeBox3(0, 0, 0, 1, 1, 1), lo, up, 2, 5);
  expectBox(lo, {0, 0, 0, 1, 1, 5});
  expectBox(up, {0, 0, 5, 1, 1, 1});
}

TEST(BoxUtils, Octants) {
  std::array<Box3, 8> p;
  KVT::splitBoxInOctants(makeBox3(0, 0, 0, 2, 2, 2), p);
  for (int i = 0; i < 8; ++i) {
    // The bits of the index give the piece's lower corner: i = 6 is binary 110, so the box runs
    // from (1, 1, 0) to (2, 2, 1).
    const double x = (i >> 2) & 1, y = (i >> 1) & 1, z = i & 1;
    expectBox(p[i], {x, y, z, x + 1, y + 1, z + 1});
  }
  // An elongated box is cut along the same axis again and again.
  KVT::splitBoxInOctants(makeBox3(0, 0, 0, 8, 1, 1), p);
  // The x extent goes 8, 4, 2, 1 and is still the longest before each cut, so the index simply
  // counts the pieces along x.
  for (int i = 0; i < 8; ++i) expectBox(p[i], {double(i), 0, 0, double(i + 1), 1, 1});
}

TEST(BoxUtils, UnionScaleExtend) {
  expectBox(KVT::unionBox(makeBox3(0, 5, -1, 1, 6, 0), makeBox3(-2, 7, -3, 0.5, 9, -2)),
            {-2, 5, -3, 1, 9, 0});
  // A factor of 0 keeps the box, and -0.5 halves its extent: e = 10 * -0.25 = -2.5 moves each side
  // inwards, to 2.5 and 7.5.
  struct Case {
    double f;
    std::array<double, 6> expected;
  } cases[] = {{0.2, {-1, -1, -1, 11, 11, 11}},
               {0, {0, 0, 0, 10, 10, 10}},
               {-0.5, {2.5, 2.5, 2.5, 7.5, 7.5, 7.5}},
               {-3, {-5, -5, -5, 15, 15, 15}}};
  for (const Case& c : cases)
    expectBox(KVT::scaleBox(makeBox3(0, 0, 0, 10, 10, 10), c.f), c.expected);

  Box3 b = makeBox3(0, 0, 0, 1, 1, 1);
  // A point inside changes nothing, while the later one moves just the minimum of x and the
  // maximum of y.
  KVT::extendBox(b, KVT::Point3(0.5, 0.5, 0.5));
  expectBox(b, {0, 0, 0, 1, 1, 1});
  KVT::extendBox(b, KVT::Point3(-1, 2, 0.5));
  expectBox(b, {-1, 0, 0, 1, 2, 1});
}

TEST(BoxUtils, IntersectBoxes) {
  const KVT::Box3 a = KVT::makeBox3(0, 0, 0, 2, 2, 2);
  struct Case {
    KVT::Box3 b;
    std::optional<KVT::Box3> expected;
  };
  const Case cases[] = {
      {KVT::makeBox3(1, 1, 1, 3, 3, 3), KVT::makeBox3(1, 1, 1, 2, 2, 2)},
      {KVT::makeBox3(2, 0, 0, 4, 2, 2), KVT::makeBox3(2, 0, 0, 2, 2, 2)},  // touching
      {KVT::makeBox3(0, 0, 2.5, 2, 2, 3), std::nullopt},
      {KVT::makeBox3(-1, -1, -1, 5, 5, 5), a},
  };
  for (const Case& c : cases) {
    const auto r = KVT::intersectBoxes(a, c.b);
    // This check has to be fatal, because the expected box is read below after testing only the
    // result.
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (r) {
      EXPECT_EQ(*r, *c.expected);
    }
    // With the arguments swapped, only the presence of a common part is compared, not its bounds.
    const auto s = KVT::intersectBoxes(c.b, a);
    EXPECT_EQ(s.has_value(), r.has_value());
  }
}

}  // namespace
