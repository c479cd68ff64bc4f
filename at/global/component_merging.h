#pragma once

#include "at/global/component_tracks.h"

namespace KVT {

// Joins two oriented components that share at least 3 photos: the similarity that carries B's
// camera centres of the shared photos onto A's moves B into A's frame; the merged AT holds A's
// cameras, photos and poses and those of B that A lacks, one pose per shared photo (midpoint of
// the two centres, mean of the two rotations), and one tie point per connected group of the
// multi-view tracks of both (those seeing a photo twice are dropped with " To handle later");
// a bundle adjustment of the poses and points with ideal cameras (the measures are normalised),
// the erasing of tie points beyond the normalised threshold and of unstable parts follow, and
// the real cameras come back. `merged` (emptied first) stays empty when the merge is refused.
// Prints its progress on the standard output; a failed adjustment prints "Error: failed to
// optimize poses with BA" on the error stream and the merge goes on without it.
void mergeComponents(const DurevEZComponent& a, const DurevEZComponent& b,
                     const KeypointTable& keypoints, KVT::Calib& merged, double ratio);

// The mean of two rotations: the normalised sum of their unit quaternions with aligned signs.
KVT::Matrix_3 meanRotation(const KVT::Matrix_3& a, const KVT::Matrix_3& b);

}  // namespace KVT
