// The detector's pixel loops, written once over GCC vector types and compiled once per
// instruction set: the including file defines LVX_SIFT_ISA (the namespace of this build) and is
// compiled with that instruction set. Everything here has internal linkage and calls no inline
// function of another header, so that no code of one build can stand in for the other's.

#ifndef LVX_SIFT_ISA
#error "define LVX_SIFT_ISA before including this file"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "at/features/sift_kernels.h"

namespace KVT {
namespace sift_kernels_isa {
namespace LVX_SIFT_ISA {
namespace {

#if defined(__AVX2__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif

typedef float vfloat __attribute__((vector_size(kLanes * 4)));
typedef int vint __attribute__((vector_size(kLanes * 4)));
typedef float vfloatUnaligned __attribute__((vector_size(kLanes * 4), aligned(4), may_alias));

static_assert(kSiftVectorFloats >= 2 * kLanes, "padding of the working buffers");
static_assert(kSiftTileCols % (8 * kLanes) == 0, "tiles hold whole vector groups");

inline __attribute__((always_inline)) vfloat load(const float* p) {
  return *reinterpret_cast<const vfloatUnaligned*>(p);
}
inline __attribute__((always_inline)) void store(float* p, vfloat v) {
  *reinterpret_cast<vfloatUnaligned*>(p) = v;
}
inline __attribute__((always_inline)) vfloat splat(float x) { return vfloat{} + x; }
inline __attribute__((always_inline)) vfloat iota() {
  vfloat v;
  for (int i = 0; i < kLanes; ++i) v[i] = static_cast<float>(i);
  return v;
}
// Vector casts between vfloat and vint keep the bits.
inline __attribute__((always_inline)) vfloat select(vint mask, vfloat a, vfloat b) {
  return (vfloat)((mask & (vint)a) | (~mask & (vint)b));
}
inline __attribute__((always_inline)) vfloat absolute(vfloat v) {
  return (vfloat)((vint)v & 0x7fffffff);
}
inline __attribute__((always_inline)) vfloat squareRoot(vfloat v) {
#if defined(__AVX2__)
  return (vfloat)_mm256_sqrt_ps((__m256)v);
#else
  return (vfloat)_mm_sqrt_ps((__m128)v);
#endif
}
inline __attribute__((always_inline)) int signBits(vint mask) {
#if defined(__AVX2__)
  return _mm256_movemask_ps((__m256)mask);
#else
  return _mm_movemask_ps((__m128)mask);
#endif
}
inline __attribute__((always_inline)) vfloat floorOf(vfloat v) {
  const vfloat t = __builtin_convertvector(__builtin_convertvector(v, vint), vfloat);
  return t - select(t > v, splat(1), splat(0));
}

// e^x to about one unit in the last place for x in [-87, 88] (Cephes' single precision
// polynomial); smaller arguments give about 1e-38.
inline __attribute__((always_inline)) vfloat exponential(vfloat x) {
  x = select(x < -87.f, splat(-87.f), x);
  x = select(x > 88.f, splat(88.f), x);
  const vfloat n = floorOf(x * 1.44269504088896341f + 0.5f);
  x = x - n * 0.693359375f - n * -2.12194440e-4f;
  const vfloat z = x * x;
  vfloat y = splat(1.9875691500e-4f);
  y = y * x + 1.3981999507e-3f;
  y = y * x + 8.3334519073e-3f;
  y = y * x + 4.1665795894e-2f;
  y = y * x + 1.6666665459e-1f;
  y = y * x + 5.0000001201e-1f;
  y = y * z + x + 1.f;
  return y * (vfloat)((__builtin_convertvector(n, vint) + 127) << 23);
}

// atan2(y, x) in [-pi, pi] to about 2e-7 (Cephes' single precision arctangent on [0, 1]);
// atan2(0, 0) is 0.
inline __attribute__((always_inline)) vfloat arcTangent2(vfloat y, vfloat x) {
  const vfloat ax = absolute(x), ay = absolute(y);
  const vint yLarger = ay > ax;
  const vfloat larger = select(yLarger, ay, ax), smaller = select(yLarger, ax, ay);
  vfloat a = smaller / select(larger > 0.f, larger, splat(1.f));
  // Arguments above tan(pi / 8) are reduced around pi / 4.
  const vint reduced = a > 0.414213562373095f;
  a = select(reduced, (a - 1.f) / (a + 1.f), a);
  const vfloat z = a * a;
  vfloat r = splat(8.05374449538e-2f);
  r = r * z - 1.38776856032e-1f;
  r = r * z + 1.99777106478e-1f;
  r = r * z - 3.33329491539e-1f;
  r = r * z * a + a;
  r = r + select(reduced, splat(0.785398163397448f), splat(0));
  r = select(yLarger, 1.57079632679490f - r, r);
  r = select(x < 0.f, 3.14159265358979f - r, r);
  return select(y < 0.f, -r, r);
}

// Eight vectors of one kernel pass at once: independent sums keep the multiply-add units busy.
// `at(k)` gives the two inputs of tap k as pointers (the centre when k = 0).
template <class Inputs>
inline __attribute__((always_inline)) void convolveGroup(const float* taps, int half, Inputs&& at,
                                                         float* out) {
  vfloat acc[8];
  {
    const float* centre = at(0).first;
    const vfloat w = splat(taps[0]);
    for (int v = 0; v < 8; ++v) acc[v] = w * load(centre + v * kLanes);
  }
  for (int k = 1; k <= half; ++k) {
    const auto [before, after] = at(k);
    const vfloat w = splat(taps[k]);
    for (int v = 0; v < 8; ++v)
      acc[v] += w * (load(before + v * kLanes) + load(after + v * kLanes));
  }
  for (int v = 0; v < 8; ++v) store(out + v * kLanes, acc[v]);
}

struct Pair {
  const float* first;
  const float* second;
};

void smoothTile(const float* src, int rows, int cols, std::ptrdiff_t stride, float* dst,
                const float* taps, int half, int y0, int y1, int x0, int x1, float* scratch) {
  constexpr int kGroup = 8 * kLanes;
  const int width = x1 - x0;
  const int groups = (width + kGroup - 1) / kGroup;
  const int rowsLo = y0 - half > 0 ? y0 - half : 0;
  const int rowsHi = y1 + half < rows ? y1 + half : rows;
  float* horizontal = scratch;  // rows rowsLo .. rowsHi - 1, kSiftTileCols floats each
  float* padded =
      horizontal + static_cast<std::ptrdiff_t>(kSiftTileRows + 2 * half) * kSiftTileCols;
  float* out = padded + kSiftTileCols + 2 * half + kGroup;

  // Rows: each source row once, its columns x0 - half .. x1 + half, read in place when they all
  // lie in the image, else copied with the edges replicated.
  const int padLength = groups * kGroup + 2 * half;
  const bool inside = x0 - half >= 0 && x0 - half + padLength <= cols;
  for (int r = rowsLo; r < rowsHi; ++r) {
    const float* line = src + r * stride;
    const float* source = line + x0 - half;
    if (!inside) {
      for (int i = 0; i < padLength; ++i) {
        int c = x0 - half + i;
        c = c < 0 ? 0 : (c >= cols ? cols - 1 : c);
        padded[i] = line[c];
      }
      source = padded;
    }
    float* h = horizontal + static_cast<std::ptrdiff_t>(r - rowsLo) * kSiftTileCols;
    for (int g = 0; g < groups; ++g) {
      const float* p = source + g * kGroup + half;
      convolveGroup(
          taps, half,
          [p](int k) {
            return Pair{p - k, p + k};
          },
          h + g * kGroup);
    }
  }

  // Columns, from the rows above, through a table of the rows each output row reads.
  const float* rowsRead[2 * kSiftMaxHalf + 1];
  for (int y = y0; y < y1; ++y) {
    for (int t = -half; t <= half; ++t) {
      int r = y + t;
      r = r < 0 ? 0 : (r >= rows ? rows - 1 : r);
      rowsRead[t + half] = horizontal + static_cast<std::ptrdiff_t>(r - rowsLo) * kSiftTileCols;
    }
    const float* const* centre = rowsRead + half;
    float* target = dst + y * stride + x0;
    for (int g = 0; g < groups; ++g) {
      const int x = g * kGroup;
      float* o = x + kGroup <= width ? target + x : out;
      convolveGroup(
          taps, half,
          [centre, x](int k) {
            return Pair{centre[-k] + x, centre[k] + x};
          },
          o);
      if (o == out)
        for (int i = 0; x + i < width; ++i) target[x + i] = out[i];
    }
  }
}

// Differences and gradients of rows [r0, r1): dy upwards (decreasing rows), dx to the right,
// centred inside and doubled one-sided on the borders.
void gradientRows(const float* image, int rows, int cols, std::ptrdiff_t stride, float* magnitude,
                  float* direction, int r0, int r1, float* scratch) {
  float* dx = scratch;
  float* dy = dx + cols + kSiftVectorFloats;
  for (int r = r0; r < r1; ++r) {
    const float* p = image + r * stride;
    const float* up = r == 0 || rows < 2 ? p : p - stride;
    const float* down = r == rows - 1 || rows < 2 ? p : p + stride;
    const vfloat rowFactor = splat((r == 0 || r == rows - 1) ? 2.f : 1.f);
    int c = 0;
    for (; c + kLanes <= cols; c += kLanes)
      store(dy + c, rowFactor * (load(up + c) - load(down + c)));
    for (; c < cols; ++c) dy[c] = rowFactor[0] * (up[c] - down[c]);
    if (cols < 2) {
      dx[0] = 0;
    } else {
      dx[0] = 2.f * (p[1] - p[0]);
      c = 1;
      for (; c + kLanes <= cols - 1; c += kLanes) store(dx + c, load(p + c + 1) - load(p + c - 1));
      for (; c < cols - 1; ++c) dx[c] = p[c + 1] - p[c - 1];
      dx[cols - 1] = 2.f * (p[cols - 1] - p[cols - 2]);
    }
    float* g = magnitude + r * stride;
    float* theta = direction + r * stride;
    // The last vector may overlap the one before it: its pixels get the same values again.
    for (c = 0; c < cols; c += kLanes) {
      const int at = c + kLanes <= cols ? c : (cols >= kLanes ? cols - kLanes : -1);
      if (at < 0) {
        float tmpG[kLanes], tmpT[kLanes];
        for (int i = cols; i < kLanes; ++i) dx[i] = dy[i] = 0;
        const vfloat x = load(dx), y = load(dy);
        store(tmpG, squareRoot(x * x + y * y));
        store(tmpT, arcTangent2(y, x));
        for (int i = 0; i < cols; ++i) {
          g[i] = tmpG[i];
          theta[i] = tmpT[i];
        }
        break;
      }
      const vfloat x = load(dx + at), y = load(dy + at);
      store(g + at, squareRoot(x * x + y * y));
      store(theta + at, arcTangent2(y, x));
    }
  }
}

int thresholdColumns(const float* upper, const float* lower, int c0, int c1, float threshold,
                     int* columns) {
  int count = 0;
  int c = c0;
  const vfloat limit = splat(threshold);
  for (; c + kLanes <= c1; c += kLanes) {
    int bits = signBits(absolute(load(upper + c) - load(lower + c)) > limit);
    while (bits) {
      const int lane = __builtin_ctz(bits);
      columns[count++] = c + lane;
      bits &= bits - 1;
    }
  }
  for (; c < c1; ++c) {
    const float v = upper[c] - lower[c];
    if ((v < 0 ? -v : v) > threshold) columns[count++] = c;
  }
  return count;
}

void orientationSamples(const float* magnitude, const float* direction, float rowDistance2,
                        float firstColumnOffset, int count, float limit, float twoSigma2,
                        float* histogram) {
  float weights[kLanes];
  int bins[kLanes];
  for (int k = 0; k < count; k += kLanes) {
    const vfloat dc = iota() + (firstColumnOffset + static_cast<float>(k));
    const vfloat d2 = dc * dc + rowDistance2;
    const vfloat m = load(magnitude + k);
    vint use = (m > 0.f) & (d2 < limit);
    const int lanes = count - k < kLanes ? count - k : kLanes;
    vint inRange = __builtin_convertvector(iota(), vint) < lanes;
    use &= inRange;
    if (!signBits(use)) continue;
    const vfloat w = exponential(-d2 / twoSigma2) * m;
    const vint bin = __builtin_convertvector(load(direction + k) * 5.729578f + 18.00573f, vint);
    for (int i = 0; i < kLanes; ++i) {
      weights[i] = w[i];
      bins[i] = bin[i];
    }
    int bits = signBits(use);
    while (bits) {
      const int lane = __builtin_ctz(bits);
      bits &= bits - 1;
      int b = bins[lane];
      b = b == 36 ? 35 : (b > 36 || b < 0 ? 0 : b);  // directions lie in [-pi, pi]
      histogram[b] += weights[lane];
    }
  }
}

// geometry: cos, sin, row fraction, column fraction, spacing, orientation.
void descriptorRow(const float* magnitude, const float* direction, int count, float i, float j0,
                   const float* geometry, float* histogram) {
  const float cosine = geometry[0], sine = geometry[1], rowFraction = geometry[2],
              colFraction = geometry[3], spacing = geometry[4], orientation = geometry[5];
  constexpr float kTwoPi = 6.2831853071795865f;
  alignas(64) float mags[kLanes], rxs[kLanes], cxs[kLanes], obs[kLanes];
  for (int k = 0; k < count; k += kLanes) {
    const vfloat j = iota() + (j0 + static_cast<float>(k));
    const vfloat rpos = (cosine * i + sine * j - rowFraction) / spacing;
    const vfloat cpos = (cosine * j - sine * i - colFraction) / spacing;
    const vfloat rx = rpos + 1.5f, cx = cpos + 1.5f;
    const int lanes = count - k < kLanes ? count - k : kLanes;
    const vint use = (rx > -0.9999f) & (rx < 3.9999f) & (cx > -0.9999f) & (cx < 3.9999f) &
                     (__builtin_convertvector(iota(), vint) < lanes);
    int bits = signBits(use);
    if (!bits) continue;
    const vfloat m = exponential((rpos * rpos + cpos * cpos) * -0.125f) * load(magnitude + k);
    vfloat o = load(direction + k) - orientation;
    o = select(o > kTwoPi, o - kTwoPi, o);
    o = select(o < 0.f, o + kTwoPi, o);
    store(mags, m);
    store(rxs, rx);
    store(cxs, cx);
    store(obs, o * 1.2732395f);
    while (bits) {
      const int lane = __builtin_ctz(bits);
      bits &= bits - 1;
      const float r = rxs[lane], c = cxs[lane], ob = obs[lane];
      int r0 = static_cast<int>(r), c0 = static_cast<int>(c), o0 = static_cast<int>(ob);
      r0 -= static_cast<float>(r0) > r;  // floors
      c0 -= static_cast<float>(c0) > c;
      o0 = o0 < 0 ? 0 : (o0 > 8 ? 8 : o0);
      const float fr = r - static_cast<float>(r0), fc = c - static_cast<float>(c0),
                  fo = ob - static_cast<float>(o0);
      float* bin = histogram + ((r0 + 1) * 6 + (c0 + 1)) * 10 + o0;
      const float mag = mags[lane];
      const float w0 = mag * (1.f - fr), w1 = mag * fr;
      const float w00 = w0 * (1.f - fc), w01 = w0 * fc, w10 = w1 * (1.f - fc), w11 = w1 * fc;
      bin[0] += w00 * (1.f - fo);
      bin[1] += w00 * fo;
      bin[10] += w01 * (1.f - fo);
      bin[11] += w01 * fo;
      bin[60] += w10 * (1.f - fo);
      bin[61] += w10 * fo;
      bin[70] += w11 * (1.f - fo);
      bin[71] += w11 * fo;
    }
  }
}

}  // namespace

extern const SiftKernels kernels;
const SiftKernels kernels = {smoothTile, gradientRows, thresholdColumns, orientationSamples,
                             descriptorRow};

}  // namespace LVX_SIFT_ISA
}  // namespace sift_kernels_isa
}  // namespace KVT
