/*
 * Checks the sparse Levenberg-Marquardt optimizer against Eigen's dense one, and its stopping
 * rules, damping, rejected steps, fixed parameters and index checks on small problems. A problem
 * struct holds parameters, index lists and targets and gives residuals and derivatives; one
 * adapter feeds it to the sparse optimizer, another packs its varying parameters into a dense
 * vector for Eigen. Both adapters work on the caller's problem by reference, so a minimisation
 * leaves its result there, and comparing two runs takes separate copies made beforehand. A second
 * optimizer with a single scalar parameter keeps the steps simple enough to work out by hand, and
 * its counters of saves and restores show which steps were tried or rejected.
 */
#include "at/global/sparse/sparse_levenberg_optimizer.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <unsupported/Eigen/NonLinearOptimization>
#include <vector>

#include "at/global/sparse/v3d_exception.h"

namespace {

// A small problem over the three kinds: A parameters of 2 values, B of 1, C of 2; each
// measurement has 2 residuals
//   r0 = a0 exp(0.3 b) + c0 + 0.2 a1^2 - y0
//   r1 = a1 cos(b) - c1 a0 + 0.1 sin(a0) - y1
// where a measurement without a C parameter uses c = 0.
struct Problem {
  std::vector<Eigen::Vector2d> a;
  std::vector<double> b;
  std::vector<Eigen::Vector2d> c;
  // One entry per measurement in each list. Only indexC may hold -1; the A and B entries are used
  // as subscripts unchecked.
  std::vector<int> indexA, indexB, indexC;
  std::vector<Eigen::Vector2d> targets;
  // The first fixedA entries of a are held constant, and likewise for b and c; varying parameters
  // therefore come last in each vector.
  int fixedA = 0, fixedB = 0, fixedC = 0;

  Eigen::Vector2d residual(int t) const {
    const Eigen::Vector2d& pa = a[static_cast<size_t>(indexA[static_cast<size_t>(t)])];
    const double pb = b[static_cast<size_t>(indexB[static_cast<size_t>(t)])];
    const int ic = indexC[static_cast<size_t>(t)];
    const Eigen::Vector2d pc = ic >= 0 ? c[static_cast<size_t>(ic)] : Eigen::Vector2d::Zero();
    // Model minus target. With a zero target this is the model value itself, which makeProblem
    // uses to create the targets.
    return Eigen::Vector2d(pa[0] * std::exp(0.3 * pb) + pc[0] + 0.2 * pa[1] * pa[1],
                           pa[1] * std::cos(pb) - pc[1] * pa[0] + 0.1 * std::sin(pa[0])) -
           targets[static_cast<size_t>(t)];
  }

  // Derivatives with respect to the measurement's A, B and C parameters.
  void jacobians(int t, Eigen::Matrix<double, 2, 2>& ja, Eigen::Vector2d& jb,
                 Eigen::Matrix<double, 2, 2>& jc) const {
    const Eigen::Vector2d& pa = a[static_cast<size_t>(indexA[static_cast<size_t>(t)])];
    const double pb = b[static_cast<size_t>(indexB[static_cast<size_t>(t)])];
    const int ic = indexC[static_cast<size_t>(t)];
    const Eigen::Vector2d pc = ic >= 0 ? c[static_cast<size_t>(ic)] : Eigen::Vector2d::Zero();
    // Filled row by row: the first two values are the derivatives of r0 by a0 and a1, the last two
    // those of r1. Any change to residual() has to be repeated here, since both optimizers take
    // their derivatives from this method.
    ja << std::exp(0.3 * pb), 0.4 * pa[1], -pc[1] + 0.1 * std::cos(pa[0]), std::cos(pb);
    jb << 0.3 * pa[0] * std::exp(0.3 * pb), -pa[1] * std::sin(pb);
    jc.setZero();
    // Without a C parameter c is the constant 0, so the block stays zero.
    if (ic >= 0) jc << 1.0, 0.0, 0.0, -pa[0];
  }

  int measurementCount() const { return static_cast<int>(indexA.size()); }
};

// The problem through the sparse optimizer.
struct ProblemOptimizer : V3D::SparseLevenbergOptimizer {
  Problem& p;
  Problem saved;
  int saves = 0, restores = 0;

