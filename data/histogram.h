#pragma once

#include <cstdint>
#include <vector>

namespace KVT {

// Writes on the standard output how many of the values equal 0, 1, ... up to the largest value,
// separated by ":", without a line end; nothing for an empty list. Values 0, 2, 2, 3 give
// "1:0:2:1".
void printHistogram(const std::vector<std::uint64_t>& values);

}  // namespace KVT
