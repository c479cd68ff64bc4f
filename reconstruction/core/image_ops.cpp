#include "reconstruction/core/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/vector_clones.h"
#include "data/lens_model.h"

namespace KVT {
namespace {

template <typename Pixel>
struct Channels;
template <>
struct Channels<unsigned char> {
  static constexpr int count = 1;
  static unsigned char get(unsigned char p, int) { return p; }
  static void set(unsigned char& p, int, unsigned char v) { p = v; }
};
template <>
struct Channels<RGB<unsigned char>> {
  static constexpr int count = 3;
  static unsigned char get(const RGB<unsigned char>& p, int c) {
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
  }
  static void set(RGB<unsigned char>& p, int c, unsigned char v) {
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
  }
};

template <typename T>
double valueAt(const Image<T>& image, int x, int y) {
  return static_cast<double>(image(x, y));
}

// Weights and corner of a clamped bilinear sample; `read` is called for every neighbour whose
// weight is not exactly 0.
template <typename Read>
void bilinear(int width, int height, double x, double y, Read read) {
  // Written so that a NaN lands on 0 rather than on an undefined conversion.
  x = x > 0 ? std::min(x, double(width - 1)) : 0.0;
  y = y > 0 ? std::min(y, double(height - 1)) : 0.0;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      if (w != 0) read(x0 + i, y0 + j, w);
    }
}

double prefilterSigma(double scale) { return (std::sqrt(scale) - 0.9) * 1.5; }

// The Gaussian of core/image.h in single precision, for the prefilter of resampling: its
// coefficients and its steady states rounded to float. The prefilter's sigmas are small (0.8 to
// 2.3 for reductions by 2 to 6), where the recursion's poles lie well inside the unit circle and
// single precision stays within a few float steps of double precision.
struct FloatDeriche {
  float a0, a1, a2, a3, b1, b2, causalGain, antiCausalGain;
  explicit FloatDeriche(double sigma) {
    const DericheCoefficients c(sigma);
    a0 = float(c.a0), a1 = float(c.a1), a2 = float(c.a2), a3 = float(c.a3);
    b1 = float(c.b1), b2 = float(c.b2);
    causalGain = float(c.causalGain), antiCausalGain = float(c.antiCausalGain);
  }
};

// Lines filtered side by side: sixteen, two vectors of eight, whose recursion state fits in the
// vector registers of processors with 256-bit vectors.
constexpr int kLanes = 16;
using Float8 = float __attribute__((vector_size(32)));

// By reference: vectors passed by value would take a different calling convention in the
// clone built for 256-bit vectors.
inline void load(Float8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
inline void store(float* p, const Float8& v) { std::memcpy(p, &v, sizeof v); }

// The recursion's state for eight lines: the last two inputs and outputs.
struct Recursion {
  Float8 x1, x2, y1, y2;
};

// One step of either pass: `x` is the new input, which takes x1's place after the output. The part
// that does not wait on the previous output comes first: the chain from one output to the next is
// then one product and one difference.
inline __attribute__((always_inline)) void step(Recursion& r, const Float8& x, const Float8& c0,
                                                const Float8& c1, const Float8& b1,
                                                const Float8& b2, bool causal) {
  const Float8 in = causal ? x : r.x1;
  const Float8 out = (c0 * in + c1 * (causal ? r.x1 : r.x2) - b2 * r.y2) - b1 * r.y1;
  r.x2 = r.x1;
  r.x1 = x;
  r.y2 = r.y1;
  r.y1 = out;
}

// Both passes of the recursion, edges continued by their samples, over kLanes lines laid side by
// side: sample n of line l is in[n * kLanes + l]. Only the samples with keep[n] >= 0 are kept:
// their smoothed values go to out[keep[n] * outStep + l]. Lines never mix, so a line's result
// does not depend on its neighbours or on the vector length.
LVX_VECTOR_CLONES void smoothSideBySide(const float* in, int length, const int* keep, float* out,
                                        std::ptrdiff_t outStep, const FloatDeriche& c) {
  const Float8 a0 = Float8{} + c.a0, a1 = Float8{} + c.a1, a2 = Float8{} + c.a2,
               a3 = Float8{} + c.a3, b1 = Float8{} + c.b1, b2 = Float8{} + c.b2;
  Recursion p, q;  // lines 0 to 7, 8 to 15
  load(p.x1, in);
  load(q.x1, in + 8);
  p.y1 = p.y2 = p.x1 * c.causalGain;
  q.y1 = q.y2 = q.x1 * c.causalGain;
  for (int n = 0; n < length; ++n) {
    Float8 xp, xq;
    load(xp, in + n * kLanes);
    load(xq, in + n * kLanes + 8);
    step(p, xp, a0, a1, b1, b2, true);
    step(q, xq, a0, a1, b1, b2, true);
    if (keep[n] >= 0) {
      store(out + keep[n] * outStep, p.y1);
      store(out + keep[n] * outStep + 8, q.y1);
    }
  }
  load(p.x1, in + (length - 1) * kLanes);
  load(q.x1, in + (length - 1) * kLanes + 8);
  p.x2 = p.x1;
  q.x2 = q.x1;
  p.y1 = p.y2 = p.x1 * c.antiCausalGain;  // z(n + 1) and z(n + 2)
  q.y1 = q.y2 = q.x1 * c.antiCausalGain;
  for (int n = length - 1; n >= 0; --n) {
    Float8 xp, xq;
    load(xp, in + n * kLanes);
    load(xq, in + n * kLanes + 8);
    step(p, xp, a2, a3, b1, b2, false);
    step(q, xq, a2, a3, b1, b2, false);
    if (keep[n] >= 0) {
      float* o = out + keep[n] * outStep;
      Float8 kp, kq;
      load(kp, o);
      load(kq, o + 8);
      store(o, kp + p.y1);
      store(o + 8, kq + q.y1);
    }
  }
}

// One row of either pass down the columns (see smoothColumns): `older` holds the outputs two rows
// back and takes the new ones, `newer` holds those one row back; x and its neighbours nx1, nx2
// (inputs one and two rows back, or ahead) are rows of bytes. `kept`, when not null, takes the
// new outputs (causal) or adds them (anti-causal).
template <bool kCausal>
inline __attribute__((always_inline)) void columnStep(
    const unsigned char* __restrict x, const unsigned char* __restrict nx1,
    const unsigned char* __restrict nx2, int width, float c0, float c1, float b1, float b2,
    float* __restrict older, const float* __restrict newer, float* __restrict kept) {
  // The causal pass weighs x and the row before it, the anti-causal one the two rows after x.
  const unsigned char* __restrict first = kCausal ? x : nx1;
  const unsigned char* __restrict second = kCausal ? nx1 : nx2;
  if (kept) {
#pragma omp simd
    for (int l = 0; l < width; ++l) {
      const float out =
          (c0 * float(first[l]) + c1 * float(second[l]) - b2 * older[l]) - b1 * newer[l];
      older[l] = out;
      kept[l] = kCausal ? out : kept[l] + out;
    }
    return;
  }
#pragma omp simd
  for (int l = 0; l < width; ++l)
    older[l] = (c0 * float(first[l]) + c1 * float(second[l]) - b2 * older[l]) - b1 * newer[l];
}

// Both passes down every column of a plane of bytes (`width` columns, `height` rows `stride`
// apart), edges continued by their samples, a row at a time: the plane is read in the order it
// is stored, and the columns' states stay in cache. The inputs before and after a row are read
// from the plane again, and the two previous outputs take turns in two buffers, so that each step
// stores one float per column. Only the rows with keep[n] >= 0 are kept, as rows keep[n] of
// `out`, outStride apart. `state` holds 2 * width floats.
LVX_VECTOR_CLONES void smoothColumns(const unsigned char* plane, std::ptrdiff_t stride, int width,
                                     int height, const int* keep, float* out,
                                     std::ptrdiff_t outStride, const FloatDeriche& c,
                                     float* state) {
  float* p = state;
  float* q = state + width;
  const auto row = [&](int n) { return plane + std::clamp(n, 0, height - 1) * stride; };
  const auto kept = [&](int n) { return keep[n] >= 0 ? out + keep[n] * outStride : nullptr; };
  for (int l = 0; l < width; ++l) p[l] = q[l] = row(0)[l] * c.causalGain;
  for (int n = 0; n < height; ++n) {
    float* older = n % 2 == 0 ? p : q;
    const float* newer = n % 2 == 0 ? q : p;
    columnStep<true>(row(n), row(n - 1), nullptr, width, c.a0, c.a1, c.b1, c.b2, older, newer,
                     kept(n));
  }
  for (int l = 0; l < width; ++l) p[l] = q[l] = row(height - 1)[l] * c.antiCausalGain;
  for (int n = height - 1; n >= 0; --n) {
    float* older = (height - 1 - n) % 2 == 0 ? p : q;
    const float* newer = (height - 1 - n) % 2 == 0 ? q : p;
    columnStep<false>(row(n), row(n + 1), row(n + 2), width, c.a2, c.a3, c.b1, c.b2, older, newer,
                      kept(n));
  }
}

// The kept rows of a plane of bytes, unfiltered.
void keepRows(const unsigned char* plane, std::ptrdiff_t stride, int width, int height,
              const int* keep, float* out, std::ptrdiff_t outStride) {
  for (int n = 0; n < height; ++n)
    if (keep[n] >= 0)
      std::copy(plane + n * stride, plane + n * stride + width, out + keep[n] * outStride);
}

// The channels of interleaved bytes as planes of width x height, one after the other.
LVX_VECTOR_CLONES void channelPlanes(const unsigned char* bytes, int channels,
                                     std::ptrdiff_t rowBytes, int width, int height,
                                     unsigned char* planes) {
  const std::ptrdiff_t size = std::ptrdiff_t(width) * height;
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = bytes + y * rowBytes;
    unsigned char* out = planes + std::ptrdiff_t(y) * width;
    // A constant stride lets the loop vectorise; the build's cost model would not without the
    // pragma.
    if (channels == 3) {
#pragma omp simd
      for (int x = 0; x < width; ++x) {
        out[x] = in[std::ptrdiff_t(x) * 3];
        out[size + x] = in[std::ptrdiff_t(x) * 3 + 1];
        out[2 * size + x] = in[std::ptrdiff_t(x) * 3 + 2];
      }
    } else {
      std::copy(in, in + width, out);
    }
  }
}

// `lanes` (at most kLanes) rows of `length` floats, `stride` apart, laid side by side; zeros fill
// the lanes beyond.
void rowsSideBySide(const float* rows, std::ptrdiff_t stride, int lanes, int length, float* out) {
  if (lanes < kLanes) {
    for (int n = 0; n < length; ++n)
      for (int l = 0; l < kLanes; ++l) out[n * kLanes + l] = l < lanes ? rows[l * stride + n] : 0;
    return;
  }
  for (int n = 0; n < length; ++n)
#pragma GCC unroll 16
    for (int l = 0; l < kLanes; ++l) out[n * kLanes + l] = rows[l * stride + n];
}

// A column of the result's samples of one channel: the bilinear samples, at the rows y0, y1 of
// weights 1 - fy, fy, of the grid columns g0 and g1 of weights 1 - wx, wx.
LVX_VECTOR_CLONES void sampleColumn(const float* g0, const float* g1, float wx, const int* y0,
                                    const int* y1, const float* fy, int height, float* out) {
#pragma omp simd
  for (int v = 0; v < height; ++v) {
    const float wy = fy[v];
    out[v] = (1 - wx) * ((1 - wy) * g0[y0[v]] + wy * g0[y1[v]]) +
             wx * ((1 - wy) * g1[y0[v]] + wy * g1[y1[v]]);
  }
}

// The kept samples of lines laid side by side, unfiltered.
void keepSideBySide(const float* in, int length, const int* keep, float* out,
                    std::ptrdiff_t outStep) {
  for (int n = 0; n < length; ++n)
    if (keep[n] >= 0) std::copy(in + n * kLanes, in + (n + 1) * kLanes, out + keep[n] * outStep);
}

// Which source columns or rows the bilinear samples of a resampling read.
struct Taps {
  std::vector<int> first;      // the first neighbour of each sample
  std::vector<double> weight;  // of the second neighbour, 0 when it is not read
  std::vector<int> keep;       // for each source line, its index among those read, or -1
  int kept = 0;

