/*
 * Finds k eigenpairs of A^T A with ARPACK and reports them as singular values and right singular
 * vectors of A. ARPACK never sees the matrix: dsaupd_c returns whenever it needs a product, the
 * loop computes it from A and its transpose, and calls again until the solver stops asking.
 * dseupd_c then extracts the eigenpairs from the work arrays the iteration filled, so those arrays
 * must pass from one to the other unchanged. The outputs are written last, after the failure
 * returns.
 */
#include "at/global/sparse/sparse_svd.h"

#include "at/global/sparse/sparse_svd_internal.h"

#include <arpack/arpack.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <random>
#include <utility>
#include <vector>

#include "at/global/sparse/v3d_exception.h"
#include "core/blas_threads.h"

namespace V3D {

namespace {

const char* modeName(EigenvalueMode mode) {
  switch (mode) {
    case LargestAlgebraic:
      return "LA";
    case SmallestAlgebraic:
      return "SA";
    case LargestMagnitude:
      return "LM";
    case SmallestMagnitude:
      return "SM";
  }
  V3D_THROW("Unknown mode specifier in computeSparseSymmetricEig().");
}

// Emits each stored entry with its row and column swapped and lets the constructor arrange the new
// columns. destination()[k] then tells which slot the k-th emitted position received, so values
// are placed through it and not in the order they were read.
ColumnCompressedMatrix transposed(const ColumnCompressedMatrix& a) {
  std::vector<std::pair<int, int>> positions;
  std::vector<double> values;
  positions.reserve(static_cast<std::size_t>(a.nonZeroCount()));
  values.reserve(positions.capacity());
  for (int c = 0; c < a.columns(); ++c) {
    for (int s = a.columnStarts()[static_cast<std::size_t>(c)];
         s < a.columnStarts()[static_cast<std::size_t>(c) + 1]; ++s) {
      positions.emplace_back(c, a.rowIndices()[static_cast<std::size_t>(s)]);
      values.push_back(a.values()[static_cast<std::size_t>(s)]);
    }
  }
  ColumnCompressedMatrix at(a.columns(), a.rows(), positions);
  for (std::size_t k = 0; k < values.size(); ++k) {
    at.values()[static_cast<std::size_t>(at.destination()[k])] = values[k];
  }
  return at;
}

}  // namespace

bool computeSparseSVD(const ColumnCompressedMatrix& a, EigenvalueMode mode, int k,
                      DenseVector& singularValues, DenseMatrix& vectors,
                      const ArnoldiOptions& options) {
  ArnoldiStatistics statistics;
  return computeSparseSVD(a, mode, k, singularValues, vectors, options, statistics);
}

bool computeSparseSVD(const ColumnCompressedMatrix& a, EigenvalueMode mode, int k,
                      DenseVector& singularValues, DenseMatrix& vectors,
                      const ArnoldiOptions& options, ArnoldiStatistics& statistics) {
  statistics = ArnoldiStatistics();
  // The mode is translated before the argument checks, so an unknown mode throws even when k or
  // the matrix would be refused.
  const char* which = modeName(mode);
  const int n = a.columns();
  // For example, k = 3 with 150 columns gives min(max(6, 25), 149) = 25 vectors, while 8 columns
  // and k = 2 give min(25, 7) = 7.
  const int ncv =
      options.nArnoldiVectors >= 1 ? options.nArnoldiVectors : std::min(std::max(2 * k, 25), n - 1);
  // The argument checks of the Arnoldi driver, made before anything is allocated.
  if (n < 1 || k < 1 || ncv <= k || ncv > n) return false;

  // The transpose is built once so that both products can run as multiplyTransposed: applied to
  // A^T it yields A x.
  const ColumnCompressedMatrix at = transposed(a);
  const auto un = static_cast<std::size_t>(n);
  const auto uncv = static_cast<std::size_t>(ncv);

  // A fixed pseudo-random start, uniform in [-1, 1) like the driver's own, so that equal inputs
  // give equal vectors in every call.
  std::vector<double> residual(un + 1);
  std::mt19937 generator(0);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t i = 0; i < un; ++i) residual[i] = uniform(generator);

  std::vector<double> basis(uncv * un + 1);
  std::vector<double> workd(3 * un + 1);
  // ARPACK requires at least ncv^2 + 8 ncv entries here; ncv = 25 gives 25 * 33 = 825.
  const int lworkl = ncv * (ncv + 8);
  std::vector<double> workl(static_cast<std::size_t>(lworkl) + 1);
  std::vector<double> t(static_cast<std::size_t>(a.rows()) + 1);
  a_int iparam[11] = {};
  a_int ipntr[11] = {};
  iparam[0] = 1;  // exact shifts
  iparam[2] = options.maxIterations;
  iparam[6] = 1;  // standard eigenproblem A^T A x = lambda x
  a_int ido = 0;
  a_int info = 1;  // start from `residual`

  // The products are latency-bound; a team of BLAS threads only slows the driver down.
  KVT::ScopedBlasThreads singleThreadedBlas(1);
  for (;;) {
    // Everything passed here is solver state kept between calls. Apart from writing the requested
    // product, the loop must not change it.
    dsaupd_c(&ido, "I", n, which, k, options.tolerance, residual.data(), ncv, basis.data(), n,
             iparam, ipntr, workd.data(), workl.data(), lworkl, &info);
    // Both -1 and 1 ask for a product; any other value ends the iteration, with 99 as the regular
    // end.
    if (ido != -1 && ido != 1) break;
    // ipntr holds Fortran positions counted from 1, so position 1 is workd[0].
    const double* x = workd.data() + ipntr[0] - 1;
    double* y = workd.data() + ipntr[1] - 1;
    at.multiplyTransposed(x, t.data());  // t = A x
    a.multiplyTransposed(t.data(), y);   // y = A^T t
    ++statistics.products;
  }
  // iparam[2] went in as the iteration limit and comes back as the number of iterations taken. It
  // is read before the returns below so that failed runs are counted too.
  statistics.restarts = iparam[2];
  statistics.convergedValues = iparam[4];

  if (info == 1) {
    std::cerr << "computeSparseSVD(): Maximum number of Arnoldi iterations reached, please "
                 "specify more iterations."
              << std::endl;
    return false;
  }
  if (info < 0 || ido != 99) return false;

  std::vector<a_int> select(uncv);
  std::vector<double> eigenvalues(static_cast<std::size_t>(k));
  std::vector<double> z(static_cast<std::size_t>(k) * un);
  // The arguments from "I" onwards must be those of the last dsaupd_c call. "A" asks for all k
  // vectors, and the shift 0.0 has no effect in the standard problem.
  dseupd_c(1, "A", select.data(), eigenvalues.data(), z.data(), n, 0.0, "I", n, which, k,
           options.tolerance, residual.data(), ncv, basis.data(), n, iparam, ipntr, workd.data(),
           workl.data(), lworkl, &info);
  if (info < 0) return false;

  singularValues.resize(static_cast<unsigned>(k));
  for (int i = 0; i < k; ++i) singularValues[static_cast<unsigned>(i)] = std::sqrt(eigenvalues[i]);
  vectors.resize(n, k);
  for (int i = 0; i < k; ++i) {
    for (int r = 0; r < n; ++r) {
      // z stores the vectors one after another, n values each: with n = 30, row 4 of vector 2 is
      // z[64].
      vectors(r, i) = z[static_cast<std::size_t>(r) + static_cast<std::size_t>(i) * un];
    }
  }
  return true;
}

}  // namespace V3D
