/*
 * Checks the sparse solver against a hand-computed mean, against Eigen's dense decomposition on
 * random systems, and on input or memory conditions it must refuse. Each test holds a SolverScope,
 * so the shared workspace is started and released within the test and none inherits it from
 * another. The refusal tests put 7 into the output array beforehand and look for it afterwards,
 * which shows that a failed solve wrote nothing.
 */
#include "core/sparse_least_squares.h"

#include <gtest/gtest.h>

#include <suitesparse/SuiteSparse_config.h>

#include "testing/capture.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace {

using KVT::SparseLinearSystem;

// Starts the workspace for one test and releases it after.
struct SolverScope {
  SolverScope() { KVT::startSparseSolver(); }
  ~SolverScope() { KVT::finishSparseSolver(); }
};

// Entries are assigned and not added, so this is the same matrix as the solver's only while no
// column repeats within a row.
Eigen::MatrixXd dense(const SparseLinearSystem& s) {
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(static_cast<int>(s.rows.size()), s.n);
  for (size_t i = 0; i < s.rows.size(); ++i) {
    for (const auto& [c, v] : s.rows[i]) a(static_cast<int>(i), c) = v;
  }
  return a;
}

// A random sparse system; `gauge` adds a column offset that no row can see (each row's entries sum
// to zero), so the system is rank-deficient by one.
SparseLinearSystem randomSystem(int rows, int n, bool gauge, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> column(0, n - 1);
  SparseLinearSystem s;
  s.n = n;
  for (int i = 0; i < rows; ++i) {
    const int a = column(g);
    // Needs n of at least 2: with a single column the search for a different one would not end.
    int b = column(g);
    while (b == a) b = column(g);
    // Lies between 0.5 and 1.5, so the first entry of a row is never close to zero.
    const double w = 0.5 + std::fabs(u(g));
    s.rows.push_back(gauge ? std::vector<std::pair<int, double>>{{a, w}, {b, -w}}
                           : std::vector<std::pair<int, double>>{{a, w}, {b, u(g)}});
    s.rhs.push_back(u(g));
  }
  return s;
}

TEST(SolveSparseLeastSquares, AveragesOneVariable) {
  SolverScope scope;
  SparseLinearSystem s;
  s.n = 1;
  s.rows = {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}};
  s.rhs = {1.0, 2.0, 6.0};
  KVT::Array<double> x;
  const std::optional<double> residual = KVT::solveSparseLeastSquares(s, x);
  ASSERT_TRUE(residual);
  ASSERT_EQ(x.size(), 1u);
  // The best single value is the mean, (1 + 2 + 6) / 3 = 3. The misfits 2, 1 and -3 then give 4 +
  // 1 + 9 = 14 under the root.
  EXPECT_NEAR(x[0], 3.0, 1e-12);
  EXPECT_NEAR(*residual, std::sqrt(14.0), 1e-12);
}

TEST(SolveSparseLeastSquares, MatchesDenseLeastSquares) {
  SolverScope scope;
  for (bool gauge : {false, true}) {
    SCOPED_TRACE(gauge ? "rank-deficient" : "full rank");
    SparseLinearSystem s = randomSystem(300, 60, gauge, gauge ? 2 : 1);
    s.rows.push_back({});  // a row without entries adds its right-hand side to the residual
    s.rhs.push_back(0.25);
    KVT::Array<double> x;
    const std::optional<double> residual = KVT::solveSparseLeastSquares(s, x);
    ASSERT_TRUE(residual);
    const Eigen::MatrixXd a = dense(s);
    const Eigen::Map<const Eigen::VectorXd> b(s.rhs.data(), static_cast<int>(s.rhs.size()));
    // For a rank-deficient matrix this is the solution of least norm, while the sparse solver
    // returns a basic one. Both reach the same residual but may differ in the unknowns.
    const Eigen::VectorXd reference = a.completeOrthogonalDecomposition().solve(b);
    Eigen::VectorXd ours(s.n);
    for (int c = 0; c < s.n; ++c) ours[c] = x[static_cast<size_t>(c)];
    EXPECT_NEAR(*residual, (a * ours - b).norm(), 1e-10);
    EXPECT_NEAR(*residual, (a * reference - b).norm(), 1e-10);
    if (gauge) {
      // The same solution up to the common offset.
      const Eigen::VectorXd d = ours - reference;
      // Taking the mean off the difference removes the free offset, so only a real disagreement
      // between variables is left.
      EXPECT_LT((d.array() - d.mean()).abs().maxCoeff(), 1e-9);
    } else {
      EXPECT_LT((ours - reference).cwiseAbs().maxCoeff(), 1e-10);
    }
  }
}

