// Pair matching on the eight surveyed façade photos at a quarter of their size: each pair's
// depths of a view against the depths the other pairs give it, the two pairs of a view against
// each other, and the clustered cloud against every view that it says sees a point.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "data/tracks.h"
#include "data/view_testing.h"
#include "data/views.h"
#include "kernel/reconstruction/make_views.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "reconstruction/dense/dense_cloud.h"
#include "reconstruction/dense/dense_cloud_internal.h"
#include "reconstruction/dense/depth_maps.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using Pair = std::pair<int32_t, int32_t>;

// Depths of a view on a grid of cells, the nearest point per cell.
struct DepthGrid {
  int cell = 2;
  int width = 0;
  int height = 0;
  std::vector<double> depth;  // 0 where no point falls
  // A reference's points of each cell near its surface depth: image position and depth.
  std::vector<std::vector<std::array<double, 3>>> surface;

  DepthGrid(const KVT::View& view, int cellSize)
      : cell(cellSize),
        width(view.imageWidth() / cellSize),
        height(view.imageHeight() / cellSize),
        depth(size_t(width) * size_t(height), 0.0) {}

  // The cell of `p` in the view, or -1 outside it or behind; `d` gets the depth and `at`, when
  // given, the image position.
  long cellOf(const KVT::View& view, const KVT::Vec3& p, double* d,
              std::array<double, 2>* at = nullptr) const {
    const std::array<double, 2> uv = KVT::projectPoint(view.camera.projection, p, d);
    if (at) *at = uv;
    const int x = int(std::floor((uv[0] + 0.5) / cell)), y = int(std::floor((uv[1] + 0.5) / cell));
    if (!(*d > 0) || x < 0 || y < 0 || x >= width || y >= height) return -1;
    return long(y) * width + x;
  }
  void add(const KVT::View& view, const KVT::Vec3& p) {
    double d = 0;
    const long c = cellOf(view, p, &d);
    if (c < 0) return;
    double& here = depth[size_t(c)];
    if (here == 0 || d < here) here = d;
  }
  // A reference's depth at the very pixel of `p`: the plane, depth over image position, through
  // the surface points of its cell and the eight around it that lie within 2 % of its cell's
  // depth. A cell's one depth is taken at the front of its points' spread, and on a slanted
  // surface at its near part: a point behind that front would seem off the surface. The cell's
  // depth where fewer than six points or no plane fit, or the plane strays more than 2 % from it.
  double surfaceAt(const KVT::View& view, const KVT::Vec3& p, double* d) const {
    std::array<double, 2> uv{};
    const long c = cellOf(view, p, d, &uv);
    if (c < 0 || depth[size_t(c)] == 0) return 0;
    const double r = depth[size_t(c)];
    const int cx = int(c % width), cy = int(c / width);
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
    int count = 0;
    for (int y = std::max(0, cy - 1); y <= std::min(height - 1, cy + 1); ++y)
      for (int x = std::max(0, cx - 1); x <= std::min(width - 1, cx + 1); ++x)
        for (const auto& [u, v, z] : surface[size_t(y) * size_t(width) + size_t(x)]) {
          if (std::abs(z - r) > 0.02 * r) continue;
          const Eigen::Vector3d a(1, u - uv[0], v - uv[1]);
          normal += a * a.transpose();
          rhs += a * z;
          ++count;
        }
    if (count < 6) return r;
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(normal);
    if (!lu.isInvertible()) return r;
    const double fitted = lu.solve(rhs)[0];
    return std::abs(fitted - r) <= 0.02 * r ? fitted : r;
  }
};

