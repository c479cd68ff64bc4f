#pragma once

#include <set>

#include "at/global/keypoint_tables.h"
#include "at/global/relative_pose_table.h"
#include "data/calib.h"

namespace KVT {

// Orients one connected component of the orientation tool from its relative poses: global
// rotations, camera centres from triplet baselines, tie points from triple matches, the removal of
// weakly observed parts, a bundle adjustment and a depth filter of the image measures. `out`
// starts as a copy of the component and ends with its oriented part; `leftOverPairs` (emptied
// first) receives the component's pairs that were left out. True when rotations, centres and the
// bundle adjustment succeeded. Prints its progress on the standard output; a failed bundle
// adjustment prints "Error: failed to optimize poses with BA" on the error stream.
bool optimizePosesWithBA(const KVT::Calib& component, const KeypointTable& keypoints,
                         const MatchTable& matches, const RelativePoseTable& relativePoses,
                         KVT::Calib& out, std::set<PhotoPair>& leftOverPairs);

// Drops the image measures of the tie points that lie, in front of their camera, at 5.2 times
// their photo's median depth or farther (the running P-square median of the photo's measure
// depths). Returns the number of measures dropped.
std::size_t filterMeasuresByDepth(KVT::Calib& at);

}  // namespace KVT
