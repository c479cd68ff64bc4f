#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/rigid_transform.h"

namespace KVT {

// Two photo ids; in the tables of the global orientation the smaller id comes first.
using PhotoPair = std::pair<std::int32_t, std::int32_t>;

struct PhotoPairHash {
  std::size_t operator()(const PhotoPair& p) const {
    const std::uint64_t key =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.first)) << 32) |
        static_cast<std::uint32_t>(p.second);
    return std::hash<std::uint64_t>()(key);
  }
};

// The relative orientation of a photo pair (i, j): `pose` maps a point x of camera i's frame to
// R (x - c) in camera j's frame; `quality` is the pair's weight in the later stages (the square
// root of its pose score); `cycleError` is the smallest triplet cycle error of the pair, in
// degrees of rotationAngleMeasure, once the rotation averaging has computed it.
struct RelativePose {
  KVT::RigidTransform pose = KVT::RigidTransform::identity();
  double quality = 1.0;
  double cycleError = 1.0;
};

// Relative poses by photo pair (maximum load factor 1.0, the default).
using RelativePoseTable = std::unordered_map<PhotoPair, RelativePose, PhotoPairHash>;

}  // namespace KVT
