/*
 * Pins down how a box behaves when bounds are unset, reversed, touching or marked undefined. Each
 * test builds its boxes by hand, with nullopt for an open side, and checks one group of operations
 * against small literal numbers. Only the last one goes through a property tree.
 */
#include "jobs/optional_box.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using MasterKernel::OptionalBox;
using std::nullopt;

TEST(OptionalBox, ExtendWidensOnlySetBounds) {
  OptionalBox box(nullopt, 1.0, 0.0, 1.0, 0.0, 1.0);
  // The huge negative x would lower XMin if it were set. Here y raises YMax from 1 to 5 and z
  // lowers ZMin from 0 to -2, so the Z size becomes 1 - (-2) = 3.
  box.extend({-1e300, 5.0, -2.0});
  EXPECT_FALSE(box.XMin);
  EXPECT_EQ(box.XMax, 1.0);
  EXPECT_EQ(box.YMax, 5.0);
  EXPECT_EQ(box.ZMin, -2.0);
  EXPECT_EQ(box.sizeZ(), 3.0);
  EXPECT_FALSE(box.sizeX());
}

TEST(OptionalBox, ContainsHonoursDefinedAndOpenSides) {
  OptionalBox open;
  EXPECT_TRUE(open.contains({1e300, -1e300, 0}));
  open.defined = false;
  EXPECT_FALSE(open.contains({0, 0, 0}));

  OptionalBox box(0.0, 1.0, 0.0, 1.0, nullopt, 2.0);
  struct Case {
    KVT::Vec3 point;
    bool inside;
  };
  const Case cases[] = {
      {{0, 0, -1e9}, true},    {{1, 1, 2}, true},        {{1.0000001, 0.5, 0}, false},
      {{0.5, -0.1, 0}, false}, {{0.5, 0.5, 2.5}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(box.contains(c.point), c.inside) << c.point[0];

  OptionalBox reversed(5.0, 2.0, nullopt, nullopt, nullopt, nullopt);
  // No x can be at least 5 and at most 2, so a reversed axis holds no point until normalize swaps
  // it.
  EXPECT_FALSE(reversed.contains({3, 0, 0}));
  reversed.normalize();
  EXPECT_EQ(reversed.XMin, 2.0);
  EXPECT_EQ(reversed.XMax, 5.0);
  EXPECT_TRUE(reversed.contains({3, 0, 0}));
}

TEST(OptionalBox, IntersectsUnlessABoundSeparates) {
  const OptionalBox unit(0.0, 1.0, 0.0, 1.0, 0.0, 1.0);
  struct Case {
    OptionalBox other;
    bool meets;
  };
  const Case cases[] = {
      {OptionalBox(1.0, 2.0, 0.0, 1.0, 0.0, 1.0), true},  // touching
      {OptionalBox(1.5, 2.0, nullopt, nullopt, nullopt, nullopt), false},
      {OptionalBox(nullopt, -0.5, nullopt, nullopt, nullopt, nullopt), false},
      {OptionalBox(nullopt, nullopt, nullopt, nullopt, 2.0, nullopt), false},
      {OptionalBox(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt), true},
      {OptionalBox(-5.0, 5.0, 0.5, 0.6, -1.0, 0.0), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unit.intersects(c.other), c.meets);
    // Asked both ways round, since the answer must not depend on which box owns the separating
    // minimum.
    EXPECT_EQ(c.other.intersects(unit), c.meets);
  }
  OptionalBox undefined = unit;
  undefined.defined = false;
  EXPECT_TRUE(unit.intersects(undefined));
}

TEST(OptionalBox, CornersOfACompleteBoxOnly) {
  const OptionalBox box(0.0, 1.0, 10.0, 11.0, 20.0, 21.0);
  EXPECT_TRUE(box.isComplete());
  EXPECT_EQ(box.corner(0), (KVT::Vec3{0, 10, 20}));
  EXPECT_EQ(box.corner(5), (KVT::Vec3{1, 10, 21}));
  EXPECT_EQ(box.corner(6), (KVT::Vec3{0, 11, 21}));
  // The low three bits of 8 are clear and those of -1 are all set, so without the range check they
  // would pass for corners 0 and 7.
  EXPECT_FALSE(box.corner(8));
  EXPECT_FALSE(box.corner(-1));
  OptionalBox open = box;
  open.ZMax.reset();
  EXPECT_FALSE(open.isComplete());
  EXPECT_FALSE(open.corner(0));
}

TEST(OptionalBox, ReadTreeSetsOrUnsetsEachBound) {
  KVT::ptree node;
  node.add("XMin", " -1.5 ");
  node.add("ZMax", "3");
  // Starts with every bound set, to show that a missing child clears its bound instead of leaving
  // the 9.
  OptionalBox box(9.0, 9.0, 9.0, 9.0, 9.0, 9.0);
  box.defined = false;
  KVT::ReadingContext context;
  ASSERT_TRUE(box.readTree(node, context));
  EXPECT_EQ(box.XMin, -1.5);
  EXPECT_EQ(box.ZMax, 3.0);
  EXPECT_FALSE(box.XMax || box.YMin || box.YMax || box.ZMin);
  EXPECT_FALSE(box.defined);
  EXPECT_EQ(context.message, "");  // missing bounds are no error

  node.add("YMax", "high");
  EXPECT_FALSE(box.readTree(node, context));
  EXPECT_EQ(context.error, "Bad value in tag <YMax>");
}

}  // namespace