TEST(SolveSparseLeastSquares, RefusesBadSystems) {
  KVT::Array<double> x(2);
  x[0] = 7.0;
  SparseLinearSystem s;
  s.n = 2;
  s.rows = {{{0, 1.0}}, {{1, 1.0}}};
  s.rhs = {1.0, 2.0};
  EXPECT_THROW(KVT::solveSparseLeastSquares(s, x), std::logic_error);  // not started
  // Started only now, because the check above needs a workspace that is not running.
  SolverScope scope;
  SparseLinearSystem outside = s;
  // Columns run from 0 to 1 here, so 2 is the first one outside.
  outside.rows[1] = {{2, 1.0}};
  EXPECT_THROW(KVT::solveSparseLeastSquares(outside, x), std::invalid_argument);
  SparseLinearSystem shortRhs = s;
  shortRhs.rhs.pop_back();
  EXPECT_THROW(KVT::solveSparseLeastSquares(shortRhs, x), std::invalid_argument);
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SparseLinearSystem value = s;
    value.rows[0][0].second = bad;
    EXPECT_FALSE(KVT::solveSparseLeastSquares(value, x));
    SparseLinearSystem rhs = s;
    rhs.rhs[1] = bad;
    EXPECT_FALSE(KVT::solveSparseLeastSquares(rhs, x));
  }
  EXPECT_EQ(x[0], 7.0);  // untouched
}

// Fails every allocation of SuiteSparse while it lives: what lack of memory looks like to it.
class FailingSuiteSparseMemory {
 public:
  FailingSuiteSparseMemory() : previous_(SuiteSparse_config.malloc_func) {
    // The hook is a plain function pointer shared by the whole process; a lambda without captures
    // converts to one.
    SuiteSparse_config.malloc_func = [](size_t) -> void* { return nullptr; };
  }
  ~FailingSuiteSparseMemory() { SuiteSparse_config.malloc_func = previous_; }

 private:
  void* (*previous_)(size_t);
};

TEST(SolveSparseLeastSquares, LackOfMemoryIsAnErrorNotAResult) {
  // Started while the normal allocator is still in place, so the failure falls inside the solve
  // and not in the start.
  SolverScope scope;
  SparseLinearSystem s;
  s.n = 1;
  s.rows = {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}};
  s.rhs = {1.0, 2.0, 6.0};
  KVT::Array<double> x(1);
  x[0] = 7.0;
  lvx::testing::Printed printed;
  {
    // The inner block puts the allocator back before the second solve, which has to succeed in the
    // same workspace.
    FailingSuiteSparseMemory failing;
    printed = lvx::testing::capture([&] { return KVT::solveSparseLeastSquares(s, x).has_value(); });
  }
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error: Not enough memory for the sparse least-squares system\n");
  EXPECT_EQ(x[0], 7.0);
  // The workspace still works afterwards.
  const std::optional<double> residual = KVT::solveSparseLeastSquares(s, x);
  ASSERT_TRUE(residual);
  EXPECT_DOUBLE_EQ(x[0], 3.0);
  EXPECT_NEAR(*residual, std::sqrt(14.0), 1e-12);
}

}  // namespace
