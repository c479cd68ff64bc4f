// The five-point estimator on the geometry of a surveyed photo set: correspondences made from the
// survey, with noise and outliers, against the surveyed relative poses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>

#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/surveyed_block.h"

namespace {

using lvx::testing::angleBetween;
using lvx::testing::rotationAngle;
using lvx::testing::SurveyedCamera;

constexpr double kDegree = M_PI / 180;

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)];
}

class SurveyedPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = lvx::testing::herzJesusBlock();
    if (!block_) GTEST_SKIP() << "photo sets absent: set LVX_DATASETS to run this test";
    ASSERT_EQ(block_->surveys.size(), 8u);
    for (SurveyedCamera& s : block_->surveys) lvx::testing::orthonormalize(s);
  }

  const KVT::CameraIntrinsics& camera(int photo) const {
    const KVT::Calib& at = block_->calib;
    return *at.cameras.find(at.photos.find(photo)->cameraId);
  }

  // One estimation of pair (i, j) by estimateFivePoint alone, as the pairwise stage fills the
  // record; errors in radians, nothing when no pose came out or the pair shares too few points.
  std::optional<std::pair<double, double>> estimate(int i, int j, double noise, double outliers,
                                                    std::mt19937& rng, bool* shared = nullptr) {
    const auto& s = block_->surveys;
    const auto c =
        lvx::testing::surveyedMatches(s[i], s[j], camera(i), camera(j), 500, noise, outliers, rng);
    if (shared) *shared = c.matches.size() >= 100;
    if (c.matches.size() < 100) return std::nullopt;
    const auto r = makeRelativePoseRansac(camera(i), camera(j), c.keypoints1, c.keypoints2,
                                          c.matches.size(), 0.003, 15, false);
    if (!r) return std::nullopt;
    double best = 0;
    const auto pose = r->estimateFivePoint(c.matches, c.matches, best);
    if (!pose) return std::nullopt;
    const KVT::RigidTransform truth = lvx::testing::surveyedRelativePose(s[i], s[j]);
    return std::pair{rotationAngle(pose->rotation, truth.rotation),
                     angleBetween(pose->center, truth.center)};
  }

  std::optional<lvx::testing::SurveyedBlock> block_;
};

TEST_F(SurveyedPairs, NeighbouringPairsGetTheirPoseThroughNoiseAndOutliers) {
  std::vector<double> rotation, direction;
  int failures = 0;
  std::cout << "pair   median rotation / direction error (degrees) over 10 draws\n";
  for (int step = 1; step <= 2; ++step)
    for (int i = 0; i + step < 8; ++i) {
      std::mt19937 rng(100 * i + step);
      std::vector<double> pr, pd;
      for (int draw = 0; draw < 10; ++draw) {
        const auto e = estimate(i, i + step, 0.5, 0.3, rng);
        if (!e) {
          ++failures;
          continue;
        }
        pr.push_back(e->first / kDegree);
        pd.push_back(e->second / kDegree);
      }
      if (pr.empty()) continue;
      std::cout << "(" << i << "," << i + step << ")  " << std::fixed << std::setprecision(3)
                << percentile(pr, 0.5) << " / " << percentile(pd, 0.5) << "\n"
                << std::defaultfloat;
      rotation.insert(rotation.end(), pr.begin(), pr.end());
      direction.insert(direction.end(), pd.begin(), pd.end());
    }
  std::cout << "all 13 pairs: rotation median " << percentile(rotation, 0.5) << ", 95th "
            << percentile(rotation, 0.95) << "; direction median " << percentile(direction, 0.5)
            << ", 95th " << percentile(direction, 0.95) << "\n";
  EXPECT_EQ(failures, 0);
  EXPECT_LE(percentile(rotation, 0.5), 0.6);
  EXPECT_LE(percentile(direction, 0.5), 0.6);
  EXPECT_LE(percentile(rotation, 0.95), 2.0);
  EXPECT_LE(percentile(direction, 0.95), 4.0);
}

TEST_F(SurveyedPairs, EveryPairSharingEnoughPointsGetsARoughPose) {
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) {
      std::mt19937 rng(1000 + 10 * i + j);
      bool shared = false;
      const auto e = estimate(i, j, 0.5, 0.3, rng, &shared);
      if (!shared) continue;
      ASSERT_TRUE(e) << i << "," << j;
      EXPECT_LT(e->first, 5 * kDegree) << i << "," << j;
      EXPECT_LT(e->second, 10 * kDegree) << i << "," << j;
    }
}

TEST_F(SurveyedPairs, ExactMatchesGiveTheExactPose) {
  // Without noise or outliers every sample gives the pose: the first one found stands.
  for (int step = 1; step <= 2; ++step)
    for (int i = 0; i + step < 8; ++i) {
      std::mt19937 rng(7 * i + step);
      const auto e = estimate(i, i + step, 0.0, 0.0, rng);
      ASSERT_TRUE(e);
      EXPECT_LT(e->first, 1e-6) << i;
      EXPECT_LT(e->second, 1e-6) << i;
    }
}

TEST_F(SurveyedPairs, TheTruePoseKeepsTheExactMatchesOfEveryPair) {
  // Also of the widest pairs, turned by up to 42 degrees: the epipolar test clips each ray only
  // before its point nearest to the second camera, which few seen points precede.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      if (i == j) continue;
      std::mt19937 rng(10 * i + j);
      const auto& s = block_->surveys;
      const auto c =
          lvx::testing::surveyedMatches(s[i], s[j], camera(i), camera(j), 500, 0, 0, rng);
      const auto r = makeRelativePoseRansac(camera(i), camera(j), c.keypoints1, c.keypoints2,
                                            c.matches.size(), 0.003, 15, false);
      ASSERT_TRUE(r);
      std::vector<KeypointMatch> inliers;
      r->classifyMatches(lvx::testing::surveyedRelativePose(s[i], s[j]), c.matches, &inliers,
                         nullptr, 1.0);
      EXPECT_GE(inliers.size(), 0.98 * c.matches.size()) << i << "," << j;
    }
}

}  // namespace
