// Figures of the component orientation, each beside a reference on the same input:
// - the scale and centre systems of strip blocks of 100 to 5000 poses solved by our graph least
//   squares, beside the sparse QR it falls back on and Eigen's SparseQR (and by Eigen's dense
//   ColPivHouseholderQR while the matrix fits in 1 GB), with the largest difference of the
//   solutions and the growth per doubling;
// - the triplet estimation of a 500-photo synthetic block on 1, 4, 8 and 16 threads;
// - the three-point solver against OpenGV's on the same triples, and MSAC over 1000
//   correspondences with 1024 iterations;
// - the pairwise stage on the keypoints of the surveyed photo set, on 1 thread and on all.
#include <omp.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <Eigen/SparseQR>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#include <random>

#include "at/base/tool_testing.h"
#include "at/features/extract_keys.h"
#include "at/global/component_testing.h"
#include "at/global/global_translation.h"
#include "at/global/global_translation_internal.h"
#include "at/global/pairwise_stage.h"
#include "at/global/resection.h"
#include "at/global/rotation_averaging_testing.h"
#include "core/blas_threads.h"
#include "data/object_handles.h"
#include "testing/surveyed_block.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

using KVT::operator-;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since `start`; the steady clock does not jump when the system time is set.
double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Centres -------------------------------------------------------------------------------

struct Systems {
  // `scales` is built from ratios between baseline lengths and `centres` from the baselines
  // themselves. Both have the same form, so solveBoth takes either.
  KVT::SparseLinearSystem scales, centres;
};

// The two systems of a strip block of n poses (the pose graph of the rotation averaging's tests):
// baselines with 1 % noise between linked poses, ratios from every linked triangle.
Systems stripSystems(int n, unsigned seed) {
  // The one seed drives both the graph and the noise, so a given n yields the same systems on each
  // run and timings can be compared.
  std::mt19937 g(seed);
  std::normal_distribution<double> noise(0.0, 0.01);
  const lvx::testing::PoseGraph graph = lvx::testing::stripGraph(n, 3, 0.0, 0.0, seed);
  std::vector<KVT::Vec3> centres;
  // About four times as many poses per strip as strips, with the length rounded up so that all
  // poses fit. 100 poses give 5 strips of 20; 300 give 9 strips of up to 34, the last holding the
  // remaining 28.
  const int strips = std::max(1, static_cast<int>(std::lround(std::sqrt(n / 4.0))));
  const int length = (n + strips - 1) / strips;
  KVT::Calib at;
  for (int p = 0; p < n; ++p) {
    // Column p % length of row p / length, with rows three units apart: at a length of 20, pose 45
    // lies at x = 5, y = 6.
    centres.push_back({1.0 * (p % length), 3.0 * (p / length), 0.1 * noise(g)});
    KVT::Pose pose;
    pose.id = p;
    at.poses.insert(pose);
    KVT::Photo photo;
    // Photo, pose and position in `centres` share one number, so the photo ids of a pair can index
    // the centres directly.
    photo.id = photo.poseId = p;
    at.photos.insert(photo);
  }
  std::set<PhotoPair> pairs;
  for (size_t k = 0; k < graph.input.size(); k += 2) pairs.insert(graph.input.pairs[k]);
  std::map<PhotoPair, Baseline> baselines;
  for (const PhotoPair& pair : pairs) {
    const KVT::Vec3 d =
        centres[static_cast<size_t>(pair.second)] - centres[static_cast<size_t>(pair.first)];
    // The noise is relative in x and y but absolute in z. Heights differ by only about 0.001, so a
    // relative error there would be next to nothing.
    baselines[pair] = {{d[0] * (1 + noise(g)), d[1] * (1 + noise(g)), d[2] + noise(g)}, 1.0};
  }
  std::set<KVT::PhotoTriplet> triplets;
  KVT::listTripletsFromPairs(pairs, triplets);
  std::map<PairOfPairs, ScaleRatio> ratios;
  // Draws new noise at each call, so two triangles sharing a pair disagree slightly about its
  // length. The scale system therefore has no exact solution and is a real least squares problem.
  auto length2 = [&](std::int32_t a, std::int32_t b) {
    return KVT::norm(centres[static_cast<size_t>(b)] - centres[static_cast<size_t>(a)]) *
           (1 + noise(g));
  };
  for (const auto& [a, b, c] : triplets) {
    // A ratio needs the lengths of both its pairs, so triplets with a side that is not linked are
    // left out.
    if (!pairs.count({a, b}) || !pairs.count({a, c}) || !pairs.count({b, c})) continue;
    // Each length is drawn once per triangle and used in two ratios, so the three ratios of one
    // triangle agree with each other.
    const double lab = length2(a, b), lac = length2(a, c), lbc = length2(b, c);
    ratios[{a, b, a, c}] = makeScaleRatio(lab, lac, 1.0);
    ratios[{a, b, b, c}] = makeScaleRatio(lab, lbc, 1.0);
    ratios[{a, c, b, c}] = makeScaleRatio(lac, lbc, 1.0);
  }
  Systems s;
  std::map<PhotoPair, int> index;
  s.scales = pairScaleSystem(ratios, index);
  s.centres = centreSystem(at, baselines);
  return s;
}

