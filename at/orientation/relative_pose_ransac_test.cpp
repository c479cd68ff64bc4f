/*
 * Checks the pose and transfer model estimators on synthetic data whose true pose or matrix is
 * known. A typical test makes correspondences, may spoil them with corrupt, turns them into
 * keypoints and matches with matchedPair, and gets a RelativePoseRansac from recordFor with an
 * inlier distance and the two inlier minimums. The estimators take a running best that a candidate
 * has to beat, so an independent answer needs a best that starts at zero. Test data comes from
 * generators with fixed seeds, while the last test runs helper programs to compare the estimators'
 * own random draws.
 */
#include "at/orientation/relative_pose_ransac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "at/orientation/relative_pose_testing.h"
#include "core/child_process.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using KVT::operator*;
using KVT::operator+;
using lvx::testing::angleBetween;
using lvx::testing::correspondenceOf;
using lvx::testing::MatchedPair;
using lvx::testing::matchedPair;
using lvx::testing::recordFor;
using lvx::testing::rotationAngle;

constexpr double kDegree = M_PI / 180;
// A 1000-pixel focal length: 0.5 pixel of noise, a 2-pixel inlier distance.
constexpr double kNoise = 0.0005;
constexpr double kThreshold = 0.002;

// Adds Gaussian noise to every position and replaces the second position of a share of the
// correspondences by a random one.
std::vector<PointCorrespondence> corrupt(std::vector<PointCorrespondence> cs, double noise,
                                         double outlierShare, std::mt19937& rng) {
  std::normal_distribution<double> g(0, noise);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  std::bernoulli_distribution outlier(outlierShare);
  for (PointCorrespondence& c : cs) {
    c.x1 += g(rng);
    c.y1 += g(rng);
    c.x2 += g(rng);
    c.y2 += g(rng);
    // The outlier keeps its noisy first position. Its random second one can still fall near the
    // epipolar segment, so a pose may count more inliers than there are untouched matches.
    if (outlier(rng)) c = {c.x1, c.y1, uni(rng), uni(rng)};
  }
  return cs;
}

TEST(RelativePoseRansac, TooFewMatchesForASampleGiveNothing) {
  std::mt19937 rng(1);
  const auto pair = matchedPair(lvx::testing::makeSyntheticPair(rng, 10, 10, 0.4).correspondences);
  // With both minimums at zero, a refusal below cannot come from too few inliers; it has to come
  // from the sample size.
  const RelativePoseRansac r = recordFor(pair, kThreshold, 0, 0);
  const auto first = [&](std::size_t n) {
    return std::vector<KeypointMatch>(pair.matches.begin(), pair.matches.begin() + n);
  };
  const auto group = [&](std::size_t n) { return MatchGroup{first(n), KVT::Matrix_3::identity()}; };
  double best = 0;
  EXPECT_FALSE(r.estimateFivePoint(first(4), pair.matches, best));
  // Seven matches in all, and six in the next call, are still refused: each of the two sets has to
  // supply its own part of the sample, and a surplus in one does not make up for the other.
  EXPECT_FALSE(r.estimateFivePointTwoSets(group(2), first(5), pair.matches, best));
  EXPECT_FALSE(r.estimateFivePointTwoSets(group(5), first(1), pair.matches, best));
  EXPECT_FALSE(r.estimateTwoPoint(KVT::Matrix_3::identity(), first(1), pair.matches, best));
  EXPECT_FALSE(r.estimateFourPoint(group(3), pair.matches, best));
  EXPECT_EQ(best, 0);
}

