#include "at/orientation/five_point.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <array>
#include <cmath>
#include <complex>

#include "at/orientation/five_point_internal.h"

namespace KVT {

namespace {

using Poly = FivePointPolynomial;

// Exponents (x, y, z) of the twenty monomials in coefficient order.
constexpr int kExponents[20][3] = {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0}, {2, 0, 1},
                                   {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3},
                                   {2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1},
                                   {0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
constexpr int kQuadraticBegin = 10;
constexpr int kLinearBegin = 16;
constexpr double kNegligiblePivot = 1e-10;

// The coefficient index of the product of monomials i and j (of total degree 3 or less).
struct ProductTable {
  std::array<std::array<int, 20>, 20> index{};
  constexpr ProductTable() {
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j) {
        index[i][j] = -1;
        for (int k = 0; k < 20; ++k)
          if (kExponents[k][0] == kExponents[i][0] + kExponents[j][0] &&
              kExponents[k][1] == kExponents[i][1] + kExponents[j][1] &&
              kExponents[k][2] == kExponents[i][2] + kExponents[j][2])
            index[i][j] = k;
      }
  }
};
constexpr ProductTable kProducts;

Poly multiplyRanges(const Poly& p, int pBegin, const Poly& q, int qBegin) {
  Poly r = Poly::Zero();
  for (int i = pBegin; i < 20; ++i)
    for (int j = qBegin; j < 20; ++j) r[kProducts.index[i][j]] += p[i] * q[j];
  return r;
}

}  // namespace

FivePointPolynomial multiplyLinearPolynomials(const FivePointPolynomial& p,
                                              const FivePointPolynomial& q) {
  return multiplyRanges(p, kLinearBegin, q, kLinearBegin);
}

FivePointPolynomial multiplyQuadraticByLinear(const FivePointPolynomial& p,
                                              const FivePointPolynomial& q) {
  return multiplyRanges(p, kQuadraticBegin, q, kLinearBegin);
}

Eigen::Matrix<double, 9, 4> fivePointNullspaceBasis(const Eigen::Matrix<double, 2, 5>& points1,
                                                    const Eigen::Matrix<double, 2, 5>& points2) {
  Eigen::Matrix<double, 9, 9> a = Eigen::Matrix<double, 9, 9>::Zero();
  for (int i = 0; i < 5; ++i) {
    const double x1 = points1(0, i), y1 = points1(1, i);
    const double x2 = points2(0, i), y2 = points2(1, i);
    a.row(i) << x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1;
  }
  const Eigen::JacobiSVD<Eigen::Matrix<double, 9, 9>> svd(a, Eigen::ComputeFullV);
  return svd.matrixV().rightCols<4>();
}

Eigen::Matrix<double, 10, 20> fivePointConstraintMatrix(const Eigen::Matrix<double, 9, 4>& basis) {
  // E(r, c) = entry 3r + c: a degree-1 polynomial in x, y, z.
  std::array<Poly, 9> e;
  for (int k = 0; k < 9; ++k) {
    e[k] = Poly::Zero();
    for (int n = 0; n < 4; ++n) e[k][kLinearBegin + n] = basis(k, n);
  }
  const auto E = [&](int r, int c) -> const Poly& { return e[3 * r + c]; };

  Eigen::Matrix<double, 10, 20> m;
  const Poly det = multiplyQuadraticByLinear(multiplyLinearPolynomials(E(0, 1), E(1, 2)) -
                                                 multiplyLinearPolynomials(E(0, 2), E(1, 1)),
                                             E(2, 0)) +
                   multiplyQuadraticByLinear(multiplyLinearPolynomials(E(0, 2), E(1, 0)) -
                                                 multiplyLinearPolynomials(E(0, 0), E(1, 2)),
                                             E(2, 1)) +
                   multiplyQuadraticByLinear(multiplyLinearPolynomials(E(0, 0), E(1, 1)) -
                                                 multiplyLinearPolynomials(E(0, 1), E(1, 0)),
                                             E(2, 2));
  m.row(0) = det.transpose();

  std::array<std::array<Poly, 3>, 3> s;
  for (int r = 0; r < 3; ++r)
    for (int c = r; c < 3; ++c) {
      s[r][c] = Poly::Zero();
      for (int k = 0; k < 3; ++k) s[r][c] += multiplyLinearPolynomials(E(r, k), E(c, k));
      s[c][r] = s[r][c];
    }
  const Poly halfTrace = 0.5 * (s[0][0] + s[1][1] + s[2][2]);
  for (int i = 0; i < 3; ++i) s[i][i] -= halfTrace;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      Poly entry = Poly::Zero();
      for (int k = 0; k < 3; ++k) entry += multiplyQuadraticByLinear(s[r][k], E(k, c));
      m.row(1 + 3 * r + c) = entry.transpose();
    }
  return m;
}

