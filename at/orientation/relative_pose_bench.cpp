// The relative orientation of photo pairs beside OpenCV's: the five-point RANSAC against
// findEssentialMat + recoverPose on the same normalised correspondences (herz-jesus-p8 geometry,
// 1000 matches per pair, 45 % outliers), the time of one five-point solve, the transfer-model
// groups against findHomography on a planar pair, and 64 pairs on all cores against one.
// Prints one table per figure, with the ratios ours / OpenCV.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <random>

#include "at/orientation/five_point.h"
#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/datasets.h"

using namespace KVT;

// OpenBLAS's own threads only spin on these small matrices; the loops bring their own.
extern "C" void openblas_set_num_threads(int threads);

namespace {

using Clock = std::chrono::steady_clock;
// Radians in one degree; dividing an angle by it gives degrees, so pi / 2 becomes 90.
constexpr double kDegree = M_PI / 180;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values: {1, 2, 3, 4} picks index 2, hence 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

KVT::CameraIntrinsics cameraOf(const lvx::testing::SurveyedCamera& s) {
  KVT::CameraIntrinsics c;
  c.width = s.width;
  c.height = s.height;
  c.focalLength = s.K[0][0];
  c.aspectRatio = s.K[1][1] / s.K[0][0];
  c.skew = s.K[0][1];
  c.principalPoint = {s.K[0][2], s.K[1][2]};
  return c;
}

// The record points at the keypoint vectors inside matches, so a Pair must stay where it is once
// its record is built.
struct Pair {
  lvx::testing::MatchedPair matches;
  KVT::RigidTransform truth;
  RelativePoseRansac record;
};

struct Errors {
  double rotation = M_PI, direction = M_PI;  // a missing pose counts as the largest error
};

// Two views leave the length of the baseline open, so the centres are compared by direction alone,
// not by distance.
Errors errorsOf(const std::optional<KVT::RigidTransform>& pose, const KVT::RigidTransform& truth) {
  if (!pose) return {};
  return {lvx::testing::rotationAngle(pose->rotation, truth.rotation),
          lvx::testing::angleBetween(pose->center, truth.center)};
}

Errors openCvPose(const Pair& p, double threshold) {
  std::vector<cv::Point2d> points1, points2;
  for (const KeypointMatch& m : p.matches.matches) {
    points1.emplace_back(p.matches.keypoints1[m.first][0], p.matches.keypoints1[m.first][1]);
    points2.emplace_back(p.matches.keypoints2[m.second][0], p.matches.keypoints2[m.second][1]);
  }
  // The points are already normalised, so an identity camera matrix keeps them, and the threshold,
  // in the record's units.
  const cv::Mat k = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat mask;
  const cv::Mat e =
      cv::findEssentialMat(points1, points2, k, cv::RANSAC, 0.99, threshold, 1000, mask);
  // findEssentialMat can return an empty matrix or several 3x3 solutions stacked in one; either
  // counts as a missing pose, with 180 degrees for both errors.
  if (e.rows != 3 || e.cols != 3) return {};
  cv::Mat r, t;
  // The mask goes in with the RANSAC inliers, so that the outliers have no say in which of the
  // four decompositions puts the points in front of both cameras.
  cv::recoverPose(e, points1, points2, k, r, t, mask);
  // x2 = R x1 + t, so the centre is -R^T t.
  KVT::Matrix_3 rotation;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rotation(i, j) = r.at<double>(i, j);
  const KVT::Vec3 tv{t.at<double>(0), t.at<double>(1), t.at<double>(2)};
  const KVT::Vec3 c = rotation.transposed() * tv;
  return errorsOf(KVT::RigidTransform{rotation, {-c[0], -c[1], -c[2]}}, p.truth);
}

}  // namespace

