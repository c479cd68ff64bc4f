#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "at/base/keypoint_match.h"
#include "at/features/keypoint_set.h"
#include "at/global/relative_pose_table.h"

namespace KVT {

// The keypoints of every photo of the orientation tool, by photo id: positions in pixels after
// loading, normalised undistorted coordinates afterwards.
using KeypointTable = std::unordered_map<std::int32_t, KVT::KeypointSet>;

// Keypoint matches by photo pair (first photo, second photo): (index in the first photo, index in
// the second).
using MatchTable = std::unordered_map<PhotoPair, std::vector<KeypointMatch>, PhotoPairHash>;

}  // namespace KVT
