#pragma once

#include <vector>

#include "at/base/keypoint_match.h"
#include "core/matrix3.h"

namespace KVT {

// Every essential matrix E (x2h^T E x1h = 0 for x1h = (x1, y1, 1), x2h = (x2, y2, 1)) compatible
// with exactly five correspondences in normalised coordinates, each of unit Frobenius norm and of
// arbitrary sign, at most ten. A range of another size, or one that yields no real solution,
// leaves `solutions` as it was; otherwise `solutions` is replaced by the matrices found. The
// coordinates are used as given (no re-normalisation). Never throws, prints nothing.
void solveFivePoint(const PointCorrespondence* first, const PointCorrespondence* last,
                    std::vector<KVT::Matrix_3>& solutions);

}  // namespace KVT
