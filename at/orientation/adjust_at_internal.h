#pragma once

// The tie point subsets of AdjustAT, exposed for its tests.

#include <cstdint>
#include <vector>

#include "data/calib.h"

namespace KVT {

// Splits the points at random: `first` receives min(k, n) of them, `second` the others (a
// uniform shuffle from a generator of the thread with a fixed seed).
void splitAtRandom(const std::vector<KVT::CalibPoint>& points, std::vector<KVT::CalibPoint>& first,
                   std::size_t k, std::vector<KVT::CalibPoint>& second);

// The subset of about m tie points for an adjustment: trunc(m / 2) drawn at random from all but
// the trunc(m / 2) points with the most measures, followed by those. The points not taken go to
// `remainder`. Reorders `points`.
void drawTiePointSubset(std::vector<KVT::CalibPoint>& points, std::vector<KVT::CalibPoint>& subset,
                        std::uint64_t m, std::vector<KVT::CalibPoint>& remainder);

}  // namespace KVT
