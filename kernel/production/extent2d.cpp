/*
 * Compares extents with optional bounds and moves them to and from property trees. Each bound is
 * handled on its own, so an unset one is left out when writing and constrains nothing when
 * comparing. The child functions wrap the plain ones with the lookup or creation of the node under
 * a key.
 */
#include "kernel/production/extent2d.h"

namespace MasterKernel {

namespace {

// Whether [min1, max1] and [min2, max2] are apart along one axis.
bool apart(const std::optional<double>& min1, const std::optional<double>& max1,
           const std::optional<double>& min2, const std::optional<double>& max2) {
  // A comparison counts only when both its bounds are set, and it is strict: [0, 10] and [10, 20]
  // touch and are not apart, while [0, 10] and [10.5, 20] are.
  return (min1 && max2 && *min1 > *max2) || (min2 && max1 && *min2 > *max1);
}

}  // namespace

bool Extent2d::intersects(const Extent2d& other) const {
  return !apart(xMin, xMax, other.xMin, other.xMax) && !apart(yMin, yMax, other.yMin, other.yMax);
}

std::optional<std::array<double, 2>> Extent2d::center() const {
  if (!xMin || !xMax || !yMin || !yMax) return std::nullopt;
  return std::array<double, 2>{(*xMin + *xMax) / 2, (*yMin + *yMax) / 2};
}

bool readExtent2d(const KVT::ptree& node, Extent2d& extent, KVT::ReadingContext* context) {
  KVT::readChild(node, "XMin", extent.xMin, context);
  KVT::readChild(node, "XMax", extent.xMax, context);
  KVT::readChild(node, "YMin", extent.yMin, context);
  KVT::readChild(node, "YMax", extent.yMax, context);
  // The result says nothing about bad values: callers learn of those from the context.
  return true;
}

void writeExtent2d(KVT::ptree& node, const Extent2d& extent) {
  // Unset bounds get no child, not a placeholder number, since absence is what reads back as
  // unbounded.
  if (extent.xMin) KVT::writeChild(node, "XMin", *extent.xMin);
  if (extent.xMax) KVT::writeChild(node, "XMax", *extent.xMax);
  if (extent.yMin) KVT::writeChild(node, "YMin", *extent.yMin);
  if (extent.yMax) KVT::writeChild(node, "YMax", *extent.yMax);
}

bool readExtent2dChild(const KVT::ptree& tree, const std::string& key, Extent2d& extent,
                       KVT::ReadingContext* context) {
  const auto node = tree.get_child_optional(key);
  if (!node) return KVT::reportMissing(tree, key, context);
  return readExtent2d(*node, extent, context);
}

void writeExtent2dChild(KVT::ptree& tree, const std::string& key, const Extent2d& extent) {
  KVT::ptree node;
  writeExtent2d(node, extent);
  tree.add_child(key, node);
}

}  // namespace MasterKernel
