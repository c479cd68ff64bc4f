/*
 * Turns the answers of a progress callback into go on or cancel, and allocates pixel buffers for
 * sizes within the limits.
 */
#include "data/image_file_progress.h"

#include <boost/thread/thread.hpp>
#include <iostream>
#include <new>

namespace KVT {

bool pollImageProgress(ImageProgressCallback callback, void* userData, int percent) {
  if (!callback) return true;
  for (;;) {
    const int answer = callback(userData, percent);
    if (answer == 0) return true;
    if (answer == 1) return false;
    if (answer == 2) boost::this_thread::sleep_for(boost::chrono::milliseconds(300));
  }
}

bool allocatePixels(PixelBuffer& pixels, std::int64_t width, std::int64_t height,
                    const std::filesystem::path& path) {
  pixels.reset();
  // Tested while the values are still signed: -1 made unsigned would be reported as too large
  // instead of invalid.
  if (width <= 0 || height <= 0) {
    std::cerr << "Invalid image size " << width << "x" << height << " in " << path.string()
              << std::endl;
    return false;
  }
  const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
  // Each side is tested before the product: with both at most 2^30 the product is at most 2^60 and
  // cannot wrap in 64 bits.
  if (w > kMaxImagePixels || h > kMaxImagePixels || w * h > kMaxImagePixels) {
    std::cerr << "Image too large: " << width << "x" << height << " in " << path.string()
              << std::endl;
    return false;
  }
  pixels = makeForOverwrite<Rgb8>(w * h);
  return true;
}

}  // namespace KVT
