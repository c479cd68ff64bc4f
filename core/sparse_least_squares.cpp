/*
 * Solves least-squares problems with SuiteSparseQR on one shared cholmod_common, which has to be
 * started before a solve and finished after the last. A solve checks the whole system, turns its
 * rows into compressed columns with a counting and a filling pass, factorises, and computes the
 * residual from the result. The caller's array is written only after the norm is known, so the
 * early exits leave it alone.
 */
#include "core/sparse_least_squares.h"

#include <suitesparse/SuiteSparseQR.hpp>

#include <cmath>
#include <cstddef>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace KVT {

namespace {

// The process-wide workspace (long-integer interface).
struct Workspace {
  cholmod_common common;
  bool started = false;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

std::optional<double> reportFailure(const char* what) {
  std::cerr << "Error: " << what << std::endl;
  return std::nullopt;
}

}  // namespace

void startSparseSolver() {
  Workspace& w = workspace();
  // Starts are not counted: a second one does nothing, and a single finish releases the workspace.
  if (w.started) return;
  cholmod_l_start(&w.common);
  w.started = true;
}

void finishSparseSolver() {
  Workspace& w = workspace();
  if (!w.started) return;
  cholmod_l_finish(&w.common);
  w.started = false;
}

std::optional<double> solveSparseLeastSquares(const SparseLinearSystem& system,
                                              Array<double>& solution) {
  Workspace& w = workspace();
  if (!w.started) throw std::logic_error("The sparse solver workspace has not been started");
  const std::size_t m = system.rows.size();
  const std::size_t n = system.n < 0 ? 0 : static_cast<std::size_t>(system.n);
  if (system.n < 0) throw std::invalid_argument("Negative number of variables");
  if (system.rhs.size() < m) throw std::invalid_argument("Fewer right-hand side values than rows");

  // Entries by column, rows ascending within a column.
  std::vector<std::size_t> counts(n + 1, 0);
  std::size_t nnz = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // The scan stops at its first finding, so a non-finite value in an early row gives an empty
    // result even if a later row has a bad column.
    if (!std::isfinite(system.rhs[i])) return std::nullopt;
    for (const auto& [c, v] : system.rows[i]) {
      if (c < 0 || static_cast<std::size_t>(c) >= n) {
        throw std::invalid_argument("Column outside the least-squares system");
      }
      if (!std::isfinite(v)) return std::nullopt;
      // Stored one place up so that the running sum below yields start offsets: columns with 2, 0
      // and 3 entries give 0 2 0 3, then 0 2 2 5.
      ++counts[static_cast<std::size_t>(c) + 1];
      ++nnz;
    }
  }

  auto freeSparse = [&w](cholmod_sparse* a) { cholmod_l_free_sparse(&a, &w.common); };
  auto freeDense = [&w](cholmod_dense* d) { cholmod_l_free_dense(&d, &w.common); };
  std::unique_ptr<cholmod_sparse, decltype(freeSparse)> a(
      cholmod_l_allocate_sparse(m, n, nnz, 1, 1, 0, CHOLMOD_REAL, &w.common), freeSparse);
  std::unique_ptr<cholmod_dense, decltype(freeDense)> b(
      cholmod_l_allocate_dense(m, 1, m, CHOLMOD_REAL, &w.common), freeDense);
  if (!a || !b) return reportFailure("Not enough memory for the sparse least-squares system");

  auto* starts = static_cast<SuiteSparse_long*>(a->p);
  auto* rowIndices = static_cast<SuiteSparse_long*>(a->i);
  auto* values = static_cast<double*>(a->x);
  for (std::size_t c = 0; c < n; ++c) counts[c + 1] += counts[c];
  for (std::size_t c = 0; c <= n; ++c) starts[c] = static_cast<SuiteSparse_long>(counts[c]);
  // The next free slot of each column. Rows are visited in ascending order, so each column's row
  // indices come out sorted, as the matrix was declared at allocation.
  std::vector<std::size_t> next(counts.begin(), counts.end() - 1);
  for (std::size_t i = 0; i < m; ++i) {
    for (const auto& [c, v] : system.rows[i]) {
      const std::size_t s = next[static_cast<std::size_t>(c)]++;
      rowIndices[s] = static_cast<SuiteSparse_long>(i);
      values[s] = v;
    }
  }
  auto* bValues = static_cast<double*>(b->x);
  for (std::size_t i = 0; i < m; ++i) bValues[i] = system.rhs[i];

  std::unique_ptr<cholmod_dense, decltype(freeDense)> x(
      SuiteSparseQR<double>(SPQR_ORDERING_DEFAULT, SPQR_DEFAULT_TOL, a.get(), b.get(), &w.common),
      freeDense);
  if (!x) return reportFailure("The sparse least-squares factorization failed");

  // r = b - A x.
  std::unique_ptr<cholmod_dense, decltype(freeDense)> r(cholmod_l_copy_dense(b.get(), &w.common),
                                                        freeDense);
  if (!r) return reportFailure("Not enough memory for the sparse least-squares system");
  double minusOne[2] = {-1.0, 0.0};
  double one[2] = {1.0, 0.0};
  // Computes r = alpha A x + beta r in place. As r starts as a copy of b, the factors -1 and 1
  // leave b - A x; the second number of each pair is the imaginary part.
  cholmod_l_sdmult(a.get(), 0, minusOne, one, x.get(), r.get(), &w.common);
  const double norm = cholmod_l_norm_dense(r.get(), 2, &w.common);

  solution.resize(n);
  const auto* xValues = static_cast<const double*>(x->x);
  for (std::size_t c = 0; c < n; ++c) solution[c] = xValues[c];
  return norm;
}

}  // namespace KVT
