#pragma once

namespace KVT {

class Calib;

// The adjustment of an oriented component: prunes the AT's unstable parts (5 passes), prints its
// summary and its reprojection errors on the standard output, then adjusts rotations and centres
// with the inlier threshold (in the AT's pixels). The iterations performed, negative when the
// adjustment failed.
int adjustPrunedPoses(Calib& at, double inlierThreshold, int maxIterations);

}  // namespace KVT
