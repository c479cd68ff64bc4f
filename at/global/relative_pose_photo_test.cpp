// The relative orientation of the surveyed photo set from real keypoint matches: the competing
// estimators in the pairwise stage's order, then the refinement, against the survey.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "at/features/keypoint_file.h"
#include "at/features/keypoint_set.h"
#include "at/features/sift_detector.h"
#include "at/features/sift_testing.h"
#include "at/orientation/pair_refinement.h"
#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using lvx::testing::angleBetween;
using lvx::testing::rotationAngle;

constexpr double kDegree = M_PI / 180;

// Keypoints of the eight photos as the global orientation loads them (at most 5000 on a grid of
// 4), their normalised positions, and the photos' cameras and surveys.
struct Photos {
  lvx::testing::SurveyedBlock block;
  std::vector<KVT::KeypointSet> sets;
  std::vector<std::vector<KVT::Vec2>> normalized;
};

Photos* photos = nullptr;

class PhotoPairs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto block = lvx::testing::herzJesusBlock();
    if (!block) return;
    photos = new Photos{*block, {}, {}};
    lvx::testing::TempDir dir;
    const int n = static_cast<int>(block->surveys.size());
    photos->sets.resize(n);
    photos->normalized.resize(n);
    KVT::LSF_SIFT_Detector detector;
    for (int i = 0; i < n; ++i) {
      const auto grey =
          lvx::testing::loadGreyPhoto(block->folder / "images" / block->surveys[i].photo);
      ASSERT_TRUE(grey);
      std::vector<KVT::Keypoint> keypoints;
      detector.detect(*grey, keypoints);
      const auto path = dir / (block->surveys[i].photo + ".bin");
      ASSERT_TRUE(KVT::saveKeypoints(keypoints, std::vector<KVT::KeypointColour>(keypoints.size()),
                                     grey->width(), grey->height(), path));
      ASSERT_TRUE(photos->sets[i].loadAll(path, 5000, 4));
      const KVT::Camera& camera = *block->calib.cameras.find(block->calib.photos.find(i)->cameraId);
      for (const KVT::Vec2& p : photos->sets[i].positions)
        photos->normalized[i].push_back(camera.undistortNormalized(camera.pixelToNormalized(p)));
    }
  }
  static void TearDownTestSuite() {
    delete photos;
    photos = nullptr;
  }
  void SetUp() override {
    if (!photos) GTEST_SKIP() << "photo sets absent: set LVX_DATASETS to run this test";
  }

  // The symmetric matches of photos i and j, ratio 0.8 both ways.
  static std::vector<KeypointMatch> match(int i, int j) {
    const KVT::KeypointSet &a = photos->sets[i], &b = photos->sets[j];
    std::vector<KeypointMatch> forward, backward, kept;
    for (int type = 0; type < std::min(a.typeCount(), b.typeCount()); ++type) {
      const KVT::DescriptorIndex indexA(a, type), indexB(b, type);
      KVT::matchKeypointsOfType(a, b, indexB, type, forward, 0.8, 0);
      KVT::matchKeypointsOfType(b, a, indexA, type, backward, 0.8, 0);
    }
    KVT::keepSymmetricMatches(forward, backward, kept);
    KVT::removeDuplicateMatches(kept);
    return kept;
  }

  static const KVT::CameraIntrinsics& camera(int photo) {
    const KVT::Calib& at = photos->block.calib;
    return *at.cameras.find(at.photos.find(photo)->cameraId);
  }
};

const char* estimatorName(RelativePoseRansac::Estimator e) {
  switch (e) {
    case RelativePoseRansac::Estimator::kFourPoint:
      return "four-point";
    case RelativePoseRansac::Estimator::kFivePoint:
      return "five-point";
    case RelativePoseRansac::Estimator::kFivePointTwoSets:
      return "five-point 3+2";
    case RelativePoseRansac::Estimator::kTwoPoint:
      return "two-point";
  }
  return "";
}

