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
// does not depend on its neighbours or on the vector length. The two passes are independent
// recursions and run in one loop, from either end: four chains of dependent steps that the
// processor overlaps. Whichever pass reaches a kept sample second adds to what the first stored.
LVX_VECTOR_CLONES void smoothSideBySide(const float* in, int length, const int* keep, float* out,
                                        std::ptrdiff_t outStep, const FloatDeriche& c) {
  const Float8 a0 = Float8{} + c.a0, a1 = Float8{} + c.a1, a2 = Float8{} + c.a2,
               a3 = Float8{} + c.a3, b1 = Float8{} + c.b1, b2 = Float8{} + c.b2;
  Recursion p, q, r, s;  // lines 0 to 7 and 8 to 15 forwards, then backwards
  load(p.x1, in);
  load(q.x1, in + 8);
  p.y1 = p.y2 = p.x1 * c.causalGain;
  q.y1 = q.y2 = q.x1 * c.causalGain;
  load(r.x1, in + (length - 1) * kLanes);
  load(s.x1, in + (length - 1) * kLanes + 8);
  r.x2 = r.x1;
  s.x2 = s.x1;
  r.y1 = r.y2 = r.x1 * c.antiCausalGain;  // z(n + 1) and z(n + 2)
  s.y1 = s.y2 = s.x1 * c.antiCausalGain;
  const auto keepStep = [&](int n, const Float8& lo, const Float8& hi, bool add) {
    float* o = out + keep[n] * outStep;
    if (add) {
      Float8 kl, kh;
      load(kl, o);
      load(kh, o + 8);
      store(o, kl + lo);
      store(o + 8, kh + hi);
    } else {
      store(o, lo);
      store(o + 8, hi);
    }
  };
  for (int n = 0; n < length; ++n) {
    const int m = length - 1 - n;
    Float8 xp, xq, xr, xs;
    load(xp, in + n * kLanes);
    load(xq, in + n * kLanes + 8);
    load(xr, in + m * kLanes);
    load(xs, in + m * kLanes + 8);
    step(p, xp, a0, a1, b1, b2, true);
    step(q, xq, a0, a1, b1, b2, true);
    step(r, xr, a2, a3, b1, b2, false);
    step(s, xs, a2, a3, b1, b2, false);
    // Sample n meets the backward pass at step m: before this one when m < n.
    if (keep[n] >= 0) keepStep(n, p.y1, q.y1, m < n);
    if (keep[m] >= 0) keepStep(m, r.y1, s.y1, m <= n);
  }
}

// Channel `channel` of `count` rows of interleaved bytes, `rowBytes` apart, as rows of `width`
// floats one after the other.
LVX_VECTOR_CLONES void channelRows(const unsigned char* bytes, int channels, int channel,
                                   std::ptrdiff_t rowBytes, int width, int count, float* out) {
  for (int y = 0; y < count; ++y) {
    const unsigned char* in = bytes + y * rowBytes + channel;
    float* row = out + std::ptrdiff_t(y) * width;
    // A constant stride lets the loop vectorise; the build's cost model would not without the
    // pragma.
    if (channels == 3) {
#pragma omp simd
      for (int x = 0; x < width; ++x) row[x] = float(in[std::ptrdiff_t(x) * 3]);
    } else {
#pragma omp simd
      for (int x = 0; x < width; ++x) row[x] = float(in[x]);
    }
  }
}

