#pragma once

#include <array>

namespace KVT {

// Eigenvalues and unit eigenvectors of a symmetric 3x3 matrix (9 doubles, row order) by cyclic
// Jacobi rotations. Of the matrix only the diagonal and the elements below it are read. The
// eigenvalues come in decreasing order (equal values: the later axis first); eigenvector k is
// eigenvectors[3k .. 3k+2], its sign chosen so that at least two of its components are >= 0.
// False when 20 sweeps do not converge; the outputs then hold the current estimates. Pure: safe
// in any number of threads.
bool symmetricEigen3(const std::array<double, 9>& matrix, std::array<double, 9>& eigenvectors,
                     std::array<double, 3>& eigenvalues);

}  // namespace KVT
