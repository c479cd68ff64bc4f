#include "data/camera_sampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Image = KVT::Image<KVT::RGB<unsigned char>>;

// 3 x 2 image; red grows with x, green with y, blue is constant.
Image smallImage() {
  Image image(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      image(x, y) = {static_cast<unsigned char>(10 * x), static_cast<unsigned char>(100 * y), 7};
  return image;
}

TEST(SampleBilinear, InterpolatesAndClampsThePositionInPlace) {
  const Image image = smallImage();
  struct Case {
    KVT::Vec2 position;
    KVT::Vec2 clamped;
    std::array<double, 3> colour;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}, {0, 0, 7}},
      {{1.5, 0.25}, {1.5, 0.25}, {15, 25, 7}},
      {{0.5, 0.5}, {0.5, 0.5}, {5, 50, 7}},
      // The last column and row are reachable without reading past them.
      {{2, 1}, {2, 1}, {20, 100, 7}},
      {{2, 0.5}, {2, 0.5}, {20, 50, 7}},
      // Outside: clamped to the border, and the caller sees the clamped position.
      {{-4, 0.5}, {0, 0.5}, {0, 50, 7}},
      {{9, 7}, {2, 1}, {20, 100, 7}},
      {{1.25, -3}, {1.25, 0}, {12.5, 0, 7}},
      {{std::nan(""), std::nan("")}, {0, 0}, {0, 0, 7}},
  };
  for (const Case& c : cases) {
    KVT::Vec2 p = c.position;
    const auto colour = KVT::sampleBilinear(image, p);
    EXPECT_EQ(p, c.clamped) << c.position[0] << "," << c.position[1];
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(colour[k], c.colour[k], 1e-12) << c.position[0] << "," << c.position[1];
  }
}

TEST(SampleBilinear, OnePixelImageAndEmptyImage) {
  Image one(1, 1);
  one(0, 0) = {1, 2, 3};
  KVT::Vec2 p{0.7, 0.2};
  EXPECT_EQ(KVT::sampleBilinear(one, p), (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(p, (KVT::Vec2{0, 0}));

  const Image empty;
  KVT::Vec2 q{3, 4};
  EXPECT_EQ(KVT::sampleBilinear(empty, q), (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(q, (KVT::Vec2{3, 4}));
}

}  // namespace
