// Working images of the keypoint detector: allocation, smoothing and size changes.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "at/features/sift_internal.h"
#include "at/features/sift_kernels.h"
#include "at/features/sift_parallel.h"

namespace KVT {

namespace {
constexpr std::align_val_t kPixelAlignment{128};
}  // namespace

// Memory from the aligned operator new[] has to go back through the delete that takes the same
// alignment, hence the shared constant.
void SiftImage::Free::operator()(float* p) const { ::operator delete[](p, kPixelAlignment); }

// Pixels start uninitialised, and rows_ and cols_ are set only once the allocation has succeeded.
SiftImage::SiftImage(int rows, int cols) {
  if (rows < 0 || cols < 0) throw std::invalid_argument("SiftImage: negative size");
  // Widened before multiplying: 50000 x 50000 is 2.5e9 and would overflow int.
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(float) - kSiftVectorFloats)
    throw std::bad_alloc();
  // Vector loops may read a little past the last pixel.
  capacity_ = count;
  const std::size_t bytes = (count + kSiftVectorFloats) * sizeof(float);
  pixels_.reset(static_cast<float*>(::operator new[](bytes, kPixelAlignment)));
  rows_ = rows;
  cols_ = cols;
}

// Changes only the shape: no pixel is moved or allocated. capacity_ keeps the count from
// construction, so an image can shrink and grow again up to it.
void SiftImage::reshape(int rows, int cols) {
  if (rows < 0 || cols < 0 ||
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) > capacity_)
    throw std::invalid_argument("SiftImage: reshaped beyond its pixels");
  rows_ = rows;
  cols_ = cols;
}

std::vector<float> gaussianKernel(float sigma) {
  // Taps reach about 4 sigma to each side: sigma 1.9 gives 16.2, cut to 16 and raised to 17, as
  // the kernel needs a centre tap.
  int n = std::max(3, static_cast<int>(8 * sigma + 1));
  if (n % 2 == 0) ++n;
  const int half = (n - 1) / 2;
  std::vector<double> taps(n);
  double sum = 0;
  for (int t = 0; t < n; ++t) {
    const double d = t - half;
    taps[t] = std::exp(-d * d / (2.0 * double(sigma) * double(sigma)));
    sum += taps[t];
  }
  std::vector<float> kernel(n);
  for (int t = 0; t < n; ++t) kernel[t] = static_cast<float>(taps[t] / sum);
  return kernel;
}

// A hit may carry the taps of a sigma just under 0.001 away. A miss appends to the list, so calls
// on one cache must not overlap between threads; smoothImage fetches its kernel before the
// parallel loop.
const std::vector<float>& KernelCache::kernel(float sigma) {
  for (const auto& [cached, taps] : kernels_)
    if (std::fabs(cached - sigma) < 0.001f) return taps;
  kernels_.emplace_back(sigma, gaussianKernel(sigma));
  return kernels_.back().second;
}

void smoothImage(SiftImage& dest, const SiftImage& src, float sigma, KernelCache& kernels) {
  // Filtering a tile needs pixels up to `half` beyond its own area, which another tile could
  // already have overwritten if both images were one.
  if (&dest == &src) throw std::invalid_argument("smoothImage: the images must be distinct");
  const int rows = src.rows(), cols = src.cols();
  dest.reshape(rows, cols);
  if (src.empty()) return;
  const std::vector<float>& kernel = kernels.kernel(sigma);
  const int half = static_cast<int>(kernel.size() / 2);
  if (half > kSiftMaxHalf) throw std::invalid_argument("smoothImage: sigma too large");
  // The kernels take the centre tap and one side of the symmetric kernel.
  const std::vector<float> taps(kernel.begin() + half, kernel.end());

  const int tileRows = (rows + kSiftTileRows - 1) / kSiftTileRows;
  const int tileCols = (cols + kSiftTileCols - 1) / kSiftTileCols;
  const std::size_t scratchFloats = siftTileScratchFloats(half);
  // One scratch block per thread, picked by thread number inside the loop. Tiles cover separate
  // areas of dest and share src as input, so their order does not matter.
  std::vector<float> scratch(scratchFloats * static_cast<std::size_t>(omp_get_max_threads()));
  const SiftKernels& k = siftKernels();
  parallelFor(std::ptrdiff_t{tileRows} * tileCols, 1, [&](std::ptrdiff_t tile) {
    const int ty = static_cast<int>(tile / tileCols), tx = static_cast<int>(tile % tileCols);
    const int y0 = ty * kSiftTileRows, x0 = tx * kSiftTileCols;
    k.smoothTile(src.row(0), rows, cols, src.stride(), dest.row(0), taps.data(), half, y0,
                 std::min(rows, y0 + kSiftTileRows), x0, std::min(cols, x0 + kSiftTileCols),
                 scratch.data() + scratchFloats * static_cast<std::size_t>(omp_get_thread_num()));
  });
}

