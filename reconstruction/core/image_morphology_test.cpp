/*
 * Checks the fast dilation and erosion against a direct evaluation of the window on random images,
 * then checks their use in sequence on a single point.
 */
#include "reconstruction/core/image_morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace KVT {
namespace {

// The definition, pixel by pixel.
Image<unsigned char> bruteForce(const Image<unsigned char>& in, int r, bool maximum) {
  Image<unsigned char> out(in.width(), in.height());
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      // Starts from the value that cannot affect the result: 0 for a maximum, 255 for a minimum.
      int v = maximum ? 0 : 255;
      for (int j = std::max(0, y - r); j <= std::min(in.height() - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(in.width() - 1, x + r); ++i)
          v = maximum ? std::max<int>(v, in(i, j)) : std::min<int>(v, in(i, j));
      out(x, y) = static_cast<unsigned char>(v);
    }
  return out;
}

TEST(ImageMorphology, MatchesTheWindowDefinitionWithClippedBorders) {
  std::mt19937 random(3);
  // The sizes include windows wider than the image, such as radius 12 on 6 x 9, where the padding
  // exceeds the line.
  for (const auto& [w, h, r] :
       {std::array<int, 3>{1, 1, 3}, {7, 5, 1}, {20, 13, 2}, {31, 40, 8}, {6, 9, 12}}) {
    Image<unsigned char> image(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image(x, y) = random() % 7 == 0 ? 255 : random() % 40;
    for (bool maximum : {true, false}) {
      Image<unsigned char> filtered(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) filtered(x, y) = image(x, y);
      maximum ? dilate(filtered, r) : erode(filtered, r);
      const auto expected = bruteForce(image, r, maximum);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(filtered(x, y), expected(x, y)) << w << "x" << h << " r " << r << " at " << x
                                                    << "," << y << (maximum ? " dilate" : " erode");
    }
  }
}

TEST(ImageMorphology, ASinglePointDilatedThenErodedByMoreVanishes) {
  // The support rule of the visibility pass: radius 8 out, 12 in.
  Image<unsigned char> image(60, 60);
  image(30, 30) = 255;
  dilate(image, 8);
  // The point grows to the square 22 to 38 on both axes. Its corner is set, as a disc's would not
  // be, and 21 is one pixel too far.
  EXPECT_EQ(image(22, 38), 255);
  EXPECT_EQ(image(21, 30), 0);
  // The erosion window is 25 pixels wide and the square only 17, so even at (30, 30) it reaches
  // zeros.
  erode(image, 12);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(image(x, y), 0);
}

}  // namespace
}  // namespace KVT