TEST(RelativePoseRansac, FivePointFindsNoisyPosesAmongOutliers) {
  std::mt19937 rng(2);
  std::vector<double> rotationErrors, directionErrors;
  for (int trial = 0; trial < 20; ++trial) {
    const auto truth = lvx::testing::makeSyntheticPair(rng, 500, 10, 25 * kDegree);
    const auto pair = matchedPair(corrupt(truth.correspondences, kNoise, 0.3, rng));
    // The minimums are a half and a quarter of the 500 matches, the shares makeRelativePoseRansac
    // uses. With 30 % outliers some 350 true matches remain, so 250 can be reached.
    const RelativePoseRansac r = recordFor(pair, kThreshold, 250, 125);
    double best = 0;
    const auto pose = r.estimateFivePoint(pair.matches, pair.matches, best);
    ASSERT_TRUE(pose) << trial;
    // scorePose caps a score at minPoseInliers * coverage / 0.2, so with a minimum of 250 this
    // also asks that the inliers' hull cover at least a fifth of one image.
    EXPECT_GE(best, 250);
    rotationErrors.push_back(rotationAngle(pose->rotation, truth.pose.rotation) / kDegree);
    // Two images do not fix the length of the baseline, so only the direction of the centre is
    // compared.
    directionErrors.push_back(angleBetween(pose->center, truth.pose.center) / kDegree);
  }
  // Unrefined minimal-sample poses: the first candidate with the most inliers at 2 pixels wins.
  std::sort(rotationErrors.begin(), rotationErrors.end());
  std::sort(directionErrors.begin(), directionErrors.end());
  // Index 10 of 20 sorted values is the upper of the two middle ones: this bounds the typical
  // error, and back() bounds the worst trial.
  EXPECT_LT(rotationErrors[10], 0.3);
  EXPECT_LT(rotationErrors.back(), 1.0);
  EXPECT_LT(directionErrors[10], 1.0);
  EXPECT_LT(directionErrors.back(), 3.0);
}

TEST(RelativePoseRansac, UndefinedMatchesDoNotSpoilThePose) {
  std::mt19937 rng(3);
  const auto truth = lvx::testing::makeSyntheticPair(rng, 300, 10, 25 * kDegree);
  auto cs = corrupt(truth.correspondences, kNoise, 0.0, rng);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Indices 0, 20, 40 and so on get NaN, 10, 30, 50 and so on get infinity, and the next loop hits
  // 5, 25, 45. That spoils 30 + 15 = 45 of 300 matches and leaves 255, well above the 150
  // required.
  for (std::size_t i = 0; i < cs.size(); i += 10) cs[i].x2 = (i % 20 == 0) ? nan : inf;
  for (std::size_t i = 5; i < cs.size(); i += 20) cs[i].y1 = nan;
  const auto pair = matchedPair(cs);
  const RelativePoseRansac r = recordFor(pair, kThreshold, 150, 75);
  double best = 0;
  const auto pose = r.estimateFivePoint(pair.matches, pair.matches, best);
  ASSERT_TRUE(pose);
  EXPECT_LT(rotationAngle(pose->rotation, truth.pose.rotation), 1 * kDegree);
  EXPECT_LT(angleBetween(pose->center, truth.pose.center), 3 * kDegree);
  std::vector<KeypointMatch> inliers;
  r.classifyMatches(*pose, pair.matches, &inliers, nullptr, 1.0);
  for (const KeypointMatch& m : inliers) EXPECT_TRUE(std::isfinite(pair.keypoints2[m.second][0]));
}

TEST(RelativePoseRansac, DegenerateMatchSetsGiveNoFivePointPose) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> grid(-25, 25);
  struct Case {
    const char* what;
    std::vector<PointCorrespondence> cs;
  };
  std::vector<PointCorrespondence> onePoint(50, {0.1, 0.2, 0.12, 0.2});
  // Exact in binary, so that the lines are exactly straight.
  std::vector<PointCorrespondence> collinear, copy;
  for (int i = 0; i < 50; ++i) {
    const double s = grid(rng) / 64.0, u = grid(rng) / 64.0;
    // The first positions lie on y = x / 2 and the second on y = (x - 1/128) / 4: s = 0.25 gives
    // (0.25, 0.125) and (0.2578125, 0.0625).
    collinear.push_back({s, 0.5 * s, s + 1 / 128.0, 0.25 * s});
    copy.push_back({s, u, s, u});  // the same photo twice: no baseline, no rotation
  }
  const Case cases[] = {
      {"all at one point", onePoint}, {"collinear", collinear}, {"zero baseline", copy}};
  for (const Case& c : cases) {
    const auto pair = matchedPair(c.cs);
    const RelativePoseRansac r = recordFor(pair, kThreshold, 25, 12);
    double best = 0;
    const auto pose = r.estimateFivePoint(pair.matches, pair.matches, best);
    EXPECT_FALSE(pose) << c.what;
  }
}

