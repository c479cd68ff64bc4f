/*
 * Checks both fits and the move on a synthetic block whose true geometry is known. Each fit test
 * maps the known positions through surveyFrame, asks for the similarity back and compares it with
 * that frame; damaged points or poses are mixed in to see that they stay out of the fit. The
 * printed report is captured and read line by line. The last test applies the frame and checks
 * what must move, what must scale and what must stay.
 */
#include "at/base/georeferencing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "at/base/reprojection.h"
#include "data/calib.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using KVT::Vec3;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;
using lvx::testing::capture;
using lvx::testing::makeSyntheticBlock;
using lvx::testing::SyntheticBlock;
using lvx::testing::SyntheticBlockOptions;

// A turn, a scale and a geocentric-sized offset: what a survey frame does to a block.
KVT::Similarity surveyFrame() {
  // The centre is subtracted before turning and scaling, so a point near the block's origin lands
  // about 0.8 * 6.4e6 = 5.1e6 from the frame's origin. Coordinates of that size show up any loss
  // of precision.
  KVT::Similarity s;
  const double a = 0.7, b = -0.4;
  s.rotation =
      KVT::Matrix_3::fromRows(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1) *
      KVT::Matrix_3::fromRows(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
  s.scale = 0.8;
  s.center = {-5.3e6, 1.9e6, -3.1e6};
  return s;
}

// The angle between two rotations, precise down to rounding (unlike the arc cosine of the
// trace): the chord of their difference.
double rotationAngleBetween(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  // For rotations an angle t apart the sum is 8 sin²(t/2), so the result is 2 sin(t/2): t itself
  // for small angles, but 1.414 instead of 1.571 for a quarter turn. It serves for small
  // tolerances, not for measuring large angles.
  double sum = 0;
  for (int k = 0; k < 9; ++k) sum += std::pow(a.elements()[k] - b.elements()[k], 2);
  return std::sqrt(sum / 2);
}

SyntheticBlock blockWithControlPoints(double pixelNoise) {
  SyntheticBlockOptions o;
  o.strips = 2;
  o.photosPerStrip = 6;
  o.tiePoints = 200;
  o.controlPoints = 8;
  o.pixelNoise = pixelNoise;
  o.intrinsics.distortion.K1 = -0.05;  // measures carry distortion
  return makeSyntheticBlock(o);
}

// Surveys the control points in the frame: their positions become the frame's image of the truth.
void surveyControlPoints(KVT::Calib& at, const KVT::Similarity& frame) {
  // Only the positions change. The measures and poses stay in the block's own frame, so the points
  // still triangulate to their former positions.
  for (KVT::CalibPoint& p : at.controlPoints) p.position = frame.apply(p.position);
}

TEST(GeoreferenceFromControlPoints, RecoversTheSurveyFrame) {
  const KVT::Similarity frame = surveyFrame();
  struct Case {
    double pixelNoise, relative, angle;
  };
  // Exact measures give the frame to rounding; half a pixel of noise on a 2500-pixel focal
  // length 100 m above ground moves each control point by centimetres.
  for (const Case c : {Case{0, 1e-9, 1e-9}, Case{0.5, 3e-3, 3e-3}}) {
    SyntheticBlock b = blockWithControlPoints(c.pixelNoise);
    // Copied before the survey overwrites the positions: the check below needs the points in the
    // block's own frame.
    const std::vector<KVT::CalibPoint> truth = b.calib.controlPoints;
    surveyControlPoints(b.calib, frame);
    const KVT::Calib before = b.calib;
    const std::optional<KVT::Similarity> found = KVT::georeferenceFromControlPoints(b.calib, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(b.calib.controlPoints, before.controlPoints);
    EXPECT_NEAR(found->scale, frame.scale, c.relative * frame.scale);
    EXPECT_LT(rotationAngleBetween(found->rotation, frame.rotation), c.angle);
    for (const KVT::CalibPoint& p : truth) {
      const Vec3 expected = frame.apply(p.position);
      // The exact case allows a relative error, since rounding grows with the coordinates: 5 mm
      // for a position 5e6 from the origin. The noisy case allows a fixed 0.25.
      EXPECT_LT(KVT::norm(found->apply(p.position) - expected),
                c.pixelNoise == 0 ? 1e-9 * KVT::norm(expected) : 0.25);
    }
  }
}

TEST(GeoreferenceFromControlPoints, PrintsOneLinePerControlPointCountingSkippedOnes) {
  SyntheticBlock b = blockWithControlPoints(0);
  surveyControlPoints(b.calib, surveyFrame());
  // One measure gives a single ray, so point 1 drops out of the fit but must keep its number in
  // the report.
  b.calib.controlPoints[1].measures.resize(1);
  b.calib.controlPoints[1].name = "single";
  const lvx::testing::Printed printed =
      capture([&] { return KVT::georeferenceFromControlPoints(b.calib, true).has_value(); });
  ASSERT_TRUE(printed.ok);
  std::istringstream lines(printed.out);
  std::string line;
  for (size_t k = 0; k < b.calib.controlPoints.size(); ++k) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string head = "Control point #" + std::to_string(k) + ": ";
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    if (k == 1)
      EXPECT_EQ(line, head + "Insufficient measurements");
    else
      EXPECT_TRUE(line.find("2D triangulation error=") == head.size() &&
                  line.find(" pixels, 3D registration error=") != std::string::npos)
          << line;
  }
  EXPECT_FALSE(std::getline(lines, line));

  // Two control points with two measures or more fix no similarity.
  b.calib.controlPoints.resize(3);
  EXPECT_EQ(
      capture([&] { return KVT::georeferenceFromControlPoints(b.calib, true).has_value(); }).out,
      "Insufficient control points to estimate a similarity transformation\n");
  // Without verbose even a failed fit prints nothing.
  EXPECT_EQ(capture([&] { KVT::georeferenceFromControlPoints(b.calib, false); }).out, "");
}

TEST(GeoreferenceFromControlPoints, IgnoresMeasuresOfUnorientedOrMissingPhotos) {
  SyntheticBlock b = blockWithControlPoints(0);
  const KVT::Similarity frame = surveyFrame();
  surveyControlPoints(b.calib, frame);
  // A measure of a photo that lost its orientation, and one of a photo that is gone.
  KVT::CalibPoint& point = b.calib.controlPoints[0];
  // The rotation is cleared on the pose, so other control points measured in this photo lose that
  // ray as well and must manage with the rest.
  b.calib.poses.find(b.calib.photos.find(point.measures[0].photoId)->poseId)->transform.rotation =
      KVT::Matrix_3();
  point.measures.push_back({-1, 999, 10, 10});
  const std::optional<KVT::Similarity> found = KVT::georeferenceFromControlPoints(b.calib, false);
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->scale, frame.scale, 1e-9);
}

