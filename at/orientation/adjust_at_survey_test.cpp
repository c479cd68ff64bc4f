// AdjustAT on the block of a surveyed photo set: tie points made from the survey with noise and
// gross errors, poses moved off, adjusted and compared with the survey.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "at/base/calib_pruning.h"
#include "at/base/reprojection.h"
#include "at/base/tool_testing.h"
#include "at/orientation/adjust_at.h"
#include "at/orientation/bundle_adjustment.h"
#include "at/orientation/relative_pose_testing.h"
#include "data/object_handles.h"
#include "testing/capture.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using KVT::operator+;
using KVT::operator-;
using KVT::operator*;
using lvx::testing::rotationAngle;

constexpr double kDegree = M_PI / 180;

// The tests fill this by position: {1.01, 5, -0.05} sets the focal factor, the principal shift and
// K1. Reordering the members would change those tests without a compile error.
struct BlockSetup {
  double focalFactor = 1;     // the AT camera's focal length over the true one
  double principalShift = 0;  // pixels, in x and y
  double trueK1 = 0;          // distortion of the measures
  int controlPoints = 0;      // exact control points
  double controlNoise = 0;    // pixels
  KVT::Vec3 offset{0, 0, 0};  // added to every world position
};

struct Block {
  KVT::Calib at;                     // as handed to AdjustAT
  KVT::Calib truth;                  // the survey's poses and the true camera
  std::set<std::string> moved;       // names of the tie points with a moved measure
  // With only two measures, a shift along the epipolar line just moves the triangulated point in
  // depth and leaves little reprojection error, so such a point can survive. From three measures
  // on, the others contradict the moved one.
  std::set<std::string> movedTwice;  // those with 3 measures or more
};

