#include "at/orientation/essential_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "at/orientation/relative_pose_testing.h"

using namespace KVT;

namespace {

using KVT::operator*;
using KVT::operator+;

using lvx::testing::angleBetween;
using lvx::testing::correspondenceOf;
using lvx::testing::essentialOf;
using lvx::testing::makeSyntheticPair;
using lvx::testing::rotationAngle;

TEST(DepthAlongFirstRay, GivesTheDepthInTheFirstCameraWhicheverCoordinateItUses) {
  const KVT::RigidTransform pose{lvx::testing::rotationAbout({0.2, 1, 0.1}, 0.4), {1, 0.2, -0.1}};
  // Points whose epipolar geometry makes |g| the larger and |h| the larger.
  const KVT::Vec3 points[] = {{0.5, 0.1, 4}, {-0.2, 2.5, 3}, {0.1, -1.5, 9}};
  for (const KVT::Vec3& x : points)
    EXPECT_NEAR(depthAlongFirstRay(pose.toMatrix3x4(), correspondenceOf(pose, x)), x[2],
                1e-12 * x[2]);
}

TEST(PoseFromEssential, ExactEssentialGivesTheTruePoseWithCentreOfMeanSingularValue) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    const auto pair = makeSyntheticPair(rng, 8, 10, 0.6);
    const PointCorrespondence* first = pair.correspondences.data();
    const KVT::Matrix_3 e = essentialOf(pair.pose) * 3.0;
    KVT::Matrix_3 u, vt;
    KVT::Vec3 s{};
    ASSERT_TRUE(e.svd(u, s, vt));
    const auto pose = poseFromEssential(e, first, first + 8);
    ASSERT_TRUE(pose);
    EXPECT_LT(rotationAngle(pose->rotation, pair.pose.rotation), 1e-12);
    EXPECT_LT(angleBetween(pose->center, pair.pose.center), 1e-12);
    EXPECT_NEAR(KVT::norm(pose->center), (s[0] + s[1]) / 2, 1e-12 * s[0]);
  }
}

TEST(PoseFromEssential, RefusesUnequalSingularValuesAndPointsBehindTheCameras) {
  std::mt19937 rng(9);
  const auto pair = makeSyntheticPair(rng, 6, 10, 0.6);
  const PointCorrespondence* first = pair.correspondences.data();
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s{};
  ASSERT_TRUE(essentialOf(pair.pose).svd(u, s, vt));
  const auto withSingularValues = [&](double s0, double s1) {
    return u * KVT::Matrix_3::fromRows(s0, 0, 0, 0, s1, 0, 0, 0, 0) * vt;
  };
  // The two largest singular values of an essential matrix are equal; a ratio up to 1.2 passes.
  EXPECT_FALSE(decomposeEssential(withSingularValues(1, 0.8), *first));
  const auto accepted = decomposeEssential(withSingularValues(1, 0.84), *first);
  ASSERT_TRUE(accepted);
  EXPECT_LT(rotationAngle(accepted->rotation, pair.pose.rotation), 1e-12);
  EXPECT_NEAR(KVT::norm(accepted->center), 0.92, 1e-12);

  // A later sample point behind both cameras: no pose, no other candidate tried.
  std::vector<PointCorrespondence> sample(first, first + 5);
  const KVT::Vec3 behind = -1.0 * pair.points[5];
  sample.push_back(correspondenceOf(pair.pose, behind));
  const KVT::Matrix_3 e = essentialOf(pair.pose);
  EXPECT_TRUE(poseFromEssential(e, sample.data(), sample.data() + 5));
  EXPECT_FALSE(poseFromEssential(e, sample.data(), sample.data() + 6));

  // A first correspondence that no candidate can place (undefined depths), or none at all.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PointCorrespondence undefined[] = {{nan, 0.1, 0.2, 0.1}, pair.correspondences[1]};
  EXPECT_FALSE(poseFromEssential(e, undefined, undefined + 2));
  EXPECT_FALSE(poseFromEssential(e, first, first));
}

TEST(SolveTwoPoint, GivesTheTrueCentreDirectionWithAllDepthsPositive) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 100; ++trial) {
    const auto pair = makeSyntheticPair(rng, 2, 5, 0.5);
    const auto& a = pair.correspondences[0];
    const auto& b = pair.correspondences[1];
    // Both orders: one of them has its cross product pointing away from the scene.
    for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, a}}) {
      const auto pose = solveTwoPoint(pair.pose.rotation, p, q);
      ASSERT_TRUE(pose);
      EXPECT_EQ(pose->rotation, pair.pose.rotation);
      EXPECT_LT(angleBetween(pose->center, pair.pose.center), 1e-9);
      EXPECT_GT(depthAlongFirstRay(pose->toMatrix3x4(), p), 0);
    }
  }
}

TEST(SolveTwoPoint, RefusesCorrespondencesOnOneEpipolarPlaneOrUndefined) {
  // Motion along x: both matches lie in the plane y = 0, so their epipolar planes coincide and
  // the centre direction is undetermined.
  const PointCorrespondence a{0, 0, 1, 0};
  const PointCorrespondence b{2, 0, 3, 0};
  EXPECT_FALSE(solveTwoPoint(KVT::Matrix_3::identity(), a, b));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(solveTwoPoint(KVT::Matrix_3::identity(), a, {0.1, nan, 0.2, 0.3}));
}

}  // namespace
