#pragma once

// Parts of SelectPairs, for its tests.

#include <cstdint>
#include <optional>

namespace KVT::select_pairs {

// Bytes of the packed score matrix of n views, n (n + 1) / 2 doubles; nothing when that does not
// fit in 64 bits.
std::optional<std::uint64_t> scoreMatrixBytes(std::uint64_t viewCount);

// Whether the score matrix of n views fits in `available` bytes (always, when the figure is
// unknown); prints why not on the error stream.
bool scoreMatrixFits(std::uint64_t viewCount, std::optional<std::uint64_t> available);

}  // namespace KVT::select_pairs
