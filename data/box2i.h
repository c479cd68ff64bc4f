#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>

namespace KVT {

// Integer pixel box, all four bounds inclusive. Empty when xmax < xmin or ymax < ymin; the
// default box is the canonical empty one.
struct Box2i {
  static constexpr int32_t kEmptyMin = std::numeric_limits<int32_t>::max();
  static constexpr int32_t kEmptyMax = std::numeric_limits<int32_t>::min();

  int32_t xmin = kEmptyMin;
  int32_t ymin = kEmptyMin;
  int32_t xmax = kEmptyMax;
  int32_t ymax = kEmptyMax;

  Box2i() = default;
  Box2i(int32_t xmin_, int32_t ymin_, int32_t xmax_, int32_t ymax_)
      : xmin(xmin_), ymin(ymin_), xmax(xmax_), ymax(ymax_) {}

  bool isEmpty() const { return xmax < xmin || ymax < ymin; }
  // 0 for an empty box. 64-bit because a box spanning the whole int32 range is 2^32 wide.
  int64_t width() const { return isEmpty() ? 0 : int64_t{xmax} - xmin + 1; }
  int64_t height() const { return isEmpty() ? 0 : int64_t{ymax} - ymin + 1; }

  // Moves every side inwards by `margin`; a result with no pixel left becomes the canonical empty
  // box. An empty box is left as it is.
  void shrink(int32_t margin);
  // Grows the box to hold pixel (x, y); the empty box becomes that pixel.
  void extend(int32_t x, int32_t y);
  // shrink(-margin): every side moves outwards by `margin`; an empty box is left as it is.
  void dilate(int32_t margin);
  // Keeps the part shared with `other`; the canonical empty box when they share no pixel.
  void intersect(const Box2i& other);

  bool operator==(const Box2i& o) const {
    return xmin == o.xmin && ymin == o.ymin && xmax == o.xmax && ymax == o.ymax;
  }
  bool operator!=(const Box2i& o) const { return !(*this == o); }
};

// Text form "xmin ymin width height". Reading takes four integers x y w h; a box whose far corner
// does not fit in 32 bits fails the stream.
std::ostream& operator<<(std::ostream& out, const Box2i& box);
std::istream& operator>>(std::istream& in, Box2i& box);

}  // namespace KVT
