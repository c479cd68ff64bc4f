#include "at/orientation/relative_pose_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_testing.h"

using namespace KVT;

namespace {

using lvx::testing::correspondenceOf;
using lvx::testing::matchedPair;
using lvx::testing::recordFor;
using Image = EpipolarSegmentTest::RayImage;

KVT::CameraIntrinsics camera(int width, int height, double focal, double aspect = 1.0) {
  KVT::CameraIntrinsics c;
  c.width = width;
  c.height = height;
  c.focalLength = focal;
  c.aspectRatio = aspect;
  return c;
}

TEST(RelativePoseRecord, ThresholdsAreasAndMinimumCountsFollowTheCameras) {
  const std::vector<KVT::Vec2> none;
  struct Case {
    KVT::CameraIntrinsics camera;
    std::size_t matches;
    int nbMatches;
    double threshold, area;
    std::uint64_t minModel, minPose;
  };
  const Case cases[] = {
      {camera(6000, 4000, 5000), 100, 15, 0.0036, 0.96, 25, 50},
      {camera(640, 480, 500), 20, 15, 2.0 / 500, 640.0 * 480 / (500.0 * 500), 15, 15},
      {camera(3000, 2000, 1000, 2.0), 7, 0, 9.0 / 1000, 3.0 / 1000 * 2000 / 2, 1, 3},
      // Its pixel count overflows 32 bits.
      {camera(50000, 50000, 40000), 1000, 15, 150.0 / 40000, 2.5e9 / 1.6e9, 250, 500},
  };
  for (const Case& c : cases) {
    const auto r =
        makeRelativePoseRansac(c.camera, c.camera, none, none, c.matches, 0.003, c.nbMatches, true);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->threshold1, c.threshold, 1e-15);
    EXPECT_NEAR(r->squaredThreshold2, c.threshold * c.threshold, 1e-18);
    EXPECT_NEAR(r->imageArea1, c.area, 1e-12);
    EXPECT_EQ(r->minModelInliers, c.minModel);
    EXPECT_EQ(r->minPoseInliers, c.minPose);
    EXPECT_TRUE(r->largeDistortion);
    EXPECT_EQ(r->refitThresholdFactor, 4.0);
    EXPECT_EQ(r->groupThresholdFactor, 16.0);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const KVT::CameraIntrinsics refused[] = {camera(640, 480, 0),       camera(640, 480, -500),
                                           camera(640, 480, nan),     camera(0, 480, 500),
                                           camera(640, -1, 500),      camera(640, 480, 500, 0),
                                           camera(640, 480, 500, nan)};
  for (const KVT::CameraIntrinsics& bad : refused) {
    EXPECT_FALSE(
        makeRelativePoseRansac(bad, camera(640, 480, 500), none, none, 10, 0.003, 15, false));
    EXPECT_FALSE(
        makeRelativePoseRansac(camera(640, 480, 500), bad, none, none, 10, 0.003, 15, false));
  }
}

TEST(RelativePoseRecord, SamplesComeInAscendingMatchOrderAndIndicesAreChecked) {
  // Match j pairs keypoints whose x coordinate is j, so a sample shows which matches it holds.
  std::vector<PointCorrespondence> cs;
  for (int j = 0; j < 30; ++j) cs.push_back({double(j), 0, double(j), 1});
  auto pair = matchedPair(cs);
  std::reverse(pair.matches.begin(), pair.matches.end());  // match j now pairs keypoint 29 - j
  const RelativePoseRansac r = recordFor(pair, 0.01, 5, 5);
  for (int trial = 0; trial < 50; ++trial) {
    PointCorrespondence sample[5];
    r.drawSample(pair.matches, 5, sample);
    for (int i = 1; i < 5; ++i) EXPECT_GT(sample[i - 1].x1, sample[i].x1);  // descending keypoints
  }
  PointCorrespondence sample[31];
  EXPECT_THROW(r.drawSample(pair.matches, 31, sample), std::invalid_argument);

  EXPECT_TRUE(matchesFitKeypoints(pair.matches, pair.keypoints1, pair.keypoints2));
  EXPECT_FALSE(matchesFitKeypoints({{0, 30}}, pair.keypoints1, pair.keypoints2));
  EXPECT_FALSE(matchesFitKeypoints({{30, 0}}, pair.keypoints1, pair.keypoints2));
}

TEST(EpipolarSegmentTest, ImageOfTheRayFollowsTheDepthsOfItsEnds) {
  const KVT::Matrix_3 identity = KVT::Matrix_3::identity();
  // A second camera turned half a turn about y looks back along the first camera's axis.
  const KVT::Matrix_3 back = KVT::Matrix_3::fromRows(-1, 0, 0, 0, 1, 0, 0, 0, -1);
  struct Case {
    const char* what;
    KVT::RigidTransform pose;
    KVT::Vec2 point;
    Image::Kind kind;
    KVT::Vec2 source, target;
  };
  const Case cases[] = {
      {"zero baseline, ray in front: its vanishing point",
       {identity, {0, 0, 0}},
       {0.2, 0.1},
       Image::kPoint,
       {0.2, 0.1},
       {0.2, 0.1}},
      {"zero baseline, ray behind", {back, {0, 0, 0}}, {0.2, 0.1}, Image::kNothing, {}, {}},
      {"start at infinity: ray from the vanishing point",
       {identity, {1, 0, 0}},
       {0, 0},
       Image::kRay,
       {0, 0},
       {-1, 0}},
      {"both ends visible: segment",
       {identity, {1, 0, -1}},
       {0, 0},
       Image::kSegment,
       {-1, 0},
       {0, 0}},
      // Camera two at z = 2 looking back: the ray starts at its point nearest to that camera
      // (s0 = 2 / 1.01, seen at x = -10) and runs off to infinity.
      {"far end behind the second camera: ray from the nearest point",
       {back, {0, 0, 2}},
       {0.1, 0},
       Image::kRay,
       {-10, 0},
       {-10.2, 0}},
      {"second camera ahead on the ray: clipped at s0",
       {identity, {0, 0, 2}},
       {0.5, 0},
       Image::kRay,
       {0.5, 0},
       {1.5, 0}},
      {"ray entirely behind the second camera",
       {back, {0, 0, -2}},
       {0.1, 0},
       Image::kNothing,
       {},
       {}},
  };
  for (const Case& c : cases) {
    const Image image = EpipolarSegmentTest(c.pose).imageOfRay(c.point[0], c.point[1]);
    ASSERT_EQ(image.kind, c.kind) << c.what;
    if (c.kind == Image::kNothing) continue;
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(image.source[i], c.source[i], 1e-13) << c.what;
      EXPECT_NEAR(image.target[i], c.target[i], 1e-13) << c.what;
    }
  }
}

