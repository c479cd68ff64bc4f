#include <glog/logging.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "at/orientation/bundle_adjustment_internal.h"
#include "core/blas_threads.h"
#include "core/thread_count.h"

namespace KVT {

namespace {

bool finite(const double* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Keeps Ceres's warnings and information off the error stream, once per process, without
// glog's own log files or its "Logging before InitGoogleLogging" line.
void quietCeresLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("lvx");
  });
}

// Prints the cost of each iteration on one line.
class MyIterationCallback : public ceres::IterationCallback {
 public:
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    std::cout << "[" << summary.iteration << "] " << summary.cost << " " << std::flush;
    return ceres::SOLVER_CONTINUE;
  }
};

// Moves every pose centre and point by minus the mean of the centres, and back; a value the
// solver did not change gets its exact original back.
class PositionShift {
 public:
  PositionShift(std::vector<CeresPose>& poses, std::vector<KVT::Vec3>& points)
      : poses_(poses), points_(points) {
    if (poses.empty()) return;
    for (const CeresPose& p : poses)
      for (int i = 0; i < 3; ++i) origin_[i] += p[3 + i] / static_cast<double>(poses.size());
    for (CeresPose& p : poses) {
      for (int i = 0; i < 3; ++i) p[3 + i] -= origin_[i];
      shiftedPoses_.push_back(p);
    }
    for (KVT::Vec3& x : points) {
      for (int i = 0; i < 3; ++i) x[i] -= origin_[i];
      shiftedPoints_.push_back(x);
    }
  }

  void restore(std::vector<CeresPose>& poses, std::vector<KVT::Vec3>& points) const {
    if (shiftedPoses_.empty()) return;
    for (std::size_t k = 0; k < poses.size(); ++k)
      for (int i = 0; i < 3; ++i)
        poses[k][3 + i] = poses[k][3 + i] == shiftedPoses_[k][3 + i] ? poses_[k][3 + i]
                                                                     : poses[k][3 + i] + origin_[i];
    for (std::size_t k = 0; k < points.size(); ++k)
      for (int i = 0; i < 3; ++i)
        points[k][i] =
            points[k][i] == shiftedPoints_[k][i] ? points_[k][i] : points[k][i] + origin_[i];
  }

 private:
  const std::vector<CeresPose> poses_;  // the originals
  const std::vector<KVT::Vec3> points_;
  std::vector<CeresPose> shiftedPoses_;
  std::vector<KVT::Vec3> shiftedPoints_;
  KVT::Vec3 origin_{0, 0, 0};
};

// Ends the solve once `steps` successful steps in a row have left every tie point on the same
// side of the inlier threshold. Under the arctangent loss a measure beyond the threshold keeps
// drifting along the loss's flat tail, a little less at every step, so that the relative cost
// change stays above the function tolerance long after the points to keep are known.
class InlierSettling : public ceres::IterationCallback {
 public:
  InlierSettling(const std::vector<CeresPose>& poses, const std::vector<KVT::Vec3>& points,
                 const std::vector<CeresCamera>& cameras,
                 const std::vector<PoseObservation>& observations, std::size_t controlPointCount,
                 double threshold, int steps)
      : poses_(poses),
        points_(points),
        cameras_(cameras),
        observations_(observations),
        controlPointCount_(controlPointCount),
        squaredThreshold_(threshold * threshold),
        steps_(steps) {}

  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    if (!summary.step_is_successful) return ceres::SOLVER_CONTINUE;
    std::vector<char> out(points_.size(), 0);
    for (const PoseObservation& o : observations_) {
      const auto point = static_cast<std::size_t>(o.point);
      if (point < controlPointCount_ || out[point]) continue;
      const CeresPose& pose = poses_[static_cast<std::size_t>(o.pose)];
      const CeresCamera& c = cameras_[static_cast<std::size_t>(o.camera)];
      double r[2];
      reprojectionResidual(o.position.data(), pose.data(), pose.data() + 3, c.data() + 2, c.data(),
                           c.data() + 3, c.data() + 6, points_[point].data(), r);
      // A residual that is not a number counts as out, as the erasing would treat it.
      out[point] = !(r[0] * r[0] + r[1] * r[1] <= squaredThreshold_);
    }
    settled_ = summary.iteration > 0 && out == out_ ? settled_ + 1 : 0;
    out_.swap(out);
    return settled_ >= steps_ ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
  }

 private:
  const std::vector<CeresPose>& poses_;
  const std::vector<KVT::Vec3>& points_;
  const std::vector<CeresCamera>& cameras_;
  const std::vector<PoseObservation>& observations_;
  std::size_t controlPointCount_;
  double squaredThreshold_;
  int steps_;
  int settled_ = 0;
  std::vector<char> out_;
};

}  // namespace