  Taps(int count, double scale, int size) : keep(std::size_t(size), -1) {
    for (int i = 0; i < count; ++i) {
      double at = i * scale;
      at = at > 0 ? std::min(at, double(size - 1)) : 0.0;
      const int f = static_cast<int>(at);
      first.push_back(f);
      weight.push_back(at - f);
      keep[std::size_t(f)] = 0;
      if (at != f) keep[std::size_t(f) + 1] = 0;
    }
    for (int& k : keep)
      if (k == 0) k = kept++;
  }
  int at(int i, int neighbour) const {
    return keep[std::size_t(first[std::size_t(i)] + neighbour)];
  }
};

int roundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

template <typename Pixel>
Image<Pixel> resize(const Image<Pixel>& image, int width, int height, bool keepAspect) {
  using C = Channels<Pixel>;
  if (width < 1 || height < 1 || image.empty())
    throw std::invalid_argument("resized: empty source or target size");
  double sx = double(image.width()) / width;
  double sy = double(image.height()) / height;
  if (keepAspect) {
    sx = sy = std::max(sx, sy);
    width = static_cast<int>(image.width() / sx);
    height = static_cast<int>(image.height() / sy);
  }
  const int w = image.width(), h = image.height();
  // The bilinear samples read few source rows and columns: the filter down the columns keeps
  // only the rows they read, and the filter along those rows only the columns they read. The
  // filter is linear and separable, so the order of the axes changes the result by rounding
  // only. Lines shorter than 3 samples are left unfiltered, as the Gaussian of core/ does.
  const Taps across(width, sx, w), down(height, sy, h);
  const double sigmaX = prefilterSigma(sx), sigmaY = prefilterSigma(sy);
  const bool filterX = sigmaX > 0 && w >= 3, filterY = sigmaY > 0 && h >= 3;
  const FloatDeriche cx(filterX ? sigmaX : 1), cy(filterY ? sigmaY : 1);
  // Columns filtered down side by side, a strip at a time, whose states stay in the first-level
  // cache.
  constexpr int kColumnStrip = 512;
  // Whole sets of lanes for the filter along the kept rows: there are spare rows, whose results
  // nobody reads. Their stride is a cache line more than a multiple of one, so that the rows read
  // side by side do not fall into the same cache sets.
  const int keptStride = roundUp(w, kLanes) + kLanes, keptRows = roundUp(down.kept, kLanes);
  // Every element of these is written before it is read.
  const std::size_t planeSize = std::size_t(w) * std::size_t(h);
  const auto planes = makeForOverwrite<unsigned char>(C::count * planeSize);
  const auto state = makeForOverwrite<float>(2 * std::size_t(kColumnStrip));
  const auto rows = makeForOverwrite<float>(std::size_t(keptRows) * std::size_t(keptStride));
  const auto sideBySide = makeForOverwrite<float>(std::size_t(w) * kLanes);
  // Kept samples of the twice-filtered channel, each kept column a row of keptRows.
  const auto grid = makeForOverwrite<float>(std::size_t(across.kept) * std::size_t(keptRows));
  // Where each sample of the result reads the grid.
  const auto outWidth = static_cast<std::size_t>(width),
             outHeight = static_cast<std::size_t>(height);
  std::vector<int> x0(outWidth), x1(outWidth), y0(outHeight), y1(outHeight);
  std::vector<float> fx(outWidth), fy(outHeight);
  for (int u = 0; u < width; ++u) {
    fx[std::size_t(u)] = float(across.weight[std::size_t(u)]);
    x0[std::size_t(u)] = across.at(u, 0);
    x1[std::size_t(u)] = fx[std::size_t(u)] != 0 ? across.at(u, 1) : x0[std::size_t(u)];
  }
  for (int v = 0; v < height; ++v) {
    fy[std::size_t(v)] = float(down.weight[std::size_t(v)]);
    y0[std::size_t(v)] = down.at(v, 0);
    y1[std::size_t(v)] = fy[std::size_t(v)] != 0 ? down.at(v, 1) : y0[std::size_t(v)];
  }
  std::vector<float> column(outHeight);
  Image<Pixel> result;  // every pixel is written below
  result.adopt(makeForOverwrite<Pixel>(std::size_t(width) * std::size_t(height)), width, height);
  channelPlanes(reinterpret_cast<const unsigned char*>(image.data()), C::count,
                image.rowStride() * C::count, w, h, planes.get());
  for (int c = 0; c < C::count; ++c) {
    const unsigned char* plane = planes.get() + c * planeSize;
    if (filterY)
      for (int first = 0; first < w; first += kColumnStrip)
        smoothColumns(plane + first, w, std::min(kColumnStrip, w - first), h, down.keep.data(),
                      rows.get() + first, keptStride, cy, state.get());
    else
      keepRows(plane, w, w, h, down.keep.data(), rows.get(), keptStride);
    for (int first = 0; first < down.kept; first += kLanes) {
      rowsSideBySide(rows.get() + std::size_t(first) * std::size_t(keptStride), keptStride,
                     std::min(kLanes, down.kept - first), w, sideBySide.get());
      float* out = grid.get() + first;
      if (filterX)
        smoothSideBySide(sideBySide.get(), w, across.keep.data(), out, keptRows, cx);
      else
        keepSideBySide(sideBySide.get(), w, across.keep.data(), out, keptRows);
    }
    // The bilinear samples of the grid, a column of the result at a time. The float recursion
    // ends a few float steps off its exact value, which truncation would turn into a whole level
    // on a flat image; a lift of 1/1024 keeps whole values whole.
    for (int u = 0; u < width; ++u) {
      const float* g0 = grid.get() + std::size_t(x0[std::size_t(u)]) * std::size_t(keptRows);
      const float* g1 = grid.get() + std::size_t(x1[std::size_t(u)]) * std::size_t(keptRows);
      sampleColumn(g0, g1, fx[std::size_t(u)], y0.data(), y1.data(), fy.data(), height,
                   column.data());
      for (int v = 0; v < height; ++v)
        C::set(result(u, v), c,
               static_cast<unsigned char>(
                   std::clamp(column[std::size_t(v)] + 1.0f / 1024, 0.0f, 255.0f)));
    }
  }
  return result;
}

// Where the lens puts each pixel of row `row` in the source: u[j], v[j] for j < width.
LVX_VECTOR_CLONES void sourcePositionsOfRow(const CameraIntrinsics& camera, int row, double* u,
                                            double* v) {
  const double f = camera.focalLength, a = camera.aspectRatio, s = camera.skew;
  const double cx = camera.principalPoint[0], cy = camera.principalPoint[1];
  const int width = camera.width;
  if (camera.directDistortion) {
    const Distortion d = camera.distortion;
#pragma omp simd
    for (int j = 0; j < width; ++j) {
      double x, y, xd, yd;
      lens::pixelToNormalized(f, a, s, cx, cy, double(j), double(row), x, y);
      lens::applyDistortion(d, x, y, xd, yd);
      lens::normalizedToPixel(f, a, s, cx, cy, xd, yd, u[j], v[j]);
    }
    return;
  }
  for (int j = 0; j < width; ++j) {
    const Vec2 source = camera.normalizedToPixel(
        camera.distortNormalized(camera.pixelToNormalized({double(j), double(row)})));
    u[j] = source[0];
    v[j] = source[1];
  }
}

// Fixed-point bilinear taps of one row: the corner (x0, y0) of the sample at u[j], v[j] and its
// fractions in units of 1 / kTapUnit, rounded down; x0 is -1 where the position falls outside.
// Rounding the fractions down moves a sample by less than 1 / kTapUnit pixel, so a sample of a
// ramp never truncates to the pixel beyond its true position.
constexpr int kTapBits = 11, kTapUnit = 1 << kTapBits;
LVX_VECTOR_CLONES void tapsOfRow(int width, int height, const double* u, const double* v, int* x0,
                                 int* y0, int* fx, int* fy) {
  const double right = width - 1, bottom = height - 1;
#pragma omp simd
  for (int j = 0; j < width; ++j) {
    const double uj = u[j], vj = v[j];
    // A NaN position is outside.
    const bool inside = (uj >= 0) & (vj >= 0) & (uj <= right) & (vj <= bottom);
    const double uc = inside ? uj : 0, vc = inside ? vj : 0;
    const int xi = static_cast<int>(uc), yi = static_cast<int>(vc);
    x0[j] = inside ? xi : -1;
    y0[j] = yi;
    fx[j] = static_cast<int>((uc - xi) * kTapUnit);
    fy[j] = static_cast<int>((vc - yi) * kTapUnit);
  }
}

// Bilinear samples of columns begin to end of a row of the result at the taps of tapsOfRow;
// `fill` where they fall outside. In integers: across, then down, truncated, so the weights of
// each pass sum exactly to kTapUnit and a flat neighbourhood gives its own value.
template <typename Pixel>
void sampleRow(const Image<Pixel>& image, const int* x0, const int* y0, const int* fx,
               const int* fy, Pixel fill, Pixel* out, int begin, int end) {
  constexpr int channels = Channels<Pixel>::count;
  const int width = image.width(), height = image.height();
  const std::ptrdiff_t rowBytes = image.rowStride() * channels;
  const auto* base = reinterpret_cast<const unsigned char*>(image.data());
  for (int j = begin; j < end; ++j) {
    const int x = x0[j], y = y0[j];
    if (x < 0) {
      out[j] = fill;
      continue;
    }
    // On the last column or row the fraction is 0: the neighbour beyond is the edge again.
    const int dx = x + 1 < width ? channels : 0;
    const unsigned char* b0 = base + y * rowBytes + std::ptrdiff_t(x) * channels;
    const unsigned char* b1 = y + 1 < height ? b0 + rowBytes : b0;
    const int wx = fx[j], wy = fy[j];
    auto* value = reinterpret_cast<unsigned char*>(out + j);
#pragma GCC unroll 3
    for (int c = 0; c < channels; ++c) {
      const int top = b0[c] * (kTapUnit - wx) + b0[c + dx] * wx;
      const int low = b1[c] * (kTapUnit - wx) + b1[c + dx] * wx;
      value[c] = static_cast<unsigned char>((top * (kTapUnit - wy) + low * wy) >> (2 * kTapBits));
    }
  }
}

// Where the four neighbours of each tap of tapsOfRow start, in bytes from the first pixel of an
// image of `channels` bytes per pixel, rows rowBytes apart, `size` bytes in all (the neighbour
// beyond the last column or row is the edge again, of weight 0); -1 where sampleRow must serve:
// the position is outside, or reading four bytes from a neighbour would pass the end of the
// image.
LVX_VECTOR_CLONES void neighbourOffsets(int width, int height, int channels, int rowBytes, int size,
                                        const int* x0, const int* y0, int* o00, int* o10, int* o01,
                                        int* o11) {
#pragma omp simd
  for (int j = 0; j < width; ++j) {
    const int x = x0[j], y = y0[j];
    const int dx = x + 1 < width ? channels : 0, dy = y + 1 < height ? rowBytes : 0;
    const int at = y * rowBytes + x * channels;
    const bool words = (x >= 0) & (at + dy + dx <= size - 4);
    o00[j] = words ? at : -1;
    o10[j] = words ? at + dx : -1;
    o01[j] = words ? at + dy : -1;
    o11[j] = words ? at + dy + dx : -1;
  }
}

// The samples of sampleRow where neighbourOffsets gave offsets, a word of four bytes read for
// each neighbour: its first `channels` bytes are the neighbour's channels. Reading words lets the
// loop run on vector units; the other words take the first pixel's bytes and are not used.
using UnalignedWord = std::uint32_t __attribute__((may_alias, aligned(1)));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its lowest");
template <int channels>
inline __attribute__((always_inline)) void sampleWords(const unsigned char* base, const int* o00,
                                                       const int* o10, const int* o01,
                                                       const int* o11, const int* fx, const int* fy,
                                                       int width, std::uint32_t* out) {
  const auto word = [base](int offset) {
    return *reinterpret_cast<const UnalignedWord*>(base + std::max(offset, 0));
  };
#pragma omp simd
  for (int j = 0; j < width; ++j) {
    const std::uint32_t w00 = word(o00[j]), w10 = word(o10[j]), w01 = word(o01[j]),
                        w11 = word(o11[j]);
    const int wx = fx[j], wy = fy[j];
    std::uint32_t value = 0;
#pragma GCC unroll 3
    for (int c = 0; c < channels; ++c) {
      const int shift = 8 * c;
      const int top = int((w00 >> shift) & 255) * (kTapUnit - wx) + int((w10 >> shift) & 255) * wx;
      const int low = int((w01 >> shift) & 255) * (kTapUnit - wx) + int((w11 >> shift) & 255) * wx;
      value |= std::uint32_t((top * (kTapUnit - wy) + low * wy) >> (2 * kTapBits)) << shift;
    }
    out[j] = value;
  }
}
LVX_VECTOR_CLONES void sampleWords(int channels, const unsigned char* base, const int* o00,
                                   const int* o10, const int* o01, const int* o11, const int* fx,
                                   const int* fy, int width, std::uint32_t* out) {
  if (channels == 3)
    sampleWords<3>(base, o00, o10, o01, o11, fx, fy, width, out);
  else
    sampleWords<1>(base, o00, o10, o01, o11, fx, fy, width, out);
}

template <typename Pixel>
Image<Pixel> undistort(const CameraIntrinsics& camera, const Image<Pixel>& image, Pixel fill) {
  if (camera.distortion.isNull()) return image;
  if (image.width() != camera.width || image.height() != camera.height)
    throw std::invalid_argument("undistortImage: the image must have the camera's size");
  const int width = camera.width, height = camera.height;
  Image<Pixel> result;  // every pixel is written below
  result.adopt(makeForOverwrite<Pixel>(std::size_t(width) * std::size_t(height)), width, height);
  constexpr int channels = Channels<Pixel>::count;
  // Byte offsets in ints: images too large for them are sampled a pixel at a time. The image ends
  // with its last pixel (a window on a larger image may have no bytes beyond it).
  const std::ptrdiff_t rowBytes = image.rowStride() * channels;
  const std::ptrdiff_t size = (height - 1) * rowBytes + std::ptrdiff_t(width) * channels;
  const bool words = size <= std::numeric_limits<int>::max();
#pragma omp parallel
  {
    const std::size_t n = static_cast<std::size_t>(width);
    std::vector<double> u(n), v(n);
    std::vector<int> x0(n), y0(n), fx(n), fy(n), o00(n), o10(n), o01(n), o11(n);
    std::vector<std::uint32_t> samples(n);
#pragma omp for schedule(dynamic, 16)
    for (int i = 0; i < height; ++i) {
      sourcePositionsOfRow(camera, i, u.data(), v.data());
      tapsOfRow(width, height, u.data(), v.data(), x0.data(), y0.data(), fx.data(), fy.data());
      Pixel* out = &result(0, i);
      if (!words) {
        sampleRow(image, x0.data(), y0.data(), fx.data(), fy.data(), fill, out, 0, width);
        continue;
      }
      neighbourOffsets(width, height, channels, int(rowBytes), int(size), x0.data(), y0.data(),
                       o00.data(), o10.data(), o01.data(), o11.data());
      sampleWords(channels, reinterpret_cast<const unsigned char*>(image.data()), o00.data(),
                  o10.data(), o01.data(), o11.data(), fx.data(), fy.data(), width, samples.data());
      for (int j = 0; j < width; ++j) {
        if (o00[std::size_t(j)] >= 0)
          std::memcpy(static_cast<void*>(out + j), &samples[std::size_t(j)], sizeof(Pixel));
        else if (x0[std::size_t(j)] < 0)
          out[j] = fill;
        else  // a pixel at the end of the image
          sampleRow(image, x0.data(), y0.data(), fx.data(), fy.data(), fill, out, j, j + 1);
      }
    }
  }
  return result;
}

}  // namespace

