#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/property_tree.h"

namespace MasterKernel {

// A 2D axis-aligned extent whose four bounds are each set or unbounded.
struct Extent2d {
  std::optional<double> xMin, xMax, yMin, yMax;

  // False only when, along X or Y, a set minimum of one lies beyond a set maximum of the other:
  // touching extents intersect and an unbounded side never separates.
  bool intersects(const Extent2d& other) const;
  // The middle when the four bounds are set.
  std::optional<std::array<double, 2>> center() const;

  bool operator==(const Extent2d& o) const {
    return xMin == o.xMin && xMax == o.xMax && yMin == o.yMin && yMax == o.yMax;
  }
};

// "XMin", "XMax", "YMin", "YMax": each present child sets its bound, an absent one leaves it
// unbounded. A value that is not a number fails the context. True.
bool readExtent2d(const KVT::ptree& node, Extent2d& extent, KVT::ReadingContext* context);
// Writes the set bounds in that order.
void writeExtent2d(KVT::ptree& node, const Extent2d& extent);
// The extent under the key; false, extent unchanged, with "Missing tag <key>" in the context when
// the key is missing.
bool readExtent2dChild(const KVT::ptree& tree, const std::string& key, Extent2d& extent,
                       KVT::ReadingContext* context);
void writeExtent2dChild(KVT::ptree& tree, const std::string& key, const Extent2d& extent);

}  // namespace MasterKernel
