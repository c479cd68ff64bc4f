#pragma once

#include "at/global/sparse/column_compressed_matrix.h"
#include "at/global/sparse/dense_blocks.h"

namespace V3D {

struct ArnoldiOptions {
  double tolerance = 0.0;   // relative accuracy of the values; 0: machine precision
  int maxIterations = 0;    // restarts of the Arnoldi iteration
  int nArnoldiVectors = 0;  // 0 or less: min(max(2k, 25), columns - 1)
};

enum EigenvalueMode {
  LargestAlgebraic = 0,
  SmallestAlgebraic = 1,
  LargestMagnitude = 2,
  SmallestMagnitude = 3,
};

// k singular values and right singular vectors of the sparse matrix A, as eigenpairs of A^T A
// found by the implicitly restarted Lanczos iteration, which applies A and A^T to one vector per
// step (A^T A is never formed). Singular value i is the square root of eigenvalue i (NaN for a
// slightly negative eigenvalue) and column i of the columns x k matrix `vectors` its vector, in
// the order the eigen solver reports them. The outputs are written only on success.
// Returns false when the Arnoldi space cannot hold k values (for instance k >= columns), when the
// iteration limit is reached (with a message on the error stream) or when the eigen solver fails.
// A mode outside EigenvalueMode is a V3D::Exception. Runs BLAS on one thread while it works.
bool computeSparseSVD(const ColumnCompressedMatrix& a, EigenvalueMode mode, int k,
                      DenseVector& singularValues, DenseMatrix& vectors,
                      const ArnoldiOptions& options);

}  // namespace V3D