TEST(EpipolarSegmentTest, DistancesToPointsSegmentsAndRays) {
  const KVT::Matrix_3 identity = KVT::Matrix_3::identity();
  const KVT::Matrix_3 back = KVT::Matrix_3::fromRows(-1, 0, 0, 0, 1, 0, 0, 0, -1);
  struct Case {
    KVT::RigidTransform pose;
    PointCorrespondence c;
    std::optional<double> squared;
  };
  const Case cases[] = {
      {{identity, {0, 0, 0}}, {0.2, 0.1, 0.5, 0.5}, 0.09 + 0.16},
      {{identity, {1, 0, -1}}, {0, 0, -0.5, 0.3}, 0.09},  // beside the segment
      {{identity, {1, 0, -1}}, {0, 0, 0.5, 0}, 0.25},     // beyond its end
      {{identity, {0, 0, 2}}, {0.5, 0, 0, 0}, 0.25},      // behind the ray's source
      {{identity, {0, 0, 2}}, {0.5, 0, 3, 0.2}, 0.04},    // beside the ray
      {{back, {0, 0, -2}}, {0.1, 0, 0.1, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto d = EpipolarSegmentTest(c.pose).squaredDistance(c.c);
    ASSERT_EQ(d.has_value(), c.squared.has_value());
    if (d) {
      EXPECT_NEAR(*d, *c.squared, 1e-15);
    }
  }
  // A ray entirely behind the second camera fails whatever the threshold.
  EXPECT_FALSE(EpipolarSegmentTest({back, {0, 0, -2}}).isInlier({0.1, 0, 0.1, 0}, 1e300, false));
}

TEST(EpipolarSegmentTest, InlierThresholdsScaleWithFactorAndLargeDistortion) {
  // Identity pose with zero centre: a match agrees when its two positions are close.
  std::vector<PointCorrespondence> cs{{0.0, 0.0, 0.0, 0.009},         // 0.9 thresholds apart
                                      {0.0, 0.0, 0.0, 0.015},         // 1.5
                                      {0.0, 0.0, 0.0, 0.025},         // 2.5
                                      {0.5, 0.5, 0.5, 0.5 + 0.016}};  // 1.6, |p| about 0.7
  const auto pair = matchedPair(cs);
  RelativePoseRansac r = recordFor(pair, 0.01, 0, 0);
  const KVT::RigidTransform still{KVT::Matrix_3::identity(), {0, 0, 0}};
  std::vector<KeypointMatch> in, out;
  r.classifyMatches(still, pair.matches, &in, &out, 1.0);
  EXPECT_EQ(in, (std::vector<KeypointMatch>{{0, 0}}));
  EXPECT_EQ(out.size(), 3u);
  r.classifyMatches(still, pair.matches, &in, nullptr, 2.0);  // four times the squared thresholds
  EXPECT_EQ(in, (std::vector<KeypointMatch>{{0, 0}, {1, 1}, {3, 3}}));
  // Near the corner (|p| = 0.707 in both photos) the squared threshold grows by 1.707^2 = 2.9.
  r.largeDistortion = true;
  r.classifyMatches(still, pair.matches, &in, nullptr, 1.0);
  EXPECT_EQ(in, (std::vector<KeypointMatch>{{0, 0}, {3, 3}}));
  const EpipolarSegmentTest t(still);
  const double scale = (std::hypot(0.5, 0.5) + 1) * (std::hypot(0.5, 0.516) + 1);
  EXPECT_NEAR(scale, 2.93, 0.01);
  EXPECT_TRUE(t.isInlier(cs[3], 0.016 * 0.016 / scale * 1.001, true));
  EXPECT_FALSE(t.isInlier(cs[3], 0.016 * 0.016 / scale * 0.999, true));
}

TEST(ScorePose, CapsTheInlierCountByCoverage) {
  // 80 matches whose positions agree, spanning a square of side 0.5 (hull area 0.25), and 20
  // that do not; identity pose with zero centre.
  std::vector<PointCorrespondence> cs{
      {0, 0, 0, 0}, {0.5, 0, 0.5, 0}, {0, 0.5, 0, 0.5}, {0.5, 0.5, 0.5, 0.5}};
  for (int i = 0; i < 76; ++i) {
    const double x = 0.05 + 0.4 * (i % 19) / 18, y = 0.05 + 0.4 * (i / 19) / 3;
    cs.push_back({x, y, x, y});
  }
  for (int k = 0; k < 20; ++k) cs.push_back({0.1, 0.1, 0.4, -0.3});
  const auto pair = matchedPair(cs);
  const KVT::RigidTransform still{KVT::Matrix_3::identity(), {0, 0, 0}};
  // The ceiling counts all 100 matches over their hulls: the square in the first photo, the square
  // and the outliers' (0.4, -0.3) in the second (area 0.325).
  struct Case {
    double area1, area2;
    double score, ceiling;
  };
  const Case cases[] = {
      {2.5, 5.0, 25, 25},     // coverage 0.1 and 0.05: 50 x 0.1 / 0.2, for all matches too
      {0.5, 5.0, 80, 100},    // coverage 0.5: capped at 125, the 80 inliers count
      {5.0, 0.625, 80, 100},  // the larger coverage (0.4 in the second photo) decides: 100
      {5.0, 1.3, 50 * (0.25 / 1.3) / 0.2, 62.5},  // 0.25 / 1.3 of the second photo, all 0.325 / 1.3
  };
  for (const Case& c : cases) {
    RelativePoseRansac r = recordFor(pair, 0.001, 50, 25);
    r.imageArea1 = c.area1;
    r.imageArea2 = c.area2;
    const double ceiling = r.scoreCeiling(pair.matches);
    EXPECT_NEAR(ceiling, c.ceiling, 1e-12);
    double best = 0;
    EXPECT_TRUE(r.scorePose(still, pair.matches, best, ceiling));
    EXPECT_NEAR(best, c.score, 1e-12);
    // The same pose cannot beat its own score, with or without the ceiling.
    EXPECT_FALSE(r.scorePose(still, pair.matches, best));
    EXPECT_FALSE(r.scorePose(still, pair.matches, best, ceiling));
    // Below the ceiling the pose is scored as without it; at the ceiling nothing is.
    for (const double start : {0.5 * c.score, ceiling}) {
      double plain = start, capped = start;
      EXPECT_EQ(r.scorePose(still, pair.matches, plain),
                r.scorePose(still, pair.matches, capped, ceiling));
      EXPECT_EQ(plain, capped);
    }
  }
  RelativePoseRansac r = recordFor(pair, 0.001, 50, 25);
  double best = 0;
  EXPECT_FALSE(r.scorePose(still, {}, best));  // an empty list scores 0
  EXPECT_EQ(best, 0);
  best = 100;
  EXPECT_FALSE(r.scorePose(still, pair.matches, best));
  EXPECT_EQ(best, 100);
  // More inliers required than there are: refused.
  r.minPoseInliers = 81;
  best = 0;
  EXPECT_FALSE(r.scorePose(still, pair.matches, best));
  // Collinear inliers cover nothing.
  std::vector<PointCorrespondence> line;
  for (int k = 0; k < 60; ++k) line.push_back({k / 100.0, k / 200.0, k / 100.0, k / 200.0});
  const auto linePair = matchedPair(line);
  RelativePoseRansac lr = recordFor(linePair, 0.001, 50, 25);
  best = 0;
  EXPECT_FALSE(lr.scorePose(still, linePair.matches, best));
}

TEST(ScorePose, UndefinedPositionsAreNeverInliers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const KVT::RigidTransform pose{KVT::Matrix_3::identity(), {1, 0, 0}};
  const EpipolarSegmentTest t(pose);
  for (const PointCorrespondence& c :
       {PointCorrespondence{nan, 0, 0, 0}, {0, 0, nan, 0}, {inf, 0, 0, 0}, {0, 0, 0, -inf}})
    EXPECT_FALSE(t.isInlier(c, 1e300, false));
}

TEST(TransferTest, ChecksBothDirectionsInFrontAndRefusesSingularModels) {
  const KVT::Matrix_3 shift = KVT::Matrix_3::fromRows(1, 0, 0.1, 0, 1, 0, 0, 0, 1);
  const KVT::Matrix_3 inverse = *shift.inverse();
  EXPECT_NEAR(squaredTransferError(shift, {0, 0, 0.1, 0.02}), 0.0004, 1e-15);
  EXPECT_TRUE(isTransferInlier(shift, inverse, {0, 0, 0.1, 0.01}, 1e-4, 1e-4, false));
  EXPECT_FALSE(isTransferInlier(shift, inverse, {0, 0, 0.1, 0.011}, 1e-4, 1e-4, false));
  // The first photo's threshold checks the backward transfer.
  EXPECT_FALSE(isTransferInlier(shift, inverse, {0, 0, 0.1, 0.01}, 0.9e-4, 1e-4, false));
  // A model that sends the point behind (negative third coordinate) fails.
  const KVT::Matrix_3 flip = shift * -1.0;
  EXPECT_FALSE(isTransferInlier(flip, *flip.inverse(), {0, 0, 0.1, 0}, 1, 1, false));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(isTransferInlier(shift, inverse, {nan, 0, 0.1, 0}, 1, 1, false));

  const auto pair = matchedPair({{0, 0, 0.1, 0}, {0.2, 0.1, 0.3, 0.1}});
  const RelativePoseRansac r = recordFor(pair, 0.01, 0, 0);
  std::vector<KeypointMatch> in, out;
  r.classifyMatches3x3(shift, pair.matches, &in, &out);
  EXPECT_EQ(in.size(), 2u);
  EXPECT_TRUE(out.empty());
  r.classifyMatches3x3(KVT::Matrix_3::fromRows(1, 0, 0, 0, 1, 0, 0, 0, 0), pair.matches, &in, &out);
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(out, pair.matches);
}

TEST(ConvexHullArea, MeasuresTheHullOfThePoints) {
  struct Case {
    std::vector<KVT::Vec2> points;
    double area;
  };
  const Case cases[] = {
      {{}, 0},
      {{{0, 0}, {1, 1}}, 0},
      {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0},  // collinear
      {{{1, 1}, {1, 1}, {1, 1}}, 0},          // one point
      {{{0, 0}, {2, 0}, {2, 1}, {0, 1}, {1, 0.5}, {0.5, 0.5}}, 2},
      {{{0, 0}, {1, 0}, {0, 1}}, 0.5},
      {{{0, 1}, {1, 0}, {0, 0}, {0, 1}}, 0.5},  // order and duplicates do not matter
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(convexHullArea(c.points), c.area);
}

}  // namespace
