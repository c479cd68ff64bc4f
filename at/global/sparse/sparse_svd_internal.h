#pragma once

#include "at/global/sparse/sparse_svd.h"

namespace V3D {

// What one run of the Arnoldi driver did, for benchmarks.
struct ArnoldiStatistics {
  long long products = 0;  // applications of A^T A
  int restarts = 0;        // Arnoldi update iterations
  int convergedValues = 0;
};

// computeSparseSVD, also reporting its statistics (filled also when it fails).
bool computeSparseSVD(const ColumnCompressedMatrix& a, EigenvalueMode mode, int k,
                      DenseVector& singularValues, DenseMatrix& vectors,
                      const ArnoldiOptions& options, ArnoldiStatistics& statistics);

}  // namespace V3D
