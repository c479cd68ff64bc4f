#pragma once

// The worker's operations on 8-bit working images: resampling with a Gaussian prefilter,
// bilinear sampling, lens undistortion, contrast stretch, colour gains. Block reduction is
// reduceImage (data/grey_image.h), the Gaussian Image<float>::dericheFilter (core/image.h).

#include <algorithm>
#include <array>

#include "core/image.h"
#include "data/camera.h"

namespace KVT {

// Calls read(i, j, weight) for each neighbour (i, j) of a bilinear sample at (x, y) of a width x
// height image, clamped into it, whose weight is not exactly 0.
template <typename Read>
void forBilinearNeighbours(int width, int height, double x, double y, Read read) {
  // Written so that a NaN lands on 0 rather than on an undefined conversion.
  x = x > 0 ? std::min(x, double(width - 1)) : 0.0;
  y = y > 0 ? std::min(y, double(height - 1)) : 0.0;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      if (w != 0) read(x0 + i, y0 + j, w);
    }
}

// Bilinear sample at (x, y), clamped into the image; a neighbour of weight exactly 0 is never
// read, so the last row and column read nothing beyond the image.
template <typename T>
double sampleBilinear(const Image<T>& image, double x, double y);
RGB<double> sampleBilinear(const Image<RGB<unsigned char>>& image, double x, double y);

// The pixel at (x, y) clamped into the image.
unsigned char clampedPixel(const Image<unsigned char>& image, int x, int y);

// The image reduced to width x height (or, with keepAspect, to the largest size of the source's
// aspect that fits): Gaussian prefilter of sigma (sqrt(s) - 0.9) x 1.5 per axis, then bilinear
// samples at (u sx, v sy), truncated. Made for reductions; a sigma that is not positive skips
// the prefilter of its axis.
Image<RGB<unsigned char>> resized(const Image<RGB<unsigned char>>& image, int width, int height,
                                  bool keepAspect);
Image<unsigned char> resized(const Image<unsigned char>& image, int width, int height,
                             bool keepAspect);

// The image as the ideal pinhole camera sees it: the camera's size, each pixel sampled where
// the lens puts it in the source (which has the camera's size), `fill` where that is outside.
// Without distortion the source itself (shared). Rows run in parallel.
Image<RGB<unsigned char>> undistortImage(const CameraIntrinsics& camera,
                                         const Image<RGB<unsigned char>>& image,
                                         RGB<unsigned char> fill);
Image<unsigned char> undistortImage(const CameraIntrinsics& camera,
                                    const Image<unsigned char>& image, unsigned char fill);

// Maps min(50, lowest value)..max(205, highest value) of all channels onto 0..255, in place.
void stretchContrast(Image<RGB<unsigned char>>& image);

// Every channel times its gain, truncated, 255 at most. Gains of exactly (1, 1, 1) give the image
// itself (shared).
Image<RGB<unsigned char>> applyColorGains(const std::array<double, 3>& gains,
                                          const Image<RGB<unsigned char>>& image);

}  // namespace KVT
