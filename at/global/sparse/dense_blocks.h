#pragma once

#include <cstddef>
#include <vector>

namespace V3D {

// A vector of doubles that either owns its values or views values owned elsewhere (one block of
// a VectorBlocks buffer). Copying an owning vector copies the values; copying a view copies the
// view.
class DenseVector {
 public:
  DenseVector() = default;
  // Owning, `count` zeros.
  explicit DenseVector(unsigned count);
  // A view of `count` values at `values`, which must outlive it.
  DenseVector(unsigned count, double* values);

  unsigned size() const { return count_; }
  bool ownsStorage() const { return owner_; }
  double* data() { return owner_ ? storage_.data() : view_; }
  const double* data() const { return owner_ ? storage_.data() : view_; }
  double& operator[](unsigned i) { return data()[i]; }
  double operator[](unsigned i) const { return data()[i]; }

  // An owning vector gets `count` zeros; resizing a view is a V3D::Exception.
  void resize(unsigned count);
  void fill(double value);
  // Gives the values back to the heap when owned; the vector is then empty (and owning).
  void release();

 private:
  unsigned count_ = 0;
  bool owner_ = true;
  std::vector<double> storage_;
  double* view_ = nullptr;
};

// A matrix of doubles stored row by row, owning its values or viewing a MatrixBlocks block.
class DenseMatrix {
 public:
  DenseMatrix() = default;
  // Owning, rows x columns zeros.
  DenseMatrix(int rows, int columns);
  // A view of rows x columns values at `values`, which must outlive it.
  DenseMatrix(int rows, int columns, double* values);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  bool ownsStorage() const { return owner_; }
  double* data() { return owner_ ? storage_.data() : view_; }
  const double* data() const { return owner_ ? storage_.data() : view_; }
  double& operator()(int r, int c) { return data()[static_cast<std::size_t>(r) * columns_ + c]; }
  double operator()(int r, int c) const {
    return data()[static_cast<std::size_t>(r) * columns_ + c];
  }

  // An owning matrix gets rows x columns zeros; resizing a view is a V3D::Exception.
  void resize(int rows, int columns);
  void fill(double value);
  void release();

 private:
  int rows_ = 0;
  int columns_ = 0;
  bool owner_ = true;
  std::vector<double> storage_;
  double* view_ = nullptr;
};

// `count` vectors of `length` values in one buffer.
class VectorBlocks {
 public:
  VectorBlocks() = default;
  VectorBlocks(int count, int length);
  VectorBlocks(const VectorBlocks&) = delete;
  VectorBlocks& operator=(const VectorBlocks&) = delete;
  VectorBlocks(VectorBlocks&&) = default;
  VectorBlocks& operator=(VectorBlocks&&) = default;

  int count() const { return count_; }
  int length() const { return length_; }
  DenseVector& operator[](int i) { return blocks_[static_cast<std::size_t>(i)]; }
  const DenseVector& operator[](int i) const { return blocks_[static_cast<std::size_t>(i)]; }
  double* data() { return buffer_.data(); }
  const double* data() const { return buffer_.data(); }
  std::size_t valueCount() const { return buffer_.size(); }

 private:
  int count_ = 0;
  int length_ = 0;
  std::vector<double> buffer_;
  std::vector<DenseVector> blocks_;
};

// `count` matrices of rows x columns values in one buffer.
class MatrixBlocks {
 public:
  MatrixBlocks() = default;
  MatrixBlocks(int count, int rows, int columns);
  MatrixBlocks(const MatrixBlocks&) = delete;
  MatrixBlocks& operator=(const MatrixBlocks&) = delete;
  MatrixBlocks(MatrixBlocks&&) = default;
  MatrixBlocks& operator=(MatrixBlocks&&) = default;

  int count() const { return count_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  DenseMatrix& operator[](int i) { return blocks_[static_cast<std::size_t>(i)]; }
  const DenseMatrix& operator[](int i) const { return blocks_[static_cast<std::size_t>(i)]; }

 private:
  int count_ = 0;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<double> buffer_;
  std::vector<DenseMatrix> blocks_;
};

// Small dense block operations (blocks row by row).
// c = a^T b (a: n x p, b: n x q, c: p x q).
void multiplyTransposedAB(const DenseMatrix& a, const DenseMatrix& b, DenseMatrix& c);
// y = a^T x (a: n x p, x: n values, y: p values).
void multiplyTransposedAx(const DenseMatrix& a, const double* x, double* y);
// a += b.
void addInto(const DenseMatrix& b, DenseMatrix& a);
void scale(DenseMatrix& a, double s);
// Largest absolute value; 0 for no values, NaN when a value is NaN.
double maxAbsolute(const double* values, std::size_t count);
// Sum of the squares of every value of every block.
double squaredNorm(const VectorBlocks& blocks);

}  // namespace V3D
