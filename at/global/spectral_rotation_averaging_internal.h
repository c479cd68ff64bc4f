#pragma once

#include <vector>

#include "at/global/relative_rotations.h"
#include "at/global/sparse/column_compressed_matrix.h"
#include "at/global/sparse/dense_blocks.h"
#include "core/matrix3.h"

namespace KVT {

// The 3m x 3n system matrix whose row block k says w (Y X_i - X_j) = 0 for entry k. Throws
// V3D::Exception for sizes beyond its int indices.
V3D::ColumnCompressedMatrix rotationSystemMatrix(const RelativeRotationInput& input);

// The pose rotations read out of three null vectors (3n x 3): pose p's block of rows, its columns
// in reverse order, with the vectors' signs chosen so that most blocks have a positive
// determinant, projected on the nearest proper rotation and gauged so that pose 0 gets the
// identity. Any order or sign of the three vectors gives the same rotations.
std::vector<KVT::Matrix_3> rotationsFromNullVectors(const V3D::DenseMatrix& vectors, int n);

// The proper rotation nearest to m (U diag(1, 1, det(U V^T)) V^T of its singular value
// decomposition).
KVT::Matrix_3 nearestProperRotation(const KVT::Matrix_3& m);

}  // namespace KVT
