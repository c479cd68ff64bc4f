#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/array.h"

namespace KVT {

// A sparse linear least-squares problem given row by row: each row a list of (column, value)
// entries, each column at most once in a row; one right-hand side value per row; n variables.
struct SparseLinearSystem {
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<double> rhs;
  int n = 0;
};

// Starts and releases the process-wide workspace of the sparse solver. Solves run between the
// two; start, solves and finish must not overlap between threads.
void startSparseSolver();
void finishSparseSolver();

// x = argmin |A x - b| by a sparse QR factorisation (default ordering and rank tolerance: for a
// rank-deficient A the basic solution of the factorisation); `solution` receives the n values.
// Returns the 2-norm of A x - b, or nothing (solution untouched) when a value of the system is
// not finite, or when memory or the factorisation fails (then after an "Error: " line on the
// error stream). Throws std::invalid_argument for a column outside 0 ... n-1
// or fewer right-hand side values than rows, and std::logic_error when the workspace has not been
// started.
std::optional<double> solveSparseLeastSquares(const SparseLinearSystem& system,
                                              Array<double>& solution);

}  // namespace KVT
