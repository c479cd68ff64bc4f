/*
 * Exercises triangulation, error listing and filtering on a synthetic block whose true point
 * positions are known. Each test builds its own block with exactBlock, disturbs positions,
 * measures or photo ids by a known amount, and compares the outcome with what that amount must
 * produce.
 */
#include "at/base/reprojection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "data/calib.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using lvx::testing::makeSyntheticBlock;
using lvx::testing::SyntheticBlock;
using lvx::testing::SyntheticBlockOptions;

SyntheticBlock exactBlock() {
  SyntheticBlockOptions o;
  o.strips = 2;
  o.photosPerStrip = 6;
  o.tiePoints = 300;
  o.controlPoints = 4;
  o.intrinsics.distortion.K1 = -0.05;  // the measures carry distortion
  return makeSyntheticBlock(o);
}

TEST(TriangulatePoints, RecoversExactPositionsAndLeavesSingleMeasuresAlone) {
  SyntheticBlock b = exactBlock();
  std::vector<KVT::CalibPoint> points = b.calib.tiePoints;
  const std::vector<KVT::CalibPoint> truth = points;
  // Every position is wrong before the call, so a point that was skipped would fail the comparison
  // below.
  for (KVT::CalibPoint& p : points) p.position = {p.position[0] + 3, p.position[1] - 2, 50};
  KVT::CalibPoint single = truth[0];
  // One measure is too few to triangulate, so the made-up position {1, 2, 3} has to survive.
  single.measures.resize(1);
  single.position = {1, 2, 3};
  points.push_back(single);
  KVT::triangulatePoints(b.calib, points);
  for (std::size_t i = 0; i < truth.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(points[i].position[k], truth[i].position[k], 1e-6);
  EXPECT_EQ(points.back().position, (KVT::Vec3{1, 2, 3}));
}

TEST(ReprojectionErrors, OneDistancePerMeasureAppended) {
  SyntheticBlock b = exactBlock();
  std::vector<double> errors;
  KVT::computeReprojectionErrors(b.calib, b.calib.tiePoints, errors);
  std::size_t measures = 0;
  for (const auto& p : b.calib.tiePoints) measures += p.measures.size();
  ASSERT_EQ(errors.size(), measures);
  for (double e : errors) EXPECT_LT(e, 1e-6);
  KVT::computeReprojectionErrors(b.calib, b.calib.tiePoints, errors);
  // The second call adds to the list rather than replacing it.
  EXPECT_EQ(errors.size(), 2 * measures);

  // A measure moved by 3 pixels shows it.
  b.calib.tiePoints[0].measures[1].x += 3;
  errors.clear();
  // With the list cleared and one point passed, errors[1] belongs to measures[1]. The point itself
  // has not moved, so the shift is the whole error.
  KVT::computeReprojectionErrors(b.calib, {b.calib.tiePoints[0]}, errors);
  EXPECT_NEAR(errors[1], 3, 1e-6);
}

TEST(FilterPointsByReprojectionError, KeepsPointsWithinTheDistanceIncludingItsBound) {
  SyntheticBlock b = exactBlock();
  auto& points = b.calib.tiePoints;
  // Put every measure on its exact projection, then move some by exactly 1 and 1.5 pixels.
  for (KVT::CalibPoint& p : points)
    for (KVT::ImageMeasure& m : p.measures) {
      double depth = 0;
      const KVT::Vec2 px =
          b.calib.projectWithPose(*b.calib.photos.find(m.photoId), p.position, depth);
      // The bound is tested at its exact value, so rounding left in the generated measures has to
      // go first.
      m.x = px[0];
      m.y = px[1];
    }
  points[0].measures[0].x += 1.0;
  points[1].measures[0].x += 1.5;
  points[2].measures[0].photoId = 999;  // no such photo: undefined, removed
  const std::size_t n = points.size();
  EXPECT_TRUE(KVT::filterPointsByReprojectionError(b.calib, 1.0, points));
  // Point 0 sits on the bound and stays; point 1 (1.5 pixels) and point 2 (no photo) go.
  EXPECT_EQ(points.size(), n - 2);
  EXPECT_EQ(points[0].measures[0].x, b.calib.tiePoints[0].measures[0].x);
  EXPECT_FALSE(KVT::filterPointsByReprojectionError(b.calib, 1.0, points));
}

}  // namespace
