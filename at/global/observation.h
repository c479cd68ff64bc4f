#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

namespace KVT {

// One keypoint of one photo; ordered by photo id, then keypoint index.
struct Observation {
  std::int32_t photoId = -1;
  std::int32_t keypointIndex = -1;

  bool operator<(const Observation& o) const {
    return std::tie(photoId, keypointIndex) < std::tie(o.photoId, o.keypointIndex);
  }
  bool operator==(const Observation& o) const {
    return photoId == o.photoId && keypointIndex == o.keypointIndex;
  }
};

// Whether two observations of the list lie in one photo.
bool hasRepeatedPhoto(const std::vector<Observation>& observations);

}  // namespace KVT
