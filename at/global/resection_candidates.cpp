/*
 * Counts how often each photo outside a component is measured by the tracks and ranks those photos
 * by that count. The ranking refers to photos by their position in the count map, so it is valid
 * only while that map's keys stay unchanged.
 */
#include "at/global/resection_candidates.h"

#include <algorithm>

namespace KVT {

void sortByValueDescending(Ranking& ranking, const std::vector<double>& values, int k) {
  ranking.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values must be non-negative, as the entry is unsigned.
    ranking[i] = {static_cast<std::uint64_t>(values[i]), i};
  }
  // Ties by ascending position keep the order repeatable.
  const auto larger = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  // A k beyond the end also means a full sort, which keeps begin() + k within range.
  if (k < 0 || static_cast<std::size_t>(k) >= ranking.size()) {
    std::sort(ranking.begin(), ranking.end(), larger);
  } else {
    std::partial_sort(ranking.begin(), ranking.begin() + k, ranking.end(), larger);
  }
}

void rankResectionCandidates(const std::set<std::int32_t>& componentPhotos,
                             const std::vector<KVT::CalibPoint>& tracks,
                             std::map<std::int32_t, std::uint32_t>& counts, Ranking& ranking) {
  ranking.clear();
  counts.clear();
  for (const KVT::CalibPoint& track : tracks) {
    for (const KVT::ImageMeasure& m : track.measures) {
      if (!componentPhotos.count(m.photoId)) ++counts[m.photoId];
    }
  }
  if (counts.empty()) return;
  std::vector<double> values;
  values.reserve(counts.size());
  for (const auto& entry : counts) values.push_back(entry.second);
  sortByValueDescending(ranking, values, -1);
}

}  // namespace KVT
