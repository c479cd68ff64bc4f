// The five-point estimator on the geometry of a surveyed photo set: correspondences made from the
// survey, with noise and outliers, against the surveyed relative poses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>

#include "at/orientation/pair_refinement.h"
#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/surveyed_block.h"

using namespace KVT;

namespace {

using KVT::operator*;

using lvx::testing::angleBetween;
using lvx::testing::rotationAngle;
using lvx::testing::SurveyedCamera;

// Draws synthetic matches from the cameras of a surveyed block, estimates relative poses from them
// and compares the result with the pose the survey itself gives. Matches go into a record from
// makeRelativePoseRansac, then through estimateFivePoint; the refinement test adds classifyMatches
// and estimatePairPose, and the triplet test builds its own estimator. The fixture reloads the
// block for each test, and the tests are skipped when the photo sets are absent. Random generators
// have fixed seeds, so failures can be repeated. Baselines of pairs are compared by direction
// only, since matches between two photos leave their length open.
constexpr double kDegree = M_PI / 180;

// Rounds q (n - 1) to the nearest index of the sorted values, without interpolation: 10 values at
// q = 0.5 give 4.5 + 0.5 = 5, the upper of the two middle ones. The list must not be empty,
// because n - 1 is unsigned. It is taken by value, so the caller's order survives the sort.
double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)];
}

class SurveyedPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = lvx::testing::herzJesusBlock();
    // The skip returns from SetUp, so the lines below never dereference an empty block, and the
    // test body does not run.
    if (!block_) GTEST_SKIP() << "photo sets absent: set LVX_DATASETS to run this test";
    // The tests loop up to a fixed 8 and index the surveys without a bounds check.
    ASSERT_EQ(block_->surveys.size(), 8u);
    // Done before a test draws matches, so that these and the surveyed truth rest on the same
    // rotation; the 1e-6 bounds of the exact test leave no room for a difference.
    for (SurveyedCamera& s : block_->surveys) lvx::testing::orthonormalize(s);
  }

  // The position of a survey in the block doubles as its photo id in the calibration. Both lookups
  // are dereferenced unchecked, so the photo and its camera must exist.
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
    // Set before the first return, so that a caller can tell a pair with too few common points
    // from a failed estimation; both return nothing.
    if (shared) *shared = c.matches.size() >= 100;
    if (c.matches.size() < 100) return std::nullopt;
    // The record refers to its keypoints by pointer, so c has to live as long as r is used.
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

  // Empty until SetUp fills it.
  std::optional<lvx::testing::SurveyedBlock> block_;
};

// Steps 1 and 2 give 7 + 6 = 13 pairs, and ten draws each make up to 130 errors per list. A draw
// with fewer than 100 common points counts as a failure too.
TEST_F(SurveyedPairs, NeighbouringPairsGetTheirPoseThroughNoiseAndOutliers) {
  std::vector<double> rotation, direction;
  int failures = 0;
  std::cout << "pair   median rotation / direction error (degrees) over 10 draws\n";
  for (int step = 1; step <= 2; ++step)
    for (int i = 0; i + step < 8; ++i) {
      // One generator per pair: its ten draws differ, yet do not depend on what the pairs before
      // it consumed.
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
      // percentile needs at least one value; the failures of this pair are already counted.
      if (pr.empty()) continue;
      // defaultfloat ends the fixed notation but not the precision, so the summary below prints
      // three significant digits.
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
  // Of 130 values the 95th percentile is index 123 (122.55 + 0.5, truncated), so the six largest
  // errors are not bounded.
  EXPECT_LE(percentile(rotation, 0.95), 2.0);
  EXPECT_LE(percentile(direction, 0.95), 4.0);
}

TEST_F(SurveyedPairs, EveryPairSharingEnoughPointsGetsARoughPose) {
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) {
      std::mt19937 rng(1000 + 10 * i + j);
      bool shared = false;
      const auto e = estimate(i, j, 0.5, 0.3, rng, &shared);
      // Only a lack of common points excuses a pair; any other missing pose fails the assertion
      // below, which also ends the loop over the remaining pairs.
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

// Runs over both orders of each pair, because the test is not symmetric: it images the first
// photo's ray in the second photo.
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
      // A share rather than a count, since a pair may yield fewer than 500 matches: 500 require
      // 490 inliers, 120 require 118.
      EXPECT_GE(inliers.size(), 0.98 * c.matches.size()) << i << "," << j;
    }
}