TEST(GeoreferenceFromGpsPositions, RecoversTheFrameOfThePriorPositions) {
  SyntheticBlock b = blockWithControlPoints(0);
  const KVT::Similarity frame = surveyFrame();
  // Each prior is the exact image of its pose's centre, so the fit has to return the frame itself.
  // The two poses spoilt next are the only ones that break this relation.
  for (KVT::Pose& pose : b.calib.poses)
    pose.initialTransform.center = frame.apply(pose.transform.center);
  // Without a prior position, and without an orientation: neither takes part.
  b.calib.poses[2].initialTransform.center = {0, 0, 0};
  // This prior is far from the frame's image of the centre. Had the pose taken part, the scale and
  // rotation checked below would miss their 1e-9 tolerance.
  b.calib.poses[4].initialTransform.center = {1e6, 0, 0};
  b.calib.poses[4].transform.rotation = KVT::Matrix_3();

  // Both calls run on the same block: the first for its report, the second for its result.
  const lvx::testing::Printed printed =
      capture([&] { return KVT::georeferenceFromGpsPositions(b.calib, true).has_value(); });
  ASSERT_TRUE(printed.ok);
  const std::optional<KVT::Similarity> found = KVT::georeferenceFromGpsPositions(b.calib, false);
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->scale, frame.scale, 1e-9 * frame.scale);
  EXPECT_LT(rotationAngleBetween(found->rotation, frame.rotation), 1e-9);

  std::istringstream lines(printed.out);
  std::string line;
  for (const KVT::Pose& pose : b.calib.poses) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string head = "Pose " + std::to_string(pose.id) + ": ";
    // The pose without a prior is reported as such, while pose 4 has one and fails on its
    // rotation; the two reasons must not be mixed up.
    if (pose.id == b.calib.poses[2].id)
      EXPECT_EQ(line, head + "No GPS position");
    else if (pose.id == b.calib.poses[4].id)
      EXPECT_EQ(line, head + "Undefined pose");
    else
      EXPECT_EQ(line.rfind(head + "3D registration error=", 0), 0u) << line;
  }
  EXPECT_FALSE(std::getline(lines, line));

  // Starts again from no priors at all, then gives two back: two matched positions leave the turn
  // about the line through them open.
  for (KVT::Pose& pose : b.calib.poses) pose.initialTransform.center = {0, 0, 0};
  b.calib.poses[0].initialTransform.center = {0, 0, 5};
  b.calib.poses[1].initialTransform.center = {0, 3, 5};
  EXPECT_EQ(
      capture([&] { return KVT::georeferenceFromGpsPositions(b.calib, true).has_value(); }).out,
      "Insufficient GPS positions to estimate a similarity transformation\n");
  // A third prior, on the other strip, makes three positions: (0, 0, 5) counts as one.
  b.calib.poses[8].initialTransform.center = {7, 3, 5};
  // With six photos per strip, index 8 lies in the second strip while 0 and 1 lie in the first.
  // The three centres are therefore not on one line, and the rotation is fixed.
  EXPECT_TRUE(KVT::georeferenceFromGpsPositions(b.calib, false));
}

