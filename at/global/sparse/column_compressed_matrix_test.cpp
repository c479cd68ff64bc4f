/*
 * Checks the column-compressed layout on small matrices whose starts, rows and destinations can be
 * worked out by hand, then the lookups, products and refusals built on it. Values go in through a
 * helper that follows the destination index, as real callers must, so a wrong index shows up as a
 * wrong column or product.
 */
#include "at/global/sparse/column_compressed_matrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "at/global/sparse/v3d_exception.h"

namespace {

using V3D::ColumnCompressedMatrix;

// Sets the values of input positions in the order they were given.
void setValues(ColumnCompressedMatrix& a, const std::vector<double>& values) {
  for (size_t k = 0; k < values.size(); ++k) {
    a.values()[static_cast<size_t>(a.destination()[k])] = values[k];
  }
}

TEST(ColumnCompressedMatrix, SortsByColumnThenRowAndRecordsDestinations) {
  // 3 x 5 with columns 0, 2 and 4 empty.
  ColumnCompressedMatrix a(3, 5, {{2, 3}, {0, 1}, {1, 3}, {2, 1}});
  // Sorted by column, the entries are (0,1), (2,1), (1,3), (2,3). Input position 0 is (2,3) and
  // therefore lands last, at 3.
  EXPECT_EQ(a.columnStarts(), (std::vector<int>{0, 0, 2, 2, 4, 4}));
  EXPECT_EQ(a.rowIndices(), (std::vector<int>{0, 2, 1, 2}));
  EXPECT_EQ(a.destination(), (std::vector<int>{3, 0, 2, 1}));
  EXPECT_EQ(a.nonZeroCount(), 4);

  setValues(a, {30.0, 10.0, 20.0, 40.0});
  std::vector<int> rows;
  std::vector<double> values;
  a.getColumn(3, rows, values);
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  EXPECT_EQ(values, (std::vector<double>{20.0, 30.0}));
  a.getColumn(0, rows, values);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(values.empty());
}

TEST(ColumnCompressedMatrix, EmptyPatternAndTrailingEmptyColumnsStartAtTheEntryCount) {
  ColumnCompressedMatrix empty(2, 3, {});
  EXPECT_EQ(empty.columnStarts(), (std::vector<int>{0, 0, 0, 0}));
  ColumnCompressedMatrix leading(4, 4, {{3, 0}, {1, 0}});
  EXPECT_EQ(leading.columnStarts(), (std::vector<int>{0, 2, 2, 2, 2}));
}

TEST(ColumnCompressedMatrix, KeepsRepeatedPositionsAndAddsThemInProducts) {
  ColumnCompressedMatrix a(2, 2, {{1, 0}, {0, 1}, {1, 0}});
  ASSERT_EQ(a.nonZeroCount(), 3);
  EXPECT_EQ(a.columnStarts(), (std::vector<int>{0, 2, 3}));
  // Which of the equal positions comes first is left open by the sort, so only their being
  // distinct is tested.
  EXPECT_NE(a.destination()[0], a.destination()[2]);
  setValues(a, {2.0, 5.0, 3.0});
  const double x[2] = {7.0, 11.0};
  double y[2];
  a.multiplyTransposed(x, y);  // y = A^T x, A = [[0, 5], [2 + 3, 0]]
  // Column 0 gives (2 + 3) * 11 = 55 and column 1 gives 5 * 7 = 35.
  EXPECT_EQ(y[0], 55.0);
  EXPECT_EQ(y[1], 35.0);
}

TEST(ColumnCompressedMatrix, IntPatternHasTheSameLayout) {
  V3D::ColumnCompressedPattern p(3, 3, {{2, 2}, {0, 0}});
  EXPECT_EQ(p.columnStarts(), (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(p.values(), (std::vector<int>{0, 0}));
}

TEST(ColumnCompressedMatrix, RefusesPositionsOutsideTheMatrix) {
  // Each position breaks just one of the four bounds of a 2 x 3 matrix.
  for (const auto& position : std::vector<std::pair<int, int>>{{2, 0}, {0, 3}, {-1, 0}, {0, -1}}) {
    EXPECT_THROW(ColumnCompressedMatrix(2, 3, {position}), V3D::Exception)
        << position.first << " " << position.second;
  }
  EXPECT_THROW(ColumnCompressedMatrix(-1, 3, {}), V3D::Exception);
}

TEST(V3DException, NamesFileLineAndMessage) {
  const V3D::Exception e("solver.cpp", 42, "Broken.");
  EXPECT_STREQ(e.what(), "solver.cpp:42: Broken.");
}

}  // namespace