// The survey with one camera of aspect 1; 3000 tie points at 8 to 20 m, each seen by 2 to 5
// consecutive photos with 0.5 pixel of noise, 5 % of the measures moved by 20 to 100 pixels;
// the poses 0.5 degree and 10 cm off and the points triangulated from them.
std::optional<Block> makeBlock(const BlockSetup& setup) {
  auto surveyed = lvx::testing::herzJesusBlock({true, 0, 0});
  if (!surveyed) return std::nullopt;
  Block b;
  b.truth = surveyed->calib;
  // The survey contributes only poses, photos and camera; the tie points are generated below, so
  // that their true rays and errors are known.
  b.truth.tiePoints.clear();
  // The measures are projected with this distortion, while the AT handed to the tool starts with
  // K1 = 0 and has to find it.
  b.truth.cameras[0].distortion.K1 = setup.trueK1;
  for (KVT::Pose& pose : b.truth.poses) {
    // backProject uses the transpose as the inverse, which holds only for a proper rotation
    // matrix.
    pose.transform.rotation = nearestRotationMatrix(pose.transform.rotation);
    // Moving the centres is enough to move the whole block, since the points are generated from
    // these poses afterwards.
    pose.transform.center = pose.transform.center + setup.offset;
  }
  // One generator feeds the points, the gross errors and the pose offsets in turn. Adding or
  // removing a draw changes everything drawn after it, and with it the figures the limits below
  // are compared with.
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, 0.5);
  const KVT::Camera& camera = b.truth.cameras[0];
  const auto pixelOf = [&](int photo, const KVT::Vec3& x, double& depth) {
    return b.truth.projectWithPose(*b.truth.photos.find(photo), x, depth);
  };
  // The depth test matters because a point behind the camera can still project to a pixel within
  // the frame.
  const auto inside = [&](const KVT::Vec2& p, double depth) {
    return depth > 0 && p[0] > 0 && p[0] < camera.width && p[1] >= 0 && p[1] < camera.height;
  };
  // Inverts the projection step by step: pixel to normalized coordinates, distortion removed,
  // scaled by the depth along the optical axis, then rotated into the world and shifted by the
  // camera centre.
  const auto backProject = [&](int photo, const KVT::Vec2& pixel, double depth) {
    const KVT::Pose& pose = *b.truth.poses.find(b.truth.photos.find(photo)->poseId);
    const KVT::Vec2 n = camera.undistortNormalized(camera.pixelToNormalized(pixel));
    return pose.transform.rotation.transposed() * KVT::Vec3{n[0] * depth, n[1] * depth, depth} +
           pose.transform.center;
  };
  // Picks a random pixel of the first photo and a depth of 8 to 20 m, then projects that position
  // into `count` consecutive photos. If any of them does not see it the point is dropped, and the
  // caller draws again.
  const auto makePoint = [&](int first, int count, bool exact) -> std::optional<KVT::CalibPoint> {
    const KVT::Vec3 x = backProject(first, {unit(rng) * camera.width, unit(rng) * camera.height},
                                    8 + 12 * unit(rng));
    KVT::CalibPoint point;
    point.position = x;
    for (int photo = first; photo < first + count; ++photo) {
      double depth = 0;
      const KVT::Vec2 p = pixelOf(photo, x, depth);
      if (!inside(p, depth)) return std::nullopt;
      // The factor 0 cancels the noise of exact points, although the random numbers are still
      // drawn. The frame test above uses the position without noise, so a measure near the border
      // may end slightly outside.
      const double e = exact ? 0 : 1;
      point.measures.push_back({-1, photo, p[0] + e * noise(rng), p[1] + e * noise(rng)});
    }
    return point;
  };
  while (b.at.tiePoints.size() < 3000) {
    const int count = 2 + static_cast<int>(unit(rng) * 4);
    // The first photo lies between 0 and 8 - count, so the last one is at most 7: five measures
    // start at photo 3 at the latest. This relies on photo ids 0 to 7 being present.
    const int first = static_cast<int>(unit(rng) * (9 - count));
    auto point = makePoint(first, count, false);
    if (!point) continue;
    // The name is the point's index at creation and stays with it, which lets the tests tell which
    // points survived the erasing.
    point->name = std::to_string(b.at.tiePoints.size());
    for (KVT::ImageMeasure& m : point->measures) {
      // Drawn for each measure separately, so a point may have several moved measures.
      if (unit(rng) >= 0.05) continue;
      // A random direction and a length of 20 to 100 pixels, at least ten times the default inlier
      // threshold of 2.
      const double angle = 2 * M_PI * unit(rng), length = 20 + 80 * unit(rng);
      m.x += length * std::cos(angle);
      m.y += length * std::sin(angle);
      b.moved.insert(point->name);
      if (point->measures.size() >= 3) b.movedTwice.insert(point->name);
    }
    b.at.tiePoints.push_back(*point);
  }
  while (static_cast<int>(b.truth.controlPoints.size()) < setup.controlPoints) {
    auto point = makePoint(static_cast<int>(unit(rng) * 6), 3, true);
    if (!point) continue;
    for (KVT::ImageMeasure& m : point->measures) {
      // noise has a standard deviation of 0.5, so the division turns the draw into a unit normal
      // that controlNoise scales to pixels. A value of 0 leaves the measures exact.
      m.x += setup.controlNoise * noise(rng) / 0.5;
      m.y += setup.controlNoise * noise(rng) / 0.5;
    }
    b.truth.controlPoints.push_back(*point);
  }

  KVT::Calib& at = b.at;
  // Photos and poses keep the ids of the truth, by which the comparisons below match them.
  at.cameras = b.truth.cameras;
  at.photos = b.truth.photos;
  at.poses = b.truth.poses;
  at.controlPoints = b.truth.controlPoints;
  at.cameras[0].focalLength *= setup.focalFactor;
  at.cameras[0].principalPoint[0] += setup.principalShift;
  at.cameras[0].principalPoint[1] += setup.principalShift;
  at.cameras[0].distortion.K1 = 0;
  std::normal_distribution<double> g(0, 1);
  // Each pose gets a turn of 0.5 degree about a random axis and a shift of exactly 0.1 m: the
  // random vector gives only the direction, as it is divided by its length.
  for (KVT::Pose& pose : at.poses) {
    pose.transform.rotation = lvx::testing::rotationAbout({g(rng), g(rng), g(rng)}, 0.5 * kDegree) *
                              pose.transform.rotation;
    KVT::Vec3 d{g(rng), g(rng), g(rng)};
    pose.transform.center = pose.transform.center + (0.1 / KVT::norm(d)) * d;
  }
  // Replaces the true positions by ones consistent with the disturbed poses; otherwise the
  // adjustment would start with the exact points in hand.
  KVT::triangulatePoints(at, at.tiePoints);
  return b;
}

