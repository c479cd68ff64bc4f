// The rotation averaging on pose graphs of aerial blocks (parallel strips, about 10 and about 20
// neighbours per pose, 1 degree of noise on every relative rotation): per size the time of the
// spectral step and of the refinement, the Arnoldi products and the growth of the time per
// doubling of the size; beside them, on the same input, the dense eigen decomposition of A^T A
// (Eigen, up to 1000 poses) with the largest rotation difference, and Ceres minimising the same
// weighted chordal cost from the same start, with both final costs and times. Last, the spectral
// step with the process's default BLAS threads against one BLAS thread.
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "at/global/rotation_averaging_testing.h"
#include "at/global/sparse/sparse_svd_internal.h"
#include "at/global/spectral_rotation_averaging.h"
#include "at/global/spectral_rotation_averaging_internal.h"
#include "at/global/weighted_rotation_refinement.h"
#include "core/blas_threads.h"

using namespace KVT;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kDegree = M_PI / 180.0;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double largestAngle(const std::vector<KVT::Matrix_3>& a, const std::vector<KVT::Matrix_3>& b) {
  double worst = 0.0;
  for (size_t p = 0; p < a.size(); ++p) {
    worst = std::max(worst, lvx::testing::angleBetween(a[p], b[p]));
  }
  return worst;
}

// The rotations from the three smallest eigenvectors of the dense A^T A.
std::vector<KVT::Matrix_3> denseSpectral(const RelativeRotationInput& input) {
  const V3D::ColumnCompressedMatrix a = rotationSystemMatrix(input);
  Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(a.rows(), a.columns());
  for (int c = 0; c < a.columns(); ++c) {
    for (int s = a.columnStarts()[static_cast<size_t>(c)];
         s < a.columnStarts()[static_cast<size_t>(c) + 1]; ++s) {
      dense(a.rowIndices()[static_cast<size_t>(s)], c) += a.values()[static_cast<size_t>(s)];
    }
  }
  const Eigen::MatrixXd normal = dense.transpose() * dense;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(normal);
  V3D::DenseMatrix vectors(a.columns(), 3);
  for (int r = 0; r < a.columns(); ++r) {
    for (int c = 0; c < 3; ++c) vectors(r, c) = solver.eigenvectors()(r, c);
  }
  return rotationsFromNullVectors(vectors, input.n);
}

// w (P_j - Y P_i) with each pose rotation as an angle-axis vector.
struct ChordalResidual {
  KVT::Matrix_3 y;
  double w;
  template <class T>
  bool operator()(const T* ai, const T* aj, T* residual) const {
    T pi[9], pj[9];  // column by column
    ceres::AngleAxisToRotationMatrix(ai, pi);
    ceres::AngleAxisToRotationMatrix(aj, pj);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        T ypi = T(0.0);
        for (int k = 0; k < 3; ++k) ypi += y(r, k) * pi[3 * c + k];
        residual[3 * r + c] = T(w) * (pj[3 * c + r] - ypi);
      }
    }
    return true;
  }
};

std::vector<KVT::Matrix_3> ceresRefinement(const RelativeRotationInput& input,
                                           const std::vector<KVT::Matrix_3>& start) {
  std::vector<std::array<double, 3>> angleAxis(start.size());
  for (size_t p = 0; p < start.size(); ++p) {
    ceres::RotationMatrixToAngleAxis(start[p].data(), angleAxis[p].data());
  }
  ceres::Problem problem;
  for (size_t k = 0; k < input.size(); ++k) {
    auto* cost = new ceres::AutoDiffCostFunction<ChordalResidual, 9, 3, 3>(
        new ChordalResidual{input.rotations[k], input.weights[k]});
    problem.AddResidualBlock(cost, nullptr,
                             angleAxis[static_cast<size_t>(input.pairs[k].first)].data(),
                             angleAxis[static_cast<size_t>(input.pairs[k].second)].data());
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.num_threads = 1;
  options.max_num_iterations = 200;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  std::vector<KVT::Matrix_3> result(start.size());
  for (size_t p = 0; p < start.size(); ++p) {
    ceres::AngleAxisToRotationMatrix(angleAxis[p].data(), result[p].data());
  }
  return result;
}

}  // namespace

