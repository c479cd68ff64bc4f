// Orientations and descriptors of the keypoint detector.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "at/features/sift_internal.h"
#include "at/features/sift_kernels.h"

namespace KVT {
namespace {
// Gradient samples around a keypoint become orientations first and a descriptor second. Both
// stages walk a window clipped to the image, pass it row by row to the kernels chosen at run time,
// and post-process the histogram those add to. orientationPeaks expects the smoothed 36 bins that
// orientationHistogram leaves, and an angle it returns can serve as the orientation
// computeDescriptor rotates its grid by. Bounds come from the magnitude image alone, so the
// direction image must have the same size.
constexpr int kDescriptorCells = 6;  // 4 cells and one on each side for samples that spill over
constexpr int kDescriptorBins = 10;  // 8 bins, bins 8 and 9 fold back onto 0 and 1
}  // namespace

void orientationHistogram(const SiftImage& magnitude, const SiftImage& direction, float row,
                          float col, float sigma, float histogram[36]) {
  const int rows = magnitude.rows(), cols = magnitude.cols();
  // The window is centred on the nearest pixel, while distances below use the fractional position:
  // for row 10.7 the centre is row 11, at dr = 0.3.
  const int yi = static_cast<int>(row + 0.5f), xi = static_cast<int>(col + 0.5f);
  // Truncated 4.5 sigma: sigma 1.6 gives 7.2, so radius 7 and a squared-distance limit of 49.5.
  const int radius = static_cast<int>(sigma * 1.5f * 3);
  const float limit = static_cast<float>(radius * radius) + 0.5f;
  const float windowSigma = 1.5f * sigma;
  const float twoSigma2 = 2 * windowSigma * windowSigma;
  for (int b = 0; b < 36; ++b) histogram[b] = 0;
  // The last two rows and columns never contribute.
  const int firstCol = std::max(0, xi - radius), lastCol = std::min(cols - 3, xi + radius);
  const SiftKernels& kernels = siftKernels();
  for (int r = std::max(0, yi - radius); r <= std::min(rows - 3, yi + radius); ++r) {
    if (lastCol < firstCol) break;
    const float dr = static_cast<float>(r) - row;
    kernels.orientationSamples(magnitude.row(r) + firstCol, direction.row(r) + firstCol, dr * dr,
                               static_cast<float>(firstCol) - col, lastCol - firstCol + 1, limit,
                               twoSigma2, histogram);
  }
  smoothOrientationHistogram(histogram);
}

void smoothOrientationHistogram(float histogram[36]) {
  for (int pass = 0; pass < 6; ++pass) {
    // Each pass reads from a copy, since bin i - 1 is already overwritten when bin i is computed,
    // and bin 35 needs the old bin 0.
    float before[36];
    std::memcpy(before, histogram, sizeof(before));
    for (int i = 0; i < 36; ++i)
      histogram[i] = (before[(i + 35) % 36] + before[i] + before[(i + 1) % 36]) / 3;
  }
}

std::vector<float> orientationPeaks(const float histogram[36]) {
  float largest = histogram[0];
  for (int i = 1; i < 36; ++i) largest = std::max(largest, histogram[i]);
  std::vector<float> peaks;
  for (int i = 0; i < 36; ++i) {
    const float p = histogram[(i + 35) % 36], c = histogram[i], n = histogram[(i + 1) % 36];
    // Strict comparisons keep the denominator below negative, so it is never zero; a flat or
    // all-zero histogram yields no peak, nor do two equal neighbouring top bins.
    if (c > p && c > n && c >= 0.8f * largest) {
      // Vertex of the parabola through the three bins, within half a bin of i: p = 4, c = 6, n = 5
      // gives -1 / -6, about 0.17 towards n.
      const float offset = (p - n) / (2 * (p - 2 * c + n));
      // Bins are 10 degrees wide and bin 0 is centred at -175 degrees, matching the binning in
      // orientationSamples.
      peaks.push_back((static_cast<float>(i) + offset) * 0.17453294f - 3.0543263f);
    }
  }
  return peaks;
}

Descriptor128 computeDescriptor(const SiftImage& magnitude, const SiftImage& direction, float row,
                                float col, float sigma, float orientation) {
  const int rows = magnitude.rows(), cols = magnitude.cols();
  const float spacing = 3 * sigma;
  const int yi = static_cast<int>(row + 0.5f), xi = static_cast<int>(col + 0.5f);
  // Half the diagonal of a 5 x 5 cell square, which covers the 4 x 4 grid plus half a cell of
  // interpolation at any rotation: sigma 2 gives spacing 6 and radius 21.
  const int radius = static_cast<int>(spacing * 1.4142137f * 5 / 2 + 0.5f);
  // The order is fixed by descriptorRow, which reads these by index.
  const float geometry[6] = {std::cos(orientation),
                             std::sin(orientation),
                             row - static_cast<float>(yi),
                             col - static_cast<float>(xi),
                             spacing,
                             orientation};
  float padded[kDescriptorCells * kDescriptorCells * kDescriptorBins] = {};
  const SiftKernels& kernels = siftKernels();
  const double cosine = geometry[0], sine = geometry[1];
  for (int i = -radius; i <= radius; ++i) {
    const int r = yi + i;
    if (r < 0 || r >= rows) continue;
    // The columns whose samples can fall inside the 4 x 4 cells, with a column to spare on each
    // side for rounding: (j cos - i sin - x fraction) / spacing and (i cos + j sin - y fraction)
    // / spacing must both lie within (-2.5, 2.5).
    double lo = -radius, hi = radius;
    const auto narrow = [&](double slope, double offset) {
      // slope * j + offset within (-2.5 spacing, 2.5 spacing)
      const double bound = 2.5 * spacing;
      // A slope near zero, as the sine is at orientation 0, cannot be divided by: the row is then
      // wholly in or out, and hi = lo - 1 stays empty through later calls.
      if (std::fabs(slope) < 1e-9) {
        if (std::fabs(offset) >= bound) hi = lo - 1;
        return;
      }
      double a = (-bound - offset) / slope, b = (bound - offset) / slope;
      if (a > b) std::swap(a, b);
      lo = std::max(lo, std::floor(a) - 1);
      hi = std::min(hi, std::ceil(b) + 1);
    };
    narrow(cosine, -sine * i - geometry[3]);
    narrow(sine, cosine * i - geometry[2]);
    // Clipping to the image keeps xi + j a valid column, as the kernel does no bounds check of its
    // own.
    const int firstJ = std::max(static_cast<int>(lo), -xi);
    const int lastJ = std::min(static_cast<int>(hi), cols - 1 - xi);
    if (firstJ > lastJ) continue;
    kernels.descriptorRow(magnitude.row(r) + xi + firstJ, direction.row(r) + xi + firstJ,
                          lastJ - firstJ + 1, static_cast<float>(i), static_cast<float>(firstJ),
                          geometry, padded);
  }
  float histogram[128];
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      // Only the inner 4 x 4 cells are kept; what spilled into the rim is dropped.
      const float* bins = padded + ((a + 1) * kDescriptorCells + (b + 1)) * kDescriptorBins;
      for (int o = 0; o < 8; ++o)
        histogram[(a * 4 + b) * 8 + o] = bins[o] + (o < 2 ? bins[o + 8] : 0.f);
    }
  return descriptorBytes(histogram);
}

Descriptor128 descriptorBytes(float histogram[128]) {
  float sum = 0;
  for (int i = 0; i < 128; ++i) sum += histogram[i] * histogram[i];
  Descriptor128 bytes{};
  // Without gradient the descriptor stays all zero, which avoids dividing by a zero norm.
  if (!(sum > 0)) return bytes;
  const float clamp = 0.2f * std::sqrt(sum);
  for (int i = 0; i < 128; ++i)
    if (histogram[i] > clamp) {
      // The squared norm is updated in place of a second summing pass: a lone element 10 has sum
      // 100 and clamp 2, leaving sum 4.
      sum += clamp * clamp - histogram[i] * histogram[i];
      histogram[i] = clamp;
    }
  const float scale = 1 / std::sqrt(sum);
  for (int i = 0; i < 128; ++i) {
    // A dominant element could pass 0.5 and overflow the byte: saturated instead.
    const float v = histogram[i] * scale * 512;
    bytes[i] = v >= 255 ? 255 : static_cast<unsigned char>(v);
  }
  return bytes;
}

}  // namespace KVT
