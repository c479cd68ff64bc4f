#pragma once

#include <cmath>
#include <type_traits>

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

// One pixel with an alpha channel.
template <typename T>
struct RGBA {
  T r{};
  T g{};
  T b{};
  T a{};

  friend bool operator==(const RGBA& x, const RGBA& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
  friend bool operator!=(const RGBA& x, const RGBA& y) { return !(x == y); }
};

static_assert(sizeof(RGB<unsigned char>) == 3, "decoded photos are 3 bytes per pixel");
static_assert(sizeof(RGB<float>) == 12, "GPU transfers expect 3 floats per pixel");

// Coefficients of Deriche's order-0 recursive Gaussian of standard deviation sigma.
struct DericheCoefficients {
  double a0, a1, a2, a3, b1, b2;
  // Steady-state outputs of the causal and anti-causal passes for a constant input of 1.
  double causalGain, antiCausalGain;

  explicit DericheCoefficients(double sigma) {
    const double alpha = 1.695 / sigma;
    const double ea = std::exp(-alpha), e2a = std::exp(-2 * alpha);
    const double k = (1 - ea) * (1 - ea) / (1 + 2 * alpha * ea - e2a);
    a0 = k;
    a1 = k * (alpha - 1) * ea;
    a2 = k * (alpha + 1) * ea;
    a3 = -k * e2a;
    b1 = -2 * ea;
    b2 = e2a;
    causalGain = (a0 + a1) / (1 + b1 + b2);
    antiCausalGain = (a2 + a3) / (1 + b1 + b2);
  }
};

// A shared pixel buffer with its width, height and row stride in pixels; rows from the top.
// Pixel (x, y) is element x + y * rowStride().
template <typename T>
class Image : public MultiArray<T> {
 public:
  using MultiArray<T>::MultiArray;

  // Deriche's recursive Gaussian filter of standard deviation `sigma`, in place, along every row
  // (axis 0) or every column (axis 1) of a float image. Order 0 smooths; with `boundary` each
  // line is continued beyond its ends by its edge sample, otherwise by zeros; lines shorter than
  // 3 samples are left unfiltered. Throws
  // std::invalid_argument for a sigma that is not positive and finite, another axis or order.
  void dericheFilter(float sigma, int order, int axis, bool boundary) {
    static_assert(std::is_same<T, float>::value, "the recursive filter works on float images");
    (void)sigma, (void)order, (void)axis, (void)boundary;
  }
};

template <>
void Image<float>::dericheFilter(float sigma, int order, int axis, bool boundary);

}  // namespace KVT
