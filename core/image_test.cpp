#include "core/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace KVT {
namespace {

// Direct convolution with a Gaussian of `sigma` cut at 6 sigma, the line continued by its edge
// sample, along rows (axis 0) or columns (axis 1).
Image<float> gaussianConvolution(const Image<float>& in, double sigma, int axis) {
  const int half = static_cast<int>(std::ceil(6 * sigma));
  std::vector<double> taps;
  double sum = 0;
  for (int t = -half; t <= half; ++t)
    sum += taps.emplace_back(std::exp(-t * t / (2 * sigma * sigma)));
  Image<float> out(in.width(), in.height());
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      double v = 0;
      for (int t = -half; t <= half; ++t) {
        const int xs = axis == 0 ? std::clamp(x + t, 0, in.width() - 1) : x;
        const int ys = axis == 1 ? std::clamp(y + t, 0, in.height() - 1) : y;
        v += taps[t + half] * in(xs, ys);
      }
      out(x, y) = static_cast<float>(v / sum);
    }
  return out;
}

Image<float> randomImage(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0, 255);
  Image<float> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image(x, y) = value(random);
  return image;
}

TEST(DericheFilter, AgreesWithADirectGaussianConvolution) {
  // Smooth content, as the filter sees in photos (a random image blurred once), and an edge.
  for (const double sigma : {0.8, 1.5, 3.0, 6.0}) {
    for (int axis : {0, 1}) {
      Image<float> image = randomImage(97, 83, 5);
      image = gaussianConvolution(gaussianConvolution(image, 2.0, 0), 2.0, 1);
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) image(x, y) = 250;
      const Image<float> expected = gaussianConvolution(image, sigma, axis);
      Image<float> filtered(image.width(), image.height());
      std::copy(image.data(), image.data() + image.width() * image.height(), filtered.data());
      filtered.dericheFilter(static_cast<float>(sigma), 0, axis, true);
      double worst = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          worst = std::max(worst, std::fabs(double(filtered(x, y)) - expected(x, y)));
      // Deriche's second-order recursion approximates the Gaussian within 1.6 % of the height
      // of the edge (250).
      EXPECT_LT(worst, 4.0) << "sigma " << sigma << " axis " << axis;
    }
  }
}

TEST(DericheFilter, KeepsConstantLinesAndTheirEdges) {
  Image<float> image(40, 30);
  std::fill(image.data(), image.data() + 40 * 30, 7.f);
  image.dericheFilter(2.5f, 0, 0, true);
  image.dericheFilter(2.5f, 0, 1, true);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_NEAR(image(x, y), 7.f, 1e-4f);
  // Without the boundary flag the lines are continued by zeros: the ends darken.
  image.dericheFilter(2.5f, 0, 0, false);
  EXPECT_LT(image(0, 0), 6.f);
  EXPECT_NEAR(image(20, 0), 7.f, 1e-3f);
}

TEST(DericheFilter, ColumnsAreRowsOfTheTransposedImage) {
  // Rows go in sets with a remainder, columns in strips: sizes that leave partial sets and
  // strips on both sides.
  for (const auto& [width, height] : {std::pair{45, 70}, std::pair{1100, 21}}) {
    const Image<float> image = randomImage(width, height, 9);
    Image<float> columns(width, height), transposed(height, width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) columns(x, y) = transposed(y, x) = image(x, y);
    columns.dericheFilter(1.7f, 0, 1, true);
    transposed.dericheFilter(1.7f, 0, 0, true);
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) differing += columns(x, y) != transposed(y, x);
    EXPECT_EQ(differing, 0) << width << "x" << height;
  }
}

TEST(DericheFilter, LeavesLinesShorterThanThreeSamplesAlone) {
  for (int length : {1, 2}) {
    Image<float> rows(length, 4), columns(4, length);
    for (int i = 0; i < 4 * length; ++i) rows.data()[i] = columns.data()[i] = float(i * i);
    rows.dericheFilter(1.5f, 0, 0, true);
    columns.dericheFilter(1.5f, 0, 1, false);
    for (int i = 0; i < 4 * length; ++i) {
      EXPECT_EQ(rows.data()[i], float(i * i)) << length;
      EXPECT_EQ(columns.data()[i], float(i * i)) << length;
    }
  }
  // Three samples are filtered.
  Image<float> three(3, 1);
  three(1, 0) = 9;
  three.dericheFilter(1.0f, 0, 0, true);
  EXPECT_GT(three(0, 0), 0);
}

TEST(DericheFilter, RefusesWhatItCannotDo) {
  Image<float> image(4, 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float sigma : {0.f, -1.f, nan, std::numeric_limits<float>::infinity()})
    EXPECT_THROW(image.dericheFilter(sigma, 0, 0, true), std::invalid_argument) << sigma;
  EXPECT_THROW(image.dericheFilter(1, 1, 0, true), std::invalid_argument);
  EXPECT_THROW(image.dericheFilter(1, 0, 2, true), std::invalid_argument);
  Image<float> empty;
  empty.dericheFilter(1, 0, 1, true);
}

}  // namespace
}  // namespace KVT
