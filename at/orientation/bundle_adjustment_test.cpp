/*
 * Checks the adjustment from the inside out: first the Ceres cost functors, loss and manifold on
 * hand-computed values, then the whole solve, then the printed error statistics. Most solve tests
 * take a synthetic block, spoil or alter a copy, run it under `capture` so that printed text can
 * be compared or kept out of the log, and compare with the known truth or with another run. The
 * return code carries the outcome: -1 for refused input, -2 for no usable solution, otherwise the
 * iterations performed. Result variables often start at -5, which the solve does not return, so a
 * call that never assigns them is noticed.
 */
#include "at/orientation/bundle_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "at/base/reprojection.h"
#include "at/orientation/bundle_adjustment_internal.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using KVT::operator+;
using KVT::operator-;
using lvx::testing::capture;
using lvx::testing::Printed;

// Compares Ceres's automatic derivatives with finite differences. Rotation, distortion and offsets
// are all non-zero, so no term of the residual drops out; the point lies (1, 1, 15) from the
// centre, far from zero depth.
TEST(BundleAdjustmentProblem, DerivativesOfBothResidualsMatchNumericOnes) {
  const double observation[2] = {1510.5, 980.25};
  const double rotation[3] = {0.1, -0.2, 0.05};
  const double center[3] = {1, 2, -3};
  const double focal[1] = {2400};
  const double principal[2] = {1500, 1000};
  const double radial[3] = {-0.05, 0.01, -0.002};
  const double tangential[2] = {0.001, -0.0005};
  const double point[3] = {2, 3, 12};
  const ceres::NumericDiffOptions numeric;
  // With no manifolds each block is differentiated along its plain coordinates. The cast is needed
  // because `auto*` cannot be deduced from a bare nullptr.
  const auto* noManifolds = static_cast<const std::vector<const ceres::Manifold*>*>(nullptr);

  // The numbers are the residual count, then the size of each block in the order of the functor's
  // arguments. The pointer array passed to the checker must follow the same order, since Ceres
  // sees only bare pointers. The cost function owns the functor it is given, but the functor
  // merely points at `observation`, which must outlive it.
  ceres::AutoDiffCostFunction<CeresReprojectionErrorMutablePoint, 2, 3, 3, 1, 2, 3, 2, 3> mutable_(
      new CeresReprojectionErrorMutablePoint{observation});
  const double* mutableBlocks[] = {rotation, center, focal, principal, radial, tangential, point};
  ceres::GradientChecker::ProbeResults results;
  EXPECT_TRUE(
      ceres::GradientChecker(&mutable_, noManifolds, numeric).Probe(mutableBlocks, 1e-7, &results))
      << results.error_log;

  // Six blocks here: the point is held inside the functor and has no derivative. The weight of 100
  // multiplies residual and derivatives alike, so the same relative tolerance applies.
  ceres::AutoDiffCostFunction<CeresReprojectionErrorFixedPoint, 2, 3, 3, 1, 2, 3, 2> fixed(
      new CeresReprojectionErrorFixedPoint{observation, point});
  const double* fixedBlocks[] = {rotation, center, focal, principal, radial, tangential};
  EXPECT_TRUE(
      ceres::GradientChecker(&fixed, noManifolds, numeric).Probe(fixedBlocks, 1e-7, &results))
      << results.error_log;
}

