/*
 * Checks the grey conversions and the block reduction against exact pixel values, so a change from
 * truncating to rounding fails here. The image helper turns a pixel list into a photo. The mask
 * test goes through a file in a temporary directory, and the halving test compares the factor 2
 * loop with plain block means on generated noise.
 */
#include "data/grey_image.h"

#include <gtest/gtest.h>

#include <random>

#include "data/image_file.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Rgb8;
using KVT::RgbImage;

// The list runs row by row from the top left and must hold at least width * height pixels, as the
// index is not checked.
RgbImage image(int width, int height, const std::vector<Rgb8>& pixels) {
  RgbImage im(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) im(x, y) = pixels[static_cast<size_t>(x + width * y)];
  return im;
}

TEST(GreyImage, WeightsOfThePhotoForDetection) {
  const RgbImage photo = image(4, 1, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}});
  const KVT::GreyImage grey = KVT::greyImage(photo);
  ASSERT_EQ(grey.width(), 4);
  EXPECT_EQ(grey(0, 0), 76);   // 76.5
  EXPECT_EQ(grey(1, 0), 150);  // 150.45
  EXPECT_EQ(grey(2, 0), 28);   // 28.05
  EXPECT_EQ(grey(3, 0), 18);   // 3 + 11.8 + 3.3
}

TEST(LoadImageAsGrey, IntegerWeightsOfMasks) {
  lvx::testing::TempDir dir;
  const RgbImage mask = image(
      3, 2, {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {100, 150, 200}});
  // PNG keeps pixels without loss, which the exact greys expected below depend on.
  ASSERT_TRUE(KVT::saveImage(mask, dir / "mask.png", 100));
  KVT::GreyImage grey;
  ASSERT_TRUE(KVT::loadImageAsGrey(grey, dir / "mask.png"));
  ASSERT_EQ(grey.width(), 3);
  ASSERT_EQ(grey.height(), 2);
  // Full green gives 38250 >> 8 = 149 here, while greyImage gives 150.
  const int expected[] = {255, 0, 76, 149, 28, (77 * 100 + 150 * 150 + 29 * 200) >> 8};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(grey(k % 3, k / 3), expected[k]) << k;
  // An unreadable file leaves the image as it was.
  lvx::testing::writeFile(dir / "text.png", "not an image");
  // The second load runs only after the first has returned false, so a false result means that
  // both files were refused.
  const auto printed = lvx::testing::capture([&] {
    return KVT::loadImageAsGrey(grey, dir / "text.png") ||
           KVT::loadImageAsGrey(grey, dir / "missing.png");
  });
  EXPECT_FALSE(printed.ok);
  EXPECT_FALSE(printed.err.empty());
  EXPECT_EQ(grey.width(), 3);
  EXPECT_EQ(grey(0, 0), 255);
}

TEST(ReduceImage, MeansOfWholeBlocksTruncated) {
  // 9 x 5 by 4: 2 x 1 pixels; the last column and row are ignored.
  std::vector<Rgb8> pixels(45, Rgb8{200, 200, 200});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      pixels[static_cast<size_t>(x + 9 * y)] = {
          Rgb8{static_cast<uint8_t>(x + 4 * y), 10, static_cast<uint8_t>(y == 0 ? 255 : 0)}};
  const RgbImage reduced = KVT::reduceImage(image(9, 5, pixels), 4);
  ASSERT_EQ(reduced.width(), 2);
  ASSERT_EQ(reduced.height(), 1);
  EXPECT_EQ(reduced(0, 0), (Rgb8{7, 10, 63}));  // 120 / 16 = 7.5, 1020 / 16 = 63.75
  EXPECT_EQ(reduced(1, 0), (Rgb8{200, 200, 200}));
  // A factor larger than the image leaves no whole block: 3 / 4 = 0, an empty result and no
  // exception.
  EXPECT_EQ(KVT::reduceImage(image(3, 3, std::vector<Rgb8>(9)), 4).width(), 0);
  EXPECT_THROW(KVT::reduceImage(reduced, 0), std::invalid_argument);
}

// Halving is the pyramids' step and has its own loop: on noise of an odd size, with the bright
// values where a rounding or 8-bit sum would show, it gives the plain truncated block means.
TEST(ReduceImage, HalvingMatchesBlockMeans) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // Just over half of the values are 255, so block sums often run far past the range of one byte.
  const auto value = [&] { return static_cast<uint8_t>(byte(random) < 128 ? 255 : byte(random)); };
  // Halving leaves out column 76 and row 8 and gives 38 pixels a row. That is no multiple of 4, 8
  // or 16, so a vectorised loop has a remainder to handle too.
  const int width = 77, height = 9;
  RgbImage photo(width, height);
  KVT::GreyImage grey(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      photo(x, y) = {value(), value(), value()};
      grey(x, y) = value();
    }
  const RgbImage halved = KVT::reduceImage(photo, 2);
  const KVT::GreyImage halvedGrey = KVT::reduceImage(grey, 2);
  ASSERT_EQ(halved.width(), 38);
  ASSERT_EQ(halved.height(), 4);
  ASSERT_EQ(halvedGrey.width(), 38);
  ASSERT_EQ(halvedGrey.height(), 4);
  // Adds in int and divides by 4, independently of the packed words and shifts in halveRow.
  const auto mean = [](auto p00, auto p10, auto p01, auto p11) {
    return static_cast<uint8_t>((int(p00) + int(p10) + int(p01) + int(p11)) / 4);
  };
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 38; ++i) {
      const Rgb8 a = photo(2 * i, 2 * j), b = photo(2 * i + 1, 2 * j);
      const Rgb8 c = photo(2 * i, 2 * j + 1), d = photo(2 * i + 1, 2 * j + 1);
      ASSERT_EQ(halved(i, j), (Rgb8{mean(a.r, b.r, c.r, d.r), mean(a.g, b.g, c.g, d.g),
                                    mean(a.b, b.b, c.b, d.b)}))
          << i << ", " << j;
      ASSERT_EQ(halvedGrey(i, j), mean(grey(2 * i, 2 * j), grey(2 * i + 1, 2 * j),
                                       grey(2 * i, 2 * j + 1), grey(2 * i + 1, 2 * j + 1)))
          << i << ", " << j;
    }
}

}  // namespace
