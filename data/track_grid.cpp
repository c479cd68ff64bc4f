#include "data/track_grid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KVT {
namespace {

constexpr size_t kMaxCells = size_t{1} << 18;

bool finite(const Vec3& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Cells per axis for about `target` cells over these extents: a flat box gets one cell across.
std::array<int, 3> cellCounts(const Vec3& extent, double target) {
  const double largest = std::max({extent[0], extent[1], extent[2]});
  if (!(largest > 0) || target <= 1) return {1, 1, 1};
  // The cell side s for which the product of max(1, extent / s) is the target, by bisection in
  // the logarithm.
  const auto count = [&](double s) {
    double product = 1;
    for (double e : extent) product *= std::max(1.0, e / s);
    return product;
  };
  double lo = largest / target, hi = largest;
  for (int i = 0; i < 60; ++i) {
    const double mid = std::sqrt(lo * hi);
    (count(mid) > target ? lo : hi) = mid;
  }
  std::array<int, 3> cells;
  for (int k = 0; k < 3; ++k)
    cells[k] = static_cast<int>(std::clamp(std::ceil(extent[k] / hi), 1.0, 1024.0));
  return cells;
}

}  // namespace

TrackGrid::TrackGrid(size_t count, const std::function<const Vec3&(size_t)>& position,
                     size_t tracksPerCell) {
  if (count > UINT32_MAX) throw std::length_error("too many tracks for a track grid");
  Vec3 upper{0, 0, 0};
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const Vec3& p = position(i);
    if (!finite(p)) continue;
    for (int k = 0; k < 3; ++k) {
      lower_[k] = any ? std::min(lower_[k], p[k]) : p[k];
      upper[k] = any ? std::max(upper[k], p[k]) : p[k];
    }
    any = true;
  }
  if (!any) {
    cellStart_ = {0};
    return;
  }
  const Vec3 extent = upper - lower_;
  cells_ = cellCounts(extent, std::min<double>(static_cast<double>(kMaxCells),
                                               double(count) / double(tracksPerCell)));
  for (int k = 0; k < 3; ++k) {
    cellSize_[k] = extent[k] > 0 ? extent[k] / cells_[k] : 1;
    scale_ = std::max({scale_, std::fabs(lower_[k]), std::fabs(upper[k])});
  }
  const size_t cellCount = static_cast<size_t>(cells_[0]) * cells_[1] * cells_[2];
  std::vector<uint32_t> cellOf(count, UINT32_MAX);
  cellStart_.assign(cellCount + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    const Vec3& p = position(i);
    if (!finite(p)) continue;
    size_t index[3];
    for (int k = 0; k < 3; ++k)
      index[k] = static_cast<size_t>(
          std::clamp(static_cast<int>((p[k] - lower_[k]) / cellSize_[k]), 0, cells_[k] - 1));
    cellOf[i] = static_cast<uint32_t>((index[2] * cells_[1] + index[1]) * cells_[0] + index[0]);
    ++cellStart_[cellOf[i] + 1];
  }
  for (size_t c = 0; c < cellCount; ++c) cellStart_[c + 1] += cellStart_[c];
  indices_.resize(cellStart_.back());
  std::vector<uint32_t> next(cellStart_.begin(), cellStart_.end() - 1);
  for (size_t i = 0; i < count; ++i)
    if (cellOf[i] != UINT32_MAX) indices_[next[cellOf[i]]++] = static_cast<uint32_t>(i);
}

bool TrackGrid::cellMayMeet(int x, int y, int z, const std::vector<HalfSpace>& halfSpaces) const {
  const Vec3 lo{lower_[0] + x * cellSize_[0], lower_[1] + y * cellSize_[1],
                lower_[2] + z * cellSize_[2]};
  const Vec3 hi{lo[0] + cellSize_[0], lo[1] + cellSize_[1], lo[2] + cellSize_[2]};
  for (const HalfSpace& h : halfSpaces) {
    // The largest value of a . X + b over the cell, at the corner the coefficients point to.
    double largest = h[3];
    double magnitude = std::fabs(h[3]);
    for (int k = 0; k < 3; ++k) {
      largest += h[k] * (h[k] >= 0 ? hi[k] : lo[k]);
      magnitude += std::fabs(h[k]) * (scale_ + cellSize_[k]);
    }
    // Rounding in the tests of the tracks themselves must not matter: only cells clearly
    // outside are left out.
    if (largest < -1e-9 * magnitude) return false;
  }
  return true;
}

}  // namespace KVT