// Centres of the adjusted AT against the survey: RMS after a similarity fit, or without one.
double centreError(const KVT::Calib& adjusted, const KVT::Calib& truth, bool align) {
  const int n = static_cast<int>(truth.poses.size());
  Eigen::Matrix3Xd src(3, n), dst(3, n);
  const KVT::Vec3 origin = truth.poses[0].transform.center;  // keeps the fit well conditioned
  for (int i = 0; i < n; ++i) {
    // Matched by id, not by position in the list, so the order of the adjusted poses does not
    // matter.
    const KVT::Vec3 a = adjusted.poses.find(truth.poses[i].id)->transform.center - origin;
    const KVT::Vec3 t = truth.poses[i].transform.center - origin;
    src.col(i) << a[0], a[1], a[2];
    dst.col(i) << t[0], t[1], t[2];
  }
  // The fit includes scale, so it removes all seven degrees of freedom that tie points alone leave
  // open. With the identity, any drift of the whole block counts as error.
  const Eigen::Matrix4d fit = align ? Eigen::umeyama(src, dst, true) : Eigen::Matrix4d::Identity();
  const Eigen::Matrix3Xd moved =
      (fit.topLeftCorner<3, 3>() * src).colwise() + fit.topRightCorner<3, 1>();
  // The mean runs over squared 3D distances, one per centre, not over single coordinates.
  return std::sqrt((moved - dst).colwise().squaredNorm().mean());
}

// The largest error of the relative rotations of consecutive photos.
double relativeRotationError(const KVT::Calib& adjusted, const KVT::Calib& truth) {
  double worst = 0;
  for (std::size_t i = 0; i + 1 < truth.poses.size(); ++i) {
    const auto rotation = [](const KVT::Calib& at, int32_t id) {
      return at.poses.find(id)->transform.rotation;
    };
    const int32_t a = truth.poses[i].id, b = truth.poses[i + 1].id;
    // In the product of one rotation with the transpose of its neighbour, a common turn of the
    // world cancels. Hence no alignment is needed here, unlike for the centres. The result is in
    // radians.
    worst =
        std::max(worst, rotationAngle(rotation(adjusted, b) * rotation(adjusted, a).transposed(),
                                      rotation(truth, b) * rotation(truth, a).transposed()));
  }
  return worst;
}

// Takes the upper of the two middle values for an even count, and needs at least one error to
// read.
double medianResidual(const KVT::Calib& at) {
  std::vector<double> errors;
  KVT::computeReprojectionErrors(at, at.tiePoints, errors);
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  return errors[errors.size() / 2];
}

// Registers the AT in memory and passes the handle's text where a file name would stand, so the
// tool changes `at` itself. The registration has to outlive the run.
lvx::testing::ToolRun adjust(KVT::Calib& at, const std::string& options) {
  KVT::ObjectRegistration handle(at);
  return lvx::testing::runTool("AdjustAT " + options + " " + handle.text(), KVT::AdjustAT);
}

// A missing photo set skips the test in SetUp, before its body runs. A block that cannot be built
// after that is a failure, and the empty result stops the test at its ASSERT_TRUE.
class SurveyedAdjustment : public ::testing::Test {
 protected:
  std::optional<Block> build(const BlockSetup& setup) {
    auto b = makeBlock(setup);
    if (!b) ADD_FAILURE() << "no block";
    return b;
  }
  void SetUp() override {
    if (!lvx::testing::herzJesusBlock()) GTEST_SKIP() << "photo sets absent: set LVX_DATASETS";
  }
};

