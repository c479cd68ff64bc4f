/*
 * Tests of the extent's overlap rule, its centre and its tree form. The overlap cases run from a
 * table in both directions, and the tree test writes an extent, reads it back over another one,
 * then tries a missing key and a malformed bound.
 */
#include "kernel/production/extent2d.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using MasterKernel::Extent2d;

// Y stays unbounded and can never separate, so X alone decides the cases built with this.
Extent2d x(std::optional<double> min, std::optional<double> max) {
  Extent2d e;
  e.xMin = min, e.xMax = max;
  return e;
}

TEST(Extent2d, IntersectsUnlessASetMinimumPassesASetMaximum) {
  struct Case {
    const char* name;
    Extent2d a, b;
    bool expected;
  };
  Extent2d boxed{0.0, 10.0, 0.0, 10.0};
  // Same X range as the other box, so only Y, where 11 lies beyond 10, can part them.
  Extent2d above{0.0, 10.0, 11.0, 12.0};
  for (const Case& c :
       {Case{"touching", x(0, 10), x(10, 20), true}, Case{"apart", x(0, 10), x(10.5, 20), false},
        Case{"apart the other way", x(10.5, 20), x(0, 10), false},
        Case{"only XMin, reached", x(5, std::nullopt), boxed, true},
        Case{"only XMin, beyond", x(10.5, std::nullopt), boxed, false},
        Case{"unbounded", Extent2d{}, boxed, true}, Case{"apart along Y", boxed, above, false}}) {
    EXPECT_EQ(c.a.intersects(c.b), c.expected) << c.name;
    // The relation must not depend on which extent is asked.
    EXPECT_EQ(c.b.intersects(c.a), c.expected) << c.name;
  }
}

TEST(Extent2d, CenterNeedsFourBounds) {
  EXPECT_EQ((Extent2d{0.0, 10.0, -4.0, 2.0}.center()), (std::array<double, 2>{5.0, -1.0}));
  EXPECT_FALSE((Extent2d{0.0, 10.0, -4.0, std::nullopt}.center()));
  EXPECT_FALSE(Extent2d{}.center());
}

TEST(Extent2d, TreeFormKeepsOnlySetBounds) {
  // XMax is left unset to show that it gets no child and reads back as unset.
  const Extent2d e{0.5, std::nullopt, -3.0, 1e7};
  KVT::ptree tree;
  MasterKernel::writeExtent2dChild(tree, "DstRect", e);
  std::vector<std::string> keys;
  for (const auto& child : tree.get_child("DstRect")) keys.push_back(child.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"XMin", "YMin", "YMax"}));
  // Starts with all bounds set: equality with the written extent then proves that reading clears
  // XMax, here 2, instead of keeping the old value.
  Extent2d read{1.0, 2.0, 3.0, 4.0};
  KVT::ReadingContext context;
  ASSERT_TRUE(MasterKernel::readExtent2dChild(tree, "DstRect", read, &context));
  EXPECT_EQ(read, e);
  EXPECT_FALSE(context.failed());

  // A missing key leaves the extent alone and is noted.
  Extent2d untouched{1.0, 2.0, 3.0, 4.0};
  EXPECT_FALSE(MasterKernel::readExtent2dChild(tree, "Other", untouched, &context));
  EXPECT_EQ(untouched, (Extent2d{1.0, 2.0, 3.0, 4.0}));
  EXPECT_NE(context.message.find("Missing tag <Other>"), std::string::npos) << context.message;
  // A bound that is not a number fails the reading.
  KVT::ptree bad;
  bad.put("DstRect.XMin", "abc");
  KVT::ReadingContext failing;
  MasterKernel::readExtent2dChild(bad, "DstRect", read, &failing);
  EXPECT_TRUE(failing.failed());
}

}  // namespace
