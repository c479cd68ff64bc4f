/*
 * Checks the texture map operations on small images whose results can be worked out by hand, plus
 * one random case compared with a brute-force search. Two helpers build the inputs, a mask from a
 * list of covered pixels and an image of one colour. Most tests then run one operation in place
 * and compare single pixels, including those that must stay as they were. The loading test writes
 * real files to a temporary directory and also checks the printed progress.
 */
#include "reconstruction/texture/texture_map_images.h"

#include <gtest/gtest.h>

#include <random>

#include "data/image_file.h"
#include "data/mesh.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using Rgb = RGB<unsigned char>;

// Listed pixels become 255; the others keep the value Image starts with, which the tests take to
// be zero.
Image<unsigned char> maskOf(int w, int h, std::initializer_list<std::pair<int, int>> covered) {
  Image<unsigned char> m(w, h);
  for (const auto& [x, y] : covered) m(x, y) = 255;
  return m;
}

TextureImage uniform(int w, int h, Rgb c) {
  TextureImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image(x, y) = c;
  return image;
}

TEST(TextureMapImages, DilateMaskTakesTheSquareMaximum) {
  Image<unsigned char> m = maskOf(7, 5, {{3, 2}});
  dilateMask(m, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(m(x, y) != 0, std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1) << x << "," << y;
  // Radius 0 reduces the square to the pixel itself, so the mask must not grow again.
  dilateMask(m, 0);
  EXPECT_EQ(m(0, 0), 0);
}

TEST(TextureMapImages, UncoveredPixelsTakeTheNearestCoveredColourWithinTheRadius) {
  // Two covered pixels, red at the left and blue at the right.
  TextureImage image = uniform(9, 3, {7, 7, 7});
  image(1, 1) = {255, 0, 0};
  image(7, 1) = {0, 0, 255};
  // With radius 2 the red pixel reaches columns 0 to 3 and the blue one columns 5 to 8. Column 4
  // is 3 away from both and keeps its grey. All three rows are within reach of row 1.
  Image<unsigned char> mask = maskOf(9, 3, {{1, 1}, {7, 1}});
  dilateCoveredColors(image, mask, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const bool nearRed = std::abs(x - 1) <= 2, nearBlue = std::abs(x - 7) <= 2;
      EXPECT_EQ(mask(x, y) != 0, nearRed || nearBlue);
      if (nearRed) {
        EXPECT_EQ(image(x, y), (Rgb{255, 0, 0}));
      } else if (nearBlue) {
        EXPECT_EQ(image(x, y), (Rgb{0, 0, 255}));
      } else {
        EXPECT_EQ(image(x, y), (Rgb{7, 7, 7}));  // beyond the radius
      }
    }
}

TEST(TextureMapImages, DilationAgreesWithTheNearestCoveredPixelOnRandomMasks) {
  // The fixed seed makes the mask and colours the same on each run, so the 95 % threshold below
  // does not pass or fail by chance.
  std::mt19937 random(3);
  const int w = 40, h = 30, radius = 3;
  TextureImage image(w, h);
  Image<unsigned char> mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // About one pixel in 40 is covered, some 30 of the 1200, which leaves gaps where the squares
      // of side 7 do not reach.
      mask(x, y) = random() % 40 == 0;
      image(x, y) = {static_cast<unsigned char>(random()), static_cast<unsigned char>(random()), 0};
    }
  TextureImage original(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) original(x, y) = image(x, y);
  // The covered pixels are copied before the call because dilateCoveredColors overwrites the mask
  // with its dilation.
  const Image<unsigned char> covered = [&] {
    Image<unsigned char> c(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) c(x, y) = mask(x, y);
    return c;
  }();
  dilateCoveredColors(image, mask, radius);
  int exact = 0, filled = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (covered(x, y)) {
        EXPECT_EQ(image(x, y), original(x, y));
        continue;
      }
      if (!mask(x, y)) {
        EXPECT_EQ(image(x, y), original(x, y));
        continue;
      }
      // The colour comes from a covered pixel; count those at the exact nearest distance (the
      // sequential transform is exact but for rare ties and corner cases).
      double best = 1e9;
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          if (covered(u, v)) best = std::min(best, double((u - x) * (u - x) + (v - y) * (v - y)));
      // The source pixel is identified by its colour alone. Any covered pixel of that colour at
      // the best distance counts, so a tie between equally near pixels is not held against the
      // transform.
      bool found = false, nearest = false;
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          if (covered(u, v) && original(u, v) == image(x, y)) {
            found = true;
            nearest |= double((u - x) * (u - x) + (v - y) * (v - y)) == best;
          }
      EXPECT_TRUE(found) << x << "," << y;
      ++filled;
      exact += nearest;
    }
  // Guards against a run that fills hardly anything, in which the share of exact results would
  // mean little.
  EXPECT_GT(filled, 200);
  EXPECT_GE(exact, filled * 95 / 100);
}

