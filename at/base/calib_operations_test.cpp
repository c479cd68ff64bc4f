/*
 * Checks the photo filter, the depth reset and the link report on small hand-made ATs, with a
 * synthetic block for the depths. The report is captured from standard output and compared as
 * text. In its histograms the number at index k, counted from 0 between colons, is how many photos
 * have k links: 3, 2, 3, 2 links print as 0:0:2:2.
 */
#include "at/base/calib_operations.h"

#include <gtest/gtest.h>

#include "data/calib.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using KVT::Calib;
using KVT::CalibPoint;

KVT::Photo photo(int32_t id, int32_t cameraId, int32_t poseId) {
  KVT::Photo p;
  p.id = id;
  p.cameraId = cameraId;
  p.poseId = poseId;
  return p;
}

CalibPoint point(std::initializer_list<int32_t> photoIds) {
  CalibPoint p;
  // Only the photo id varies between measures, since the report reads nothing else from them.
  for (int32_t id : photoIds) p.measures.push_back({-1, id, 1, 2});
  return p;
}

TEST(RemovePhotosWithoutPose, KeepsPhotosWhosePoseExistsInOrder) {
  Calib at;
  for (int32_t id : {4, 1}) {
    KVT::Pose pose;
    pose.id = id;
    at.poses.insert(pose);
  }
  // Poses 4 and 1 exist, so photos 7 and 5 stay, while 3 (pose 2) and 2 (pose -1) go. The ids are
  // deliberately out of numeric order, so a result sorted by id would fail below.
  for (const auto& p : {photo(7, 0, 1), photo(3, 0, 2), photo(5, 0, 4), photo(2, 0, -1)})
    at.photos.insert(p);
  EXPECT_TRUE(KVT::removePhotosWithoutPose(at));
  ASSERT_EQ(at.photos.size(), 2u);
  EXPECT_EQ(at.photos[0].id, 7);
  EXPECT_EQ(at.photos[1].id, 5);
  // Lookup by id has to follow the removal: photo 5 has moved from position 2 to position 1.
  EXPECT_NE(at.photos.find(5), at.photos.end());
  EXPECT_EQ(at.photos.find(3), at.photos.end());
  EXPECT_FALSE(KVT::removePhotosWithoutPose(at));
}

TEST(ClearPhotoDepthRanges, ClearedRangesAreMeasuredAgain) {
  lvx::testing::SyntheticBlockOptions o;
  o.strips = 1;
  o.photosPerStrip = 4;
  o.tiePoints = 100;
  Calib at = lvx::testing::makeSyntheticBlock(o).calib;
  // The value 1 marks the ranges as already measured. The first computation must leave it alone,
  // which proves that the second one measures only because the ranges were cleared in between.
  for (KVT::Photo& p : at.photos) p.nearDepth = p.medianDepth = p.farDepth = 1;
  at.computePhotoDepthRanges(1.1, 0.01);
  EXPECT_EQ(at.photos[0].medianDepth, 1);  // ranges already there are kept
  KVT::clearPhotoDepthRanges(at);
  for (const KVT::Photo& p : at.photos)
    EXPECT_TRUE(p.nearDepth == 0 && p.medianDepth == 0 && p.farDepth == 0);
  at.computePhotoDepthRanges(1.1, 0.01);
  for (const KVT::Photo& p : at.photos) EXPECT_NEAR(p.medianDepth, o.height, 0.1 * o.height);
}

const std::string kBanner(74, '=');

std::string report(const Calib& at, int n) {
  return lvx::testing::capture([&] { KVT::printPhotoGraphReport(at, n); }).out;
}

TEST(PrintPhotoGraphReport, OneCameraPrintsTheLinksHistogramOnly) {
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  at.cameras.insert(camera);
  for (int32_t id = 0; id < 4; ++id) at.photos.insert(photo(id, 0, id));
  // Photos 0-1 share 2 points, 1-2 share 1, 2-3 share 3 (one of them seen by 0 too).
  at.tiePoints = {point({0, 1}), point({1, 0}), point({1, 2}), point({2, 3}), point({3, 2})};
  // The first point adds one shared point to 0-2 and 0-3, links that disappear at n = 2, and
  // brings 2-3 to 3. The second has a single measure and links nothing.
  at.controlPoints = {point({2, 3, 0}), point({0})};
  const std::string head =
      kBanner + "\nGraph of photos report (two photos are linked if sharing at least ";
  // n = 1: links 0:{1,2,3} 1:{0,2} 2:{0,1,3} 3:{0,2} -> 3, 2, 3, 2.
  EXPECT_EQ(report(at, 1), head + "1 points)\n" + kBanner +
                               "\nHistogram of number of links per photo: 0:0:2:2\n" + kBanner +
                               "\n");
  // n = 2: 0-1 (2) and 2-3 (3) only.
  EXPECT_EQ(report(at, 2), head + "2 points)\n" + kBanner +
                               "\nHistogram of number of links per photo: 0:4\n" + kBanner + "\n");
  // n = 4: nobody.
  EXPECT_EQ(report(at, 4), head + "4 points)\n" + kBanner +
                               "\nHistogram of number of links per photo: 4\n" + kBanner + "\n");
}

TEST(PrintPhotoGraphReport, SeveralCamerasAddExtraCameraHistograms) {
  Calib at;
  // The report follows the order of insertion, 5, 2, 9, not the numeric one.
  for (int32_t id : {5, 2, 9}) {
    KVT::Camera camera;
    camera.id = id;
    at.cameras.insert(camera);
  }
  at.photos.insert(photo(0, 5, 0));
  at.photos.insert(photo(1, 5, 1));
  at.photos.insert(photo(2, 2, 2));
  // Photo 1 measured twice by one point: it shares that point with itself.
  at.tiePoints = {point({0, 1, 2}), point({1, 1})};
  const std::string out = report(at, 1);
  // Links: 0:{1,2} 1:{0,1,2} 2:{0,1} -> 2, 3, 2; extra-camera: 0:1 1:1 2:2.
  EXPECT_NE(out.find("\nHistogram of number of links per photo: 0:0:2:1\n"), std::string::npos)
      << out;
  // Photos 0 and 1 of camera 5 have one such link each, giving 0:2; photo 2 of camera 2 has two,
  // giving 0:0:1. Camera 9 has no photo, so nothing follows its colon.
  EXPECT_NE(out.find("\nHistogram of number of extra-camera links per photo for camera 5: 0:2\n"
                     "Histogram of number of extra-camera links per photo for camera 2: 0:0:1\n"
                     "Histogram of number of extra-camera links per photo for camera 9: \n" +
                     kBanner + "\n"),
            std::string::npos)
      << out;
}

}  // namespace
