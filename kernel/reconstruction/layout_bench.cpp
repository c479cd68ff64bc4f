// The layout of a synthetic nadir block of 2,500 views and 10^6 tie points (each seen by about
// ten views), cut by a region of 200 vertices with two holes, for tile sizes that give about
// 10^3, 10^4 and 10^5 tiles. Beside it, the work no layout can avoid on the same data: each tie
// point taken to the SRS once and tested in each of its own views once. Target: at most 3 times
// that at every count, and a peak under 1.5 GB at 10^5 tiles.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/profiler.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/tiling_engine.h"

namespace {

using MasterKernel::Reconstruction;

constexpr int kGrid = 50;          // 50 x 50 views
constexpr double kHeight = 100;    // above the ground
constexpr double kFocal = 1000;    // pixels, 1000 x 1000 images: a 100 m footprint
constexpr double kSpacing = 31.6;  // about ten views see each ground point
constexpr int kPoints = 1000000;
constexpr double kPi = 3.14159265358979323846;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

KVT::View nadirView(int id, double x, double y) {
  KVT::View view;
  view.id = id;
  view.imageRectangle = KVT::Box2i(0, 0, 999, 999);
  view.nearDepth = kHeight - 20;
  view.farDepth = kHeight + 20;
  KVT::Matrix_3 k = KVT::Matrix_3::identity();
  k(0, 0) = k(1, 1) = kFocal;
  k(0, 2) = k(1, 2) = 499.5;
  KVT::Matrix_3 r = KVT::Matrix_3::identity();  // looking down: x east, y south, z down
  r(1, 1) = r(2, 2) = -1;
  const KVT::Vec3 t = r * KVT::Vec3{x, y, kHeight};
  view.setProjection(k * KVT::Affine_3(r, {-t[0], -t[1], -t[2]}));
  return view;
}

struct Data {
  KVT::Views views;
  KVT::Tracks points;
  KVT::Pairs pairs;
  MasterKernel::ROI roi;
  double extent = kGrid * kSpacing;

  Data() {
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i)
        views.insert(nadirView(j * kGrid + i, (i + 0.5) * kSpacing, (j + 0.5) * kSpacing));
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i)
        for (const auto& [di, dj] : {std::pair{1, 0}, {0, 1}, {1, 1}, {1, -1}})
          if (i + di < kGrid && j + dj >= 0 && j + dj < kGrid)
            pairs.insert({j * kGrid + i, (j + dj) * kGrid + i + di});
    std::mt19937 random(7);
    std::uniform_real_distribution<double> ground(0, extent), relief(-10, 10);
    points.reserve(kPoints);
    while (points.size() < static_cast<std::size_t>(kPoints)) {
      KVT::Track track;
      track.position = {ground(random), ground(random), relief(random)};
      const int ci = static_cast<int>(track.position[0] / kSpacing);
      const int cj = static_cast<int>(track.position[1] / kSpacing);
      for (int j = std::max(0, cj - 3); j <= std::min(kGrid - 1, cj + 3); ++j)
        for (int i = std::max(0, ci - 3); i <= std::min(kGrid - 1, ci + 3); ++i)
          if (views[static_cast<std::size_t>(j * kGrid + i)].isVisible(track.position))
            track.visibility.push_back(j * kGrid + i);
      if (track.visibility.size() >= 2) points.push_back(std::move(track));
    }
    // A disc of 200 vertices over most of the block with two round holes.
    const auto ring = [](double cx, double cy, double radius, int n) {
      MasterKernel::Ring r;
      for (int k = 0; k < n; ++k)
        r.push_back(
            {cx + radius * std::cos(2 * kPi * k / n), cy + radius * std::sin(2 * kPi * k / n)});
      return r;
    };
    MasterKernel::ExtrudedPolygon2d disc;
    disc.polygon.outer = ring(extent / 2, extent / 2, extent * 0.49, 200);
    disc.polygon.inners = {ring(extent * 0.3, extent * 0.5, extent * 0.05, 24),
                           ring(extent * 0.7, extent * 0.5, extent * 0.05, 24)};
    disc.zMin = -30;
    disc.zMax = 30;
    roi.polygons = {disc};
  }
};

// Each tie point to the SRS once, then into each of its own views once.
double reference(const Data& data, const Reconstruction& r, std::size_t& seen) {
  const auto start = std::chrono::steady_clock::now();
  seen = 0;
  for (const KVT::Track& track : data.points) {
    const KVT::Vec3 p = r.d().enuToSRS.transformOrKeep(track.position);
    for (const std::int32_t id : track.visibility)
      seen += data.views[static_cast<std::size_t>(data.views.positionOf(id))].isVisible(p);
  }
  return seconds(start);
}

}  // namespace

int main() {
  // The layout's own timing lines: the tiling, then the region filter.
  MasterKernel::KernelCallbacks::instance().logFunction = [](std::uint32_t, const char* text,
                                                             void*) {
    if (std::string(text).rfind("Tiling ", 0) == 0) std::printf("  %s\n", text);
  };
  std::printf("Building the block (2,500 views, 10^6 tie points)...\n");
  Data data;
  Reconstruction r(nullptr, "Reconstruction_1");
  MasterKernel::Reconstruction_private& d = r.d();
  const auto setUp = std::chrono::steady_clock::now();
  d.tilingEngine = std::make_unique<MasterKernel::TilingEngine>(
      d, std::make_shared<const KVT::Views>(data.views), data.points, data.pairs, 0.1);
  d.setUpNeeded = false;
  std::printf("engine set-up: %.3f s\n", seconds(setUp));
  r.setROI(data.roi);
  std::size_t seen = 0;
  const double ref = reference(data, r, seen);
  std::printf("reference: %.3f s (%zu visible measures)\n", ref, seen);
  const double area = 0.98 * 0.98 * data.extent * data.extent;
  bool met = true;
  for (const double tiles : {1e3, 1e4, 1e5}) {
    MasterKernel::TilingSettings tiling = r.tiling();
    tiling.mode = MasterKernel::TilingMode::RegularPlanarGrid;
    tiling.tileSize = std::sqrt(area / tiles);
    tiling.discardEmptyTiles = true;
    r.setTiling(tiling);
    const auto start = std::chrono::steady_clock::now();
    const int code = r.updateLayout();
    const double time = seconds(start);
    const double ratio = time / ref;
    met = met && ratio <= 3;
    std::printf("%6.0f cells: code %d, %d tiles, %.3f s, ratio %.2f (target <= 3), peak %d MB\n",
                tiles, code, static_cast<int>(r.d().layout.tiles.size()), time, ratio,
                KVT::peakWorkingSetMB());
  }
  std::printf("%s\n", met ? "time target met" : "time target NOT met");
  return 0;
}
