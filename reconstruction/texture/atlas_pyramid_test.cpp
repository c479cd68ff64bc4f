/*
 * Checks the occupancy pyramids from their level sizes up to whole packing runs. Small hand-drawn
 * masks pin down single cell values and fits, while the seeded random runs compare the incremental
 * update with a full rebuild and the search with a plain texel-by-texel overlap test. The packing
 * tests repeat the cycle of a caller: search, check the position against the atlas as it stands,
 * then place the chart.
 */
#include "reconstruction/texture/atlas_pyramid.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace KVT {
namespace {

// A mask from rows of '#' (occupied) and '.' (empty).
Image<unsigned char> mask(const std::vector<std::string>& rows) {
  // The first row sets the width, so there must be at least one row and no later row may be
  // shorter.
  Image<unsigned char> m(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) m(x, y) = rows[y][x] == '#';
  return m;
}

Image<unsigned char> full(int w, int h) {
  Image<unsigned char> m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m(x, y) = 1;
  return m;
}

// Whether the chart, placed at the position, overlaps an occupied texel or leaves the atlas.
bool overlapsOrLeaves(const OccupancyPyramid& atlas, const Image<unsigned char>& chart,
                      ChartPosition p) {
  // An independent check on level 0 alone. Empty chart texels may lie anywhere, and only the right
  // and bottom edges are tested because found positions are never negative.
  for (int y = 0; y < chart.height(); ++y)
    for (int x = 0; x < chart.width(); ++x) {
      if (!chart(x, y)) continue;
      const int ax = p.x + x, ay = p.y + y;
      if (ax >= atlas[0].width() || ay >= atlas[0].height() || atlas[0](ax, ay)) return true;
    }
  return false;
}

TEST(AtlasPyramid, LevelSizesHalveUntilOneSideReachesOne) {
  struct Case {
    int w, h;
    std::vector<std::pair<int, int>> levels;
  };
  // Odd sides round up, as in 25 to 13 to 7. The 1000 x 10 case ends on its height while the width
  // is still 125.
  const Case cases[] = {
      {8, 8, {{8, 8}, {4, 4}, {2, 2}}},
      {1000, 10, {{1000, 10}, {500, 5}, {250, 3}, {125, 2}}},
      {1, 50, {{1, 50}}},
      {2, 2, {{2, 2}}},
      {100, 100, {{100, 100}, {50, 50}, {25, 25}, {13, 13}, {7, 7}, {4, 4}, {2, 2}}},
  };
  for (const Case& c : cases) {
    const OccupancyPyramid p = createAtlasPyramid(c.w, c.h);
    ASSERT_EQ(p.size(), c.levels.size()) << c.w << "x" << c.h;
    for (std::size_t j = 0; j < p.size(); ++j) {
      EXPECT_EQ(p[j].width(), c.levels[j].first);
      EXPECT_EQ(p[j].height(), c.levels[j].second);
    }
  }
}

TEST(AtlasPyramid, UpperCellsAreEmptyFullOrPartialAndOddBordersNeverFull) {
  const OccupancyPyramid p = createChartPyramid(mask({
      "##.##",
      "##...",
      ".....",
  }));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1](0, 0), 1);  // all four below occupied
  EXPECT_EQ(p[1](1, 0), 2);  // one of four
  EXPECT_EQ(p[1](2, 0), 2);  // one occupied inside, two cells outside the level
  EXPECT_EQ(p[1](0, 1), 0);
  // Level 1 is 2 x 2. Its cell (1, 1) covers just texel (2, 2), with three children outside, so it
  // stays partial although the mask is full.
  const OccupancyPyramid border = createChartPyramid(full(3, 3));
  EXPECT_EQ(border[1](0, 0), 1);
  EXPECT_EQ(border[1](1, 0), 2);
  EXPECT_EQ(border[1](1, 1), 2);
}

