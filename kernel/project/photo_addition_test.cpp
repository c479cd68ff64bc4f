/*
 * Runs `addPhotos` on real JPEG and TIFF files written to a temporary folder, then compares its
 * report with the state of the block. A separate table test covers the mask naming rule. The
 * fixture gives each test a fresh project with one block, so a test that needs earlier photos or
 * another positioning level sets them up itself. Photos share one camera and one size, which
 * leaves the folder to decide which photogroup a photo joins.
 */
#include "kernel/project/photo_addition.h"

#include <gtest/gtest.h>

#include <memory>

#include "kernel/project/block.h"
#include "kernel/project/photo_testing.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::TempDir;
using lvx::testing::writeJpeg;
using MasterKernel::Block;
using MasterKernel::Photo;
using MasterKernel::PhotoSkipReason;
using MasterKernel::PositioningLevel;

// No focal-plane tags are given, so no sensor size can be worked out from these files.
const std::vector<std::pair<std::string, std::string>> kCamera = {
    {"Exif.Image.Make", "ACME"},
    {"Exif.Image.Model", "One"},
    {"Exif.Photo.FocalLength", "18/1"},
};

// Photogroups do not compare GPS tags, so these photos still join the ones written with `kCamera`
// alone in the same folder.
std::vector<std::pair<std::string, std::string>> withGps() {
  return lvx::testing::withGpsTags(kCamera, 100);
}

// The height is fixed at the photos' 48 pixels, so `width` alone decides whether a mask fits: 64
// does, 32 does not. The function returns void because ASSERT_TRUE needs that.
void writeMask(const fs::path& path, int width) {
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 48 * 3, 255);
  ASSERT_TRUE(KVT::writeImage(path, pixels.data(), width, 48, 90, "tif"));
}

// `project` must stay declared before `block`: members are initialised in that order, and `block`
// refers to an object handed to the project.
class PhotoAddition : public ::testing::Test {
 protected:
  PhotoAddition() : block(*project.addBlock(std::make_unique<Block>(&project, ""))) {}

  TempDir dir;
  MasterKernel::Project project;
  Block& block;
};

// The table holds the near misses: "amask.tif" lacks the underscore, "mask.tiff" has another
// extension, and in "/photos/mask.tif/x" the mask name is a folder, not the file.
TEST(MaskFileName, IsMaskTifOrEndsWithUnderscoreMaskTifInAnyLetterCase) {
  const struct {
    const char* path;
    bool mask;
  } cases[] = {
      {"mask.tif", true},
      {"MASK.TIF", true},
      {"/photos/IMG_1_mask.tif", true},
      {"A_MASK.TIF", true},
      {"a_Mask.Tif", true},
      {"_mask.tif", true},
      {"amask.tif", false},
      {"mask.tiff", false},
      {"IMG_mask.jpg", false},
      {"/photos/mask.tif/x", false},
      {"IMG_1.JPG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MasterKernel::isMaskFileName(c.path), c.mask) << c.path;
}

// Each case has its own folder, so no photo can see the masks of another case.
TEST_F(PhotoAddition, APhotoTakesTheFirstMaskBesideItWhateverItsLetterCase) {
  // In "own-of-another-size" the photo's own mask is 32 wide and is refused, and the fitting
  // "mask.tif" is not tried after it. In "two-spellings" both files fit, and the one spelt exactly
  // like the photo wins.
  const struct {
    const char* folder;
    std::vector<std::pair<const char*, int>> masks;  // name, width (the photo's is 64)
    const char* taken;                               // empty: none
  } cases[] = {
      {"own", {{"A_mask.tif", 64}, {"mask.tif", 64}}, "A_mask.tif"},
      {"own-upper", {{"A_MASK.TIF", 64}}, "A_MASK.TIF"},
      {"own-mixed", {{"a_Mask.Tif", 64}, {"mask.tif", 64}}, "a_Mask.Tif"},
      {"folder-upper", {{"MASK.TIF", 64}}, "MASK.TIF"},
      {"own-of-another-size", {{"A_MASK.TIF", 32}, {"mask.tif", 64}}, ""},
      {"folder-of-another-size", {{"Mask.tif", 32}}, ""},
      {"two-spellings", {{"A_MASK.TIF", 64}, {"A_mask.tif", 64}}, "A_mask.tif"},
      {"none", {{"B_mask.tif", 64}}, ""},
  };
  std::vector<fs::path> files;
  std::size_t withMask = 0;
  // Every photo is called A.jpg. Separate folders put them in separate photogroups; in one folder
  // the second would be skipped as already in the block.
  for (const auto& c : cases) {
    const fs::path folder = dir / c.folder;
    files.push_back(writeJpeg(folder / "A.jpg", 64, 48, kCamera));
    for (const auto& [name, width] : c.masks) writeMask(folder / name, width);
    // The first character of an empty `taken` is the terminating zero, so this counts the five
    // cases that expect a mask.
    if (*c.taken) ++withMask;
  }
  const auto report = MasterKernel::addPhotos(block, files);
  // This must stop the test on failure, because the loop below pairs `added[i]` with `cases[i]`.
  ASSERT_EQ(report.added.size(), std::size(cases));
  EXPECT_EQ(report.masksAttached, withMask);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path expected = *cases[i].taken ? dir / cases[i].folder / cases[i].taken : fs::path();
    EXPECT_EQ(report.added[i]->maskPath, expected) << cases[i].folder;
  }
}

TEST_F(PhotoAddition, ReportsWhatItSkippedAndWhyAndPositionsTheBlockFromGpsTags) {
  const fs::path tagged = writeJpeg(dir / "IMG_1.jpg", 64, 48, withGps());
  const fs::path plain = writeJpeg(dir / "IMG_2.jpg", 64, 48, kCamera);
  const fs::path broken = lvx::testing::writeFile(dir / "broken.jpg", "not a picture");
  // `tagged` comes twice: the first is added and the last is refused by file name. The two good
  // photos share a folder and a camera, so they meet in one photogroup.
  const std::vector<fs::path> files = {tagged, dir.path(), plain, dir / "missing.jpg",
                                       broken, tagged};
  const auto report = MasterKernel::addPhotos(block, files);
  ASSERT_EQ(report.added.size(), 2u);
  EXPECT_EQ(report.added[0]->imagePath, tagged);
  EXPECT_EQ(report.added[1]->imagePath, plain);
  ASSERT_EQ(report.gpsTagged.size(), 1u);
  EXPECT_EQ(report.gpsTagged[0], report.added[0]);
  EXPECT_TRUE(report.added[0]->poseCenter) << "the position comes from the GPS tags";
  EXPECT_FALSE(report.added[1]->poseCenter);

  // The skipped files are expected in the order of the paths, with the added ones left out.
  const std::vector<std::pair<fs::path, PhotoSkipReason>> skipped = {
      {dir.path(), PhotoSkipReason::NotAFile},
      {dir / "missing.jpg", PhotoSkipReason::NotAFile},
      {broken, PhotoSkipReason::NotAnImage},
      {tagged, PhotoSkipReason::AlreadyInBlock},
  };
  ASSERT_EQ(report.skipped.size(), skipped.size());
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(report.skipped[i].path, skipped[i].first);
    EXPECT_EQ(report.skipped[i].reason, skipped[i].second) << skipped[i].first;
  }
  EXPECT_EQ(block.photogroups().numPhotos(), 2u);
  for (const auto& group : block.photogroups().list())
    EXPECT_TRUE(group->imageDimensions) << "an unreadable file founds no photogroup";
  EXPECT_EQ(report.levelBefore, PositioningLevel::Relative);
  EXPECT_EQ(report.levelAfter, PositioningLevel::Georeferenced);
  EXPECT_EQ(block.positioningLevel(), PositioningLevel::Georeferenced);
}

