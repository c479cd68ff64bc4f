// The five-point estimator on the geometry of a surveyed photo set: correspondences made from the
// survey, with noise and outliers, against the surveyed relative poses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>

#include "at/orientation/nearest_rotation.h"
#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/surveyed_block.h"

namespace {

using lvx::testing::angleBetween;
using lvx::testing::rotationAngle;
using lvx::testing::SurveyedCamera;

constexpr double kDegree = M_PI / 180;

struct PairTruth {
  KVT::RigidTransform pose;  // photo j relative to photo i
};

// World to camera rotation of a survey, orthonormalised (the files carry six digits).
Matrix_3 cameraRotation(const SurveyedCamera& s) {
  return nearestRotationMatrix(Matrix_3::fromColumns(s.R[0], s.R[1], s.R[2]));
}

KVT::RigidTransform relativePose(const SurveyedCamera& a, const SurveyedCamera& b) {
  const Matrix_3 ra = cameraRotation(a), rb = cameraRotation(b);
  return {rb * ra.transposed(), ra * KVT::Vec3{b.C[0] - a.C[0], b.C[1] - a.C[1], b.C[2] - a.C[2]}};
}

struct Correspondences {
  std::vector<KVT::Vec2> keypoints1, keypoints2;
  std::vector<KeypointMatch> matches;
};

// Up to `count` matches of points back-projected from random pixels of photo a at 8 to 20 m and
// seen by photo b, in normalised coordinates, with pixel noise and a share of outliers (second
// position anywhere in photo b). Fewer when photo b sees too few of them.
Correspondences makeMatches(const SurveyedCamera& a, const SurveyedCamera& b,
                            const KVT::CameraIntrinsics& ca, const KVT::CameraIntrinsics& cb,
                            int count, double noise, double outlierShare, std::mt19937& rng) {
  std::uniform_real_distribution<double> ua(0, a.width), va(0, a.height), depth(8, 20);
  std::uniform_real_distribution<double> ub(0, b.width), vb(0, b.height);
  std::normal_distribution<double> g(0, noise);
  std::bernoulli_distribution outlier(outlierShare);
  Correspondences c;
  for (int attempt = 0; attempt < 100 * count && static_cast<int>(c.matches.size()) < count;
       ++attempt) {
    const double u = ua(rng), v = va(rng);
    const auto x = lvx::testing::surveyedBackProjection(a, u, v, depth(rng));
    const auto p = lvx::testing::surveyedProjection(b, x);
    if (!lvx::testing::insideSurveyedPhoto(b, p)) continue;
    KVT::Vec2 second{p.u + g(rng), p.v + g(rng)};
    if (outlier(rng)) second = {ub(rng), vb(rng)};
    const auto index = static_cast<std::uint32_t>(c.matches.size());
    c.keypoints1.push_back(ca.pixelToNormalized({u + g(rng), v + g(rng)}));
    c.keypoints2.push_back(cb.pixelToNormalized(second));
    c.matches.push_back({index, index});
  }
  return c;
}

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
    // Make the data with the orthonormalised rotations, so that exact data has an exact pose.
    for (SurveyedCamera& s : block_->surveys) {
      const Matrix_3 r = cameraRotation(s);
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) s.R[row][col] = r(col, row);
    }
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
    const Correspondences c =
        makeMatches(s[i], s[j], camera(i), camera(j), 500, noise, outliers, rng);
    if (shared) *shared = c.matches.size() >= 100;
    if (c.matches.size() < 100) return std::nullopt;
    const auto r = makeRelativePoseRansac(camera(i), camera(j), c.keypoints1, c.keypoints2,
                                          c.matches.size(), 0.003, 15, false);
    if (!r) return std::nullopt;
    double best = 0;
    const auto pose = r->estimateFivePoint(c.matches, c.matches, best);
    if (!pose) return std::nullopt;
    const KVT::RigidTransform truth = relativePose(s[i], s[j]);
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
      const Correspondences c = makeMatches(s[i], s[j], camera(i), camera(j), 500, 0, 0, rng);
      const auto r = makeRelativePoseRansac(camera(i), camera(j), c.keypoints1, c.keypoints2,
                                            c.matches.size(), 0.003, 15, false);
      ASSERT_TRUE(r);
      std::vector<KeypointMatch> inliers;
      r->classifyMatches(relativePose(s[i], s[j]), c.matches, &inliers, nullptr, 1.0);
      EXPECT_GE(inliers.size(), 0.98 * c.matches.size()) << i << "," << j;
    }
}

}  // namespace
