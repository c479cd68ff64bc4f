/*
 * Checks the matrix and vector arithmetic on small cases that can be worked out by hand.
 * Whole-number results are compared exactly, because doubles hold them without rounding; the
 * inverse and the decomposition are compared within a tolerance.
 */
#include "core/matrix3.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/matrix3_testing.h"

namespace {

using lvx::testing::expectMatrixNear;

TEST(Matrix3, StorageIsColumnByColumn) {
  const KVT::Matrix_3 m = KVT::Matrix_3::fromRows(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // The rows read down the columns: m(0, 2) is at index 3 * 2 + 0 = 6, which holds 3.
  const std::array<double, 9> expected{1, 4, 7, 2, 5, 8, 3, 6, 9};
  EXPECT_EQ(m.elements(), expected);
  EXPECT_EQ(m(0, 2), 3);
  EXPECT_EQ(m(2, 0), 7);
  EXPECT_EQ(m.row(1), (KVT::Vec3{4, 5, 6}));
  EXPECT_EQ(m.column(1), (KVT::Vec3{2, 5, 8}));
  EXPECT_EQ(KVT::Matrix_3::fromColumns({1, 4, 7}, {2, 5, 8}, {3, 6, 9}), m);
  EXPECT_EQ(m.transposed(), KVT::Matrix_3::fromRows(1, 4, 7, 2, 5, 8, 3, 6, 9));
  EXPECT_TRUE(KVT::Matrix_3().isZero());
}

TEST(Matrix3, ProductsFollowRowTimesColumn) {
  const KVT::Matrix_3 a = KVT::Matrix_3::fromRows(1, 2, 0, 0, 1, 3, 4, 0, 1);
  const KVT::Matrix_3 b = KVT::Matrix_3::fromRows(2, 0, 1, 1, 1, 0, 0, 5, 1);
  // Element (1, 1) is 0*0 + 1*1 + 3*5 = 16; with the factors swapped it would be 3.
  EXPECT_EQ(a * b, KVT::Matrix_3::fromRows(4, 2, 1, 1, 16, 3, 8, 5, 5));
  EXPECT_EQ((a * KVT::Vec3{1, 2, 3}), (KVT::Vec3{5, 11, 7}));
  EXPECT_EQ(a * KVT::Matrix_3::identity(), a);
}

TEST(Matrix3, InverseByCofactors) {
  const KVT::Matrix_3 a = KVT::Matrix_3::fromRows(2, -1, 0, -1, 2, -1, 0, -1, 2);
  // 2 * (4 - 1) - 2 + 0 = 4.
  EXPECT_DOUBLE_EQ(a.determinant(), 4.0);
  const auto inv = a.inverse();
  ASSERT_TRUE(inv);
  expectMatrixNear(*inv * a, KVT::Matrix_3::identity(), 1e-15);
  // The second row is twice the first, and the products are exact, so the determinant is exactly
  // 0.
  EXPECT_FALSE(KVT::Matrix_3::fromRows(1, 2, 3, 2, 4, 6, 0, 0, 1).inverse());
}

TEST(Matrix3, SvdReconstructsTheMatrix) {
  const KVT::Matrix_3 cases[] = {
      KVT::Matrix_3::fromRows(3, 1, 2, -1, 4, 0.5, 2, 2, -3),
      KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, 1),  // a reflection
      KVT::Matrix_3::fromRows(1, 2, 3, 2, 4, 6, 1, 1, 1),   // rank 2
  };
  for (const KVT::Matrix_3& a : cases) {
    KVT::Matrix_3 u, vt;
    KVT::Vec3 s;
    ASSERT_TRUE(a.svd(u, s, vt));
    EXPECT_GE(s[0], s[1]);
    EXPECT_GE(s[1], s[2]);
    // Holds for the reflection too: its sign has to go into u or vt.
    EXPECT_GE(s[2], 0.0);
    // Starts as all zeros, so only the diagonal needs setting.
    KVT::Matrix_3 d;
    d(0, 0) = s[0], d(1, 1) = s[1], d(2, 2) = s[2];
    expectMatrixNear(u * d * vt, a, 1e-12);
    // Checked apart from the product, which at rank 2 says nothing about the last column of u.
    expectMatrixNear(u.transposed() * u, KVT::Matrix_3::identity(), 1e-12);
    expectMatrixNear(vt * vt.transposed(), KVT::Matrix_3::identity(), 1e-12);
  }
  // The input is left untouched.
  const KVT::Matrix_3 a = cases[0];
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s;
  a.svd(u, s, vt);
  EXPECT_EQ(a, cases[0]);
}

TEST(Vec3, Helpers) {
  // 9 + 16 + 144 = 169, the square of 13.
  EXPECT_DOUBLE_EQ(KVT::norm({3, 4, 12}), 13.0);
  EXPECT_EQ(KVT::cross({1, 0, 0}, {0, 1, 0}), (KVT::Vec3{0, 0, 1}));
  EXPECT_DOUBLE_EQ(KVT::dot({1, 2, 3}, {4, -5, 6}), 12.0);
}

}  // namespace
