#pragma once

// The pixel loops of the keypoint detector, vectorised. Each build of the kernels (the x86-64
// baseline and one for processors with AVX2 and FMA) has its own namespace; `siftKernels`
// chooses one at run time, once per process, so that results only depend on the processor.

#include <cstddef>

namespace KVT {

// Room the kernels may read and write beyond the pixels they are asked for.
constexpr int kSiftVectorFloats = 16;

struct SiftKernels {
  // Smooths the tile [y0, y1) x [x0, x1) of `src` (rows x cols, `stride` floats per row) into
  // `dst` with the symmetric kernel taps[0] (centre) .. taps[half], half <= kSiftMaxHalf, edges
  // replicated. `scratch` holds siftTileScratchFloats(half) floats.
  void (*smoothTile)(const float* src, int rows, int cols, std::ptrdiff_t stride, float* dst,
                     const float* taps, int half, int y0, int y1, int x0, int x1, float* scratch);
  // Gradient magnitude and direction of rows [r0, r1) of `image`; `scratch` holds
  // siftGradientScratchFloats(cols) floats.
  void (*gradientRows)(const float* image, int rows, int cols, std::ptrdiff_t stride,
                       float* magnitude, float* direction, int r0, int r1, float* scratch);
  // Columns c in [c0, c1) of two rows with |upper[c] - lower[c]| > threshold (a row of a
  // difference of Gaussians), written to `columns`; returns their number.
  int (*thresholdColumns)(const float* upper, const float* lower, int c0, int c1, float threshold,
                          int* columns);
  // Accumulates the orientation histogram samples of one window row: sample k < count, at
  // squared distance d2 = rowDistance2 + (firstColumnOffset + k)^2 from the keypoint, counts
  // when magnitude[k] > 0 and d2 < limit, with weight exp(-d2 / twoSigma2) * magnitude[k], in
  // bin trunc(direction[k] * 5.729578 + 18.00573) of the 36 (36 counting as 35).
  void (*orientationSamples)(const float* magnitude, const float* direction, float rowDistance2,
                             float firstColumnOffset, int count, float limit, float twoSigma2,
                             float* histogram);
  // Accumulates the descriptor samples of one window row (row offset i, column offsets
  // j0 .. j0 + count - 1, all inside the image) into the padded histogram of 6 x 6 cells of 10
  // bins (cells and bins shifted by one; bins 8 and 9 are bins 0 and 1 again). `geometry`:
  // cosine and sine of the orientation, row and column fractions of the keypoint, cell spacing,
  // orientation.
  void (*descriptorRow)(const float* magnitude, const float* direction, int count, float i,
                        float j0, const float* geometry, float* histogram);
};

// Floats of scratch that smoothTile needs for a kernel of `half` taps on each side.
std::size_t siftTileScratchFloats(int half);
// Floats of scratch that gradientRows needs for rows of `cols` pixels.
std::size_t siftGradientScratchFloats(int cols);
constexpr int kSiftTileRows = 128;
constexpr int kSiftTileCols = 256;
// Largest half width of a smoothing kernel (sigma up to 32).
constexpr int kSiftMaxHalf = 128;

// The kernels for this processor.
const SiftKernels& siftKernels();

}  // namespace KVT
