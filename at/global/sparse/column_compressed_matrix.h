#pragma once

#include <utility>
#include <vector>

namespace V3D {

// A sparse matrix stored column by column, built from a list of non-zero positions. Repeated
// positions stay separate stored entries (products add them). Values are placed through the
// destination index: the entry of input position k is stored at destination()[k].
template <class T>
class CompressedColumns {
 public:
  CompressedColumns() = default;
  // Positions (row, column) in any order. A position outside rows x columns, or more positions
  // than an int counts, is a V3D::Exception.
  CompressedColumns(int rows, int columns, const std::vector<std::pair<int, int>>& positions);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int nonZeroCount() const { return static_cast<int>(rowIndices_.size()); }

  // columns + 1 starts: the entries of column c are at storage positions start[c] ... start[c+1]-1.
  const std::vector<int>& columnStarts() const { return columnStarts_; }
  // Row of each stored entry, ascending within a column.
  const std::vector<int>& rowIndices() const { return rowIndices_; }
  const std::vector<int>& destination() const { return destination_; }
  std::vector<T>& values() { return values_; }
  const std::vector<T>& values() const { return values_; }

  // Rows and values of the stored entries of column c.
  void getColumn(int c, std::vector<int>& rows, std::vector<T>& values) const;
  // y = A^T x: x has rows() values, y receives columns() values.
  void multiplyTransposed(const T* x, T* y) const;

 private:
  int rows_ = 0;
  int columns_ = 0;
  std::vector<int> columnStarts_;
  std::vector<int> rowIndices_;
  std::vector<int> destination_;
  std::vector<T> values_;
};

using ColumnCompressedMatrix = CompressedColumns<double>;
// The same layout for a pure pattern.
using ColumnCompressedPattern = CompressedColumns<int>;

extern template class CompressedColumns<double>;
extern template class CompressedColumns<int>;

}  // namespace V3D
