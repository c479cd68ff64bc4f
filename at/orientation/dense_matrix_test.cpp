/*
 * Checks the dense vector and matrix operations against Eigen, against small cases worked by hand
 * and against the algebraic properties of a decomposition. Small converters carry values between
 * the two libraries, so each expected result is computed independently of the code under test. The
 * random inputs come from generators with fixed seeds, which makes every run repeat the same
 * matrices. Failure paths run inside capture, so that the text on the error stream can be compared
 * exactly.
 */
#include "at/orientation/dense_matrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "testing/capture.h"

using namespace KVT;

namespace {

using KVT::Matrix;
using KVT::Vector;
using lvx::testing::capture;
using lvx::testing::Printed;

// Goes through (i, j) on both sides, so the result does not depend on how either library orders
// its storage.
Matrix<double> fromEigen(const Eigen::MatrixXd& e) {
  Matrix<double> m(static_cast<int>(e.rows()), static_cast<int>(e.cols()));
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.columns(); ++j) m(i, j) = e(i, j);
  return m;
}

// An r × c matrix of values uniform in [-1, 1].
Eigen::MatrixXd randomMatrix(std::mt19937& rng, int r, int c) {
  std::uniform_real_distribution<double> uni(-1, 1);
  Eigen::MatrixXd e(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) e(i, j) = uni(rng);
  return e;
}

Eigen::MatrixXd toEigen(const Matrix<double>& m) {
  Eigen::MatrixXd e(m.rows(), m.columns());
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.columns(); ++j) e(i, j) = m(i, j);
  return e;
}

Eigen::VectorXd toEigen(const Vector<double>& v) {
  Eigen::VectorXd e(v.size());
  for (int i = 0; i < v.size(); ++i) e(i) = v[i];
  return e;
}

Vector<double> fromEigen(const Eigen::VectorXd& e) {
  Vector<double> v(static_cast<int>(e.size()));
  for (int i = 0; i < v.size(); ++i) v[i] = e(i);
  return v;
}

TEST(DenseMatrix, ColumnMajorStorageSharingAndCopies) {
  Matrix<double> m(2, 3);
  m(1, 0) = 5;
  m(0, 2) = 7;
  EXPECT_EQ(m.data()[1], 5);  // (1, 0) at 1 + 0 * 2
  EXPECT_EQ(m.data()[4], 7);  // (0, 2) at 0 + 2 * 2
  // One plain copy and one clone are taken before the next write, which tells them apart: the
  // plain copy sees the 1, the clone keeps the 0.
  Matrix<double> shared = m;
  Matrix<double> copy = m.clone();
  m(0, 0) = 1;
  EXPECT_EQ(shared(0, 0), 1);
  EXPECT_EQ(copy(0, 0), 0);
  EXPECT_EQ(copy(0, 2), 7);
  const Vector<double> r = m.row(0);
  ASSERT_EQ(r.size(), 3);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[2], 7);
  EXPECT_THROW(m.row(2), std::out_of_range);

  Vector<double> v(5);
  for (int i = 0; i < 5; ++i) v[i] = i;
  const Vector<double> seg = v.segment(1, 3);
  ASSERT_EQ(seg.size(), 3);
  EXPECT_EQ(seg[0], 1);
  EXPECT_EQ(seg[2], 3);
  // Start 5 equals the size, which is valid for an empty segment. The next call would need indices
  // 3 to 5, one past the last.
  EXPECT_EQ(v.segment(5, 0).size(), 0);
  EXPECT_THROW(v.segment(3, 3), std::out_of_range);
  EXPECT_THROW(v.segment(-1, 1), std::out_of_range);
  Vector<double> vc = v.clone();
  v[0] = 9;
  EXPECT_EQ(vc[0], 0);
}

