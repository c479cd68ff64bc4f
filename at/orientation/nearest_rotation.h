#pragma once

#include "core/matrix3.h"

namespace KVT {

// The orthogonal matrix nearest to m in the Frobenius norm, U Vt of m's singular value
// decomposition. There is no determinant correction: a matrix whose nearest orthogonal matrix is a
// reflection gives that reflection. Transposing m transposes the result, so matrices stored row by
// row work as well. When the decomposition fails (a matrix with non-finite entries), every entry
// of the result is NaN.
KVT::Matrix_3 nearestRotationMatrix(const KVT::Matrix_3& m);

}  // namespace KVT
