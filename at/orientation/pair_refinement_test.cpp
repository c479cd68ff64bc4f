/*
 * Tests pair and triplet refinement on synthetic cameras whose true poses are known. The starts
 * are disturbed, rescaled or reversed poses, and the results are compared with the truth by angles
 * and baseline ratios, because image matches alone leave the overall scale open. The triplet tests
 * share makeTriplet and estimatorOf, whose record points into the triplet. The last test hands
 * points and poses straight to the mirror check, without an adjustment.
 */
#include "at/orientation/pair_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "at/orientation/pair_refinement_internal.h"
#include "at/orientation/relative_pose_testing.h"
#include "testing/capture.h"

using namespace KVT;

namespace {

using KVT::operator*;
using KVT::operator+;
using KVT::operator-;
using lvx::testing::angleBetween;
using lvx::testing::rotationAngle;

constexpr double kDegree = M_PI / 180;
constexpr double kNoise = 0.0005;  // half a pixel at a focal length of 1000 pixels

std::vector<PointCorrespondence> noisy(std::vector<PointCorrespondence> cs, std::mt19937& rng) {
  std::normal_distribution<double> g(0, kNoise);
  for (PointCorrespondence& c : cs) {
    c.x1 += g(rng);
    c.y1 += g(rng);
    c.x2 += g(rng);
    c.y2 += g(rng);
  }
  return cs;
}

// Turns the rotation by the given angle about a random axis, while the centre moves by a random
// step in proportion to its length: at 0.5 degrees the spread per coordinate is 0.0087 of the
// baseline. A zero centre stays put.
KVT::RigidTransform perturbed(const KVT::RigidTransform& pose, double degrees, std::mt19937& rng) {
  std::normal_distribution<double> g(0, 1);
  const double length = KVT::norm(pose.center);
  return {lvx::testing::rotationAbout({g(rng), g(rng), g(rng)}, degrees * kDegree) * pose.rotation,
          pose.center + (length * std::tan(degrees * kDegree)) * KVT::Vec3{g(rng), g(rng), g(rng)}};
}

TEST(EstimatePairPose, RefinesARoughPose) {
  std::mt19937 rng(1);
  std::vector<double> rotations, directions;
  for (int trial = 0; trial < 10; ++trial) {
    const auto truth = lvx::testing::makeSyntheticPair(rng, 300, 10, 25 * kDegree);
    const auto pair = lvx::testing::matchedPair(noisy(truth.correspondences, rng));
    const RelativePoseRansac r = lvx::testing::recordFor(pair, 0.002, 150, 75);
    const KVT::RigidTransform start = perturbed(truth.pose, 0.5, rng);
    const auto refined = estimatePairPose(r, start, pair.matches, true);
    ASSERT_TRUE(refined);
    // The adjustment stops at a relative step of 1e-4: close, not to the noise floor.
    rotations.push_back(rotationAngle(refined->rotation, truth.pose.rotation) / kDegree);
    directions.push_back(angleBetween(refined->center, truth.pose.center) / kDegree);
    EXPECT_LT(rotations.back(), 0.5 / 3);

    // With the rotation held, only the centre moves.
    const auto held = estimatePairPose(r, start, pair.matches, false);
    ASSERT_TRUE(held);
    EXPECT_LT(rotationAngle(held->rotation, start.rotation), 1e-12);
    EXPECT_GT(angleBetween(held->center, start.center), 0);
  }
  std::sort(rotations.begin(), rotations.end());
  std::sort(directions.begin(), directions.end());
  // After sorting, index 5 of 10 is the upper median, so a single poor trial cannot fail the tight
  // bound; the worst direction gets the wider one below.
  EXPECT_LT(rotations[5], 0.06);  // degrees, from 0.5
  EXPECT_LT(directions[5], 0.1);  // from 0.2 to 1.2
  EXPECT_LT(directions.back(), 0.5);
}

TEST(EstimatePairPose, NeedsAPointInFrontOfBothCamerasAndTakesTheMirrorOfAReversedStart) {
  // The second camera 10 units ahead, the points between the two: in front of the first camera,
  // behind the second. Nothing to adjust, no message.
  const KVT::RigidTransform ahead{KVT::Matrix_3::identity(), {0.5, 0, 10}};
  std::vector<PointCorrespondence> cs;
  // Depths run from 5 to 6.9 in the first camera and from -5 to -3.1 in the second. The signs are
  // mixed, so the points count neither as kept nor as behind both, and no mirrored start is tried.
  for (int i = 0; i < 20; ++i)
    cs.push_back(lvx::testing::correspondenceOf(ahead, {0.1 * i - 1, 0.05 * i, 5 + 0.1 * i}));
  auto pair = lvx::testing::matchedPair(cs);
  RelativePoseRansac r = lvx::testing::recordFor(pair, 0.002, 10, 5);
  std::optional<KVT::RigidTransform> refined;
  const auto printed =
      lvx::testing::capture([&] { refined = estimatePairPose(r, ahead, pair.matches, true); });
  EXPECT_FALSE(refined);
  EXPECT_EQ(printed.err, "");

  // A start with the centre reversed sees every point behind both cameras: its mirror is taken.
  std::mt19937 rng(6);
  const auto truth = lvx::testing::makeSyntheticPair(rng, 100, 10, 25 * kDegree);
  pair = lvx::testing::matchedPair(truth.correspondences);
  r = lvx::testing::recordFor(pair, 0.002, 50, 25);
  // Seeding with the reversed centre keeps no point, which triggers the second seeding with the
  // centre negated. The matches are exact, so the direction must come back to 1e-6.
  refined =
      estimatePairPose(r, {truth.pose.rotation, -1.0 * truth.pose.center}, pair.matches, true);
  ASSERT_TRUE(refined);
  EXPECT_LT(angleBetween(refined->center, truth.pose.center), 1e-6);
}

TEST(EstimatePairPose, PureRotationUsesUnitFarDistance) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  // The centre is zero, so the two rays of a match coincide up to noise and points are seeded at a
  // distance of about 1 instead of 100 baselines.
  const KVT::RigidTransform turned{lvx::testing::rotationAbout({0.2, 1, 0}, 4 * kDegree),
                                   {0, 0, 0}};
  std::vector<PointCorrespondence> cs;
  for (int i = 0; i < 200; ++i)
    cs.push_back(lvx::testing::correspondenceOf(turned, {uni(rng), uni(rng), 1}));
  const auto pair = lvx::testing::matchedPair(noisy(cs, rng));
  const RelativePoseRansac r = lvx::testing::recordFor(pair, 0.002, 100, 50);
  const auto refined = estimatePairPose(r, turned, pair.matches, true);
  ASSERT_TRUE(refined);
  // At a unit distance a sideways centre mimics a turn: the two trade off a little.
  EXPECT_LT(rotationAngle(refined->rotation, turned.rotation), 0.3 * kDegree);
  // Points a unit away along their rays: the centre stays small beside them.
  EXPECT_LT(KVT::norm(refined->center), 0.05);
}

