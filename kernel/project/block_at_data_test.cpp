/*
 * Checks the conversion from a block to KVT::Calib in both modes of atData, and the way back
 * through setATData. The fixture builds three photogroups that differ in what they or their photos
 * lack, so the photo ids left in a data set tell which filter acted. Pairs and tie points come
 * from an AT file that a test saves beforehand, or are empty when there is none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "geodesy/ellipsoid.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::addPhotogroup;
using lvx::testing::TempDir;
using MasterKernel::Block;
using MasterKernel::ControlPoint;
using MasterKernel::ImageSize;
using MasterKernel::Photo;
using MasterKernel::Project;

std::set<int32_t> photoIds(const KVT::Calib& calib) {
  std::set<int32_t> ids;
  for (const KVT::Photo& photo : calib.photos) ids.insert(photo.id);
  return ids;
}

std::set<int32_t> cameraIds(const KVT::Calib& calib) {
  std::set<int32_t> ids;
  for (const KVT::Camera& camera : calib.cameras) ids.insert(camera.id);
  return ids;
}

// The folder is declared before the project and so outlives it. The project owns the block; the
// raw pointer just refers to it.
class BlockATData : public ::testing::Test {
 protected:
  BlockATData() {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<Block>(&project, ""));
    // Photogroup 1: photos 1 to 4 with complete poses in component 1, but for photo 2 (component
    // 0) and photo 3 (centre, no rotation). Photogroup 2: no focal length. Photogroup 3: no size.
    addPhotogroup(*block, 1, ImageSize{400, 300}, 500.0, {1, 2, 3, 4});
    addPhotogroup(*block, 2, ImageSize{640, 480}, std::nullopt, {5});
    addPhotogroup(*block, 3, std::nullopt, 500.0, {6});
    for (const auto& photogroup : block->photogroups().list()) {
      for (const auto& photo : photogroup->photos()) {
        photo->poseCenter = KVT::Vec3{double(photo->id), 2, 3};
        photo->poseRotation = KVT::Matrix_3::identity();
        photo->component = 1;
      }
    }
    // Has to follow the loop, which gives every photo component 1 and a complete pose.
    photo(2).component = 0;
    photo(3).poseRotation.reset();
    block->setPhotoDownsamplingRate(0.25);
  }

  // The id must exist in the block, as the search result is dereferenced directly.
  Photo& photo(int32_t id) { return *block->photogroups().findPhotoById(id); }

  TempDir dir;
  Project project;
  Block* block;
};

TEST_F(BlockATData, PhotosCamerasAndPosesOfEachMode) {
  KVT::Calib all;
  ASSERT_TRUE(block->atData(all, false));
  EXPECT_EQ(all.downsamplingRate, 0.25);
  EXPECT_EQ(all.baseDirectory, block->directory());
  EXPECT_EQ(photoIds(all), (std::set<int32_t>{1, 2, 3, 4, 5})) << "photogroup 3 has no size";
  EXPECT_EQ(cameraIds(all), (std::set<int32_t>{1, 2}));
  const KVT::Camera& second = *all.cameras.find(2);
  EXPECT_EQ(second.focalLength, 0);
  // With no principal point given, the image centre is used: (640 - 1) / 2 = 319.5 and (480 - 1) /
  // 2 = 239.5.
  EXPECT_EQ(second.principalPoint, (KVT::Vec2{319.5, 239.5}));
  EXPECT_EQ(second.name, "Photogroup 2");
  // A centre without rotation: both centres set, rotation left zero.
  const KVT::Pose& third = *all.poses.find(3);
  EXPECT_EQ(third.transform.center, (KVT::Vec3{3, 2, 3}));
  EXPECT_EQ(third.initialTransform.center, (KVT::Vec3{3, 2, 3}));
  EXPECT_TRUE(third.transform.rotation.isZero());
  EXPECT_EQ(all.photos.find(4)->cameraId, 1);
  EXPECT_EQ(all.photos.find(4)->imagePath, "/photos/IMG_4.jpg");

  KVT::Calib main;
  ASSERT_TRUE(block->atData(main, true));
  // Photo 2 fails on its component, 3 on its missing rotation and 5 on its photogroup's missing
  // focal length.
  EXPECT_EQ(photoIds(main), (std::set<int32_t>{1, 4}));
  EXPECT_EQ(cameraIds(main), (std::set<int32_t>{1}));
  EXPECT_EQ(main.poses.size(), 2u);
}

TEST_F(BlockATData, ControlPointsAndTiePointsOnlyOfPhotosInTheDataSet) {
  fs::create_directories(block->directory());
  KVT::Calib stored;
  stored.pairs = {{1, 4}, {1, 9}};
  KVT::CalibPoint tie;
  // Photo 9 is not in the block, so this tie point drops to one measure, and the pair {1, 9} goes
  // too.
  tie.measures = {{0, 1, 1, 1}, {1, 9, 2, 2}};
  stored.tiePoints = {tie};
  // Saved before the first atData call, which would otherwise cache empty pairs and tie points.
  ASSERT_TRUE(stored.save(block->atFilePath(), KVT::Calib::kAllSections));

  const int32_t ecef = project.spatialReferenceSystems().findOrAdd("EPSG:4978", "");
  ControlPoint point;
  point.name = "GCP 1";
  point.description = "on the roof";
  point.position = KVT::Ellipsoid().geodeticToECEF({0.8, 0.1, 250});
  // The system is already geocentric, so the position reaches the data set unchanged and can be
  // compared exactly after the round trip.
  point.srsId = ecef;
  point.measurements = {{1, {10, 20}}, {99, {1, 1}}, {4, {30, 40}}};
  block->controlPoints().points = {point};

  KVT::Calib calib;
  ASSERT_TRUE(block->atData(calib, true));
  EXPECT_EQ(calib.pairs, (std::set<std::pair<int32_t, int32_t>>{{1, 4}}));
  EXPECT_TRUE(calib.tiePoints.empty()) << "one measure left";
  ASSERT_EQ(calib.controlPoints.size(), 1u);
  ASSERT_EQ(calib.controlPoints[0].measures.size(), 2u);
  EXPECT_EQ(calib.controlPoints[0].measures[1].photoId, 4);
  // controlPointsToCalib sets just the photo and the image position, so the index keeps its
  // default.
  EXPECT_EQ(calib.controlPoints[0].measures[1].keypointIndex, -1);

  // Back into the block: heights inside (-1000, 10000) m are earth-centred.
  block->controlPoints().points.clear();
  block->setATData(calib);
  ASSERT_EQ(block->controlPoints().points.size(), 1u);
  const ControlPoint& back = block->controlPoints().points[0];
  EXPECT_EQ(back.srsId, ecef) << "the existing entry is found";
  EXPECT_EQ(back.name, "GCP 1");
  // The description does not travel through the data set, so the round trip loses it.
  EXPECT_EQ(back.description, "");
  EXPECT_EQ(back.position, point.position);
  EXPECT_EQ(back.measurements,
            (std::vector<ControlPoint::Measurement>{{1, {10, 20}}, {4, {30, 40}}}));

  // One point at 10 km turns them all local.
  calib.controlPoints.push_back(calib.controlPoints[0]);
  // The height is now 10000, and the range leaves out its bounds.
  calib.controlPoints[1].position = {KVT::Ellipsoid().a() + 10000, 0, 0};  // on the equator
  block->setATData(calib);
  ASSERT_EQ(block->controlPoints().points.size(), 2u);
  for (const ControlPoint& p : block->controlPoints().points) {
    const auto* system = project.spatialReferenceSystems().find(p.srsId);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->definition, "Local:1");
    EXPECT_EQ(system->name, "Local cartesian system");
  }
  // An empty data set still clears the points that are there.
  block->setATData(KVT::Calib());
  EXPECT_TRUE(block->controlPoints().points.empty());
}

}  // namespace
