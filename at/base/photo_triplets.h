#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <utility>

namespace KVT {

// Three photo ids in increasing order.
using PhotoTriplet = std::array<int32_t, 3>;

// Every triplet of photos in which two pairs of the set share a photo (the third pair of the
// triangle need not be in the set), each once, into `triplets` (emptied first). A pair of one photo
// with itself joins nothing. Built from each photo's neighbours, so the work grows with the sum of
// the squared neighbour counts rather than with the square of the number of pairs.
void listTripletsFromPairs(const std::set<std::pair<int32_t, int32_t>>& pairs,
                           std::set<PhotoTriplet>& triplets);

}  // namespace KVT
