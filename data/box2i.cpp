/*
 * Edits an inclusive int32 pixel box in place and converts it to and from text. Bounds that could
 * leave the int32 range are computed in 64 bits and checked before they are narrowed. Shrinking or
 * intersecting down to nothing gives the canonical empty box, and dilating is shrinking with the
 * sign turned, so both share one range check.
 */
#include "data/box2i.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace KVT {

namespace {

bool fitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

void Box2i::shrink(int32_t margin) {
  if (isEmpty()) return;
  const int64_t x0 = int64_t{xmin} + margin, y0 = int64_t{ymin} + margin;
  const int64_t x1 = int64_t{xmax} - margin, y1 = int64_t{ymax} - margin;
  if (x1 < x0 || y1 < y0 || !fitsInt32(x0) || !fitsInt32(y0) || !fitsInt32(x1) || !fitsInt32(y1)) {
    *this = Box2i();
    return;
  }
  xmin = static_cast<int32_t>(x0);
  ymin = static_cast<int32_t>(y0);
  xmax = static_cast<int32_t>(x1);
  ymax = static_cast<int32_t>(y1);
}

void Box2i::extend(int32_t x, int32_t y) {
  // The canonical empty box holds the int32 maximum in its minima and the int32 minimum in its
  // maxima, so the first pixel replaces all four bounds without a special case.
  xmin = std::min(xmin, x);
  xmax = std::max(xmax, x);
  ymin = std::min(ymin, y);
  ymax = std::max(ymax, y);
}

void Box2i::dilate(int32_t margin) {
  // The lowest int32 has no positive counterpart, so negating it would overflow.
  if (margin == std::numeric_limits<int32_t>::min())
    throw std::invalid_argument("Box2i::dilate: margin out of range");
  shrink(-margin);
}

void Box2i::intersect(const Box2i& other) {
  xmin = std::max(xmin, other.xmin);
  ymin = std::max(ymin, other.ymin);
  xmax = std::min(xmax, other.xmax);
  ymax = std::min(ymax, other.ymax);
  if (isEmpty()) *this = Box2i();
}

std::ostream& operator<<(std::ostream& out, const Box2i& box) {
  return out << box.xmin << ' ' << box.ymin << ' ' << box.width() << ' ' << box.height();
}

std::istream& operator>>(std::istream& in, Box2i& box) {
  int64_t x = 0, y = 0, w = 0, h = 0;
  if (!(in >> x >> y >> w >> h)) return in;
  // Bounding the corner and the sizes first keeps the sums below from overflowing.
  const int64_t limit = int64_t{1} << 33;
  if (!fitsInt32(x) || !fitsInt32(y) || w < -limit || w > limit || h < -limit || h > limit) {
    in.setstate(std::ios::failbit);
    return in;
  }
  // Bounds are inclusive, so x 10 with w 5 ends at 14, and w 0 ends at x - 1, which is an empty
  // box.
  const int64_t x1 = x + w - 1, y1 = y + h - 1;
  if (!fitsInt32(x1) || !fitsInt32(y1)) {
    in.setstate(std::ios::failbit);
    return in;
  }
  // The target is assigned only once everything has passed; a failed read leaves it untouched.
  box = Box2i(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x1),
              static_cast<int32_t>(y1));
  return in;
}

}  // namespace KVT
