#pragma once

#include <vector>

#include "at/base/keypoint_match.h"
#include "core/matrix3.h"
#include "data/camera.h"

namespace KVT {

class KeypointSet;

// Matches the keypoints of photo 1 with those of photo 2 when the relation of the two photos is
// known: `F` maps an undistorted pixel (x, y, 1) of photo 1 to its epipolar line in photo 2
// (a u + b v + c = 0 in undistorted pixels of photo 2), `e` is the epipole in photo 2. A keypoint
// of photo 2 is compared only with the keypoints of photo 1, of its own type, whose epipolar line
// leaves photo 2 within `threshold` pixels of the lines through the epipole passing `threshold`
// pixels on either side of it. Every keypoint of photo 1 keeps its nearest and second nearest
// descriptor (squared L2); those whose nearest is at most ratio^2 times the second give
// (index in photo 1, index in photo 2), appended to `output` in index order. A relation or
// epipole that is not finite gives no match. Safe to call from several threads.
void matchKeypointsGuided(const Camera& camera1, const Camera& camera2,
                          const KeypointSet& keypoints1, const KeypointSet& keypoints2,
                          const KVT::Matrix_3& F, const Vec3& e, double threshold,
                          std::vector<KeypointMatch>& output, double ratio);

// The number of the border pixel (x, y) of a width x height image, clockwise from the top-left
// corner: the top row, the right column, the bottom row, then the left column.
long long borderIndex(int x, int y, int width, int height);

}  // namespace KVT