  // The base keeps references to the problem's index lists, so the problem must outlive this
  // object.
  explicit ProblemOptimizer(Problem& problem)
      : V3D::SparseLevenbergOptimizer(
            2, static_cast<int>(problem.a.size()), 2, static_cast<int>(problem.b.size()), 1,
            static_cast<int>(problem.c.size()), 2, problem.indexA, problem.indexB, problem.indexC),
        p(problem) {
    // Copied once: changing the problem's fixed counts after construction does not reach the
    // optimizer, so tests set them first.
    fixedA = problem.fixedA;
    fixedB = problem.fixedB;
    fixedC = problem.fixedC;
  }

  void computeResiduals(V3D::VectorBlocks& residuals) override {
    for (int t = 0; t < p.measurementCount(); ++t) {
      const Eigen::Vector2d r = p.residual(t);
      residuals[t][0] = r[0];
      residuals[t][1] = r[1];
    }
  }
  // The parameter indices passed in are ignored; the measurement number is enough, because
  // jacobians() looks the indices up in the problem's own lists.
  void computeJacobianBlocks(V3D::DenseMatrix& ja, V3D::DenseMatrix& jb, V3D::DenseMatrix& jc, int,
                             int, int, int t) override {
    Eigen::Matrix<double, 2, 2> a, c;
    Eigen::Vector2d b;
    p.jacobians(t, a, b, c);
    for (int r = 0; r < 2; ++r) {
      ja(r, 0) = a(r, 0), ja(r, 1) = a(r, 1);
      jb(r, 0) = b(r);
      jc(r, 0) = c(r, 0), jc(r, 1) = c(r, 1);
    }
  }
  // A constant makes the small-step test independent of the size of the parameters.
  double parameterLength() const override { return 1.0; }
  void applyDeltaA(const V3D::VectorBlocks& d) override {
    // The increments cover fixed parameters too, with zeros, so i is the index into the full
    // vector and needs no offset by fixedA.
    for (int i = 0; i < d.count(); ++i)
      p.a[static_cast<size_t>(i)] += Eigen::Vector2d(d[i][0], d[i][1]);
  }
  void applyDeltaB(const V3D::VectorBlocks& d) override {
    for (int i = 0; i < d.count(); ++i) p.b[static_cast<size_t>(i)] += d[i][0];
  }
  void applyDeltaC(const V3D::VectorBlocks& d) override {
    for (int i = 0; i < d.count(); ++i)
      p.c[static_cast<size_t>(i)] += Eigen::Vector2d(d[i][0], d[i][1]);
  }
  void saveParameters() override {
    saved = p;
    ++saves;
  }
  void restoreParameters() override {
    // Only the values go back. The index lists, which the base refers to, and the targets do not
    // change during a run.
    p.a = saved.a;
    p.b = saved.b;
    p.c = saved.c;
    ++restores;
  }
};

// The varying parameters of the problem as one dense vector, for Eigen's optimizer.
struct DenseFunctor {
  using Scalar = double;
  Problem& p;

  // For 6, 3 and 4 parameters with 2, 1 and 1 fixed this gives 2 x 4 + 2 + 2 x 3 = 16 unknowns.
  // Eigen's optimizer needs at least as many residuals as unknowns; 60 measurements give 120.
  int inputs() const {
    return 2 * (static_cast<int>(p.a.size()) - p.fixedA) +
           (static_cast<int>(p.b.size()) - p.fixedB) +
           2 * (static_cast<int>(p.c.size()) - p.fixedC);
  }
  int values() const { return 2 * p.measurementCount(); }

