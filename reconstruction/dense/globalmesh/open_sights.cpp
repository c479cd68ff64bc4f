#include "reconstruction/dense/globalmesh/open_sights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace lvx::reconstruction {

namespace {

float median(std::vector<float> values) {
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

OpenSights openSights(const KVT::View& view, const KVT::Tracks& tracks,
                      const std::vector<double>& sizes, const KVT::Vec3& up) {
  OpenSights out;
  const int width = view.imageWidth(), height = view.imageHeight();
  if (!view.maskName.empty() || width <= 0 || height <= 0) return out;
  const KVT::Affine_3& projection = view.camera.projection;
  const double focal = std::max(view.camera.fx, view.camera.fy);

  // A track's pixel and the radius of its footprint, half the size it stands for, when it lies in
  // front of the view.
  struct Footprint {
    double u = 0, v = 0, radius = 0;
  };
  const auto footprintOf = [&](std::size_t i) -> std::optional<Footprint> {
    const KVT::Track& t = tracks[i];
    const double depth = projection.applyRow(2, t.position);
    if (!(depth > 0)) return std::nullopt;
    return Footprint{projection.applyRow(0, t.position) / depth,
                     projection.applyRow(1, t.position) / depth, focal * sizes[i] / depth / 2};
  };
  // The view's own tracks set the grid and the weight.
  std::vector<float> ownSizes, ownWeights;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const KVT::Track& t = tracks[i];
    if (std::find(t.visibility.begin(), t.visibility.end(), view.id) == t.visibility.end())
      continue;
    if (const auto f = footprintOf(i)) {
      ownSizes.push_back(float(2 * f->radius));
      ownWeights.push_back(t.weight);
    }
  }
  if (ownSizes.empty()) return out;
  const double cell = std::max(1.0, double(median(std::move(ownSizes))));
  out.weight = median(std::move(ownWeights));
  if (!(out.weight > 0)) return out;

  // Cells by pixel edges: cell (i, j) spans [i cell, (i + 1) cell) of u + 0.5 and v + 0.5.
  const int columns = int(std::ceil(width / cell)), rows = int(std::ceil(height / cell));
  std::vector<std::uint8_t> covered(std::size_t(columns) * std::size_t(rows), 0);
  const auto index = [cell](double edge, int count) {
    return int(std::clamp(std::floor(edge / cell), 0.0, double(count - 1)));
  };
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto f = footprintOf(i);
    if (!f || !(f->u + f->radius >= -0.5 && f->u - f->radius <= width - 0.5 &&
                f->v + f->radius >= -0.5 && f->v - f->radius <= height - 0.5))
      continue;
    const int i0 = index(f->u - f->radius + 0.5, columns);
    const int i1 = index(f->u + f->radius + 0.5, columns);
    const int j0 = index(f->v - f->radius + 0.5, rows);
    const int j1 = index(f->v + f->radius + 0.5, rows);
    for (int j = j0; j <= j1; ++j)
      std::fill_n(covered.begin() + std::ptrdiff_t(std::size_t(j) * std::size_t(columns) + i0),
                  i1 - i0 + 1, std::uint8_t(1));
  }
  // Only the open cells reached from the top row through open cells: an open line elsewhere may
  // meet a surface that was not matched, or whose points lie outside the region, and go on into
  // matter behind it (the ground at the photo's feet, a dark interior).
  std::vector<std::uint8_t> open(covered.size(), 0);
  std::vector<std::size_t> queue;
  for (int i = 0; i < columns; ++i)
    if (!covered[std::size_t(i)]) open[std::size_t(i)] = 1, queue.push_back(std::size_t(i));
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::size_t k = queue[next];
    const int i = int(k % std::size_t(columns)), j = int(k / std::size_t(columns));
    for (const auto& [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      if (i + di < 0 || i + di >= columns || j + dj < 0 || j + dj >= rows) continue;
      const std::size_t n = std::size_t(j + dj) * std::size_t(columns) + std::size_t(i + di);
      if (covered[n] || open[n]) continue;
      open[n] = 1;
      queue.push_back(n);
    }
  }
  const KVT::Vec3& centre = view.camera.center;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      if (!open[std::size_t(j) * std::size_t(columns) + std::size_t(i)]) continue;
      const double u = std::min((i + 0.5) * cell - 0.5, width - 1.0);
      const double v = std::min((j + 0.5) * cell - 0.5, height - 1.0);
      const KVT::Vec3 x = view.backProject(u, v, 1);
      KVT::Vec3 d{x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]};
      const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (!(length > 0)) continue;
      for (double& c : d) c /= length;
      if (d[0] * up[0] + d[1] * up[1] + d[2] * up[2] > 0) out.directions.push_back(d);
    }
  return out;
}

}  // namespace lvx::reconstruction
