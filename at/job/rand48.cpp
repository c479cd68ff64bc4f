/*
 * Steps a 48-bit recurrence and maps its outputs to integer ranges without bias; the constructor's
 * own draw takes exactly one step, so callers start at the second output.
 */
#include "at/job/rand48.h"

#include <stdexcept>

namespace KVT {

namespace {
constexpr std::uint64_t kModulusMask = (std::uint64_t(1) << 48) - 1;
}

Rand48::Rand48(std::uint32_t seed) : state_((std::uint64_t(seed) << 16) | 0x330E) {
  draw(0, 32767);
}

std::uint32_t Rand48::next() {
  state_ = (0x5DEECE66DULL * state_ + 11) & kModulusMask;
  return static_cast<std::uint32_t>(state_ >> 17);
}

int Rand48::draw(int lo, int hi) {
  if (hi < lo) throw std::invalid_argument("Rand48::draw: empty range");
  const std::uint64_t range = std::uint64_t(std::int64_t(hi) - lo) + 1;
  if (range > (std::uint64_t(1) << 31)) throw std::invalid_argument("Rand48::draw: range too wide");
  // For [0, 5] the bucket is 357913941, so raw values from 2147483646 up would give 6 and are
  // redrawn.
  const std::uint64_t bucket = (std::uint64_t(1) << 31) / range;
  for (;;) {
    const std::uint64_t value = next() / bucket;
    if (value < range) return static_cast<int>(std::int64_t(lo) + std::int64_t(value));
  }
}

Rand48& automaticVerticalGenerator() {
  static Rand48 generator(0);
  return generator;
}

}  // namespace KVT
