#include "at/orientation/homography_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "at/orientation/relative_pose_testing.h"

using namespace KVT;

namespace {

using KVT::operator*;
using KVT::operator-;
using lvx::testing::angleBetween;
using lvx::testing::rotationAngle;

// H = R (I - c n^T / d) maps the first camera's view of the plane n . X = d onto the second's.
KVT::Matrix_3 planeHomography(const KVT::RigidTransform& pose, const KVT::Vec3& n, double d) {
  KVT::Matrix_3 cn;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) cn(r, c) = pose.center[r] * n[c] / d;
  return pose.rotation * (KVT::Matrix_3::identity() - cn);
}

TEST(DecomposeHomography, RotationsGiveThePureRotationAlone) {
  for (const KVT::Matrix_3& h :
       {KVT::Matrix_3::identity(), lvx::testing::rotationAbout({1, 2, 3}, 0.3) * 2.5}) {
    std::vector<KVT::RigidTransform> poses;
    std::vector<KVT::Vec3> normals;
    const PointCorrespondence sample[1] = {{0.1, 0.2, 0.1, 0.2}};
    posesFromHomography(h, poses, normals, sample, sample + 1);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_LT(rotationAngle(poses[0].rotation, h * (1 / std::cbrt(h.determinant()))), 1e-12);
    EXPECT_EQ(poses[0].center, (KVT::Vec3{0, 0, 0}));
    EXPECT_EQ(normals[0], (KVT::Vec3{0, 0, 0}));
  }
}

TEST(DecomposeHomography, KeepsTheTruePoseOfGeneralPlanarConfigurations) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> uni(-1, 1);
  int positive = 0, negative = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    // Even trials: both cameras on the same side of the plane, which lies beyond the scene
    // centre; the true pose must be among the candidates. Odd trials: the second camera beyond
    // the plane looking back at it, which turns the sign of det U det V. The decomposition keeps
    // only candidates with d1 - d2 (c . n) - d3 > 0, the condition that both cameras see the plane
    // from the same side, so such a pair (which no opaque surface allows) yields no true pose;
    // its candidates must still be well formed.
    KVT::RigidTransform pose;
    const double tilt = trial % 2 == 0 ? 0.5 : 0.1;
    KVT::Vec3 n{tilt * uni(rng), tilt * uni(rng), 1};
    n = (1 / KVT::norm(n)) * n;
    double d;
    if (trial % 2 == 0) {
      pose = lvx::testing::makeSyntheticPair(rng, 1, 10, 0.5).pose;
      d = 10 * (1 + 0.2 * uni(rng)) * n[2];
    } else {
      const double angle = M_PI * uni(rng), radius = 8 + uni(rng);
      const KVT::Vec3 c{radius * std::cos(angle), radius * std::sin(angle), 5 + 0.5 * uni(rng)};
      pose = {lvx::testing::lookAt(c, {0.3 * uni(rng), 0.3 * uni(rng), 4}, M_PI * uni(rng)), c};
      d = 4 * n[2];
    }
    // Any positive scale: the solver fixes the sign of its homographies this way.
    const KVT::Matrix_3 h = planeHomography(pose, n, d) * std::exp(uni(rng));
    KVT::Matrix_3 u, vt;
    KVT::Vec3 s{};
    ASSERT_TRUE(h.svd(u, s, vt));
    (u.determinant() * vt.determinant() > 0 ? positive : negative)++;

    // The sample: four points of the plane seen by both cameras.
    std::vector<PointCorrespondence> sample;
    for (int attempt = 0; sample.size() < 4; ++attempt) {
      ASSERT_LT(attempt, 1000);
      const KVT::Vec3 ray{0.2 * uni(rng), 0.2 * uni(rng), 1};
      const KVT::Vec3 x = (d / KVT::dot(n, ray)) * ray;
      if (x[2] <= 0 || pose(x)[2] <= 0) continue;
      sample.push_back(lvx::testing::correspondenceOf(pose, x));
    }

    std::vector<KVT::RigidTransform> all;
    std::vector<KVT::Vec3> allNormals;
    decomposeHomography(h, all, allNormals);
    ASSERT_EQ(all.size() % 2, 0u);
    ASSERT_EQ(all.size(), allNormals.size());
    for (std::size_t i = 0; i < all.size(); i += 2) {
      EXPECT_EQ(all[i + 1].rotation, all[i].rotation);
      EXPECT_EQ(all[i + 1].center, -1.0 * all[i].center);
      EXPECT_EQ(allNormals[i + 1], -1.0 * allNormals[i]);
      for (std::size_t k = i; k < i + 2; ++k)
        EXPECT_GT(s[0] - s[1] * KVT::dot(all[k].center, allNormals[k]) - s[2], 0);
    }

    std::vector<KVT::RigidTransform> poses;
    std::vector<KVT::Vec3> normals;
    posesFromHomography(h, poses, normals, sample.data(), sample.data() + 4);
    bool found = false;
    for (std::size_t i = 0; i < poses.size(); ++i) {
      for (const PointCorrespondence& c : sample)
        EXPECT_GT(KVT::dot(normals[i], {c.x1, c.y1, 1}), 0);
      found = found || (rotationAngle(poses[i].rotation, pose.rotation) < 1e-9 &&
                        angleBetween(poses[i].center, pose.center) < 1e-9 &&
                        angleBetween(normals[i], n) < 1e-9);
    }
    if (trial % 2 == 0) {
      EXPECT_TRUE(found) << trial;
    }
    for (const KVT::RigidTransform& p : all)
      for (double v : p.toMatrix3x4()) EXPECT_TRUE(std::isfinite(v)) << trial;
  }
  EXPECT_GT(positive, 100);
  EXPECT_GT(negative, 100);
}

TEST(PosesFromHomography, DropsCandidatesThatSeeThePlaneFromBehindKeepingOrder) {
  const KVT::RigidTransform pose{lvx::testing::rotationAbout({0, 1, 0}, 0.1), {1, 0, 0.2}};
  const KVT::Matrix_3 h = planeHomography(pose, {0.2, 0, 1}, 10);
  std::vector<KVT::RigidTransform> all;
  std::vector<KVT::Vec3> allNormals;
  decomposeHomography(h, all, allNormals);
  ASSERT_EQ(all.size(), 4u);
  // A sample point on which exactly the candidates with a negative normal there fail.
  const PointCorrespondence sample[1] = {{0.05, -0.02, 0.1, 0}};
  std::vector<KVT::RigidTransform> poses;
  std::vector<KVT::Vec3> normals;
  posesFromHomography(h, poses, normals, sample, sample + 1);
  std::vector<KVT::RigidTransform> expected;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (KVT::dot(allNormals[i], {0.05, -0.02, 1}) > 0) expected.push_back(all[i]);
  EXPECT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses, expected);
  EXPECT_EQ(normals.size(), poses.size());
  // The RANSAC rounds reuse their lists: a later homography's call holds its own survivors only,
  // not those of the rounds before it as well.
  posesFromHomography(h, poses, normals, sample, sample + 1);
  EXPECT_EQ(poses, expected);
  EXPECT_EQ(normals.size(), poses.size());
}

}  // namespace