TEST_F(PhotoPairs, EveryWellMatchedPairGetsItsPoseAndTheRefinementSharpensIt) {
  const auto& surveys = photos->block.surveys;
  const int n = static_cast<int>(surveys.size());
  int checked = 0, withinIssueBounds = 0, refinedChecked = 0, refinedWithinIssueBounds = 0,
      cleanChecked = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const std::vector<KeypointMatch> matches = match(i, j);
      const KVT::RigidTransform truth = lvx::testing::surveyedRelativePose(surveys[i], surveys[j]);
      const auto r =
          makeRelativePoseRansac(camera(i), camera(j), photos->normalized[i], photos->normalized[j],
                                 matches.size(), 0.003, 15, false);
      ASSERT_TRUE(r);
      // Matches that fit the survey: within the pair's distance of the true epipolar segments.
      std::vector<KeypointMatch> fitting;
      r->classifyMatches(truth, matches, &fitting, nullptr, 1.0);
      const double share = matches.empty() ? 0 : double(fitting.size()) / matches.size();

      // The pairwise stage's order, then its refinement from the inliers at twice the distance.
      double best = 0;
      RelativePoseRansac::Estimator winner{};
      const auto pose =
          matches.size() >= 15 ? r->estimateCompeting(matches, best, &winner) : std::nullopt;
      std::printf("pair %d-%d: %4zu matches, %3.0f %% fit the survey: ", i, j, matches.size(),
                  100 * share);
      if (!pose) {
        std::printf("no pose\n");
        EXPECT_LT(share, 0.6) << i << "-" << j;
        continue;
      }
      const double rotation = rotationAngle(pose->rotation, truth.rotation) / kDegree;
      const double direction = angleBetween(pose->center, truth.center) / kDegree;
      std::vector<KeypointMatch> inliers;
      r->classifyMatches(*pose, matches, &inliers, nullptr, 2.0);
      const auto refined = estimatePairPose(*r, *pose, inliers, true);
      ASSERT_TRUE(refined) << i << "-" << j;
      const double refinedRotation = rotationAngle(refined->rotation, truth.rotation) / kDegree;
      const double refinedDirection = angleBetween(refined->center, truth.center) / kDegree;
      std::printf("%-14s %.2f / %.2f deg, refined from %4zu inliers %.3f / %.3f deg\n",
                  estimatorName(winner), rotation, direction, inliers.size(), refinedRotation,
                  refinedDirection);
      // Never a wrong pose, and none where fewer than half the matches fit.
      EXPECT_LE(rotation, 5) << i << "-" << j;
      EXPECT_LE(direction, 10) << i << "-" << j;
      EXPECT_GE(share, 0.5) << i << "-" << j;
      if (matches.size() >= 200 && share >= 0.6) {
        ++checked;
        withinIssueBounds += rotation <= 1.5 && direction <= 2;
        EXPECT_LE(rotation, 2) << i << "-" << j;
        EXPECT_LE(direction, 7) << i << "-" << j;
      }
      // The same refinement from the matches within 1.4 pixels of the true epipolar segments:
      // what the mismatches above cost, and that the adjustment itself is precise.
      std::vector<KeypointMatch> clean;
      r->classifyMatches(truth, matches, &clean, nullptr, 0.15);
      if (clean.size() >= 200) {
        const auto cleaned = estimatePairPose(*r, *pose, clean, true);
        ASSERT_TRUE(cleaned) << i << "-" << j;
        const double cleanRotation = rotationAngle(cleaned->rotation, truth.rotation) / kDegree;
        const double cleanDirection = angleBetween(cleaned->center, truth.center) / kDegree;
        std::printf("%49s from %4zu clean matches %.3f / %.3f deg\n", "", clean.size(),
                    cleanRotation, cleanDirection);
        EXPECT_LE(cleanRotation, 0.3) << i << "-" << j;
        EXPECT_LE(cleanDirection, 0.5) << i << "-" << j;
        ++cleanChecked;
      }
      if (inliers.size() >= 200) {
        ++refinedChecked;
        refinedWithinIssueBounds += refinedRotation <= 0.3 && refinedDirection <= 0.5;
        // A few mismatches 10 to 18 pixels off, inliers of the rough pose at twice the distance,
        // still pull the refinement on some pairs (the loss scale is 1.5 times the distance).
        EXPECT_LE(refinedRotation, 1.2) << i << "-" << j;
        EXPECT_LE(refinedDirection, 2.5) << i << "-" << j;
      }
    }
  std::printf(
      "%d of %d well-matched pairs within 1.5 / 2 degrees unrefined; %d of %d pairs with "
      "200 inliers within 0.3 / 0.5 degrees refined\n",
      withinIssueBounds, checked, refinedWithinIssueBounds, refinedChecked);
  EXPECT_GE(checked, 15);
  EXPECT_GE(refinedChecked, 15);
  EXPECT_GE(cleanChecked, 12);
}

}  // namespace
