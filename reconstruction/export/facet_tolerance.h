#pragma once

// How coarse the surface around one facet may become: the facet's triangle and the lengths that
// the export tolerance in pixels stands for where the photos see the facet best.

#include <array>

#include "geodesy/box_types.h"

namespace KVT {

struct FacetTolerance {
  std::array<Point3, 3> triangle;  // corners in corner order
  float tolerance = 0;             // pixels / pixel factor; the largest float when never seen
  float clampedTolerance = 0;      // the same with at least one pixel
};

}  // namespace KVT