  // Unpacks x in the order A, B, C, skipping fixed parameters. get() and the column offsets in
  // df() must keep the same layout. It can be const because it writes through the reference p, not
  // to the functor.
  void set(const Eigen::VectorXd& x) const {
    int k = 0;
    for (size_t i = static_cast<size_t>(p.fixedA); i < p.a.size(); ++i, k += 2)
      p.a[i] = x.segment<2>(k);
    for (size_t i = static_cast<size_t>(p.fixedB); i < p.b.size(); ++i) p.b[i] = x[k++];
    for (size_t i = static_cast<size_t>(p.fixedC); i < p.c.size(); ++i, k += 2)
      p.c[i] = x.segment<2>(k);
  }
  Eigen::VectorXd get() const {
    Eigen::VectorXd x(inputs());
    int k = 0;
    for (size_t i = static_cast<size_t>(p.fixedA); i < p.a.size(); ++i, k += 2)
      x.segment<2>(k) = p.a[i];
    for (size_t i = static_cast<size_t>(p.fixedB); i < p.b.size(); ++i) x[k++] = p.b[i];
    for (size_t i = static_cast<size_t>(p.fixedC); i < p.c.size(); ++i, k += 2)
      x.segment<2>(k) = p.c[i];
    return x;
  }
  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
    set(x);
    for (int t = 0; t < p.measurementCount(); ++t) f.segment<2>(2 * t) = p.residual(t);
    // Eigen's optimizer takes a negative return value as a request to stop.
    return 0;
  }
  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& j) const {
    set(x);
    // Only the blocks of parameters that a measurement uses are written below, so the rest must be
    // cleared first.
    j.setZero();
    const int offsetB = 2 * (static_cast<int>(p.a.size()) - p.fixedA);
    // In the example of 16 unknowns, B starts at column 8 and C at column 10.
    const int offsetC = offsetB + static_cast<int>(p.b.size()) - p.fixedB;
    for (int t = 0; t < p.measurementCount(); ++t) {
      Eigen::Matrix<double, 2, 2> ja, jc;
      Eigen::Vector2d jb;
      p.jacobians(t, ja, jb, jc);
      const int a = p.indexA[static_cast<size_t>(t)] - p.fixedA;
      const int b = p.indexB[static_cast<size_t>(t)] - p.fixedB;
      // Fixed and absent parameters both become negative and are skipped: with fixedC = 1, index 0
      // gives -1 and index -1 gives -2.
      const int c = p.indexC[static_cast<size_t>(t)] - p.fixedC;
      if (a >= 0) j.block<2, 2>(2 * t, 2 * a) = ja;
      if (b >= 0) j.block<2, 1>(2 * t, offsetB + b) = jb;
      if (c >= 0) j.block<2, 2>(2 * t, offsetC + 2 * c) = jc;
    }
    return 0;
  }
};

// A random problem near a known solution (small noise on the targets, so that the minimum is
// well defined to far below 1e-9); without C every measurement's C index is -1.
Problem makeProblem(int countA, int countB, int countC, int measurements, bool withC, unsigned seed,
                    int fixedA = 0, int fixedB = 0, int fixedC = 0) {
  // A fixed seed repeats the problem for a given build; the standard does not prescribe the
  // distribution's exact values, so other standard libraries may produce different numbers.
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem p;
  for (int i = 0; i < countA; ++i) p.a.emplace_back(u(g), u(g));
  for (int i = 0; i < countB; ++i) p.b.push_back(0.5 * u(g));
  for (int i = 0; i < countC; ++i) p.c.emplace_back(u(g), u(g));
  for (int t = 0; t < measurements; ++t) {
    // A changes with every measurement, B after each full round of A, and every third measurement
    // has no C. With counts 6, 3 and 4, measurement 7 gets A 1, B 1 and C 3. countA and countB
    // must be positive, and countC too if withC is set, because they are divisors.
    p.indexA.push_back(t % countA);
    p.indexB.push_back((t / countA) % countB);
    p.indexC.push_back(withC && t % 3 != 0 ? (t / 2) % countC : -1);
  }
  for (int t = 0; t < measurements; ++t) {
    p.targets.emplace_back(0.0, 0.0);
    // The target just added is zero, so residual() returns the model value. This has to happen
    // before the parameters are shifted below, while they still hold the known solution.
    p.targets.back() = p.residual(t) + 1e-3 * Eigen::Vector2d(u(g), u(g));  // noise: cost > 0
  }
  // Start the varying parameters away from the solution.
  p.fixedA = fixedA, p.fixedB = fixedB, p.fixedC = fixedC;
  // Fixed parameters keep the values the targets were made with, so the minimum stays close to the
  // known solution.
  for (size_t i = static_cast<size_t>(fixedA); i < p.a.size(); ++i) {
    p.a[i] += 0.2 * Eigen::Vector2d(u(g), u(g));
  }
  for (size_t i = static_cast<size_t>(fixedB); i < p.b.size(); ++i) p.b[i] += 0.2 * u(g);
  for (size_t i = static_cast<size_t>(fixedC); i < p.c.size(); ++i) {
    p.c[i] += 0.2 * Eigen::Vector2d(u(g), u(g));
  }
  return p;
}