TEST_F(SurveyedPairs, RefinementSharpensThePosesOfNeighbouringPairs) {
  std::vector<double> rough[2], refined[2];
  for (int step = 1; step <= 2; ++step)
    for (int i = 0; i + step < 8; ++i) {
      const int j = i + step;
      const auto& s = block_->surveys;
      const KVT::RigidTransform truth = lvx::testing::surveyedRelativePose(s[i], s[j]);
      std::mt19937 rng(300 * i + step);
      for (int draw = 0; draw < 10; ++draw) {
        const auto c =
            lvx::testing::surveyedMatches(s[i], s[j], camera(i), camera(j), 500, 0.5, 0.3, rng);
        const auto r = makeRelativePoseRansac(camera(i), camera(j), c.keypoints1, c.keypoints2,
                                              c.matches.size(), 0.003, 15, false);
        ASSERT_TRUE(r);
        double best = 0;
        const auto pose = r->estimateFivePoint(c.matches, c.matches, best);
        ASSERT_TRUE(pose);
        std::vector<KeypointMatch> inliers;
        // Factor 2 quadruples the squared thresholds, so matches that the rough pose misses by up
        // to two thresholds still reach the refinement.
        r->classifyMatches(*pose, c.matches, &inliers, nullptr, 2.0);
        const auto better = estimatePairPose(*r, *pose, inliers, true);
        ASSERT_TRUE(better);
        rough[0].push_back(rotationAngle(pose->rotation, truth.rotation) / kDegree);
        rough[1].push_back(angleBetween(pose->center, truth.center) / kDegree);
        refined[0].push_back(rotationAngle(better->rotation, truth.rotation) / kDegree);
        refined[1].push_back(angleBetween(better->center, truth.center) / kDegree);
        if (draw == 0) {
          // The rotation held: only the centre moves.
          const auto held = estimatePairPose(*r, *pose, inliers, false);
          ASSERT_TRUE(held);
          // Compared with the starting rotation, not the true one: the bound leaves room for
          // rounding only.
          EXPECT_LT(rotationAngle(held->rotation, pose->rotation), 1e-12);
          // Started from the reversed centre, it comes back.
          const KVT::RigidTransform mirror{pose->rotation, -1.0 * pose->center};
          // The inliers are still those of the unmirrored pose; only the start changes, by 180
          // degrees in direction.
          const auto back = estimatePairPose(*r, mirror, inliers, true);
          ASSERT_TRUE(back);
          EXPECT_LT(angleBetween(back->center, truth.center), 0.5 * kDegree);
        }
      }
    }
  const double roughRotation = percentile(rough[0], 0.5),
               roughDirection = percentile(rough[1], 0.5);
  const double rotation = percentile(refined[0], 0.5), direction = percentile(refined[1], 0.5);
  std::cout << "refinement: median rotation " << roughRotation << " -> " << rotation
            << " degrees, direction " << roughDirection << " -> " << direction << "\n";
  EXPECT_LE(rotation, 0.1);
  EXPECT_LE(direction, 0.15);
  // The relative bounds are the stricter ones once the rough medians fall below 0.3 degrees in
  // rotation and 0.45 in direction.
  EXPECT_LE(rotation, roughRotation / 3);
  EXPECT_LE(direction, roughDirection / 3);
}