TEST_F(PhotoAddition, AnAbsoluteBlockStaysAbsolute) {
  // The level is set before the addition, so a GPS position that would lift a Relative block must
  // not lower this one.
  block.setPositioningLevel(PositioningLevel::Absolute);
  const auto report =
      MasterKernel::addPhotos(block, {writeJpeg(dir / "IMG_1.jpg", 64, 48, withGps())});
  ASSERT_EQ(report.added.size(), 1u);
  EXPECT_EQ(report.levelAfter, PositioningLevel::Absolute);
}

// The earlier photo lies in another folder and has its own photogroup, which shows that the
// rollback leaves former content alone.
TEST_F(PhotoAddition, StoppingRollsBackThisAdditionOnly) {
  const fs::path earlier = writeJpeg(dir / "earlier" / "IMG_0.jpg", 64, 48, kCamera);
  ASSERT_EQ(MasterKernel::addPhotos(block, {earlier}).added.size(), 1u);
  std::vector<fs::path> files;
  for (int i = 1; i <= 4; ++i)
    files.push_back(
        writeJpeg(dir / "new" / ("IMG_" + std::to_string(i) + ".jpg"), 64, 48, withGps()));
  // The mask gives the rollback something to take back: `masksAttached` must return to 0.
  writeMask(dir / "new" / "mask.tif", 64);

  std::vector<std::size_t> steps;
  const auto report = MasterKernel::addPhotos(block, files, [&](std::size_t step) {
    steps.push_back(step);
    // Steps 1 and 2 let two photos in. Step 3 returns false before the third file is read, so step
    // 4 is never announced.
    return step < 3;
  });
  EXPECT_EQ(steps, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(report.cancelled);
  EXPECT_TRUE(report.added.empty());
  EXPECT_TRUE(report.gpsTagged.empty());
  EXPECT_EQ(report.masksAttached, 0u);
  EXPECT_EQ(report.levelAfter, PositioningLevel::Relative);
  EXPECT_EQ(block.positioningLevel(), PositioningLevel::Relative);
  ASSERT_EQ(block.photogroups().list().size(), 1u) << "the photogroup of the new folder is gone";
  ASSERT_EQ(block.photogroups().numPhotos(), 1u);
  EXPECT_EQ(block.photogroups().list()[0]->photos()[0]->imagePath, earlier);
}

}  // namespace
