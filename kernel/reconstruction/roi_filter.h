#pragma once

#include <vector>

#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

// The tiles, in order, whose tight box footprint, shrunk on each side by a thousandth of its
// extent, meets one of the polygons (holes are outside; heights play no part). The shrink keeps
// tiles that only touch a polygon along their border out. With `clip`, each footprint is first
// cut to the clip box's, so that a tile far larger than the region (a huge tile size) is not
// shrunk past it.
std::vector<InternalTile*> filterTilesByROI(const std::vector<ExtrudedPolygon2d>& polygons,
                                            std::vector<InternalTile>& tiles,
                                            const TileBox* clip = nullptr);

}  // namespace MasterKernel
