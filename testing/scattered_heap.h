#pragma once

// Leaves the heap's free blocks in no order of address, so that a test can show that a result
// does not depend on where its records happen to be allocated.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

namespace lvx::testing {

// Allocates small blocks of several sizes, frees half of them in a shuffled order and holds the
// rest until destroyed: the allocations made meanwhile take the freed blocks out of order.
class ScatteredHeap {
 public:
  explicit ScatteredHeap(unsigned seed, std::size_t blocks = 200000) {
    held_.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i)
      held_.emplace_back(std::make_unique<char[]>(16 + 16 * (i % 12)));
    std::shuffle(held_.begin(), held_.end(), std::mt19937(seed));
    held_.resize(blocks / 2);
  }

 private:
  std::vector<std::unique_ptr<char[]>> held_;
};

}  // namespace lvx::testing
