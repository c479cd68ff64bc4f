/*
 * Lists photo triplets by giving each photo the set of its neighbours and joining it with every
 * two of them.
 */
#include "at/base/photo_triplets.h"

#include <algorithm>
#include <map>
#include <vector>

namespace KVT {

void listTripletsFromPairs(const std::set<std::pair<int32_t, int32_t>>& pairs,
                           std::set<PhotoTriplet>& triplets) {
  triplets.clear();
  std::map<int32_t, std::set<int32_t>> neighbours;
  for (const auto& [a, b] : pairs) {
    // Otherwise {1, 1} and {1, 2} would make 1 its own neighbour and yield {1, 1, 2}.
    if (a == b) continue;
    neighbours[a].insert(b);
    neighbours[b].insert(a);
  }
  for (const auto& [shared, others] : neighbours) {
    const std::vector<int32_t> list(others.begin(), others.end());
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t j = i + 1; j < list.size(); ++j) {
        PhotoTriplet t{shared, list[i], list[j]};
        // A full triangle turns up once from each corner; sorted, the three are equal and the set
        // keeps one.
        std::sort(t.begin(), t.end());
        triplets.insert(t);
      }
  }
}

}  // namespace KVT
