// Preparation of the photo for the keypoint detector: anisotropic and overall scaling and the
// pixel limit.

#include <algorithm>
#include <cmath>

#include "at/features/sift_internal.h"
#include "at/features/sift_parallel.h"

namespace KVT {

PreparedSize preparedSize(int width, int height, float anisotropy, float scale,
                          float maxMegapixels) {
  double fx = 1, fy = anisotropy;
  if (anisotropy >= 1) {
    fx = 1 / double(anisotropy);
    fy = 1;
  }
  if (scale != 1) {
    fx *= scale;
    fy *= scale;
  }
  if (maxMegapixels != 0) {
    const double megapixels = double(width) * height * fx * fy / 1000000;
    if (megapixels > maxMegapixels) {
      const double reduction = std::sqrt(megapixels / maxMegapixels);
      fx /= reduction;
      fy /= reduction;
    }
  }
  PreparedSize size;
  size.width = width;
  size.height = height;
  if (fx == 1 && fy == 1) return size;
  // Truncated in double first, so that a huge factor cannot overflow the conversion.
  const double w = std::trunc(width * fx), h = std::trunc(height * fy);
  size.width = w < 2147483647.0 ? static_cast<int>(w) : 2147483647;
  size.height = h < 2147483647.0 ? static_cast<int>(h) : 2147483647;
  size.resampled = true;
  size.fx = width > 0 ? double(size.width) / width : 1;
  size.fy = height > 0 ? double(size.height) / height : 1;
  return size;
}

Image<float> resampleImage(const Image<unsigned char>& photo, int width, int height) {
  const int w = photo.width(), h = photo.height();
  Image<float> smoothed(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) smoothed(x, y) = photo(x, y);
  const double sx = double(w) / width, sy = double(h) / height;
  // An axis enlarged beyond 1 / 0.81 would need a negative sigma: it is not smoothed.
  const double sigmaX = 1.5 * (std::sqrt(sx) - 0.9), sigmaY = 1.5 * (std::sqrt(sy) - 0.9);
  if (sigmaX > 0) smoothed.dericheFilter(static_cast<float>(sigmaX), 0, 0, true);
  if (sigmaY > 0) smoothed.dericheFilter(static_cast<float>(sigmaY), 0, 1, true);

  Image<float> out(width, height);
  parallelFor(height, 16, [&](std::ptrdiff_t row) {
    const int yOut = static_cast<int>(row);
    const double y = std::min(std::max(yOut * sy, 0.0), double(h - 1));
    const int y0 = static_cast<int>(y);
    const double ay = y - y0;
    for (int xOut = 0; xOut < width; ++xOut) {
      const double x = std::min(std::max(xOut * sx, 0.0), double(w - 1));
      const int x0 = static_cast<int>(x);
      const double ax = x - x0;
      // Pixels of weight 0 are not read: the last row and column have no neighbour after them.
      double v = (1 - ax) * (1 - ay) * smoothed(x0, y0);
      if (ax > 0) v += ax * (1 - ay) * smoothed(x0 + 1, y0);
      if (ay > 0) {
        v += (1 - ax) * ay * smoothed(x0, y0 + 1);
        if (ax > 0) v += ax * ay * smoothed(x0 + 1, y0 + 1);
      }
      out(xOut, yOut) = static_cast<float>(v);
    }
  });
  return out;
}

}  // namespace KVT
