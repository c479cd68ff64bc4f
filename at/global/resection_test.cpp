/*
 * Checks the quartic, the three-point solver, the robust loop and the matrix decomposition against
 * synthetic scenes whose pose is known, and the solver also against OpenGV. randomScene produces
 * exact normalised observations, to which single tests add a calibration, noise or outliers.
 * Scenes come from seeded generators, while the sampling under test uses rand(), so tests that
 * depend on particular samples call std::srand first.
 */
#include "at/global/resection.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#include <random>

#include "at/global/rotation_averaging_testing.h"

using namespace KVT;

namespace {

using KVT::Vec3;
constexpr double kDegree = M_PI / 180.0;

struct Scene {
  KVT::Matrix_3 rotation;  // world to camera
  Vec3 center;
  std::vector<Vec3> points;
  std::vector<KVT::Vec2> observations;  // normalised
};

// A camera at a random pose looking at `count` random points between `near` and `far` units in
// front of it.
Scene randomScene(std::mt19937& g, int count, double near = 4.0, double far = 8.0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  s.rotation = lvx::testing::randomRotation(g);
  s.center = {5.0 * u(g), 5.0 * u(g), 5.0 * u(g)};
  const KVT::Matrix_3 toWorld = s.rotation.transposed();
  for (int j = 0; j < count; ++j) {
    // Depth is the middle of the range plus or minus half its width: with 4 and 8 it is 6 + 2u,
    // between 4 and 8. Scaling x and y by depth keeps the observations within +-0.6 and +-0.45.
    const double depth = 0.5 * (near + far) + 0.5 * (far - near) * u(g);
    const Vec3 camera{0.6 * u(g) * depth, 0.45 * u(g) * depth, depth};
    // Inverts R (X - c): the camera-frame point is turned back into world axes and then moved by
    // the centre.
    const Vec3 offset = toWorld * camera;
    s.points.push_back({s.center[0] + offset[0], s.center[1] + offset[1], s.center[2] + offset[2]});
    s.observations.push_back({camera[0] / camera[2], camera[1] / camera[2]});
  }
  return s;
}

KVT::Affine_3 projection(const KVT::Matrix_3& k, const KVT::Matrix_3& r, const Vec3& c) {
  const Vec3 rc = r * c;
  return k * KVT::Affine_3(r, {-rc[0], -rc[1], -rc[2]});
}

// Largest absolute difference of the entries. The scale is not normalised, so both matrices must
// have the same one.
double maxDifference(const KVT::Affine_3& a, const KVT::Affine_3& b) {
  double d = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) d = std::max(d, std::fabs(a(r, c) - b(r, c)));
  }
  return d;
}

TEST(SolveQuartic, GivesTheRoots) {
  std::array<double, 4> roots = solveQuartic(2.0, -20.0, 70.0, -100.0, 48.0);  // 2 (x-1)...(x-4)
  // The solver returns roots in the order of its sign combinations, so they are sorted before the
  // comparison with 1, 2, 3, 4.
  std::sort(roots.begin(), roots.end());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(roots[static_cast<size_t>(i)], i + 1.0, 1e-9);
  // x^4 + 1: complex roots, real parts +-1/sqrt(2).
  roots = solveQuartic(1.0, 0.0, 0.0, 0.0, 1.0);
  for (double r : roots) EXPECT_NEAR(std::fabs(r), std::sqrt(0.5), 1e-9);
}

