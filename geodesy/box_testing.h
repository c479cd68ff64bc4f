#pragma once

// Fixtures shared by the box and region tests.

#include <gtest/gtest.h>

#include <array>

#include "geodesy/box_types.h"

namespace lvx::testing {

// Expects the corners of `b` to be exactly {xmin, ymin, zmin, xmax, ymax, zmax}.
inline void expectBox(const KVT::Box3& b, const std::array<double, 6>& e) {
  EXPECT_EQ(b.xmin(), e[0]);
  EXPECT_EQ(b.ymin(), e[1]);
  EXPECT_EQ(b.zmin(), e[2]);
  EXPECT_EQ(b.xmax(), e[3]);
  EXPECT_EQ(b.ymax(), e[4]);
  EXPECT_EQ(b.zmax(), e[5]);
}

}  // namespace lvx::testing
