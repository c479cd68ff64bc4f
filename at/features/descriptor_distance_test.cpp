/*
 * Compares both descriptor distances with a plain loop over the bytes, on random, extreme and
 * single-byte pairs. The full distance must match exactly; the bounded one must match up to its
 * bound and only exceed it beyond.
 */
#include "at/features/descriptor_distance.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

using namespace KVT;

namespace {

using Descriptor = std::array<unsigned char, kDescriptorSize>;

// The bytes are widened to int before subtracting, so a negative difference such as 0 - 255 does
// not wrap.
std::uint32_t byteByByte(const Descriptor& a, const Descriptor& b) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < kDescriptorSize; ++k) {
    const int d = int(a[k]) - int(b[k]);
    sum += static_cast<std::uint32_t>(d * d);
  }
  return sum;
}

// Pairs that reach every lane and both signs of a difference: random bytes, the extremes (the
// largest sum, 128 x 255^2, still exact in a float), one byte apart in each position.
std::vector<std::pair<Descriptor, Descriptor>> pairs() {
  std::vector<std::pair<Descriptor, Descriptor>> all;
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 500; ++n) {
    Descriptor a, b;
    for (std::size_t k = 0; k < kDescriptorSize; ++k) {
      a[k] = static_cast<unsigned char>(byte(random));
      b[k] = static_cast<unsigned char>(byte(random));
    }
    all.emplace_back(a, b);
  }
  Descriptor zeros{}, full;
  full.fill(255);
  all.emplace_back(zeros, full);
  all.emplace_back(full, zeros);
  all.emplace_back(full, full);
  for (std::size_t k = 0; k < kDescriptorSize; ++k) {
    Descriptor a{}, b{};
    // The difference of 193 squares to 37249, more than a signed 16-bit lane holds, and the
    // position k shows which lane went wrong. Both orders are added because a saturating
    // subtraction yields 0 in one of them.
    a[k] = 200;
    b[k] = 7;
    all.emplace_back(a, b);
    all.emplace_back(b, a);
  }
  return all;
}

TEST(DescriptorDistance, ExactSquaredSum) {
  for (const auto& [a, b] : pairs())
    ASSERT_EQ(squaredDescriptorDistance(a.data(), b.data()), static_cast<float>(byteByByte(a, b)));
  Descriptor zeros{}, full;
  full.fill(255);
  // This is 8323200, below 2^24, so the float holds it exactly.
  EXPECT_EQ(squaredDescriptorDistance(zeros.data(), full.data()), 128.f * 255 * 255);
}

TEST(DescriptorDistance, BoundedIsExactUpToTheBoundAndAboveItBeyond) {
  for (const auto& [a, b] : pairs()) {
    const float exact = static_cast<float>(byteByByte(a, b));
    // For identical descriptors exact - 1 is -1, and the distance 0 must still count as above it.
    for (const float bound : {0.f, exact - 1, exact, exact + 1, 0.5f * exact, 1e9f}) {
      const float d = boundedSquaredDescriptorDistance(a.data(), b.data(), bound);
      if (exact <= bound)
        ASSERT_EQ(d, exact) << bound;
      else
        ASSERT_GT(d, bound) << exact;
      // Stopping early leaves out only non-negative terms, so a partial sum cannot exceed the
      // total.
      ASSERT_LE(d, exact);
    }
  }
}

}  // namespace