// Largest absolute difference over all parameter values. Both problems must have the same counts;
// kinds without parameters add nothing.
double maxDifference(const Problem& x, const Problem& y) {
  double d = 0.0;
  for (size_t i = 0; i < x.a.size(); ++i) d = std::max(d, (x.a[i] - y.a[i]).cwiseAbs().maxCoeff());
  for (size_t i = 0; i < x.b.size(); ++i) d = std::max(d, std::fabs(x.b[i] - y.b[i]));
  for (size_t i = 0; i < x.c.size(); ++i) d = std::max(d, (x.c[i] - y.c[i]).cwiseAbs().maxCoeff());
  return d;
}

TEST(SparseLevenbergOptimizer, ReachesTheMinimumOfADenseLevenbergMarquardt) {
  struct Case {
    const char* name;
    int countA, countB, countC, measurements;
    bool withC;
    int fixedA, fixedB, fixedC;
    bool ordered;  // pairs exist, so the block ordering runs
  };
  // In the first case the only B parameter is fixed and there is no C, so no two varying
  // parameters share a measurement and no pairs arise.
  for (const Case& k : {Case{"A only", 5, 1, 0, 30, false, 0, 1, 0, false},
                        Case{"A-B, A-C and B-C", 6, 3, 4, 60, true, 0, 0, 0, true},
                        Case{"with fixed parameters", 6, 3, 4, 60, true, 2, 1, 1, true}}) {
    SCOPED_TRACE(k.name);
    Problem sparse = makeProblem(k.countA, k.countB, k.countC, k.measurements, k.withC, 11,
                                 k.fixedA, k.fixedB, k.fixedC);
    // Copied before the sparse run changes its problem, so that both optimizers start from the
    // same point.
    Problem dense = sparse;
    const Problem start = sparse;

    ProblemOptimizer optimizer(sparse);
    optimizer.maxIterations = 500;
    // Far tighter than the 1e-9 comparison below, so that an early stop does not show up as a
    // difference between the two minima.
    optimizer.gradientThreshold = 1e-14;
    optimizer.updateThreshold = 1e-14;
    optimizer.minimize();
    EXPECT_NE(optimizer.status, V3D::StatusIterationLimit);
    bool identity = true;
    for (size_t s = 0; s < optimizer.scalarOrder.size(); ++s) {
      // The last entry, the variable count, also equals its own position, so it does not disturb
      // the check.
      identity = identity && optimizer.scalarOrder[s] == static_cast<int>(s);
    }
    EXPECT_EQ(identity, !k.ordered);
    if (k.ordered) {
      EXPECT_FALSE(optimizer.pairsAB.empty());
      EXPECT_EQ(k.withC, !optimizer.pairsAC.empty());
      EXPECT_EQ(k.withC, !optimizer.pairsBC.empty());
    }

    DenseFunctor functor{dense};
    Eigen::VectorXd x = functor.get();
    Eigen::LevenbergMarquardt<DenseFunctor> lm(functor);
    lm.parameters.xtol = 1e-15;
    lm.parameters.ftol = 1e-15;
    lm.parameters.maxfev = 10000;
    lm.minimize(x);
    // Eigen's last evaluation may have been a rejected trial point, which operator() left in the
    // problem; this writes the accepted solution back.
    functor.set(x);

    EXPECT_LT(maxDifference(sparse, dense), 1e-9);
    // Rules out that the two results agree merely because neither run left the start.
    EXPECT_GT(maxDifference(sparse, start), 1e-2);  // it did move
    // Fixed parameters stay bit for bit.
    for (int i = 0; i < k.fixedA; ++i)
      EXPECT_EQ(sparse.a[static_cast<size_t>(i)], start.a[static_cast<size_t>(i)]);
    for (int i = 0; i < k.fixedB; ++i)
      EXPECT_EQ(sparse.b[static_cast<size_t>(i)], start.b[static_cast<size_t>(i)]);
    for (int i = 0; i < k.fixedC; ++i)
      EXPECT_EQ(sparse.c[static_cast<size_t>(i)], start.c[static_cast<size_t>(i)]);
  }
}

