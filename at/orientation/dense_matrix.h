#pragma once

#include <cstddef>
#include <stdexcept>

#include "core/array.h"

namespace KVT {

// A dense vector on a shared element buffer: copies share the elements, clone() copies them.
// The sharing is not meant to cross threads: each solver builds and drops its own vectors.
template <typename T>
class Vector {
 public:
  Vector() = default;
  // `count` zeros.
  explicit Vector(int count) : array_(checkedCount(count)) {}

  int size() const { return static_cast<int>(array_.size()); }
  bool empty() const { return array_.empty(); }
  T& operator[](int i) { return array_[static_cast<std::size_t>(i)]; }
  const T& operator[](int i) const { return array_[static_cast<std::size_t>(i)]; }
  T* data() { return array_.data(); }
  const T* data() const { return array_.data(); }

  // A new vector with a copy of the elements.
  Vector clone() const;
  // A new vector of the `count` elements from index `start`; throws std::out_of_range when they
  // are not all inside this vector.
  Vector segment(int start, int count) const;

 private:
  static std::size_t checkedCount(int count) {
    if (count < 0) throw std::invalid_argument("Vector: negative size");
    return static_cast<std::size_t>(count);
  }

  Array<T> array_;
};

// A dense matrix held column by column (element (i, j) at index i + j * rows), the layout LAPACK
// expects. Copies share the elements, clone() copies them; the sharing is not meant to cross
// threads. The LAPACK operations exist for double only; they never throw for numerical reasons:
// a failure prints one line on the error stream and leaves the result the operation describes.
template <typename T>
class Matrix {
 public:
  Matrix() = default;
  // rows x columns zeros.
  Matrix(int rows, int columns) : cells_(checked(rows), checked(columns)) {}

  int rows() const { return cells_.width(); }
  int columns() const { return cells_.height(); }
  bool empty() const { return cells_.empty(); }
  T& operator()(int i, int j) { return cells_(i, j); }
  const T& operator()(int i, int j) const { return cells_(i, j); }
  T* data() { return cells_.data(); }
  const T* data() const { return cells_.data(); }

  // A new matrix with the same extents and a copy of the elements.
  Matrix clone() const;
  // Row i as a vector of one entry per column.
  Vector<T> row(int i) const;

  // Singular value decomposition this = U diag(S) Vt (LAPACK DGESDD): U is rows x rows, S holds
  // the min(rows, columns) singular values in decreasing order and Vt is columns x columns; with
  // `full` false only the leading min(rows, columns) columns of U and rows of Vt are computed.
  // False, with "Cannot compute SVD" on the error stream, when DGESDD fails or the matrix is
  // empty; the outputs then hold whatever was computed.
  bool svd(Matrix& u, Vector<T>& s, Matrix& vt, bool full) const;
  // The same decomposition without U (LAPACK DGESVD): the singular values and the full
  // columns x columns Vt, for callers that need only the right singular vectors (a null space).
  bool svd(Vector<T>& s, Matrix& vt) const;
  // x with this x = b: exact for a square matrix (LU), least squares with more rows than columns,
  // the minimum-norm solution with fewer. A singular or rank-deficient system (or an empty one)
  // gives zeros and "Cannot solve linear system" on the error stream. Throws
  // std::invalid_argument when b does not have one entry per row.
  Vector<T> solve(const Vector<T>& b) const;
  // Determinant by LU decomposition: 0 for a singular matrix (silently), 1 for an empty one.
  // Throws std::invalid_argument for a matrix that is not square.
  T determinant() const;

 private:
  static int checked(int extent) {
    if (extent < 0) throw std::invalid_argument("Matrix: negative size");
    return extent;
  }

  // Column j is "row" j of the window: element (i, j) at i + j * rows.
  MultiArray<T> cells_;
};

extern template class Vector<double>;
extern template class Matrix<double>;

}  // namespace KVT