// The reference depths of `view`: the points of every pair without it, z-buffered. The photo
// set's ground truth holds only its cameras, no surface, so the reference is itself made of
// matched points, about a dozen per cell, and the nearest of them would let one stray point in
// front stand for the surface. A cell's surface is therefore the nearest depth that at least
// three of its points agree on within 1 % (their middle one); a cell without one has no reference.
// The cell keeps its points up to 3 % behind that depth for surfaceAt.
DepthGrid referenceDepths(const KVT::View& view, int cellSize,
                          const std::map<Pair, KVT::Tracks>& clouds) {
  constexpr size_t kSupport = 3;
  DepthGrid grid(view, cellSize);
  std::vector<std::vector<std::array<double, 3>>> cells(grid.depth.size());
  for (const auto& [pair, cloud] : clouds) {
    if (pair.first == view.id || pair.second == view.id) continue;
    for (const KVT::Track& t : cloud) {
      double d = 0;
      std::array<double, 2> uv{};
      const long c = grid.cellOf(view, t.position, &d, &uv);
      if (c >= 0) cells[size_t(c)].push_back({uv[0], uv[1], d});
    }
  }
  grid.surface.resize(cells.size());
  for (size_t c = 0; c < cells.size(); ++c) {
    std::vector<std::array<double, 3>>& v = cells[c];
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
    for (size_t i = 0, j = 0; i < v.size(); ++i) {
      while (j < v.size() && v[j][2] <= v[i][2] * 1.01) ++j;
      if (j - i >= kSupport) {
        grid.depth[c] = v[i + (j - i) / 2][2];
        size_t end = j;
        while (end < v.size() && v[end][2] <= v[i][2] * 1.03) ++end;
        grid.surface[c].assign(v.begin() + long(i), v.begin() + long(end));
        break;
      }
    }
  }
  return grid;
}

