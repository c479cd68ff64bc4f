/*
 * Checks pyramids by writing them to temporary folders and comparing what is on disk, and what is
 * read back, with independently computed results. The central helper reduces the source image
 * again level by level and compares random windows with plain crops of those levels. The
 * comparison is exact, so the tests that use it store their tiles as PNG or TIFF. Other cases
 * cover naming, refused windows, rewriting over an old pyramid and an optional real photo.
 */
#include "reconstruction/core/image_pyramid.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "data/grey_image.h"
#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace KVT {
namespace {

using lvx::testing::TempDir;
using Rgb = RGB<unsigned char>;

// The accepted and refused names lie on both sides of the 10-character limit. A name that is not a
// pyramid yields an empty extension.
TEST(ImagePyramid, NamesAndExtensions) {
  EXPECT_TRUE(isImagePyramidPath("/t/IMG_1.jpg_pyramid"));
  EXPECT_EQ(imagePyramidTileExtension("/t/IMG_1.jpg_pyramid"), ".jpg");
  EXPECT_FALSE(isImagePyramidPath("/t/a._pyramid"));  // an extension of 9 characters
  EXPECT_FALSE(isImagePyramidPath("/t/IMG_1"));
  EXPECT_FALSE(isImagePyramidPath("/t/IMG_1.jpg"));
  EXPECT_EQ(imagePyramidTileExtension("/t/IMG_1"), "");
  EXPECT_EQ(imagePyramidTileName(2, 3, 0, ".jpg"), "2_3_0.jpg");
}

// A sorted set, because directory iteration has no specified order.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Copies pixel by pixel rather than by rows and tiles, so that it does not share the arithmetic of
// the code under test.
template <typename Pixel>
Image<Pixel> crop(const Image<Pixel>& image, int x0, int y0, int w, int h) {
  Image<Pixel> part(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) part(x, y) = image(x0 + x, y0 + y);
  return part;
}

// Sizes are compared first; std::equal then reads as many pixels from b as a holds.
template <typename Pixel>
bool sameImage(const Image<Pixel>& a, const Image<Pixel>& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.data(), a.data() + size_t(a.width()) * a.height(), b.data());
}

// Every window read equals the same window of the level made by reducing level 0 by 2, k times.
template <typename Pixel>
void expectWindowsMatchLevels(const Image<Pixel>& image, const fs::path& folder, int windows) {
  // The fixed seed gives the same windows on every run, so a failure can be repeated.
  std::mt19937 random(3);
  Image<Pixel> level = image;
  for (int k = 0; (1 << k) <= image.width() && (1 << k) <= image.height(); ++k) {
    if (k > 0) level = reduceImage(level, 2);
    for (int i = 0; i < windows; ++i) {
      // The corner lies inside the level and the size is at most what remains to the right and
      // below, so the window is never empty and never leaves the level. At 1 x 1 it is always the
      // single pixel.
      const int x0 = int(random() % level.width()), y0 = int(random() % level.height());
      const int w = 1 + int(random() % (level.width() - x0));
      const int h = 1 + int(random() % (level.height() - y0));
      Image<Pixel> window;
      ASSERT_TRUE(readImagePyramidLevel(window, folder, k, x0, y0, w, h)) << k;
      ASSERT_TRUE(sameImage(window, crop(level, x0, y0, w, h)))
          << "level " << k << " window " << x0 << " " << y0 << " " << w << " " << h;
    }
  }
}

TEST(ImagePyramid, LayoutOfA1000x700Image) {
  TempDir dir;
  Image<Rgb> image(1000, 700);
  std::mt19937 random(1);
  for (int i = 0; i < 1000 * 700; ++i)
    image.data()[i] = {static_cast<unsigned char>(random()), static_cast<unsigned char>(random()),
                       static_cast<unsigned char>(random())};
  const fs::path folder = dir / "IMG_1.png_pyramid";
  ASSERT_TRUE(writeImagePyramid(image, folder, 90));
  EXPECT_TRUE(isImagePyramidComplete(folder));
  std::set<std::string> expected = {"completed", "0_0_0.png", "0_1_0.png",
                                    "0_0_1.png", "0_1_1.png", "1_0_0.png"};
  // From level 2 on (250 x 175) a single tile holds the whole level. Level 9 is the last, as 2^9 =
  // 512 fits in 700 and 2^10 does not.
  for (int k = 2; k <= 9; ++k) expected.insert(imagePyramidTileName(k, 0, 0, ".png"));
  EXPECT_EQ(filesIn(folder), expected);
  struct Tile {
    const char* name;
    int width, height;
  };
  // Border tiles hold just the remainder: 1000 - 512 = 488 columns and 700 - 512 = 188 rows. Level
  // 1 is 500 x 350 and fits in one tile.
  for (const Tile& t :
       {Tile{"0_0_0.png", 512, 512}, Tile{"0_1_0.png", 488, 512}, Tile{"0_0_1.png", 512, 188},
        Tile{"0_1_1.png", 488, 188}, Tile{"1_0_0.png", 500, 350}, Tile{"9_0_0.png", 1, 1}}) {
    int w = 0, h = 0;
    ASSERT_TRUE(readImageDimensions(folder / t.name, w, h));
    EXPECT_EQ(w, t.width) << t.name;
    EXPECT_EQ(h, t.height) << t.name;
  }
  expectWindowsMatchLevels(image, folder, 20);
  // A window across the first tile border of level 0.
  Image<Rgb> window;
  // Columns 500 to 600 take 12 pixels from tile 0_0_0 and 89 from tile 0_1_0, which is why
  // deleting the latter makes the same read fail.
  ASSERT_TRUE(readImagePyramidLevel(window, folder, 0, 500, 0, 101, 10));
  EXPECT_TRUE(sameImage(window, crop(image, 500, 0, 101, 10)));
  fs::remove(folder / "0_1_0.png");
  EXPECT_FALSE(readImagePyramidLevel(window, folder, 0, 500, 0, 101, 10));
  EXPECT_TRUE(readImagePyramidLevel(window, folder, 0, 0, 0, 512, 10));  // needs 0_0_0 only
}

