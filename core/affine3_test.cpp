/*
 * Checks element layout, application, inversion and both products of the affine map, mostly by
 * comparing a combined map with its steps applied one after another.
 */
#include "core/affine3.h"

#include <gtest/gtest.h>

namespace {

// The 3x3 part has determinant 2 * 12 - 3 = 21, so this map can be inverted.
const KVT::Affine_3 kP = KVT::Affine_3::fromRows({2, 0, 1, 5, 0, 3, 0, -1, 1, 0, 4, 2});

TEST(Affine3, RowsColumnsAndApplication) {
  EXPECT_EQ(kP.matrix, KVT::Matrix_3::fromRows(2, 0, 1, 0, 3, 0, 1, 0, 4));
  EXPECT_EQ(kP.translation, (KVT::Vec3{5, -1, 2}));
  EXPECT_EQ(kP(1, 3), -1);
  EXPECT_EQ(kP(2, 0), 1);
  const KVT::Vec3 x{1, 2, 3};
  EXPECT_EQ(kP.apply(x), (KVT::Vec3{2 + 3 + 5, 6 - 1, 1 + 12 + 2}));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(kP.applyRow(r, x), kP(x)[r]);
}

TEST(Affine3, InverseUndoesTheMapAndSingularHasNone) {
  const std::optional<KVT::Affine_3> inv = kP.inverse();
  ASSERT_TRUE(inv);
  const KVT::Vec3 x{0.5, -7, 3.25};
  const KVT::Vec3 back = inv->apply(kP.apply(x));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], x[i], 1e-12);
  // The second row is twice the first, and with such small integers the determinant comes out as
  // exactly 0, which the inverse requires before it refuses.
  const KVT::Affine_3 flat = KVT::Affine_3::fromRows({1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0});
  EXPECT_FALSE(flat.inverse());
}

TEST(Affine3, LeftProductChangesTheImagePlane) {
  const KVT::Matrix_3 a = KVT::Matrix_3::fromRows(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1);
  const KVT::Affine_3 q = a * kP;
  const KVT::Vec3 x{1, 2, 3};
  const KVT::Vec3 expected = a * kP.apply(x);
  const KVT::Vec3 got = q.apply(x);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]);
}

TEST(Affine3, ProductAppliesTheRightMapFirst) {
  // The origin tells the two orders apart: b sends it to (5, 2, -3) and kP sends that to (12, 5,
  // -5), whereas b after kP would give (4, -3, 1).
  const KVT::Affine_3 b = KVT::Affine_3::fromRows({0, 1, 0, 5, -1, 0, 0, 2, 0, 0, 2, -3});
  const KVT::Affine_3 ab = kP * b;
  for (const KVT::Vec3& x : {KVT::Vec3{0, 0, 0}, KVT::Vec3{1, 2, 3}, KVT::Vec3{-4, 0.5, 9}}) {
    const KVT::Vec3 expected = kP.apply(b.apply(x));
    const KVT::Vec3 got = ab.apply(x);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]);
  }
}

}  // namespace
