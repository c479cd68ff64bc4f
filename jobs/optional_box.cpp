/*
 * Treats a bound as a limit only when it is set, so a missing one never rejects, widens or
 * separates anything. Points are handled axis by axis through arrays of pointers to the bounds,
 * which must keep the order X, Y, Z of the point's indexes. Only contains reads `defined`, and no
 * method here changes it.
 */
#include "jobs/optional_box.h"

#include <utility>

namespace MasterKernel {

namespace {

using Bound = std::optional<double>;

std::optional<double> size(const Bound& min, const Bound& max) {
  // Reversed bounds give a negative size: minimum 5 and maximum 2 yield -3.
  if (!min || !max) return std::nullopt;
  return *max - *min;
}

bool separated(const Bound& min, const Bound& otherMax) {
  return min && otherMax && *min > *otherMax;
}

}  // namespace

bool OptionalBox::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  const char* const keys[] = {"XMin", "XMax", "YMin", "YMax", "ZMin", "ZMax"};
  Bound* bounds[] = {&XMin, &XMax, &YMin, &YMax, &ZMin, &ZMax};
  bool converted = true;
  // readChild stands left of &&, so the bounds after a bad one are still read; the other order
  // would skip them and keep their old values.
  for (int i = 0; i < 6; ++i)
    converted = KVT::readChild(node, keys[i], *bounds[i], &context) && converted;
  return converted;
}

void OptionalBox::extend(const KVT::Vec3& point) {
  Bound* mins[] = {&XMin, &YMin, &ZMin};
  Bound* maxs[] = {&XMax, &YMax, &ZMax};
  for (int axis = 0; axis < 3; ++axis) {
    if (*mins[axis] && point[axis] < **mins[axis]) *mins[axis] = point[axis];
    if (*maxs[axis] && point[axis] > **maxs[axis]) *maxs[axis] = point[axis];
  }
}

bool OptionalBox::contains(const KVT::Vec3& point) const {
  if (!defined) return false;
  const Bound* mins[] = {&XMin, &YMin, &ZMin};
  const Bound* maxs[] = {&XMax, &YMax, &ZMax};
  for (int axis = 0; axis < 3; ++axis) {
    if (*mins[axis] && **mins[axis] > point[axis]) return false;
    if (*maxs[axis] && **maxs[axis] < point[axis]) return false;
  }
  return true;
}

bool OptionalBox::intersects(const OptionalBox& o) const {
  return !(separated(XMin, o.XMax) || separated(o.XMin, XMax) || separated(YMin, o.YMax) ||
           separated(o.YMin, YMax) || separated(ZMin, o.ZMax) || separated(o.ZMin, ZMax));
}

std::optional<KVT::Vec3> OptionalBox::corner(int index) const {
  if (!isComplete() || index < 0 || index > 7) return std::nullopt;
  // Index 6 is binary 110: XMin, YMax, ZMax.
  return KVT::Vec3{index & 1 ? *XMax : *XMin, index & 2 ? *YMax : *YMin, index & 4 ? *ZMax : *ZMin};
}

void OptionalBox::normalize() {
  // The pairs hold pointers, so the swap reaches the members although each pair is a copy.
  for (auto [min, max] :
       {std::pair{&XMin, &XMax}, std::pair{&YMin, &YMax}, std::pair{&ZMin, &ZMax}})
    if (*min && *max && **min > **max) std::swap(*min, *max);
}

bool OptionalBox::isComplete() const { return XMin && XMax && YMin && YMax && ZMin && ZMax; }

std::optional<double> OptionalBox::sizeX() const { return size(XMin, XMax); }
std::optional<double> OptionalBox::sizeY() const { return size(YMin, YMax); }
std::optional<double> OptionalBox::sizeZ() const { return size(ZMin, ZMax); }

}  // namespace MasterKernel
