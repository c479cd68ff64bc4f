/*
 * Checks the set-point test at its edges: negative zero, a tiny nonzero value and NaN.
 */
#include "at/base/tool_values.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace KVT;

namespace {

TEST(IsPointSet, AnyCoordinateOtherThanZero) {
  EXPECT_FALSE(KVT::isPointSet({0, 0, 0}));
  EXPECT_FALSE(KVT::isPointSet({-0.0, 0, 0}));
  EXPECT_TRUE(KVT::isPointSet({0, 0, 1e-300}));
  EXPECT_TRUE(KVT::isPointSet({std::nan(""), 0, 0}));
}

}  // namespace
