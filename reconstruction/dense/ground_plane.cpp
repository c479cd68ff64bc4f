#include "reconstruction/dense/ground_plane.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lvx::reconstruction {
namespace {

constexpr size_t kMinSamples = 64;

struct Support {
  size_t count = 0;
  double u = 0, v = 0;  // the mean pixel of the samples
};

// Whether, at the middle of the samples, the plane's depth changes over a window of `side` pixels
// by more than the confirmation's tolerance of three depth factors, relative to the depth: where
// it does not, a window facing the camera finds a depth within half of that at the window's middle,
// which the other view confirms as well as the plane's own.
bool slants(const InverseDepthPlane& plane, const Support& support, int side, double factor) {
  const double inverse = plane.at(support.u, support.v);
  return support.count > 0 && inverse > 0 &&
         std::hypot(plane.a, plane.b) / inverse * side > 3 * factor;
}

// The plane moved onto a grid: its inverse depth at a fixed pixel of the bottom row (the middle,
// or the nearest corner where the middle does not see it) to a step of one depth factor, and its
// slope relative to that to a step that changes the depth over a window of `side` pixels by an
// eighth of one. Rounding in the depth map that placed it, which changes with the order the sweep
// adds its window samples in, then leaves the sweep's planes where they were.
InverseDepthPlane onGrid(const InverseDepthPlane& plane, int imageWidth, int imageHeight,
                         double factor, int side) {
  const double bottom = imageHeight - 0.5, right = imageWidth - 0.5;
  std::array<double, 2> at{imageWidth / 2.0 - 0.5, bottom};
  if (!(plane.at(at[0], at[1]) > 0))
    for (const std::array<double, 2> corner :
         {std::array<double, 2>{-0.5, bottom}, {right, bottom}, {-0.5, -0.5}, {right, -0.5}})
      if (plane.at(corner[0], corner[1]) > plane.at(at[0], at[1])) at = corner;
  const double inverse = plane.at(at[0], at[1]);
  if (!(inverse > 0)) return plane;
  const double step = factor / (8 * side), logStep = std::log1p(factor);
  const double a = step * std::round(plane.a / inverse / step),
               b = step * std::round(plane.b / inverse / step);
  const double c = std::exp(logStep * std::round(std::log(inverse) / logStep));
  return {c * a, c * b, c * (1 - a * at[0] - b * at[1])};
}

// Level ground at quantile `q` of the depths' distances below the centre (0.5 the median, 1 the
// lowest ground).
std::optional<InverseDepthPlane> groundAtQuantile(const KVT::Image<float>& depths,
                                                  const KVT::View& x, const KVT::Vec3& up,
                                                  double factor, int window, double q) {
  const std::optional<KVT::Matrix_3> rays = x.camera.projection.matrix.inverse();
  if (!rays) return std::nullopt;
  // up . ray(u, v) = g . (u, v, 1), the ray of depth 1 through pixel (u, v); the ground h below
  // the centre lies at depth -h / (g . (u, v, 1)) where that is negative.
  const KVT::Vec3 g = rays->transposed() * up;
  const int dw = depths.width(), dh = depths.height();
  const int w = x.imageWidth(), h = x.imageHeight();
  std::vector<double> heights;
  Support below;  // the samples below the horizon
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i) {
      const double d = depths(i, j);
      const double u = (i + 0.5) * w / dw - 0.5, v = (j + 0.5) * h / dh - 0.5;
      const double along = g[0] * u + g[1] * v + g[2];
      if (!(d > 0) || !std::isfinite(d) || !(along < 0)) continue;
      ++below.count, below.u += u, below.v += v;
      if (j >= dh / 2) heights.push_back(-d * along);
    }
  if (heights.size() < kMinSamples || !(factor > 0)) return std::nullopt;
  below.u /= double(below.count), below.v /= double(below.count);
  const auto at = heights.begin() + long(double(heights.size()) * q);
  std::nth_element(heights.begin(), at, heights.end());
  const double height = *at;
  const InverseDepthPlane plane{-g[0] / height, -g[1] / height, -g[2] / height};
  const int side = 2 * window + 1;
  if (!slants(plane, below, side, factor)) return std::nullopt;
  return onGrid(plane, w, h, factor, side);
}

}  // namespace

std::optional<InverseDepthPlane> levelGroundPlane(const KVT::Image<float>& depths,
                                                  const KVT::View& x, const KVT::Vec3& up,
                                                  double factor, int window) {
  return groundAtQuantile(depths, x, up, factor, window, 0.5);
}

std::optional<InverseDepthPlane> lowestGroundPlane(const KVT::Image<float>& depths,
                                                   const KVT::View& x, const KVT::Vec3& up,
                                                   double factor, int window) {
  return groundAtQuantile(depths, x, up, factor, window, 1 - kLowestGroundQuantile);
}

}  // namespace lvx::reconstruction
