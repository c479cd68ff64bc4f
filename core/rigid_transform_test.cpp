#include "core/rigid_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(RigidTransform, MapsPointMinusCentreThroughRotation) {
  // A quarter turn about z: x goes to y.
  KVT::RigidTransform t{KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1), {1, 2, 3}};
  EXPECT_EQ(t.apply({2, 2, 3}), (KVT::Vec3{0, 1, 0}));
  EXPECT_EQ(t({1, 2, 3}), (KVT::Vec3{0, 0, 0}));
  EXPECT_EQ(KVT::RigidTransform::identity()({5, -6, 7}), (KVT::Vec3{5, -6, 7}));
  EXPECT_TRUE(KVT::RigidTransform().rotation.isZero());
}

TEST(RigidTransform, InverseUndoesTheMap) {
  const double a = 0.3, b = -1.1;
  const KVT::Matrix_3 rz =
      KVT::Matrix_3::fromRows(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  const KVT::Matrix_3 rx =
      KVT::Matrix_3::fromRows(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
  const KVT::RigidTransform t{rz * rx, {100.5, -20, 7}};
  const KVT::RigidTransform inv = t.inverse();
  const KVT::Vec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-1e6, 4e5, 6e6}};
  for (const KVT::Vec3& p : points) {
    const KVT::Vec3 back = inv(t(p));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-9 * (1 + std::abs(p[i])));
  }
  EXPECT_EQ(inv.rotation, t.rotation.transposed());
}

TEST(RigidTransform, RotatesDirectionsAndGivesTheProjectionMatrix) {
  const KVT::RigidTransform t{KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1), {1, 2, 3}};
  EXPECT_EQ(t.rotate({1, 0, 0}), (KVT::Vec3{0, 1, 0}));
  // [R | -R c] column by column: the last column is -R c = -(-2, 1, 3).
  const std::array<double, 12> expected{0, 1, 0, -1, 0, 0, 0, 0, 1, 2, -1, -3};
  EXPECT_EQ(t.toMatrix3x4(), expected);
  // Applied to homogeneous (X, 1) it maps like the transform itself.
  const KVT::Vec3 x{4, -5, 6};
  const auto p = t.toMatrix3x4();
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(p[r] * x[0] + p[3 + r] * x[1] + p[6 + r] * x[2] + p[9 + r], t(x)[r]);
}

TEST(RigidTransform, ComposeAppliesTheOtherTransformFirst) {
  const double a = 0.7, b = 0.2;
  const KVT::RigidTransform first{
      KVT::Matrix_3::fromRows(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1),
      {3, -2, 10}};
  const KVT::RigidTransform second{
      KVT::Matrix_3::fromRows(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)),
      {-1, 0.5, 4}};
  const KVT::RigidTransform both = second.compose(first);
  for (const KVT::Vec3& p : {KVT::Vec3{0, 0, 0}, KVT::Vec3{1, 2, 3}, KVT::Vec3{-50, 8, 1e3}}) {
    const KVT::Vec3 expected = second(first(p));
    const KVT::Vec3 got = both(p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9 * (1 + std::abs(p[i])));
  }
}

TEST(RigidTransform, ComposeWithPoseAppliesTheMatrixAfterTheTransform) {
  const KVT::RigidTransform pose{KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1), {1, 2, 3}};
  const KVT::Affine_3 m(KVT::Matrix_3::fromRows(2, 0.5, 10, 0, 3, 20, 0, 0, 1), {1, -1, 0.5});
  const KVT::Affine_3 composed = KVT::composeWithPose(m, pose);
  const KVT::Vec3 points[] = {{0, 0, 0}, {4, -5, 6}, {1e3, 2e3, -3e3}};
  for (const KVT::Vec3& x : points) {
    const KVT::Vec3 direct = m(pose(x));
    const KVT::Vec3 viaMatrix = composed(x);
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(viaMatrix[r], direct[r], 1e-9 * (1 + std::abs(direct[r])));
  }
  // With the identity matrix it is the transform's own [R | -R c].
  const KVT::Affine_3 plain =
      KVT::composeWithPose(KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}), pose);
  const auto expected = pose.toMatrix3x4();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(plain(r, c), expected[3 * c + r]);
}

}  // namespace