bool eliminateGaussJordan(Eigen::Matrix<double, 10, 20>& m) {
  for (int i = 0; i < 10; ++i) {
    int pivot = i;
    for (int k = i + 1; k < 10; ++k)
      if (std::abs(m(k, i)) > std::abs(m(pivot, i))) pivot = k;
    // A pivot that is negligible beside the rest of its row means the five points do not fix
    // the essential matrix (no parallax, or points in a degenerate position): on real samples it
    // stays above 1e-8 of the row, on samples without parallax below 1e-11.
    const double rowScale = m.row(pivot).cwiseAbs().maxCoeff();
    if (!(std::abs(m(pivot, i)) > kNegligiblePivot * rowScale) || !std::isfinite(rowScale))
      return false;
    if (pivot != i) m.row(i).swap(m.row(pivot));
    m.row(i) *= 1.0 / m(i, i);
    for (int k = i + 1; k < 10; ++k) {
      const double factor = m(k, i);
      if (factor == 0.0) continue;
      m.row(k) = m.row(k) / factor - m.row(i);
    }
  }
  for (int j = 9; j >= 1; --j)
    for (int k = 0; k < j; ++k) m.row(k) -= m(k, j) * m.row(j);
  return true;
}

std::vector<KVT::Matrix_3> fivePointRealSolutions(const Eigen::Matrix<double, 10, 20>& eliminated,
                                                  const Eigen::Matrix<double, 9, 4>& basis) {
  // Each cubic monomial equals -B times (x^2, xy, y^2, xz, yz, z^2, x, y, z, 1); the action
  // matrix multiplies that basis by x.
  const auto b = eliminated.rightCols<10>();
  // Fixed-size: this runs once per sample, and a dynamic matrix costs its decomposition a dozen
  // allocations.
  Eigen::Matrix<double, 10, 10> action = Eigen::Matrix<double, 10, 10>::Zero();
  const int cubicRows[6] = {0, 1, 2, 4, 5, 7};  // x^3, x^2y, xy^2, x^2z, xyz, xz^2
  for (int r = 0; r < 6; ++r) action.row(r) = -b.row(cubicRows[r]);
  action(6, 0) = 1;  // x * x = x^2
  action(7, 1) = 1;  // x * y = xy
  action(8, 3) = 1;  // x * z = xz
  action(9, 6) = 1;  // x * 1 = x

  const Eigen::EigenSolver<Eigen::Matrix<double, 10, 10>> eigen(action, true);
  const Eigen::Matrix<std::complex<double>, 10, 10> v = eigen.eigenvectors();
  std::vector<KVT::Matrix_3> solutions;
  for (int col = 0; col < v.cols(); ++col) {
    const std::complex<double> x = v(6, col) / v(9, col);
    const std::complex<double> y = v(7, col) / v(9, col);
    const std::complex<double> z = v(8, col) / v(9, col);
    Eigen::Matrix<std::complex<double>, 9, 1> e = x * basis.col(0).cast<std::complex<double>>() +
                                                  y * basis.col(1).cast<std::complex<double>>() +
                                                  z * basis.col(2).cast<std::complex<double>>() +
                                                  basis.col(3).cast<std::complex<double>>();
    e /= std::sqrt(e.squaredNorm());
    bool real = true;
    for (int k = 0; k < 9; ++k) real = real && e[k].imag() == 0.0;
    if (!real) continue;
    KVT::Matrix_3 essential;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) essential(r, c) = e[3 * r + c].real();
    solutions.push_back(essential);
  }
  return solutions;
}

std::vector<KVT::Matrix_3> fivePointEssentials(const Eigen::Matrix<double, 2, 5>& points1,
                                               const Eigen::Matrix<double, 2, 5>& points2) {
  const Eigen::Matrix<double, 9, 4> basis = fivePointNullspaceBasis(points1, points2);
  Eigen::Matrix<double, 10, 20> m = fivePointConstraintMatrix(basis);
  if (!eliminateGaussJordan(m)) return {};
  return fivePointRealSolutions(m, basis);
}

void solveFivePoint(const PointCorrespondence* first, const PointCorrespondence* last,
                    std::vector<KVT::Matrix_3>& solutions) {
  if (last - first != 5) return;
  Eigen::Matrix<double, 2, 5> points1, points2;
  for (int i = 0; i < 5; ++i) {
    points1.col(i) << first[i].x1, first[i].y1;
    points2.col(i) << first[i].x2, first[i].y2;
  }
  // Non-finite coordinates would only carry NaN through the decompositions.
  if (!points1.allFinite() || !points2.allFinite()) return;
  std::vector<KVT::Matrix_3> found = fivePointEssentials(points1, points2);
  if (!found.empty()) solutions = std::move(found);
}

}  // namespace KVT
