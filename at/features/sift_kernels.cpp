// The kernels for the x86-64 baseline, and the choice of kernels at run time.
#define LVX_SIFT_ISA baseline
#include "at/features/sift_kernels_impl.h"

namespace KVT {

namespace sift_kernels_isa::avx2 {
extern const SiftKernels kernels;
}

std::size_t siftTileScratchFloats(int half) {
  // Rows of the tile and its margins, one padded row, one output row.
  return static_cast<std::size_t>(kSiftTileRows + 2 * half) * kSiftTileCols + kSiftTileCols +
         2 * half + 8 * kSiftVectorFloats + kSiftTileCols + 8 * kSiftVectorFloats;
}

std::size_t siftGradientScratchFloats(int cols) {
  return 2 * (static_cast<std::size_t>(cols) + kSiftVectorFloats);
}

const SiftKernels& siftKernels() {
  static const SiftKernels& chosen = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                         ? sift_kernels_isa::avx2::kernels
                                         : sift_kernels_isa::baseline::kernels;
  return chosen;
}

}  // namespace KVT