TEST(SparseLevenbergOptimizer, ZeroGradientConvergesInIterationZeroWithoutMoving) {
  Problem p = makeProblem(4, 2, 2, 20, true, 3);
  for (int t = 0; t < p.measurementCount(); ++t) {
    p.targets[static_cast<size_t>(t)] += p.residual(t);  // every residual now exactly 0
  }
  const Problem start = p;
  ProblemOptimizer optimizer(p);
  optimizer.minimize();
  EXPECT_EQ(optimizer.status, V3D::StatusConverged);
  EXPECT_EQ(optimizer.currentIteration, 0);
  EXPECT_EQ(optimizer.saves, 0);
  EXPECT_EQ(maxDifference(p, start), 0.0);
}

// The index lists live in a base built before the optimizer that references them.
struct ScalarLists {
  // One measurement, using A parameter 0 and no B parameter.
  std::vector<int> a{0}, b{-1};
};

// One scalar A parameter x with the residual f(x).
struct ScalarOptimizer : ScalarLists, V3D::SparseLevenbergOptimizer {
  double x, saved = 0.0;
  double (*f)(double);
  double (*df)(double);
  int saves = 0, restores = 0;

  // One residual, one A parameter of size 1 and no B parameters, through the constructor without
  // kind C.
  ScalarOptimizer(double start, double (*f)(double), double (*df)(double))
      : V3D::SparseLevenbergOptimizer(1, 1, 1, 0, 0, a, b), x(start), f(f), df(df) {}
  void computeResiduals(V3D::VectorBlocks& r) override { r[0][0] = f(x); }
  void computeJacobianBlocks(V3D::DenseMatrix& ja, V3D::DenseMatrix&, V3D::DenseMatrix&, int, int,
                             int, int) override {
    ja(0, 0) = df(x);
  }
  double parameterLength() const override { return 1.0; }
  void applyDeltaA(const V3D::VectorBlocks& d) override { x += d[0][0]; }
  void applyDeltaB(const V3D::VectorBlocks&) override {}
  void applyDeltaC(const V3D::VectorBlocks&) override {}
  void saveParameters() override {
    saved = x;
    ++saves;
  }
  void restoreParameters() override {
    x = saved;
    ++restores;
  }
};

TEST(SparseLevenbergOptimizer, SmallStepsStopOnlyFromTheTestIteration) {
  // A linear residual: solved exactly within a few steps, after which every step is 0.
  ScalarOptimizer optimizer(
      0.0, [](double x) { return x - 10.0; }, [](double) { return 1.0; });
  optimizer.gradientThreshold = 0.0;  // never stop on the gradient
  optimizer.updateThreshold = 1.0;    // every step of length below 2 counts as small
  // The derivative is 1, so the first lambda is 1000 and the first step about 10 / 1001 = 0.01.
  // That is already small by the threshold above, yet it must not end the run before the test
  // iteration.
  optimizer.tau = 1e3;
  optimizer.minimize();
  EXPECT_EQ(optimizer.status, V3D::StatusSmallUpdate);
  EXPECT_EQ(optimizer.currentIteration, optimizer.minUpdateTestIteration);
  EXPECT_EQ(optimizer.saves, 10);  // the ten steps before were tried, the small one was not
  EXPECT_DOUBLE_EQ(optimizer.x, 10.0);
}

TEST(SparseLevenbergOptimizer, RejectedStepsRestoreParametersAndCountAsIterations) {
  // x^2 - 4 from 0.1: the undamped Gauss-Newton step jumps to about 20 and is rejected.
  ScalarOptimizer optimizer(
      0.1, [](double x) { return x * x - 4.0; }, [](double x) { return 2.0 * x; });
  // Residual -3.99 and derivative 0.2 give a step of about 0.2 x 3.99 / 0.04 = 19.95, as lambda is
  // only 4e-8. At x = 20.05 the residual is near 398, so the cost rises.
  optimizer.tau = 1e-6;
  optimizer.maxIterations = 1;
  optimizer.minimize();
  EXPECT_EQ(optimizer.restores, 1);
  EXPECT_EQ(optimizer.currentIteration, 1);
  EXPECT_EQ(optimizer.status, V3D::StatusIterationLimit);
  // Compared exactly, since restoring must bring back the saved value and not subtract the step
  // again.
  EXPECT_EQ(optimizer.x, 0.1);
  EXPECT_DOUBLE_EQ(optimizer.lambda, 10.0 * 1e-6 * 0.04);  // tau x (2 x 0.1)^2, raised once

  // Given more iterations the damping grows until steps are accepted, and the run ends at the
  // root with the last accepted parameters.
  optimizer.maxIterations = 200;
  optimizer.minimize();
  // The counter still holds the 1 of the first run, so this asks for at least one further
  // rejection.
  EXPECT_GT(optimizer.restores, 1);
  EXPECT_NEAR(optimizer.x, 2.0, 1e-9);
  EXPECT_GE(optimizer.lambda, 1e-10);
}