// Guards the shortcut that solveBundleAdjustment takes when no intrinsic is free: the cheaper cost
// must give the same values as the full one, or a solve would depend on which was chosen.
TEST(BundleAdjustmentProblem, FixedCameraResidualIsTheFullOneWithoutCameraDerivatives) {
  const double observation[2] = {1510.5, 980.25};
  const double rotation[3] = {0.1, -0.2, 0.05};
  const double center[3] = {1, 2, -3};
  const double point[3] = {2, 3, 12};
  // Packed: principal point, focal length, K1 K2 K3, P1 P2.
  const CeresCamera camera{1500, 1000, 2400, -0.05, 0.01, -0.002, 0.001, -0.0005};
  ceres::AutoDiffCostFunction<CeresReprojectionErrorMutablePoint, 2, 3, 3, 1, 2, 3, 2, 3> full(
      new CeresReprojectionErrorMutablePoint{observation});
  ceres::AutoDiffCostFunction<CeresReprojectionErrorFixedCamera, 2, 3, 3, 3> fixed(
      new CeresReprojectionErrorFixedCamera{observation, camera.data()});

  // Splits the packed camera at offsets 2 (focal), 0 (principal point), 3 (radial) and 6
  // (tangential), as the solver does. Functor order differs from packed order: focal length comes
  // before the principal point.
  const double* fullBlocks[] = {rotation,   center,     &camera[2], &camera[0],
                                &camera[3], &camera[6], point};
  const double* fixedBlocks[] = {rotation, center, point};
  double fullResidual[2], fixedResidual[2];
  // Each Jacobian is row-major, 2 residuals by 3 parameters, hence 6 values.
  double fr[6], fc[6], fp[6], gr[6], gc[6], gp[6];
  // A null entry tells Ceres not to return that block's Jacobian. The four camera blocks are
  // skipped because the fixed camera cost has nothing to compare them with.
  double* fullJacobians[] = {fr, fc, nullptr, nullptr, nullptr, nullptr, fp};
  double* fixedJacobians[] = {gr, gc, gp};
  ASSERT_TRUE(full.Evaluate(fullBlocks, fullResidual, fullJacobians));
  ASSERT_TRUE(fixed.Evaluate(fixedBlocks, fixedResidual, fixedJacobians));
  // Same arithmetic on the values and on the derivatives kept: equal to the last bit.
  EXPECT_EQ(fullResidual[0], fixedResidual[0]);
  EXPECT_EQ(fullResidual[1], fixedResidual[1]);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(fr[k], gr[k]) << k;
    EXPECT_EQ(fc[k], gc[k]) << k;
    EXPECT_EQ(fp[k], gp[k]) << k;
  }
  const auto* noManifolds = static_cast<const std::vector<const ceres::Manifold*>*>(nullptr);
  ceres::GradientChecker::ProbeResults results;
  // Agreement with the full cost would not reveal an error common to both, so the fixed one is
  // also held against finite differences.
  EXPECT_TRUE(ceres::GradientChecker(&fixed, noManifolds, ceres::NumericDiffOptions())
                  .Probe(fixedBlocks, 1e-7, &results))
      << results.error_log;
}

TEST(BundleAdjustmentProblem, ResidualsLossAndControlWeight) {
  // A point straight ahead projects to the principal point; one pixel off costs 1, or 100^2 for
  // a control point.
  const double rotation[3] = {0, 0, 0}, center[3] = {0, 0, 0}, focal[1] = {1000};
  const double principal[2] = {500, 400}, radial[3] = {0, 0, 0}, tangential[2] = {0, 0};
  const double point[3] = {0, 0, 10};
  const double observation[2] = {501, 400};
  double r[2];
  // Called directly with doubles, the functor needs no Ceres problem. The projection is (500, 400)
  // against an observation of (501, 400), so the residual is (1, 0).
  CeresReprojectionErrorMutablePoint{observation}(rotation, center, focal, principal, radial,
                                                  tangential, point, r);
  EXPECT_DOUBLE_EQ(r[0] * r[0] + r[1] * r[1], 1.0);
  CeresReprojectionErrorFixedPoint{observation, point}(rotation, center, focal, principal, radial,
                                                       tangential, r);
  EXPECT_DOUBLE_EQ(r[0] * r[0] + r[1] * r[1], 10000.0);

  // The loss of threshold t: s = (1.5 t)^2 maps to (1.5 t)^2 pi / 4; nothing beyond
  // (1.5 t)^2 pi / 2.
  for (double t : {0.5, 2.0, 7.0}) {
    // The function returns a bare `new`, which a Ceres problem normally takes over; here the
    // pointer must be owned by the test.
    const std::unique_ptr<ceres::LossFunction> loss(makeArctanLossModified(t));
    // The loss is a * atan(s / a) for a squared residual s. With t = 2 the scale is a = 3^2 = 9,
    // so s = 9 gives 9 pi / 4, about 7.07, and the ceiling is 9 pi / 2, about 14.14.
    const double a = 2.25 * t * t;
    double rho[3];
    loss->Evaluate(a, rho);
    EXPECT_NEAR(rho[0], a * M_PI / 4, 1e-12 * a);
    // The value falls short of the ceiling by about a^2 / s, some 3e-13 for t = 0.5, which a
    // double still resolves, so the strict comparison holds.
    loss->Evaluate(1e12, rho);
    EXPECT_LT(rho[0], a * M_PI / 2);
    loss->Evaluate(1e-6, rho);
    EXPECT_NEAR(rho[0], 1e-6, 1e-15);  // quadratic near 0
  }
}

