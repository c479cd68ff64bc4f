#pragma once

#include <vector>

#include "data/calib.h"

namespace KVT {

// Registers into an oriented AT group photos of the reference AT that it lacks: the photos most
// measured by the group's multi-view tracks (more than 12 measures) are resected from those
// tracks (three-point MSAC, 1024 samples, threshold max(2, ratio x the larger image side) pixels
// over the focal length) and kept when at least 12 correspondences and 30 % of them agree; the
// pose is then refined alone by a bundle adjustment. A kept photo enters the group with its
// photo record, its camera (when the group lacks it) and a pose carrying the adjusted rotation
// and centre; the tracks lose its measures that disagreed. Track measures are normalised
// undistorted coordinates. Returns true when a photo was added. Prints "Resection:
// #inliers/#putatives <a>/<b>" for each kept photo on the standard output, and "Error: failed to
// optimize pose with BA" on the error stream when an adjustment fails (the photo is skipped).
bool optimizePoseWithBA(const KVT::Calib& reference, double ratio, KVT::Calib& group,
                        std::vector<KVT::CalibPoint>& tracks);

}  // namespace KVT
