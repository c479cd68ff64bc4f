#pragma once

// Box arithmetic for the layout tests: what a tile's box holds and what two boxes share.

#include <algorithm>

#include "core/matrix3.h"
#include "kernel/reconstruction/internal_tile.h"

namespace lvx::testing {

// Closed box: a point on a face is inside.
inline bool boxContains(const MasterKernel::TileBox& b, const KVT::Vec3& p) {
  for (int a = 0; a < 3; ++a)
    if (p[a] < b[a] || p[a] > b[a + 3]) return false;
  return true;
}

// Volume the boxes share over their first `axes` axes (2: the area of their rectangles).
inline double overlapVolume(const MasterKernel::TileBox& a, const MasterKernel::TileBox& b,
                            int axes = 3) {
  double v = 1;
  for (int i = 0; i < axes; ++i)
    v *= std::max(0.0, std::min(a[i + 3], b[i + 3]) - std::max(a[i], b[i]));
  return v;
}

}  // namespace lvx::testing
