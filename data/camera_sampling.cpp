/*
 * Blends up to four neighbouring pixels, weighted by how close each is to the clamped position.
 */
#include "data/camera_sampling.h"

#include <algorithm>

namespace KVT {

std::array<double, 3> sampleBilinear(const Image<RGB<unsigned char>>& image, Vec2& position) {
  std::array<double, 3> colour{0, 0, 0};
  if (image.empty()) return colour;
  double& x = position[0];
  double& y = position[1];
  // Written so that a position that is not a number also ends inside the image.
  x = x > 0 ? std::min(x, double(image.width() - 1)) : 0.0;
  y = y > 0 ? std::min(y, double(image.height() - 1)) : 0.0;
  // The clamp has removed negative values, so truncation rounds down: 1.5 gives column 1 and
  // fraction 0.5.
  const int i = static_cast<int>(x), j = static_cast<int>(y);
  const double fx = x - i, fy = y - j;
  for (int dj = 0; dj < 2; ++dj) {
    for (int di = 0; di < 2; ++di) {
      const double w = (di == 0 ? 1 - fx : fx) * (dj == 0 ? 1 - fy : fy);
      // At x = width - 1, fx is 0 and column i + 1, outside the image, is skipped.
      if (w == 0) continue;
      const RGB<unsigned char>& p = image(i + di, j + dj);
      colour[0] += w * p.r;
      colour[1] += w * p.g;
      colour[2] += w * p.b;
    }
  }
  return colour;
}

}  // namespace KVT