TEST(ApplySimilarity, MovesTheBlockWithoutChangingWhatThePhotosSee) {
  SyntheticBlock b = blockWithControlPoints(0);
  KVT::Calib& at = b.calib;
  // The depth ranges must exist before the copy is taken, or there would be nothing to compare the
  // scaled ones with.
  at.computePhotoDepthRanges(1.1, 0.01);
  const KVT::Calib before = at;
  std::vector<double> errorsBefore;
  KVT::computeReprojectionErrors(at, at.tiePoints, errorsBefore);

  const KVT::Similarity frame = surveyFrame();
  KVT::applySimilarity(at, frame);

  // computeReprojectionErrors appends to its output, so the errors after the move need a vector of
  // their own.
  std::vector<double> errorsAfter;
  KVT::computeReprojectionErrors(at, at.tiePoints, errorsAfter);
  ASSERT_EQ(errorsAfter.size(), errorsBefore.size());
  // Doubles near 5e6 are about 1e-9 apart; at a focal length of 2500 pixels and a depth of 80 that
  // is some 3e-8 pixels, well inside the tolerance.
  for (size_t i = 0; i < errorsAfter.size(); ++i)
    EXPECT_NEAR(errorsAfter[i], errorsBefore[i], 1e-6);
  for (size_t i = 0; i < at.poses.size(); ++i) {
    const KVT::Vec3 expected = frame.apply(before.poses[i].transform.center);
    EXPECT_LT(KVT::norm(at.poses[i].transform.center - expected), 1e-9 * KVT::norm(expected));
    EXPECT_EQ(at.poses[i].initialTransform, before.poses[i].initialTransform);
  }
  for (size_t i = 0; i < at.photos.size(); ++i) {
    // A depth of 0 would pass the scale checks below whatever the factor was.
    EXPECT_GT(before.photos[i].farDepth, 0);
    // Each depth takes a single multiplication, so near bit-level equality can be asked, unlike
    // for the centres.
    EXPECT_DOUBLE_EQ(at.photos[i].nearDepth, frame.scale * before.photos[i].nearDepth);
    EXPECT_DOUBLE_EQ(at.photos[i].medianDepth, frame.scale * before.photos[i].medianDepth);
    EXPECT_DOUBLE_EQ(at.photos[i].farDepth, frame.scale * before.photos[i].farDepth);
  }
  EXPECT_EQ(at.controlPoints, before.controlPoints);
  EXPECT_EQ(at.cameras.size(), before.cameras.size());
  EXPECT_EQ(at.cameras[0], before.cameras[0]);
  EXPECT_EQ(at.pairs, before.pairs);
}

}  // namespace
