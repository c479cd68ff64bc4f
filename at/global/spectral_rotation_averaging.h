#pragma once

#include <vector>

#include "at/global/relative_rotations.h"
#include "core/matrix3.h"

namespace KVT {

// Closed-form rotation averaging: the relative rotations become one sparse linear system whose
// null space holds the stacked pose rotations; its three smallest right singular vectors give one
// 3x3 block per pose, each projected on the nearest proper rotation, with pose 0 set to the
// identity. The estimate is checked before use: when its weighted chordal cost exceeds that of the
// rotations chained along a maximum spanning tree of the entries (the singular vectors then do not
// describe the rotations, as happens on exactly consistent input), the chained rotations are
// taken instead.
// On success `rotations` holds n rotations and the result is true. When the eigen solver fails
// (no vectors: n <= 1, iteration limit, solver error) the rotations are left as they are and the
// result is false. Entries must be finite with positive weights; the photos should form one
// connected set through them. Throws std::invalid_argument for malformed input and
// V3D::Exception for sizes beyond the int indices of the sparse matrices.
bool spectralRotationAveraging(const RelativeRotationInput& input,
                               std::vector<KVT::Matrix_3>& rotations);

}  // namespace KVT