TEST(DenseMatrix, DeterminantFollowsRowInterchangesAndIsSilentlyZeroWhenSingular) {
  struct Case {
    Eigen::MatrixXd a;
    double expected;
  };
  Eigen::MatrixXd swap(2, 2);
  // LU has to exchange the rows and is left with the identity, so the -1 comes from the sign
  // alone.
  swap << 0, 1, 1, 0;
  Eigen::MatrixXd singular(3, 3);
  // Pivoting on the 2 leaves rows (0, 0, 0) and (0, -2, -2). The factors are halves, so no
  // rounding disturbs the final zero.
  singular << 1, 2, 3, 2, 4, 6, 1, 0, 1;  // rank 2: LU meets an exact zero pivot
  Eigen::MatrixXd zeros = Eigen::MatrixXd::Zero(3, 3);
  Eigen::MatrixXd upper(3, 3);
  // Already triangular: no interchange, and the product is 2 * 3 * -4 = -24.
  upper << 2, 5, 1, 0, 3, 7, 0, 0, -4;
  const Case cases[] = {{swap, -1}, {singular, 0}, {zeros, 0}, {upper, -24}};
  for (const Case& c : cases) {
    // Starting at 1 makes sure that an expected 0 comes from the call.
    double det = 1;
    const Printed p = capture([&] { det = fromEigen(c.a).determinant(); });
    EXPECT_DOUBLE_EQ(det, c.expected) << c.a;
    EXPECT_EQ(p.err, "");
  }
  EXPECT_EQ(Matrix<double>(0, 0).determinant(), 1.0);
  EXPECT_THROW(Matrix<double>(2, 3).determinant(), std::invalid_argument);
}

TEST(DenseMatrix, AgreesWithEigenOnRandomMatrices) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uni(-1, 1);
  // Matrices and right-hand sides draw from the same generator, so adding, removing or reordering
  // a draw changes all later inputs.
  const auto random = [&](int r, int c) { return randomMatrix(rng, r, c); };
  for (int trial = 0; trial < 20; ++trial) {
    // Sizes cycle through 1 to 7.
    const int n = 1 + trial % 7;
    const Eigen::MatrixXd a = random(n, n);
    EXPECT_NEAR(fromEigen(a).determinant(), a.determinant(), 1e-12);

    // The declared type matters: with auto this would stay an unevaluated expression that draws
    // new numbers each time it is read.
    const Eigen::VectorXd b = Eigen::VectorXd::NullaryExpr(n, [&] { return uni(rng); });
    // The bound is looser than for determinants because a poorly conditioned random matrix
    // magnifies rounding errors in the solution.
    EXPECT_LT((toEigen(fromEigen(a).solve(fromEigen(b))) - a.partialPivLu().solve(b)).norm(), 1e-9);

    // Over-determined: least squares; under-determined: minimum norm.
    const Eigen::MatrixXd tall = random(n + 3, n);
    const Eigen::VectorXd bt = Eigen::VectorXd::NullaryExpr(n + 3, [&] { return uni(rng); });
    EXPECT_LT((toEigen(fromEigen(tall).solve(fromEigen(bt))) - tall.colPivHouseholderQr().solve(bt))
                  .norm(),
              1e-9);
    const Eigen::MatrixXd wide = tall.transpose();
    // The transposed matrix has only n rows, so it takes the first n entries of the longer
    // right-hand side.
    const Eigen::VectorXd bw = bt.head(n);
    EXPECT_LT((toEigen(fromEigen(wide).solve(fromEigen(bw))) -
               wide.completeOrthogonalDecomposition().solve(bw))
                  .norm(),
              1e-9);

    for (bool full : {true, false}) {
      const Eigen::MatrixXd m = random(n + 2, n);
      Matrix<double> u, vt;
      Vector<double> s;
      ASSERT_TRUE(fromEigen(m).svd(u, s, vt, full));
      // The extents are the same for both values of full; only the amount filled in differs.
      ASSERT_EQ(u.rows(), n + 2);
      ASSERT_EQ(u.columns(), n + 2);
      ASSERT_EQ(vt.rows(), n);
      ASSERT_EQ(s.size(), n);
      const Eigen::VectorXd expected = Eigen::JacobiSVD<Eigen::MatrixXd>(m).singularValues();
      EXPECT_LT((toEigen(s) - expected).norm(), 1e-12);
      // Only the first n columns of U meet a singular value, so the product restores m whether or
      // not the other two were computed.
      const Eigen::MatrixXd rebuilt =
          toEigen(u).leftCols(n) * toEigen(s).asDiagonal() * toEigen(vt);
      EXPECT_LT((rebuilt - m).norm(), 1e-12);
    }
  }
}

