/*
 * Computes layouts on a prepared synthetic project and compares tiles, names, boxes, views, pairs
 * and result codes with values worked out in the tests, partly by brute force. The fixture's tests
 * share one project and one reconstruction, so the tools run once, and each test changes the
 * tiling or region and recomputes. Settings carry over from test to test in the order written: the
 * first one reads the tile size chosen at set-up and must run before others set their own. The
 * flat-scene test builds a separate project.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "kernel/reconstruction/tile_box_testing.h"
#include "kernel/reconstruction/tiling_engine.h"
#include "testing/capture.h"

namespace {

using lvx::testing::boxContains;
using lvx::testing::medianResolution;
using lvx::testing::overlapVolume;
using lvx::testing::PreparedProject;
using lvx::testing::ScopedKernelLog;
using MasterKernel::InternalTile;
using MasterKernel::Reconstruction;
using MasterKernel::TileBox;
using MasterKernel::TilingMode;
using MasterKernel::TilingSettings;

// One prepared project shared by the tests of a suite: the tools run once.
class Layout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    project_ = new PreparedProject();
    lvx::testing::capture([] {
      // The block receives the reconstruction as a unique_ptr, so `reconstruction_` is a borrowed
      // pointer and the tear-down does not delete it.
      reconstruction_ =
          project_->block->addReconstruction(std::make_unique<Reconstruction>(project_->block, ""));
      // This first update runs the set-up, which also fills in the default region and tile size
      // that the tests start from.
      reconstruction_->updateLayout();
    });
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test goes on with a
    // null `r`.
    ASSERT_TRUE(reconstruction_->d().tilingEngine) << "the set-up failed";
    r = reconstruction_;
  }
  // Applies the settings and returns the code of the update: 2 when tiles were made, 3 when the
  // tile size had to be raised, 0 when nothing had changed.
  int layout(const TilingSettings& tiling) {
    r->setTiling(tiling);
    int code = 0;
    lvx::testing::capture([&] { code = r->updateLayout(); });
    return code;
  }

  static PreparedProject* project_;
  static Reconstruction* reconstruction_;
  Reconstruction* r = nullptr;
};

PreparedProject* Layout::project_ = nullptr;
Reconstruction* Layout::reconstruction_ = nullptr;

double volume(const TileBox& b) { return (b[3] - b[0]) * (b[4] - b[1]) * (b[5] - b[2]); }

// What a tile must hold, by brute force over every view and tie point: the views that see a
// tie point of the overlapping box, and the preparation pairs of two views that see one in
// common.
void expectViewsAndPairs(const Reconstruction& r, const InternalTile& tile) {
  const KVT::Views& views = *r.d().views;
  const KVT::Tracks& points = *r.d().tiePoints;
  std::set<std::int32_t> expectedViews;
  std::map<std::int32_t, std::set<std::size_t>> seen;
  for (std::size_t p = 0; p < points.size(); ++p) {
    // The overlapping box counts, not the tight one, so a point near a border can belong to
    // several tiles.
    if (!boxContains(tile.d().overlapping, points[p].position)) continue;
    for (const KVT::View& view : views)
      if (view.isVisible(points[p].position)) {
        expectedViews.insert(view.id);
        seen[view.id].insert(p);
      }
  }
  KVT::Pairs expectedPairs;
  for (const auto& pair : *r.d().pairs) {
    // A view that sees no point of the box gets an empty set here, so its pairs are never
    // expected. Inserting into a map leaves references to other entries valid, so `a` survives the
    // lookup of `b`.
    const auto& a = seen[pair.first];
    const auto& b = seen[pair.second];
    for (const std::size_t p : a)
      if (b.count(p)) {
        expectedPairs.insert(pair);
        break;
      }
  }
  // The ids are compared as a set because their order in the tile does not matter.
  const std::vector<std::int32_t> ids = tile.d().views.ids();
  EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()), expectedViews) << tile.name();
  EXPECT_EQ(tile.d().pairs, expectedPairs) << tile.name();
}

TEST_F(Layout, NoTilingGivesTheModelTileOverTheRoundedTiePointBox) {
  TilingSettings tiling = r->tiling();
  tiling.mode = TilingMode::NoTiling;
  tiling.discardEmptyTiles = false;
  ASSERT_EQ(layout(tiling), 2);
  ASSERT_EQ(r->tileCount(), 1);
  const InternalTile& model = r->tile(0);
  EXPECT_EQ(model.name(), "Model");

  // The default ROI: the tie points' box with 250 resolutions of margin, rounded outward to
  // multiples of 10^floor(log10(50 resolution)).
  const double resolution = medianResolution(*project_->block);
  ASSERT_GT(resolution, 0);
  // With a resolution of 0.3, 50 times it is 15, whose logarithm has floor 1, so the unit is 10
  // and the margin 75. A lowest coordinate of 12 then gives -63, rounded outward to -70.
  const double unit = std::pow(10.0, std::floor(std::log10(50 * resolution)));
  // Starts inverted, so the first point sets all six bounds.
  TileBox expected{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (const KVT::Track& t : *r->d().tiePoints)
    for (int a = 0; a < 3; ++a) {
      expected[a] = std::min(expected[a], t.position[a]);
      expected[a + 3] = std::max(expected[a + 3], t.position[a]);
    }
  for (int a = 0; a < 3; ++a) {
    expected[a] = std::floor((expected[a] - 250 * resolution) / unit) * unit;
    expected[a + 3] = std::ceil((expected[a + 3] + 250 * resolution) / unit) * unit;
  }
  const MasterKernel::OptionalBox roi = r->roi().boundingBox();
  const TileBox roiBox{*roi.XMin, *roi.YMin, *roi.ZMin, *roi.XMax, *roi.YMax, *roi.ZMax};
  for (int a = 0; a < 6; ++a) {
    EXPECT_NEAR(roiBox[static_cast<std::size_t>(a)], expected[static_cast<std::size_t>(a)], 1e-9);
    EXPECT_NEAR(model.d().tight[static_cast<std::size_t>(a)], expected[static_cast<std::size_t>(a)],
                1e-9);
  }
  // A freshly made default region must equal the one the set-up stored, as long as no test has
  // replaced it.
  const MasterKernel::ROI fresh = r->defaultROI();
  EXPECT_EQ(fresh, r->roi());
  for (int a = 0; a < 3; ++a) {
    // The overlap is a tenth of the tile's extent on each side: a tile 200 wide reaches 20 further
    // both ways.
    const double margin = (model.d().tight[a + 3] - model.d().tight[a]) * 0.1;
    EXPECT_NEAR(model.d().overlapping[a], model.d().tight[a] - margin, 1e-9);
    EXPECT_NEAR(model.d().overlapping[a + 3], model.d().tight[a + 3] + margin, 1e-9);
  }
  expectViewsAndPairs(*r, model);
  // Without a grid there is no origin to report.
  EXPECT_FALSE(r->defaultTilingOrigin());

  // The TileSize chosen at set-up: the middle of the recommended range, two digits.
  double low = 0, high = 0;
  r->recommendedTileSizeRange(low, high);
  // The mode without tiling never settles the size, so this is still the value from the set-up.
  EXPECT_EQ(r->tiling().tileSize, KVT::roundToSignificantDigits((low + high) / 2, 2));
  EXPECT_EQ(r->updateLayout(), 0) << "nothing changed";
}

TEST_F(Layout, GridsCoverTheTilingBoxAndEachTileHoldsWhatSeesIt) {
  for (const TilingMode mode : {TilingMode::RegularPlanarGrid, TilingMode::RegularVolumetricGrid}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const bool volumetric = mode == TilingMode::RegularVolumetricGrid;
    TilingSettings tiling = r->tiling();
    tiling.mode = mode;
    tiling.tileSize = 40;
    tiling.discardEmptyTiles = false;
    ASSERT_EQ(layout(tiling), 2);
    const int count = r->tileCount();
    ASSERT_GT(count, 4);
    const std::regex name(volumetric ? "Tile_[+-][0-9]{3}_[+-][0-9]{3}_[+-][0-9]{3}"
                                     : "Tile_[+-][0-9]{3}_[+-][0-9]{3}");
    std::set<std::string> names;
    const MasterKernel::OptionalBox roi = r->roi().boundingBox();
    const TileBox box{*roi.XMin, *roi.YMin, *roi.ZMin, *roi.XMax, *roi.YMax, *roi.ZMax};
    double covered = 0;
    for (int i = 0; i < count; ++i) {
      const InternalTile& tile = r->tile(i);
      EXPECT_TRUE(std::regex_match(tile.name(), name)) << tile.name();
      names.insert(tile.name());
      const TileBox& t = tile.d().tight;
      // Tiles are whole cells and are not clipped to the tiling box, so border tiles keep the full
      // size and may reach beyond it.
      EXPECT_NEAR(t[3] - t[0], 40, 1e-9);
      EXPECT_NEAR(t[4] - t[1], 40, 1e-9);
      // Only the volumetric grid cuts by height; the planar one makes no promise of 40 in z.
      if (volumetric) {
        EXPECT_NEAR(t[5] - t[2], 40, 1e-9);
      }
      // Only the part inside the box is summed. Together with the check below that no two tiles
      // overlap, a sum equal to the box volume proves that the tiles leave no gap.
      covered += overlapVolume(t, box);
      for (int j = 0; j < i; ++j)
        ASSERT_EQ(overlapVolume(t, r->tile(j).d().tight), 0) << tile.name();
      expectViewsAndPairs(*r, tile);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count)) << "names are unique";
    EXPECT_NEAR(covered, volume(box), 1e-6 * volume(box)) << "no gap";
    // An automatic origin is the minimum corner of the tiling box.
    EXPECT_EQ(r->defaultTilingOrigin(), (KVT::Vec3{box[0], box[1], box[2]}));

    // Discarding empty tiles leaves out exactly the tiles without views.
    std::set<std::string> withViews;
    // Collected before the next layout, which replaces the tiles.
    for (int i = 0; i < count; ++i)
      if (!r->tile(i).d().views.empty()) withViews.insert(r->tile(i).name());
    // At least one cell must be empty, or the comparison below would pass even if nothing were
    // discarded.
    ASSERT_LT(withViews.size(), names.size()) << "the survey leaves some cells empty";
    tiling.discardEmptyTiles = true;
    ASSERT_EQ(layout(tiling), 2);
    std::set<std::string> kept;
    for (int i = 0; i < r->tileCount(); ++i) kept.insert(r->tile(i).name());
    EXPECT_EQ(kept, withViews);
    EXPECT_EQ(r->updateLayout(), 0);
  }
}

TEST_F(Layout, CustomOriginPlacesTheCells) {
  TilingSettings tiling = r->tiling();
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = 50;
  tiling.autoOrigin = false;
  tiling.customOrigin = {5, -5, 0};
  ASSERT_EQ(layout(tiling), 2);
  for (int i = 0; i < r->tileCount(); ++i) {
    const TileBox& t = r->tile(i).d().tight;
    // Each tile's minimum corner must lie a whole number of cells from the origin. A tile starting
    // at (105, -55) gives 100 / 50 = 2 and -50 / 50 = -1, hence "Tile_+002_-001".
    const double ix = (t[0] - 5) / 50, iy = (t[1] + 5) / 50;
    EXPECT_NEAR(ix, std::round(ix), 1e-9);
    EXPECT_NEAR(iy, std::round(iy), 1e-9);
    char expected[64];
    // The width of four includes the sign, leaving three digits padded with zeros.
    std::snprintf(expected, sizeof expected, "Tile_%+04d_%+04d", static_cast<int>(std::round(ix)),
                  static_cast<int>(std::round(iy)));
    EXPECT_EQ(r->tile(i).name(), expected);
  }
  EXPECT_EQ(r->defaultTilingOrigin(), (KVT::Vec3{5, -5, 0}));
}

TEST_F(Layout, TileSizesOutOfRange) {
  double low = 0, high = 0;
  r->recommendedTileSizeRange(low, high);
  const double chosen = KVT::roundToSignificantDigits((low + high) / 2, 2);
  const double inf = std::numeric_limits<double>::infinity();
  // The tiny size is positive and finite, so it passes without a warning, but would need too many
  // cells and is raised, which gives code 3. The huge one is used as it is. The negative, NaN and
  // infinite sizes are each logged once and replaced by the recommended size, and the layout then
  // succeeds normally.
  const struct {
    double size;
    int code;
    bool logged;
  } cases[] = {
      {1e-9, 3, false}, {1e12, 2, false}, {-5, 2, true}, {std::nan(""), 2, true}, {inf, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TilingSettings tiling = r->tiling();
    tiling.mode = TilingMode::RegularVolumetricGrid;
    tiling.autoOrigin = true;
    tiling.tileSize = c.size;
    ScopedKernelLog log;
    EXPECT_EQ(layout(tiling), c.code);
    EXPECT_EQ(log.count("4 Invalid tile size"), c.logged ? 1 : 0);
    EXPECT_GE(r->tileCount(), 1);
    EXPECT_LE(r->tileCount(), MasterKernel::kMaxGridCells);
    // The automatic origin is the box's own corner, so one cell of this size holds the whole box.
    if (c.size == 1e12) {
      EXPECT_EQ(r->tileCount(), 1);
    }
    if (c.logged) {
      EXPECT_EQ(r->tiling().tileSize, chosen);
    }
    // The raised size is written back to the settings, not just used for the grid.
    if (c.code == 3) {
      EXPECT_GT(r->tiling().tileSize, c.size);
    }
  }
}

TEST_F(Layout, RegionOfInterestKeepsTheTilesThatMeetIt) {
  TilingSettings tiling = r->tiling();
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = 20;
  tiling.autoOrigin = false;
  tiling.customOrigin = {0, 0, 0};
  tiling.discardEmptyTiles = false;
  r->setTiling(tiling);
  // Kept to be restored at the end, since the reconstruction is shared with the other tests.
  const MasterKernel::ROI full = r->roi();
  const MasterKernel::OptionalBox b = full.boundingBox();

  // A triangle (0, 0), (40, 0), (0, 40) with its height range: the tiling box becomes its box,
  // and the cell (1, 1), which touches the long side only at its corner, is dropped.
  MasterKernel::ExtrudedPolygon2d triangle;
  // The box of this triangle measures 40 by 40, which makes four cells of 20. The long side is the
  // line x + y = 40, and cell (1, 1), from 20 to 40 on both axes, meets it only at (20, 20).
  triangle.polygon.outer = {{0, 0}, {40, 0}, {0, 40}};
  triangle.zMin = *b.ZMin;
  triangle.zMax = *b.ZMax;
  MasterKernel::ROI shape;
  shape.polygons = {triangle};
  r->setROI(shape);
  lvx::testing::capture([&] { EXPECT_EQ(r->updateLayout(), 2); });
  std::set<std::string> names;
  for (int i = 0; i < r->tileCount(); ++i) names.insert(r->tile(i).name());
  EXPECT_EQ(names, (std::set<std::string>{"Tile_+000_+000", "Tile_+000_+001", "Tile_+001_+000"}));

  // No polygon at all: every tile is dropped, and the code still tells that tiles were made.
  r->setROI(MasterKernel::ROI());
  // With no polygon the tie-point box bounds the grid, so the engine does make tiles and the
  // filter then removes them. The default region is not filled in again, because the set-up is
  // already done.
  lvx::testing::capture([&] { EXPECT_EQ(r->updateLayout(), 2); });
  EXPECT_EQ(r->tileCount(), 0);
  r->setROI(full);
}

TEST(LayoutOfAFlatScene, VolumetricGridGivesOneLayer) {
  lvx::testing::SyntheticBlockOptions options = PreparedProject::smallSurvey();
  options.relief = 0;
  PreparedProject p(false, options);
  Reconstruction* r = p.block->addReconstruction(std::make_unique<Reconstruction>(p.block, ""));
  TilingSettings tiling;
  tiling.mode = TilingMode::RegularVolumetricGrid;
  // The local `tiling` is not applied yet: this update is there to run the set-up, which gives the
  // region its default box.
  lvx::testing::capture([&] { r->updateLayout(); });
  const MasterKernel::OptionalBox box = r->roi().boundingBox();
  // A cell exactly as high as the box is the limiting case: rounding in the division of height by
  // size must not add a second layer.
  tiling.tileSize = *box.ZMax - *box.ZMin;  // the rounded margins around the plane
  r->setTiling(tiling);
  lvx::testing::capture([&] { EXPECT_EQ(r->updateLayout(), 2); });
  std::set<double> layers;
  // Tiles of one layer share their lower z bound, so the number of distinct values is the number
  // of layers.
  for (int i = 0; i < r->tileCount(); ++i) layers.insert(r->tile(i).d().tight[2]);
  EXPECT_EQ(layers.size(), 1u);
}

}  // namespace