// Copies the rows of column and value entries into Eigen's format for the reference solvers.
// setFromTriplets adds up entries that share a row and column, so a column repeated within a row
// counts as the sum.
Eigen::SparseMatrix<double> sparse(const KVT::SparseLinearSystem& s) {
  std::vector<Eigen::Triplet<double>> entries;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    for (const auto& [c, v] : s.rows[i]) entries.emplace_back(static_cast<int>(i), c, v);
  }
  Eigen::SparseMatrix<double> a(static_cast<int>(s.rows.size()), s.n);
  a.setFromTriplets(entries.begin(), entries.end());
  a.makeCompressed();
  return a;
}

// Times in seconds, where -1 marks a solver that was not run. The differences are the largest
// absolute gaps between a solver's solution and ours, and stay 0 for a solver that was not run.
struct SolveFigures {
  double ours = 0, qr = 0, eigenSparse = 0, dense = -1;
  double qrDifference = 0, difference = 0, denseDifference = 0;
};

// Eigen's SparseQR runs only while its previous run of the same system kind took less than a
// minute: its time grows far faster than ours (100 s at 300 poses here).
SolveFigures solveBoth(const KVT::SparseLinearSystem& s, bool withEigen) {
  SolveFigures f;
  KVT::Array<double> x, q;
  Clock::time_point start = Clock::now();
  // This solution is the yardstick for all three differences below.
  solveGraphLeastSquares(s, x);
  f.ours = seconds(start);
  // Starting and finishing the sparse solver stays outside the timed span, so f.qr holds the solve
  // alone.
  KVT::startSparseSolver();
  start = Clock::now();
  KVT::solveSparseLeastSquares(s, q);
  f.qr = seconds(start);
  KVT::finishSparseSolver();
  for (int c = 0; c < s.n; ++c) {
    const auto u = static_cast<size_t>(c);
    f.qrDifference = std::max(f.qrDifference, std::fabs(q[u] - x[u]));
  }

  const Eigen::SparseMatrix<double> a = sparse(s);
  // A view of s.rhs rather than a copy, so `s` has to stay unchanged while the solvers use it.
  const Eigen::Map<const Eigen::VectorXd> b(s.rhs.data(), static_cast<int>(s.rhs.size()));
  f.eigenSparse = -1;
  if (withEigen) {
    start = Clock::now();
    // The constructor already factorises the matrix, so it belongs inside the timed span together
    // with solve.
    Eigen::SparseQR<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> qr(a);
    const Eigen::VectorXd y = qr.solve(b);
    f.eigenSparse = seconds(start);
    for (int c = 0; c < s.n; ++c) {
      f.difference = std::max(f.difference, std::fabs(y[c] - x[static_cast<size_t>(c)]));
    }
  }
  // Eight bytes for each entry of the full matrix. 10000 rows with 5000 unknowns take 4e8 bytes
  // and are solved; 20000 rows with 10000 unknowns would take 1.6e9, so they are skipped and
  // f.dense stays at -1.
  const double bytes = 8.0 * static_cast<double>(s.rows.size()) * s.n;
  if (bytes < 1e9) {
    // Filling the dense matrix is left out of the time; the factorisation and the solve are in it.
    const Eigen::MatrixXd dense = Eigen::MatrixXd(a);
    start = Clock::now();
    const Eigen::VectorXd z = dense.colPivHouseholderQr().solve(b);
    f.dense = seconds(start);
    for (int c = 0; c < s.n; ++c) {
      f.denseDifference = std::max(f.denseDifference, std::fabs(z[c] - x[static_cast<size_t>(c)]));
    }
  }
  return f;
}

