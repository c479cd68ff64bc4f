#include "testing/surveyed_block.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using lvx::testing::herzJesusBlock;
using lvx::testing::SurveyedBlockOptions;

// The surveyed block with its own camera per photo is checked against the survey in
// data/calib_ground_truth_test.cpp; here the forms the options give.
TEST(SurveyedBlock, SharedCameraAndIdOffsets) {
  SurveyedBlockOptions options;
  options.sharedCamera = true;
  options.poseIdOffset = 100;
  options.cameraIdOffset = 7;
  const auto block = herzJesusBlock(options);
  if (!block) GTEST_SKIP() << "the shared photo sets are absent";
  const KVT::Calib& calib = block->calib;
  ASSERT_EQ(block->surveys.size(), 8u);
  ASSERT_EQ(calib.cameras.size(), 1u);
  const KVT::Camera& camera = calib.cameras[0];
  const auto& K = block->surveys[0].K;
  EXPECT_EQ(camera.id, 7);
  EXPECT_EQ(camera.aspectRatio, 1);
  EXPECT_NEAR(camera.focalLength, std::sqrt(K[0][0] * K[1][1]), 1e-9);
  EXPECT_GT(std::fabs(camera.focalLength - K[0][0]), 1);  // the survey's pixels are not square
  EXPECT_EQ(calib.photos.size(), 8u);
  EXPECT_EQ(calib.pairs.size(), 28u);
  for (const KVT::Photo& photo : calib.photos) {
    EXPECT_EQ(photo.cameraId, 7);
    EXPECT_EQ(photo.poseId, photo.id + 100);
    EXPECT_EQ(photo.label, block->surveys[static_cast<size_t>(photo.id)].photo);
  }
  EXPECT_TRUE(calib.isConsistent());
  EXPECT_TRUE(calib.isOriented());
  // The tie points are measured where the survey sees them, whatever the camera model.
  size_t measures = 0;
  for (const KVT::CalibPoint& point : calib.tiePoints) {
    for (const KVT::ImageMeasure& m : point.measures) {
      const auto seen = lvx::testing::surveyedProjection(
          block->surveys[static_cast<size_t>(m.photoId)], point.position);
      EXPECT_NEAR(m.x, seen.u, 1e-9);
      EXPECT_NEAR(m.y, seen.v, 1e-9);
      ++measures;
    }
  }
  EXPECT_GT(measures, 2 * calib.tiePoints.size());
}

}  // namespace