TEST(LevenbergOptimizerCommon, LambdaScheduleHasAFloor) {
  struct Common : V3D::LevenbergOptimizerCommon {
  } c;
  // A tenth of this is 3e-11, below the floor of 1e-10.
  c.lambda = 3e-10;
  c.lowerLambda(0.5);
  EXPECT_DOUBLE_EQ(c.lambda, 1e-10);
  c.lowerLambda(0.5);
  EXPECT_EQ(c.lambda, 1e-10);
  c.raiseLambda();
  EXPECT_DOUBLE_EQ(c.lambda, 1e-9);
}

TEST(SparseLevenbergOptimizer, FailedFactorisationsEndAtTheIterationLimitUnchanged) {
  // A C parameter no measurement uses has an empty normal block; without damping the
  // factorisation meets a zero pivot every time.
  Problem p = makeProblem(3, 1, 2, 12, false, 4);
  const Problem start = p;
  ProblemOptimizer optimizer(p);
  // The first lambda is then 0, and raising it after a failure gives 10 x 0 = 0, so damping never
  // fills the empty block.
  optimizer.tau = 0.0;
  optimizer.maxIterations = 5;
  optimizer.minimize();
  EXPECT_EQ(optimizer.status, V3D::StatusIterationLimit);
  EXPECT_EQ(optimizer.currentIteration, 5);
  // A failed factorisation yields no step to try, so the parameters are not even saved.
  EXPECT_EQ(optimizer.saves, 0);
  EXPECT_EQ(maxDifference(p, start), 0.0);
}

TEST(SparseLevenbergOptimizer, FixedParametersTakeNoPairs) {
  Problem p = makeProblem(4, 2, 2, 24, true, 8);
  p.fixedA = 2;
  ProblemOptimizer optimizer(p);
  // The pairs are filled at the start of minimize(), so the run need not converge.
  optimizer.maxIterations = 3;
  optimizer.minimize();
  for (int t = 0; t < p.measurementCount(); ++t) {
    const bool fixedA = p.indexA[static_cast<size_t>(t)] < 2;
    if (fixedA) {
      EXPECT_EQ(optimizer.pairIndexAB[static_cast<size_t>(t)], -1);
      EXPECT_EQ(optimizer.pairIndexAC[static_cast<size_t>(t)], -1);
    } else {
      // The A-C index is not checked here, because every third measurement has no C parameter and
      // so no such pair.
      EXPECT_GE(optimizer.pairIndexAB[static_cast<size_t>(t)], 0);
    }
  }
  for (const auto& [a, b] : optimizer.pairsAB) EXPECT_LT(a, 2);  // varying indices 0 and 1
}

TEST(SparseLevenbergOptimizer, NothingToOptimiseConvergesAtOnce) {
  Problem p = makeProblem(2, 1, 0, 4, false, 2);
  // Both A parameters and the only B are fixed and there is no C, which leaves no variables.
  p.fixedA = 2, p.fixedB = 1;
  ProblemOptimizer optimizer(p);
  optimizer.minimize();
  EXPECT_EQ(optimizer.status, V3D::StatusConverged);
  EXPECT_EQ(optimizer.saves, 0);
}

TEST(SparseLevenbergOptimizer, RefusesIndicesBeyondTheCounts) {
  Problem p = makeProblem(2, 1, 0, 4, false, 2);
  // Valid indices are 0 and 1. It is changed only after makeProblem, which itself uses the indices
  // to compute the targets.
  p.indexA[1] = 2;
  ProblemOptimizer optimizer(p);
  // The constructor accepts the bad list; the check belongs to minimize().
  EXPECT_THROW(optimizer.minimize(), V3D::Exception);
}

}  // namespace
