#include "core/image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace KVT {
namespace {

constexpr int kMaxLanes = 32;
// Rows filtered side by side: independent recursions keep the processor busy where one row's
// recursion would wait on its previous sample; few enough that the scratch stays in cache.
constexpr int kRowLanes = 8;

// Coefficients of the order-0 recursive Gaussian.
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

// Filters `lanes` side-by-side lines of `length` samples: sample n of lane l is at
// data[n * step + l * laneStep]. The lanes advance together so that a pass over columns walks the
// rows in memory order. `causal` is scratch.
template <int FixedLanes>
void filterLanes(float* data, std::ptrdiff_t step, std::ptrdiff_t laneStep, int length,
                 int runtimeLanes, const DericheCoefficients& c, bool boundary,
                 std::vector<double>& causal) {
  // A lane count known when compiling lets the lane loops unroll and vectorise.
  const int lanes = FixedLanes > 0 ? FixedLanes : runtimeLanes;
  // The recursion needs three samples; shorter lines stay as they are.
  if (length < 3) return;
  causal.resize(static_cast<std::size_t>(length) * lanes);
  double x1[kMaxLanes], x2[kMaxLanes], y1[kMaxLanes], y2[kMaxLanes];
  for (int l = 0; l < lanes; ++l) {
    const double edge = boundary ? data[l * laneStep] : 0;
    x1[l] = edge;
    y1[l] = y2[l] = edge * c.causalGain;
  }
  for (int n = 0; n < length; ++n) {
    const float* x = data + n * step;
    double* y = causal.data() + static_cast<std::ptrdiff_t>(n) * lanes;
    for (int l = 0; l < lanes; ++l) {
      const double xn = x[l * laneStep];
      y[l] = c.a0 * xn + c.a1 * x1[l] - c.b1 * y1[l] - c.b2 * y2[l];
      x1[l] = xn;
      y2[l] = y1[l];
      y1[l] = y[l];
    }
  }
  for (int l = 0; l < lanes; ++l) {
    const double edge = boundary ? data[(length - 1) * step + l * laneStep] : 0;
    x1[l] = x2[l] = edge;
    y1[l] = y2[l] = edge * c.antiCausalGain;  // z(n + 1) and z(n + 2)
  }
  for (int n = length - 1; n >= 0; --n) {
    float* x = data + n * step;
    const double* y = causal.data() + static_cast<std::ptrdiff_t>(n) * lanes;
    for (int l = 0; l < lanes; ++l) {
      const double zn = c.a2 * x1[l] + c.a3 * x2[l] - c.b1 * y1[l] - c.b2 * y2[l];
      x2[l] = x1[l];
      x1[l] = x[l * laneStep];
      y2[l] = y1[l];
      y1[l] = zn;
      x[l * laneStep] = static_cast<float>(y[l] + zn);
    }
  }
}

void filterLines(float* data, std::ptrdiff_t step, std::ptrdiff_t laneStep, int length, int lanes,
                 const DericheCoefficients& c, bool boundary, std::vector<double>& causal) {
  if (lanes == kRowLanes)
    filterLanes<kRowLanes>(data, step, laneStep, length, lanes, c, boundary, causal);
  else if (lanes == kMaxLanes)
    filterLanes<kMaxLanes>(data, step, laneStep, length, lanes, c, boundary, causal);
  else
    filterLanes<0>(data, step, laneStep, length, lanes, c, boundary, causal);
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
  std::vector<double> causal;
  const std::ptrdiff_t step = this->elementStep(), stride = this->rowStride();
  if (axis == 0) {
    for (int y = 0; y < this->height(); y += kRowLanes) {
      const int lanes = std::min(kRowLanes, this->height() - y);
      filterLines(this->row(y), step, stride, this->width(), lanes, c, boundary, causal);
    }
    return;
  }
  for (int x = 0; x < this->width(); x += kMaxLanes) {
    const int lanes = std::min(kMaxLanes, this->width() - x);
    filterLines(&(*this)(x, 0), stride, step, this->height(), lanes, c, boundary, causal);
  }
}

}  // namespace KVT
