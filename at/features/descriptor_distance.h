#pragma once

// The squared L2 distance of two 128-byte descriptors, the innermost step of every descriptor
// search of the AT. Sums of squared byte differences are integers below 2^24, so the float result
// is exact and equals a float accumulation in any order.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KVT {

constexpr std::size_t kDescriptorSize = 128;

namespace descriptor_detail {

#if defined(__SSE2__)
// The squared differences of 32 bytes, as four 32-bit partial sums.
inline __m128i squaredDifferences32(const unsigned char* a, const unsigned char* b) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int half = 0; half < 32; half += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + half));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + half));
    // |x - y| in bytes, widened to 16 bits and squared in pairs.
    const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    const __m128i low = _mm_unpacklo_epi8(d, zero), high = _mm_unpackhi_epi8(d, zero);
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
  }
  return sum;
}

inline std::uint32_t horizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}
#else
inline std::uint32_t squaredDifferences32(const unsigned char* a, const unsigned char* b) {
  std::uint32_t sum = 0;
  for (int k = 0; k < 32; ++k) {
    const int d = int(a[k]) - int(b[k]);
    sum += static_cast<std::uint32_t>(d * d);
  }
  return sum;
}
inline std::uint32_t horizontalSum(std::uint32_t v) { return v; }
#endif

}  // namespace descriptor_detail

// The exact squared distance.
inline float squaredDescriptorDistance(const unsigned char* a, const unsigned char* b) {
  using namespace descriptor_detail;
  auto sum = squaredDifferences32(a, b);
  for (std::size_t block = 32; block < kDescriptorSize; block += 32) {
#if defined(__SSE2__)
    sum = _mm_add_epi32(sum, squaredDifferences32(a + block, b + block));
#else
    sum += squaredDifferences32(a + block, b + block);
#endif
  }
  return static_cast<float>(horizontalSum(sum));
}

// The exact squared distance when it is at most `bound`; otherwise some value above `bound`
// (the sum stops growing once it has passed it).
inline float boundedSquaredDescriptorDistance(const unsigned char* a, const unsigned char* b,
                                              float bound) {
  using namespace descriptor_detail;
  std::uint32_t sum = 0;
  for (std::size_t block = 0; block < kDescriptorSize; block += 32) {
    sum += horizontalSum(squaredDifferences32(a + block, b + block));
    if (static_cast<float>(sum) > bound) break;
  }
  return static_cast<float>(sum);
}

}  // namespace KVT
