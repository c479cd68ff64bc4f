#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "data/tracks.h"

namespace KVT {

// Keeps the tracks for which `keep` holds, in their order. `keep` runs in parallel, one track at a
// time, and may change the track it is given; the result does not depend on the thread count.
template <class Keep>
void keepTracksInOrder(Tracks& tracks, Keep keep) {
  const int64_t n = static_cast<int64_t>(tracks.size());
  std::vector<char> kept(tracks.size());
  // Thread start-up costs more than small inputs take.
#pragma omp parallel for schedule(dynamic, 1024) if (n > 10000)
  for (int64_t i = 0; i < n; ++i)
    kept[static_cast<size_t>(i)] = keep(tracks[static_cast<size_t>(i)]) ? 1 : 0;
  size_t out = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!kept[i]) continue;
    if (out != i) tracks[out] = std::move(tracks[i]);
    ++out;
  }
  tracks.resize(out);
}

}  // namespace KVT