void centresFigures() {
  std::printf("Centres: scale (S) and centre (C) systems\n");
  std::printf("%6s %3s %8s %7s %9s %9s %8s %9s %9s %7s %9s %9s %9s %7s\n", "poses", "sys", "rows",
              "vars", "ours_s", "qr_s", "qr/ours", "qr_diff", "eigen_s", "growth", "max_diff",
              "dense_s", "dense/ours", "eig/our");
  // Last times, with index 0 for the scale system and 1 for the centre system. The zeros in
  // eigenPrevious let Eigen's solver run at the first size.
  double previous[2] = {0, 0};
  double eigenPrevious[2] = {0, 0};
  int previousSize = 0;
  for (int n : {100, 300, 1000, 3000, 5000}) {
    const Systems s = stripSystems(n, 5);
    int k = 0;
    for (const KVT::SparseLinearSystem* system : {&s.scales, &s.centres}) {
      // A skipped run stores -1, which fails the first test from then on. If 1000 poses take 70 s,
      // the solver is left out at 3000 and at 5000 as well.
      const bool withEigen = eigenPrevious[k] >= 0 && eigenPrevious[k] < 60;
      const SolveFigures f = solveBoth(*system, withEigen);
      eigenPrevious[k] = f.eigenSparse;
      // Time factor per doubling of the size, taken from steps that are not doublings. If 300
      // poses take 9 times as long as 100, the exponent is 1 / log2(3) = 0.63 and the growth is 4,
      // as for quadratic cost. The first size has nothing before it and shows 0.
      const double growth =
          previousSize ? std::pow(f.ours / previous[k], 1.0 / std::log2(double(n) / previousSize))
                       : 0.0;
      previous[k] = f.ours;
      std::printf("%6d %3s %8zu %7d %9.4f %9.4f %8.1f %9.1e ", n, k == 0 ? "S" : "C",
                  system->rows.size(), system->n, f.ours, f.qr, f.qr / f.ours, f.qrDifference);
      // Dashes keep the columns aligned when a solver was skipped, so the widths in both branches
      // have to match the header.
      if (f.eigenSparse >= 0) {
        std::printf("%9.4f %7.2f %9.1e ", f.eigenSparse, growth, f.difference);
      } else {
        std::printf("%9s %7.2f %9s ", "-", growth, "-");
      }
      if (f.dense >= 0) {
        std::printf("%9.3f %9.1f", f.dense, f.dense / f.ours);
      } else {
        std::printf("%9s %9s", "-", "-");
      }
      // Tested a second time because the ratio to Eigen's solver is the last column, after the
      // dense ones.
      if (f.eigenSparse >= 0) {
        std::printf(" %7.1f\n", f.eigenSparse / f.ours);
      } else {
        std::printf(" %7s\n", "-");
      }
      // Larger sizes can take minutes, so each row is shown as soon as it is ready.
      std::fflush(stdout);
      ++k;
    }
    // Updated only after both systems, since the growth of each needs the former size.
    previousSize = n;
  }
}

// --- Triplets ------------------------------------------------------------------------------

void tripletFigures() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 10;
  options.photosPerStrip = 50;
  options.tiePoints = 20000;
  const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  // Keypoints, matches and the relative poses below come from the synthetic truth, so no earlier
  // stage of the tool has to run first.
  const lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  RelativePoseTable relativePoses;
  for (const PhotoPair& pair : block.calib.pairs) {
    const KVT::RigidTransform& a = block.calib.poses.find(pair.first)->transform;
    const KVT::RigidTransform& b = block.calib.poses.find(pair.second)->transform;
    // Undoes the first photo's transform and then applies the second's, which gives the exact pose
    // of the second relative to the first.
    relativePoses[pair].pose = b.compose(a.inverse());
  }
  std::printf("\nTriplets of a %zu-photo block (%zu pairs)\n%8s %10s %12s %8s\n",
              block.calib.photos.size(), block.calib.pairs.size(), "threads", "seconds",
              "triplets/s", "speedup");
  // Set by the pass on one thread, which has to stay first in the list because the speedup in each
  // row is divided from it.
  double single = 0;
  for (int threads : {1, 4, 8, 16}) {
    omp_set_num_threads(threads);
    // A new estimator for each pass, so that none starts with the triplets of the one before.
    GlobalTranslationEstimator e;
    e.relativePoses = &relativePoses;
    // The progress display goes to the standard output: keep it out of the table.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output while stdout points to /dev/null; dup2 puts it
    // back afterwards. The flushes on either side matter: without them, buffered table text could
    // vanish or progress text could land in the table.
    const int saved = dup(1);
    std::freopen("/dev/null", "w", stdout);
    const Clock::time_point start = Clock::now();
    e.estimateTriplets(block.calib, tables.keypoints, tables.matches, 0.006, 5);
    const double time = seconds(start);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::set<PhotoPair> pairSet;
    // The candidate triplets are listed again outside the timed span. The rate counts all of
    // these, whether or not the estimator found a pose for them.
    for (const auto& entry : relativePoses) pairSet.insert(entry.first);
    std::set<KVT::PhotoTriplet> triplets;
    KVT::listTripletsFromPairs(pairSet, triplets);
    if (threads == 1) single = time;
    std::printf("%8d %10.2f %12.1f %8.2f\n", threads, time, triplets.size() / time, single / time);
    std::fflush(stdout);
  }
}

