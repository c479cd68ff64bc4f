#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "at/global/sparse/column_compressed_matrix.h"
#include "at/global/sparse/dense_blocks.h"

namespace V3D {

// Progress printing of the optimizers on the standard output: 0 none (at start), 1 one line per
// iteration, 2 every step.
extern std::atomic<int> optimizerVerbosity;

enum OptimizerStatus {
  StatusIterationLimit = 0,
  StatusSmallUpdate = 1,
  StatusConverged = 2,
};

// Damping state and stopping constants of a Levenberg-Marquardt minimisation.
struct LevenbergOptimizerCommon {
  virtual ~LevenbergOptimizerCommon();
  // lambda <- 10 lambda.
  virtual void raiseLambda();
  // lambda <- max(0.1 lambda, 1e-10); the gain ratio is not used.
  virtual void lowerLambda(double rho);

  int status = StatusIterationLimit;
  int currentIteration = 0;
  int maxIterations = 50;
  int minUpdateTestIteration = 10;  // first iteration at which a small step ends the run
  double tau = 1e-3;                // first lambda = tau x largest normal diagonal entry
  double lambda = 1e-3;
  double gradientThreshold = 1e-8;
  double updateThreshold = 1e-8;
};

// Levenberg-Marquardt over least-squares problems whose measurements each depend on at most one
// parameter of each of three kinds A, B and C. The derived struct gives residuals, Jacobian
// blocks and parameter updates; this base assembles the block-sparse normal equations, orders
// them once per minimisation (symmetric approximate minimum degree over the parameter blocks)
// and solves them by a sparse LDL^T factorisation in every iteration. Damping is additive.
// Parameters of a kind with an index below the kind's fixed count are held constant; an index
// below 0 (after subtracting it) means "none of this kind".
struct SparseLevenbergOptimizer : LevenbergOptimizerCommon {
  // Kinds A and B; kind C is empty (every measurement's C index is -1). The index lists are
  // referenced, not copied: they must outlive the optimizer. Their lengths give the measurement
  // count.
  SparseLevenbergOptimizer(int measurementDimension, int countA, int dimA, int countB, int dimB,
                           const std::vector<int>& paramA, const std::vector<int>& paramB);
  // All three kinds.
  SparseLevenbergOptimizer(int measurementDimension, int countA, int dimA, int countB, int dimB,
                           int countC, int dimC, const std::vector<int>& paramA,
                           const std::vector<int>& paramB, const std::vector<int>& paramC);
  ~SparseLevenbergOptimizer() override;

  // One residual vector of measurementDimension values per measurement.
  virtual void computeResiduals(VectorBlocks& residuals) = 0;
  // One weight per measurement; every weight 1 by default.
  virtual void computeWeights(const VectorBlocks& residuals, DenseVector& weights);
  // Called before the Jacobian blocks of an iteration; does nothing by default.
  virtual void prepareJacobians();
  // Derivatives of one measurement's residual (measurementDimension rows) with respect to its A,
  // B and C parameters (dimA, dimB and dimC columns), given their indices (-1 for none).
  virtual void computeJacobianBlocks(DenseMatrix& jacobianA, DenseMatrix& jacobianB,
                                     DenseMatrix& jacobianC, int indexA, int indexB, int indexC,
                                     int measurement) = 0;
  // Length scale of the parameter vector for the small-step test.
  virtual double parameterLength() const = 0;
  // One increment per parameter of the kind (zeros for fixed ones).
  virtual void applyDeltaA(const VectorBlocks& deltaA) = 0;
  virtual void applyDeltaB(const VectorBlocks& deltaB) = 0;
  virtual void applyDeltaC(const VectorBlocks& deltaC) = 0;
  // Keep a copy of every parameter; bring it back exactly.
  virtual void saveParameters() = 0;
  virtual void restoreParameters() = 0;

  // Runs the minimisation; the result is the derived struct's parameters and `status`. Index
  // lists of unequal length or indices beyond a kind's count are a V3D::Exception, as are sizes
  // beyond the int range.
  void minimize();

  int nMeasurements;
  int measurementDimension;
  int countA, dimA, countB, dimB, countC, dimC;
  int fixedA = 0, fixedB = 0, fixedC = 0;

 private:
  std::vector<int> ownParamC_;  // all -1, for the constructor without kind C

 public:
  const std::vector<int>& paramA;
  const std::vector<int>& paramB;
  const std::vector<int>& paramC;

  // Varying-parameter pairs sharing a measurement, in order of first occurrence, and each
  // measurement's pair index (-1 for none). Filled at the start of minimize().
  std::vector<std::pair<int, int>> pairsAB, pairsAC, pairsBC;
  std::vector<int> pairIndexAB, pairIndexAC, pairIndexBC;
  // Symbolic LDL^T analysis of the reordered normal matrix.
  std::vector<int> ldlColumnStarts, ldlParent, ldlColumnCounts;
  // Fill-reducing order of the scalar variables (last entry: their count) and its inverse.
  std::vector<int> scalarOrder, scalarOrderInverse;
  // Upper triangle of the reordered normal matrix.
  ColumnCompressedMatrix normalMatrix;

 private:
  struct Workspace;
  void setupSparseNormalEquations();
  void computeWeightedJacobians(Workspace& w);
  void fillNormalValues(Workspace& w);
};

}  // namespace V3D
