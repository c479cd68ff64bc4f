#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "data/calib.h"

namespace KVT {

// Which photos outside an oriented component are worth a resection, and in which order.

// (value, position) entries of a ranking.
using Ranking = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Counts, for every photo outside `componentPhotos`, the image measures of the tracks on it (a
// photo measured twice by one track counts twice) into `counts` (by ascending photo id), and
// ranks those photos by decreasing count into `ranking`: (count, position of the photo in
// `counts`). Equal counts keep ascending positions. Both outputs are replaced.
void rankResectionCandidates(const std::set<std::int32_t>& componentPhotos,
                             const std::vector<KVT::CalibPoint>& tracks,
                             std::map<std::int32_t, std::uint32_t>& counts, Ranking& ranking);

// ranking[i] = (values[i] truncated to an integer, i) for every value, then ordered by decreasing
// value (equal values by ascending position); with k other than -1 only the first k entries are
// guaranteed to be the k largest, in order. The ranking is resized to the number of values.
void sortByValueDescending(Ranking& ranking, const std::vector<double>& values, int k);

}  // namespace KVT