int main() {
  openblas_set_num_threads(1);
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) {
    std::printf("photo sets absent: set LVX_DATASETS to run this benchmark\n");
    return 0;
  }
  auto surveys = lvx::testing::readSurveyedCameras(*datasets / "herz-jesus-p8" / "ground-truth");
  if (!surveys || surveys->size() != 8) {
    std::printf("unreadable ground truth\n");
    return 1;
  }
  for (auto& s : *surveys) lvx::testing::orthonormalize(s);
  std::vector<KVT::CameraIntrinsics> cameras;
  for (const auto& s : *surveys) cameras.push_back(cameraOf(s));

  // The 13 pairs (i, i+1) and (i, i+2), five draws each.
  std::vector<Pair> pairs;
  // One generator with a fixed seed feeds the pairs, the five-point samples and the planar scene
  // in turn, so adding a draw early changes all later inputs.
  std::mt19937 rng(2024);
  for (int draw = 0; draw < 5; ++draw)
    for (int step = 1; step <= 2; ++step)
      for (int i = 0; i + step < 8; ++i) {
        const int j = i + step;
        Pair p;
        p.matches = lvx::testing::surveyedMatches((*surveys)[i], (*surveys)[j], cameras[i],
                                                  cameras[j], 1000, 0.5, 0.45, rng);
        p.truth = lvx::testing::surveyedRelativePose((*surveys)[i], (*surveys)[j]);
        pairs.push_back(std::move(p));
      }
  // Records are built only after pairs has stopped growing: a reallocation in push_back would move
  // the keypoint vectors and leave the records' pointers dangling.
  for (Pair& p : pairs) {
    const int i = 0;
    // The threshold is 0.003 of the larger image side but at least 2 pixels: a side of 3000 gives
    // 9 pixels. With 1000 matches a pose needs max(15, 500) = 500 inliers, below the roughly 550
    // true ones.
    p.record =
        *makeRelativePoseRansac(cameras[i], cameras[i], p.matches.keypoints1, p.matches.keypoints2,
                                p.matches.matches.size(), 0.003, 15, false);
  }
  // All records share one camera and one ratio, so the first record's threshold holds for every
  // pair.
  const double threshold = pairs.front().record.threshold1;

  // 1. Per-pair time and errors, one thread each.
  std::vector<double> oursRotation, oursDirection, cvRotation, cvDirection;
  auto start = Clock::now();
  for (const Pair& p : pairs) {
    // The score starts at 0 for each pair; carried over, the last pair's score would block poses
    // of the next.
    double best = 0;
    const Errors e =
        errorsOf(p.record.estimateFivePoint(p.matches.matches, p.matches.matches, best), p.truth);
    oursRotation.push_back(e.rotation / kDegree);
    oursDirection.push_back(e.direction / kDegree);
  }
  const double oursTime = seconds(start) / pairs.size();
  // OpenCV would otherwise spread work over its own threads; the setting is global and still holds
  // for findHomography further down.
  cv::setNumThreads(1);
  start = Clock::now();
  for (const Pair& p : pairs) {
    const Errors e = openCvPose(p, threshold);
    cvRotation.push_back(e.rotation / kDegree);
    cvDirection.push_back(e.direction / kDegree);
  }
  const double cvTime = seconds(start) / pairs.size();
  std::printf(
      "Five-point RANSAC on %zu pairs of 1000 matches (45 %% outliers, 0.5 px noise), "
      "one thread\n",
      pairs.size());
  std::printf("%-34s %12s %18s %18s\n", "estimator", "ms per pair", "median rot. (deg)",
              "median dir. (deg)");
  std::printf("%-34s %12.2f %18.3f %18.3f\n", "ours (estimateFivePoint, 145 rounds)",
              1e3 * oursTime, median(oursRotation), median(oursDirection));
  std::printf("%-34s %12.2f %18.3f %18.3f\n", "OpenCV findEssentialMat+recoverPose", 1e3 * cvTime,
              median(cvRotation), median(cvDirection));
  std::printf("%-34s %12.2f %18.2f %18.2f\n", "ratio ours / OpenCV", oursTime / cvTime,
              median(oursRotation) / median(cvRotation),
              median(oursDirection) / median(cvDirection));

  // 2. One five-point solve.
  {
    const int samples = 20000;
    // All samples are generated before the clock starts, so that their cost stays out of the
    // solver's time.
    std::vector<std::vector<PointCorrespondence>> inputs;
    for (int k = 0; k < samples; ++k)
      inputs.push_back(lvx::testing::makeSyntheticPair(rng, 5, 10, 0.4).correspondences);
    std::vector<KVT::Matrix_3> solutions;
    std::size_t count = 0;
    start = Clock::now();
    for (const auto& cs : inputs) {
      // Clearing makes size() count this sample alone and keeps the capacity, which spares
      // repeated allocation.
      solutions.clear();
      solveFivePoint(cs.data(), cs.data() + 5, solutions);
      count += solutions.size();
    }
    std::printf("\nsolveFivePoint: %.1f us per sample, %.2f real solutions on average\n",
                1e6 * seconds(start) / samples, double(count) / samples);
  }

  // 3. Transfer-model groups beside findHomography on a planar pair.
  {
    const KVT::Vec3 c{2, 0.3, -0.5};
    const KVT::RigidTransform pose{lvx::testing::lookAt(c, {0, 0, 10}, 0.1), c};
    std::uniform_real_distribution<double> uni(-0.4, 0.4);
    std::normal_distribution<double> noise(0, 0.0005);
    std::vector<PointCorrespondence> cs;
    while (cs.size() < 1000) {
      const double u = uni(rng), v = uni(rng);
      // Puts the point on the plane Z = 10 + 0.3 X: with u = 0.4 the depth is 10 / 0.88 = 11.36
      // and X = 4.55, and 10 + 0.3 x 4.55 is 11.36 again.
      const double depth = 10 / (1 - 0.3 * u);
      const KVT::Vec3 x{u * depth, v * depth, depth};
      if (pose(x)[2] <= 0) continue;
      PointCorrespondence m = lvx::testing::correspondenceOf(pose, x);
      m.x2 += noise(rng);
      m.y2 += noise(rng);
      // The first three of every ten kept matches get a random second position, exactly 300
      // outliers in 1000.
      if (cs.size() % 10 < 3) m = {m.x1, m.y1, uni(rng), uni(rng)};
      cs.push_back(m);
    }
    const auto planar = lvx::testing::matchedPair(cs);
    const RelativePoseRansac r = lvx::testing::recordFor(planar, 0.002, 500, 250);
    const int runs = 5;
    std::size_t groups = 0;
    start = Clock::now();
    for (int k = 0; k < runs; ++k) {
      // extractModelsSequentially empties its input, so each run needs its own copy, whose cost is
      // part of the time.
      std::vector<KeypointMatch> copy = planar.matches;
      std::vector<MatchGroup> found;
      r.extractModelsSequentially(copy, found);
      groups = found.size();
    }
    const double ours = seconds(start) / runs;
    std::vector<cv::Point2d> p1, p2;
    for (const auto& m : cs) {
      p1.emplace_back(m.x1, m.y1);
      p2.emplace_back(m.x2, m.y2);
    }
    start = Clock::now();
    for (int k = 0; k < runs; ++k) cv::findHomography(p1, p2, cv::RANSAC, 0.002);
    const double opencv = seconds(start) / runs;
    std::printf(
        "\nPlanar pair of 1000 matches (30 %% outliers): extractModelsSequentially %.2f ms "
        "(%zu group(s)), findHomography %.2f ms, ratio %.2f\n",
        1e3 * ours, groups, 1e3 * opencv, ours / opencv);
  }

  // 4. 64 pairs on all cores against one.
  {
    const int threads = omp_get_max_threads();
    const int n = 64;
    // Runs the same 64 estimates on a team of the given size and returns the wall time; the poses
    // are dropped.
    const auto run = [&](int team) {
      const auto begin = Clock::now();
#pragma omp parallel for schedule(static) num_threads(team)
      for (int k = 0; k < n; ++k) {
        // There are 5 x (7 + 6) = 65 pairs, so k = 0 to 63 picks 64 different ones and no two
        // threads share a record.
        const Pair& p = pairs[static_cast<std::size_t>(k) % pairs.size()];
        double best = 0;
        p.record.estimateFivePoint(p.matches.matches, p.matches.matches, best);
      }
      return seconds(begin);
    };
    const double one = run(1);
    const double all = run(threads);
    // The target is half the thread count: 16 threads should reach 8.0.
    std::printf("\n64 pairs: one thread %.2f s, %d threads %.2f s, speed-up %.1f (target %.1f)\n",
                one, threads, all, one / all, threads / 2.0);
  }
  return 0;
}