// Solves 1000 exact random triples. Each must give the same set of four poses as the reference
// solver, while the true pose has to appear among them in at least 995.
TEST(SolveP3P, FindsTheTruePoseAndAgreesWithOpenGV) {
  std::mt19937 g(42);
  int found = 0, sameAsReference = 0;
  const int trials = 1000;
  for (int trial = 0; trial < trials; ++trial) {
    const Scene s = randomScene(g, 3);
    std::array<Vec3, 3> bearings, points;
    opengv::bearingVectors_t f;
    opengv::points_t w;
    for (size_t i = 0; i < 3; ++i) {
      const Vec3 b{s.observations[i][0], s.observations[i][1], 1.0};
      const double n = KVT::norm(b);
      bearings[i] = {b[0] / n, b[1] / n, b[2] / n};
      points[i] = s.points[i];
      f.emplace_back(bearings[i][0], bearings[i][1], bearings[i][2]);
      w.emplace_back(points[i][0], points[i][1], points[i][2]);
    }
    std::array<P3PSolution, 4> solutions;
    ASSERT_TRUE(solveP3P(bearings, points, solutions));
    const KVT::Affine_3 truth = projection(KVT::Matrix_3::identity(), s.rotation, s.center);
    bool match = false;
    for (const P3PSolution& solution : solutions) {
      // Comparing [R | -R c] covers rotation and centre with a single tolerance.
      match = match || maxDifference(projection(KVT::Matrix_3::identity(), solution.rotation,
                                                solution.center),
                                     truth) < 1e-8;
    }
    found += match ? 1 : 0;

    // OpenGV gives camera-to-world rotations and centres.
    opengv::absolute_pose::CentralAbsoluteAdapter adapter(f, w);
    const opengv::transformations_t reference = opengv::absolute_pose::p3p_kneip(adapter);
    bool same = reference.size() == 4;
    for (const P3PSolution& solution : solutions) {
      bool inReference = false;
      for (const opengv::transformation_t& t : reference) {
        double d = 0.0;
        for (int r = 0; r < 3; ++r) {
          d = std::max(d, std::fabs(solution.center[static_cast<size_t>(r)] - t(r, 3)));
          // The indices of t are exchanged because the reference rotation is the transpose of the
          // one in P3PSolution.
          for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(solution.rotation(r, c) - t(c, r)));
        }
        // Spurious solutions near double roots of the quartic differ with the arrangement of the
        // arithmetic.
        inReference = inReference || d < 1e-6;
      }
      // With four reference solutions required above, each of ours must have a counterpart among
      // them.
      same = same && inReference;
    }
    sameAsReference += same ? 1 : 0;
  }
  EXPECT_GE(found, 995);
  EXPECT_EQ(sameAsReference, trials);
}

// The differences (1, 1, 0) and (2, 2, 0) have a cross product of exactly zero, which matters
// because solveP3P compares its norm with 0.0 without a tolerance.
TEST(SolveP3P, CollinearPointsHaveNoSolution) {
  std::array<P3PSolution, 4> solutions;
  EXPECT_FALSE(solveP3P({Vec3{0, 0, 1}, Vec3{0.1, 0, 0.99}, Vec3{0, 0.1, 0.99}},
                        {Vec3{0, 0, 5}, Vec3{1, 1, 5}, Vec3{2, 2, 5}}, solutions));
}

TEST(SolveResectionSample, ExactCorrespondencesReproduceTheProjection) {
  std::mt19937 g(3);
  const Scene s = randomScene(g, 4);
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(1200, 2, 640, 0, 1190, 480, 0, 0, 1);
  std::vector<KVT::Vec2> pixels;
  for (const KVT::Vec2& x : s.observations) {
    const Vec3 h = k * Vec3{x[0], x[1], 1.0};
    // The last row of k is (0, 0, 1), so h[2] is 1 and no division is needed.
    pixels.push_back({h[0], h[1]});
  }
  const ResectionProblem problem(pixels, s.points, k);
  const KVT::Affine_3 truth = projection(k, s.rotation, s.center);
  const std::vector<KVT::Affine_3> candidates = solveResectionSample(problem, {0, 1, 2});
  ASSERT_EQ(candidates.size(), 4u);
  double best = 1e300;
  // Dividing by 1200, the size of the focal length, turns the pixel-scaled difference into a
  // relative one.
  for (const KVT::Affine_3& p : candidates) best = std::min(best, maxDifference(p, truth) / 1200.0);
  EXPECT_LT(best, 1e-9);
  for (size_t j = 0; j < 4; ++j) EXPECT_LT(problem.reprojectionError(j, truth), 1e-9);

  // The stale entries 7 and 8 must be gone afterwards.
  std::vector<std::uint64_t> inliers{7, 8};
  std::srand(1);
  // Several candidates of one sample can fit its three points exactly; only the fourth
  // correspondence tells the true pose from the others.
  const std::optional<KVT::Affine_3> p = resectP3PMsac(problem, 1.0, &inliers, 20);
  ASSERT_TRUE(p);
  EXPECT_LT(maxDifference(*p, truth) / 1200.0, 1e-8);
  EXPECT_EQ(inliers, (std::vector<std::uint64_t>{0, 1, 2, 3}));

  // Two equal scene points give nothing.
  std::vector<Vec3> twice = s.points;
  twice[1] = twice[0];
  EXPECT_TRUE(solveResectionSample(ResectionProblem(pixels, twice, k), {0, 1, 2}).empty());
}