int solverThreadCount(std::size_t observations) {
  // Every point's elimination adds into the cells of the reduced camera matrix under a lock per
  // cell, and every point takes the cells of the shared camera and of the poses that see it, so
  // the threads queue on the same few locks. Measured on this suite's blocks, a second thread
  // only paid from about 50 000 observations on: below that the adjustment took as long or longer
  // on 2 to 8 threads than on one, for two to three times the processor time (an adjustment of
  // 13 000 observations with its intrinsics: 0.46 s on one thread, 0.56 to 0.79 s on 2 to 8). The
  // sums into a cell also come in the order the threads take it, so a problem solved on one
  // thread comes out the same on every machine.
  constexpr std::size_t kObservationsPerThread = 50000;
  const std::size_t useful = std::max<std::size_t>(1, observations / kObservationsPerThread);
  return static_cast<int>(std::min<std::size_t>(useful, KVT::getMaxThreads()));
}

BoundedParameterization::BoundedParameterization(const double* origin, double radius)
    : origin_{origin[0], origin[1], origin[2]}, radius_(radius) {}

bool BoundedParameterization::Plus(const double* x, const double* delta, double* xPlusDelta) const {
  double y[3], distance2 = 0;
  for (int i = 0; i < 3; ++i) {
    y[i] = x[i] + delta[i];
    distance2 += (y[i] - origin_[i]) * (y[i] - origin_[i]);
  }
  if (distance2 < radius_ * radius_) {
    for (int i = 0; i < 3; ++i) xPlusDelta[i] = y[i];
    return true;
  }
  const double k = radius_ / std::sqrt(distance2);
  for (int i = 0; i < 3; ++i) xPlusDelta[i] = (1 - k) * origin_[i] + k * y[i];
  return true;
}

bool BoundedParameterization::PlusJacobian(const double*, double* jacobian) const {
  for (int i = 0; i < 9; ++i) jacobian[i] = i % 4 == 0 ? 1.0 : 0.0;
  return true;
}

bool BoundedParameterization::Minus(const double* y, const double* x, double* yMinusX) const {
  for (int i = 0; i < 3; ++i) yMinusX[i] = y[i] - x[i];
  return true;
}

bool BoundedParameterization::MinusJacobian(const double*, double* jacobian) const {
  for (int i = 0; i < 9; ++i) jacobian[i] = i % 4 == 0 ? 1.0 : 0.0;
  return true;
}

ceres::LossFunction* makeArctanLossModified(double inlierThreshold) {
  const double scale = 1.5 * inlierThreshold;
  return new ceres::ArctanLoss(scale * scale);
}