TEST(RelativePoseRansac, AKnownRotationIsScoredOnceAndMustBeBeatenStrictly) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  std::vector<PointCorrespondence> cs;
  for (int i = 0; i < 60; ++i) {
    const double x = uni(rng), y = uni(rng);
    cs.push_back({x, y, x, y});
  }
  const auto pair = matchedPair(cs);
  const RelativePoseRansac r = recordFor(pair, kThreshold, 30, 15);
  double best = 0;
  const auto pose = r.scoreKnownRotation(KVT::Matrix_3::identity(), pair.matches, best);
  ASSERT_TRUE(pose);
  // Equal positions fit a zero baseline without error: each ray maps to a single point, at
  // distance zero from its match.
  EXPECT_EQ(*pose, KVT::RigidTransform::identity());
  // The score depends on how much of the image the points cover as well as on their number, so no
  // exact value is expected.
  EXPECT_GT(best, 0);
  // The same candidate again, with the same running best: not strictly better.
  EXPECT_FALSE(r.scoreKnownRotation(KVT::Matrix_3::identity(), pair.matches, best));
}

// Points of a facade: the plane z = 10 + 0.3 x, seen by both cameras.
std::vector<PointCorrespondence> planarScene(const KVT::RigidTransform& pose, int n,
                                             std::mt19937& rng) {
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  std::vector<PointCorrespondence> cs;
  // Counts accepted points, since the depth check below may skip some. The pose must see part of
  // the plane, or the loop would not end.
  while (static_cast<int>(cs.size()) < n) {
    const double u = uni(rng), v = uni(rng);
    // For example u = 0.4 gives depth 10 / 0.88 = 11.36 and x = 4.55, and 10 + 0.3 * 4.55 is again
    // about 11.36.
    const double depth = 10 / (1 - 0.3 * u);  // on z = 10 + 0.3 x along the ray (u, v, 1)
    const KVT::Vec3 x{u * depth, v * depth, depth};
    if (pose(x)[2] <= 0) continue;
    cs.push_back(correspondenceOf(pose, x));
  }
  return cs;
}

TEST(RelativePoseRansac, PlanarScenesGoThroughTheHomographyPath) {
  std::mt19937 rng(6);
  for (int trial = 0; trial < 5; ++trial) {
    const KVT::Vec3 c{2 + 0.5 * trial, 0.3, -0.5};
    // The centre moves from x = 2 to x = 4 over the five trials. The target (0, 0, 10) lies on the
    // plane itself, as 10 + 0.3 * 0 = 10.
    const KVT::RigidTransform pose{lvx::testing::lookAt(c, {0, 0, 10}, 0.1 * trial), c};
    const auto pair = matchedPair(corrupt(planarScene(pose, 400, rng), kNoise, 0.2, rng));
    const RelativePoseRansac r = recordFor(pair, kThreshold, 200, 100);
    std::vector<MatchGroup> groups;
    // extractModelsSequentially empties the vector it is given, and pair.matches is still needed
    // whole for scoring.
    std::vector<KeypointMatch> copy = pair.matches;
    r.extractModelsSequentially(copy, groups);
    ASSERT_FALSE(groups.empty());
    EXPECT_TRUE(copy.empty());
    double best = 0;
    RelativePoseRansac::Estimator winner{};
    const auto found = r.estimateCompeting(pair.matches, best, &winner);
    ASSERT_TRUE(found);
    EXPECT_LT(rotationAngle(found->rotation, pose.rotation), 1 * kDegree) << trial;
    EXPECT_LT(angleBetween(found->center, pose.center), 3 * kDegree) << trial;
    // The homography gives the pose; only a strictly better two-point pose would replace it.
    double fourPointBest = 0;
    ASSERT_TRUE(r.estimateFourPoint(groups.front(), pair.matches, fourPointBest));
    EXPECT_TRUE(winner == RelativePoseRansac::Estimator::kFourPoint ||
                winner == RelativePoseRansac::Estimator::kTwoPoint);
  }
}