// The 8 x 8 floats r[i][j] as t[j][i].
inline __attribute__((always_inline)) void transpose8(const Float8 (&r)[8], Float8 (&t)[8]) {
  Float8 a[8], b[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    b[i] = __builtin_shufflevector(a[i], a[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    b[i + 1] = __builtin_shufflevector(a[i], a[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    b[i + 2] = __builtin_shufflevector(a[i + 1], a[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    b[i + 3] = __builtin_shufflevector(a[i + 1], a[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) {
    t[j] = __builtin_shufflevector(b[j], b[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    t[j + 4] = __builtin_shufflevector(b[j], b[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// `lanes` (at most kLanes) rows of `length` floats, one after the other, laid side by side; zeros
// fill the lanes beyond. Whole sets of lanes move as blocks of 8 x 8 through vector registers.
LVX_VECTOR_CLONES void rowsSideBySide(const float* rows, int lanes, int length, float* out) {
  int n = 0;
  if (lanes == kLanes)
    for (; n + 8 <= length; n += 8)
#pragma GCC unroll 2
      for (int half = 0; half < kLanes; half += 8) {
        Float8 r[8], t[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) load(r[i], rows + std::ptrdiff_t(half + i) * length + n);
        transpose8(r, t);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) store(out + (n + j) * kLanes + half, t[j]);
      }
  for (; n < length; ++n)
    for (int l = 0; l < kLanes; ++l)
      out[n * kLanes + l] = l < lanes ? rows[std::ptrdiff_t(l) * length + n] : 0.0f;
}

// The kept samples of a set of lines, block[k * kLanes + l] for sample k of line l, turned into
// lines of the other axis: sample k of line l becomes sample l of line k % kLanes of the group
// k / kLanes, at out[(k / kLanes) * groupStep + l * kLanes + k % kLanes]. Only the first `lanes`
// lines are real.
LVX_VECTOR_CLONES void blocksToGroups(const float* block, int groups, int lanes, float* out,
                                      std::ptrdiff_t groupStep) {
  for (int g = 0; g < groups; ++g)
    for (int k = 0; k < kLanes; k += 8)
      for (int l = 0; l < lanes; l += 8) {
        Float8 r[8], t[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) load(r[i], block + (g * kLanes + k + i) * kLanes + l);
        transpose8(r, t);
        float* to = out + g * groupStep + l * kLanes + k;
        if (l + 8 <= lanes) {
#pragma GCC unroll 8
          for (int j = 0; j < 8; ++j) store(to + j * kLanes, t[j]);
        } else {
          for (int j = 0; l + j < lanes; ++j) store(to + j * kLanes, t[j]);
        }
      }
}

// A row of the result's samples of one channel: the bilinear samples, between the grid rows r0
// and r1 of weights 1 - wy, wy, of the grid columns x0 and x1 of weights 1 - fx, fx.
LVX_VECTOR_CLONES void sampleGridRow(const float* r0, const float* r1, float wy, const int* x0,
                                     const int* x1, const float* fx, int width, float* out) {
#pragma omp simd
  for (int u = 0; u < width; ++u) {
    const float wx = fx[u];
    out[u] = (1 - wy) * ((1 - wx) * r0[x0[u]] + wx * r0[x1[u]]) +
             wy * ((1 - wx) * r1[x0[u]] + wx * r1[x1[u]]);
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
  // The bilinear samples read few source rows and columns: the filter along the rows keeps only
  // the columns they read, and the filter down those columns only the rows they read. Both run
  // over kLanes lines side by side that stay in cache for both directions of the recursion, so
  // that only the kept samples of the rows go through memory. The filter is linear and separable:
  // the order of the axes changes the result by rounding only. Lines shorter than 3 samples are
  // left unfiltered, as the Gaussian of core/ does.
  const Taps across(width, sx, w), down(height, sy, h);
  const double sigmaX = prefilterSigma(sx), sigmaY = prefilterSigma(sy);
  const bool filterX = sigmaX > 0 && w >= 3, filterY = sigmaY > 0 && h >= 3;
  const FloatDeriche cx(filterX ? sigmaX : 1), cy(filterY ? sigmaY : 1);
  // The kept columns in groups of kLanes, each group the samples of its columns side by side,
  // down the whole height; the grid holds the kept rows of the kept columns.
  const int groups = (across.kept + kLanes - 1) / kLanes, gridStride = groups * kLanes;
  const std::ptrdiff_t groupStep = std::ptrdiff_t(h) * kLanes;
  // Every element of these is written before it is read.
  const auto channelRowsOfSet = makeForOverwrite<float>(std::size_t(kLanes) * std::size_t(w));
  const auto sideBySide = makeForOverwrite<float>(std::size_t(w) * kLanes);
  const auto columns = makeForOverwrite<float>(std::size_t(groups) * std::size_t(groupStep));
  const auto grid = makeForOverwrite<float>(std::size_t(down.kept) * std::size_t(gridStride));
  // The kept samples of a set of rows, zeros in the lanes of the last group beyond the kept
  // columns.
  std::vector<float> block(std::size_t(gridStride) * kLanes);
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
  std::vector<float> samples(outWidth);
  Image<Pixel> result;  // every pixel is written below
  result.adopt(makeForOverwrite<Pixel>(std::size_t(width) * std::size_t(height)), width, height);
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  const std::ptrdiff_t rowBytes = image.rowStride() * C::count;
  for (int c = 0; c < C::count; ++c) {
    for (int first = 0; first < h; first += kLanes) {
      const int lanes = std::min(kLanes, h - first);
      channelRows(bytes + first * rowBytes, C::count, c, rowBytes, w, lanes,
                  channelRowsOfSet.get());
      rowsSideBySide(channelRowsOfSet.get(), lanes, w, sideBySide.get());
      if (filterX)
        smoothSideBySide(sideBySide.get(), w, across.keep.data(), block.data(), kLanes, cx);
      else
        keepSideBySide(sideBySide.get(), w, across.keep.data(), block.data(), kLanes);
      blocksToGroups(block.data(), groups, lanes, columns.get() + first * kLanes, groupStep);
    }
    for (int g = 0; g < groups; ++g) {
      const float* in = columns.get() + g * groupStep;
      float* out = grid.get() + g * kLanes;
      if (filterY)
        smoothSideBySide(in, h, down.keep.data(), out, gridStride, cy);
      else
        keepSideBySide(in, h, down.keep.data(), out, gridStride);
    }
    // The bilinear samples of the grid, a row of the result at a time. The float recursion ends
    // a few float steps off its exact value, which truncation would turn into a whole level on a
    // flat image; a lift of 1/1024 keeps whole values whole.
    for (int v = 0; v < height; ++v) {
      const float* r0 = grid.get() + std::size_t(y0[std::size_t(v)]) * std::size_t(gridStride);
      const float* r1 = grid.get() + std::size_t(y1[std::size_t(v)]) * std::size_t(gridStride);
      sampleGridRow(r0, r1, fy[std::size_t(v)], x0.data(), x1.data(), fx.data(), width,
                    samples.data());
      for (int u = 0; u < width; ++u)
        C::set(result(u, v), c,
               static_cast<unsigned char>(
                   std::clamp(samples[std::size_t(u)] + 1.0f / 1024, 0.0f, 255.0f)));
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
  forBilinearNeighbours(image.width(), image.height(), x, y,
                        [&](int i, int j, double w) { value += w * valueAt(image, i, j); });
  return value;
}
template double sampleBilinear(const Image<unsigned char>&, double, double);
template double sampleBilinear(const Image<float>&, double, double);
template double sampleBilinear(const Image<double>&, double, double);

RGB<double> sampleBilinear(const Image<RGB<unsigned char>>& image, double x, double y) {
  RGB<double> value{0, 0, 0};
  forBilinearNeighbours(image.width(), image.height(), x, y, [&](int i, int j, double w) {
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