int solveBundleAdjustment(std::vector<CeresPose>& poses, std::vector<KVT::Vec3>& points,
                          std::vector<CeresCamera>& cameras,
                          const std::vector<PoseObservation>& observations,
                          std::size_t controlPointCount, const BundleAdjustmentOptions& options,
                          int iterations, bool verbose) {
  if (options.optimizeSubCenter || options.optimizeSubRotation) {
    std::cout << "Error: subpose optimization not available" << std::endl;
    return -1;
  }
  for (const PoseObservation& o : observations) {
    const auto inside = [](int index, std::size_t size) {
      return index >= 0 && static_cast<std::size_t>(index) < size;
    };
    if (!inside(o.pose, poses.size()) || !inside(o.point, points.size()) ||
        !inside(o.camera, cameras.size())) {
      std::cout << "Error: an image observation refers to a pose, point or camera that does not "
                   "exist"
                << std::endl;
      return -1;
    }
    if (!finite(o.position.data(), 2)) {
      std::cout << "Error: an image observation is not a number" << std::endl;
      return -1;
    }
  }
  for (const CeresPose& p : poses)
    if (!finite(p.data(), p.size())) {
      std::cout << "Error: a pose is not a number" << std::endl;
      return -1;
    }
  for (const CeresCamera& c : cameras)
    if (!finite(c.data(), c.size())) {
      std::cout << "Error: a camera parameter is not a number" << std::endl;
      return -1;
    }
  for (const KVT::Vec3& x : points)
    if (!finite(x.data(), 3)) {
      std::cout << "Error: a point position is not a number" << std::endl;
      return -1;
    }

  // Small BLAS calls: one thread. Inside a parallel loop the count is left alone, as the loop's
  // threads would race to set it: the loop's owner keeps it at one (the orientation stage does).
  std::optional<KVT::ScopedBlasThreads> singleThreadedBlas;
  if (!omp_in_parallel()) singleThreadedBlas.emplace(1);
  const auto start = std::chrono::steady_clock::now();
  // The residuals depend on positions only through X - c: solving about the centres' mean keeps
  // far-off (geocentric) coordinates from swamping the precision and the relative tolerances.
  const PositionShift shift(poses, points);
  if (verbose) std::cout << "Building optimization problem ... " << std::flush;
  ceres::Problem problem;
  const bool fixedCameras = !options.optimizeFocal && !options.optimizePrincipal &&
                            !options.optimizeRadial && !options.optimizeTangential;
  ceres::LossFunction* loss =
      options.inlierThreshold != 0 ? makeArctanLossModified(options.inlierThreshold) : nullptr;
  bool lossUsed = false;
  for (const PoseObservation& o : observations) {
    CeresPose& pose = poses[static_cast<std::size_t>(o.pose)];
    CeresCamera& camera = cameras[static_cast<std::size_t>(o.camera)];
    double* rotation = pose.data();
    double* center = pose.data() + 3;
    double* focal = camera.data() + 2;
    double* principal = camera.data();
    double* radial = camera.data() + 3;
    double* tangential = camera.data() + 6;
    const auto point = static_cast<std::size_t>(o.point);
    if (point < controlPointCount) {
      auto* cost =
          new ceres::AutoDiffCostFunction<CeresReprojectionErrorFixedPoint, 2, 3, 3, 1, 2, 3, 2>(
              new CeresReprojectionErrorFixedPoint{o.position.data(), points[point].data()});
      problem.AddResidualBlock(cost, nullptr, rotation, center, focal, principal, radial,
                               tangential);
    } else if (fixedCameras) {
      auto* cost = new ceres::AutoDiffCostFunction<CeresReprojectionErrorFixedCamera, 2, 3, 3, 3>(
          new CeresReprojectionErrorFixedCamera{o.position.data(), camera.data()});
      problem.AddResidualBlock(cost, loss, rotation, center, points[point].data());
      lossUsed = lossUsed || loss;
    } else {
      auto* cost = new ceres::AutoDiffCostFunction<CeresReprojectionErrorMutablePoint, 2, 3, 3, 1,
                                                   2, 3, 2, 3>(
          new CeresReprojectionErrorMutablePoint{o.position.data()});
      problem.AddResidualBlock(cost, loss, rotation, center, focal, principal, radial, tangential,
                               points[point].data());
      lossUsed = lossUsed || loss;
    }
  }
  // A loss that no residual took is not the problem's to delete.
  std::unique_ptr<ceres::LossFunction> unusedLoss(lossUsed ? nullptr : loss);

  // Blocks that no residual uses are not part of the problem: Ceres must not hear of them.
  const auto setConstant = [&problem](double* block) {
    if (problem.HasParameterBlock(block)) problem.SetParameterBlockConstant(block);
  };
  for (CeresPose& pose : poses) {
    if (!options.optimizeRotation) setConstant(pose.data());
    if (!options.optimizeCenter) setConstant(pose.data() + 3);
    if (options.centerBound != 0 && problem.HasParameterBlock(pose.data() + 3))
      problem.SetManifold(pose.data() + 3,
                          new BoundedParameterization(pose.data() + 3, options.centerBound));
  }
  for (CeresCamera& camera : cameras) {
    if (!options.optimizeFocal) setConstant(camera.data() + 2);
    if (!options.optimizePrincipal) setConstant(camera.data());
    if (!options.optimizeRadial) setConstant(camera.data() + 3);
    if (!options.optimizeTangential) setConstant(camera.data() + 6);
  }

  ceres::Solver::Options solverOptions;
  solverOptions.linear_solver_type = ceres::SPARSE_SCHUR;
  solverOptions.preconditioner_type = ceres::JACOBI;
  solverOptions.max_num_iterations = iterations / 2;
  solverOptions.max_solver_time_in_seconds = 1e32;
  // Inside a parallel loop (the refinements of pairs and triplets) the loop already keeps every
  // core busy: a team of solver threads for each small adjustment would only be started, waited
  // for and stopped again, on cores that have other work.
  solverOptions.num_threads = omp_in_parallel() ? 1 : solverThreadCount(observations.size());
  solverOptions.function_tolerance = 1e-8;
  solverOptions.parameter_tolerance =
      options.parameterTolerance != 0 ? options.parameterTolerance : 1e-8;
  solverOptions.minimizer_progress_to_stdout = false;
  if (verbose)
    std::cout << "done in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " seconds" << std::endl;
  quietCeresLogging();
  MyIterationCallback callback;
  if (verbose) solverOptions.callbacks.push_back(&callback);
  std::optional<InlierSettling> settling;
  if (options.settledSteps > 0 && options.inlierThreshold > 0) {
    // The callback reads the values of each step from the arrays.
    solverOptions.update_state_every_iteration = true;
    settling.emplace(poses, points, cameras, observations, controlPointCount,
                     options.inlierThreshold, options.settledSteps);
    solverOptions.callbacks.push_back(&*settling);
  }

  ceres::Solver::Summary summary;
  ceres::Solve(solverOptions, &problem, &summary);
  if (verbose) std::cout << std::endl << summary.BriefReport() << std::endl;

  shift.restore(poses, points);
  bool usable = summary.IsSolutionUsable();
  // A solution with numbers that are not finite is no solution.
  for (const CeresPose& p : poses) usable = usable && finite(p.data(), p.size());
  for (const CeresCamera& c : cameras) usable = usable && finite(c.data(), c.size());
  for (const KVT::Vec3& x : points) usable = usable && finite(x.data(), 3);
  if (usable) return summary.num_successful_steps + summary.num_unsuccessful_steps;
  if (verbose && !summary.message.empty())
    std::cerr << "Ceres error: " << summary.message << std::endl;
  return -2;
}

}  // namespace KVT
