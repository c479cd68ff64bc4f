/*
 * Checks computeSparseSVD against a dense Eigen decomposition of the same random matrix, and
 * checks how it fails. The comparison avoids relying on what an eigen solver leaves open, namely
 * the order of the values and the sign of the vectors: values are sorted first and vectors are
 * compared as subspaces. The failure tests cover refused arguments, an unknown mode and an
 * exhausted iteration limit, including that the outputs stay as they were.
 */
#include "at/global/sparse/sparse_svd.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>
#include <string>
#include <vector>

#include "at/global/sparse/v3d_exception.h"
#include "testing/capture.h"

namespace {

using V3D::ColumnCompressedMatrix;

// The same matrix in sparse and dense form, so that the dense one can serve as the reference.
struct RandomSparse {
  ColumnCompressedMatrix a;
  Eigen::MatrixXd dense;
};

// A rows x columns matrix with about `density` of its entries set, every column non-empty.
RandomSparse randomSparse(int rows, int columns, double density, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  std::vector<std::pair<int, int>> positions;
  std::vector<double> values;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      // The second condition sets one entry per column whatever the draw: with 5 rows, column 6
      // gets row 1. An empty column would add a zero eigenvalue to A^T A.
      if (draw(generator) < density || r == c % rows) {
        positions.emplace_back(r, c);
        values.push_back(value(generator));
      }
    }
  }
  RandomSparse result{ColumnCompressedMatrix(rows, columns, positions),
                      Eigen::MatrixXd::Zero(rows, columns)};
  for (size_t k = 0; k < values.size(); ++k) {
    // The sparse matrix orders its entries itself, so value k goes to the slot recorded for
    // position k.
    result.a.values()[static_cast<size_t>(result.a.destination()[k])] = values[k];
    result.dense(positions[k].first, positions[k].second) += values[k];
  }
  return result;
}

// Largest principal angle between the column spaces of two matrices with orthonormal columns.
double largestPrincipalAngle(const Eigen::MatrixXd& u, const Eigen::MatrixXd& v) {
  // With orthonormal columns, the singular values of U^T V are the cosines of the principal
  // angles, so the smallest one belongs to the largest angle.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(u.transpose() * v);
  // Rounding can lift a cosine slightly above 1, where acos would return NaN.
  const double smallestCosine = std::min(1.0, svd.singularValues().minCoeff());
  return std::acos(smallestCosine);
}

TEST(ComputeSparseSVD, AgreesWithDenseEigenDecompositionInEveryMode) {
  struct Shape {
    int rows, columns, k;
    double density;
  };
  const V3D::EigenvalueMode modes[] = {V3D::LargestAlgebraic, V3D::SmallestAlgebraic,
                                       V3D::LargestMagnitude, V3D::SmallestMagnitude};
  unsigned seed = 1;
  for (const Shape shape : {Shape{40, 30, 3, 0.2}, Shape{90, 60, 4, 0.1}, Shape{12, 8, 2, 0.5}}) {
    const RandomSparse m = randomSparse(shape.rows, shape.columns, shape.density, seed++);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> reference(m.dense.transpose() * m.dense);
    const Eigen::VectorXd& lambda = reference.eigenvalues();  // ascending, all positive here
    for (const V3D::EigenvalueMode mode : modes) {
      SCOPED_TRACE(std::to_string(shape.columns) + " columns, mode " + std::to_string(mode));
      V3D::DenseVector sigma;
      V3D::DenseMatrix vectors;
      // Tolerance 0 asks for machine precision and -1 for the automatic number of Arnoldi vectors.
      const V3D::ArnoldiOptions options{0.0, 10000, -1};
      ASSERT_TRUE(V3D::computeSparseSVD(m.a, mode, shape.k, sigma, vectors, options));
      ASSERT_EQ(sigma.size(), static_cast<unsigned>(shape.k));
      ASSERT_EQ(vectors.rows(), shape.columns);
      ASSERT_EQ(vectors.columns(), shape.k);

      // A^T A is positive definite: the largest (smallest) values in either sense are the same.
      const bool largest = mode == V3D::LargestAlgebraic || mode == V3D::LargestMagnitude;
      // The reference is ascending, so the 3 largest of 30 eigenvalues start at index 27 and the
      // smallest at 0.
      const int first = largest ? shape.columns - shape.k : 0;
      std::vector<double> expected(lambda.data() + first, lambda.data() + first + shape.k);
      std::vector<double> found;
      // Squaring turns singular values back into eigenvalues of A^T A. Sorting then matches the
      // ascending reference without assuming an order from the solver.
      for (unsigned i = 0; i < sigma.size(); ++i) found.push_back(sigma[i] * sigma[i]);
      std::sort(found.begin(), found.end());
      for (int i = 0; i < shape.k; ++i) {
        EXPECT_NEAR(found[static_cast<size_t>(i)], expected[static_cast<size_t>(i)],
                    1e-8 * expected[static_cast<size_t>(i)]);
      }

      Eigen::MatrixXd v(shape.columns, shape.k);
      for (int r = 0; r < shape.columns; ++r) {
        for (int c = 0; c < shape.k; ++c) v(r, c) = vectors(r, c);
      }
      // Single vectors may differ in sign from the reference, so the spanned subspaces are
      // compared.
      EXPECT_LT(largestPrincipalAngle(v, reference.eigenvectors().middleCols(first, shape.k)),
                1e-6);
      // Each vector belongs to its own value.
      for (int c = 0; c < shape.k; ++c) {
        const double s2 = sigma[static_cast<unsigned>(c)] * sigma[static_cast<unsigned>(c)];
        const Eigen::VectorXd x = v.col(c);
        // The subspace check would not notice two vectors swapped between their values; the
        // residual A^T A x - s^2 x does.
        EXPECT_LT((m.dense.transpose() * (m.dense * x) - s2 * x).norm(), 1e-7 * lambda.maxCoeff());
      }
    }
  }
}

