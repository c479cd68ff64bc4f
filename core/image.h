#pragma once

#include "core/array.h"

namespace KVT {

// One pixel, channels in the order red, green, blue.
template <typename T>
struct RGB {
  T r{};
  T g{};
  T b{};

  friend bool operator==(const RGB& a, const RGB& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
  }
  friend bool operator!=(const RGB& a, const RGB& b) { return !(a == b); }
};

static_assert(sizeof(RGB<unsigned char>) == 3, "decoded photos are 3 bytes per pixel");
static_assert(sizeof(RGB<float>) == 12, "GPU transfers expect 3 floats per pixel");

// A shared pixel buffer with its width, height and row stride in pixels; rows from the top.
// Pixel (x, y) is element x + y * rowStride().
template <typename T>
class Image : public MultiArray<T> {
 public:
  using MultiArray<T>::MultiArray;
};

}  // namespace KVT
