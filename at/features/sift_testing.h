#pragma once

// Photos and image transformations for the detector's tests and benchmark.

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "core/image.h"
#include "data/image_file.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

// The photo as grey bytes, (77 R + 150 G + 29 B) >> 8; nothing when it cannot be decoded.
inline std::optional<KVT::Image<unsigned char>> loadGreyPhoto(const std::filesystem::path& path) {
  KVT::RgbImage rgb;
  if (!KVT::loadImage(rgb, path.string())) return std::nullopt;
  KVT::Image<unsigned char> grey(rgb.width(), rgb.height());
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const KVT::Rgb8& p = rgb(x, y);
      grey(x, y) = static_cast<unsigned char>((77 * p.r + 150 * p.g + 29 * p.b) >> 8);
    }
  return grey;
}

// The window of `width` x `height` pixels at (x0, y0).
inline KVT::Image<unsigned char> crop(const KVT::Image<unsigned char>& image, int x0, int y0,
                                      int width, int height) {
  KVT::Image<unsigned char> out(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out(x, y) = image(x0 + x, y0 + y);
  return out;
}

}  // namespace lvx::testing
