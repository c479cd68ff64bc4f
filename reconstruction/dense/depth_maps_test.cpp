#include "reconstruction/dense/depth_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/gpu_context.h"
#include "core/gpu_context_internal.h"
#include "data/grey_image.h"
#include "data/image_file.h"
#include "data/upright_vertical.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/dense/dense_cloud_testing.h"
#include "reconstruction/dense/depth_maps_internal.h"
#include "reconstruction/dense/ground_plane.h"
#include "reconstruction/dense/matching_cost_testing.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using KVT::Vec3;
using KVT::operator-;
using KVT::operator+;
using KVT::operator*;
using lvx::testing::capture;

TEST(DepthMapArithmetic, PixelBudgetTakesTheSmallerBound) {
  constexpr uint64_t kMB = 1024 * 1024;
  const struct {
    uint64_t memory, pixels, step, bytes, expected;
  } cases[] = {
      {2048 * kMB, 4000 * 3000, 8, 4, 73470573},
      {2048 * kMB, 4000 * 3000, 1, 4, 1791560},
      // The depth maps alone exceed the memory: the second bound decides, no wrap.
      {1000, 4000 * 3000, 1, 4, 3 * 1000 / (32 + 3564)},
      {1000, 4000 * 3000, 1, 1, 3 * 1000 / (8 + 3564)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(depth_maps::pixelBudget(c.memory, c.pixels, c.step, c.bytes), c.expected)
        << c.memory << " " << c.step;
  EXPECT_EQ(depth_maps::tileOverlap(3, 5), 224);
  EXPECT_EQ(depth_maps::tileOverlap(3, 30), std::numeric_limits<int32_t>::max());
}

TEST(DepthMapArithmetic, SweepDepthsAdvanceAndRefuseEndlessSweeps) {
  const std::vector<double> depths = depth_maps::sweepDepths(2.0, 3.0, 0.01, 16);
  ASSERT_EQ(depths.size(), 3u);  // 2, 2.32, 2.6912; 3.1218 > 3 stops
  EXPECT_DOUBLE_EQ(depths[1], 2.32);
  EXPECT_EQ(depth_maps::sweepDepths(2.0, 1.0, 0.01, 1).size(), 1u);  // always one plane
  for (const double dmin : {0.0, -1.0, std::nan("")})
    EXPECT_TRUE(depth_maps::sweepDepths(dmin, 3.0, 0.01, 1).empty()) << dmin;
  EXPECT_TRUE(depth_maps::sweepDepths(1e-300, 1e300, 1e-6, 1).empty());
}

TEST(DepthMapArithmetic, TheOtherDepthMapConfirmsUpToThreeDepthFactors) {
  EXPECT_TRUE(depth_maps::depthConfirmed(1.0, 1.75, 0.25));  // exactly 3 d f
  EXPECT_TRUE(depth_maps::depthConfirmed(1.0, 0.25, 0.25));
  EXPECT_FALSE(depth_maps::depthConfirmed(1.0, std::nextafter(1.75, 2.0), 0.25));
  EXPECT_FALSE(depth_maps::depthConfirmed(1.0, 0.0, 0.25));  // never drawn
}

// A map of a depth edge, 1 in column 0 and 2 in column 1: a sample mixed across it lies on
// neither surface and confirms nothing, not even the depth it mixes to.
TEST(DepthMapArithmetic, ADepthMixedAcrossAnEdgeConfirmsNothing) {
  KVT::Image<float> map(2, 2);
  for (int y = 0; y < 2; ++y) {
    map(0, y) = 1.0f;
    map(1, y) = 2.0f;
  }
  const struct {
    double x, d2;
    bool confirmed;
  } cases[] = {
      {0.0, 1.0, true},    // on the foreground sample, which alone is read
      {1.0, 2.0, true},    // on the background sample
      {0.5, 1.5, false},   // the mixed depth: |d2 - d'| = 0, but both samples disagree
      {0.01, 1.0, false},  // the background sample is read too
      {0.0, 1.5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(depth_maps::depthConfirmedAt(map, c.x, 0.0, c.d2, 0.01), c.confirmed)
        << "x " << c.x << ", depth " << c.d2;
}

// A surface seen at a grazing angle changes its depth by more than the tolerance from one sample
// to the next, about as much as next to them; across an edge the map steps.
TEST(DepthMapArithmetic, ADepthMixedAlongASlopeConfirmsButNotAcrossAnEdge) {
  const auto mapOf = [](const std::vector<float>& row) {
    KVT::Image<float> map(int(row.size()), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < map.width(); ++x) map(x, y) = row[std::size_t(x)];
    return map;
  };
  const KVT::Image<float> slope = mapOf({1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f});
  const KVT::Image<float> edge = mapOf({1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f});
  const KVT::Image<float> noisy = mapOf({1.0f, 1.12f, 1.18f, 1.31f, 1.42f, 1.5f});
  const KVT::Image<float> hole = mapOf({1.0f, 1.1f, 0.0f, 1.3f, 1.4f, 1.5f});
  const struct {
    const KVT::Image<float>* map;
    double x, y, d2;
    bool confirmed;
  } cases[] = {
      {&slope, 2.5, 1.0, 1.25, true},   // 4 % from each sample, straight across
      {&slope, 2.5, 1.5, 1.25, true},   // mixed down the columns too, which are flat
      {&slope, 2.5, 1.0, 1.35, false},  // the mixed depth itself disagrees
      {&slope, 0.5, 1.0, 1.05, false},  // no sample left of the mix to show the run
      {&edge, 2.5, 1.0, 1.5, false},    // between the two surfaces
      {&edge, 2.01, 1.0, 1.01, false},  // the background sample is read too
      {&edge, 1.0, 1.0, 1.0, true},     // on the foreground alone
      {&hole, 1.5, 1.0, 1.15, false},   // an unmatched sample next to the mix
  };
  for (const auto& c : cases)
    EXPECT_EQ(depth_maps::depthConfirmedAt(*c.map, c.x, c.y, c.d2, 0.01), c.confirmed)
        << "x " << c.x << ", y " << c.y << ", depth " << c.d2;
}

TEST(DepthMapArithmetic, RefinementTakesTheFirstLowestSampleThatMatched) {
  std::vector<float> costs(depth_maps::kRefinementSamples, 1.0f);
  // Nothing drawn (all at the clear value): no sample, the point keeps its position.
  EXPECT_FALSE(depth_maps::lowestSample(costs.data()));
  costs[20] = 0.4f;
  costs[5] = 0.2f;
  costs[30] = 0.2f;
  const auto best = depth_maps::lowestSample(costs.data());
  ASSERT_TRUE(best);
  EXPECT_EQ(best->sample, 5);
  EXPECT_EQ(best->cost, 0.2f);
}

TEST(DepthMapArithmetic, RowSumsShareALayoutWhereLevelsShareARowSpacing) {
  const struct {
    int levels, window, step;
    std::vector<std::array<int, 4>> groups;  // first, count, row spacing, margin
    bool pays;
  } cases[] = {
      // Windows of neighbouring pixels overlap at every level: the row sweep.
      {5, 3, 2, {{0, 1, 1, 3}, {1, 4, 2, 24}}, true},
      {5, 3, 1, {{0, 4, 1, 24}, {4, 1, 1, 48}}, true},
      {3, 3, 2, {{0, 1, 1, 3}, {1, 2, 2, 6}}, true},
      // One pixel every 8: level 0's windows do not overlap, the default sweep reads less.
      {5, 3, 8, {{0, 1, 1, 3}, {1, 1, 2, 3}, {2, 1, 4, 3}, {3, 2, 8, 6}}, false},
      {3, 3, 8, {{0, 1, 1, 3}, {1, 1, 2, 3}, {2, 1, 4, 3}}, false},
      {5, 3, 3, {{0, 4, 1, 24}, {4, 1, 1, 48}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.levels << " levels, step " << c.step);
    std::vector<std::array<int, 4>> groups;
    for (const RowSumLevels& g : rowSumLevels(c.levels, c.window, c.step))
      groups.push_back({g.first, g.count, g.rowSpacing, g.margin});
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(depth_maps::rowSweepPays(c.step, c.window, c.levels), c.pays);
  }
}

TEST(DepthMapArithmetic, TheRowSweepDrawsTheCopiesAQuarterOfTheMemoryHolds) {
  auto view = [](int w, int h) {
    KVT::View v;
    v.imageRectangle = KVT::Box2i(0, 0, w - 1, h - 1);
    return v;
  };
  constexpr uint64_t kKB = 1024;
  // 640 x 480 at step 2, 3 levels: 320 columns of 240 window sums and of 60 strips of 4 costs x 3
  // levels, and each level's row sums in 80 strips of 4 columns with a layer of their products,
  // 485 rows of level 0 and 252 of each other, 16 bytes each: 10.9 MB a copy; and once image1's
  // row samples, 645 x 485 of level 0 and 332 x 252 x 2 of the others, 7.7 MB.
  const uint64_t copy = (320ull * (240 + 60) * 3 + 80ull * 5 * (485 + 252 * 2)) * 16;
  const uint64_t shared = (645ull * 485 + 332ull * 252 * 2) * 16;
  const struct {
    KVT::View other;
    int step, maxTexture;
    uint64_t memory;
    int copies;
  } cases[] = {
      {view(640, 480), 2, 8192, 1024 * kKB * kKB, 8},         // at most 8
      {view(640, 480), 2, 8192, 90000 * kKB, 1},              // the tiled run below
      {view(640, 480), 2, 8192, 4 * (shared + 3 * copy), 3},  // a quarter of the memory
      {view(640, 480), 2, 8192, 4 * (shared + copy), 1},      //
      {view(640, 480), 2, 8192, 4 * (shared + copy) - 1, 0},  //
      {view(640, 480), 8, 8192, 1024 * kKB * kKB, 0},         // does not pay
      {view(641, 480), 2, 8192, 1024 * kKB * kKB, 0},         // not a whole number of steps
      {view(640, 480), 2, 644, 1024 * kKB * kKB, 0},          // level 0's samples too wide
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        depth_maps::rowSweepCopies(view(640, 480), c.other, c.step, 3, 3, c.maxTexture, c.memory),
        c.copies)
        << c.other.imageWidth() << " step " << c.step << " memory " << c.memory;
}

class DepthMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
    ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  }
  void TearDown() override { KVT::setMemoryQueryOverride(nullptr); }

  static const testing::SyntheticScene& scene(const KVT::Vec3& offset = {0, 0, 0}) {
    static std::map<double, testing::SyntheticScene> scenes;
    auto found = scenes.find(offset[0]);
    if (found == scenes.end()) {
      testing::SyntheticSceneOptions options;
      options.surface = testing::SceneSurface::kHeightfield;
      options.width = 640;
      options.height = 480;
      options.offset = offset;
      found = scenes.emplace(offset[0], *testing::renderSyntheticScene(options)).first;
    }
    return found->second;
  }

  // A scene of 640 x 480 photos whose cameras' axes make `tilt` with the vertical and share `arc`
  // of their ring.
  static std::optional<testing::SyntheticScene> sceneSeenFromTheSide(testing::SceneSurface surface,
                                                                     double tilt, double arc) {
    testing::SyntheticSceneOptions options;
    options.surface = surface;
    options.width = 640;
    options.height = 480;
    options.tilt = tilt;
    options.arc = arc;
    return testing::renderSyntheticScene(options);
  }

  // One depth sample every `step` pixels: 8 takes the default sweep, 2 the row sweep.
  // With `upright`, the world's vertical that the scene's upright photos show.
  static KVT::Tracks match(const testing::SyntheticScene& s, int a, int b, int refine,
                           std::string* out = nullptr, float threshold = 0.3f, int step = 8,
                           int levels = 3, bool upright = false) {
    std::vector<KVT::Matrix_3> rotations;
    for (const KVT::View& v : s.views) rotations.push_back(v.camera.rotation);
    const std::optional<KVT::Vec3> vertical =
        upright ? data::uprightVertical(rotations) : std::optional<KVT::Vec3>();
    EXPECT_EQ(vertical.has_value(), upright);
    KVT::Tracks tracks;
    const testing::Printed printed = capture([&] {
      return computeDepthMaps(s.views[size_t(a)], s.views[size_t(b)], step, threshold, 3, levels,
                              refine, tracks, false, false, vertical);
    });
    EXPECT_TRUE(printed.ok) << printed.err;
    // A pair that matches has nothing to report on the error stream, whichever sweep it takes.
    EXPECT_EQ(printed.err, "") << "step " << step;
    if (out) *out = printed.out;
    return tracks;
  }
};

TEST_F(DepthMapsTest, PointsOfAHeightfieldPairLieOnItWithItsNormals) {
  const testing::SyntheticScene& s = scene();
  std::string out;
  const KVT::Tracks tracks = match(s, 0, 1, 1, &out);
  EXPECT_NE(out.find("Size: 640 x 480 - 640 x 480\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GPU memory: 1024/1024 MB\n-> Selected GPU memory limit: 1024 MB\n"),
            std::string::npos);
  EXPECT_NE(out.find(" points\nEstimating normals... OK\nRefining point positions... OK\n"),
            std::string::npos);
  // Both views see most of the surface: thousands of the 2 x 4800 depth samples survive.
  ASSERT_GT(tracks.size(), 3000u);
  const testing::CloudErrors e = testing::cloudErrors(s, tracks);
  std::cout << "pair 0-1: " << tracks.size() << " points, median error " << e.medianDistance
            << " (sampling " << e.medianSampling << "), within 2 accuracies "
            << e.withinTwoAccuracies << ", median normal error " << e.medianNormalDegrees << "\n";
  EXPECT_LE(e.medianDistance, 0.5 * e.medianSampling);
  EXPECT_GE(e.withinTwoAccuracies, 0.9);
  EXPECT_LT(e.medianNormalDegrees, 10.0);
  for (const KVT::Track& t : tracks) {
    ASSERT_TRUE(t.visibility.empty());
    ASSERT_GE(t.weight, 0.0f);
    ASSERT_LE(t.weight, 1.0f);
  }
}

// Both sweeps: the default one (a pixel every 8) and the row sweep (every 2, and every pixel, where
// one group holds all three levels and its strips lie 1, 2 and 4 columns apart), which adds the
// same window samples in another order.
TEST_F(DepthMapsTest, WithoutRefinementTheGpuCostIsTheReferenceCostAtALocalMinimum) {
  const testing::SyntheticScene& s = scene();
  const KVT::View& v1 = s.views[0];
  const KVT::View& v2 = s.views[1];
  const auto image1 = testing::costPyramid(v1.colorImage, 3);
  const auto image2 = testing::costPyramid(v2.colorImage, 3);
  const double f = 4.0 / std::max(v1.camera.fx, v1.camera.fy);
  for (const int step : {8, 2, 1}) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const KVT::Tracks tracks = match(s, 0, 1, 0, nullptr, 0.3f, step);
    ASSERT_GT(tracks.size(), 3000u);
    std::vector<double> differences;
    int minima = 0, checked = 0;
    for (const KVT::Track& t : tracks) {
      ASSERT_EQ(t.normal, (std::array<float, 3>{0, 0, 0}));
      double d = 0;
      const std::array<double, 2> uv = KVT::projectPoint(v1.camera.projection, t.position, &d);
      // Points of the first view's depth map sit on the centres of its step x step cells.
      const double cx = (uv[0] - (step - 1) / 2.0) / step;
      const double cy = (uv[1] - (step - 1) / 2.0) / step;
      if (std::abs(cx - std::round(cx)) > 1e-3 || std::abs(cy - std::round(cy)) > 1e-3) continue;
      if (++checked % 5 != 0) continue;
      const double s0 = (uv[0] + 0.5) / 640, t0 = (uv[1] + 0.5) / 480;
      auto cost = [&](double depth) {
        return testing::referenceCost(image1, image2, s0, t0,
                                      testing::frontoParallelMap(v1, v2, depth), 3, 3);
      };
      const double here = cost(d);
      differences.push_back(std::abs(here - (1.0 - t.weight)));
      if (here <= cost(d * (1 + f)) + 0.01 && here <= cost(d / (1 + f)) + 0.01) ++minima;
    }
    ASSERT_GT(differences.size(), 200u);
    std::sort(differences.begin(), differences.end());
    EXPECT_LT(differences[differences.size() / 2], 0.01);
    EXPECT_LT(differences[differences.size() * 95 / 100], 0.05);
    EXPECT_GE(minima, int(0.9 * double(differences.size())));
  }
}

// At 5 levels the row sweep's coarser row sums lie in strips of columns 1, 2, 4 and 8 apart, and
// levels 3 and 4 are costed once per 2 and 4 depths; where its textures do not fit, the same pair
// takes the default sweep, which must find the same depths at the same costs, but for rounding:
// on a surface seen from above, swept by planes facing the cameras, and on ground seen from the
// side, where both sweeps add level planes under the scene's upright photos.
TEST_F(DepthMapsTest, TheRowSweepFindsTheDefaultSweepsDepthsAndCosts) {
  const std::optional<testing::SyntheticScene> side =
      sceneSeenFromTheSide(testing::SceneSurface::kPlane, 1.3, 0.6);
  ASSERT_TRUE(side);
  for (const testing::SyntheticScene* s : {&scene(), &*side}) {
    const bool ground = s == &*side;
    SCOPED_TRACE(ground ? "ground seen from the side" : "surface seen from above");
    KVT::setMemoryQueryOverride(nullptr);
    constexpr uint64_t kMB = 1024 * 1024;
    ASSERT_EQ(depth_maps::rowSweepCopies(s->views[0], s->views[1], 2, 3, 5, 8192, 1024 * kMB), 8);
    ASSERT_EQ(depth_maps::rowSweepCopies(s->views[0], s->views[1], 2, 3, 5, 8192, 100 * kMB), 0);
    // Each point by the view and the map cell it was found in: its depth there and its weight.
    auto byCell = [&](const KVT::Tracks& tracks) {
      std::map<std::pair<int, long>, std::pair<double, float>> cells;
      for (const KVT::Track& t : tracks)
        for (int v = 0; v < 2; ++v) {
          double d = 0;
          const std::array<double, 2> uv =
              KVT::projectPoint(s->views[size_t(v)].camera.projection, t.position, &d);
          const double cx = (uv[0] - 0.5) / 2, cy = (uv[1] - 0.5) / 2;
          if (std::abs(cx - std::round(cx)) > 1e-3 || std::abs(cy - std::round(cy)) > 1e-3)
            continue;
          cells[{v, std::lround(cy) * 320 + std::lround(cx)}] = {d, t.weight};
          break;
        }
      return cells;
    };
    // Both views' passes sweep along the ground where it slants away from them, and only there.
    const auto groundPasses = [](const std::string& out) {
      size_t n = 0;
      for (size_t at = out.find("along the ground"); at != std::string::npos;
           at = out.find("along the ground", at + 1))
        ++n;
      return n;
    };
    std::string out;
    const auto rows = byCell(match(*s, 0, 1, 0, &out, 0.3f, 2, 5, true));
    EXPECT_EQ(groundPasses(out), ground ? 2u : 0u) << out;
    static constexpr uint32_t kDefaultSweepMemory = 100 * 1024;
    KVT::setMemoryQueryOverride([](uint32_t& total, uint32_t& available) {
      total = available = kDefaultSweepMemory;
      return true;
    });
    const auto plain = byCell(match(*s, 0, 1, 0, &out, 0.3f, 2, 5, true));
    EXPECT_EQ(groundPasses(out), ground ? 2u : 0u) << out;
    ASSERT_GT(plain.size(), 20000u);
    size_t common = 0, same = 0;
    for (const auto& [cell, found] : rows) {
      const auto other = plain.find(cell);
      if (other == plain.end()) continue;
      ++common;
      const auto [d, w] = found;
      // Level 0 carries three quarters of the weight, and its costs from row sums differ from the
      // window's by rounding.
      if (std::abs(d - other->second.first) <= 1e-5 * d &&
          std::abs(w - other->second.second) <= 3e-4)
        ++same;
    }
    std::cout << rows.size() << " and " << plain.size() << " cells, " << common << " in both, "
              << same << " of them alike\n";
    EXPECT_GE(double(common), 0.995 * double(std::max(rows.size(), plain.size())));
    EXPECT_GE(double(same), 0.995 * double(common));
  }
}

// The ground sweep draws a plane of a view's family only where the other view sees it: the five
// conditions hold exactly where the plane's point at the pixel projects in front of the other view
// and within its pixels, for pairs and planes whose points fall partly outside it or behind it.
TEST_F(DepthMapsTest, ThePixelsWhereTheOtherViewSeesAPlaneAreThoseItsPointsProjectInto) {
  const std::optional<testing::SyntheticScene> side =
      sceneSeenFromTheSide(testing::SceneSurface::kPlane, 1.3, 0.6);
  ASSERT_TRUE(side);
  const struct {
    const testing::SyntheticScene* scene;
    int x, w;
    InverseDepthPlane inverse;  // over x's pixels
    double depth;
  } cases[] = {
      {&*side, 0, 1, {0, 1.0 / 480, 0.2}, 1.0},
      {&*side, 1, 0, {0, 1.0 / 480, 0.2}, 3.0},
      {&*side, 0, 3, {1.0 / 640, 0.5 / 480, 0.1}, 2.0},    // rows that slant
      {&*side, 3, 0, {-0.5 / 640, 2.0 / 480, 0.05}, 0.5},  // near: partly behind the other view
      {&scene(), 0, 1, {0, 0, 1}, 1.0},                    // the planes facing the camera
      {&scene(), 1, 0, {0.2 / 640, 0, 0.9}, 40.0},         // far
  };
  for (const auto& c : cases) {
    const KVT::View& x = c.scene->views[size_t(c.x)];
    const KVT::View& w = c.scene->views[size_t(c.w)];
    SCOPED_TRACE(::testing::Message() << "views " << c.x << " and " << c.w << " at " << c.depth);
    const std::array<InverseDepthPlane, 5> seen = depth_maps::seenWithin(x, w, c.inverse, c.depth);
    size_t inside = 0, outside = 0;
    for (int v = 0; v < x.imageHeight(); v += 4)
      for (int u = 0; u < x.imageWidth(); u += 4) {
        if (!(c.inverse.at(u, v) > 0)) continue;  // not a point of the plane
        double d2 = 0;
        const std::array<double, 2> uv = KVT::projectPoint(
            w.camera.projection, x.backProject(u, v, c.depth / c.inverse.at(u, v)), &d2);
        const double margin = std::min({uv[0] + 0.5, w.imageWidth() - 0.5 - uv[0], uv[1] + 0.5,
                                        w.imageHeight() - 0.5 - uv[1]});
        // Points on an edge within rounding tell nothing.
        if (std::abs(margin) < 1e-6 || std::abs(d2) < 1e-9) continue;
        const bool projects = d2 > 0 && margin > 0;
        const bool holds = std::all_of(seen.begin(), seen.end(),
                                       [&](const InverseDepthPlane& f) { return f.at(u, v) >= 0; });
        EXPECT_EQ(holds, projects)
            << "pixel " << u << " " << v << " at " << uv[0] << " " << uv[1] << " depth " << d2;
        (projects ? inside : outside) += 1;
        if (holds != projects) return;
      }
    std::cout << inside << " pixels seen, " << outside << " not\n";
    EXPECT_GT(inside, 100u);
    EXPECT_GT(outside, 100u);
  }
}

// The window map of the plane through `q` with normal `n`: each sample's ray of view 1 meets the
// plane, and the point is projected into view 2.
testing::WindowMap planeMap(const KVT::View& view1, const KVT::View& view2, const Vec3& n,
                            const Vec3& q) {
  return [&view1, &view2, n, q](double s, double t) -> std::optional<std::array<double, 2>> {
    const Vec3& c = view1.camera.center;
    const Vec3 ray =
        view1.backProject(s * view1.imageWidth() - 0.5, t * view1.imageHeight() - 0.5, 1.0) - c;
    const double along = KVT::dot(n, ray);
    if (std::abs(along) < 1e-12) return std::nullopt;
    const double e = KVT::dot(n, q - c) / along;
    const Vec3 x = c + e * ray;
    const double d = view2.camera.projection.applyRow(2, x);
    if (!(e > 0) || !(d > 0)) return std::nullopt;
    const double u = view2.camera.projection.applyRow(0, x) / d;
    const double v = view2.camera.projection.applyRow(1, x) / d;
    return std::array<double, 2>{(u + 0.5) / view2.imageWidth(), (v + 0.5) / view2.imageHeight()};
  };
}

// A refined point sits on the sample of lowest cost along its ray: its weight is 1 - the cost of
// the plane through it with its normal, and the samples one step before and after cost no less.
TEST_F(DepthMapsTest, RefinedPointsSitAtTheLowestReferenceCostAlongTheirRays) {
  const testing::SyntheticScene& s = scene();
  const KVT::Tracks tracks = match(s, 0, 1, 1);
  ASSERT_GT(tracks.size(), 3000u);
  const std::vector<testing::CostLevel> images[2] = {
      testing::costPyramid(s.views[0].colorImage, 3),
      testing::costPyramid(s.views[1].colorImage, 3)};
  std::vector<double> differences;
  int minima = 0, checked = 0, sampled = 0;
  for (const KVT::Track& t : tracks) {
    if (t.weight == 0 || ++checked % 5 != 0) continue;
    ++sampled;
    // The view whose depth map made the point: it lies on the ray through one of its 8 x 8 cells'
    // centres, and the refinement keeps it there.
    for (int x = 0; x < 2; ++x) {
      const KVT::View& v1 = s.views[size_t(x)];
      const KVT::View& v2 = s.views[size_t(1 - x)];
      const std::array<double, 2> uv = KVT::projectPoint(v1.camera.projection, t.position);
      const double cx = (uv[0] - 3.5) / 8, cy = (uv[1] - 3.5) / 8;
      if (std::abs(cx - std::round(cx)) > 1e-3 || std::abs(cy - std::round(cy)) > 1e-3) continue;
      const Vec3 n{t.normal[0], t.normal[1], t.normal[2]};
      const Vec3 step =
          (2.0 * t.accuracy / 16.0) * (v1.backProject(uv[0], uv[1], 1.0) - v1.camera.center);
      auto cost = [&](const Vec3& q) {
        return testing::referenceCost(images[x], images[1 - x], (uv[0] + 0.5) / 640,
                                      (uv[1] + 0.5) / 480, planeMap(v1, v2, n, q), 3, 3);
      };
      const double here = cost(t.position);
      differences.push_back(std::abs(here - (1.0 - t.weight)));
      if (here <= cost(t.position + step) + 1e-4 && here <= cost(t.position - step) + 1e-4)
        ++minima;
      break;
    }
  }
  ASSERT_GT(differences.size(), 500u);
  EXPECT_GE(double(differences.size()), 0.99 * sampled);
  std::sort(differences.begin(), differences.end());
  std::cout << differences.size() << " refined points checked: weight against the reference cost "
            << "median " << differences[differences.size() / 2] << ", 95th percentile "
            << differences[differences.size() * 95 / 100] << "; " << minima
            << " at a local minimum\n";
  // The cost changes by about 1e-3 a step: a point moved to the neighbour of its sample, or
  // weighed by the neighbour's cost, fails these.
  EXPECT_LT(differences[differences.size() / 2], 1e-4);
  EXPECT_LT(differences[differences.size() * 95 / 100], 1e-3);
  EXPECT_GE(minima, int(0.9 * double(differences.size())));
}

// The threshold only decides which pixels keep their best depth, never which depth is best: a
// pixel that finds a depth below the threshold finds the same depth and cost under a slightly
// higher one.
TEST_F(DepthMapsTest, TheThresholdKeepsPixelsWithoutChangingTheirBestDepth) {
  const testing::SyntheticScene& s = scene();
  const KVT::Tracks strict = match(s, 0, 1, 0, nullptr, 0.3f);
  const KVT::Tracks loose = match(s, 0, 1, 0, nullptr, 0.32f);
  ASSERT_GT(strict.size(), 3000u);
  std::map<KVT::Vec3, float> looseWeights;
  for (const KVT::Track& t : loose) looseWeights[t.position] = t.weight;
  size_t same = 0, belowInLoose = 0;
  for (const KVT::Track& t : strict) {
    const auto found = looseWeights.find(t.position);
    if (found != looseWeights.end() && found->second == t.weight) ++same;
  }
  for (const KVT::Track& t : loose) belowInLoose += 1 - t.weight < 0.3f;
  std::cout << strict.size() << " points under 0.3, " << loose.size() << " under 0.32 ("
            << belowInLoose << " of them under 0.3), " << same << " the same\n";
  // The other view's confirmation samples a fuller map under the higher threshold, which may
  // confirm or drop a point next to a hole of the stricter map: a few points may differ.
  EXPECT_GE(double(same), 0.99 * double(strict.size()));
  EXPECT_GE(double(same), 0.99 * double(belowInLoose));
  EXPECT_GT(loose.size(), strict.size());
}

TEST_F(DepthMapsTest, AFarSceneGivesTheSameCloudRelativeToItsOffset) {
  const Vec3 offset{5e5, -3e5, 200};
  const KVT::Tracks near = match(scene(), 0, 1, 1);
  KVT::Tracks far = match(scene(offset), 0, 1, 1);
  for (KVT::Track& t : far) t.position = t.position - offset;
  ASSERT_GT(near.size(), 3000u);
  EXPECT_NEAR(double(far.size()), double(near.size()), 0.01 * double(near.size()));
  const double sampling = near[near.size() / 2].sampling;
  EXPECT_GE(testing::fractionWithin(far, near, 0.1 * sampling), 0.97);
}

TEST_F(DepthMapsTest, TiledViewsAgreeWithTheUntiledRun) {
  // About 2.9 MB: a budget of some 100 000 pixels splits each view into 2 x 2 tiles for the
  // default sweep. The row sweep needs 18.6 MB for one copy of its sums and image1's row samples
  // in a quarter of the memory: with 90 MB it draws one copy, and the views are split into 1 x 2
  // tiles.
  static uint32_t budget = 0;
  const struct {
    int step;
    uint32_t kilobytes;
    const char* split;
  } cases[] = {{8, 2900, "2x2"}, {2, 90000, "1x2"}};
  for (const auto& [step, kilobytes, split] : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    ASSERT_EQ(depth_maps::rowSweepCopies(scene().views[0], scene().views[1], step, 3, 3, 8192,
                                         uint64_t(kilobytes) * 1024) > 0,
              step == 2);
    KVT::setMemoryQueryOverride(nullptr);
    const KVT::Tracks whole = match(scene(), 0, 1, 1, nullptr, 0.3f, step);
    budget = kilobytes;
    KVT::setMemoryQueryOverride([](uint32_t& total, uint32_t& available) {
      total = available = budget;
      return true;
    });
    std::string out;
    const KVT::Tracks tiled = match(scene(), 0, 1, 1, &out, 0.3f, step);
    EXPECT_NE(out.find(std::string("View of dimensions 640x480 is split into ") + split + " tiles"),
              std::string::npos)
        << out;
    ASSERT_GT(whole.size(), 3000u);
    EXPECT_NEAR(double(tiled.size()), double(whole.size()), 0.05 * double(whole.size()));
    const double sampling = whole[whole.size() / 2].sampling;
    EXPECT_GE(testing::fractionWithin(tiled, whole, sampling), 0.95);
  }
}

TEST_F(DepthMapsTest, AnUnknownGpuMemoryIsTakenAsOneGigabyteWithAWarning) {
  KVT::setMemoryQueryOverride([](uint32_t&, uint32_t&) { return false; });
  std::string out;
  match(scene(), 0, 1, 0, &out);
  EXPECT_NE(out.find("Warning: cannot evaluate GPU memory. Assuming 1024 MB\n"
                     "-> Selected GPU memory limit: 1024 MB\n"),
            std::string::npos)
      << out;
}

TEST_F(DepthMapsTest, APairOfFewerThanTwentyFivePointsLosesThemToTheNormals) {
  testing::SyntheticSceneOptions options;
  options.surface = testing::SceneSurface::kHeightfield;
  options.width = 24;
  options.height = 32;  // 3 x 4 depth samples per view
  const std::optional<testing::SyntheticScene> small = testing::renderSyntheticScene(options);
  ASSERT_TRUE(small);
  for (const int refine : {0, 1}) {
    KVT::Tracks tracks;
    const testing::Printed p = capture([&] {
      return computeDepthMaps(small->views[0], small->views[1], 8, 0.6f, 1, 1, refine, tracks,
                              false, false);
    });
    ASSERT_TRUE(p.ok) << p.err;
    if (refine == 0) {
      ASSERT_GT(tracks.size(), 0u) << p.out;
      ASSERT_LT(tracks.size(), 25u);
    } else {
      EXPECT_NE(p.out.find("Estimating normals... OK"), std::string::npos);
      EXPECT_TRUE(tracks.empty());
    }
  }
}

TEST_F(DepthMapsTest, ViewsWithoutAPositiveDepthRangeAreRefused) {
  for (const auto& [nearDepth, farDepth] :
       std::vector<std::pair<double, double>>{{0, 4}, {-1, 4}, {2, 2}, {2, 0}}) {
    KVT::View broken = scene().views[1];
    broken.nearDepth = nearDepth;
    broken.farDepth = farDepth;
    KVT::Tracks tracks;
    const testing::Printed p = capture([&] {
      return computeDepthMaps(scene().views[0], broken, 8, 0.3f, 3, 3, 1, tracks, false, false);
    });
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.err.find("Error: View 1 has no valid depth range"), std::string::npos) << p.err;
    EXPECT_TRUE(tracks.empty());
  }
}

TEST_F(DepthMapsTest, VersionOneAndGreyMatchingFindTheSurfaceToo) {
  const testing::SyntheticScene& s = scene();
  const struct {
    bool gray, algo1;
    int step;  // 2: the row sweep
  } cases[] = {{true, false, 8}, {false, true, 8}, {true, false, 2}};
  for (const auto& c : cases) {
    // Named copies: lambdas below capture them, which structured bindings cannot be in C++17.
    const bool gray = c.gray, algo1 = c.algo1;
    const int step = c.step;
    SCOPED_TRACE(::testing::Message() << gray << algo1 << " step " << step);
    // The scene's photos live in memory only: grey images are made from them here.
    KVT::View views[2] = {s.views[0], s.views[1]};
    for (KVT::View& v : views) {
      v.greyImage = KVT::Image<unsigned char>(v.imageWidth(), v.imageHeight());
      for (int y = 0; y < v.imageHeight(); ++y)
        for (int x = 0; x < v.imageWidth(); ++x) v.greyImage(x, y) = v.colorImage(x, y).g;
    }
    KVT::Tracks tracks;
    const testing::Printed p = capture([&] {
      return computeDepthMaps(views[0], views[1], step, 0.3f, 3, 3, 0, tracks, gray, algo1);
    });
    ASSERT_TRUE(p.ok) << p.err;
    ASSERT_GT(tracks.size(), 2000u);
    const testing::CloudErrors e = testing::cloudErrors(s, tracks);
    // Without refinement the depth steps, not the map's pixels, bound the error: the criterion
    // stays that of a pixel every 8 when the map is finer.
    EXPECT_LE(e.medianDistance, 0.5 * e.medianSampling * 8 / step);
    EXPECT_GE(e.withinTwoAccuracies, 0.9);
  }
}

// A clear sky is a smooth ramp of brightness, here of a grey level every three pixels across and
// every eight down, which a zero-mean correlation matches at every depth alike: no depth of it may
// come out.
// Ground as a person standing on it photographs it: the cameras' axes 15 degrees below the
// horizon, neighbours 8.6 degrees apart around the point they look at. Far off, its depth changes
// by more than the confirmation's tolerance from one depth sample to the next, yet it is one
// surface.
TEST_F(DepthMapsTest, AGroundSeenAtAGrazingAngleIsMatchedNearAndFar) {
  const std::optional<testing::SyntheticScene> s =
      sceneSeenFromTheSide(testing::SceneSurface::kPlane, 1.3, 0.6);
  ASSERT_TRUE(s);
  constexpr int kStep = 4;
  const KVT::Tracks tracks = match(*s, 0, 1, 1, nullptr, 0.3f, kStep, 5);
  // Nearer and farther than 3 in view 0: its depth samples on the ground that view 1 sees too
  // (within 1 % of its depth), and the points of both views.
  const KVT::View& a = s->views[0];
  constexpr double kFar = 3;
  std::array<double, 2> seen{}, points{};
  const std::vector<char> both = testing::samplesBothSee(*s, 0, 1, kStep);
  const int dw = a.imageWidth() / kStep;
  for (size_t n = 0; n < both.size(); ++n)
    if (both[n])
      seen[s->depths[0](int(n % dw) * kStep + kStep / 2, int(n / dw) * kStep + kStep / 2) >=
           kFar] += 1;
  for (const KVT::Track& t : tracks) {
    double depth = 0;
    KVT::projectPoint(a.camera.projection, t.position, &depth);
    points[depth >= kFar] += 1;
  }
  const testing::CloudErrors e = testing::cloudErrors(*s, tracks, 1.1);
  std::cout << "points per depth sample of view 0 that view 1 sees: " << points[0] / seen[0]
            << " nearer than " << kFar << ", " << points[1] / seen[1] << " farther; median error "
            << e.medianDistance << " (sampling " << e.medianSampling << ")\n";
  // Each of the two views' passes gives a point for most of its samples, far off as near.
  EXPECT_GT(points[0], 1.2 * seen[0]);
  EXPECT_GT(points[1], 1.2 * seen[1]);
  EXPECT_LE(e.medianDistance, 0.5 * e.medianSampling);
  EXPECT_GE(e.withinTwoAccuracies, 0.9);
}

// The same ground seen from pairs whose baselines grow: its disparity changes by 0.6 to 1.6 pixels
// from one row to the next, which a window facing the camera cannot follow, so that its cost is
// flat over a range of depths wider than their confirmation; windows on level planes, which the
// upright photos show, match it. Of each view's depth samples on ground the other sees, the share
// with a point within 1 % of the ground's depth.
TEST_F(DepthMapsTest, GroundWhoseDisparityChangesFromRowToRowIsMatchedOnItsPlane) {
  const std::optional<testing::SyntheticScene> s =
      sceneSeenFromTheSide(testing::SceneSurface::kPlane, 1.3, 0.6);
  ASSERT_TRUE(s);
  constexpr int kStep = 4;
  const struct {
    int a, b;
    double share;
  } cases[] = {{0, 1, 0.92}, {0, 2, 0.92}, {0, 3, 0.92}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pair " << c.a << "-" << c.b);
    const KVT::Tracks tracks = match(*s, c.a, c.b, 1, nullptr, 0.3f, kStep, 5, true);
    for (const auto& [k, o] : {std::pair{c.a, c.b}, {c.b, c.a}}) {
      const KVT::View& view = s->views[size_t(k)];
      const KVT::Image<float>& truth = s->depths[size_t(k)];
      const int dw = view.imageWidth() / kStep, dh = view.imageHeight() / kStep;
      // Samples on ground that the other view sees, and those with a point on it.
      const std::vector<char> seen = testing::samplesBothSee(*s, size_t(k), size_t(o), kStep);
      std::vector<char> found(seen.size(), 0);
      for (const KVT::Track& t : tracks) {
        double d = 0;
        const std::array<double, 2> uv = KVT::projectPoint(view.camera.projection, t.position, &d);
        // The view's own points sit on the centres of its cells.
        const double ci = (uv[0] - (kStep - 1) / 2.0) / kStep,
                     cj = (uv[1] - (kStep - 1) / 2.0) / kStep;
        const int i = int(std::lround(ci)), j = int(std::lround(cj));
        if (std::abs(ci - i) > 0.05 || std::abs(cj - j) > 0.05 || i < 0 || j < 0 || i >= dw ||
            j >= dh)
          continue;
        const double depth = truth(i * kStep + kStep / 2, j * kStep + kStep / 2);
        if (std::abs(d - depth) < 0.01 * depth) found[size_t(j * dw + i)] = 1;
      }
      double onGround = 0, confirmed = 0;
      for (size_t n = 0; n < seen.size(); ++n) {
        onGround += seen[n];
        confirmed += seen[n] && found[n];
      }
      ASSERT_GT(onGround, 1000);
      std::cout << "pair " << c.a << "-" << c.b << ", view " << k << ": " << confirmed << " of "
                << onGround << " ground samples with a point within 1 % of its depth\n";
      EXPECT_GE(confirmed / onGround, c.share);
    }
  }
}

TEST_F(DepthMapsTest, ASmoothRampLikeAClearSkyGivesNoPoint) {
  const testing::SyntheticScene& s = scene();
  for (const int step : {8, 2}) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    KVT::View views[2] = {s.views[0], s.views[1]};
    for (KVT::View& v : views) {
      // Images share their pixels when copied: the scene's must stay as they are.
      v.colorImage = KVT::Image<KVT::RGB<unsigned char>>(v.imageWidth(), v.imageHeight());
      for (int y = 0; y < v.imageHeight(); ++y)
        for (int x = 0; x < v.imageWidth(); ++x) {
          const auto level = static_cast<unsigned char>(20 + x * 7 / 20 + y / 8);
          v.colorImage(x, y) = {level, static_cast<unsigned char>(level + 10),
                                static_cast<unsigned char>(level + 20)};
        }
    }
    KVT::Tracks tracks;
    const testing::Printed p = capture([&] {
      return computeDepthMaps(views[0], views[1], step, 0.3f, 3, 3, 0, tracks, false, false);
    });
    ASSERT_TRUE(p.ok) << p.err;
    // Near either photo's border the windows of the coarser levels reach past it, where the ramp
    // ends.
    const int margin = 8;
    size_t inside = 0;
    for (const KVT::Track& t : tracks) {
      bool within = true;
      for (const KVT::View& v : views) {
        const std::array<double, 2> uv = KVT::projectPoint(v.camera.projection, t.position);
        within = within && uv[0] > margin && uv[1] > margin &&
                 uv[0] < v.imageWidth() - 1 - margin && uv[1] < v.imageHeight() - 1 - margin;
      }
      inside += within;
    }
    EXPECT_EQ(inside, 0u) << "of " << tracks.size() << "\n" << p.out;
  }
}

