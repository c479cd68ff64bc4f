/*
 * Exercises loading, applying, caching, cleaning and saving AT results. Apart from the test of
 * usable poses, which builds its data set in memory, the tests save a KVT::Calib at atFilePath and
 * let the block read it. They then check the photos, the cache, the dirty flag or the rewritten
 * file. Because the block caches what it reads, a test that puts a new file in place calls
 * clearATCache before it looks again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/capture.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::addPhotogroup;
using lvx::testing::KernelLog;
using lvx::testing::TempDir;
using MasterKernel::Block;
using MasterKernel::ImageSize;
using MasterKernel::KernelCallbacks;
using MasterKernel::Photo;
using MasterKernel::Project;

// A project that has a file, holding one block whose folder exists.
struct SavedProject {
  explicit SavedProject(const TempDir& dir) {
    project.setFilePath(dir / "P.lvp");
    // loadCalibration refuses to read the AT file while this flag is false.
    project.setHasFile(true);
    block = project.addBlock(std::make_unique<Block>(&project, ""));
    fs::create_directories(block->directory());
  }
  Project project;
  Block* block;
};

// The x of a measure is 10 times its photo id, so photo 4 sits at (40, 20) and a comparison shows
// which measures were kept.
KVT::CalibPoint tiePoint(std::initializer_list<int32_t> photoIds) {
  KVT::CalibPoint point;
  for (const int32_t id : photoIds) point.measures.push_back({-1, id, 10.0 * id, 20.0});
  return point;
}

std::array<uint64_t, 6> sectionCounts(const fs::path& path) {
  std::array<uint64_t, 6> counts{};
  // EXPECT and not ASSERT, which needs a function that returns void.
  EXPECT_TRUE(KVT::Calib().loadCalibInfos(path, counts));
  return counts;
}

TEST(BlockATResults, SurveyedCamerasLoadIntoTheBlockAndTheATFileKeepsOnlyTiePoints) {
  // Pose and camera ids apart from photo ids, so a mix-up of the three shows.
  const auto survey = lvx::testing::herzJesusBlock({false, 100, 200});
  if (!survey) GTEST_SKIP() << "photo sets absent";
  TempDir dir;
  SavedProject saved(dir);
  Block& block = *saved.block;
  for (const KVT::Photo& photo : survey->calib.photos) {
    const KVT::Camera& camera = *survey->calib.cameras.find(photo.cameraId);
    // One photogroup per photo, with the camera's id, since applyCalibration looks cameras up by
    // photogroup id. It starts without a focal length, so the value checked below must come from
    // the file.
    addPhotogroup(block, camera.id, ImageSize{double(camera.width), double(camera.height)},
                  std::nullopt, {photo.id});
  }
  ASSERT_TRUE(survey->calib.save(block.atFilePath(), KVT::Calib::kAllSections));

  KernelLog log;
  KVT::Calib calib;
  ASSERT_TRUE(block.loadCalibration(calib, 7));
  const std::regex partLine("Calib part loaded in [0-9]+ms");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, KernelCallbacks::kNote);
  EXPECT_TRUE(std::regex_match(log.lines[0].second, partLine)) << log.lines[0].second;
  EXPECT_TRUE(calib.tiePoints.empty()) << "mask 7 reads no tie points";
  block.applyCalibration(calib, true);

  ASSERT_EQ(block.photogroups().list().size(), survey->surveys.size());
  // Relies on the surveys having the same order as the photos from which the photogroups were
  // added.
  for (std::size_t i = 0; i < survey->surveys.size(); ++i) {
    const lvx::testing::SurveyedCamera& truth = survey->surveys[i];
    const auto& photogroup = *block.photogroups().list()[i];
    const Photo& photo = *photogroup.photos().front();
    ASSERT_TRUE(photo.hasCompletePose()) << truth.photo;
    EXPECT_EQ(photo.component, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((*photo.poseCenter)[k], truth.C[k], 1e-9);
    // K R^T (X - C): the pose turns world points by R^T.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR((*photo.poseRotation)(r, c), truth.R[c][r], 1e-12);
    ASSERT_TRUE(photogroup.focalLengthInPixels());
    // The calibration matrix holds the focal length at [0][0] and the principal point in its last
    // column.
    EXPECT_NEAR(*photogroup.focalLengthInPixels(), truth.K[0][0], 1e-9);
    ASSERT_TRUE(photogroup.principalPoint);
    EXPECT_NEAR((*photogroup.principalPoint)[0], truth.K[0][2], 1e-9);
    EXPECT_NEAR((*photogroup.principalPoint)[1], truth.K[1][2], 1e-9);
  }

  KVT::Calib all;
  ASSERT_TRUE(block.loadCalibration(all, KVT::Calib::kAllSections));
  EXPECT_TRUE(
      std::regex_match(log.lines.back().second, std::regex("All calib loaded in [0-9]+ms")));

  // After a result arrives, the next save writes the pairs and tie points only.
  block.setATFileDirty(true);
  ASSERT_TRUE(block.saveATFile());
  EXPECT_FALSE(block.atFileDirty());
  const auto counts = sectionCounts(block.atFilePath());
  // Entries 3 and 5 count pairs and tie points; the photos, cameras and poses saved above are
  // gone.
  EXPECT_EQ(counts, (std::array<uint64_t, 6>{0, 0, 0, survey->calib.pairs.size(), 0,
                                             survey->calib.tiePoints.size()}));
  KVT::Calib rewritten;
  ASSERT_TRUE(rewritten.load(block.atFilePath(), KVT::Calib::kAllSections, false));
  EXPECT_EQ(rewritten.pairs, survey->calib.pairs);
  EXPECT_EQ(rewritten.tiePoints, survey->calib.tiePoints);
}

TEST(BlockATResults, OnlyUsablePosesAreApplied) {
  TempDir dir;
  SavedProject saved(dir);
  Block& block = *saved.block;
  // The photogroup shares id 1 with the camera below, whose focal length of 120 replaces the 90.
  addPhotogroup(block, 1, ImageSize{100, 80}, 90.0, {1, 2, 3, 4});
  KVT::Calib calib;
  KVT::Camera camera;
  camera.id = 1;
  camera.focalLength = 120;
  camera.principalPoint = {49, 41};
  camera.distortion.K1 = 0.01;
  camera.directDistortion = false;
  calib.cameras.insert(camera);
  // Adds a pose and a photo under the same id. The median depth of 7 shows that depths are taken
  // over along with a usable pose.
  const auto addPose = [&](int32_t id, KVT::Vec3 center, KVT::Matrix_3 rotation) {
    KVT::Pose pose;
    pose.id = id;
    pose.transform = {rotation, center};
    calib.poses.insert(pose);
    KVT::Photo photo;
    photo.id = photo.poseId = id;
    photo.cameraId = 1;
    photo.medianDepth = 7;
    calib.photos.insert(photo);
  };
  addPose(1, {1, 2, 3}, KVT::Matrix_3::identity());
  addPose(2, {0, 0, 0}, KVT::Matrix_3::identity());  // zero centre: not applied
  addPose(3, {1, 2, 3}, KVT::Matrix_3());            // all-zero rotation: not applied
  // Photo 4 is not in the data set.

  for (const bool clearPoses : {false, true}) {
    // Poses are set anew for each pass, so the second does not start from what the first left.
    for (const auto& photo : block.photogroups().list()[0]->photos()) {
      photo->poseCenter = KVT::Vec3{9, 9, 9};
      photo->poseRotation = KVT::Matrix_3::identity();
      photo->component = 1;
    }
    block.applyCalibration(calib, clearPoses);
    const auto& photos = block.photogroups().list()[0]->photos();
    EXPECT_EQ(photos[0]->component, 1);
    EXPECT_EQ(*photos[0]->poseCenter, (KVT::Vec3{1, 2, 3}));
    EXPECT_EQ(photos[0]->depth.median, 7);
    for (std::size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(photos[i]->component, 0) << i;
      // Photos 2, 3 and 4 lose the old pose at (9, 9, 9) when clearPoses is true and keep it
      // otherwise; either way they leave component 1.
      EXPECT_EQ(photos[i]->hasCompletePose(), !clearPoses) << i;
    }
  }
  const auto& photogroup = *block.photogroups().list()[0];
  EXPECT_EQ(photogroup.focalLengthInPixels(), 120.0);
  EXPECT_EQ(*photogroup.principalPoint, (KVT::Vec2{49, 41}));
  ASSERT_TRUE(photogroup.distortion);
  EXPECT_EQ(photogroup.distortion->K1, 0.01);
  EXPECT_FALSE(photogroup.distortion->direct);
}

TEST(BlockATResults, NothingIsLoadedForAProjectWithoutFile) {
  TempDir dir;
  SavedProject saved(dir);
  KVT::Calib calib;
  calib.tiePoints.push_back(tiePoint({1, 2}));
  ASSERT_TRUE(calib.save(saved.block->atFilePath(), KVT::Calib::kAllSections));
  // The AT file is in place, so the refusal comes from the flag. The second half turns this round:
  // flag set, file removed.
  saved.project.setHasFile(false);
  KVT::Calib loaded;
  EXPECT_FALSE(saved.block->loadCalibration(loaded, KVT::Calib::kAllSections));
  saved.project.setHasFile(true);
  fs::remove(saved.block->atFilePath());
  EXPECT_FALSE(saved.block->loadCalibration(loaded, KVT::Calib::kAllSections)) << "no AT file";
}

TEST(BlockATResults, TiePointsLoadLazilyAndCountFromTheHeader) {
  TempDir dir;
  SavedProject saved(dir);
  Block& block = *saved.block;
  // No AT file: empty pairs and tie points, count 0, and a save with nothing dirty writes nothing.
  EXPECT_EQ(block.tiePointCount(), 0u);
  EXPECT_TRUE(block.loadTiePoints());
  EXPECT_TRUE(block.privatePart().tiePoints()->empty());
  EXPECT_TRUE(block.saveATFile());
  EXPECT_FALSE(fs::exists(block.atFilePath()));

  KVT::Calib calib;
  for (int i = 0; i < 5; ++i) calib.tiePoints.push_back(tiePoint({1, 2}));
  ASSERT_TRUE(calib.save(block.atFilePath(), KVT::Calib::kAllSections));
  // The count of 0 and the empty lists are cached by now and would hide the new file.
  block.clearATCache();
  EXPECT_EQ(block.tiePointCount(), 5u);
  EXPECT_FALSE(block.privatePart().tiePoints()) << "counted from the header alone";

  // A damaged file loads nothing and counts nothing.
  fs::resize_file(block.atFilePath(), fs::file_size(block.atFilePath()) / 2);
  block.clearATCache();
  lvx::testing::Quiet quiet;
  EXPECT_FALSE(block.loadTiePoints());
  KVT::Calib data;
  EXPECT_FALSE(block.atData(data, false));
  EXPECT_TRUE(data.photos.empty() && data.tiePoints.empty());
}

TEST(BlockATResults, CleaningDropsWhatRefersToRemovedPhotos) {
  TempDir dir;
  SavedProject saved(dir);
  Block& block = *saved.block;
  addPhotogroup(block, 1, ImageSize{100, 80}, 90.0, {1, 2, 3});
  KVT::Calib calib;
  // The block has no photo 4. The pair {2, 4} goes, the first tie point falls to one measure and
  // is dropped, and the second keeps photos 1 and 2.
  calib.pairs = {{1, 2}, {1, 3}, {2, 4}};
  calib.tiePoints = {tiePoint({1, 4}), tiePoint({1, 2, 4}), tiePoint({2, 3})};
  ASSERT_TRUE(calib.save(block.atFilePath(), KVT::Calib::kAllSections));
  // Reset so that isModified below can be traced to the cleaning.
  block.setModified(false);

  block.cleanTiePoints();
  EXPECT_EQ(*block.privatePart().pairs(),
            (MasterKernel::Block_private::PhotoPairs{{1, 2}, {1, 3}}));
  ASSERT_EQ(block.privatePart().tiePoints()->size(), 2u);
  EXPECT_EQ((*block.privatePart().tiePoints())[0], tiePoint({1, 2}));
  EXPECT_EQ((*block.privatePart().tiePoints())[1], tiePoint({2, 3}));
  // Comes from memory: the file has not been saved again and still holds three.
  EXPECT_EQ(block.tiePointCount(), 2u);
  EXPECT_TRUE(block.atFileDirty());
  EXPECT_TRUE(block.isModified());
}

}  // namespace