TEST(RelativePoseRansac, PureRotationIsFoundByTheHomographyPath) {
  // A photo and a copy turned 5 degrees about its centre, with 30 % of the matches wrong.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  const KVT::RigidTransform turned{lvx::testing::rotationAbout({0, 0, 1}, 5 * kDegree), {0, 0, 0}};
  std::vector<PointCorrespondence> cs;
  for (int i = 0; i < 400; ++i) {
    const double x = uni(rng), y = uni(rng);
    // The depth of 1 does not matter: with the centre at zero, the second position depends on the
    // ray's direction alone.
    cs.push_back(correspondenceOf(turned, {x, y, 1}));
  }
  for (double noise : {0.0, kNoise}) {
    const auto pair = matchedPair(corrupt(cs, noise, 0.3, rng));
    const RelativePoseRansac r = recordFor(pair, kThreshold, 200, 100);
    std::vector<MatchGroup> groups;
    std::vector<KeypointMatch> copy = pair.matches;
    r.extractModelsSequentially(copy, groups);
    ASSERT_FALSE(groups.empty());
    double best = 0;
    const auto pose = r.estimateFourPoint(groups.front(), pair.matches, best);
    ASSERT_TRUE(pose);
    if (noise == 0) {
      EXPECT_LT(rotationAngle(pose->rotation, turned.rotation), 1e-6 * kDegree);
      // A zero baseline has no direction to compare, so the length of the centre is checked
      // instead.
      EXPECT_LT(KVT::norm(pose->center), 1e-9);
    } else {
      // Without refinement, a small baseline lets epipolar segments absorb part of the noise.
      EXPECT_LT(rotationAngle(pose->rotation, turned.rotation), 1 * kDegree);
      EXPECT_LT(KVT::norm(pose->center), 0.05);
    }
  }
}