template <typename T>
double sampleBilinear(const Image<T>& image, double x, double y) {
  double value = 0;
  bilinear(image.width(), image.height(), x, y,
           [&](int i, int j, double w) { value += w * valueAt(image, i, j); });
  return value;
}
template double sampleBilinear(const Image<unsigned char>&, double, double);
template double sampleBilinear(const Image<float>&, double, double);
template double sampleBilinear(const Image<double>&, double, double);

RGB<double> sampleBilinear(const Image<RGB<unsigned char>>& image, double x, double y) {
  RGB<double> value{0, 0, 0};
  bilinear(image.width(), image.height(), x, y, [&](int i, int j, double w) {
    const RGB<unsigned char>& p = image(i, j);
    value.r += w * p.r;
    value.g += w * p.g;
    value.b += w * p.b;
  });
  return value;
}

unsigned char clampedPixel(const Image<unsigned char>& image, int x, int y) {
  return image(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1));
}

Image<RGB<unsigned char>> resized(const Image<RGB<unsigned char>>& image, int width, int height,
                                  bool keepAspect) {
  return resize(image, width, height, keepAspect);
}

Image<unsigned char> resized(const Image<unsigned char>& image, int width, int height,
                             bool keepAspect) {
  return resize(image, width, height, keepAspect);
}

