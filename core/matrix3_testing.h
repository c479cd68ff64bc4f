#pragma once

// Fixtures shared by the tests that compare 3 x 3 matrices.

#include <gtest/gtest.h>

#include "core/matrix3.h"

namespace lvx::testing {

// Expects every element of `a` within `tol` of the one of `b`, naming the element that is not.
inline void expectMatrixNear(const KVT::Matrix_3& a, const KVT::Matrix_3& b, double tol) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << "at " << r << "," << c;
}

}  // namespace lvx::testing
