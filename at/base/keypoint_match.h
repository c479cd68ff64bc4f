#pragma once

#include <cstdint>
#include <tuple>

namespace KVT {

// One putative match of a photo pair: the index of a keypoint in the first photo and of one in
// the second photo.
struct KeypointMatch {
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  bool operator==(const KeypointMatch& o) const { return first == o.first && second == o.second; }
  bool operator!=(const KeypointMatch& o) const { return !(*this == o); }
  bool operator<(const KeypointMatch& o) const {
    return std::tie(first, second) < std::tie(o.first, o.second);
  }
};

// The positions of the two keypoints of one match, in normalised image coordinates with the lens
// distortion removed: (x, y, 1) is the viewing ray in the camera frame.
struct PointCorrespondence {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
};

}  // namespace KVT
