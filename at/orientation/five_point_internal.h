#pragma once

// The steps of the five-point solver, exposed for its tests.

#include <Eigen/Core>
#include <vector>

#include "core/matrix3.h"

namespace KVT {

// Coefficients of a polynomial of total degree at most 3 in x, y, z, in graded reverse
// lexicographic order: x^3 x^2y xy^2 y^3 x^2z xyz y^2z xz^2 yz^2 z^3 | x^2 xy y^2 xz yz z^2 | x y z
// | 1.
using FivePointPolynomial = Eigen::Matrix<double, 20, 1>;

// Products read only the coefficients of the factors' degrees (16-19 for degree 1, 10-19 for
// degree 2).
FivePointPolynomial multiplyLinearPolynomials(const FivePointPolynomial& p,
                                              const FivePointPolynomial& q);
FivePointPolynomial multiplyQuadraticByLinear(const FivePointPolynomial& p,
                                              const FivePointPolynomial& q);

// Columns N0..N3 spanning the null space of the five epipolar rows (right singular vectors 5 to
// 8 of the 9 x 9 system). points1 and points2 hold the points as columns.
Eigen::Matrix<double, 9, 4> fivePointNullspaceBasis(const Eigen::Matrix<double, 2, 5>& points1,
                                                    const Eigen::Matrix<double, 2, 5>& points2);

// The ten cubic constraints det E = 0 (row 0) and E E^T E - trace(E E^T) E / 2 = 0 (rows 1 + 3r +
// c) on E = x N0 + y N1 + z N2 + N3.
Eigen::Matrix<double, 10, 20> fivePointConstraintMatrix(const Eigen::Matrix<double, 9, 4>& basis);

// Gauss-Jordan elimination of the left 10 x 10 block, in place. Rows are exchanged to bring the
// largest remaining entry of each column onto the diagonal, and rows whose entry is already zero
// are left alone: exact data often has zero entries there. False when a column has no entry left
// that is more than 1e-10 of its row's largest (a degenerate sample, such as one without
// parallax).
bool eliminateGaussJordan(Eigen::Matrix<double, 10, 20>& m);

// The real solutions of the eliminated system, each of unit norm, in eigenvector order.
std::vector<KVT::Matrix_3> fivePointRealSolutions(const Eigen::Matrix<double, 10, 20>& eliminated,
                                                  const Eigen::Matrix<double, 9, 4>& basis);

// The whole solver on two 2 x 5 point sets.
std::vector<KVT::Matrix_3> fivePointEssentials(const Eigen::Matrix<double, 2, 5>& points1,
                                               const Eigen::Matrix<double, 2, 5>& points2);

}  // namespace KVT