// sigma gets a recognisable size and content first, so that any write on the refused calls would
// show.
TEST(ComputeSparseSVD, RefusesMoreValuesThanTheArnoldiSpaceHolds) {
  const RandomSparse m = randomSparse(5, 3, 1.0, 7);
  V3D::DenseVector sigma(2);
  sigma[0] = 42.0;
  V3D::DenseMatrix vectors;
  // Automatic count: min(max(6, 25), 3 - 1) = 2 vectors, not enough for 3 values.
  EXPECT_FALSE(
      V3D::computeSparseSVD(m.a, V3D::SmallestMagnitude, 3, sigma, vectors, {1e-6, 100, -1}));
  EXPECT_EQ(sigma.size(), 2u);  // untouched
  EXPECT_EQ(sigma[0], 42.0);
  // These counts are below 1 and would fit into the 2 Arnoldi vectors, so it is the lower bound on
  // k that refuses them.
  for (int k : {0, -1}) {
    EXPECT_FALSE(
        V3D::computeSparseSVD(m.a, V3D::LargestMagnitude, k, sigma, vectors, {1e-6, 100, -1}));
  }
  // With no columns there is nothing to iterate on, and the call returns false before allocating.
  const ColumnCompressedMatrix empty(0, 0, {});
  EXPECT_FALSE(
      V3D::computeSparseSVD(empty, V3D::LargestMagnitude, 1, sigma, vectors, {1e-6, 100, -1}));
}

TEST(ComputeSparseSVD, UnknownModeRaisesTheSpecifiedMessage) {
  const RandomSparse m = randomSparse(10, 6, 0.5, 3);
  V3D::DenseVector sigma;
  V3D::DenseMatrix vectors;
  try {
    V3D::computeSparseSVD(m.a, static_cast<V3D::EigenvalueMode>(4), 2, sigma, vectors,
                          {1e-6, 100, -1});
    FAIL() << "no exception";
  } catch (const V3D::Exception& e) {
    // The exception puts the source file and line in front of the message, so just the end of the
    // text is compared and the test survives moved lines.
    const std::string text = e.what();
    const std::string message = "Unknown mode specifier in computeSparseSymmetricEig().";
    // Without this check a shorter text would make the unsigned subtraction below wrap around.
    ASSERT_GE(text.size(), message.size());
    EXPECT_EQ(text.substr(text.size() - message.size()), message);
  }
}

TEST(ComputeSparseSVD, IterationLimitPrintsItsMessageAndFails) {
  const RandomSparse m = randomSparse(200, 150, 0.05, 5);
  V3D::DenseVector sigma;
  V3D::DenseMatrix vectors;
  const lvx::testing::Printed p = lvx::testing::capture([&] {
    // Eight vectors for 3 values of 150 columns pass the argument checks, so the failure comes
    // from the limit of one iteration combined with the tight tolerance.
    return V3D::computeSparseSVD(m.a, V3D::SmallestMagnitude, 3, sigma, vectors, {1e-14, 1, 8});
  });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err,
            "computeSparseSVD(): Maximum number of Arnoldi iterations reached, please specify "
            "more iterations.\n");
  // The vector was empty before the call and a failed run must not resize it.
  EXPECT_EQ(sigma.size(), 0u);
}

}  // namespace
