/*
 * Implements the arithmetic of the column-by-column 3x3 matrix and the vector helpers. Sums and
 * scaling run straight over the storage array, while products, transposition and the determinant
 * go through operator()(r, c) and do not depend on the layout. The inverse builds on
 * determinant(), and the decomposition hands the storage to LAPACK unchanged.
 */
#include "core/matrix3.h"

#include <cmath>

// Fortran calling convention: scalars are passed by address too, hence the named constants in
// svd().
extern "C" void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt,
                        double* work, const int* lwork, int* iwork, int* info);

namespace KVT {

Matrix_3 Matrix_3::identity() { return fromRows(1, 0, 0, 0, 1, 0, 0, 0, 1); }

Matrix_3 Matrix_3::fromRows(double m00, double m01, double m02, double m10, double m11, double m12,
                            double m20, double m21, double m22) {
  // Reorders from rows to storage: m10 is the fourth argument but goes to index 3 * 0 + 1 = 1.
  return Matrix_3({m00, m10, m20, m01, m11, m21, m02, m12, m22});
}

Matrix_3 Matrix_3::fromColumns(const KVT::Vec3& c0, const KVT::Vec3& c1, const KVT::Vec3& c2) {
  return Matrix_3({c0[0], c0[1], c0[2], c1[0], c1[1], c1[2], c2[0], c2[1], c2[2]});
}

Matrix_3 Matrix_3::transposed() const {
  Matrix_3 t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t(c, r) = (*this)(r, c);
  return t;
}

double Matrix_3::determinant() const {
  const Matrix_3& a = *this;
  // Expansion along the first row, with signs +, -, +.
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

std::optional<Matrix_3> Matrix_3::inverse() const {
  const double det = determinant();
  // The test is exact, without a tolerance: a determinant of 1e-300 still counts as invertible.
  if (det == 0.0) return std::nullopt;
  const Matrix_3& a = *this;
  // Element (r, c) is the cofactor of (c, r), its sign folded into the order of the products: (0,
  // 1) is a02 a21 - a01 a22.
  Matrix_3 inv = fromRows(a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1),  //
                          a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2),  //
                          a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1),  //
                          a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2),  //
                          a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0),  //
                          a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2),  //
                          a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0),  //
                          a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1),  //
                          a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0));
  return inv * (1.0 / det);
}

bool Matrix_3::isZero() const {
  // A negative zero counts as zero here, a NaN does not.
  for (double v : m_)
    if (v != 0.0) return false;
  return true;
}

bool Matrix_3::svd(Matrix_3& u, KVT::Vec3& singularValues, Matrix_3& vt) const {
  // DGESDD overwrites its input; both storage orders are column-major, so the copy is direct.
  std::array<double, 9> a = m_;
  const char jobz = 'A';
  const int n = 3;
  // Must equal the length of work, since DGESDD relies on it for the space it may use.
  const int lwork = 66;
  double work[66];
  int iwork[24];
  int info = 0;
  double s[3];
  // Writes directly into u and vt, so they must be two different matrices, and their contents mean
  // nothing after a failure; singularValues is then unchanged.
  dgesdd_(&jobz, &n, &n, a.data(), &n, s, u.data(), &n, vt.data(), &n, work, &lwork, iwork, &info);
  if (info != 0) return false;
  singularValues = {s[0], s[1], s[2]};
  return true;
}

Matrix_3 Matrix_3::operator*(const Matrix_3& o) const {
  Matrix_3 p;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      p(r, c) = (*this)(r, 0) * o(0, c) + (*this)(r, 1) * o(1, c) + (*this)(r, 2) * o(2, c);
  return p;
}

KVT::Vec3 Matrix_3::operator*(const KVT::Vec3& v) const {
  const Matrix_3& a = *this;
  return {a(0, 0) * v[0] + a(0, 1) * v[1] + a(0, 2) * v[2],
          a(1, 0) * v[0] + a(1, 1) * v[1] + a(1, 2) * v[2],
          a(2, 0) * v[0] + a(2, 1) * v[1] + a(2, 2) * v[2]};
}

Matrix_3 Matrix_3::operator*(double s) const {
  Matrix_3 p = *this;
  for (double& v : p.m_) v *= s;
  return p;
}

Matrix_3 Matrix_3::operator+(const Matrix_3& o) const {
  Matrix_3 p = *this;
  // Both operands share one storage order, so equal indexes are equal positions.
  for (int i = 0; i < 9; ++i) p.m_[i] += o.m_[i];
  return p;
}

Matrix_3 Matrix_3::operator-(const Matrix_3& o) const {
  Matrix_3 p = *this;
  for (int i = 0; i < 9; ++i) p.m_[i] -= o.m_[i];
  return p;
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double norm(const Vec3& v) { return std::sqrt(dot(v, v)); }

// Right-handed: x cross y gives z.
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace KVT
