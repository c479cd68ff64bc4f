#pragma once

#include <cstdint>

namespace KVT {

// The 48-bit linear congruential generator (multiplier 0x5DEECE66D, increment 11), each output
// the top 31 bits of the new state, with uniform integers of a closed range drawn by rejection:
// 2^31 is cut into (hi - lo + 1) equal buckets and a draw past the last bucket is repeated. A
// new generator has drawn one value in [0, 32767].
class Rand48 {
 public:
  explicit Rand48(std::uint32_t seed);

  std::uint32_t next();
  // A uniform integer of [lo, hi]. Throws std::invalid_argument when hi < lo or the range holds
  // more than 2^31 values.
  int draw(int lo, int hi);

 private:
  std::uint64_t state_;
};

// The process-wide generator of the automatic vertical, seeded with 0 once and never reseeded.
// Not locked: the AT pipeline's thread alone uses it.
Rand48& automaticVerticalGenerator();

}  // namespace KVT