TEST(DenseMatrix, FullSvdOfRankEightSystemGivesItsNullVectorLast) {
  // 2N x 9 rows of a homography system of four points: rank 8, so the last row of Vt spans the
  // null space.
  const double pts[4][4] = {{0, 0, 1, 2}, {1, 0, 3, 1}, {0, 1, -1, 4}, {1, 1, 2, 2}};
  Matrix<double> a(8, 9);
  for (int k = 0; k < 4; ++k) {
    const double x = pts[k][0], y = pts[k][1], u = pts[k][2], v = pts[k][3];
    // With h as the nine entries of the homography, the two rows state that it maps (x, y) to (u,
    // v). The first point, (0, 0) to (1, 2), gives r0 * h = -h[2] + h[8] = 0.
    const double r0[9] = {-x, -y, -1, 0, 0, 0, u * x, u * y, u};
    const double r1[9] = {0, 0, 0, -x, -y, -1, v * x, v * y, v};
    for (int j = 0; j < 9; ++j) {
      a(2 * k, j) = r0[j];
      a(2 * k + 1, j) = r1[j];
    }
  }
  Matrix<double> u, vt;
  Vector<double> s;
  // The full form is required: there are only 8 singular values, and without it row 8 of Vt would
  // not be computed.
  ASSERT_TRUE(a.svd(u, s, vt, true));
  ASSERT_EQ(vt.rows(), 9);
  ASSERT_EQ(s.size(), 8);
  // The smallest of the eight values is clearly above zero, which confirms rank 8 and a null space
  // of one dimension.
  EXPECT_GT(s[7], 1e-6);
  const Eigen::VectorXd h = toEigen(vt.row(8));
  EXPECT_NEAR(h.norm(), 1.0, 1e-12);
  EXPECT_LT((toEigen(a) * h).norm(), 1e-12);
}

