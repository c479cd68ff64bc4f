/*
 * Prints measurements for reading by eye and asserts nothing about them. One run takes its graph
 * from environment variables and reports time, error and cost of the spectral estimate before and
 * after refinement. The other starts the sparse optimizer from chained rotations and prints its
 * progress on a small fixed graph.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <iostream>
#include "at/global/rotation_averaging_testing.h"
#include "at/global/spectral_rotation_averaging.h"
#include "at/global/weighted_rotation_refinement.h"

TEST(Experiment, Full) {
  // N, R and NOISE must be set, because getenv returns null for a missing variable and the
  // conversions need a string. OUT may be missing and then counts as 0.
  int n = std::atoi(getenv("N")), reach = std::atoi(getenv("R"));
  double noise = std::atof(getenv("NOISE"));
  double outl = getenv("OUT") ? std::atof(getenv("OUT")) : 0.0;
  auto g = lvx::testing::stripGraph(n, reach, noise, outl, 1);
  std::vector<Matrix_3> r;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = spectralRotationAveraging(g.input, r);
  double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Captures r by reference, so the same lambda describes the spectral result first and the
  // refined one later.
  auto report = [&](const char* what) {
    auto e = lvx::testing::alignedRotationErrors(r, g.truth);
    double mx = 0, mean = 0;
    for (double x : e) {
      mx = std::max(mx, x);
      mean += x;
    }
    mean /= e.size();
    // 57.3 converts radians to degrees approximately: 0.01 prints as 0.573.
    std::cout << what << " mean " << mean * 57.3 << " max " << mx * 57.3 << " cost "
              << weightedChordalCost(g.input, r) << std::endl;
  };
  std::cout << "spectral ok " << ok << " time " << sec << std::endl;
  report("spectral");
  t0 = std::chrono::steady_clock::now();
  refineRotationsWeightedLM(g.input, r);
  sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "refine time " << sec << std::endl;
  report("refined");
}
TEST(Experiment, Debug) {
  // The noise of 0.0174533 radians is one degree.
  auto g = lvx::testing::stripGraph(50, 3, 0.0174533, 0.0, 1);
  std::vector<Matrix_3> r;
  r = chainRotationsAlongMaximumSpanningTree(g.input);
  std::cout << "start cost " << weightedChordalCost(g.input, r) << std::endl;
  const int m = g.input.size();
  // Each pair fills two places, its first pose at k and its second at m + k, told apart by 0 or 1
  // in pb. With m = 3, pair 1 fills places 1 and 4.
  std::vector<int> pa(2 * m), pb(2 * m);
  for (int k = 0; k < m; ++k) {
    pa[k] = g.input.pairs[k].first;
    pa[m + k] = g.input.pairs[k].second;
    pb[k] = 0;
    pb[m + k] = 1;
  }
  SparseWeightedRotationOptimizer opt(pa, pb, r, g.input.rotations, g.input.weights);
  V3D::optimizerVerbosity = 2;
  opt.maxIterations = 50;
  opt.minimize();
  std::cout << "end cost " << weightedChordalCost(g.input, r) << std::endl;
  std::cout << "status " << opt.status << " it " << opt.currentIteration << std::endl;
}