// Three cameras around a scene 10 units away, exact and noisy matches of 300 points.
struct Triplet {
  KVT::RigidTransform pose2, pose3;  // relative to the first camera
  std::vector<KVT::Vec2> kp1, kp2, kp3;
  std::vector<TripleMatch> triples;
  std::vector<KeypointMatch> m12, m13, m23;
};

// Points lie within 3 units of (0, 0, 10) on each axis. All three photos use the same index i for
// point i, so a correct match has equal indices. The drawing order is part of the fixture: the
// same seed and noise give the same scene.
Triplet makeTriplet(std::mt19937& rng, double noise) {
  Triplet t;
  const KVT::Vec3 target{0, 0, 10};
  const KVT::Vec3 c2{2, 0.3, 0.5}, c3{4.5, -0.4, 1};
  t.pose2 = {lvx::testing::lookAt(c2, target, 0.05), c2};
  t.pose3 = {lvx::testing::lookAt(c3, target, -0.1), c3};
  std::uniform_real_distribution<double> uni(-3, 3);
  // A normal distribution needs a positive deviation, so zero noise gets a dummy 1 that jitter
  // never draws from.
  std::normal_distribution<double> g(0, noise > 0 ? noise : 1);
  const auto jitter = [&] { return noise > 0 ? g(rng) : 0.0; };
  const auto image = [&](const KVT::RigidTransform& pose, const KVT::Vec3& x) {
    const KVT::Vec3 p = pose(x);
    return KVT::Vec2{p[0] / p[2] + jitter(), p[1] / p[2] + jitter()};
  };
  for (std::uint32_t i = 0; i < 300; ++i) {
    const KVT::Vec3 x{uni(rng), uni(rng), 10 + uni(rng)};
    t.kp1.push_back(image(KVT::RigidTransform::identity(), x));
    t.kp2.push_back(image(t.pose2, x));
    t.kp3.push_back(image(t.pose3, x));
    // Only the first 200 points form triples, while the pair lists hold all 300. The other 100
    // therefore reach estimateTripletPose as pair matches alone.
    if (i < 200) t.triples.push_back({i, i, i});
    t.m12.push_back({i, i});
    t.m13.push_back({i, i});
    t.m23.push_back({i, i});
  }
  return t;
}

