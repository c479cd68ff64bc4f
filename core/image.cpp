#include "core/image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/vector_clones.h"

namespace KVT {
namespace {

// Lines filtered side by side: independent recursions fill the vector lanes and keep the
// processor busy where one line's recursion would wait on its previous sample. Rows are copied
// side by side kLanes at a time (sixteen floats make one cache line); columns are filtered in
// place in strips of kColumnStrip, so that each step reads a run of one row rather than a few
// bytes from rows a power of two apart, which the caches hold badly.
constexpr int kRowLanes = 8;
constexpr int kColumnStrip = 512;

// Both passes over `lanes` side-by-side lines, in place: sample n of lane l is
// data[n * step + l]. `causal` is scratch of length * lanes, `state` of 4 * lanes.
LVX_VECTOR_CLONES void recurseLanes(float* data, std::ptrdiff_t step, int lanes, int length,
                                    const DericheCoefficients& c, bool boundary,
                                    double* __restrict causal, double* __restrict state) {
  // Locals, so that the compiler knows no store changes them.
  const double a0 = c.a0, a1 = c.a1, a2 = c.a2, a3 = c.a3, b1 = c.b1, b2 = c.b2;
  double* __restrict x1 = state;
  double* __restrict x2 = state + lanes;
  double* __restrict y1 = state + 2 * lanes;
  double* __restrict y2 = state + 3 * lanes;
  for (int l = 0; l < lanes; ++l) {
    const double edge = boundary ? data[l] : 0;
    x1[l] = edge;
    y1[l] = y2[l] = edge * c.causalGain;
  }
  for (int n = 0; n < length; ++n) {
    const float* __restrict x = data + n * step;
    double* __restrict y = causal + static_cast<std::ptrdiff_t>(n) * lanes;
#pragma omp simd
    for (int l = 0; l < lanes; ++l) {
      const double xn = x[l];
      const double yn = a0 * xn + a1 * x1[l] - b1 * y1[l] - b2 * y2[l];
      y[l] = yn;
      x1[l] = xn;
      y2[l] = y1[l];
      y1[l] = yn;
    }
  }
  const float* last = data + (length - 1) * step;
  for (int l = 0; l < lanes; ++l) {
    const double edge = boundary ? last[l] : 0;
    x1[l] = x2[l] = edge;
    y1[l] = y2[l] = edge * c.antiCausalGain;  // z(n + 1) and z(n + 2)
  }
  for (int n = length - 1; n >= 0; --n) {
    float* __restrict x = data + n * step;
    const double* __restrict y = causal + static_cast<std::ptrdiff_t>(n) * lanes;
#pragma omp simd
    for (int l = 0; l < lanes; ++l) {
      const double zn = a2 * x1[l] + a3 * x2[l] - b1 * y1[l] - b2 * y2[l];
      x2[l] = x1[l];
      x1[l] = x[l];
      y2[l] = y1[l];
      y1[l] = zn;
      x[l] = static_cast<float>(y[l] + zn);
    }
  }
}

// Both passes over kRowLanes rows at once, in place; `causal` is scratch of width * kRowLanes.
// The lane count is fixed so that the recursion state stays in registers.
LVX_VECTOR_CLONES void recurseRows(float* data, std::ptrdiff_t stride, int width,
                                   const DericheCoefficients& c, bool boundary,
                                   double* __restrict causal) {
  const double a0 = c.a0, a1 = c.a1, a2 = c.a2, a3 = c.a3, b1 = c.b1, b2 = c.b2;
  double x1[kRowLanes], x2[kRowLanes], y1[kRowLanes], y2[kRowLanes];
  for (int l = 0; l < kRowLanes; ++l) {
    const double edge = boundary ? data[l * stride] : 0;
    x1[l] = edge;
    y1[l] = y2[l] = edge * c.causalGain;
  }
  for (int n = 0; n < width; ++n) {
    double* y = causal + static_cast<std::ptrdiff_t>(n) * kRowLanes;
    for (int l = 0; l < kRowLanes; ++l) {
      const double xn = data[l * stride + n];
      y[l] = a0 * xn + a1 * x1[l] - b1 * y1[l] - b2 * y2[l];
      x1[l] = xn;
      y2[l] = y1[l];
      y1[l] = y[l];
    }
  }
  for (int l = 0; l < kRowLanes; ++l) {
    const double edge = boundary ? data[l * stride + width - 1] : 0;
    x1[l] = x2[l] = edge;
    y1[l] = y2[l] = edge * c.antiCausalGain;  // z(n + 1) and z(n + 2)
  }
  for (int n = width - 1; n >= 0; --n) {
    const double* y = causal + static_cast<std::ptrdiff_t>(n) * kRowLanes;
    for (int l = 0; l < kRowLanes; ++l) {
      float& x = data[l * stride + n];
      const double zn = a2 * x1[l] + a3 * x2[l] - b1 * y1[l] - b2 * y2[l];
      x2[l] = x1[l];
      x1[l] = x;
      y2[l] = y1[l];
      y1[l] = zn;
      x = static_cast<float>(y[l] + zn);
    }
  }
}

}  // namespace

template <>
void Image<float>::dericheFilter(float sigma, int order, int axis, bool boundary) {
  if (!(sigma > 0) || !std::isfinite(sigma))
    throw std::invalid_argument("dericheFilter: sigma must be positive");
  if (order != 0) throw std::invalid_argument("dericheFilter: only order 0 is available");
  if (axis != 0 && axis != 1) throw std::invalid_argument("dericheFilter: axis must be 0 or 1");
  if (this->empty()) return;
  const DericheCoefficients c(sigma);
  const std::ptrdiff_t step = this->elementStep(), stride = this->rowStride();
  // Lines along the axis, and how far apart their samples and the lines themselves are.
  const int lines = axis == 0 ? this->height() : this->width();
  const int length = axis == 0 ? this->width() : this->height();
  const std::ptrdiff_t along = axis == 0 ? step : stride, across = axis == 0 ? stride : step;
  // The recursion needs three samples; shorter lines stay as they are.
  if (length < 3) return;
  std::vector<double> causal, state;
  if (step != 1) {
    // Samples apart in memory: one line at a time.
    causal.resize(static_cast<std::size_t>(length));
    state.resize(4);
    for (int line = 0; line < lines; ++line)
      recurseLanes(axis == 0 ? this->row(line) : &(*this)(line, 0), along, 1, length, c, boundary,
                   causal.data(), state.data());
    return;
  }
  if (axis == 1) {
    causal.resize(static_cast<std::size_t>(length) * std::min(kColumnStrip, lines));
    state.resize(4 * static_cast<std::size_t>(std::min(kColumnStrip, lines)));
    for (int first = 0; first < lines; first += kColumnStrip)
      recurseLanes(&(*this)(first, 0), along, std::min(kColumnStrip, lines - first), length, c,
                   boundary, causal.data(), state.data());
    return;
  }
  causal.resize(static_cast<std::size_t>(length) * kRowLanes);
  int first = 0;
  for (; first + kRowLanes <= lines; first += kRowLanes)
    recurseRows(this->row(first), across, length, c, boundary, causal.data());
  // The last rows, fewer than a full set, one at a time as lanes of their own.
  state.resize(4);
  for (; first < lines; ++first)
    recurseLanes(this->row(first), 1, 1, length, c, boundary, causal.data(), state.data());
}

}  // namespace KVT
