#pragma once

// Marks a hot loop's function for a second copy built for processors with AVX2, chosen when the
// program loads. Without FMA, so both copies round alike and results do not depend on the
// processor. The address sanitizer's build keeps one copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define LVX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LVX_VECTOR_CLONES
#endif
