/*
 * Parses a KML ring into a local first, so refused coordinates leave the polygon's holes as they
 * were.
 */
#include "kernel/production/kml_ring.h"

namespace MasterKernel {

void readKmlInnerRing(const KVT::ptree& linearRing, Polygon2d& polygon) {
  const KVT::ptree* coordinates = kmlChild(linearRing, "coordinates");
  if (!coordinates) return;
  Ring ring;
  if (readKmlRing(coordinates->data(), ring)) polygon.inners.push_back(std::move(ring));
}

}  // namespace MasterKernel
