#pragma once

#include <map>
#include <optional>

#include "at/global/global_translation.h"
#include "core/array.h"
#include "core/sparse_least_squares.h"

namespace KVT {

// The two linear systems of the centre estimation, for tests and benchmarks.

// Log-scales of the pairs named by the ratios (numbered in ascending pair order into `index`):
// one row per ratio, plus one row that pins the first log-scale to 0.
KVT::SparseLinearSystem pairScaleSystem(const std::map<PairOfPairs, ScaleRatio>& scaleRatios,
                                        std::map<PhotoPair, int>& index);

// x = argmin |A x - b| for the two systems, whose normal equations are a weighted graph
// Laplacian: conjugate gradients on A^T A x = A^T b with a diagonal preconditioner, to a relative
// residual of 1e-12; the sparse QR of KVT::solveSparseLeastSquares (its workspace started and
// finished here) when they do not converge or a value of the system is not finite or out of
// range. Returns the 2-norm of A x - b, as that solver does.
std::optional<double> solveGraphLeastSquares(const KVT::SparseLinearSystem& system,
                                             KVT::Array<double>& solution);

// Centres of the AT's poses (x, y, z of pose m at 3m ... 3m + 2): three rows per baseline between
// two different poses, plus three rows that put the first pose at the origin.
KVT::SparseLinearSystem centreSystem(const KVT::Calib& at,
                                     const std::map<PhotoPair, Baseline>& baselines);

}  // namespace KVT
