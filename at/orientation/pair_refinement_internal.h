#pragma once

// A step of the pair refinement, exposed for its tests.

#include <vector>

#include "core/rigid_transform.h"

namespace KVT {

// The mirror check of an adjusted pair: when fewer points lie in front of both cameras than
// behind both, the solution is the mirror of the right one, and the second centre is reflected
// through the first.
void mirrorSecondCentreIfBehind(std::vector<KVT::RigidTransform>& poses,
                                const std::vector<KVT::Vec3>& points);

}  // namespace KVT
