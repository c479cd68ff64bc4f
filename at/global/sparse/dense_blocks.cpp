/*
 * Implements vectors and matrices that own their doubles or view them elsewhere, the block arrays
 * that pack many equal blocks into one buffer, and the small products used on them. A block array
 * allocates its buffer first and then hands out views into it, so whole-buffer loops and per-block
 * access see the same values. The products check no sizes; callers must pass matching shapes.
 */
#include "at/global/sparse/dense_blocks.h"

#include <algorithm>
#include <cmath>

#include "at/global/sparse/v3d_exception.h"

namespace V3D {

namespace {

// Both factors are tested before the cast, since a negative int would turn into a huge unsigned
// size.
std::size_t checkedCount(long long count, long long length) {
  if (count < 0 || length < 0) V3D_THROW("Negative block size.");
  return static_cast<std::size_t>(count) * static_cast<std::size_t>(length);
}

}  // namespace

DenseVector::DenseVector(unsigned count) : count_(count), storage_(count, 0.0) {}

DenseVector::DenseVector(unsigned count, double* values)
    : count_(count), owner_(false), view_(values) {}

void DenseVector::resize(unsigned count) {
  if (!owner_) V3D_THROW("Cannot resize a vector that does not own its values.");
  storage_.assign(count, 0.0);
  count_ = count;
}

void DenseVector::fill(double value) { std::fill(data(), data() + count_, value); }

// Swapping with a temporary frees the capacity, which clear() would keep. A view only drops its
// pointer; the values it looked at stay untouched.
void DenseVector::release() {
  std::vector<double>().swap(storage_);
  count_ = 0;
  owner_ = true;
  view_ = nullptr;
}

DenseMatrix::DenseMatrix(int rows, int columns)
    : rows_(rows), columns_(columns), storage_(checkedCount(rows, columns), 0.0) {}

DenseMatrix::DenseMatrix(int rows, int columns, double* values)
    : rows_(rows), columns_(columns), owner_(false), view_(values) {
  // Called only for its check of negative sizes; a view allocates nothing.
  checkedCount(rows, columns);
}

void DenseMatrix::resize(int rows, int columns) {
  if (!owner_) V3D_THROW("Cannot resize a matrix that does not own its values.");
  storage_.assign(checkedCount(rows, columns), 0.0);
  rows_ = rows;
  columns_ = columns;
}

void DenseMatrix::fill(double value) {
  std::fill(data(), data() + static_cast<std::size_t>(rows_) * columns_, value);
}

void DenseMatrix::release() {
  std::vector<double>().swap(storage_);
  rows_ = columns_ = 0;
  owner_ = true;
  view_ = nullptr;
}

VectorBlocks::VectorBlocks(int count, int length)
    : count_(count), length_(length), buffer_(checkedCount(count, length), 0.0) {
  blocks_.reserve(static_cast<std::size_t>(count));
  // Block i starts at i * length, so with length 3 block 2 starts at value 6. The views hold raw
  // pointers into buffer_, which must never be resized afterwards; moving the vector keeps its
  // heap address, so moved block arrays stay valid.
  for (int i = 0; i < count; ++i) {
    blocks_.emplace_back(static_cast<unsigned>(length),
                         buffer_.data() + static_cast<std::size_t>(i) * length);
  }
}

MatrixBlocks::MatrixBlocks(int count, int rows, int columns)
    : count_(count),
      rows_(rows),
      columns_(columns),
      buffer_(checkedCount(count, checkedCount(rows, columns)), 0.0) {
  const std::size_t size = checkedCount(rows, columns);
  blocks_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    blocks_.emplace_back(rows, columns, buffer_.data() + static_cast<std::size_t>(i) * size);
  }
}

// c must already be p x q and must not share values with a or b, which are still read while c is
// written.
void multiplyTransposedAB(const DenseMatrix& a, const DenseMatrix& b, DenseMatrix& c) {
  const int n = a.rows();
  for (int p = 0; p < a.columns(); ++p) {
    for (int q = 0; q < b.columns(); ++q) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += a(k, p) * b(k, q);
      c(p, q) = sum;
    }
  }
}

void multiplyTransposedAx(const DenseMatrix& a, const double* x, double* y) {
  for (int p = 0; p < a.columns(); ++p) {
    double sum = 0.0;
    for (int k = 0; k < a.rows(); ++k) sum += a(k, p) * x[k];
    y[p] = sum;
  }
}

// The element count comes from a alone, so b must have the same shape.
void addInto(const DenseMatrix& b, DenseMatrix& a) {
  const std::size_t size = static_cast<std::size_t>(a.rows()) * a.columns();
  for (std::size_t i = 0; i < size; ++i) a.data()[i] += b.data()[i];
}

void scale(DenseMatrix& a, double s) {
  const std::size_t size = static_cast<std::size_t>(a.rows()) * a.columns();
  for (std::size_t i = 0; i < size; ++i) a.data()[i] *= s;
}

double maxAbsolute(const double* values, std::size_t count) {
  double result = 0.0;
  // A NaN needs its own exit because std::max(result, NaN) compares false and would keep the old
  // result.
  for (std::size_t i = 0; i < count; ++i) {
    const double a = std::fabs(values[i]);
    if (std::isnan(a)) return a;  // a broken value must not pass for convergence
    result = std::max(result, a);
  }
  return result;
}

double squaredNorm(const VectorBlocks& blocks) {
  double sum = 0.0;
  for (std::size_t i = 0; i < blocks.valueCount(); ++i) sum += blocks.data()[i] * blocks.data()[i];
  return sum;
}

}  // namespace V3D
