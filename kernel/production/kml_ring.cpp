#include "kernel/production/kml_ring.h"

#include "kernel/reconstruction/kml_coordinates.h"

namespace MasterKernel {

bool isKmlElement(const std::string& key, const std::string& name) {
  if (key == name) return true;
  const std::size_t colon = key.rfind(':');
  return colon != std::string::npos && key.compare(colon + 1, std::string::npos, name) == 0;
}

const KVT::ptree* kmlChild(const KVT::ptree& node, const std::string& name) {
  for (const auto& [key, child] : node)
    if (isKmlElement(key, name)) return &child;
  return nullptr;
}

void readKmlInnerRing(const KVT::ptree& linearRing, Polygon2d& polygon) {
  const KVT::ptree* coordinates = kmlChild(linearRing, "coordinates");
  if (!coordinates) return;
  Ring ring;
  if (readKmlRing(coordinates->data(), ring)) polygon.inners.push_back(std::move(ring));
}

}  // namespace MasterKernel