// Whether the reference depths within two cells of `c` span more than 3 %: the cell lies at a
// depth edge, where a window straddles two surfaces.
bool nearDepthEdge(const DepthGrid& grid, long c) {
  const int cx = int(c % grid.width), cy = int(c / grid.width);
  double lo = INFINITY, hi = 0;
  for (int y = std::max(0, cy - 2); y <= std::min(grid.height - 1, cy + 2); ++y)
    for (int x = std::max(0, cx - 2); x <= std::min(grid.width - 1, cx + 2); ++x) {
      const double r = grid.depth[size_t(y) * size_t(grid.width) + size_t(x)];
      if (r == 0) continue;
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
  return hi > 1.03 * lo;
}

// Shares of a check, counted per group.
struct Tally {
  std::map<std::string, std::pair<size_t, size_t>> groups;  // checked, agreeing
  void add(const std::string& group, bool agrees) {
    auto& [checked, agreeing] = groups[group];
    ++checked;
    agreeing += agrees ? 1 : 0;
  }
  void print(const std::string& what) const {
    for (const auto& [group, counts] : groups)
      std::cout << "  " << group << ": " << counts.first << " " << what << ", "
                << 100.0 * double(counts.second) / double(std::max<size_t>(counts.first, 1))
                << " % within 1 %\n";
  }
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

// In front of the view and inside its image, or within `margin` pixels of it.
bool inside(const KVT::View& view, const KVT::Vec3& p, double margin = 0) {
  double d = 0;
  const std::array<double, 2> uv = KVT::projectPoint(view.camera.projection, p, &d);
  return d > 0 && uv[0] >= -0.5 - margin && uv[1] >= -0.5 - margin &&
         uv[0] <= view.imageWidth() - 0.5 + margin && uv[1] <= view.imageHeight() - 0.5 + margin;
}

TEST(DepthMapsSurvey, FacadePairsAgreeWithTheOtherPairs) {
  // Thirteen pairs of 768 x 512 photos take half an hour on a loaded software renderer: the
  // survey runs only when asked for.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY (and LVX_DATASETS) to run the photo survey";
  auto block = testing::orthonormalHerzJesusBlock();
  if (!block) GTEST_SKIP() << "the shared photo sets are absent";
  testing::TempDir temp;
  KVT::Views made;
  KVT::Tracks tiePoints;
  ASSERT_TRUE(testing::makeViewsOf(block->calib, temp.path(), made, tiePoints));
  ASSERT_EQ(made.size(), 8u);
  // Through a views file, as the tool reads them: working images beside it, at level 2.
  KVT::Views views;
  ASSERT_TRUE(testing::capture([&] {
                return made.save(temp.path() / "views.bin") &&
                       views.load(temp.path() / "views.bin", 2, {});
              }).ok);
  const std::vector<int32_t> ids = views.ids();

  ASSERT_TRUE(KVT::GPUContext::instance().initialize());
  ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  const int32_t step = pixelStep(1, 1, 2);
  std::map<Pair, KVT::Tracks> clouds;
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t k : {i + 1, i + 2}) {
      if (k >= ids.size()) continue;
      const Pair pair{ids[i], ids[k]};
      KVT::Tracks& cloud = clouds[pair];
      const testing::Printed p = testing::capture([&] {
        return computeDepthMaps(*views.find(pair.first), *views.find(pair.second), step, 0.3f, 3, 5,
                                1, cloud, false, false);
      });
      ASSERT_TRUE(p.ok) << p.err;
      for (KVT::Track& t : cloud) t.visibility = {pair.first, pair.second};
      std::cout << "pair " << pair.first << "-" << pair.second << ": " << cloud.size()
                << " points\n";
    }
  KVT::GPUContext::instance().release();

  std::map<int32_t, DepthGrid> references;
  for (const int32_t id : ids)
    references.emplace(id, referenceDepths(*views.find(id), step, clouds));
  for (const int32_t id : ids) {
    const KVT::View& view = *views.find(id);
    const DepthGrid& reference = references.at(id);
    std::map<Pair, DepthGrid> own;
    for (const auto& [pair, cloud] : clouds) {
      if (pair.first != id && pair.second != id) continue;
      const KVT::View& other = *views.find(pair.first == id ? pair.second : pair.first);
      DepthGrid grid(view, step);
      for (const KVT::Track& t : cloud) grid.add(view, t.position);
      std::vector<double> errors;
      size_t seen = 0, covered = 0;
      for (size_t c = 0; c < grid.depth.size(); ++c) {
        const double r = reference.depth[c];
        if (r == 0) continue;
        const double u = (double(c % size_t(grid.width)) + 0.5) * step - 0.5;
        const double v = (double(c / size_t(grid.width)) + 0.5) * step - 0.5;
        if (!inside(other, view.backProject(u, v, r))) continue;
        ++seen;
        if (grid.depth[c] == 0) continue;
        ++covered;
        errors.push_back(std::abs(grid.depth[c] - r) / r);
      }
      const double median = quantile(errors, 0.5);
      const double within =
          double(std::count_if(errors.begin(), errors.end(), [](double e) { return e <= 0.02; })) /
          double(std::max<size_t>(errors.size(), 1));
      const double completeness = double(covered) / double(std::max<size_t>(seen, 1));
      std::cout << "view " << id << ", pair " << pair.first << "-" << pair.second
                << ": median relative depth error " << median * 100 << " %, within 2 % "
                << within * 100 << " %, completeness " << completeness * 100 << " %\n";
      EXPECT_LE(median, 0.005) << id << " " << pair.first << "-" << pair.second;
      EXPECT_GE(within, 0.9) << id << " " << pair.first << "-" << pair.second;
      EXPECT_GE(completeness, 0.7) << id << " " << pair.first << "-" << pair.second;
      own.emplace(pair, std::move(grid));
    }
    // The view's pairs with its two neighbours on either side see it alike.
    const auto before = own.find(Pair{id - 1, id});
    const auto after = own.find(Pair{id, id + 1});
    if (before != own.end() && after != own.end()) {
      std::vector<double> differences;
      for (size_t c = 0; c < before->second.depth.size(); ++c) {
        const double a = before->second.depth[c], b = after->second.depth[c];
        if (a > 0 && b > 0) differences.push_back(std::abs(a - b) / b);
      }
      const double median = quantile(differences, 0.5);
      std::cout << "view " << id << ": pairs " << id - 1 << "-" << id << " and " << id << "-"
                << id + 1 << " differ by " << median * 100 << " % (median)\n";
      EXPECT_LE(median, 0.005) << id;
    }
  }

  // The clustered cloud: each point in front of and inside the views that see it, and at their
  // reference depth.
  KVT::Tracks merged, clusters;
  for (const auto& [pair, cloud] : clouds) merged.insert(merged.end(), cloud.begin(), cloud.end());
  KVT::Tracks::cluster(merged, clusters);
  keepViewsSeeingTheirClusters(clusters, 0, views);
  size_t checks = 0, agreeing = 0;
  // Where the misses lie: clusters that one pair alone saw, and depth edges.
  Tally byViews, byPlace;
  for (const KVT::Track& t : clusters) {
    const size_t seenBy = t.visibility.size();
    const std::string group = seenBy >= 5 ? "5 or more views" : std::to_string(seenBy) + " views";
    for (const int32_t id : t.visibility) {
      const KVT::View& view = *views.find(id);
      // A cluster takes the position of one member: others may have seen it a step aside.
      ASSERT_TRUE(inside(view, t.position, step)) << id;
      const DepthGrid& reference = references.at(id);
      double d = 0;
      const double r = reference.surfaceAt(view, t.position, &d);
      if (r == 0) continue;
      ++checks;
      const bool agrees = std::abs(d - r) <= 0.01 * r;
      if (agrees) ++agreeing;
      byViews.add(group, agrees);
      byPlace.add(nearDepthEdge(reference, reference.cellOf(view, t.position, &d))
                      ? "at a depth edge"
                      : "elsewhere",
                  agrees);
    }
  }
  const double share = double(agreeing) / double(std::max<size_t>(checks, 1));
  std::cout << clusters.size() << " clusters: " << share * 100
            << " % of their views' depths within 1 % of the reference\n";
  byViews.print("view depths of clusters");
  byPlace.print("view depths of clusters");
  EXPECT_GE(share, 0.95);
}

// The plaza before the façade, seen from 1.7 m above it at a grazing angle: its depth changes
// faster from row to row than a window facing the camera can follow, so that the pair's depths
// there scatter and the other view confirms few of them. The photos stand upright: the matching
// also sweeps level planes there, and the pair's cloud holds the plaza. Points of the clustered
// cloud of photos 0 and 1 in the bottom quarter of photo 0, and those on the plaza's plane (its
// survey: n . X = 2.033 within 1 % of the depth).
TEST(DepthMapsSurvey, ThePlazaSeenAtAGrazingAngleIsMatchedOnItsPlane) {
  std::optional<testing::SurveyedBlock> block = testing::orthonormalHerzJesusBlock();
  if (!block) GTEST_SKIP() << "the shared photo sets are absent";
  testing::TempDir temp;
  KVT::Views made, views;
  KVT::Tracks tiePoints;
  ASSERT_TRUE(testing::makeViewsOf(block->calib, temp.path(), made, tiePoints));
  ASSERT_TRUE(testing::capture([&] {
                return made.save(temp.path() / "views.bin") &&
                       views.load(temp.path() / "views.bin", 1, {});
              }).ok);
  const std::vector<int32_t> ids = views.ids();
  KVT::Pairs pairs;
  pairs.insert({ids[0], ids[1]});
  KVT::Tracks cloud;
  DenseCloudExtractor e;
  e.views = &views;
  e.pairs = &pairs;
  e.output = &cloud;
  e.sampling = 0.5;  // one depth sample every 4 pixels, as the chain matches
  const testing::Printed printed = testing::capture([&] { return e.computeDenseCloud(); });
  ASSERT_TRUE(printed.ok) << printed.out << printed.err;
  const KVT::View& view = *views.find(ids[0]);
  const KVT::Vec3 n{0.0459, -0.0232, 0.9987};
  size_t bottom = 0, plaza = 0;
  for (const KVT::Track& t : cloud) {
    double d = 0;
    const std::array<double, 2> uv = KVT::projectPoint(view.camera.projection, t.position, &d);
    if (!(d > 0) || uv[1] < 0.75 * view.imageHeight() || uv[1] > view.imageHeight() || uv[0] < 0 ||
        uv[0] > view.imageWidth())
      continue;
    ++bottom;
    plaza += std::abs(KVT::dot(n, t.position) - 2.033) < 0.01 * d;
  }
  std::cout << cloud.size() << " points, " << bottom << " in photo 0's bottom quarter, " << plaza
            << " on the plaza's plane\n";
  // Planes facing the camera alone: 8972 in the bottom quarter, 3957 on the plaza; level planes
  // too: 14667 and 9630.
  EXPECT_GE(bottom, 12000u);
  EXPECT_GE(plaza, 7000u);
}

}  // namespace
}  // namespace lvx::reconstruction