Image<RGB<unsigned char>> undistortImage(const CameraIntrinsics& camera,
                                         const Image<RGB<unsigned char>>& image,
                                         RGB<unsigned char> fill) {
  return undistort(camera, image, fill);
}

Image<unsigned char> undistortImage(const CameraIntrinsics& camera,
                                    const Image<unsigned char>& image, unsigned char fill) {
  return undistort(camera, image, fill);
}

void stretchContrast(Image<RGB<unsigned char>>& image) {
  if (image.empty()) return;
  int lowest = 255, highest = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const RGB<unsigned char>& p = image(x, y);
      lowest = std::min({lowest, int(p.r), int(p.g), int(p.b)});
      highest = std::max({highest, int(p.r), int(p.g), int(p.b)});
    }
  const int lo = std::min(50, lowest), hi = std::max(205, highest);
  if (lo == 0 && hi == 255) return;
  const float scale = 255.0f / float(hi - lo);
  auto map = [&](unsigned char v) { return static_cast<unsigned char>(float(v - lo) * scale); };
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      RGB<unsigned char>& p = image(x, y);
      p = {map(p.r), map(p.g), map(p.b)};
    }
}

Image<RGB<unsigned char>> applyColorGains(const std::array<double, 3>& gains,
                                          const Image<RGB<unsigned char>>& image) {
  if (gains[0] == 1 && gains[1] == 1 && gains[2] == 1) return image;
  Image<RGB<unsigned char>> result(image.width(), image.height());
  auto gain = [](unsigned char v, double g) {
    const double scaled = v * g;
    return scaled < 255 ? static_cast<unsigned char>(std::max(scaled, 0.0))
                        : static_cast<unsigned char>(255);
  };
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const RGB<unsigned char>& p = image(x, y);
      result(x, y) = {gain(p.r, gains[0]), gain(p.g, gains[1]), gain(p.b, gains[2])};
    }
  return result;
}

}  // namespace KVT
