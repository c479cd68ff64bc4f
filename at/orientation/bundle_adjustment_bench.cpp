// The bundle adjustment beside a plain Ceres problem of the same size: one 6-parameter pose block
// and one point block per residual, intrinsics constant, the same loss, solver, tolerances and
// threads. Time per iteration on the surveyed block (8 photos, 14 000 points) and on a synthetic
// block of 200 photos and 100 000 points, with the ratio ours / plain. Then the surveyed block with
// 3 700 points and its intrinsics adjusted under each thread limit, and 64 pair refinements on
// all cores with the solver at the tool's thread count inside the loop, and at one thread.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "at/base/reprojection.h"
#include "at/orientation/bundle_adjustment.h"
#include "at/orientation/bundle_adjustment_internal.h"
#include "at/orientation/pair_refinement.h"
#include "at/orientation/relative_pose_testing.h"
#include "core/thread_count.h"
#include "testing/surveyed_block.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using Clock = std::chrono::steady_clock;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;
constexpr double kDegree = M_PI / 180;
constexpr double kInlierThreshold = 2;  // pixels
constexpr int kIterations = 10;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void printLoad() {
  double load[1];
  if (getloadavg(load, 1) == 1) std::printf("load average %.1f\n", load[0]);
}

// Poses turned by 0.5 degree and moved by `shift` metres, then the points re-triangulated.
void perturb(KVT::Calib& at, double shift, std::mt19937& rng) {
  std::normal_distribution<double> g(0, 1);
  for (KVT::Pose& pose : at.poses) {
    pose.transform.rotation = lvx::testing::rotationAbout({g(rng), g(rng), g(rng)}, 0.5 * kDegree) *
                              pose.transform.rotation;
    const KVT::Vec3 d{g(rng), g(rng), g(rng)};
    pose.transform.center = pose.transform.center + (shift / KVT::norm(d)) * d;
  }
  KVT::triangulatePoints(at, at.tiePoints);
}

// The surveyed block with `count` tie points at 8 to 20 m, each seen by 2 to 5 consecutive
// photos with 0.5 pixel of noise.
std::optional<KVT::Calib> surveyedProblem(int count, std::mt19937& rng) {
  auto surveyed = lvx::testing::herzJesusBlock({true, 0, 0});
  if (!surveyed) return std::nullopt;
  KVT::Calib at = surveyed->calib;
  at.tiePoints.clear();
  for (KVT::Pose& pose : at.poses)
    pose.transform.rotation = nearestRotationMatrix(pose.transform.rotation);
  const KVT::Camera& camera = at.cameras[0];
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, 0.5);
  const int photos = static_cast<int>(at.photos.size());
  while (static_cast<int>(at.tiePoints.size()) < count) {
    const int seen = 2 + static_cast<int>(unit(rng) * 4);
    const int first = static_cast<int>(unit(rng) * (photos + 1 - seen));
    const KVT::Photo& photo = *at.photos.find(first);
    const KVT::RigidTransform& pose = at.poses.find(photo.poseId)->transform;
    const KVT::Vec2 n = camera.undistortNormalized(
        camera.pixelToNormalized({unit(rng) * camera.width, unit(rng) * camera.height}));
    const double depth = 8 + 12 * unit(rng);
    KVT::CalibPoint point;
    point.position =
        pose.rotation.transposed() * KVT::Vec3{n[0] * depth, n[1] * depth, depth} + pose.center;
    bool visible = true;
    for (int id = first; id < first + seen && visible; ++id) {
      double z = 0;
      const KVT::Vec2 p = at.projectWithPose(*at.photos.find(id), point.position, z);
      visible = z > 0 && p[0] >= 0 && p[0] < camera.width && p[1] >= 0 && p[1] < camera.height;
      point.measures.push_back({-1, id, p[0] + noise(rng), p[1] + noise(rng)});
    }
    if (visible) at.tiePoints.push_back(point);
  }
  perturb(at, 0.1, rng);
  return at;
}

// 200 photos (10 strips of 20) and 100 000 tie points.
KVT::Calib syntheticProblem(std::mt19937& rng) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 10;
  options.photosPerStrip = 20;
  options.tiePoints = 100000;
  options.pixelNoise = 0.5;
  options.outlierFraction = 0.02;
  KVT::Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  perturb(at, 0.5, rng);
  return at;
}

// The plain problem's residual: the same projection with the intrinsics as constants.
struct PlainResidual {
  KVT::Vec2 observation;
  double focal, cx, cy, k1, k2, k3, p1, p2;

  template <typename T>
  bool operator()(const T* pose, const T* point, T* residual) const {
    const T d[3] = {point[0] - pose[3], point[1] - pose[4], point[2] - pose[5]};
    T p[3];
    ceres::AngleAxisRotatePoint(pose, d, p);
    const T x = p[0] / p[2], y = p[1] / p[2];
    const T r2 = x * x + y * y;
    const T g = ((k3 * r2 + k2) * r2 + k1) * r2 + 1.0;
    const T xd = g * x + 2.0 * p2 * x * y + p1 * (r2 + 2.0 * x * x);
    const T yd = g * y + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * y * y);
    residual[0] = observation[0] - (focal * xd + cx);
    residual[1] = observation[1] - (focal * yd + cy);
    return true;
  }
};

