#pragma once

#include <optional>

#include "core/matrix3.h"
#include "core/property_tree.h"

namespace MasterKernel {

// An axis-aligned box whose six bounds are each optional: an unset bound leaves the box open on
// that side. `defined` false marks an empty box (a bounding box that has taken in nothing yet).
struct OptionalBox {
  OptionalBox() = default;
  OptionalBox(std::optional<double> xMin, std::optional<double> xMax, std::optional<double> yMin,
              std::optional<double> yMax, std::optional<double> zMin, std::optional<double> zMax)
      : XMin(xMin), XMax(xMax), YMin(yMin), YMax(yMax), ZMin(zMin), ZMax(zMax) {}

  // Each bound from the child "XMin" ... "ZMax", unset when missing (no message); `defined` is
  // left alone. False, with the context's error set, when a bound's text is not a number.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);

  // Widens the set bounds so the box takes in the point; unset bounds stay unset.
  void extend(const KVT::Vec3& point);
  // False for an empty box; otherwise every set bound holds the point (bounds included).
  bool contains(const KVT::Vec3& point) const;
  // False when some axis has a set minimum above the other's set maximum (either way round);
  // touching boxes intersect and unset bounds never separate. `defined` takes no part.
  bool intersects(const OptionalBox& other) const;
  // Corner 0 to 7 of a complete box: bit 0 picks XMax over XMin, bit 1 YMax, bit 2 ZMax.
  std::optional<KVT::Vec3> corner(int index) const;
  // Exchanges the bounds of each axis whose set minimum exceeds its set maximum.
  void normalize();
  bool isComplete() const;
  std::optional<double> sizeX() const;
  std::optional<double> sizeY() const;
  std::optional<double> sizeZ() const;

  std::optional<double> XMin, XMax, YMin, YMax, ZMin, ZMax;
  bool defined = true;
};

}  // namespace MasterKernel
