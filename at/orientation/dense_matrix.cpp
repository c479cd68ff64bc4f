/*
 * Copies and slices dense vectors and matrices and hands the numerical work to LAPACK.
 * Decompositions, solves and determinants follow one path: check the extents, clone the elements
 * because LAPACK overwrites its input, allocate the work arrays, call the routine and turn its
 * info code into a result. No state is kept between calls.
 */
#include "at/orientation/dense_matrix.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <type_traits>
#include <vector>

extern "C" {
// Fortran takes every argument by address, so the callers keep even job letters and sizes in named
// variables.
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork,
             int* iwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, double* work, const int* lwork, int* info);
}

namespace KVT {

namespace {

// LAPACK takes 32-bit sizes: workspaces beyond that cannot be described to it.
bool fitsLapack(double count) { return count <= std::numeric_limits<int>::max(); }

}  // namespace

template <typename T>
Vector<T> Vector<T>::clone() const {
  Vector copy(size());
  std::copy(array_.begin(), array_.end(), copy.array_.begin());
  return copy;
}

template <typename T>
Vector<T> Vector<T>::segment(int start, int count) const {
  // Comparing count with size() - start keeps start + count from overflowing. For size 5, (5, 0)
  // gives an empty segment and (3, 3) throws because 3 > 2.
  if (start < 0 || count < 0 || start > size() || count > size() - start)
    throw std::out_of_range("Vector::segment: outside the vector");
  Vector part(count);
  std::copy(array_.begin() + start, array_.begin() + start + count, part.array_.begin());
  return part;
}

template <typename T>
Matrix<T> Matrix<T>::clone() const {
  Matrix copy(rows(), columns());
  if (!empty())
    std::copy(data(), data() + rows() * static_cast<std::size_t>(columns()), copy.data());
  return copy;
}

template <typename T>
Vector<T> Matrix<T>::row(int i) const {
  if (i < 0 || i >= rows()) throw std::out_of_range("Matrix::row: no such row");
  Vector<T> r(columns());
  // Neighbours in a row lie rows() elements apart in column storage, so the row is gathered one by
  // one into its own buffer.
  for (int j = 0; j < columns(); ++j) r[j] = (*this)(i, j);
  return r;
}

template <typename T>
bool Matrix<T>::svd(Matrix& u, Vector<T>& s, Matrix& vt, bool full) const {
  static_assert(std::is_same_v<T, double>, "LAPACK operations exist for double only");
  const int m = rows();
  const int n = columns();
  const int mn = std::min(m, n);
  const int mx = std::max(m, n);
  // The outputs get their final extents before the input is checked, so a failed call on a 0 x 4
  // matrix still leaves vt 4 x 4 and s empty. Job 'S' fills only the leading part of these
  // squares; the rest stays zero.
  u = Matrix(m, m);
  vt = Matrix(n, n);
  s = Vector<double>(mn);
  // Computed in double so that a count beyond int is detected instead of overflowing. For 8 x 9 it
  // is 8 * (32 + 9) + 9 = 337.
  const double workCount = double(mn) * (4.0 * mn + 9.0) + mx;
  if (empty() || !fitsLapack(workCount) || !fitsLapack(8.0 * mn)) {
    std::cerr << "Cannot compute SVD" << std::endl;
    return false;
  }
  Matrix a = clone();
  const char job = full ? 'A' : 'S';
  const int lwork = static_cast<int>(workCount);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(8 * static_cast<std::size_t>(mn));
  int info = 0;
  dgesdd_(&job, &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, work.data(), &lwork,
          iwork.data(), &info);
  if (info != 0) {
    std::cerr << "Cannot compute SVD" << std::endl;
    return false;
  }
  return true;
}

template <typename T>
bool Matrix<T>::svd(Vector<T>& s, Matrix& vt) const {
  static_assert(std::is_same_v<T, double>, "LAPACK operations exist for double only");
  const int m = rows();
  const int n = columns();
  const int mn = std::min(m, n);
  const int mx = std::max(m, n);
  vt = Matrix(n, n);
  s = Vector<double>(mn);
  // Above DGESVD's minimum, max(3 min + max, 5 min), so that it can block its reductions.
  const double workCount = 2.0 * (3.0 * mn + mx + 5.0 * mn) + 64.0;
  if (empty() || !fitsLapack(workCount)) {
    std::cerr << "Cannot compute SVD" << std::endl;
    return false;
  }
  Matrix a = clone();
  const char jobu = 'N';
  const char jobvt = 'A';
  // Job 'N' does not touch U, but DGESVD still demands a leading dimension of at least 1.
  const int one = 1;
  double unusedU = 0;
  const int lwork = static_cast<int>(workCount);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  int info = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, a.data(), &m, s.data(), &unusedU, &one, vt.data(), &n, work.data(),
          &lwork, &info);
  if (info != 0) {
    std::cerr << "Cannot compute SVD" << std::endl;
    return false;
  }
  return true;
}