struct Timing {
  double seconds = 0;
  int iterations = 0;
  double perIteration() const { return iterations > 0 ? seconds / iterations : 0; }
};

Timing plainProblem(const KVT::Calib& at) {
  std::vector<std::array<double, 6>> poses;
  for (const KVT::Pose& pose : at.poses) {
    const KVT::Vec3 w = rotationToAngleAxis(pose.transform.rotation);
    const KVT::Vec3& c = pose.transform.center;
    poses.push_back({w[0], w[1], w[2], c[0], c[1], c[2]});
  }
  std::vector<KVT::Vec3> points;
  for (const KVT::CalibPoint& p : at.tiePoints) points.push_back(p.position);

  const auto start = Clock::now();
  ceres::Problem problem;
  ceres::LossFunction* loss = makeArctanLossModified(kInlierThreshold);
  for (std::size_t i = 0; i < at.tiePoints.size(); ++i)
    for (const KVT::ImageMeasure& m : at.tiePoints[i].measures) {
      const KVT::Photo& photo = *at.photos.find(m.photoId);
      const KVT::Camera& c = *at.cameras.find(photo.cameraId);
      const KVT::Distortion& d = c.distortion;
      const auto pose = static_cast<std::size_t>(at.poses.find(photo.poseId) - at.poses.begin());
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PlainResidual, 2, 6, 3>(
                                   new PlainResidual{{m.x, m.y},
                                                     c.focalLength,
                                                     c.principalPoint[0],
                                                     c.principalPoint[1],
                                                     d.K1,
                                                     d.K2,
                                                     d.K3,
                                                     d.P1,
                                                     d.P2}),
                               loss, poses[pose].data(), points[i].data());
    }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_SCHUR;
  options.preconditioner_type = ceres::JACOBI;
  options.max_num_iterations = kIterations;
  options.num_threads = solverThreadCount(static_cast<std::size_t>(problem.NumResidualBlocks()));
  options.function_tolerance = 1e-8;
  options.parameter_tolerance = 1e-8;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  return {seconds(start), summary.num_successful_steps + summary.num_unsuccessful_steps};
}

Timing ourProblem(KVT::Calib at, bool intrinsics = false) {
  BundleAdjustmentOptions options;
  options.inlierThreshold = kInlierThreshold;
  options.optimizeFocal = intrinsics;
  options.optimizeRadial = intrinsics;
  const auto start = Clock::now();
  const int iterations = runBundleAdjustment(0, at, options, 2 * kIterations, false);
  return {seconds(start), iterations};
}

// The load of this shared machine swings: the two problems run in turn, three times each, and
// the fastest run of each counts.
void compare(const char* name, const KVT::Calib& at) {
  std::size_t measures = 0;
  for (const KVT::CalibPoint& p : at.tiePoints) measures += p.measures.size();
  Timing ours, plain;
  const auto faster = [](const Timing& a, const Timing& b) {
    return b.iterations > 0 && (a.iterations <= 0 || b.perIteration() < a.perIteration());
  };
  for (int run = 0; run < 3; ++run) {
    if (const Timing t = ourProblem(at); faster(ours, t)) ours = t;
    if (const Timing t = plainProblem(at); faster(plain, t)) plain = t;
  }
  std::printf(
      "%s: %zu photos, %zu points, %zu measures, %d threads, fastest of 3 runs\n"
      "  ours  %.3f s for %d iterations, %.1f ms per iteration\n"
      "  plain %.3f s for %d iterations, %.1f ms per iteration\n"
      "  ratio ours / plain per iteration %.2f (target at most 1.6)\n",
      name, at.photos.size(), at.tiePoints.size(), measures, solverThreadCount(measures),
      ours.seconds, ours.iterations, 1e3 * ours.perIteration(), plain.seconds, plain.iterations,
      1e3 * plain.perIteration(),
      plain.perIteration() > 0 ? ours.perIteration() / plain.perIteration() : 0.0);
}

// Our adjustment with the focal length and radial distortion adjusted, as the AT's final
// adjustment runs it, under each thread limit up to the machine's: fastest of 3 runs each. The
// solver takes no more threads than the problem's size warrants, so the limits above that count
// show what it saves against the earlier use of every thread only beside a run of an earlier
// build.
void threadTable(const char* name, const KVT::Calib& at) {
  const char* given = std::getenv("LVX_MAX_THREADS");
  const std::string saved = given ? given : "";
  const int most = KVT::getMaxThreads();
  std::size_t measures = 0;
  for (const KVT::CalibPoint& p : at.tiePoints) measures += p.measures.size();
  std::printf(
      "\n%s, intrinsics adjusted, %zu photos, %zu points, %zu measures: the solver takes "
      "%d threads\n",
      name, at.photos.size(), at.tiePoints.size(), measures, solverThreadCount(measures));
  for (int threads = 1; threads <= most; threads *= 2) {
    setenv("LVX_MAX_THREADS", std::to_string(threads).c_str(), 1);
    Timing best;
    for (int run = 0; run < 3; ++run)
      if (const Timing t = ourProblem(at, true);
          t.iterations > 0 && (best.iterations <= 0 || t.seconds < best.seconds))
        best = t;
    std::printf("  limit %2d: %.3f s for %d iterations, %.1f ms per iteration\n", threads,
                best.seconds, best.iterations, 1e3 * best.perIteration());
  }
  if (given)
    setenv("LVX_MAX_THREADS", saved.c_str(), 1);
  else
    unsetenv("LVX_MAX_THREADS");
}

