#pragma once

// How closely a rendered textured mesh matches a photo.

#include <array>
#include <cmath>

#include "core/image.h"

namespace lvx::testing {

// Over the covered pixels that lie at least `margin` pixels from any uncovered one (of `also` too,
// when given): the sum of squared differences, per channel the sums of photo × photo, photo ×
// rendering and rendering × rendering, and their number.
struct CoveredSums {
  double dd = 0;
  std::array<double, 3> pp{}, pr{}, rr{};
  long long count = 0;
};

inline CoveredSums coveredSums(const KVT::Image<KVT::RGBA<unsigned char>>& rendered,
                               const KVT::Image<KVT::RGB<unsigned char>>& photo, int margin,
                               const KVT::Image<KVT::RGBA<unsigned char>>* also = nullptr) {
  const int w = rendered.width(), h = rendered.height();
  CoveredSums s;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) {
      bool inside = true;
      for (int j = -margin; j <= margin && inside; ++j)
        for (int i = -margin; i <= margin && inside; ++i)
          inside = rendered(x + i, y + j).a != 0 && (!also || (*also)(x + i, y + j).a != 0);
      if (!inside) continue;
      const auto r = rendered(x, y);
      const auto p = photo(x, y);
      const double rv[3] = {double(r.r), double(r.g), double(r.b)};
      const double pv[3] = {double(p.r), double(p.g), double(p.b)};
      const double d[3] = {rv[0] - pv[0], rv[1] - pv[1], rv[2] - pv[2]};
      s.dd += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      for (std::size_t c = 0; c < 3; ++c) {
        s.pp[c] += pv[c] * pv[c];
        s.pr[c] += pv[c] * rv[c];
        s.rr[c] += rv[c] * rv[c];
      }
      ++s.count;
    }
  return s;
}

inline double psnrOfSquaredError(double sum, long long values) {
  if (values == 0) return 0;
  const double mse = sum / double(values);
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The PSNR of the rendering against the photo over the covered pixels that lie at least `margin`
// pixels from any uncovered one; the number of those pixels in `count`.
inline double coveredPsnr(const KVT::Image<KVT::RGBA<unsigned char>>& rendered,
                          const KVT::Image<KVT::RGB<unsigned char>>& photo, int margin,
                          long long* count = nullptr) {
  const CoveredSums s = coveredSums(rendered, photo, margin);
  if (count) *count = s.count;
  return psnrOfSquaredError(s.dd, 3 * s.count);
}

// The same after the rendering is scaled by the one gain per channel that fits it best to the
// photo over those pixels (least squares): what remains once the photo's own exposure, which no
// texture shared by several photos can match, is taken out.
inline double gainedCoveredPsnr(const KVT::Image<KVT::RGBA<unsigned char>>& rendered,
                                const KVT::Image<KVT::RGB<unsigned char>>& photo, int margin,
                                long long* count = nullptr) {
  const CoveredSums s = coveredSums(rendered, photo, margin);
  if (count) *count = s.count;
  double sum = 0;
  for (std::size_t c = 0; c < 3; ++c)
    sum += s.rr[c] > 0 ? s.pp[c] - s.pr[c] * s.pr[c] / s.rr[c] : s.pp[c];
  return psnrOfSquaredError(sum, 3 * s.count);
}

// The PSNR over the covered pixels of several pictures together, from each one's PSNR and pixel
// count.
class PooledPsnr {
 public:
  void add(double psnr, long long pixels) {
    error_ += double(pixels) * 255 * 255 / std::pow(10, psnr / 10);
    pixels_ += pixels;
  }
  double psnr() const { return psnrOfSquaredError(error_, pixels_); }

 private:
  double error_ = 0;  // the mean squared error times the pixels, summed
  long long pixels_ = 0;
};

}  // namespace lvx::testing