int main() {
  std::printf("%6s %5s %10s %9s %7s %9s %9s %8s | %8s %8s %9s | %9s %10s %8s %8s\n", "poses",
              "neigh", "spectral_s", "products", "growth", "refine_s", "mean_deg", "max_deg",
              "dense_s", "x_faster", "max_rad", "cost", "ceres_cost", "ceres_s", "time_x");
  for (int reach : {2, 3}) {
    double previousTime = 0.0;
    int previousSize = 0;
    for (int n : {100, 300, 1000, 3000, 5000}) {
      const lvx::testing::PoseGraph g = lvx::testing::stripGraph(n, reach, 1.0 * kDegree, 0.0, 7);

      V3D::DenseVector values;
      V3D::DenseMatrix vectors;
      V3D::ArnoldiStatistics statistics;
      V3D::computeSparseSVD(rotationSystemMatrix(g.input), V3D::SmallestMagnitude, 3, values,
                            vectors, {1e-6, 100000, -1}, statistics);

      std::vector<KVT::Matrix_3> rotations;
      Clock::time_point start = Clock::now();
      spectralRotationAveraging(g.input, rotations);
      const double spectralTime = seconds(start);
      const std::vector<KVT::Matrix_3> spectral = rotations;
      start = Clock::now();
      refineRotationsWeightedLM(g.input, rotations);
      const double refineTime = seconds(start);

      double mean = 0.0, worst = 0.0;
      for (double e : lvx::testing::alignedRotationErrors(rotations, g.truth)) {
        mean += e / n;
        worst = std::max(worst, e);
      }
      const double growth = previousSize
                                ? std::pow(spectralTime / previousTime,
                                           1.0 / std::log2(static_cast<double>(n) / previousSize))
                                : 0.0;
      previousTime = spectralTime;
      previousSize = n;

      double denseTime = 0.0, denseDifference = 0.0;
      if (n <= 1000) {
        start = Clock::now();
        const std::vector<KVT::Matrix_3> dense = denseSpectral(g.input);
        denseTime = seconds(start);
        denseDifference = largestAngle(dense, spectral);
      }
      double ceresTime;
      std::vector<KVT::Matrix_3> ceres;
      {
        KVT::ScopedBlasThreads single(1);  // its sparse factorisation is no faster on more
        start = Clock::now();
        ceres = ceresRefinement(g.input, spectral);
        ceresTime = seconds(start);
      }

      // x_faster: dense time over spectral time; time_x: refinement time over Ceres's.
      std::printf(
          "%6d %5.1f %10.3f %9lld %7.2f %9.3f %9.3f %8.3f | %8.2f %8.1f %9.1e | %9.4f "
          "%10.4f %8.3f %8.2f\n",
          n, lvx::testing::meanNeighbourCount(g), spectralTime, statistics.products, growth,
          refineTime, mean / kDegree, worst / kDegree, denseTime, denseTime / spectralTime,
          denseDifference, weightedChordalCost(g.input, rotations),
          weightedChordalCost(g.input, ceres), ceresTime, refineTime / std::max(ceresTime, 1e-9));
      std::fflush(stdout);
    }
  }

  // The spectral step alone with the default BLAS threads and with one.
  const lvx::testing::PoseGraph g = lvx::testing::stripGraph(1000, 3, 1.0 * kDegree, 0.0, 7);
  std::vector<KVT::Matrix_3> rotations;
  Clock::time_point start = Clock::now();
  spectralRotationAveraging(g.input, rotations);
  const double defaultThreads = seconds(start);
  double oneThread;
  {
    KVT::ScopedBlasThreads single(1);
    start = Clock::now();
    spectralRotationAveraging(g.input, rotations);
    oneThread = seconds(start);
  }
  std::printf(
      "\n1000 poses: spectral step %.3f s with %d BLAS threads, %.3f s with 1 (ratio %.2f)\n",
      defaultThreads, KVT::blasThreadCount(), oneThread, defaultThreads / oneThread);
  return 0;
}
