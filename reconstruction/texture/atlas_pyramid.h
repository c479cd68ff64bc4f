#pragma once

// Occupancy pyramids of the atlas packing: the free space of a texture map and the shape of a
// chart, each as level 0 (0 empty, 1 occupied) and coarser levels whose cells are 0 (all four
// cells below empty), 1 (all full) or 2 (partial). Fit tests compare coarse cells first and
// descend only where both sides are partial. Positions are level-0 texels, x right, y down.

#include <optional>
#include <vector>

#include "core/image.h"

namespace KVT {

using OccupancyPyramid = std::vector<Image<unsigned char>>;

struct ChartPosition {
  int x = 0;
  int y = 0;
};

// The number of levels of a width x height pyramid: halving until the width reaches 1, or the
// height does (an 8 x 8 pyramid has 8, 4 and 2; a width of 1 gives one level).
int occupancyLevelCount(int width, int height);

// All levels allocated and empty.
OccupancyPyramid createAtlasPyramid(int width, int height);
// Level 0 a copy of the mask (cells 0 or 1), the upper levels computed from it.
OccupancyPyramid createChartPyramid(const Image<unsigned char>& mask);
// Recomputes the upper levels over the cells covering the level-0 rectangle [x0, x1] x [y0, y1].
void updateAtlasPyramid(OccupancyPyramid& pyramid, int x0, int y0, int x1, int y1);
// Marks the chart's non-zero cells occupied at the position; the chart must lie inside the map.
void placeChart(OccupancyPyramid& atlas, ChartPosition position, const Image<unsigned char>& mask);

// Whether chart cell (cx, cy) of `level` can lie on atlas cell (x, y) of the same level.
bool chartFits(const OccupancyPyramid& atlas, int level, int x, int y,
               const OccupancyPyramid& chart, int cx, int cy);
// Whether every cell of the chart's `level` fits with the atlas shifted by (x, y) cells.
bool chartFitsAt(const OccupancyPyramid& atlas, int level, int x, int y,
                 const OccupancyPyramid& chart);
// The first free position, searched from the chart's top level down over at most `levels`
// levels and stopping after `lowestLevel`; positions found on level l are multiples of 2^l.
std::optional<ChartPosition> findChartPosition(const OccupancyPyramid& atlas,
                                               const OccupancyPyramid& chart, int levels,
                                               int lowestLevel);

}  // namespace KVT