TEST(AtlasPyramid, PlacingUpdatesTheLevelsAboveLikeABuildFromScratch) {
  std::mt19937 random(7);
  OccupancyPyramid atlas = createAtlasPyramid(37, 29);
  for (int k = 0; k < 20; ++k) {
    Image<unsigned char> chart(1 + int(random() % 6), 1 + int(random() % 6));
    for (int y = 0; y < chart.height(); ++y)
      for (int x = 0; x < chart.width(); ++x) chart(x, y) = random() % 3 != 0;
    // The remainders run from 0 to 37 - width and 0 to 29 - height, which keeps the chart inside
    // the map as placeChart requires. Charts may overlap here, since only the update is under
    // test.
    const ChartPosition at{int(random() % (38 - chart.width())),
                           int(random() % (30 - chart.height()))};
    placeChart(atlas, at, chart);
    // Level 0 is taken as the truth; a coarse cell that the placement failed to refresh would
    // differ from this rebuild.
    const OccupancyPyramid rebuilt = createChartPyramid(atlas[0]);
    for (std::size_t j = 0; j < atlas.size(); ++j)
      for (int y = 0; y < atlas[j].height(); ++y)
        for (int x = 0; x < atlas[j].width(); ++x)
          ASSERT_EQ(atlas[j](x, y), rebuilt[j](x, y)) << "level " << j << " at " << x << "," << y;
  }
}

TEST(AtlasPyramid, PartialCellsWhoseTexelsDoNotOverlapFit) {
  OccupancyPyramid atlas = createAtlasPyramid(4, 4);
  placeChart(atlas, {0, 0}, mask({"#.", ".."}));
  const OccupancyPyramid chart = createChartPyramid(mask({".#", "##"}));
  ASSERT_EQ(atlas[1](0, 0), 2);
  ASSERT_EQ(chart.size(), 1u);
  // The same shape padded to 4 x 4, because a 2 x 2 mask has no level 1 to start from. Both
  // level-1 cells at (0, 0) are partial, so the test has to descend: the atlas holds texel (0, 0),
  // the chart the other three.
  const OccupancyPyramid chart4 = createChartPyramid(mask({".#..", "##..", "....", "...."}));
  EXPECT_TRUE(chartFitsAt(atlas, 1, 0, 0, chart4));
  EXPECT_TRUE(chartFitsAt(atlas, 0, 0, 0, chart));
  // Partial against partial again, but both sides now hold texel (0, 0).
  const OccupancyPyramid clash = createChartPyramid(mask({"#...", "....", "....", "...."}));
  EXPECT_FALSE(chartFitsAt(atlas, 1, 0, 0, clash));
}

TEST(AtlasPyramid, SearchAvoidsOccupiedCellsAndTheBorder) {
  // A 2 x 2 chart has one level and is tried at every offset of level 0.
  OccupancyPyramid atlas = createAtlasPyramid(8, 8);
  const Image<unsigned char> small = full(2, 2);
  const OccupancyPyramid chart = createChartPyramid(small);
  std::vector<ChartPosition> placed;
  // Sixteen 2 x 2 charts tile the 8 x 8 map exactly, so every search must succeed and the one
  // after the loop must fail.
  for (int k = 0; k < 16; ++k) {
    const auto at = findChartPosition(atlas, chart, 3, 5);
    ASSERT_TRUE(at) << k;
    EXPECT_FALSE(overlapsOrLeaves(atlas, small, *at));
    placeChart(atlas, *at, small);
    placed.push_back(*at);
  }
  EXPECT_EQ(placed[0].x, 0);
  EXPECT_EQ(placed[1].x, 2);  // the same position is not found twice
  EXPECT_FALSE(findChartPosition(atlas, chart, 3, 5));
  // A 3-texel chart in a 4-wide atlas with its first column taken: one place, at x = 1.
  OccupancyPyramid strip = createAtlasPyramid(4, 2);
  placeChart(strip, {0, 0}, full(1, 2));
  const auto at = findChartPosition(strip, createChartPyramid(full(3, 2)), 3, 5);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 1);
  EXPECT_FALSE(findChartPosition(strip, createChartPyramid(full(4, 2)), 3, 5));
}