// The record keeps pointers into t, so t must outlive it. The minimum of 20 triples is what the
// later test with 19 falls short of.
TripletPoseEstimator estimatorOf(const Triplet& t, double threshold) {
  TripletPoseEstimator e;
  e.keypoints1 = &t.kp1;
  e.keypoints2 = &t.kp2;
  e.keypoints3 = &t.kp3;
  e.threshold1 = e.threshold2 = e.threshold3 = threshold;
  e.squaredThreshold1 = e.squaredThreshold2 = e.squaredThreshold3 = threshold * threshold;
  e.minTripleMatches = 20;
  return e;
}

// Independent of the overall scale, which a triplet built from images cannot recover. Needs a
// nonzero first baseline.
double baselineRatio(const TripletHypothesis& h) {
  return KVT::norm(h.second.center) / KVT::norm(h.first.center);
}

TEST(BuildTripletHypothesis, BringsTwoPairPosesToOneScaleFromAnyCentre) {
  std::mt19937 rng(3);
  const Triplet t = makeTriplet(rng, 0);
  const TripletPoseEstimator e = estimatorOf(t, 0.002);
  const double truth = KVT::norm(t.pose3.center) / KVT::norm(t.pose2.center);
  const auto scaled = [](KVT::RigidTransform pose, double s) {
    pose.center = s * pose.center;
    return pose;
  };
  // p21 and p31 hold the first photo's pose relative to the second and the third; p32 holds the
  // third's relative to the second, and p23 the reverse.
  const KVT::RigidTransform p21 = t.pose2.inverse(), p31 = t.pose3.inverse();
  const KVT::RigidTransform p32 = t.pose3.compose(t.pose2.inverse());
  const KVT::RigidTransform p23 = p32.inverse();
  struct Case {
    int centre;
    KVT::RigidTransform p, q;
  };
  // With centre 0 the depth ratio is 0.3 / 7, about 0.043, so the second baseline shrinks from 7
  // to 0.3 times its true length. Centre 1 gives 5 / 0.2 = 25 and shrinks the first instead.
  const Case cases[] = {{0, scaled(t.pose2, 0.3), scaled(t.pose3, 7)},
                        {1, scaled(p21, 5), scaled(p32, 0.2)},
                        {2, scaled(p31, 0.01), scaled(p23, 3)}};
  for (const Case& c : cases) {
    const auto h = buildTripletHypothesis(e, c.centre, c.p, c.q, t.triples);
    ASSERT_TRUE(h) << c.centre;
    EXPECT_NEAR(baselineRatio(*h), truth, 1e-9 * truth) << c.centre;
    EXPECT_LT(rotationAngle(h->first.rotation, t.pose2.rotation), 1e-12);
    EXPECT_LT(rotationAngle(h->second.rotation, t.pose3.rotation), 1e-12);
    EXPECT_LT(angleBetween(h->first.center, t.pose2.center), 1e-9);
    EXPECT_LT(angleBetween(h->second.center, t.pose3.center), 1e-9);
  }
  // Consistent scales (median ratio 1) are left as they are; a zero centre is never rescaled.
  const auto same = buildTripletHypothesis(e, 0, t.pose2, t.pose3, t.triples);
  ASSERT_TRUE(same);
  EXPECT_NEAR(KVT::norm(same->first.center), KVT::norm(t.pose2.center), 1e-9);
  EXPECT_NEAR(KVT::norm(same->second.center), KVT::norm(t.pose3.center), 1e-9);
  const KVT::RigidTransform still{t.pose2.rotation, {0, 0, 0}};
  const auto unscaled = buildTripletHypothesis(e, 0, still, scaled(t.pose3, 7), t.triples);
  ASSERT_TRUE(unscaled);
  EXPECT_NEAR(KVT::norm(unscaled->second.center), 7 * KVT::norm(t.pose3.center), 1e-9);
  // Too few triple matches.
  const std::vector<TripleMatch> few(t.triples.begin(), t.triples.begin() + 19);
  // 19 triples give at most 19 ratios, one short of the minimum.
  EXPECT_FALSE(buildTripletHypothesis(e, 0, t.pose2, scaled(t.pose3, 2), few));
}