void upsampleInto(SiftImage& out, const SiftImage& in) {
  const int rows = in.rows(), cols = in.cols();
  if (rows < 2 || cols < 2) {
    out.reshape(0, 0);
    return;
  }
  // Each input row but the last fills output rows 2 r and 2 r + 1 from itself and the row below
  // it, so 5 rows give 8 and no two tasks share an output row.
  out.reshape(2 * rows - 2, 2 * cols - 2);
  parallelFor(rows - 1, 16, [&](std::ptrdiff_t i) {
    const int r = static_cast<int>(i);
    const float* a = in.row(r);
    const float* b = in.row(r + 1);
    float* even = out.row(2 * r);
    float* odd = out.row(2 * r + 1);
    for (int c = 0; c < cols - 1; ++c) {
      even[2 * c] = a[c];
      even[2 * c + 1] = (a[c] + a[c + 1]) / 2;
      odd[2 * c] = (a[c] + b[c]) / 2;
      odd[2 * c + 1] = (a[c] + a[c + 1] + b[c] + b[c + 1]) / 4;
    }
  });
}

void downsampleInto(SiftImage& out, const SiftImage& in) {
  // Output row r reads input row 2 r, which another thread could already have overwritten in
  // place; the reshape below would also cut the input's own size.
  if (&out == &in) throw std::invalid_argument("downsampleInto: the images must be distinct");
  out.reshape(in.rows() / 2, in.cols() / 2);
  parallelFor(out.rows(), 32, [&](std::ptrdiff_t i) {
    const int r = static_cast<int>(i);
    const float* a = in.row(2 * r);
    float* o = out.row(r);
    for (int c = 0; c < out.cols(); ++c) o[c] = a[2 * c];
  });
}

SiftImage upsampleImage(const SiftImage& in) {
  // An empty input would give -2, which the constructor refuses; the clamp makes it 0.
  SiftImage out(std::max(0, 2 * in.rows() - 2), std::max(0, 2 * in.cols() - 2));
  upsampleInto(out, in);
  return out;
}

SiftImage downsampleImage(const SiftImage& in) {
  SiftImage out(in.rows() / 2, in.cols() / 2);
  downsampleInto(out, in);
  return out;
}

// Both outputs must already own at least as many pixels as `blurred`, since reshape does not
// allocate and throws instead.
void computeGradientImages(const SiftImage& blurred, SiftImage& magnitude, SiftImage& direction) {
  const int rows = blurred.rows(), cols = blurred.cols();
  magnitude.reshape(rows, cols);
  direction.reshape(rows, cols);
  if (blurred.empty()) return;
  constexpr int kRowsPerTask = 16;
  const std::size_t scratchFloats = siftGradientScratchFloats(cols);
  std::vector<float> scratch(scratchFloats * static_cast<std::size_t>(omp_get_max_threads()));
  const SiftKernels& k = siftKernels();
  // The division rounds up, so a short last block gets its own task: 141 rows make 9 tasks, the
  // last covering rows 128 to 140.
  parallelFor((rows + kRowsPerTask - 1) / kRowsPerTask, 1, [&](std::ptrdiff_t task) {
    const int r0 = static_cast<int>(task) * kRowsPerTask;
    k.gradientRows(blurred.row(0), rows, cols, blurred.stride(), magnitude.row(0), direction.row(0),
                   r0, std::min(rows, r0 + kRowsPerTask),
                   scratch.data() + scratchFloats * static_cast<std::size_t>(omp_get_thread_num()));
  });
}

}  // namespace KVT