TEST_F(SurveyedAdjustment, RecoversPosesAndErasesTheMovedMeasures) {
  // The same limits have to hold for coordinates of millions of metres, where single precision
  // anywhere in the chain would resolve no finer than about 0.5 m.
  for (const KVT::Vec3 offset : {KVT::Vec3{0, 0, 0}, KVT::Vec3{6.4e6, -1.2e6, 3.1e5}}) {
    auto b = build({1, 0, 0, 0, 0, offset});
    ASSERT_TRUE(b);
    const auto run = adjust(b->at, "");
    ASSERT_EQ(run.result, 0) << run.out;
    const double centres = centreError(b->at, b->truth, true);
    const double rotations = relativeRotationError(b->at, b->truth) / kDegree;
    const double residual = medianResidual(b->at);
    std::set<std::string> kept;
    for (const KVT::CalibPoint& p : b->at.tiePoints) kept.insert(p.name);
    std::size_t movedKept = 0, movedTwiceKept = 0;
    for (const std::string& name : b->moved) movedKept += kept.count(name);
    for (const std::string& name : b->movedTwice) movedTwiceKept += kept.count(name);
    const std::size_t clean = 3000 - b->moved.size();
    // With 500 moved points, 2490 kept and 5 of these moved, 2485 of the 2500 clean points survive
    // and 15 count as erased; the limit would be 25.
    const std::size_t cleanErased = clean - (kept.size() - movedKept);
    std::cout << "offset " << offset[0] << ": centre RMS " << centres * 1000 << " mm, rotations "
              << rotations << " deg, median residual " << residual << " px, moved points "
              << b->moved.size() << " (" << movedKept << " kept, " << movedTwiceKept
              << " of them with 3+ measures), clean erased " << cleanErased << "\n";
    EXPECT_LE(centres, 0.003);
    EXPECT_LE(rotations, 0.05);
    // The measures carry 0.5 pixel of noise per coordinate, so the residual cannot be expected to
    // fall far below that even with perfect poses.
    EXPECT_LE(residual, 0.6);
    EXPECT_LE(movedKept, 0.02 * b->moved.size());
    EXPECT_EQ(movedTwiceKept, 0u);
    EXPECT_LE(cleanErased, 0.01 * clean);
  }
}

// The AT starts with a focal length 1 % too long, a principal point 5 pixels off in x and y, and
// no distortion. The principal point's remaining error is only printed: small camera rotations can
// largely make up for such a shift.
TEST_F(SurveyedAdjustment, CalibratesFocalPrincipalPointAndRadialDistortion) {
  auto b = build({1.01, 5, -0.05});
  ASSERT_TRUE(b);
  const auto run = adjust(b->at, "--focal --principal --radial");
  ASSERT_EQ(run.result, 0) << run.out;
  const KVT::Camera& found = b->at.cameras[0];
  const KVT::Camera& truth = b->truth.cameras[0];
  const double focal = std::abs(found.focalLength / truth.focalLength - 1);
  std::cout << "focal off by " << focal * 100 << " %, K1 " << found.distortion.K1
            << ", principal point off by " << found.principalPoint[0] - truth.principalPoint[0]
            << ", " << found.principalPoint[1] - truth.principalPoint[1] << " px\n";
  EXPECT_LE(focal, 0.001);
  EXPECT_NEAR(found.distortion.K1, -0.05, 0.003);
  EXPECT_LE(centreError(b->at, b->truth, true), 0.005);
  EXPECT_LE(relativeRotationError(b->at, b->truth), 0.15 * kDegree);
}