template <typename T>
Vector<T> Matrix<T>::solve(const Vector<T>& b) const {
  static_assert(std::is_same_v<T, double>, "LAPACK operations exist for double only");
  const int m = rows();
  const int n = columns();
  if (b.size() != m) throw std::invalid_argument("Matrix::solve: one right-hand side per row");
  // Every numerical failure leaves through here, so the result has one entry per unknown even when
  // there is no solution.
  const auto fail = [n] {
    std::cerr << "Cannot solve linear system" << std::endl;
    return Vector<double>(n);
  };
  if (empty()) return fail();
  Matrix a = clone();
  const int one = 1;
  int info = 0;
  if (m == n) {
    // DGETRS overwrites the right-hand side with the solution, and a plain copy of b would share
    // the caller's elements.
    Vector<double> x = b.clone();
    std::vector<int> pivots(static_cast<std::size_t>(n));
    dgetrf_(&m, &n, a.data(), &m, pivots.data(), &info);
    // A positive info marks an exactly zero pivot, by which the triangular solve would divide.
    if (info != 0) return fail();
    const char trans = 'N';
    dgetrs_(&trans, &n, &one, a.data(), &m, pivots.data(), x.data(), &n, &info);
    if (info != 0) return fail();
    return x;
  }
  const int mx = std::max(m, n);
  const double workCount = 64.0 * mx + std::min(m, n);
  if (!fitsLapack(workCount)) return fail();
  // DGELS reads b and writes x in the same array, so it must hold the longer of the two: for 3 x
  // 5, 3 entries go in and 5 come out.
  Vector<double> x(mx);
  std::copy(b.data(), b.data() + m, x.data());
  const int lwork = static_cast<int>(workCount);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  const char trans = 'N';
  dgels_(&trans, &m, &n, &one, a.data(), &m, x.data(), &mx, work.data(), &lwork, &info);
  if (info != 0) return fail();
  return x.segment(0, n);
}

template <typename T>
T Matrix<T>::determinant() const {
  static_assert(std::is_same_v<T, double>, "LAPACK operations exist for double only");
  const int n = rows();
  if (columns() != n) throw std::invalid_argument("Matrix::determinant: not a square matrix");
  if (n == 0) return 1.0;
  Matrix a = clone();
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, a.data(), &n, pivots.data(), &info);
  if (info < 0) {
    std::cerr << "Cannot compute LU decomposition" << std::endl;
    return 0.0;
  }
  if (info > 0) return 0.0;  // an exactly zero pivot: singular
  double det = 1.0;
  for (int i = 0; i < n; ++i) {
    det *= a(i, i);
    // Pivot indices count from 1; an entry other than i + 1 records a row interchange, which flips
    // the sign. For rows (0, 1) and (1, 0) the pivots are 2, 2 and the diagonal is 1, 1, so det
    // goes 1, -1, -1.
    if (pivots[static_cast<std::size_t>(i)] != i + 1) det = -det;
  }
  return det;
}

// The header's extern declarations rely on these two instantiations. Instantiating Matrix for
// another element type would set off the static_asserts above.
template class Vector<double>;
template class Matrix<double>;

}  // namespace KVT