TEST(DenseMatrix, SvdWithoutUAgreesWithTheFullOne) {
  std::mt19937 rng(11);
  const auto random = [&](int r, int c) { return randomMatrix(rng, r, c); };
  // Wide (a minimal homography system), square, tall and rank-deficient shapes.
  Eigen::MatrixXd rankSeven = random(12, 9);
  // Columns 7 and 8 become combinations of columns 0 to 3, which brings the rank down from 9 to 7.
  rankSeven.col(8) = rankSeven.col(0) - 2 * rankSeven.col(3);
  rankSeven.col(7) = rankSeven.col(1) + rankSeven.col(2);
  for (const Eigen::MatrixXd& m : {random(8, 9), random(5, 5), random(200, 9), rankSeven}) {
    Matrix<double> u, vtFull, vt;
    Vector<double> sFull, s;
    ASSERT_TRUE(fromEigen(m).svd(u, sFull, vtFull, true));
    ASSERT_TRUE(fromEigen(m).svd(s, vt));
    ASSERT_EQ(s.size(), sFull.size());
    ASSERT_EQ(vt.rows(), m.cols());
    ASSERT_EQ(vt.columns(), m.cols());
    // The bound scales with the largest singular value, since rounding errors grow with the size
    // of the matrix entries.
    EXPECT_LT((toEigen(s) - toEigen(sFull)).norm(), 1e-12 * sFull[0]);
    // Vt is orthogonal and, with U^T m = diag(S) Vt, m Vt^T has orthogonal columns of norms S.
    const Eigen::MatrixXd v = toEigen(vt).transpose();
    // The vectors are tested by their properties and not against vtFull, because the sign of a
    // singular vector is arbitrary.
    EXPECT_LT((v.transpose() * v - Eigen::MatrixXd::Identity(v.cols(), v.cols())).norm(), 1e-12);
    const Eigen::MatrixXd mv = m * v;
    // The 8 x 9 matrix has a ninth column here but only 8 singular values; that column must
    // vanish.
    for (int j = 0; j < mv.cols(); ++j)
      EXPECT_NEAR(mv.col(j).norm(), j < s.size() ? s[j] : 0.0, 1e-12) << j;
  }
  // The two null vectors of the rank-seven matrix are its last two right singular vectors.
  Matrix<double> vt;
  Vector<double> s;
  ASSERT_TRUE(fromEigen(rankSeven).svd(s, vt));
  EXPECT_LT(s[7], 1e-12 * s[0]);
  for (int row : {7, 8}) EXPECT_LT((rankSeven * toEigen(vt.row(row))).norm(), 1e-12) << row;

  Matrix<double> unused;
  bool ok = true;
  const Printed p = capture([&] { ok = Matrix<double>(0, 4).svd(s, unused); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.err, "Cannot compute SVD\n");
}

TEST(DenseMatrix, FailedSolvesGiveZerosAndOneMessage) {
  Eigen::MatrixXd rankDeficient(4, 2);
  rankDeficient << 1, 0, 2, 0, 3, 0, 4, 0;  // QR meets an exactly zero diagonal entry
  Eigen::MatrixXd singularSquare(2, 2);
  // Pivoting on the row (2, 4) leaves 2 - 0.5 * 4 = 0, an exactly zero second pivot.
  singularSquare << 1, 2, 2, 4;
  struct Case {
    Matrix<double> a;
    int columns;
  };
  const Case cases[] = {{fromEigen(rankDeficient), 2},
                        {fromEigen(singularSquare), 2},
                        {Matrix<double>(0, 3), 3},
                        {Matrix<double>(0, 0), 0}};
  for (const Case& c : cases) {
    Vector<double> b(c.a.rows());
    // A nonzero right-hand side, where there are rows, shows that the zeros in x come from the
    // failure path.
    for (int i = 0; i < b.size(); ++i) b[i] = i + 1;
    Vector<double> x;
    const Printed p = capture([&] { x = c.a.solve(b); });
    EXPECT_EQ(p.err, "Cannot solve linear system\n");
    ASSERT_EQ(x.size(), c.columns);
    for (int i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], 0.0);
  }
  EXPECT_THROW(Matrix<double>(3, 2).solve(Vector<double>(2)), std::invalid_argument);

  // A consistent over-determined system is solved exactly.
  Eigen::MatrixXd a(3, 2);
  // The third equation is the sum of the first two, and 2 + 3 = 5, so (2, 3) satisfies all three.
  a << 1, 0, 0, 1, 1, 1;
  Eigen::VectorXd b(3);
  b << 2, 3, 5;
  const Vector<double> x = fromEigen(a).solve(fromEigen(b));
  EXPECT_NEAR(x[0], 2, 1e-14);
  EXPECT_NEAR(x[1], 3, 1e-14);
}

TEST(DenseMatrix, SvdOfEmptyMatrixMakesNoLapackCall) {
  Matrix<double> u, vt;
  Vector<double> s;
  // Starts as true so that the false below must come from the call.
  bool ok = true;
  const Printed p = capture([&] { ok = Matrix<double>(0, 4).svd(u, s, vt, true); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.err, "Cannot compute SVD\n");
  EXPECT_EQ(vt.rows(), 4);
  EXPECT_EQ(s.size(), 0);
}

}  // namespace