struct PairInput {
  RelativePoseRansac record;
  KVT::RigidTransform pose;
  std::vector<KeypointMatch> inliers;
  lvx::testing::MatchedPair matches;
};

KVT::CameraIntrinsics cameraOf(const lvx::testing::SurveyedCamera& s) {
  KVT::CameraIntrinsics c;
  c.width = s.width;
  c.height = s.height;
  c.focalLength = s.K[0][0];
  c.aspectRatio = s.K[1][1] / s.K[0][0];
  c.principalPoint = {s.K[0][2], s.K[1][2]};
  return c;
}

// 64 pairs (i, i+1) and (i, i+2) of the surveyed block, 500 matches with 0.5 pixel of noise and
// 30 % outliers, each with its five-point pose and inliers as the pairwise stage hands them on.
std::vector<PairInput> pairInputs(std::mt19937& rng) {
  std::vector<PairInput> inputs;
  inputs.reserve(64);  // the records point into the stored pairs
  auto block = lvx::testing::herzJesusBlock();
  if (!block) return inputs;
  auto surveys = block->surveys;
  for (auto& s : surveys) lvx::testing::orthonormalize(s);
  const int photos = static_cast<int>(surveys.size());
  while (inputs.size() < 64)
    for (int step = 1; step <= 2 && inputs.size() < 64; ++step)
      for (int i = 0; i + step < photos && inputs.size() < 64; ++i) {
        const int j = i + step;
        const auto ci = cameraOf(surveys[i]), cj = cameraOf(surveys[j]);
        PairInput p;
        p.matches =
            lvx::testing::surveyedMatches(surveys[i], surveys[j], ci, cj, 500, 0.5, 0.3, rng);
        auto record = makeRelativePoseRansac(ci, cj, p.matches.keypoints1, p.matches.keypoints2,
                                             p.matches.matches.size(), 0.003, 15, false);
        if (!record) continue;
        double best = 0;
        const auto pose = record->estimateFivePoint(p.matches.matches, p.matches.matches, best);
        if (!pose) continue;
        p.pose = *pose;
        inputs.push_back(std::move(p));
        // The record points at the keypoints of the stored pair.
        PairInput& stored = inputs.back();
        stored.record = *record;
        stored.record.keypoints1 = &stored.matches.keypoints1;
        stored.record.keypoints2 = &stored.matches.keypoints2;
        stored.record.classifyMatches(stored.pose, stored.matches.matches, &stored.inliers, nullptr,
                                      2.0);
      }
  return inputs;
}

// The fastest of three runs of the refinements on `team` threads.
double refineAll(const std::vector<PairInput>& inputs, int team) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const int n = static_cast<int>(inputs.size());
#pragma omp parallel for schedule(dynamic) num_threads(team)
    for (int k = 0; k < n; ++k) {
      const PairInput& p = inputs[static_cast<std::size_t>(k)];
      estimatePairPose(p.record, p.pose, p.inliers, true);
    }
    const double time = seconds(start);
    best = run == 0 ? time : std::min(best, time);
  }
  return best;
}

}  // namespace

int main() {
  printLoad();
  std::mt19937 rng(2024);

  if (auto at = surveyedProblem(14000, rng))
    compare("surveyed block", *at);
  else
    std::printf("photo sets absent: set LVX_DATASETS for the surveyed block\n");
  compare("synthetic block", syntheticProblem(rng));
  if (auto at = surveyedProblem(3700, rng)) threadTable("surveyed block", *at);

  const std::vector<PairInput> inputs = pairInputs(rng);
  if (inputs.empty()) {
    std::printf("photo sets absent: no pair refinements\n");
    return 0;
  }
  // The solver inside a refinement takes the tool's thread count from the environment.
  const char* given = std::getenv("LVX_MAX_THREADS");
  const std::string saved = given ? given : "";
  const int team = KVT::getMaxThreads();
  const double inner = refineAll(inputs, team);
  setenv("LVX_MAX_THREADS", "1", 1);
  const double single = refineAll(inputs, team);
  const double serial = refineAll(inputs, 1);
  if (given)
    setenv("LVX_MAX_THREADS", saved.c_str(), 1);
  else
    unsetenv("LVX_MAX_THREADS");
  std::printf(
      "\n%zu pair refinements on %d threads: solver at %d threads %.2f s, at one thread %.2f s "
      "(one thread in all: %.2f s, speed-up %.1f and %.1f)\n",
      inputs.size(), team, team, inner, single, serial, serial / inner, serial / single);
  printLoad();
  return 0;
}