TEST(AtlasPyramid, ChartsLargerThanTheAtlasFindNoPosition) {
  const OccupancyPyramid atlas = createAtlasPyramid(16, 16);
  // Fails on size: 17 texels are wider than 16 on level 0, and 9 cells wider than 8 on level 1.
  EXPECT_FALSE(findChartPosition(atlas, createChartPyramid(full(17, 4)), 3, 5));
  // Fails earlier, on depth: the chart has 6 levels and the atlas 4.
  EXPECT_FALSE(findChartPosition(atlas, createChartPyramid(full(64, 64)), 3, 5));
}

TEST(AtlasPyramid, PositionsAreMultiplesOfTheLevelsSearched) {
  struct Case {
    int side;
    int step;  // every position is a multiple of it
  };
  // The 100-texel chart is searched on levels 6 and 5, so its offsets are multiples of 64 or 32.
  // The 10-texel chart has its top at level 3, already below the lowest level 5, so only multiples
  // of 8 are tried.
  for (const Case c : {Case{100, 32}, Case{10, 8}}) {
    OccupancyPyramid atlas = createAtlasPyramid(1024, 1024);
    const Image<unsigned char> chart = full(c.side, c.side);
    const OccupancyPyramid pyramid = createChartPyramid(chart);
    for (int k = 0; k < 30; ++k) {
      // Irregular obstacles so that coarse offsets fail now and then.
      placeChart(atlas, {int(37 * k % 1000), int(53 * k % 1000)}, full(3, 3));
      const auto at = findChartPosition(atlas, pyramid, 3, 5);
      ASSERT_TRUE(at);
      EXPECT_EQ(at->x % c.step, 0) << c.side;
      EXPECT_EQ(at->y % c.step, 0) << c.side;
      EXPECT_FALSE(overlapsOrLeaves(atlas, chart, *at));
      placeChart(atlas, *at, chart);
    }
  }
}

TEST(AtlasPyramid, AFitOnACoarseBorderCellDoesNotLeaveTheAtlas) {
  // 160 texels: the third cell of level 6 is empty although half of it lies outside the map.
  OccupancyPyramid atlas = createAtlasPyramid(160, 160);
  // Blocks the offset (0, 0), the one position on level 6 that keeps the chart inside the map.
  placeChart(atlas, {0, 0}, full(1, 1));
  const auto at = findChartPosition(atlas, createChartPyramid(full(100, 100)), 3, 5);
  ASSERT_TRUE(at);
  // On level 6 the next offset is 64, and 64 + 100 exceeds 160. Level 5 then skips (0, 0) as
  // already tried and takes (1, 0), where 32 + 100 = 132 fits.
  EXPECT_EQ(at->x, 32);
  EXPECT_EQ(at->y, 0);
}

TEST(AtlasPyramid, RandomChartsNeverOverlapOrLeaveTheAtlas) {
  std::mt19937 random(11);
  OccupancyPyramid atlas = createAtlasPyramid(128, 96);
  int placedCount = 0;
  for (int k = 0; k < 200; ++k) {
    Image<unsigned char> chart(1 + int(random() % 30), 1 + int(random() % 30));
    for (int y = 0; y < chart.height(); ++y)
      for (int x = 0; x < chart.width(); ++x)
        chart(x, y) = (x - chart.width() / 2) * (x - chart.width() / 2) +
                          (y - chart.height() / 2) * (y - chart.height() / 2) <=
                      chart.width() * chart.height() / 4;
    // With a lowest level of 0 the limit of three levels decides: a 30 x 30 chart has 5 levels and
    // stops at level 2, in steps of 4, while charts of up to three levels reach single texels.
    const auto at = findChartPosition(atlas, createChartPyramid(chart), 3, 0);
    if (!at) continue;
    // Must run before the placement, after which the chart would overlap itself.
    ASSERT_FALSE(overlapsOrLeaves(atlas, chart, *at)) << k;
    placeChart(atlas, *at, chart);
    ++placedCount;
  }
  // Searches that find nothing are skipped above, so without this count a search that always
  // failed would pass.
  EXPECT_GT(placedCount, 20);
}

}  // namespace
}  // namespace KVT