// --- Resection -----------------------------------------------------------------------------

void resectionFigures() {
  std::mt19937 g(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int count = 20000;
  std::vector<std::array<KVT::Vec3, 3>> bearings(count), points(count);
  for (int t = 0; t < count; ++t) {
    const KVT::Matrix_3 r = lvx::testing::randomRotation(g);
    const KVT::Vec3 c{u(g), u(g), u(g)};
    for (size_t i = 0; i < 3; ++i) {
      // Made in the camera's frame at a depth of 4 to 6, then taken to the world by the inverse
      // rotation and the centre. Each triple therefore has `r` and `c` as an exact solution.
      const KVT::Vec3 local{u(g), u(g), 5.0 + u(g)};
      const double n = KVT::norm(local);
      bearings[static_cast<size_t>(t)][i] = {local[0] / n, local[1] / n, local[2] / n};
      const KVT::Vec3 w = r.transposed() * local;
      points[static_cast<size_t>(t)][i] = {w[0] + c[0], w[1] + c[1], w[2] + c[2]};
    }
  }
  std::array<P3PSolution, 4> solutions;
  // Collects a number from each solution and is read by the printf below, so the solver calls
  // cannot be optimised away as unused.
  double sink = 0;
  Clock::time_point start = Clock::now();
  for (int t = 0; t < count; ++t) {
    solveP3P(bearings[static_cast<size_t>(t)], points[static_cast<size_t>(t)], solutions);
    sink += solutions[0].center[0];
  }
  const double ours = seconds(start) / count;
  std::vector<opengv::absolute_pose::CentralAbsoluteAdapter*> adapters;
  // The inputs are converted to OpenGV's types before its clock starts, so the conversion does not
  // count against it.
  std::vector<opengv::bearingVectors_t> f(count);
  std::vector<opengv::points_t> w(count);
  for (int t = 0; t < count; ++t) {
    for (size_t i = 0; i < 3; ++i) {
      const auto& b = bearings[static_cast<size_t>(t)][i];
      const auto& p = points[static_cast<size_t>(t)][i];
      f[static_cast<size_t>(t)].emplace_back(b[0], b[1], b[2]);
      w[static_cast<size_t>(t)].emplace_back(p[0], p[1], p[2]);
    }
  }
  start = Clock::now();
  for (int t = 0; t < count; ++t) {
    // Built inside the timed loop, so its small cost is part of OpenGV's figure. It refers to the
    // vectors in `f` and `w` rather than owning them.
    opengv::absolute_pose::CentralAbsoluteAdapter adapter(f[static_cast<size_t>(t)],
                                                          w[static_cast<size_t>(t)]);
    const opengv::transformations_t solutions2 = opengv::absolute_pose::p3p_kneip(adapter);
    // The solver may return no solution, and then there is no first matrix to read.
    sink += solutions2.empty() ? 0.0 : solutions2[0](0, 3);
  }
  const double reference = seconds(start) / count;
  std::printf("\nThree-point solver: %.2f us per call, OpenGV %.2f us (ratio %.2f)%s\n", ours * 1e6,
              reference * 1e6, ours / reference, sink == 0.12345 ? " " : "");

  // MSAC over 1000 correspondences, 30 % outliers, 1 px noise at 3000 px.
  std::vector<KVT::Vec2> observations;
  std::vector<KVT::Vec3> scene;
  std::normal_distribution<double> noise(0.0, 1.0 / 3000.0);
  const KVT::Matrix_3 r = lvx::testing::randomRotation(g);
  for (int j = 0; j < 1000; ++j) {
    // A ray with z = 1, stretched below to a depth between 3 and 9. Its x and y are therefore
    // already the normalised image coordinates of the point.
    const KVT::Vec3 local{0.6 * u(g), 0.4 * u(g), 1.0};
    const double depth = 6.0 + 3.0 * u(g);
    const KVT::Vec3 world = r.transposed() * KVT::Vec3{local[0] * depth, local[1] * depth, depth};
    scene.push_back(world);
    // Three of every ten points get a random place in the same image range instead of their own,
    // which makes 300 outliers among the 1000.
    observations.push_back(j % 10 < 3 ? KVT::Vec2{0.6 * u(g), 0.4 * u(g)}
                                      : KVT::Vec2{local[0] + noise(g), local[1] + noise(g)});
  }
  const ResectionProblem problem(observations, scene, KVT::Matrix_3::identity());
  std::vector<std::uint64_t> inliers;
  start = Clock::now();
  // The limit of 3 / 3000 = 0.001 is three times the deviation of the noise, so nearly all of the
  // 700 good points should count as inliers.
  resectP3PMsac(problem, 3.0 / 3000.0, &inliers, 1024);
  std::printf("MSAC, 1024 iterations over 1000 correspondences: %.3f s, %zu inliers\n",
              seconds(start), inliers.size());
}

// --- Pairwise stage ------------------------------------------------------------------------

void pairwiseFigures() {
  // Without the photo set this part says so and returns, and the other figures can still be
  // produced.
  std::optional<lvx::testing::SurveyedBlock> block = lvx::testing::herzJesusBlock({true, 0, 0});
  if (!block) {
    std::printf("\nPairwise stage: photo sets absent\n");
    return;
  }
  lvx::testing::TempDir folder;
  KVT::Calib at = block->calib;
  at.tiePoints.clear();
  // The keypoint names set below are relative, so this makes them point into the temporary folder.
  at.baseDirectory = folder.path();
  for (KVT::Photo& photo : at.photos) {
    photo.keypointsFileName = "keypoints/" + std::to_string(photo.id) + ".bin";
  }
  {
    // Extraction runs once, untimed, and both passes read the files it leaves.
    KVT::ObjectRegistration handle(at);
    lvx::testing::runTool("ExtractKeys --input " + handle.text(), KVT::ExtractKeys);
  }
  std::printf("\nPairwise stage on herz-jesus-p8 (%zu pairs)\n%8s %9s %9s %9s %7s\n",
              at.pairs.size(), "threads", "load_s", "match_s", "poses_s", "poses");
  // With a single processor both passes use one thread, and the two rows differ only by chance.
  for (int threads : {1, omp_get_num_procs()}) {
    omp_set_num_threads(threads);
    // The tables are new in each pass. The keypoint table in particular cannot be used for a
    // second matching, because its descriptors are released after the first.
    KeypointTable keypoints;
    MatchTable matches;
    RelativePoseTable poses;
    std::fflush(stdout);
    const int saved = dup(1);
    std::freopen("/dev/null", "w", stdout);
    Clock::time_point start = Clock::now();
    loadKeypointTable(keypoints, at, 5000, 4);
    // Counts towards the loading time, and has to follow the load that fills the table.
    normalizeKeypointTable(keypoints, at);
    const double load = seconds(start);
    start = Clock::now();
    matchSelectedPairs(matches, at, at.pairs, keypoints, 0.8, 0.0);
    // Only after matching, which compares the descriptors; the relative poses are estimated
    // without them. The release counts towards the matching time.
    releaseKeypointDescriptors(keypoints);
    const double match = seconds(start);
    start = Clock::now();
    estimatePairRelativePoses(poses, at, at.pairs, keypoints, matches, 0.003, 15, false);
    const double relative = seconds(start);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::printf("%8d %9.2f %9.2f %9.2f %7zu\n", threads, load, match, relative, poses.size());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument all four parts run. A name picks one part, and a word that matches none
  // prints no figures and still returns 0.
  const std::string only = argc > 1 ? argv[1] : "";
  // Lives until the end of main and holds BLAS to one thread, so the thread counts in the tables
  // stand for OpenMP threads alone.
  KVT::ScopedBlasThreads singleThreadedBlas(1);
  // This part and the resection come before the two that call omp_set_num_threads, whose setting
  // stays in force after they return. Run later, they would inherit the thread count of the last
  // pass.
  if (only.empty() || only == "centres") centresFigures();
  if (only.empty() || only == "resection") resectionFigures();
  if (only.empty() || only == "pairwise") pairwiseFigures();
  if (only.empty() || only == "triplets") tripletFigures();
  return 0;
}