TEST(TextureMapImages, DilationOfAnEmptyMaskOrWithRadiusZeroChangesNothing) {
  // Two ways to have nothing to spread: no covered pixel with radius 4, and one covered pixel with
  // radius 0. The red at (2, 2) would show up in its neighbour (3, 2) if any colour leaked.
  for (const bool empty : {true, false}) {
    TextureImage image = uniform(6, 6, {1, 2, 3});
    Image<unsigned char> mask = empty ? maskOf(6, 6, {}) : maskOf(6, 6, {{2, 2}});
    image(2, 2) = {200, 0, 0};
    dilateCoveredColors(image, mask, empty ? 4 : 0);
    EXPECT_EQ(image(3, 2), (Rgb{1, 2, 3}));
    EXPECT_EQ(mask(3, 2), 0);
  }
}

TEST(TextureMapImages, WholeBlocksTakeTheTruncatedMeanOfTheirCoveredPixels) {
  TextureImage image = uniform(20, 20, {99, 99, 99});
  image(0, 0) = {10, 20, 30};
  image(1, 0) = {11, 21, 31};
  Image<unsigned char> mask = maskOf(20, 20, {{0, 0}, {1, 0}});
  // Blocks start at 0 and 8 in each direction; one starting at 16 would end at 24, past the 20
  // pixels. The means of the first block are 10.5, 20.5 and 30.5, truncated to 10, 20 and 30.
  fillUncoveredBlocks(image, mask, 8);
  EXPECT_EQ(image(0, 0), (Rgb{10, 20, 30}));  // covered pixels stay
  EXPECT_EQ(image(1, 0), (Rgb{11, 21, 31}));
  EXPECT_EQ(image(7, 7), (Rgb{10, 20, 30}));
  EXPECT_EQ(image(8, 0), (Rgb{0, 0, 0}));  // no covered pixel: black
  EXPECT_EQ(image(15, 15), (Rgb{0, 0, 0}));
  for (const auto& [x, y] : {std::pair{16, 0}, {19, 19}, {0, 16}, {15, 19}})
    EXPECT_EQ(image(x, y), (Rgb{99, 99, 99})) << x << "," << y;  // partial strips
  TextureImage tall = uniform(8, 4, {5, 5, 5});
  fillUncoveredBlocks(tall, maskOf(8, 4, {}), 8);  // block higher than the image
  EXPECT_EQ(tall(0, 0), (Rgb{5, 5, 5}));
}

TEST(TextureMapImages, SharpeningKeepsUniformImagesAndClampsEdges) {
  // The weights add up to 2 - 8 * 0.125 = 1, so a flat colour comes back unchanged, also at the
  // borders.
  TextureImage flat = uniform(5, 4, {40, 128, 250});
  filter3x3(flat, kSharpeningKernel);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(flat(x, y), (Rgb{40, 128, 250}));
  TextureImage step = uniform(3, 3, {0, 0, 0});
  step(1, 1) = {200, 10, 0};
  // The centre becomes 2 * 200 = 400 in red and 2 * 10 = 20 in green; the corner sees the centre
  // once, with -0.125 * 200 = -25.
  filter3x3(step, kSharpeningKernel);
  EXPECT_EQ(step(1, 1), (Rgb{255, 20, 0}));  // 400 clamped, 20 exact
  EXPECT_EQ(step(0, 0), (Rgb{0, 0, 0}));     // -25 clamped to 0
  TextureImage half = uniform(3, 3, {99, 99, 99});
  filter3x3(half, {0, 0, 0, 0, 0.5f, 0, 0, 0, 0});
  EXPECT_EQ(half(1, 1).r, 49);  // 49.5 truncated
}

TEST(TextureMapImages, TextureMapsLoadFromTheMeshFileNames) {
  lvx::testing::TempDir dir;
  const auto base = dir / "textured.kvt";
  std::vector<TextureImage> written = {uniform(16, 8, {200, 30, 30}), uniform(8, 8, {0, 0, 255})};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(saveImage(written[std::size_t(i)], textureFileName(base, i), 95));
  // Starting with five entries shows that loading replaces the list instead of appending to it.
  std::vector<TextureImage> maps(5);
  const auto printed = capture([&] { return loadTextureMaps(maps, 2, base); });
  ASSERT_TRUE(printed.ok) << printed.err;
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].width(), 16);
  EXPECT_EQ(maps[1].height(), 8);
  // The tolerance allows for colour changes from saving and reloading the file.
  EXPECT_NEAR(maps[1](3, 3).b, 255, 3);
  EXPECT_NE(printed.out.find("Loading texture map from \"" + textureFileName(base, 1).string() +
                             "\"... 8x8\n"),
            std::string::npos)
      << printed.out;

  EXPECT_TRUE(loadTextureMaps(maps, 0, base));
  EXPECT_TRUE(maps.empty());
  // Only files 0 and 1 exist, so loading fails at index 2 with the first two maps already in the
  // list.
  const auto missing = capture([&] { return loadTextureMaps(maps, 3, base); });
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(maps[1].width(), 8);  // loaded before the failure
}

}  // namespace
}  // namespace KVT
