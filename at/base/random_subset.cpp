#include "at/base/random_subset.h"

#include <CGAL/Random.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace KVT {

namespace {

// The one generator of the process; its mutex is held for each single draw only.
struct RansacGenerator {
  std::mutex mutex;
  CGAL::Random random{0};
};

RansacGenerator& ransacGenerator() {
  static RansacGenerator generator;
  return generator;
}

}  // namespace

void drawRandomSubset(int k, int n, std::set<int>& subset) {
  if (k < 0 || k > n)
    throw std::invalid_argument("drawRandomSubset: cannot draw " + std::to_string(k) +
                                " distinct values out of " + std::to_string(n));
  subset.clear();
  RansacGenerator& generator = ransacGenerator();
  for (int i = n - k; i < n; ++i) {
    int r;
    {
      std::lock_guard<std::mutex> lock(generator.mutex);
      r = generator.random.uniform_int<int>(0, i);
    }
    if (!subset.insert(r).second) subset.insert(i);
  }
}

}  // namespace KVT