// Ground under a clear, textureless sky: next to the ground's far edge the matching windows of
// sky pixels still hold some of the ground's texture and correlate at its depth, and a point found
// there stands in the sky. Every point lies where both photos show the ground or its edge.
TEST_F(DepthMapsTest, NoPointStandsWhereEitherPhotoShowsSky) {
  std::optional<testing::SyntheticScene> s =
      sceneSeenFromTheSide(testing::SceneSurface::kHeightfield, 1.2, 0.9);
  ASSERT_TRUE(s);
  for (std::size_t k = 0; k < s->views.size(); ++k) {
    KVT::View& v = s->views[k];
    KVT::Image<KVT::RGB<unsigned char>> shown(v.imageWidth(), v.imageHeight());
    for (int y = 0; y < v.imageHeight(); ++y)
      for (int x = 0; x < v.imageWidth(); ++x)
        shown(x, y) =
            s->depths[k](x, y) > 0 ? v.colorImage(x, y) : KVT::RGB<unsigned char>{225, 235, 250};
    v.colorImage = shown;
  }
  // Sky: no pixel of the ground within 2 pixels.
  const auto inSky = [&](std::size_t k, const Vec3& p) {
    const std::array<double, 2> uv = KVT::projectPoint(s->views[k].camera.projection, p);
    const KVT::Image<float>& depth = s->depths[k];
    const int x = int(std::lround(uv[0])), y = int(std::lround(uv[1]));
    for (int j = std::max(0, y - 2); j <= std::min(depth.height() - 1, y + 2); ++j)
      for (int i = std::max(0, x - 2); i <= std::min(depth.width() - 1, x + 2); ++i)
        if (depth(i, j) > 0) return false;
    return true;
  };
  for (const int step : {8, 2}) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const KVT::Tracks tracks = match(*s, 0, 1, 1, nullptr, 0.3f, step);
    ASSERT_GT(tracks.size(), 1000u);
    std::size_t sky = 0;
    for (const KVT::Track& t : tracks) sky += inSky(0, t.position) || inSky(1, t.position);
    EXPECT_EQ(sky, 0u) << "of " << tracks.size();
  }
}