TEST(TransferModels, OneExactAffineMapMakesOneGroupOfEveryMatch) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  const KVT::Matrix_3 a = KVT::Matrix_3::fromRows(1.05, 0.02, 0.03, -0.01, 0.97, -0.02, 0, 0, 1);
  std::vector<PointCorrespondence> cs;
  for (int i = 0; i < 100; ++i) {
    const double x = uni(rng), y = uni(rng);
    // The last row of the matrix is (0, 0, 1), so q[2] is exactly 1 and no division is needed; (0,
    // 0) maps to (0.03, -0.02).
    const KVT::Vec3 q = a * KVT::Vec3{x, y, 1};
    cs.push_back({x, y, q[0], q[1]});
  }
  const auto pair = matchedPair(cs);
  const RelativePoseRansac r = recordFor(pair, kThreshold, 50, 25);
  std::vector<KeypointMatch> matches = pair.matches;
  std::vector<MatchGroup> groups;
  r.extractModelsSequentially(matches, groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_TRUE(matches.empty());
  EXPECT_EQ(groups[0].matches, pair.matches);
  // The affine model wins its tie with the homography.
  EXPECT_EQ(groups[0].model(2, 0), 0);
  EXPECT_EQ(groups[0].model(2, 1), 0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(groups[0].model.elements()[i], a.elements()[i], 1e-9);

  // More inliers required than there are matches: no group, and the input is still consumed.
  RelativePoseRansac strict = r;
  // With 101 required and 100 matches, even a model that fits them all falls short.
  strict.minModelInliers = 101;
  matches = pair.matches;
  groups.clear();
  strict.extractModelsSequentially(matches, groups);
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(matches.empty());
  // Fewer than three matches cannot be sampled: no model, whatever minModelInliers allows.
  strict.minModelInliers = 1;
  EXPECT_FALSE(strict.estimateTransferModel({{0, 0}, {1, 1}}));
}

TEST(TransferModels, TwoPlanesMakeTwoGroups) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> uni(-0.4, 0.4);
  // With |x| and |y| at most 0.4, the third coordinate stays between 0.88 and 1.12 for h1 and
  // between 0.84 and 1.16 for h2, so both maps keep the points on the positive side that
  // isTransferInlier asks for.
  const KVT::Matrix_3 h1 = KVT::Matrix_3::fromRows(1.1, 0.02, 0.05, -0.01, 0.95, 0.01, 0.2, 0.1, 1);
  const KVT::Matrix_3 h2 =
      KVT::Matrix_3::fromRows(0.9, -0.05, -0.1, 0.03, 1.05, 0.02, -0.1, 0.3, 1);
  std::vector<PointCorrespondence> cs;
  for (int i = 0; i < 300; ++i) {
    const double x = uni(rng), y = uni(rng);
    const KVT::Vec3 q = (i < 180 ? h1 : h2) * KVT::Vec3{x, y, 1};
    cs.push_back({x, y, q[0] / q[2], q[1] / q[2]});
  }
  const auto pair = matchedPair(corrupt(cs, kNoise, 0.0, rng));
  // The second plane has 120 matches, so it can form a group only because the model minimum is 75
  // and not 150.
  const RelativePoseRansac r = recordFor(pair, kThreshold, 150, 75);
  std::vector<KeypointMatch> matches = pair.matches;
  std::vector<MatchGroup> groups;
  r.extractModelsSequentially(matches, groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_GE(groups[0].matches.size(), 170u);
  EXPECT_GE(groups[1].matches.size(), 100u);
  // Indices below 180 were made with h1; a single match of h2 in the first group fails the test.
  for (const KeypointMatch& m : groups[0].matches) EXPECT_LT(m.first, 180u);
}

TEST(TransferModels, CountsStopOnceTheBestCannotBeBeaten) {
  // Under the identity the first two matches have no error; the third is off by 0.3 in x, a
  // squared error of 0.09 against a limit of 0.000004.
  const auto pair = matchedPair({{0, 0, 0, 0}, {0.1, 0, 0.1, 0}, {0, 0.1, 0.3, 0.1}});
  const RelativePoseRansac r = recordFor(pair, kThreshold, 1, 1);
  std::uint64_t best = 3;
  // No outlier: accepted even when the count equals best.
  const auto allIn = matchedPair({{0, 0, 0, 0}, {0.1, 0, 0.1, 0}});
  EXPECT_TRUE(recordFor(allIn, kThreshold, 1, 1)
                  .countTransferInliers(KVT::Matrix_3::identity(), allIn.matches, best = 2, 1.0));
  EXPECT_EQ(best, 2u);
  best = 2;
  // Two inliers of three do not beat a best of 2, and the failed call leaves best alone; starting
  // from 1 below, the same count wins and is stored.
  EXPECT_FALSE(r.countTransferInliers(KVT::Matrix_3::identity(), pair.matches, best, 1.0));
  EXPECT_EQ(best, 2u);
  best = 1;
  EXPECT_TRUE(r.countTransferInliers(KVT::Matrix_3::identity(), pair.matches, best, 1.0));
  EXPECT_EQ(best, 2u);
  best = 0;
  EXPECT_FALSE(r.countTransferInliers(KVT::Matrix_3(), pair.matches, best, 1.0));  // no inverse
}

TEST(RelativePoseRansac, SingleThreadedRunsRepeatExactlyAndShortInputDrawsNothing) {
  lvx::testing::TempDir dir;
  const std::string probe = "\"" + std::string(RELATIVE_POSE_PROBE) + "\"";
  // Separate processes are used because a second run inside one process would carry on from the
  // generator state the first left behind.
  ASSERT_EQ(KVT::runProcessHidden(probe, "", dir / "first"), 0);
  ASSERT_EQ(KVT::runProcessHidden(probe, "", dir / "second"), 0);
  const std::string first = lvx::testing::readFile(dir / "first");
  // Without this check, two empty outputs would pass as equal.
  EXPECT_NE(first.find("competing 0x"), std::string::npos);
  EXPECT_EQ(first, lvx::testing::readFile(dir / "second"));

  // Estimators given too few matches return at once: the process then draws exactly what a
  // fresh generator gives first.
  ASSERT_EQ(KVT::runProcessHidden(probe + " short", "", dir / "short"), 0);
  const std::string shortRun = lvx::testing::readFile(dir / "short");
  EXPECT_EQ(shortRun.substr(0, shortRun.find('\n')), "too few: nothing");
  // This process has drawn already; the expected line comes from the generator's seed instead.
  const std::string drawn = shortRun.substr(shortRun.find('\n') + 1);
  ASSERT_EQ(
      KVT::runProcessHidden("\"" + std::string(RANDOM_SUBSET_PROBE) + "\"", "", dir / "subsets"),
      0);
  const std::string subsets = lvx::testing::readFile(dir / "subsets");
  // The + 1 keeps the newline, so drawn has to be exactly that first line with nothing after it.
  EXPECT_EQ(drawn, subsets.substr(0, subsets.find('\n') + 1));
}

}  // namespace