// Recovers the pose from 200 correspondences of which 80 are random. A sample is free of outliers
// with a chance of about 0.6^3 = 0.216, so roughly 220 of the 1024 samples are usable.
TEST(ResectP3PMsac, RobustToOutliersAndNoise) {
  for (unsigned seed = 0; seed < 10; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 g(seed);
    const Scene s = randomScene(g, 200, 3.0, 9.0);
    std::normal_distribution<double> noise(0.0, 1.0 / 3000.0);  // 1 px at a focal of 3000 px
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<KVT::Vec2> observations = s.observations;
    for (size_t j = 0; j < observations.size(); ++j) {
      if (j % 5 < 2) {
        observations[j] = {u(g), u(g)};  // 40 % outliers
      } else {
        observations[j][0] += noise(g);
        observations[j][1] += noise(g);
      }
    }
    const ResectionProblem problem(observations, s.points, KVT::Matrix_3::identity());
    std::vector<std::uint64_t> inliers;
    std::srand(5);
    // The threshold equals three standard deviations of the noise in one coordinate, or 3 px at
    // that focal length.
    const std::optional<KVT::Affine_3> p = resectP3PMsac(problem, 3.0 / 3000.0, &inliers, 1024);
    ASSERT_TRUE(p);
    const std::optional<ProjectionDecomposition> d = decomposeProjectionMatrix(*p);
    ASSERT_TRUE(d);
    EXPECT_LT(lvx::testing::angleBetween(d->rotation, s.rotation), 0.05 * kDegree);
    const Vec3 c = d->rotation.transposed() * d->translation;
    // R^T t is -c, so adding the true centre leaves the difference of the two centres.
    const double centreError =
        KVT::norm({c[0] + s.center[0], c[1] + s.center[1], c[2] + s.center[2]});
    EXPECT_LT(centreError, 0.001 * 6.0);  // 0.1 % of the scene depth
    // Of the 120 undisturbed correspondences a few may exceed the threshold through noise or the
    // error of the estimated pose.
    EXPECT_GE(inliers.size(), 110u);
    for (std::uint64_t j : inliers) EXPECT_GE(j % 5, 2u) << j;
    EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));
  }
}

// Covers three ways to end without a pose: too few correspondences, samples that are all
// degenerate, and an unusable K. The list is filled before the first two calls to show that
// failure empties it.
TEST(ResectP3PMsac, GivesNoPoseWithoutScoredCandidates) {
  std::mt19937 g(2);
  const Scene s = randomScene(g, 5);
  std::vector<std::uint64_t> inliers{1, 2, 3};
  // Two correspondences.
  const ResectionProblem two({s.observations[0], s.observations[1]}, {s.points[0], s.points[1]},
                             KVT::Matrix_3::identity());
  EXPECT_FALSE(resectP3PMsac(two, 1.0, &inliers, 10));
  EXPECT_TRUE(inliers.empty());
  // Collinear scene points only.
  std::vector<Vec3> line;
  // Whole-number coordinates on one line give an exactly zero cross product for any three of the
  // points.
  for (int j = 0; j < 5; ++j) line.push_back({1.0 * j, 2.0 * j, 3.0 * j + 4.0});
  inliers = {1};
  EXPECT_FALSE(resectP3PMsac(ResectionProblem(s.observations, line, KVT::Matrix_3::identity()), 1.0,
                             &inliers, 10));
  EXPECT_TRUE(inliers.empty());
  // A singular K.
  EXPECT_FALSE(resectP3PMsac(ResectionProblem(s.observations, s.points, KVT::Matrix_3()), 1.0,
                             &inliers, 10));
}