// Two pair poses have unrelated lengths; points seen in three photos tie them together. The test
// checks that the ratio of the two baselines is recovered.
TEST_F(SurveyedPairs, TripletsOfNeighbouringPhotosGetOneScale) {
  const auto& s = block_->surveys;
  for (int i = 0; i + 2 < 8; ++i) {
    std::mt19937 rng(500 + i);
    // Points seen by the three photos, their keypoints, the triple matches and the pair matches.
    std::vector<KVT::Vec2> kp[3];
    std::vector<TripleMatch> triples;
    std::vector<KeypointMatch> m12, m13, m23;
    std::uniform_real_distribution<double> u(0, s[i].width), v(0, s[i].height), depth(8, 20);
    std::normal_distribution<double> g(0, 0.5);
    for (int attempt = 0; attempt < 100000 && triples.size() < 300; ++attempt) {
      const double pu = u(rng), pv = v(rng);
      const auto x = lvx::testing::surveyedBackProjection(s[i], pu, pv, depth(rng));
      const auto p2 = lvx::testing::surveyedProjection(s[i + 1], x);
      const auto p3 = lvx::testing::surveyedProjection(s[i + 2], x);
      // Visibility is decided before noise is added, and before anything is stored, so the three
      // keypoint lists stay equally long and one index n serves them all.
      if (!lvx::testing::insideSurveyedPhoto(s[i + 1], p2) ||
          !lvx::testing::insideSurveyedPhoto(s[i + 2], p3))
        continue;
      const auto n = static_cast<std::uint32_t>(kp[0].size());
      kp[0].push_back(camera(i).pixelToNormalized({pu + g(rng), pv + g(rng)}));
      kp[1].push_back(camera(i + 1).pixelToNormalized({p2.u + g(rng), p2.v + g(rng)}));
      kp[2].push_back(camera(i + 2).pixelToNormalized({p3.u + g(rng), p3.v + g(rng)}));
      triples.push_back({n, n, n});
      m12.push_back({n, n});
      m13.push_back({n, n});
      m23.push_back({n, n});
    }
    ASSERT_GE(triples.size(), 100u) << i;
    TripletPoseEstimator e;
    e.keypoints1 = &kp[0];
    e.keypoints2 = &kp[1];
    e.keypoints3 = &kp[2];
    // The inlier distance in pixels, at least 2, divided by the focal length to suit normalised
    // coordinates; here 0.003 * 3072 = 9.216 pixels applies.
    const double thresholds[3] = {std::max(0.003 * 3072, 2.0) / camera(i).focalLength,
                                  std::max(0.003 * 3072, 2.0) / camera(i + 1).focalLength,
                                  std::max(0.003 * 3072, 2.0) / camera(i + 2).focalLength};
    e.threshold1 = thresholds[0];
    e.threshold2 = thresholds[1];
    e.threshold3 = thresholds[2];
    // The squares are separate fields and must be kept in step with the thresholds above.
    e.squaredThreshold1 = thresholds[0] * thresholds[0];
    e.squaredThreshold2 = thresholds[1] * thresholds[1];
    e.squaredThreshold3 = thresholds[2] * thresholds[2];
    e.minTripleMatches = 5;

    // Pair poses of arbitrary scale: the true directions, lengths 1 and 3.
    KVT::RigidTransform p = lvx::testing::surveyedRelativePose(s[i], s[i + 1]);
    KVT::RigidTransform q = lvx::testing::surveyedRelativePose(s[i], s[i + 2]);
    // Taken before the next two lines overwrite the lengths. Afterwards the input ratio is 3
    // whatever the survey says, so the true one has to come from the triples.
    const double truth = KVT::norm(q.center) / KVT::norm(p.center);
    p.center = (1 / KVT::norm(p.center)) * p.center;
    q.center = (3 / KVT::norm(q.center)) * q.center;
    const auto hypothesis = buildTripletHypothesis(e, 0, p, q, triples);
    ASSERT_TRUE(hypothesis) << i;
    std::uint64_t best = 0;
    const auto estimate = estimateTripletPose(e, *hypothesis, m12, m13, m23, triples, best, 2.0);
    ASSERT_TRUE(estimate) << i;
    // Only the ratio is compared, as the common scale of the triplet stays free. A true ratio of 2
    // accepts 1.96 to 2.04.
    const double ratio = KVT::norm(estimate->pose3.center) / KVT::norm(estimate->pose2.center);
    EXPECT_NEAR(ratio, truth, 0.02 * truth) << i;
    const auto t2 = lvx::testing::surveyedRelativePose(s[i], s[i + 1]);
    const auto t3 = lvx::testing::surveyedRelativePose(s[i], s[i + 2]);
    EXPECT_LT(rotationAngle(estimate->pose2.rotation, t2.rotation), 0.2 * kDegree) << i;
    EXPECT_LT(rotationAngle(estimate->pose3.rotation, t3.rotation), 0.2 * kDegree) << i;
  }
}

}  // namespace
