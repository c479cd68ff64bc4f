#pragma once

#include "core/property_tree.h"
#include "kernel/reconstruction/kml_coordinates.h"
#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

// Appends to the polygon's holes the ring of a KML "LinearRing" node's "coordinates" (see
// readKmlRing); nothing when the child is missing or holds 3 tuples or fewer.
void readKmlInnerRing(const KVT::ptree& linearRing, Polygon2d& polygon);

}  // namespace MasterKernel