// The first pass only tells the tie points to erase: it ends once they have settled, and the
// result is that of a first pass run to its iteration limit, which the measures beyond the
// threshold keep from converging.
TEST_F(SurveyedAdjustment, TheFirstPassEndsOnceTheTiePointsToEraseHaveSettled) {
  auto b = build({1.01, 0, -0.05});
  ASSERT_TRUE(b);
  KVT::Calib reference = b->at;
  const auto run = adjust(b->at, "--focal --radial");
  ASSERT_EQ(run.result, 0) << run.out;
  const std::size_t end = run.out.find(" iterations performed\n");
  ASSERT_NE(end, std::string::npos) << run.out;
  // Reads the number between the previous line break and the text found. If there is no earlier
  // line break, npos + 1 wraps to 0 and the number is read from the start of the output.
  const int iterations = std::stoi(run.out.substr(run.out.rfind('\n', end) + 1));

  // Both passes by hand, the first one to its limit.
  BundleAdjustmentOptions options;
  options.optimizeFocal = options.optimizeRadial = true;
  // The values repeat the stage's defaults: a threshold of 2, and 100 iterations as half of 200. A
  // change of those defaults or of the stage's order of steps has to be made here too.
  options.inlierThreshold = 2;
  int referenceIterations = 0;
  lvx::testing::capture([&] {
    KVT::pruneIteratively(reference, 10);
    referenceIterations = KVT::runBundleAdjustment(0, reference, options, 100, false);
    KVT::removePointsAboveReprojectionError(reference, 2, true, false);
    KVT::pruneIteratively(reference, 10);
    options.parameterTolerance = 1e-10;
    referenceIterations += KVT::runBundleAdjustment(0, reference, options, 100, false);
  });
  std::cout << iterations << " iterations against " << referenceIterations
            << " with the first pass run to its limit\n";
  EXPECT_LT(iterations, referenceIterations);
  std::set<std::string> kept, keptByReference;
  for (const KVT::CalibPoint& p : b->at.tiePoints) kept.insert(p.name);
  for (const KVT::CalibPoint& p : reference.tiePoints) keptByReference.insert(p.name);
  EXPECT_EQ(kept, keptByReference);
  EXPECT_NEAR(b->at.cameras[0].focalLength, reference.cameras[0].focalLength, 1e-3);
  // Without control points the block may end anywhere along its free similarity.
  EXPECT_LT(centreError(b->at, reference, true), 1e-5);
  EXPECT_LT(relativeRotationError(b->at, reference), 1e-6);
}

// Without alignment the centres show whether the control points fix position, orientation and
// scale. With noisy control measures the error is only printed, and the limit applies to exact
// ones.
TEST_F(SurveyedAdjustment, ControlPointsHoldTheBlockInPlace) {
  for (double noise : {0.0, 0.5}) {
    auto b = build({1, 0, 0, 5, noise});
    ASSERT_TRUE(b);
    const auto run = adjust(b->at, "");
    ASSERT_EQ(run.result, 0) << run.out;
    const double centres = centreError(b->at, b->truth, false);
    std::cout << "control measures with " << noise << " px of noise: centres within "
              << centres * 1000 << " mm of the survey without alignment, relative rotations "
              << relativeRotationError(b->at, b->truth) / kDegree << " deg\n";
    // Control points are an input that the adjustment must hand back unchanged.
    EXPECT_EQ(b->at.controlPoints, b->truth.controlPoints);
    if (noise == 0) {
      EXPECT_LE(centres, 0.003);
    }
  }
}

// Loaded with the default arguments, the survey has a camera whose aspect ratio the adjustment
// refuses. The run fails before anything is written, so the file has to stay identical byte by
// byte.
TEST_F(SurveyedAdjustment, TheSurveysOwnCameraIsRefused) {
  lvx::testing::TempDir dir;
  auto surveyed = lvx::testing::herzJesusBlock();
  ASSERT_TRUE(surveyed);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(surveyed->calib.save(dir / "AT.bin", KVT::Calib::kAllSections));
  }
  const std::string bytes = lvx::testing::readFile(dir / "AT.bin");
  const auto run = lvx::testing::runTool("AdjustAT " + (dir / "AT.bin").string(), KVT::AdjustAT);
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.out.find("Error: aspect ratio not implemented\n"), std::string::npos);
  EXPECT_EQ(lvx::testing::readFile(dir / "AT.bin"), bytes);
}

}  // namespace