TEST(ImagePyramid, GreyPyramidWithTifTilesAndInvalidWindows) {
  TempDir dir;
  Image<unsigned char> image(700, 530);
  for (int i = 0; i < 700 * 530; ++i) image.data()[i] = static_cast<unsigned char>(i * 7 % 253);
  // Without the "_pyramid" ending the folder name gives no tile extension, so the tiles become
  // ".tif".
  const fs::path folder = dir / "grey";
  ASSERT_TRUE(writeImagePyramid(image, folder, 90));
  EXPECT_TRUE(fs::exists(folder / "0_1_1.tif"));
  expectWindowsMatchLevels(image, folder, 10);
  // Starts at 3 x 3, a size none of the requests has, so the width check below shows that a
  // refused read left it alone.
  Image<unsigned char> out(3, 3);
  for (const auto& w : {std::array<int, 4>{0, 0, 0, 5},
                        {0, 0, 5, 0},
                        {-1, 0, 5, 5},
                        std::array<int, 4>{0, -1, 5, 5}}) {
    const lvx::testing::Printed printed = lvx::testing::capture(
        [&] { return readImagePyramidLevel(out, folder, 0, w[0], w[1], w[2], w[3]); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, "Error: Invalid pixel range in image pyramid\n");
    EXPECT_EQ(out.width(), 3);
  }
}

TEST(ImagePyramid, RewritingRemovesTheOldPyramidButNothingElse) {
  TempDir dir;
  const fs::path folder = dir / "a.tif_pyramid";
  // 1100 x 600 needs columns 0 to 2 and rows 0 to 1 at level 0, while the later 300 x 200 image
  // needs one tile. A leftover 0_2_1 would therefore belong to the first pyramid.
  ASSERT_TRUE(writeImagePyramid(Image<unsigned char>(1100, 600), folder, 90));
  EXPECT_TRUE(fs::exists(folder / "0_2_1.tif"));
  lvx::testing::writeFile(folder / "notes.txt", "not ours");
  ASSERT_TRUE(writeImagePyramid(Image<unsigned char>(300, 200), folder, 90));
  EXPECT_FALSE(fs::exists(folder / "0_2_1.tif"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  removeImagePyramid(folder);
  EXPECT_FALSE(isImagePyramidComplete(folder));
  // The foreign file keeps the folder in existence, so it can still be listed after the removal.
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"notes.txt"});
  // A tile that cannot be written removes the pyramid again.
  const fs::path unknown = dir / "b.xyz_pyramid";
  const lvx::testing::Printed printed = lvx::testing::capture(
      [&] { return writeImagePyramid(Image<unsigned char>(10, 10), unknown, 90); });
  EXPECT_FALSE(printed.ok);
  EXPECT_FALSE(fs::exists(unknown));
}

TEST(ImagePyramid, SurveyedPhotoAsPyramid) {
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  const fs::path photo = datasets ? *datasets / "herz-jesus-p8/images/0000.jpg" : fs::path();
  // The photo is optional test data; without it the test is skipped instead of failing.
  if (!datasets || !fs::exists(photo)) GTEST_SKIP() << "herz-jesus-p8 is not available";
  Image<Rgb> image;
  ASSERT_TRUE(loadImage(image, photo));
  TempDir dir;
  const fs::path folder = dir / "0000.png_pyramid";
  ASSERT_TRUE(writeImagePyramid(image, folder, 90));
  // Counts levels with the same condition as the writer, so levels - 1 is the last one expected on
  // disk.
  int levels = 0;
  while ((1 << levels) <= image.width() && (1 << levels) <= image.height()) ++levels;
  // Division rounded up: a width of 1000 gives 1511 / 512 = 2 columns, and exactly 512 gives 1.
  // The checks below probe the last tile and the first one beyond it, for columns and for levels.
  const int columns = (image.width() + 511) / 512, rows = (image.height() + 511) / 512;
  EXPECT_TRUE(fs::exists(folder / imagePyramidTileName(0, columns - 1, rows - 1, ".png")));
  EXPECT_FALSE(fs::exists(folder / imagePyramidTileName(0, columns, 0, ".png")));
  EXPECT_TRUE(fs::exists(folder / imagePyramidTileName(levels - 1, 0, 0, ".png")));
  EXPECT_FALSE(fs::exists(folder / imagePyramidTileName(levels, 0, 0, ".png")));
  expectWindowsMatchLevels(image, folder, 3);
}

}  // namespace
}  // namespace KVT
