#include "data/histogram.h"

#include <algorithm>
#include <iostream>

namespace KVT {

void printHistogram(const std::vector<std::uint64_t>& values) {
  if (values.empty()) return;
  // Values are counts of things that exist (links, pairs), so the largest one bounds the size.
  std::vector<std::uint64_t> counts(*std::max_element(values.begin(), values.end()) + 1, 0);
  for (std::uint64_t v : values) ++counts[v];
  for (size_t k = 0; k < counts.size(); ++k) std::cout << (k ? ":" : "") << counts[k];
}

}  // namespace KVT
