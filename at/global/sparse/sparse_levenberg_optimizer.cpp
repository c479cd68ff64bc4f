/*
 * Minimises a weighted sum of squared residuals over up to three kinds of parameter blocks by
 * damped Gauss-Newton steps, solving sparse normal equations with an LDL factorisation. Each
 * minimisation first finds the blocks that share a measurement, orders them to limit fill and
 * fixes the pattern of the upper triangle. The iterations refill only the values, in the same
 * order, add lambda to the diagonal, factorise and try the step. An improvement lowers lambda and
 * linearises again; a rejected step restores the parameters, raises lambda and reuses the normal
 * blocks.
 */
#include "at/global/sparse/sparse_levenberg_optimizer.h"

#include <suitesparse/colamd.h>
// The LDL header declares its functions without C linkage.
extern "C" {
#include <suitesparse/ldl.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>

#include "at/global/sparse/v3d_exception.h"

namespace V3D {

// Level 1 prints the size of L and the cost of each tried step; level 2 adds the ordering
// statistics, lambda and the decisions. Relaxed reads suffice because the value only gates output.
std::atomic<int> optimizerVerbosity{0};

namespace {

bool verbose(int level) { return optimizerVerbosity.load(std::memory_order_relaxed) >= level; }

// Sizes are multiplied out in 64 bits before they get here, so that an overflow is seen instead of
// wrapped. The LDL and ordering calls take int.
int checkedInt(std::int64_t value) {
  if (value < 0 || value > std::numeric_limits<int>::max()) {
    V3D_THROW("Problem size beyond the int range of the sparse optimizer.");
  }
  return static_cast<int>(value);
}

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

LevenbergOptimizerCommon::~LevenbergOptimizerCommon() = default;

void LevenbergOptimizerCommon::raiseLambda() { lambda *= 10.0; }

// The floor keeps lambda above zero, from where multiplying by 10 could not raise it again. 1e-3
// becomes 1e-4, but 4e-10 becomes 1e-10 rather than 4e-11.
void LevenbergOptimizerCommon::lowerLambda(double /*rho*/) {
  lambda = std::max(0.1 * lambda, 1e-10);
}

// The working storage of one minimisation.
struct SparseLevenbergOptimizer::Workspace {
  // Weighted residuals, negated for the linearisation. After a rejected step they belong to the
  // trial parameters, which does not matter because the gradient and normal blocks are kept.
  VectorBlocks residuals;
  DenseVector weights;
  MatrixBlocks jacobianA, jacobianB, jacobianC;
  MatrixBlocks u, v, z;  // diagonal normal blocks of the varying A, B and C parameters
  MatrixBlocks w, x, y;  // off-diagonal blocks of the A-B, A-C and B-C pairs
  // The diagonals without lambda, in variable order, so that a rejected step can be damped afresh.
  std::vector<double> savedDiagonals;
  // gradient is the right-hand side J^T(-r). It and delta are in variable order, while reordered
  // is in factorisation order and is solved in place.
  std::vector<double> gradient, delta, reordered;
  VectorBlocks deltaA, deltaB, deltaC;
  std::vector<int> lRows, pattern, flag;
  std::vector<double> lValues, d, work;
};

// Without a third kind each measurement gets the C index -1. It stays negative when a non-negative
// fixedC is subtracted, so the C steps skip it.
SparseLevenbergOptimizer::SparseLevenbergOptimizer(int measurementDimension, int countA, int dimA,
                                                   int countB, int dimB,
                                                   const std::vector<int>& paramA,
                                                   const std::vector<int>& paramB)
    : nMeasurements(checkedInt(static_cast<std::int64_t>(paramA.size()))),
      measurementDimension(measurementDimension),
      countA(countA),
      dimA(dimA),
      countB(countB),
      dimB(dimB),
      countC(0),
      dimC(0),
      ownParamC_(paramA.size(), -1),
      paramA(paramA),
      paramB(paramB),
      paramC(ownParamC_) {}

SparseLevenbergOptimizer::SparseLevenbergOptimizer(int measurementDimension, int countA, int dimA,
                                                   int countB, int dimB, int countC, int dimC,
                                                   const std::vector<int>& paramA,
                                                   const std::vector<int>& paramB,
                                                   const std::vector<int>& paramC)
    : nMeasurements(checkedInt(static_cast<std::int64_t>(paramA.size()))),
      measurementDimension(measurementDimension),
      countA(countA),
      dimA(dimA),
      countB(countB),
      dimB(dimB),
      countC(countC),
      dimC(dimC),
      paramA(paramA),
      paramB(paramB),
      paramC(paramC) {}

SparseLevenbergOptimizer::~SparseLevenbergOptimizer() = default;

// Unit weights leave the residuals as they are. A weight multiplies the residual itself and so
// enters the cost squared: weight 2 counts a measurement four times.
void SparseLevenbergOptimizer::computeWeights(const VectorBlocks& /*residuals*/,
                                              DenseVector& weights) {
  weights.fill(1.0);
}

// Runs once per linearisation, after the residuals are computed and before the first Jacobian
// block is requested.
void SparseLevenbergOptimizer::prepareJacobians() {}

// The first fixedA, fixedB and fixedC parameters of each kind stay constant and get no variables.
// The others are numbered A blocks first, then B, then C: two A blocks of 3 and one B block of 2
// take the variables 0 to 5 and 6 to 7.
void SparseLevenbergOptimizer::setupSparseNormalEquations() {
  const int nA = std::max(0, countA - fixedA);
  const int nB = std::max(0, countB - fixedB);
  const int nC = std::max(0, countC - fixedC);
  const int total =
      checkedInt(static_cast<std::int64_t>(nA) * dimA + static_cast<std::int64_t>(nB) * dimB +
                 static_cast<std::int64_t>(nC) * dimC);

  // 1-2. Pairs of varying parameters that share a measurement.
  pairsAB.clear();
  pairsAC.clear();
  pairsBC.clear();
  pairIndexAB.assign(at(nMeasurements), -1);
  pairIndexAC.assign(at(nMeasurements), -1);
  pairIndexBC.assign(at(nMeasurements), -1);
  // Each distinct pair is numbered at its first appearance, and measurements that share it get the
  // same number. That number is also the index of its off-diagonal block, so their contributions
  // add up in one place.
  std::map<std::pair<int, int>, int> indexAB, indexAC, indexBC;
  auto pairIndex = [](std::map<std::pair<int, int>, int>& index,
                      std::vector<std::pair<int, int>>& pairs, int first, int second) {
    const auto [it, inserted] = index.emplace(std::make_pair(first, second), 0);
    if (inserted) {
      it->second = static_cast<int>(pairs.size());
      pairs.emplace_back(first, second);
    }
    return it->second;
  };
  // Subtracting the fixed count makes fixed and absent parameters negative. With fixedA = 1,
  // parameter 0 becomes -1 and is skipped, while parameter 3 becomes varying block 2.
  for (int t = 0; t < nMeasurements; ++t) {
    const int a = paramA[at(t)] - fixedA;
    const int b = paramB[at(t)] - fixedB;
    const int c = paramC[at(t)] - fixedC;
    if (a >= 0 && b >= 0) pairIndexAB[at(t)] = pairIndex(indexAB, pairsAB, a, b);
    if (a >= 0 && c >= 0) pairIndexAC[at(t)] = pairIndex(indexAC, pairsAC, a, c);
    if (b >= 0 && c >= 0) pairIndexBC[at(t)] = pairIndex(indexBC, pairsBC, b, c);
  }

  // 3. Order of the parameter blocks.
  const int nBlocks = nA + nB + nC;
  std::vector<int> blockOrder(at(nBlocks) + 1);
  for (int i = 0; i < nBlocks; ++i) blockOrder[at(i)] = i;
  // Without pairs the matrix is block diagonal and has no fill between blocks, so the identity
  // order is kept.
  if (!pairsAB.empty() || !pairsAC.empty() || !pairsBC.empty()) {
    std::vector<std::pair<int, int>> positions;
    positions.reserve(pairsAB.size() + pairsAC.size() + pairsBC.size());
    // symamd reads only the strictly lower triangle. Row and column are therefore swapped against
    // the pairs, and the later kind gives the larger index.
    for (const auto& [a, b] : pairsAB) positions.emplace_back(nA + b, a);
    for (const auto& [a, c] : pairsAC) positions.emplace_back(nA + nB + c, a);
    for (const auto& [b, c] : pairsBC) positions.emplace_back(nA + nB + c, nA + b);
    ColumnCompressedPattern blocks(nBlocks, nBlocks, positions);
    // symamd takes non-const arrays, hence the copies.
    std::vector<int> rows = blocks.rowIndices();
    std::vector<int> starts = blocks.columnStarts();
    // symamd requires room for one entry more than there are columns.
    std::vector<int> perm(at(nBlocks) + 1);
    int stats[COLAMD_STATS] = {};
    const int ok =
        symamd(nBlocks, rows.data(), starts.data(), perm.data(), nullptr, stats, &calloc, &free);
    if (verbose(2)) symamd_report(stats);
    // Without an ordering the identity still solves the system, only with more fill.
    if (ok) blockOrder = perm;
  }

  // 4. Scalar order: each block's variables together, in block order.
  scalarOrder.clear();
  // scalarOrder[s] is the variable at place s of the factorisation. For two A blocks of 3 and one
  // B block of 2 in the block order 2, 0, 1 it becomes 6, 7, 0, 1, 2, 3, 4, 5.
  scalarOrder.reserve(at(total) + 1);
  for (int i = 0; i < nBlocks; ++i) {
    const int block = blockOrder[at(i)];
    int first, dim;
    if (block < nA) {
      first = block * dimA, dim = dimA;
    } else if (block < nA + nB) {
      first = nA * dimA + (block - nA) * dimB, dim = dimB;
    } else {
      first = nA * dimA + nB * dimB + (block - nA - nB) * dimC, dim = dimC;
    }
    for (int k = 0; k < dim; ++k) scalarOrder.push_back(first + k);
  }
  // The extra last entry holds the number of variables, which minimize() reads back with
  // scalarOrder.back().
  scalarOrder.push_back(total);
  scalarOrderInverse.assign(at(total) + 1, 0);
  for (int s = 0; s <= total; ++s) scalarOrderInverse[at(scalarOrder[at(s)])] = s;

  // 5. Pattern of the upper triangle, in the order fillNormalValues writes the values.
  std::vector<std::pair<int, int>> positions;
  // Ordering can move an upper entry below the diagonal, while LDL reads only the upper triangle.
  // The matrix is symmetric, so the places are swapped: in the example above variables 0 and 6 sit
  // at places 2 and 0, and their entry goes to (0, 2).
  auto add = [&](int r, int s) {
    const int rr = scalarOrderInverse[at(r)];
    const int ss = scalarOrderInverse[at(s)];
    positions.emplace_back(std::min(rr, ss), std::max(rr, ss));
  };
  auto addDiagonalBlocks = [&](int count, int dim, int offset) {
    for (int p = 0; p < count; ++p) {
      const int first = offset + p * dim;
      for (int j = 0; j < dim; ++j) {
        for (int i = 0; i <= j; ++i) add(first + i, first + j);
      }
    }
  };
  // Off-diagonal blocks are entered in full, as their mirror images are never added; diagonal
  // blocks give only their upper half.
  auto addPairBlocks = [&](const std::vector<std::pair<int, int>>& pairs, int dim1, int offset1,
                           int dim2, int offset2) {
    for (const auto& [p, q] : pairs) {
      for (int i = 0; i < dim1; ++i) {
        for (int j = 0; j < dim2; ++j) add(offset1 + p * dim1 + i, offset2 + q * dim2 + j);
      }
    }
  };
  const int offsetB = nA * dimA;
  const int offsetC = offsetB + nB * dimB;
  // The order of these six calls, and of the loops inside them, must match fillNormalValues, which
  // finds each value's place by counting alone.
  addDiagonalBlocks(nA, dimA, 0);
  addDiagonalBlocks(nB, dimB, offsetB);
  addDiagonalBlocks(nC, dimC, offsetC);
  addPairBlocks(pairsAB, dimA, 0, dimB, offsetB);
  addPairBlocks(pairsAC, dimA, 0, dimC, offsetC);
  addPairBlocks(pairsBC, dimB, offsetB, dimC, offsetC);
  normalMatrix = ColumnCompressedMatrix(total, total, positions);

  // 6. Symbolic factorisation of the already ordered matrix.
  ldlColumnStarts.assign(at(total) + 1, 0);
  ldlParent.assign(at(total), 0);
  ldlColumnCounts.assign(at(total), 0);
  std::vector<int> flag(at(total));
  // LDL reads but does not change the pattern arrays.
  ldl_symbolic(total, const_cast<int*>(normalMatrix.columnStarts().data()),
               const_cast<int*>(normalMatrix.rowIndices().data()), ldlColumnStarts.data(),
               ldlParent.data(), ldlColumnCounts.data(), flag.data(), nullptr, nullptr);
  if (verbose(1)) {
    std::cout << "SparseLevenbergOptimizer: Nonzeros in LDL decomposition: "
              << ldlColumnStarts[at(total)] << std::endl;
  }
}

// Fills the Jacobian blocks and scales them by the weights that already scale the residuals, so
// that both sides of the normal equations carry the same squared weight. Must run after the
// weights are computed.
void SparseLevenbergOptimizer::computeWeightedJacobians(Workspace& w) {
  for (int t = 0; t < nMeasurements; ++t) {
    const int a = paramA[at(t)] - fixedA;
    const int b = paramB[at(t)] - fixedB;
    const int c = paramC[at(t)] - fixedC;
    // Such a measurement changes no variable; its blocks keep the zeros from their allocation.
    if (a < 0 && b < 0 && c < 0) continue;
    computeJacobianBlocks(w.jacobianA[t], w.jacobianB[t], w.jacobianC[t], paramA[at(t)],
                          paramB[at(t)], paramC[at(t)], t);
    // computeJacobianBlocks receives the original indices and may write to all three blocks, so
    // the parts of fixed or absent parameters are cleared afterwards.
    if (a < 0) w.jacobianA[t].fill(0.0);
    if (b < 0) w.jacobianB[t].fill(0.0);
    if (c < 0) w.jacobianC[t].fill(0.0);
  }
  const int nA = std::max(0, countA - fixedA);
  const int nB = std::max(0, countB - fixedB);
  const int nC = std::max(0, countC - fixedC);
  for (int t = 0; t < nMeasurements; ++t) {
    const double weight = w.weights[static_cast<unsigned>(t)];
    if (nA > 0) scale(w.jacobianA[t], weight);
    if (nB > 0) scale(w.jacobianB[t], weight);
    if (nC > 0) scale(w.jacobianC[t], weight);
  }
}

// Copies the blocks into the sparse matrix, the k-th value going to destination[k]. A 2 x 2
// diagonal block is written as (0,0), (0,1), (1,1). This is needed before each factorisation,
// because lambda is added to the blocks and not to the sparse matrix.
void SparseLevenbergOptimizer::fillNormalValues(Workspace& w) {
  std::vector<double>& values = normalMatrix.values();
  const std::vector<int>& destination = normalMatrix.destination();
  std::size_t k = 0;
  auto put = [&](double value) { values[at(destination[k++])] = value; };
  for (MatrixBlocks* blocks : {&w.u, &w.v, &w.z}) {
    for (int p = 0; p < blocks->count(); ++p) {
      const DenseMatrix& m = (*blocks)[p];
      for (int j = 0; j < m.columns(); ++j) {
        for (int i = 0; i <= j; ++i) put(m(i, j));
      }
    }
  }
  for (MatrixBlocks* blocks : {&w.w, &w.x, &w.y}) {
    for (int p = 0; p < blocks->count(); ++p) {
      const DenseMatrix& m = (*blocks)[p];
      for (int i = 0; i < m.rows(); ++i) {
        for (int j = 0; j < m.columns(); ++j) put(m(i, j));
      }
    }
  }
}

// Runs until the gradient or the step is small enough or the iterations are used up, and records
// which in status. On a normal return the parameters are those of the last accepted step, or the
// initial ones if none was accepted.
void SparseLevenbergOptimizer::minimize() {
  status = StatusIterationLimit;
  const int nA = std::max(0, countA - fixedA);
  const int nB = std::max(0, countB - fixedB);
  const int nC = std::max(0, countC - fixedC);
  if (nA == 0 && nB == 0 && nC == 0) {
    status = StatusConverged;
    return;
  }
  if (paramA.size() != at(nMeasurements) || paramB.size() != at(nMeasurements) ||
      paramC.size() != at(nMeasurements)) {
    V3D_THROW("Parameter index lists of unequal length.");
  }
  // Only the upper bound is checked, because negative indices stand for parameters that are not
  // there.
  for (int t = 0; t < nMeasurements; ++t) {
    if (paramA[at(t)] >= countA || paramB[at(t)] >= countB || paramC[at(t)] >= countC) {
      V3D_THROW("Parameter index beyond the parameter count.");
    }
  }

  setupSparseNormalEquations();
  const int total = scalarOrder.back();
  const int offsetB = nA * dimA;
  const int offsetC = offsetB + nB * dimB;

  Workspace w;
  w.residuals = VectorBlocks(nMeasurements, measurementDimension);
  w.weights = DenseVector(static_cast<unsigned>(nMeasurements));
  w.jacobianA = MatrixBlocks(nMeasurements, measurementDimension, dimA);
  w.jacobianB = MatrixBlocks(nMeasurements, measurementDimension, dimB);
  w.jacobianC = MatrixBlocks(nMeasurements, measurementDimension, dimC);
  w.u = MatrixBlocks(nA, dimA, dimA);
  w.v = MatrixBlocks(nB, dimB, dimB);
  w.z = MatrixBlocks(nC, dimC, dimC);
  w.w = MatrixBlocks(static_cast<int>(pairsAB.size()), dimA, dimB);
  w.x = MatrixBlocks(static_cast<int>(pairsAC.size()), dimA, dimC);
  w.y = MatrixBlocks(static_cast<int>(pairsBC.size()), dimB, dimC);
  w.savedDiagonals.assign(at(total), 0.0);
  w.gradient.assign(at(total), 0.0);
  w.delta.assign(at(total), 0.0);
  w.reordered.assign(at(total), 0.0);
  // These cover the fixed parameters too, unlike the normal blocks, so that applyDelta can use the
  // original indices.
  w.deltaA = VectorBlocks(countA, dimA);
  w.deltaB = VectorBlocks(countB, dimB);
  w.deltaC = VectorBlocks(countC, dimC);
  const int lCount = ldlColumnStarts[at(total)];
  w.lRows.assign(at(lCount), 0);
  w.lValues.assign(at(lCount), 0.0);
  w.d.assign(at(total), 0.0);
  w.work.assign(at(total), 0.0);
  w.pattern.assign(at(total), 0);
  w.flag.assign(at(total), 0);

  // The diagonals of U, V and Z in variable order, which is how they are saved.
  auto forEachDiagonal = [&](auto&& visit) {
    int variable = 0;
    for (MatrixBlocks* blocks : {&w.u, &w.v, &w.z}) {
      for (int p = 0; p < blocks->count(); ++p) {
        DenseMatrix& m = (*blocks)[p];
        for (int i = 0; i < m.rows(); ++i) visit(m(i, i), variable++);
      }
    }
  };
  // Returns the weighted cost at the current parameters. The weights are computed from the raw
  // residuals at each call, so the costs before and after a step each use their own weights.
  auto weightResiduals = [&] {
    computeResiduals(w.residuals);
    computeWeights(w.residuals, w.weights);
    for (int t = 0; t < nMeasurements; ++t) {
      DenseVector& e = w.residuals[t];
      const double weight = w.weights[static_cast<unsigned>(t)];
      for (unsigned i = 0; i < e.size(); ++i) e[i] *= weight;
    }
    return squaredNorm(w.residuals);
  };

  currentIteration = 0;
  bool recompute = true;
  double e0 = 0.0;
  const bool level1 = verbose(1);
  const bool level2 = verbose(2);
  while (currentIteration < maxIterations) {
    if (level2) {
      std::cout << "SparseLevenbergOptimizer: currentIteration: " << currentIteration << std::endl;
    }
    // Skipped after a rejected step: the parameters are back where they were, so e0, the gradient
    // and the normal blocks still hold and only lambda has changed.
    if (recompute) {
      e0 = weightResiduals();
      if (level2) {
        std::cout << "SparseLevenbergOptimizer: |residual|^2 = " << e0 << std::endl;
        std::cout << "SparseLevenbergOptimizer: lambda = " << lambda << std::endl;
      }
      // With the sign turned, J^T e is directly the right-hand side of (J^T J + lambda I) delta =
      // -J^T r.
      for (std::size_t i = 0; i < w.residuals.valueCount(); ++i) {
        w.residuals.data()[i] = -w.residuals.data()[i];
      }
      prepareJacobians();
      computeWeightedJacobians(w);

      // Gradient and normal blocks.
      std::fill(w.gradient.begin(), w.gradient.end(), 0.0);
      for (MatrixBlocks* blocks : {&w.u, &w.v, &w.z, &w.w, &w.x, &w.y}) {
        for (int p = 0; p < blocks->count(); ++p) (*blocks)[p].fill(0.0);
      }
      DenseMatrix product;
      std::vector<double> piece;
      for (int t = 0; t < nMeasurements; ++t) {
        const int a = paramA[at(t)] - fixedA;
        const int b = paramB[at(t)] - fixedB;
        const int c = paramC[at(t)] - fixedC;
        const double* e = w.residuals[t].data();
        // Adds one measurement's J^T e to the gradient from variable `first` on, and its J^T J to
        // diagonal block p.
        auto accumulate = [&](const DenseMatrix& j, int first, MatrixBlocks& diagonal, int p) {
          piece.assign(at(j.columns()), 0.0);
          multiplyTransposedAx(j, e, piece.data());
          for (int i = 0; i < j.columns(); ++i) w.gradient[at(first + i)] += piece[at(i)];
          product.resize(j.columns(), j.columns());
          multiplyTransposedAB(j, j, product);
          addInto(product, diagonal[p]);
        };
        if (a >= 0) accumulate(w.jacobianA[t], a * dimA, w.u, a);
        if (b >= 0) accumulate(w.jacobianB[t], offsetB + b * dimB, w.v, b);
        if (c >= 0) accumulate(w.jacobianC[t], offsetC + c * dimC, w.z, c);
        auto offDiagonal = [&](const DenseMatrix& j1, const DenseMatrix& j2, MatrixBlocks& blocks,
                               int p) {
          product.resize(j1.columns(), j2.columns());
          multiplyTransposedAB(j1, j2, product);
          addInto(product, blocks[p]);
        };
        if (pairIndexAB[at(t)] >= 0)
          offDiagonal(w.jacobianA[t], w.jacobianB[t], w.w, pairIndexAB[at(t)]);
        if (pairIndexAC[at(t)] >= 0)
          offDiagonal(w.jacobianA[t], w.jacobianC[t], w.x, pairIndexAC[at(t)]);
        if (pairIndexBC[at(t)] >= 0)
          offDiagonal(w.jacobianB[t], w.jacobianC[t], w.y, pairIndexBC[at(t)]);
      }
      // A NaN gradient fails this comparison, so it is not reported as convergence.
      if (maxAbsolute(w.gradient.data(), w.gradient.size()) < gradientThreshold) {
        status = StatusConverged;
        break;
      }
      // The first lambda is scaled to the problem and replaces any earlier value: with tau = 1e-3
      // and a largest diagonal element of 500 it is 0.5. The first pass always linearises, so the
      // diagonals are filled by now.
      if (currentIteration == 0) {
        double largest = -1e30;
        char letter = 'X';
        int blockIndex = 0, position = 0;
        const char letters[] = {'U', 'V', 'Z'};
        int kind = 0;
        for (MatrixBlocks* blocks : {&w.u, &w.v, &w.z}) {
          for (int p = 0; p < blocks->count(); ++p) {
            const DenseMatrix& m = (*blocks)[p];
            for (int i = 0; i < m.rows(); ++i) {
              if (m(i, i) > largest) {
                largest = m(i, i);
                letter = letters[kind];
                blockIndex = p;
                position = i;
              }
            }
          }
          ++kind;
        }
        lambda = tau * largest;
        if (level2) {
          std::cout << "SparseLevenbergOptimizer: initial lambda = " << lambda
                    << "; max diagonal element found at " << letter << "[" << blockIndex << "]["
                    << position << "]" << std::endl;
        }
      }
    }

    // Saving comes before adding, so that repeated rejections do not pile up several lambdas on
    // one diagonal.
    forEachDiagonal([&](double& value, int variable) {
      w.savedDiagonals[at(variable)] = value;
      value += lambda;
    });
    fillNormalValues(w);
    // ldl_numeric returns the matrix size on success and otherwise the index of the zero pivot at
    // which it stopped.
    const int factorised =
        ldl_numeric(total, const_cast<int*>(normalMatrix.columnStarts().data()),
                    const_cast<int*>(normalMatrix.rowIndices().data()),
                    normalMatrix.values().data(), ldlColumnStarts.data(), ldlParent.data(),
                    ldlColumnCounts.data(), w.lRows.data(), w.lValues.data(), w.d.data(),
                    w.work.data(), w.pattern.data(), w.flag.data(), nullptr, nullptr);
    // Puts back the saved diagonals instead of subtracting lambda, which would leave rounding
    // errors. The next pass then adds the larger lambda to the same blocks.
    auto rejectStep = [&] {
      if (level2) {
        std::cout << "SparseLevenbergOptimizer: Inferior solution - increasing lambda."
                  << std::endl;
      }
      raiseLambda();
      forEachDiagonal([&](double& value, int variable) { value = w.savedDiagonals[at(variable)]; });
      recompute = false;
    };

    if (factorised == total) {
      // The gradient is brought into factorisation order, solved in place with L, D and L^T in
      // turn, and the result is scattered back into variable order.
      for (int s = 0; s < total; ++s) w.reordered[at(s)] = w.gradient[at(scalarOrder[at(s)])];
      ldl_lsolve(total, w.reordered.data(), ldlColumnStarts.data(), w.lRows.data(),
                 w.lValues.data());
      ldl_dsolve(total, w.reordered.data(), w.d.data());
      ldl_ltsolve(total, w.reordered.data(), ldlColumnStarts.data(), w.lRows.data(),
                  w.lValues.data());
      for (int s = 0; s < total; ++s) w.delta[at(scalarOrder[at(s)])] = w.reordered[at(s)];

      double deltaSquared = 0.0, deltaDotGradient = 0.0;
      for (int i = 0; i < total; ++i) {
        deltaSquared += w.delta[at(i)] * w.delta[at(i)];
        deltaDotGradient += w.delta[at(i)] * w.gradient[at(i)];
      }
      if (level2)
        std::cout << "SparseLevenbergOptimizer: ||delta||^2 = " << deltaSquared << std::endl;
      // The limit is relative to the size of the parameters: with parameterLength() 100 and a
      // threshold of 1e-6, a step shorter than about 1e-4 ends the loop. That last step is not
      // applied.
      if (currentIteration >= minUpdateTestIteration &&
          std::sqrt(deltaSquared) < (parameterLength() + updateThreshold) * updateThreshold) {
        status = StatusSmallUpdate;
        break;
      }

      // Increments per parameter; fixed parameters get zeros.
      auto split = [&](VectorBlocks& blocks, int fixed, int count, int offset, int dim) {
        std::fill(blocks.data(), blocks.data() + blocks.valueCount(), 0.0);
        for (int p = 0; p < count; ++p) {
          for (int i = 0; i < dim; ++i)
            blocks[fixed + p][static_cast<unsigned>(i)] = w.delta[at(offset + p * dim + i)];
        }
      };
      split(w.deltaA, fixedA, nA, 0, dimA);
      split(w.deltaB, fixedB, nB, offsetB, dimB);
      split(w.deltaC, fixedC, nC, offsetC, dimC);
      // Must precede the first applyDelta call, since restoreParameters has to undo all three
      // kinds together.
      saveParameters();
      if (nA > 0) applyDeltaA(w.deltaA);
      if (nB > 0) applyDeltaB(w.deltaB);
      if (nC > 0) applyDeltaC(w.deltaC);

      const double e1 = weightResiduals();
      if (level1) {
        std::cout << "SparseLevenbergOptimizer: " << currentIteration << "/" << maxIterations
                  << ", |residual|^2 = " << e1 << std::endl;
      }
      // Compares the real decrease of the cost with the one the linear model predicts, delta .
      // gradient + lambda |delta|^2. Costs of 10 and 7 with a prediction of 3 + 1 give rho = 0.75.
      const double rho = (e0 - e1) / (deltaDotGradient + lambda * deltaSquared);
      if (level2) {
        std::cout << "SparseLevenbergOptimizer: rho = " << rho
                  << " denom1 = " << lambda * deltaSquared << " denom2 = " << deltaDotGradient
                  << std::endl;
      }
      // A NaN rho also fails this test and is rejected. On acceptance the diagonals may stay
      // damped, because the next pass rebuilds the blocks from zero.
      if (rho > 0) {
        if (level2) {
          std::cout << "SparseLevenbergOptimizer: Improved solution - decreasing lambda."
                    << std::endl;
        }
        lowerLambda(rho);
        recompute = true;
      } else {
        restoreParameters();
        rejectStep();
      }
    } else {
      if (level2) {
        std::cout << "SparseLevenbergOptimizer: LDL decomposition failed. Increasing lambda."
                  << std::endl;
      }
      // No step has been applied yet, so there are no parameters to restore.
      rejectStep();
    }
    // Rejected steps and failed factorisations count as well, which bounds the loop even when no
    // lambda helps.
    ++currentIteration;
  }
  if (level2) std::cout << "Leaving SparseLevenbergOptimizer::minimize()." << std::endl;
}

}  // namespace V3D
