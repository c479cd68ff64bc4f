// The kernels for processors with AVX2 and FMA; this file is compiled for them.
#define LVX_SIFT_ISA avx2
#include "at/features/sift_kernels_impl.h"
