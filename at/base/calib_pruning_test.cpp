/*
 * Checks each pruning step and the full loop on a synthetic block that the tests damage on
 * purpose, by taking measures away or by naming photos and cameras that do not exist. The loop is
 * judged by its end state: the AT is consistent, and the damaged photo is gone with all that
 * depended on it.
 */
#include "at/base/calib_pruning.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/calib.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using lvx::testing::makeSyntheticBlock;
using lvx::testing::SyntheticBlockOptions;

KVT::Calib smallBlock() {
  SyntheticBlockOptions o;
  o.strips = 2;
  o.photosPerStrip = 6;
  o.tiePoints = 400;
  o.controlPoints = 3;
  return makeSyntheticBlock(o).calib;
}

// Counts measures, not points, and never looks the photo up, so it also works for ids that are no
// longer in the AT.
std::size_t measuresOf(const KVT::Calib& at, int32_t photo) {
  std::size_t n = 0;
  for (const auto* points : {&at.tiePoints, &at.controlPoints})
    for (const KVT::CalibPoint& p : *points)
      for (const KVT::ImageMeasure& m : p.measures) n += m.photoId == photo;
  return n;
}

TEST(PruneCamerasAndPoses, KeepsWhatWellMeasuredPhotosUse) {
  KVT::Calib at = smallBlock();
  const std::size_t cameras = at.cameras.size(), poses = at.poses.size();
  // With a minimum of 0 every photo qualifies, so false shows that the block starts without unused
  // cameras or poses.
  EXPECT_FALSE(KVT::pruneCamerasAndPoses(at, 0));
  EXPECT_EQ(at.cameras.size(), cameras);
  EXPECT_EQ(at.poses.size(), poses);

  // Photo 3 loses its measures but one: its pose goes, its camera stays (others use it).
  for (auto* points : {&at.tiePoints, &at.controlPoints})
    for (KVT::CalibPoint& p : *points) {
      auto& m = p.measures;
      m.erase(std::remove_if(m.begin(), m.end(),
                             [](const KVT::ImageMeasure& x) { return x.photoId == 3; }),
              m.end());
    }
  // One measure is given back so that photo 3 is counted and still falls short of the minimum of
  // 2.
  at.tiePoints[0].measures.push_back({-1, 3, 10, 10});
  const int32_t pose3 = at.photos.find(3)->poseId;
  EXPECT_TRUE(KVT::pruneCamerasAndPoses(at, 2));
  EXPECT_FALSE(at.poses.contains(pose3));
  EXPECT_EQ(at.poses.size(), poses - 1);
  EXPECT_EQ(at.cameras.size(), cameras);
  EXPECT_TRUE(at.photos.contains(3));  // photos are not touched

  // No photo reaches this minimum, so the sets of cameras and poses to keep are both empty.
  EXPECT_TRUE(KVT::pruneCamerasAndPoses(at, 1000000));
  EXPECT_TRUE(at.cameras.empty());
  EXPECT_TRUE(at.poses.empty());
}

TEST(PruneIteratively, LeavesAConsistentAtWithoutThePoorlyMeasuredPhoto) {
  KVT::Calib at = smallBlock();
  // Photo 0 keeps 5 measures; a control point is seen only there.
  std::size_t kept = 0;
  // The counter lives outside the loop, so the allowance of 5 spans all tie points. It advances
  // only for measures of photo 0, as && stops before kept++ for the others.
  for (KVT::CalibPoint& p : at.tiePoints) {
    auto& m = p.measures;
    m.erase(
        std::remove_if(m.begin(), m.end(),
                       [&](const KVT::ImageMeasure& x) { return x.photoId == 0 && kept++ >= 5; }),
        m.end());
  }
  at.controlPoints[0].measures = {{-1, 0, 100, 100}};
  at.tiePoints.push_back({{0, 0, 0}, {{-1, 0, 5, 5}, {-1, 1, 6, 6}}, {}, "two"});
  // Five tie measures, one in the control point and one in "two" make at most 7, below the minimum
  // of 10 used next.
  ASSERT_LE(measuresOf(at, 0), 7u);
  const std::size_t photos = at.photos.size();

  // The removals chain: photo 0 is short of measures, so its pose goes, then the photo, then its
  // measures. That empties the first control point, leaving 2 of 3, and leaves "two" with a single
  // measure.
  KVT::pruneIteratively(at, 10);
  EXPECT_FALSE(at.photos.contains(0));
  EXPECT_EQ(at.photos.size(), photos - 1);
  EXPECT_EQ(measuresOf(at, 0), 0u);
  EXPECT_TRUE(at.isConsistent());
  for (const auto& pair : at.pairs) EXPECT_NE(pair.first, 0);
  for (const KVT::CalibPoint& p : at.tiePoints) EXPECT_GE(p.measures.size(), 2u);
  for (const KVT::CalibPoint& p : at.controlPoints) EXPECT_GE(p.measures.size(), 1u);
  EXPECT_EQ(at.controlPoints.size(), 2u);
  EXPECT_NE(at.tiePoints.back().name, "two");  // left with one measure
}

TEST(PruneIteratively, CleansAnAtWhoseCamerasAndPosesAreAllInUse) {
  // Nothing for pruneCamerasAndPoses to do, yet a measure names a missing photo and a photo has
  // lost its camera.
  KVT::Calib at = smallBlock();
  at.tiePoints[0].measures.push_back({-1, 99, 1, 1});
  // The first round still keeps the pose of photo 4 if the photo is well measured; it becomes
  // unused only once the photo is gone, which takes another round to clear.
  at.photos.find(4)->cameraId = 55;
  KVT::pruneIteratively(at, 10);
  EXPECT_TRUE(at.isConsistent());
  EXPECT_FALSE(at.photos.contains(4));
  EXPECT_EQ(measuresOf(at, 99), 0u);
}

TEST(RemovePhotosWithoutCamera, KeepsTheOthersInOrder) {
  KVT::Calib at = smallBlock();
  at.photos.find(2)->cameraId = 77;
  EXPECT_TRUE(KVT::removePhotosWithoutCamera(at));
  EXPECT_FALSE(at.photos.contains(2));
  EXPECT_FALSE(KVT::removePhotosWithoutCamera(at));
  // Strictly rising ids show that the removal closed the gap without reordering the others.
  for (std::size_t i = 1; i < at.photos.size(); ++i)
    EXPECT_LT(at.photos[i - 1].id, at.photos[i].id);
}

}  // namespace
