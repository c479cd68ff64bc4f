#pragma once

#include <vector>

#include "at/base/keypoint_match.h"
#include "core/rigid_transform.h"

namespace KVT {

// Relative poses (R, c) with plane normals n (in the first camera's frame, not normalised) from a
// homography H with x2h ~ H x1h for points of the plane, by H's singular value decomposition.
// Candidates come in pairs (R, c, n), (R, -c, -n); a homography whose two largest or two smallest
// singular values are equal gives the pure rotation alone, with zero centre and normal. The scale
// of c is that of the relative pose. Appends to both lists; nothing when the decomposition fails.
void decomposeHomography(const KVT::Matrix_3& h, std::vector<KVT::RigidTransform>& poses,
                         std::vector<KVT::Vec3>& normals);

// The candidates of decomposeHomography for which every correspondence of the sample
// [first, last) sees the plane from its visible side (n . (x1, y1, 1) > 0); a zero normal (the
// pure rotation) is always kept. Both lists are emptied first and then hold only h's survivors,
// in order.
void posesFromHomography(const KVT::Matrix_3& h, std::vector<KVT::RigidTransform>& poses,
                         std::vector<KVT::Vec3>& normals, const PointCorrespondence* first,
                         const PointCorrespondence* last);

}  // namespace KVT
