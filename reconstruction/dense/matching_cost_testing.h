#pragma once

// The matching cost of the GPU programs computed on the CPU, to check what they render: mipmaps
// by 2 x 2 means, bilinear samples with a transparent black border (a sample is inside where its
// alpha is whole), and per level the zero-mean normalised cross-correlation of the two windows
// mapped to (1 - ncc) / 2, averaged with weights 4^-l over the levels where both windows lie
// inside their images (level 0 must). The sweeps cost levels above 2 once per period of depths
// (levelPeriod), which this does not: compare them at 3 levels.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "core/image.h"
#include "data/view.h"
#include "reconstruction/dense/depth_shaders.h"

namespace lvx::testing {

// Below this alpha a sample is not wholly inside its image, as in the programs.
constexpr float kInside = 0.999f;

// One image level: channels per pixel as floats in [0, 1], with validity (1 inside).
struct CostLevel {
  int width = 0;
  int height = 0;
  std::vector<std::array<float, 4>> texels;  // r, g, b, alpha
};

inline std::vector<CostLevel> costPyramid(const KVT::Image<KVT::RGB<unsigned char>>& image,
                                          int levels) {
  std::vector<CostLevel> pyramid(1);
  CostLevel& base = pyramid[0];
  base.width = image.width();
  base.height = image.height();
  for (int y = 0; y < base.height; ++y)
    for (int x = 0; x < base.width; ++x) {
      const KVT::RGB<unsigned char> p = image(x, y);
      base.texels.push_back({p.r / 255.0f, p.g / 255.0f, p.b / 255.0f, 1.0f});
    }
  for (int l = 1; l < levels; ++l) {
    const CostLevel& below = pyramid.back();
    CostLevel next;
    next.width = std::max(1, below.width / 2);
    next.height = std::max(1, below.height / 2);
    for (int y = 0; y < next.height; ++y)
      for (int x = 0; x < next.width; ++x) {
        std::array<float, 4> sum{};
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int sx = std::min(2 * x + dx, below.width - 1);
            const int sy = std::min(2 * y + dy, below.height - 1);
            const auto& t = below.texels[size_t(sy * below.width + sx)];
            for (int c = 0; c < 4; ++c) sum[c] += 0.25f * t[c];
          }
        next.texels.push_back(sum);
      }
    pyramid.push_back(std::move(next));
  }
  return pyramid;
}

// Bilinear sample at texture coordinates (s, t); outside is transparent black.
inline std::array<float, 4> sampleLevel(const CostLevel& level, double s, double t) {
  const double x = s * level.width - 0.5, y = t * level.height - 0.5;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  std::array<float, 4> out{};
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const int xi = x0 + dx, yi = y0 + dy;
      if (xi < 0 || yi < 0 || xi >= level.width || yi >= level.height) continue;
      const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      const auto& texel = level.texels[size_t(yi * level.width + xi)];
      for (int c = 0; c < 4; ++c) out[c] += float(w * texel[c]);
    }
  return out;
}

// Texture coordinates in image 2 of the window sample at texture coordinates (s, t) of image 1;
// nothing where the sample has no counterpart (behind a camera).
using WindowMap = std::function<std::optional<std::array<double, 2>>(double s, double t)>;

// The cost of the window centred on (s, t) of image 1; 1 when level 0 does not fit.
inline double referenceCost(const std::vector<CostLevel>& image1,
                            const std::vector<CostLevel>& image2, double s, double t,
                            const WindowMap& map, int window, int levels) {
  const double n = double((2 * window + 1) * (2 * window + 1));
  double total = 0, weights = 0;
  for (int l = 0; l < levels; ++l) {
    const double ds = std::ldexp(1.0, l) / image1[0].width;
    const double dt = std::ldexp(1.0, l) / image1[0].height;
    std::array<double, 3> s1{}, s11{}, sx{}, sy{}, s2{}, s22{}, s12{};
    bool inside = true;
    for (int j = -window; j <= window && inside; ++j)
      for (int i = -window; i <= window && inside; ++i) {
        const double ss = s + i * ds, tt = t + j * dt;
        const auto a = sampleLevel(image1[size_t(l)], ss, tt);
        const auto p2 = map(ss, tt);
        if (!p2 || a[3] < kInside) {
          inside = false;
          break;
        }
        const auto b = sampleLevel(image2[size_t(l)], (*p2)[0], (*p2)[1]);
        if (b[3] < kInside) {
          inside = false;
          break;
        }
        for (int c = 0; c < 3; ++c) {
          s1[c] += a[c];
          s11[c] += a[c] * a[c];
          sx[c] += i * a[c];
          sy[c] += j * a[c];
          s2[c] += b[c];
          s22[c] += b[c] * b[c];
          s12[c] += a[c] * b[c];
        }
      }
    if (!inside) {
      if (l == 0) return 1.0;
      continue;
    }
    double var1 = 0, var2 = 0, cov = 0, ramp = 0;
    // Sum of the squared column offsets over the window, the same for the rows.
    const double moment = n * window * (window + 1) / 3.0;
    for (int c = 0; c < 3; ++c) {
      var1 += s11[c] - s1[c] * s1[c] / n;
      var2 += s22[c] - s2[c] * s2[c] / n;
      cov += s12[c] - s1[c] * s2[c] / n;
      if (moment > 0) ramp += (sx[c] * sx[c] + sy[c] * sy[c]) / moment;
    }
    // A brightness ramp in image 1 holds no texture either.
    const double cost = var1 - ramp <= reconstruction::kMinWindowVariance * n ||
                                var2 <= reconstruction::kMinWindowVariance * n
                            ? 1.0
                            : std::clamp(0.5 * (1 - cov / std::sqrt(var1 * var2)), 0.0, 1.0);
    const double weight = std::ldexp(1.0, -2 * l);
    total += weight * cost;
    weights += weight;
  }
  return total / weights;
}

// The window map of a fronto-parallel plane at `depth` in view 1: each sample's pixel seen at
// that depth, projected into view 2.
inline WindowMap frontoParallelMap(const KVT::View& view1, const KVT::View& view2, double depth) {
  return [&view1, &view2, depth](double s, double t) -> std::optional<std::array<double, 2>> {
    const KVT::Vec3 x =
        view1.backProject(s * view1.imageWidth() - 0.5, t * view1.imageHeight() - 0.5, depth);
    const double d = view2.camera.projection.applyRow(2, x);
    if (!(d > 0)) return std::nullopt;
    const double u = view2.camera.projection.applyRow(0, x) / d;
    const double v = view2.camera.projection.applyRow(1, x) / d;
    return std::array<double, 2>{(u + 0.5) / view2.imageWidth(), (v + 0.5) / view2.imageHeight()};
  };
}

}  // namespace lvx::testing
