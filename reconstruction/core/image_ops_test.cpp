#include "reconstruction/core/image_ops.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

#include "data/grey_image.h"

namespace KVT {
namespace {

using Rgb = RGB<unsigned char>;

unsigned char truncatedByte(double x) {
  return static_cast<unsigned char>(std::clamp(x, 0.0, 255.0));
}

// `value` is `exact` truncated after a change of at most `below` down or `above` up.
bool truncatesWithin(unsigned char value, double exact, double below, double above) {
  return value >= truncatedByte(exact - below) && value <= truncatedByte(exact + above);
}

// Undistortion samples in fixed point: its fractions are rounded down to 1/2048 of a pixel, which
// moves a value by less than 2 x 255 / 2048 before it is truncated.
bool truncatesNear(unsigned char value, double exact) {
  constexpr double error = 2 * 255.0 / 2048;
  return truncatesWithin(value, exact, error, error);
}

// Resampling filters in single precision, a few float steps off the double filter, and lifts its
// samples by 1/1024 before it truncates them.
bool resamplesNear(unsigned char value, double exact) {
  return truncatesWithin(value, exact, 1e-3, 1.0 / 1024 + 1e-3);
}

Image<unsigned char> greyRamp(int w, int h) {
  Image<unsigned char> image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image(x, y) = static_cast<unsigned char>(10 * x + y);
  return image;
}

TEST(ImageOps, BlockReductionIgnoresPartialBlocksAndTruncates) {
  Image<unsigned char> image(5, 3);
  image(1, 1) = 1;  // the first block holds 0, 0, 0, 1
  image(2, 0) = image(3, 0) = image(2, 1) = 200;
  image(3, 1) = 201;
  image(4, 0) = image(0, 2) = 255;  // outside every whole block
  const Image<unsigned char> reduced = reduceImage(image, 2);
  ASSERT_EQ(reduced.width(), 2);
  ASSERT_EQ(reduced.height(), 1);
  EXPECT_EQ(reduced(0, 0), 0);
  EXPECT_EQ(reduced(1, 0), 200);
  // Level 2 of a 4000 x 3000 image.
  EXPECT_EQ(reduceImage(Image<unsigned char>(4000, 3000), 4).width(), 1000);
  EXPECT_EQ(reduceImage(Image<unsigned char>(4000, 3000), 4).height(), 750);
}

TEST(ImageOps, BilinearSamplingClampsAndNeverReadsBeyondTheImage) {
  const Image<unsigned char> image = greyRamp(4, 3);
  struct Case {
    double x, y, expected;
  };
  const Case cases[] = {
      {3, 2, 32},    // the corner pixel exactly
      {-3, 2.5, 2},  // x clamps to 0, y to 2
      {-3, -3, 0},  {1.5, 0, 15}, {1.25, 1.5, 14},
      {10, 10, 32}, {NAN, 1, 1},  // a NaN coordinate samples the first column
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(sampleBilinear(image, c.x, c.y), c.expected) << c.x << " " << c.y;
  // The last column of a one-row image: the row below would be out of bounds.
  const Image<unsigned char> row = greyRamp(3, 1);
  EXPECT_DOUBLE_EQ(sampleBilinear(row, 2, 0), 20);
  EXPECT_EQ(clampedPixel(image, -1, 3 + 5), image(0, 2));
  EXPECT_EQ(clampedPixel(image, 7, -2), image(3, 0));
}

TEST(ImageOps, ResizedSizesAndPrefilter) {
  const Image<Rgb> source(600, 400);
  EXPECT_EQ(resized(source, 300, 200, false).width(), 300);
  const Image<Rgb> kept = resized(Image<Rgb>(6000, 4000), 1000, 1000, true);
  EXPECT_EQ(kept.width(), 1000);
  EXPECT_EQ(kept.height(), 666);
  // A constant image stays constant; a step is smoothed (values between the two sides).
  Image<unsigned char> step(64, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) step(x, y) = x < 32 ? 40 : 240;
  const Image<unsigned char> half = resized(step, 16, 2, false);
  EXPECT_EQ(half(0, 0), 40);
  EXPECT_EQ(half(15, 1), 240);
  EXPECT_GT(half(8, 0), 40);
  EXPECT_LT(half(8, 0), 240);
  EXPECT_EQ(half(8, 0), half(8, 1));
}

TEST(ImageOps, ResizedPrefiltersWithTheScaleSigmaThenSamplesAtScaledPositions) {
  // Halving: sigma (sqrt 2 - 0.9) x 1.5 on both axes, samples at (2u, 2v).
  const Image<unsigned char> source = greyRamp(40, 30);
  Image<unsigned char> noisy(40, 30);
  for (int i = 0; i < 40 * 30; ++i)
    noisy.data()[i] = static_cast<unsigned char>(source.data()[i] + (i * 37 % 23));
  Image<float> plane(40, 30);
  for (int i = 0; i < 40 * 30; ++i) plane.data()[i] = noisy.data()[i];
  const float sigma = static_cast<float>((std::sqrt(2.0) - 0.9) * 1.5);
  EXPECT_NEAR(sigma, 0.771, 1e-3);
  plane.dericheFilter(sigma, 0, 0, true);
  plane.dericheFilter(sigma, 0, 1, true);
  const Image<unsigned char> half = resized(noisy, 20, 15, false);
  for (int v = 0; v < 15; ++v)
    for (int u = 0; u < 20; ++u)
      EXPECT_PRED2(resamplesNear, half(u, v), plane(2 * u, 2 * v)) << u << " " << v;
}

// Any source and target size: each output pixel is the bilinear sample of the prefiltered
// source at the scaled position (the filter may skip the rows and columns no sample reads). The
// sources have widths that are not a multiple of the lines filtered side by side, more kept rows
// than one set of them, lines too short to filter, and reductions far beyond the ones in use.
TEST(ImageOps, ResizedEqualsSamplesOfTheFullyFilteredSource) {
  struct Case {
    int sourceWidth, sourceHeight;
    std::vector<std::pair<int, int>> sizes;
  };
  const Case cases[] = {
      {70, 45, {{23, 15}, {17, 29}, {69, 7}, {70, 45}, {100, 60}}},
      {40, 2, {{13, 1}, {40, 2}}},
      {2, 30, {{1, 10}, {2, 30}}},
      {200, 150, {{12, 9}, {29, 21}}},  // sigmas 4.8 and 2.6
  };
  for (const Case& c : cases) {
    const int sw = c.sourceWidth, sh = c.sourceHeight;
    Image<unsigned char> noisy(sw, sh);
    for (int i = 0; i < sw * sh; ++i) noisy.data()[i] = static_cast<unsigned char>(i * 37 % 251);
    for (const auto& [w, h] : c.sizes) {
      const double sx = double(sw) / w, sy = double(sh) / h;
      Image<float> plane(sw, sh);
      for (int i = 0; i < sw * sh; ++i) plane.data()[i] = noisy.data()[i];
      const double sigmaX = (std::sqrt(sx) - 0.9) * 1.5, sigmaY = (std::sqrt(sy) - 0.9) * 1.5;
      if (sigmaX > 0) plane.dericheFilter(static_cast<float>(sigmaX), 0, 0, true);
      if (sigmaY > 0) plane.dericheFilter(static_cast<float>(sigmaY), 0, 1, true);
      const Image<unsigned char> out = resized(noisy, w, h, false);
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          ASSERT_PRED2(resamplesNear, out(u, v), sampleBilinear(plane, u * sx, v * sy))
              << sw << "x" << sh << " to " << w << "x" << h << " at " << u << " " << v;
    }
  }
}

// Flat photos stay flat: the single-precision filter must not take a level off whole values.
TEST(ImageOps, ResizedFlatImageKeepsItsValue) {
  for (const int value : {0, 1, 40, 128, 254, 255}) {
    Image<Rgb> flat(53, 21);
    const auto byte = static_cast<unsigned char>(value);
    std::fill(flat.data(), flat.data() + 53 * 21, Rgb{byte, byte, byte});
    for (const auto& [w, h] : {std::pair{17, 7}, std::pair{26, 10}, std::pair{9, 20}}) {
      const Image<Rgb> out = resized(flat, w, h, false);
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          ASSERT_EQ(out(u, v), (Rgb{byte, byte, byte})) << value << " at " << u << " " << v;
    }
  }
}

// Channels are resized on their own: each channel of a colour result is the grey result of that
// channel, also on widths that are not a multiple of the vector length.
TEST(ImageOps, ResizedColourEqualsItsChannelsResizedAlone) {
  const int w = 53, h = 21;
  Image<Rgb> colour(w, h);
  Image<unsigned char> channels[3] = {{w, h}, {w, h}, {w, h}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = x + w * y;
      colour(x, y) = {static_cast<unsigned char>(i * 37 % 251),
                      static_cast<unsigned char>(i * 91 % 241),
                      static_cast<unsigned char>(255 - x)};
      channels[0](x, y) = colour(x, y).r;
      channels[1](x, y) = colour(x, y).g;
      channels[2](x, y) = colour(x, y).b;
    }
  const std::pair<int, int> sizes[] = {{17, 7}, {26, 10}, {53, 21}};
  for (const auto& [tw, th] : sizes) {
    const Image<Rgb> out = resized(colour, tw, th, false);
    const Image<unsigned char> r = resized(channels[0], tw, th, false);
    const Image<unsigned char> g = resized(channels[1], tw, th, false);
    const Image<unsigned char> b = resized(channels[2], tw, th, false);
    for (int v = 0; v < th; ++v)
      for (int u = 0; u < tw; ++u)
        ASSERT_EQ(out(u, v), (Rgb{r(u, v), g(u, v), b(u, v)}))
            << tw << "x" << th << " at " << u << " " << v;
  }
}

TEST(ImageOps, ContrastStretchAndGains) {
  Image<Rgb> image(2, 1);
  image(0, 0) = {60, 100, 200};
  image(1, 0) = {70, 80, 90};
  Image<Rgb> stretched = image;
  stretchContrast(stretched);
  // 50..205 maps to 0..255: 60 -> trunc(10 x 255 / 155) = 16.
  EXPECT_EQ(stretched(0, 0), (Rgb{16, 82, 246}));
  Image<Rgb> full(2, 1);
  full(0, 0) = {0, 0, 0};
  full(1, 0) = {255, 255, 255};
  stretchContrast(full);
  EXPECT_EQ(full(1, 0), (Rgb{255, 255, 255}));

  Image<Rgb> red(2, 1);
  red(0, 0) = {220, 10, 10};
  red(1, 0) = {100, 10, 10};
  const Image<Rgb> gained = applyColorGains({1.2, 1, 1.05}, red);
  EXPECT_EQ(gained(0, 0), (Rgb{255, 10, 10}));
  EXPECT_EQ(gained(1, 0), (Rgb{120, 10, 10}));
  EXPECT_EQ(applyColorGains({1, 1, 1}, red).data(), red.data());  // shared, not copied
}

TEST(ImageOps, UndistortionSharesWithoutDistortionAndFillsOutside) {
  CameraIntrinsics camera;
  camera.width = 40;
  camera.height = 30;
  camera.focalLength = 30;
  camera.principalPoint = {19.5, 14.5};
  const Image<unsigned char> image = greyRamp(40, 30);
  EXPECT_EQ(undistortImage(camera, image, 0).data(), image.data());

  // Pincushion: the corners of the ideal image come from outside the photo.
  camera.distortion.K1 = 0.3;
  const Image<unsigned char> ideal = undistortImage(camera, image, 7);
  ASSERT_EQ(ideal.width(), 40);
  EXPECT_EQ(ideal(0, 0), 7);
  EXPECT_EQ(ideal(39, 29), 7);
  // Where the principal point is, nothing moves.
  EXPECT_EQ(ideal(20, 15), image(20, 15));
  // The weights of a sample sum to exactly 1: a flat photo stays flat.
  Image<unsigned char> grey(40, 30);
  std::fill(grey.data(), grey.data() + 40 * 30, 200);
  const Image<unsigned char> flat = undistortImage(camera, grey, 7);
  for (int v = 0; v < 30; ++v)
    for (int u = 0; u < 40; ++u) ASSERT_TRUE(flat(u, v) == 200 || flat(u, v) == 7) << u << " " << v;
  EXPECT_EQ(flat(20, 15), 200);
  // A lens so slight that the last pixels of the photo are sampled, which are read a byte at a
  // time: every pixel is its source pixel's value, or a mix with its neighbour.
  CameraIntrinsics slight = camera;
  slight.distortion.K1 = -1e-6;
  const Image<unsigned char> same = undistortImage(slight, image, 7);
  for (int v = 0; v < 30; ++v)
    for (int u = 0; u < 40; ++u) {
      const Vec2 s = slight.normalizedToPixel(
          slight.distortNormalized(slight.pixelToNormalized({double(u), double(v)})));
      ASSERT_PRED2(truncatesNear, same(u, v), sampleBilinear(image, s[0], s[1])) << u << " " << v;
    }
  // Every inner pixel is the bilinear sample where the lens puts it.
  for (int v = 0; v < 30; ++v)
    for (int u = 0; u < 40; ++u) {
      const double yn = (v - 14.5) / 30, xn = (u - 19.5) / 30;
      const Vec2 d = camera.distortion.apply({xn, yn});
      const double su = 30 * d[0] + 19.5, sv = 30 * d[1] + 14.5;
      if (su < 0 || sv < 0 || su > 39 || sv > 29) {
        EXPECT_EQ(ideal(u, v), 7);
        continue;
      }
      EXPECT_PRED2(truncatesNear, ideal(u, v), sampleBilinear(image, su, sv)) << u << " " << v;
    }
}

TEST(ImageOps, ColourUndistortionSamplesEveryChannelWhereTheLensPutsIt) {
  struct Lens {
    double k1, k2, p1, p2, skew, aspect;
    bool direct;
  };
  // Radial only; tangential with skew and aspect ratio; the inverse model; a lens so slight that
  // the last pixels of the photo are sampled, which are read a byte at a time.
  for (const Lens& lens :
       {Lens{-0.2, 0.05, 0, 0, 0, 1, true}, Lens{0.1, 0, 0.01, -0.02, 0.5, 1.1, true},
        Lens{-0.15, 0.02, 0, 0, 0, 1, false}, Lens{-1e-6, 0, 0, 0, 0, 1, true}}) {
    CameraIntrinsics camera;
    camera.width = 41;
    camera.height = 23;
    camera.focalLength = 35;
    camera.aspectRatio = lens.aspect;
    camera.skew = lens.skew;
    camera.principalPoint = {20.25, 11.75};
    camera.distortion.K1 = lens.k1;
    camera.distortion.K2 = lens.k2;
    camera.distortion.P1 = lens.p1;
    camera.distortion.P2 = lens.p2;
    camera.directDistortion = lens.direct;
    Image<Rgb> image(41, 23);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 41; ++x)
        image(x, y) = {static_cast<unsigned char>(6 * x), static_cast<unsigned char>(11 * y),
                       static_cast<unsigned char>((x * y) % 256)};
    const Image<Rgb> ideal = undistortImage(camera, image, Rgb{1, 2, 3});
    int inside = 0, wrong = 0;
    for (int v = 0; v < 23; ++v)
      for (int u = 0; u < 41; ++u) {
        const Vec2 s = camera.normalizedToPixel(
            camera.distortNormalized(camera.pixelToNormalized({double(u), double(v)})));
        if (!(s[0] >= 0 && s[1] >= 0 && s[0] <= 40 && s[1] <= 22)) {
          wrong += ideal(u, v) != Rgb{1, 2, 3};
          continue;
        }
        ++inside;
        const RGB<double> e = sampleBilinear(image, s[0], s[1]);
        const Rgb got = ideal(u, v);
        wrong +=
            !truncatesNear(got.r, e.r) || !truncatesNear(got.g, e.g) || !truncatesNear(got.b, e.b);
      }
    EXPECT_EQ(wrong, 0) << lens.k1 << " " << lens.p1 << " " << lens.direct;
    EXPECT_GT(inside, 600);
  }
}

TEST(ImageOps, UndistortThenDistortReturnsWithinHalfAPixel) {
  CameraIntrinsics camera;
  camera.width = 200;
  camera.height = 150;
  camera.focalLength = 180;
  camera.aspectRatio = 1.01;
  camera.skew = 0.2;
  camera.principalPoint = {101, 73};
  camera.distortion.K1 = -0.12;
  camera.distortion.K2 = 0.03;
  // A photo whose pixel value encodes its column: the undistorted image shows where each ideal
  // pixel came from, which distorting the ideal position must give back.
  Image<unsigned char> columns(200, 150);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) columns(x, y) = static_cast<unsigned char>(x);
  const Image<unsigned char> ideal = undistortImage(camera, columns, 255);
  int checked = 0;
  for (int v = 10; v < 140; v += 7)
    for (int u = 10; u < 190; u += 7) {
      if (ideal(u, v) == 255) continue;
      const Vec2 n = camera.pixelToNormalized({double(u), double(v)});
      const Vec2 observed = camera.normalizedToPixel(camera.distortion.apply(n));
      // The value is the truncated source column: the source position lies in its pixel.
      EXPECT_NEAR(ideal(u, v) + 0.5, observed[0], 0.5 + 1e-6) << u << " " << v;
      ++checked;
    }
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace KVT