TEST_F(DepthMapsTest, NoPointIsMatchedIntoTheOtherViewsMask) {
  const testing::SyntheticScene& s = scene();
  const int w = s.views[1].imageWidth(), h = s.views[1].imageHeight();
  // View 1 sees nothing left of its middle column.
  KVT::Image<unsigned char> mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask(x, y) = x < w / 2 ? 0 : 255;
  testing::TempDir dir;
  ASSERT_TRUE(KVT::saveImage(KVT::greyAsRgb(mask), dir / "mask.png", 100));
  for (const auto& [grayCase, stepCase] :
       std::vector<std::pair<bool, int>>{{false, 8}, {true, 8}, {false, 2}}) {
    const bool gray = grayCase;
    const int step = stepCase;
    SCOPED_TRACE(::testing::Message() << (gray ? "grey" : "colour") << " step " << step);
    KVT::View views[2] = {s.views[0], s.views[1]};
    for (KVT::View& v : views) {
      v.greyImage = KVT::Image<unsigned char>(v.imageWidth(), v.imageHeight());
      for (int y = 0; y < v.imageHeight(); ++y)
        for (int x = 0; x < v.imageWidth(); ++x) v.greyImage(x, y) = v.colorImage(x, y).g;
    }
    views[1].maskName = (dir / "mask.png").string();
    KVT::Tracks tracks;
    const testing::Printed p = capture([&] {
      return computeDepthMaps(views[0], views[1], step, 0.3f, 3, 3, 0, tracks, gray, false);
    });
    ASSERT_TRUE(p.ok) << p.err;
    // The unmasked half still matches.
    EXPECT_GT(tracks.size(), 1000u);
    size_t masked = 0;
    for (const KVT::Track& t : tracks) {
      const std::array<double, 2> uv = KVT::projectPoint(views[1].camera.projection, t.position);
      if (uv[0] < w / 2 - 0.5) ++masked;
    }
    EXPECT_EQ(masked, 0u);
  }
}

}  // namespace
}  // namespace lvx::reconstruction
