#pragma once

// Figures of a dense cloud against a synthetic scene's analytic surface, and between clouds.

#define CGAL_EIGEN3_ENABLED 1
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "data/tracks.h"
#include "reconstruction/core/gpu_view.h"
#include "testing/synthetic_scene.h"

namespace lvx::testing {

struct CloudErrors {
  double medianDistance = 0;  // to the surface, along its normal
  double medianSampling = 0;
  double withinTwoAccuracies = 0;  // fraction of points
  double medianNormalDegrees = 180;
};

inline double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Against a scene whose surface has a height (plane, slanted plane, heightfield): the distance
// from the height difference and the slope, the normal against the surface's upward normal.
// With `rim`, only points within rim of the scene's centre in x and y count (the surfaces end
// at 1.2 against a black background, where windows straddle a depth jump).
inline CloudErrors cloudErrors(const SyntheticScene& scene, const KVT::Tracks& tracks,
                               double rim = INFINITY) {
  std::vector<double> distances, samplings, angles;
  size_t close = 0;
  const KVT::Vec3& o = scene.options.offset;
  constexpr double h = 1e-5;
  for (const KVT::Track& t : tracks) {
    const double x = t.position[0] - o[0], y = t.position[1] - o[1], z = t.position[2] - o[2];
    const std::optional<double> height = scene.surfaceHeight(x, y);
    if (!height || std::abs(x) > rim || std::abs(y) > rim) continue;
    const double gx = (*scene.surfaceHeight(x + h, y) - *scene.surfaceHeight(x - h, y)) / (2 * h);
    const double gy = (*scene.surfaceHeight(x, y + h) - *scene.surfaceHeight(x, y - h)) / (2 * h);
    const double norm = std::sqrt(1 + gx * gx + gy * gy);
    const double distance = std::abs(z - *height) / norm;
    distances.push_back(distance);
    samplings.push_back(t.sampling);
    if (distance <= 2 * t.accuracy) ++close;
    const double n =
        std::sqrt(double(t.normal[0]) * t.normal[0] + double(t.normal[1]) * t.normal[1] +
                  double(t.normal[2]) * t.normal[2]);
    if (n > 0) {
      const double c = (-gx * t.normal[0] - gy * t.normal[1] + t.normal[2]) / (n * norm);
      angles.push_back(std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI);
    }
  }
  CloudErrors e;
  e.medianDistance = median(distances);
  e.medianSampling = median(samplings);
  e.withinTwoAccuracies = distances.empty() ? 0 : double(close) / double(distances.size());
  if (!angles.empty()) e.medianNormalDegrees = median(angles);
  return e;
}

// Nearest-position search over a cloud.
class CloudSearch {
 public:
  using Kernel = CGAL::Simple_cartesian<double>;
  using Point = Kernel::Point_3;
  using Search = CGAL::Orthogonal_k_neighbor_search<CGAL::Search_traits_3<Kernel>>;

  explicit CloudSearch(const std::vector<KVT::Vec3>& points) {
    for (const KVT::Vec3& p : points) points_.emplace_back(p[0], p[1], p[2]);
    tree_ = std::make_unique<Search::Tree>(points_.begin(), points_.end());
    tree_->build();
  }
  explicit CloudSearch(const KVT::Tracks& tracks) : CloudSearch(positions(tracks)) {}

  // Squared distance to the nearest point; infinity for an empty cloud.
  double squaredDistance(const KVT::Vec3& p) const {
    if (points_.empty()) return INFINITY;
    Search search(*tree_, Point(p[0], p[1], p[2]), 1);
    return search.begin()->second;
  }

  static std::vector<KVT::Vec3> positions(const KVT::Tracks& tracks) {
    std::vector<KVT::Vec3> out;
    for (const KVT::Track& t : tracks) out.push_back(t.position);
    return out;
  }

 private:
  std::vector<Point> points_;
  std::unique_ptr<Search::Tree> tree_;
};

// The fraction of the points of `a` with a point of `b` within `distance`.
inline double fractionWithin(const KVT::Tracks& a, const KVT::Tracks& b, double distance) {
  if (a.empty()) return 0;
  const CloudSearch search(b);
  size_t close = 0;
  for (const KVT::Track& t : a)
    if (search.squaredDistance(t.position) <= distance * distance) ++close;
  return double(close) / double(a.size());
}

// The fraction of surface samples seen by at least two views (every 8th pixel of each view's
// depth buffer, confirmed by another view's buffer within 1 %) with a cloud point within
// `radius`.
inline double completeness(const SyntheticScene& scene, const KVT::Tracks& cloud, double radius) {
  const CloudSearch search(cloud);
  size_t seen = 0, covered = 0;
  for (size_t i = 0; i < scene.views.size(); ++i) {
    const KVT::View& view = scene.views[i];
    const KVT::Image<float>& depth = scene.depths[i];
    for (int y = 0; y < depth.height(); y += 8)
      for (int x = 0; x < depth.width(); x += 8) {
        if (depth(x, y) <= 0) continue;
        const KVT::Vec3 p = view.backProject(x, y, depth(x, y));
        bool twice = false;
        for (size_t j = 0; j < scene.views.size() && !twice; ++j) {
          if (j == i) continue;
          const KVT::View& other = scene.views[j];
          const KVT::Affine_3& q = other.camera.projection;
          const double d = q.applyRow(2, p);
          if (!(d > 0)) continue;
          const int u = int(std::floor(q.applyRow(0, p) / d + 0.5));
          const int v = int(std::floor(q.applyRow(1, p) / d + 0.5));
          if (u < 0 || v < 0 || u >= other.imageWidth() || v >= other.imageHeight()) continue;
          twice = std::abs(scene.depths[j](u, v) - d) <= 0.01 * d;
        }
        if (!twice) continue;
        ++seen;
        if (search.squaredDistance(p) <= radius * radius) ++covered;
      }
  }
  return seen == 0 ? 0 : double(covered) / double(seen);
}

// The pairs a run printed as "Computing new <a>-<b> pair:", in order.
inline std::vector<std::string> computedPairs(const std::string& out) {
  std::vector<std::string> pairs;
  const std::regex line("Computing new ([0-9]+-[0-9]+) pair:");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    pairs.push_back((*it)[1]);
  return pairs;
}

// View a's depth samples, one every `step` pixels at (i step + step / 2, j step + step / 2), row by
// row: whether each lies on the scene's surface nearer than `nearerThan` where view b sees it too
// (within 1 % of b's depth there).
inline std::vector<char> samplesBothSee(const SyntheticScene& scene, size_t a, size_t b, int step,
                                        double nearerThan = INFINITY) {
  const KVT::View& view = scene.views[a];
  const KVT::View& other = scene.views[b];
  const int dw = view.imageWidth() / step, dh = view.imageHeight() / step;
  std::vector<char> seen(size_t(dw) * size_t(dh), 0);
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i) {
      const int x = i * step + step / 2, y = j * step + step / 2;
      const double depth = scene.depths[a](x, y);
      if (!(depth > 0) || !(depth < nearerThan)) continue;
      double d = 0;
      const std::array<double, 2> uv =
          KVT::projectPoint(other.camera.projection, view.backProject(x, y, depth), &d);
      const int u = int(std::lround(uv[0])), v = int(std::lround(uv[1]));
      if (u < 0 || v < 0 || u >= other.imageWidth() || v >= other.imageHeight()) continue;
      seen[size_t(j * dw + i)] = std::abs(scene.depths[b](u, v) - d) < 0.01 * d;
    }
  return seen;
}

}  // namespace lvx::testing