// Pins down the strict comparison in the scoring by making one error equal to the threshold to the
// last bit.
TEST(ResectP3PMsac, AnErrorEqualToTheThresholdIsAnOutlier) {
  std::mt19937 g(9);
  const Scene s = randomScene(g, 5);
  std::vector<KVT::Vec2> observations = s.observations;
  observations[3][0] += 0.01;
  const ResectionProblem problem(observations, s.points, KVT::Matrix_3::identity());
  // One iteration whose sample leaves out correspondence 3; the threshold is the error of 3 under
  // the candidate nearest the truth (the only one that also fits correspondence 4).
  unsigned seed = 1;
  std::vector<size_t> sample;
  // Tries seeds until the first draw omits index 3, leaving the sample to come from 0, 1, 2 and 4.
  for (;; ++seed) {
    std::srand(seed);
    drawDistinctRandomIndices(3, 5, sample);
    if (std::find(sample.begin(), sample.end(), 3) == sample.end()) break;
  }
  const KVT::Affine_3 truth = projection(KVT::Matrix_3::identity(), s.rotation, s.center);
  const std::vector<KVT::Affine_3> candidates =
      solveResectionSample(problem, {sample[0], sample[1], sample[2]});
  const KVT::Affine_3* closest = &candidates[0];
  for (const KVT::Affine_3& p : candidates) {
    if (maxDifference(p, truth) < maxDifference(*closest, truth)) closest = &p;
  }
  // The error comes from the same function and the same matrix as in the scoring, so equality
  // there is exact rather than approximate.
  const double threshold = problem.reprojectionError(3, *closest);
  std::vector<std::uint64_t> inliers;
  // Reseeding replays the draw found above, so the single iteration works on the same sample and
  // proposes the same candidates.
  std::srand(seed);
  const std::optional<KVT::Affine_3> p = resectP3PMsac(problem, threshold, &inliers, 1);
  ASSERT_TRUE(p);
  // Exact equality is possible because the same computation is repeated on identical input.
  EXPECT_EQ(*p, *closest);
  EXPECT_EQ(inliers, (std::vector<std::uint64_t>{0, 1, 2, 4}));
}

TEST(DecomposeProjectionMatrix, RoundTripsCalibrationRotationAndTranslation) {
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(1000 + 500 * u(g), 5 * u(g), 600 + 50 * u(g), 0,
                                                    1000 + 500 * u(g), 400 + 50 * u(g), 0, 0, 1);
    const KVT::Matrix_3 r = lvx::testing::randomRotation(g);
    const Vec3 t{10 * u(g), 10 * u(g), 10 * u(g)};
    // Odd trials use a negative factor, with magnitudes from 0.5 to 1.5. That reaches the branch
    // that turns a rotation of determinant -1 around, and the translation must come back free of
    // the factor.
    const double scale = (trial % 2 ? -1.0 : 1.0) * (0.5 + std::fabs(u(g)));
    const KVT::Affine_3 p = (k * scale) * KVT::Affine_3(r, t);
    const std::optional<ProjectionDecomposition> d = decomposeProjectionMatrix(p);
    ASSERT_TRUE(d);
    // The tolerance is scaled by 1000 to match the size of the calibration entries.
    EXPECT_LT(maxDifference(KVT::Affine_3(d->k, {0, 0, 0}), KVT::Affine_3(k, {0, 0, 0})),
              1e-9 * 1000);
    EXPECT_LT(maxDifference(KVT::Affine_3(d->rotation, d->translation), KVT::Affine_3(r, t)), 1e-9);
    EXPECT_NEAR(d->rotation.determinant(), 1.0, 1e-12);
  }
  EXPECT_FALSE(decomposeProjectionMatrix(KVT::Affine_3()));
}

}  // namespace
