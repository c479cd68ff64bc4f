/*
 * Keeps the occupancy of a texture map and of single charts as stacks of ever coarser grids, and
 * finds where a chart can go without overlap. Each upper cell is derived from the four cells below
 * it, so every write to level 0 is followed by a bottom-up update of the levels above. A search
 * tries offsets from the chart's coarsest level down. Each trial compares cells recursively and
 * reaches single texels only where coarse cells leave the answer open. The caller then places the
 * chart at the returned position, which the next search sees.
 */
#include "reconstruction/texture/atlas_pyramid.h"

#include <algorithm>

namespace KVT {

namespace {

constexpr unsigned char kEmpty = 0;
constexpr unsigned char kFull = 1;
constexpr unsigned char kPartial = 2;

// Sizes round up when halved, so the last cell of an odd level has children at 2 * x + 1 beyond
// the level below. They read as empty, which keeps such a cell from ever being full.
unsigned char cellOrEmpty(const Image<unsigned char>& level, int x, int y) {
  return x < level.width() && y < level.height() ? level(x, y) : kEmpty;
}

void computeCells(const Image<unsigned char>& below, Image<unsigned char>& level, int x0, int y0,
                  int x1, int y1) {
  for (int y = std::max(y0, 0); y <= std::min(y1, level.height() - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, level.width() - 1); ++x) {
      const unsigned char e = cellOrEmpty(below, 2 * x, 2 * y);
      const unsigned char f = cellOrEmpty(below, 2 * x + 1, 2 * y);
      const unsigned char g = cellOrEmpty(below, 2 * x, 2 * y + 1);
      const unsigned char h = cellOrEmpty(below, 2 * x + 1, 2 * y + 1);
      // A partial first child also lands here and makes the OR non-zero: children 2, 0, 0, 0 give
      // partial.
      if (e != kFull)
        level(x, y) = (e | f | g | h) != 0 ? kPartial : kEmpty;
      else
        level(x, y) = f == kFull && g == kFull && h == kFull ? kFull : kPartial;
    }
}

}  // namespace

int occupancyLevelCount(int width, int height) {
  // The level is counted before the sides are tested, so even a 1 x 1 map has one level. For 1000
  // x 10 the height goes 5, 3, 2, 1 and stops the loop at 4 levels.
  int levels = 0;
  int w = width;
  int h = height;
  while (true) {
    w = (w + 1) / 2;
    ++levels;
    if (w <= 1) break;
    h = (h + 1) / 2;
    if (h <= 1) break;
  }
  return levels;
}

OccupancyPyramid createAtlasPyramid(int width, int height) {
  OccupancyPyramid pyramid(occupancyLevelCount(width, height));
  int w = width;
  int h = height;
  for (auto& level : pyramid) {
    level.resize(w, h);
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return pyramid;
}

OccupancyPyramid createChartPyramid(const Image<unsigned char>& mask) {
  OccupancyPyramid pyramid = createAtlasPyramid(mask.width(), mask.height());
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) pyramid[0](x, y) = mask(x, y) != 0 ? kFull : kEmpty;
  updateAtlasPyramid(pyramid, 0, 0, mask.width() - 1, mask.height() - 1);
  return pyramid;
}

void updateAtlasPyramid(OccupancyPyramid& pyramid, int x0, int y0, int x1, int y1) {
  // Level j reads level j - 1, so the order must be upwards. The inclusive corners are halved with
  // it: columns 5 to 9 become 2 to 4, then 1 to 2.
  for (std::size_t j = 1; j < pyramid.size(); ++j) {
    x0 /= 2;
    y0 /= 2;
    x1 /= 2;
    y1 /= 2;
    computeCells(pyramid[j - 1], pyramid[j], x0, y0, x1, y1);
  }
}

void placeChart(OccupancyPyramid& atlas, ChartPosition position, const Image<unsigned char>& mask) {
  for (int i = 0; i < mask.height(); ++i)
    for (int j = 0; j < mask.width(); ++j)
      if (mask(j, i) != 0) atlas[0](position.x + j, position.y + i) = kFull;
  updateAtlasPyramid(atlas, position.x, position.y, position.x + mask.width() - 1,
                     position.y + mask.height() - 1);
}

bool chartFits(const OccupancyPyramid& atlas, int level, int x, int y,
               const OccupancyPyramid& chart, int cx, int cy) {
  const Image<unsigned char>& c = chart[level];
  // The chart test comes before the atlas test: a child outside an odd chart has nothing to place,
  // even where the atlas has ended too. A chart cell that does exist fails outside the atlas, even
  // if it is empty.
  if (cx < 0 || cy < 0 || cx >= c.width() || cy >= c.height()) return true;
  const Image<unsigned char>& a = atlas[level];
  if (x < 0 || y < 0 || x >= a.width() || y >= a.height()) return false;
  const unsigned char atlasCell = a(x, y);
  const unsigned char chartCell = c(cx, cy);
  if (atlasCell == kEmpty || chartCell == kEmpty) return true;
  // A partial cell has at least one occupied texel below it, so against a full cell it must
  // collide.
  if (atlasCell == kFull || chartCell == kFull) return false;
  // Both partial; level 0 holds no partial cells.
  const int below = level - 1;
  return chartFits(atlas, below, 2 * x, 2 * y, chart, 2 * cx, 2 * cy) &&
         chartFits(atlas, below, 2 * x + 1, 2 * y, chart, 2 * cx + 1, 2 * cy) &&
         chartFits(atlas, below, 2 * x, 2 * y + 1, chart, 2 * cx, 2 * cy + 1) &&
         chartFits(atlas, below, 2 * x + 1, 2 * y + 1, chart, 2 * cx + 1, 2 * cy + 1);
}

bool chartFitsAt(const OccupancyPyramid& atlas, int level, int x, int y,
                 const OccupancyPyramid& chart) {
  const Image<unsigned char>& c = chart[level];
  for (int i = 0; i < c.height(); ++i)
    for (int j = 0; j < c.width(); ++j)
      if (!chartFits(atlas, level, x + j, y + i, chart, j, i)) return false;
  return true;
}

std::optional<ChartPosition> findChartPosition(const OccupancyPyramid& atlas,
                                               const OccupancyPyramid& chart, int levels,
                                               int lowestLevel) {
  const int n = static_cast<int>(chart.size());
  if (n == 0 || static_cast<int>(atlas.size()) < n) return std::nullopt;
  // A 100 x 100 chart has 7 levels; with `levels` 3 the loop may visit 6, 5 and 4, and a
  // `lowestLevel` of 5 ends it after 5.
  const int bottom = std::max(n - levels, 0);
  for (int l = n - 1; l >= bottom; --l) {
    const bool top = l == n - 1;
    // Negative when the chart is larger than the atlas on this level; the loops below then do not
    // run.
    const int rows = atlas[l].height() - chart[l].height();
    const int columns = atlas[l].width() - chart[l].width();
    for (int y = 0; y <= rows; ++y)
      for (int x = 0; x <= columns; ++x) {
        // Even offsets below the top level were tried on the level above.
        if (!top && x % 2 == 0 && y % 2 == 0) continue;
        // A coarse cell on the atlas's odd border counts its outside part as empty, so a fit
        // there can still reach past the map's last texel.
        if ((x << l) + chart[0].width() > atlas[0].width() ||
            (y << l) + chart[0].height() > atlas[0].height())
          continue;
        if (chartFitsAt(atlas, l, x, y, chart)) return ChartPosition{x << l, y << l};
      }
    if (l <= lowestLevel) break;
  }
  return std::nullopt;
}

}  // namespace KVT
