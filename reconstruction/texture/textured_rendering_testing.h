#pragma once

// How closely a rendered textured mesh matches a photo.

#include <cmath>

#include "core/image.h"

namespace lvx::testing {

// The PSNR of the rendering against the photo over the covered pixels that lie at least `margin`
// pixels from any uncovered one; the number of those pixels in `count`.
inline double coveredPsnr(const KVT::Image<KVT::RGBA<unsigned char>>& rendered,
                          const KVT::Image<KVT::RGB<unsigned char>>& photo, int margin,
                          long long* count = nullptr) {
  const int w = rendered.width(), h = rendered.height();
  double sum = 0;
  long long n = 0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      bool inside = true;
      for (int j = -margin; j <= margin && inside; ++j)
        for (int i = -margin; i <= margin && inside; ++i) inside = rendered(x + i, y + j).a != 0;
      if (!inside) continue;
      const auto r = rendered(x, y);
      const auto p = photo(x, y);
      const double d[3] = {double(r.r) - p.r, double(r.g) - p.g, double(r.b) - p.b};
      sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      n += 3;
    }
  if (count) *count = n / 3;
  if (n == 0) return 0;
  const double mse = sum / double(n);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace lvx::testing
