/*
 * Sorts an unordered list of non-zero positions into column-compressed storage and reads it back
 * by column or in a transposed product. The constructor fixes the layout and leaves the values at
 * zero; callers then place each value through the destination index, so one pattern can be
 * refilled without sorting again. Both readers rely on the extra last column start, which closes
 * the last column.
 */
#include "at/global/sparse/column_compressed_matrix.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <tuple>

#include "at/global/sparse/v3d_exception.h"

namespace V3D {

template <class T>
CompressedColumns<T>::CompressedColumns(int rows, int columns,
                                        const std::vector<std::pair<int, int>>& positions)
    : rows_(rows), columns_(columns) {
  if (rows < 0 || columns < 0) V3D_THROW("Negative matrix size.");
  if (positions.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    V3D_THROW("Too many non-zeros for a column-compressed matrix.");
  }
  const int nnz = static_cast<int>(positions.size());
  // (column, row, input index), sorted by column then row.
  std::vector<std::tuple<int, int, int>> triples;
  triples.reserve(positions.size());
  for (int k = 0; k < nnz; ++k) {
    const auto [r, c] = positions[static_cast<std::size_t>(k)];
    if (r < 0 || r >= rows || c < 0 || c >= columns) {
      V3D_THROW("Non-zero position outside the matrix.");
    }
    triples.emplace_back(c, r, k);
  }
  // Repeated positions compare equal, so their relative order is unspecified; the carried input
  // index still gives each its own destination.
  std::sort(triples.begin(), triples.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                            : std::get<1>(a) < std::get<1>(b);
  });

  columnStarts_.assign(static_cast<std::size_t>(columns) + 1, 0);
  rowIndices_.resize(positions.size());
  destination_.resize(positions.size());
  int nextColumn = 0;  // the first column whose start is not set yet
  // A column without entries gets the same start as the next one: entries in columns 1, 1, 3, 3 of
  // five set the starts 0, 0, 2, 2 here, and the loop after this one adds 4, 4.
  for (int s = 0; s < nnz; ++s) {
    const auto [c, r, k] = triples[static_cast<std::size_t>(s)];
    while (nextColumn <= c) columnStarts_[static_cast<std::size_t>(nextColumn++)] = s;
    rowIndices_[static_cast<std::size_t>(s)] = r;
    destination_[static_cast<std::size_t>(k)] = s;
  }
  while (nextColumn <= columns) columnStarts_[static_cast<std::size_t>(nextColumn++)] = nnz;
  values_.assign(positions.size(), T());
}

template <class T>
void CompressedColumns<T>::getColumn(int c, std::vector<int>& rows, std::vector<T>& values) const {
  // The column is not range-checked. An empty column has begin equal to end and clears both
  // outputs.
  const auto begin = static_cast<std::size_t>(columnStarts_[static_cast<std::size_t>(c)]);
  const auto end = static_cast<std::size_t>(columnStarts_[static_cast<std::size_t>(c) + 1]);
  rows.assign(rowIndices_.begin() + begin, rowIndices_.begin() + end);
  values.assign(values_.begin() + begin, values_.begin() + end);
}

template <class T>
void CompressedColumns<T>::multiplyTransposed(const T* x, T* y) const {
  // x and y must not overlap, as y[c] is written while later columns still read x.
  for (int c = 0; c < columns_; ++c) {
    T sum = T();
    const int end = columnStarts_[static_cast<std::size_t>(c) + 1];
    for (int s = columnStarts_[static_cast<std::size_t>(c)]; s < end; ++s) {
      sum += values_[static_cast<std::size_t>(s)] * x[rowIndices_[static_cast<std::size_t>(s)]];
    }
    y[c] = sum;
  }
}

template class CompressedColumns<double>;
template class CompressedColumns<int>;

}  // namespace V3D