TEST(EstimateTripletPose, RefinesAHypothesisAndMustBeatTheBestCount) {
  std::mt19937 rng(4);
  const Triplet t = makeTriplet(rng, kNoise);
  const TripletPoseEstimator e = estimatorOf(t, 0.002);
  std::mt19937 other(5);
  const TripletHypothesis start{perturbed(t.pose2, 0.3, other), perturbed(t.pose3, 0.3, other)};
  // Starting at the minimum means that more than 20 inliers are needed for a result.
  std::uint64_t best = e.minTripleMatches;
  const auto estimate = estimateTripletPose(e, start, t.m12, t.m13, t.m23, t.triples, best, 2.0);
  ASSERT_TRUE(estimate);
  EXPECT_GE(estimate->inliers.size(), 190u);
  EXPECT_EQ(best, estimate->inliers.size());
  EXPECT_LT(rotationAngle(estimate->pose2.rotation, t.pose2.rotation), 0.05 * kDegree);
  EXPECT_LT(rotationAngle(estimate->pose3.rotation, t.pose3.rotation), 0.05 * kDegree);
  const double truth = KVT::norm(t.pose3.center) / KVT::norm(t.pose2.center);
  EXPECT_NEAR(baselineRatio({estimate->pose2, estimate->pose3}), truth, 0.01 * truth);
  // The same count again is no improvement.
  EXPECT_FALSE(estimateTripletPose(e, start, t.m12, t.m13, t.m23, t.triples, best, 2.0));
  // Three equal centres define nothing.
  const TripletHypothesis flat{{t.pose2.rotation, {0, 0, 0}}, {t.pose3.rotation, {0, 0, 0}}};
  // Reset to 0 so that the refusal comes from the missing baseline and not from the best count.
  best = 0;
  EXPECT_FALSE(estimateTripletPose(e, flat, t.m12, t.m13, t.m23, t.triples, best, 2.0));
}

TEST(EstimatePairPose, AMirroredSolutionIsReflectedBack) {
  // Points behind both cameras: the same images as the points in front seen with the centre
  // reflected through the first camera.
  const KVT::RigidTransform truth{lvx::testing::rotationAbout({0, 1, 0}, 0.1), {1, 0, 0.2}};
  std::vector<KVT::Vec3> points{{0, 0, 5}, {1, 1, 6}, {-1, 0.5, 7}};
  std::vector<KVT::RigidTransform> poses{KVT::RigidTransform::identity(),
                                         {truth.rotation, -1.0 * truth.center}};
  std::vector<KVT::Vec3> mirrored;
  for (const KVT::Vec3& x : points) mirrored.push_back(-1.0 * x);
  // Negated points have depths of -5, -6 and -7 in the first camera and, with the reversed centre,
  // negative ones in the second too: 0 in front against 3 behind, so the centre flips. Negation is
  // exact in floating point, hence the equality check below.
  mirrorSecondCentreIfBehind(poses, mirrored);
  EXPECT_EQ(poses[1].center, truth.center);
  // Points in front: nothing changes.
  mirrorSecondCentreIfBehind(poses, points);
  EXPECT_EQ(poses[1].center, truth.center);
}

}  // namespace
