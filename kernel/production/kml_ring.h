#pragma once

#include "core/property_tree.h"
#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

// Appends to the polygon's holes the ring of a KML "LinearRing" node's "coordinates" (see
// readKmlRing); nothing when the child is missing or holds 3 tuples or fewer.
void readKmlInnerRing(const KVT::ptree& linearRing, Polygon2d& polygon);

// The child of a KML node whose element name is `name`, with or without a namespace prefix
// ("kml:coordinates" matches "coordinates"); null when none.
const KVT::ptree* kmlChild(const KVT::ptree& node, const std::string& name);
// Whether a KML element name is `name`, with or without a namespace prefix.
bool isKmlElement(const std::string& key, const std::string& name);

}  // namespace MasterKernel