TEST(BundleAdjustmentProblem, CentreBoundProjectsStepsOntoItsSphere) {
  const double origin[3] = {10, 0, 0};
  const BoundedParameterization bound(origin, 2.0);
  struct Case {
    std::array<double, 3> x, delta, expected;
  };
  // Second case: the step lands at 14, 4 from the origin, so k = 2 / 4 and the result is 0.5 * 10
  // + 0.5 * 14 = 12. Third case: the step starts off-centre and lands at offset (1, 0, -3), of
  // length sqrt(10); scaling by 2 / sqrt(10) shows that the pull is towards the ball's origin, not
  // back along the step.
  const Case cases[] = {
      {{10, 0, 0}, {1, 0, 0}, {11, 0, 0}},  // inside
      {{10, 0, 0}, {4, 0, 0}, {12, 0, 0}},  // pulled back onto the sphere
      {{11, 0, 0}, {0, 0, -3}, {10 + 2 / std::sqrt(10.0), 0, -6 / std::sqrt(10.0)}},
  };
  for (const Case& c : cases) {
    double y[3];
    ASSERT_TRUE(bound.Plus(c.x.data(), c.delta.data(), y));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i], c.expected[i], 1e-12);
  }
  double j[9];
  // The Jacobian ignores its position argument and is the identity, row-major, even though Plus
  // bends steps at the surface.
  bound.PlusJacobian(origin, j);
  EXPECT_EQ(std::vector<double>(j, j + 9), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The identity must survive without rounding, which is why it is compared for equality. The
// general turn of 2.5 radians stays below pi, so its vector's length is the angle itself; beyond
// pi the same rotation is also a shorter turn about the opposite axis.
TEST(BundleAdjustment, IdentityRotationsPackToZeroAndComeBackExactly) {
  EXPECT_EQ(rotationToAngleAxis(KVT::Matrix_3::identity()), (KVT::Vec3{0, 0, 0}));
  EXPECT_EQ(angleAxisToRotation({0, 0, 0}), KVT::Matrix_3::identity());
  const KVT::Matrix_3 r = lvx::testing::rotationAbout({1, -2, 0.5}, 2.5);
  const KVT::Vec3 w = rotationToAngleAxis(r);
  EXPECT_NEAR(KVT::norm(w), 2.5, 1e-12);
  EXPECT_LT(lvx::testing::rotationAngle(angleAxisToRotation(w), r), 1e-12);
}

// Ten photos in two strips. The measure noise of 0.3 is well under the inlier threshold of 2 that
// several tests use, so ordinary measures stay inside it.
lvx::testing::SyntheticBlock block(int tiePoints = 300, int controlPoints = 0,
                                   double outlierFraction = 0) {
  lvx::testing::SyntheticBlockOptions o;
  o.strips = 2;
  o.photosPerStrip = 5;
  o.tiePoints = tiePoints;
  o.controlPoints = controlPoints;
  o.pixelNoise = 0.3;
  o.outlierFraction = outlierFraction;
  return lvx::testing::makeSyntheticBlock(o);
}

TEST(BundleAdjustment, RefusesCameraModelsAndRequestsItDoesNotHandle) {
  struct Case {
    const char* what;
    // Plain function pointer: the lambdas in the table convert to it only as long as they capture
    // nothing.
    void (*change)(KVT::Calib&, BundleAdjustmentOptions&);
    int optimizer;
    std::string message;
  };
  // An aspect ratio off by 1e-7, a skew of 1e-12 and a mounting offset of 1e-9 must all be
  // refused: the model checks leave no tolerance. Messages are compared whole, newline included.
  const Case cases[] = {
      {"aspect",
       [](KVT::Calib& at, BundleAdjustmentOptions&) { at.cameras[0].aspectRatio = 1.0000001; }, 0,
       "Error: aspect ratio not implemented\n"},
      {"skew", [](KVT::Calib& at, BundleAdjustmentOptions&) { at.cameras[0].skew = 1e-12; }, 0,
       "Error: skew not implemented\n"},
      {"mounting",
       [](KVT::Calib& at, BundleAdjustmentOptions&) {
         at.cameras[0].mounting.center = {0, 0, 1e-9};
       },
       0, "Error: subposes not implemented\n"},
      {"indirect",
       [](KVT::Calib& at, BundleAdjustmentOptions&) { at.cameras[0].directDistortion = false; }, 0,
       "Error: indirect distortion not implemented\n"},
      {"camera before sub-pose flags",
       [](KVT::Calib& at, BundleAdjustmentOptions& o) {
         // Two faults at once pin the order of the checks: the camera model is reported before the
         // sub-pose flags, which solveBundleAdjustment tests.
         at.cameras[0].skew = 0.5;
         o.optimizeSubRotation = true;
       },
       0, "Error: skew not implemented\n"},
      {"sub-centre", [](KVT::Calib&, BundleAdjustmentOptions& o) { o.optimizeSubCenter = true; }, 0,
       "Error: subpose optimization not available\n"},
      {"focal 0", [](KVT::Calib& at, BundleAdjustmentOptions&) { at.cameras[0].focalLength = 0; },
       0, "Error: the focal length of a camera is not a positive number\n"},
      {"focal NaN",
       [](KVT::Calib& at, BundleAdjustmentOptions&) { at.cameras[0].focalLength = std::nan(""); },
       0, "Error: the focal length of a camera is not a positive number\n"},
      {"measure of a missing photo",
       [](KVT::Calib& at, BundleAdjustmentOptions&) { at.tiePoints[3].measures[0].photoId = 99; },
       0, "Error: an image measure names a photo without camera or pose\n"},
      {"point not a number",
       [](KVT::Calib& at, BundleAdjustmentOptions&) { at.tiePoints[3].position[1] = std::nan(""); },
       0, "Error: a point position is not a number\n"},
      {"measure not a number",
       [](KVT::Calib& at, BundleAdjustmentOptions&) {
         at.tiePoints[3].measures[0].x = std::nan("");
       },
       0, "Error: an image observation is not a number\n"},
      {"optimizer", [](KVT::Calib&, BundleAdjustmentOptions&) {}, 1, "Unknown bundle optimizer\n"},
  };
  const KVT::Calib original = block().calib;
  for (const Case& c : cases) {
    KVT::Calib at = original;
    BundleAdjustmentOptions options;
    c.change(at, options);
    // Taken after the change, so the comparison below is with the input as the call received it.
    const KVT::Calib before = at;
    int result = 0;
    const Printed p =
        capture([&] { result = runBundleAdjustment(c.optimizer, at, options, 20, false); });
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(p.out, c.message) << c.what;
    // Fields untouched by the cases are compared rather than the whole block: a NaN put in by a
    // case would not equal its own copy.
    EXPECT_EQ(at.cameras[0].principalPoint, before.cameras[0].principalPoint) << c.what;
    EXPECT_EQ(at.poses[0], before.poses[0]) << c.what;
  }
  // Without tie and control points there is nothing to check or adjust.
  KVT::Calib empty = original;
  // block() makes no control points by default, so clearing the tie points leaves nothing to
  // adjust. The skew and the sub-pose flag would each be refused otherwise; a result of 0 with no
  // output shows that the empty block returns before both checks.
  empty.tiePoints.clear();
  empty.cameras[0].skew = 1;
  BundleAdjustmentOptions subPose;
  subPose.optimizeSubRotation = true;
  int result = -5;
  const Printed p = capture([&] { result = runBundleAdjustment(0, empty, subPose, 20, false); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(p.out, "");
}

TEST(BundleAdjustment, RecoversPerturbedPosesAndKeepsHeldBlocks) {
  lvx::testing::SyntheticBlock truth = block(400, 6);
  // Exact control measures: weighed 100 times, noisy ones would bend the block to fit them.
  for (std::size_t i = 0; i < truth.calib.controlPoints.size(); ++i)
    for (std::size_t j = 0; j < truth.calib.controlPoints[i].measures.size(); ++j) {
      truth.calib.controlPoints[i].measures[j].x = truth.controlTruth[i][j].pixel[0];
      truth.calib.controlPoints[i].measures[j].y = truth.controlTruth[i][j].pixel[1];
    }
  KVT::Calib at = truth.calib;
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 1);
  for (KVT::Pose& pose : at.poses) {
    // Turns each pose by 0.3 degrees about a random axis. The draws sit in braced lists, which are
    // evaluated left to right; as ordinary function arguments their order would be unspecified and
    // the start could vary between compilers.
    pose.transform.rotation =
        lvx::testing::rotationAbout({g(rng), g(rng), g(rng)}, 0.3 * M_PI / 180) *
        pose.transform.rotation;
    pose.transform.center =
        pose.transform.center + KVT::Vec3{0.3 * g(rng), 0.3 * g(rng), 0.3 * g(rng)};
  }
  for (KVT::CalibPoint& p : at.tiePoints) p.position = p.position + KVT::Vec3{0.5, -0.5, 0.5};

  BundleAdjustmentOptions options;
  options.inlierThreshold = 2;
  KVT::Calib adjusted = at;
  int result = -5;
  // Verbose, so the progress and report printing runs too; the capture swallows it. The 200
  // iterations become a solver limit of 100.
  capture([&] { result = runBundleAdjustment(0, adjusted, options, 200, true); });
  ASSERT_GT(result, 0);
  // Control points hold the datum: the poses come back without any alignment.
  for (std::size_t i = 0; i < adjusted.poses.size(); ++i) {
    // The allowed error is a tenth of the 0.3 degree disturbance, so a solve that barely moved
    // would fail.
    EXPECT_LT(lvx::testing::rotationAngle(adjusted.poses[i].transform.rotation,
                                          truth.calib.poses[i].transform.rotation),
              0.03 * M_PI / 180);
    EXPECT_LT(KVT::norm(adjusted.poses[i].transform.center - truth.calib.poses[i].transform.center),
              0.05);
  }
  EXPECT_EQ(adjusted.controlPoints, at.controlPoints);
  EXPECT_EQ(adjusted.cameras[0], at.cameras[0]);  // intrinsics held

  // Every flag off: only tie points move.
  BundleAdjustmentOptions held;
  // The intrinsics are held by default, so this leaves the tie points as the only free blocks and
  // takes the fixed camera cost.
  held.optimizeRotation = held.optimizeCenter = false;
  KVT::Calib still = at;
  // A pose and a camera that no measure uses may be held too, without harm.
  KVT::Pose spare = at.poses[0];
  // The id lies apart from the ten photos' so that no measure refers to this pose. Its blocks
  // never enter the problem, and Ceres aborts when asked to hold a block it does not know, so the
  // solver has to ask first.
  spare.id = 100;
  still.poses.insert(spare);
  KVT::Camera spareCamera = at.cameras[0];
  spareCamera.id = 100;
  still.cameras.insert(spareCamera);
  // A bound on centres that are also held: the manifold is set on constant blocks, and must be
  // skipped for the spare pose.
  held.centerBound = 1;
  capture([&] { result = runBundleAdjustment(0, still, held, 50, false); });
  ASSERT_GE(result, 0);
  // Held poses only pass through their angle-axis form.
  for (std::size_t i = 0; i < at.poses.size(); ++i) {
    EXPECT_LT(lvx::testing::rotationAngle(still.poses[i].transform.rotation,
                                          at.poses[i].transform.rotation),
              1e-14);
    // Exact even though the solve shifts all centres by their mean: PositionShift hands back the
    // stored original for a coordinate the solver left alone, instead of adding the mean again.
    EXPECT_EQ(still.poses[i].transform.center, at.poses[i].transform.center);
  }
  // Shows that the solve did run, so the unchanged poses were held and not merely skipped.
  EXPECT_NE(still.tiePoints[0].position, at.tiePoints[0].position);
}

// A block of a few thousand observations is adjusted on one thread whatever the machine offers:
// its threads would only wait for one another on the shared cells of the reduced camera matrix,
// and the sums taken in the order they come would change the result from run to run.
// Blocks of ten photos up to the size of a photo set's final adjustment (entry-p10's has about
// 13 000 observations): the solver runs them on one thread whatever the limit.
// Centres moved by 0.2 (normal, per axis) and the focal by 1 %: a start the adjustment must mend.
void moveCentresAndFocal(KVT::Calib& at, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  for (KVT::Pose& pose : at.poses)
    pose.transform.center =
        pose.transform.center + KVT::Vec3{0.2 * g(rng), 0.2 * g(rng), 0.2 * g(rng)};
  at.cameras[0].focalLength *= 1.01;
}

TEST(BundleAdjustment, ASmallBlockComesOutTheSameWhateverTheThreadCount) {
  for (const int points : {800, 3000}) {
    SCOPED_TRACE(points);
    KVT::Calib at = block(points).calib;
    std::size_t measures = 0;
    for (const KVT::CalibPoint& p : at.tiePoints) measures += p.measures.size();
    ASSERT_GT(measures, 2u * points);
    // Under 50 000 observations the integer division in solverThreadCount gives 0, which is raised
    // to 1 thread. A larger block could get several, and the exact equalities below would no
    // longer be assured.
    ASSERT_LT(measures, 50000u);
    moveCentresAndFocal(at, 5);
    BundleAdjustmentOptions options;
    options.inlierThreshold = 2;
    options.optimizeFocal = options.optimizeRadial = true;
    const auto adjusted = [&](const char* threads) {
      lvx::testing::ScopedVariable limit("LVX_MAX_THREADS", threads);
      // Each run works on its own copy, so both start from identical values.
      KVT::Calib result = at;
      int iterations = -5;
      capture([&] { iterations = runBundleAdjustment(0, result, options, 200, false); });
      EXPECT_GT(iterations, 0) << threads;
      return std::make_pair(iterations, result);
    };
    const auto [iterations, one] = adjusted("1");
    const auto [iterationsOnMany, many] = adjusted("16");
    EXPECT_EQ(iterationsOnMany, iterations);
    EXPECT_EQ(many.cameras[0], one.cameras[0]);
    for (std::size_t i = 0; i < one.poses.size(); ++i) {
      EXPECT_EQ(many.poses[i].transform.rotation, one.poses[i].transform.rotation) << i;
      EXPECT_EQ(many.poses[i].transform.center, one.poses[i].transform.center) << i;
    }
    // ASSERT rather than EXPECT: the first point that differs ends the test instead of printing
    // thousands of failures.
    for (std::size_t i = 0; i < one.tiePoints.size(); ++i)
      ASSERT_EQ(many.tiePoints[i].position, one.tiePoints[i].position) << i;
  }
}

TEST(BundleAdjustment, CentresStayWithinTheirBound) {
  const lvx::testing::SyntheticBlock truth = block(300, 6);
  KVT::Calib at = truth.calib;
  // The control points call for a move of 3 back along x, but the ball of radius 0.5 is centred on
  // each starting centre, so the pull ends at its surface.
  for (KVT::Pose& pose : at.poses)
    pose.transform.center = pose.transform.center + KVT::Vec3{3, 0, 0};
  const KVT::Calib before = at;
  BundleAdjustmentOptions options;
  options.centerBound = 0.5;
  int result = -5;
  capture([&] { result = runBundleAdjustment(0, at, options, 100, false); });
  ASSERT_GE(result, 0);
  bool reached = false;
  for (std::size_t i = 0; i < at.poses.size(); ++i) {
    const double moved = KVT::norm(at.poses[i].transform.center - before.poses[i].transform.center);
    // The margin of 1e-9 covers the rounding of the projection and of the shift to the centres'
    // mean and back.
    EXPECT_LE(moved, 0.5 + 1e-9);
    reached = reached || moved > 0.49;
  }
  EXPECT_TRUE(reached);  // the pull of the control points takes them to the sphere
}

// The tie points with a measure off by more than the threshold.
std::vector<std::string> pointsBeyond(const KVT::Calib& at, double threshold) {
  std::vector<std::string> beyond;
  for (const KVT::CalibPoint& point : at.tiePoints) {
    std::vector<double> errors;
    // One point at a time, so that the errors can be attributed to it. Names come out in block
    // order, each point once, so two results can be compared as lists.
    KVT::computeReprojectionErrors(at, {point}, errors);
    for (double e : errors)
      if (e > threshold) {
        beyond.push_back(point.name);
        break;
      }
  }
  return beyond;
}

// Measures moved far off keep an adjustment under the arctangent loss from converging: settled
// steps end it once no tie point crosses the threshold any more, with the same points beyond it.
TEST(BundleAdjustment, SettledStepsEndTheSolveOnceNoTiePointCrossesTheThreshold) {
  // No control points: nothing ties the block to a fixed frame, so the test compares which points
  // lie beyond the threshold, which does not depend on position or scale.
  KVT::Calib at = block(1500, 0, 0.05).calib;
  for (std::size_t i = 0; i < at.tiePoints.size(); ++i) at.tiePoints[i].name = std::to_string(i);
  moveCentresAndFocal(at, 9);
  const auto adjusted = [&](double threshold, int settledSteps) {
    BundleAdjustmentOptions options;
    options.optimizeFocal = options.optimizeRadial = true;
    options.inlierThreshold = threshold;
    options.settledSteps = settledSteps;
    KVT::Calib result = at;
    int iterations = -5;
    capture([&] { iterations = runBundleAdjustment(0, result, options, 100, false); });
    EXPECT_GE(iterations, 0) << threshold << " " << settledSteps;
    return std::make_pair(iterations, result);
  };
  const auto [iterations, full] = adjusted(2, 0);
  // With 3 settled steps, one successful step sets the pattern of points in and out and the next
  // three must repeat it. A change resets the count to 0; a rejected step neither counts nor
  // resets.
  const auto [settledIterations, settled] = adjusted(2, 3);
  EXPECT_LT(settledIterations, iterations);
  const std::vector<std::string> beyond = pointsBeyond(full, 2);
  // Without this, two empty lists would satisfy the comparison below.
  EXPECT_FALSE(beyond.empty());
  EXPECT_EQ(pointsBeyond(settled, 2), beyond);
  // Without a threshold nothing settles: the solve runs as it would without the option.
  const auto [plainIterations, plain] = adjusted(0, 0);
  // The settling callback is installed only for a threshold above 0, so asking for 3 steps must
  // change nothing, down to the last bit of the poses.
  const auto [unsettledIterations, unsettled] = adjusted(0, 3);
  EXPECT_EQ(unsettledIterations, plainIterations);
  EXPECT_EQ(unsettled.poses, plain.poses);
}

TEST(BundleAdjustment, IterationLimitAndUnusableSolutions) {
  const KVT::Calib at = block().calib;
  // Iterations 0 and 1 give the solver a limit of 0: it evaluates and stops.
  for (int iterations : {0, 1}) {
    KVT::Calib copy = at;
    int result = -5;
    capture([&] { result = runBundleAdjustment(0, copy, {}, iterations, false); });
    EXPECT_GE(result, 0);
    // Exact, as no step was taken. The poses are not compared: their rotations pass through
    // angle-axis form and may be rounded.
    EXPECT_EQ(copy.tiePoints, at.tiePoints);
  }

  // A point on a camera's principal plane has no projection: no usable solution, nothing
  // written.
  std::vector<KVT::RigidTransform> poses{KVT::RigidTransform::identity(),
                                         {KVT::Matrix_3::identity(), {1, 0, -1}}};
  std::vector<KVT::Vec3> points{{1, 0, 0}};
  KVT::Camera ideal;
  ideal.focalLength = 1;
  std::vector<KVT::Camera> cameras{ideal};
  // The first pose sees the point at offset (1, 0, 0), so its depth is 0 and the division gives no
  // finite residual. The second sees it at (0, 0, 1) and fits its observation exactly, so the
  // failure comes from the first alone.
  const std::vector<PoseObservation> observations{{{0.5, 0}, 0, 0, 0}, {{0, 0}, 1, 0, 0}};
  const auto before = poses;
  int result = 0;
  const Printed printed = capture([&] {
    // Verbose is required here: the solver's message goes to the error stream only then.
    result = runPoseBundleAdjustment(0, poses, points, cameras, observations, {}, 20, true);
  });
  EXPECT_EQ(result, -2);
  EXPECT_NE(printed.err.find("Ceres error: "), std::string::npos);
  EXPECT_EQ(points[0], (KVT::Vec3{1, 0, 0}));
  EXPECT_EQ(poses, before);
}

TEST(PoseBundleAdjustment, RefusesObservationsOutsideItsLists) {
  std::vector<KVT::RigidTransform> poses{KVT::RigidTransform::identity()};
  std::vector<KVT::Vec3> points{{0, 0, 5}};
  KVT::Camera ideal;
  ideal.focalLength = 1;
  std::vector<KVT::Camera> cameras{ideal};
  // Each observation has one bad index: pose 1 of one, point 1 of one, camera -1. Together they
  // cover both ends of the range check.
  for (const PoseObservation& o :
       {PoseObservation{{0, 0}, 1, 0, 0}, PoseObservation{{0, 0}, 0, 1, 0},
        PoseObservation{{0, 0}, 0, 0, -1}}) {
    int result = 0;
    const Printed p = capture(
        [&] { result = runPoseBundleAdjustment(0, poses, points, cameras, {o}, {}, 20, false); });
    EXPECT_EQ(result, -1);
    // `rfind` with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(p.out.rfind("Error: ", 0), 0u);
  }
}

TEST(ReprojectionStatistics, PrintsMinimumMedianAndMaximum) {
  KVT::Calib at = block(20).calib;
  at.tiePoints.resize(1);
  KVT::CalibPoint& p = at.tiePoints[0];
  p.measures.resize(2);
  for (std::size_t k = 0; k < 2; ++k) {
    double depth = 0;
    const KVT::Vec2 px =
        at.projectWithPose(*at.photos.find(p.measures[k].photoId), p.position, depth);
    // Offsets of 1 and 3 pixels along x from the exact projection make the two errors 1 and 3; the
    // median of an even count is their mean, 2.
    p.measures[k].x = px[0] + (k == 0 ? 1 : 3);
    p.measures[k].y = px[1];
  }
  // Ten entries of -1 show two things: the list is cut to six, three for tie points then three for
  // control points, and entries with no points behind them keep their value.
  std::vector<double> stats(10, -1);
  Printed printed = capture([&] { printReprojectionErrors(at, &stats); });
  ASSERT_EQ(stats.size(), 6u);
  EXPECT_NEAR(stats[0], 1, 1e-6);
  EXPECT_NEAR(stats[1], 2, 1e-6);
  EXPECT_NEAR(stats[2], 3, 1e-6);
  EXPECT_EQ(stats[3], -1);  // no control points: left as they were
  EXPECT_EQ(printed.out.rfind("  Tie points: min=1", 0), 0u);
  EXPECT_NE(printed.out.find(" ; median=2 ; max=3\n"), std::string::npos);
  EXPECT_EQ(printed.out.find("Control points"), std::string::npos);

  // Points without measures have no errors to show.
  printed = capture([&] { printErrorStatistics(at, {KVT::CalibPoint{}}, 0, nullptr); });
  // Zeros stand in for an empty set of errors, and a null list of statistics is accepted. This
  // function ends without a newline, unlike the full report above.
  EXPECT_EQ(printed.out, "min=0 ; median=0 ; max=0");
}

}  // namespace
