/*
 * Checks blocks made by makeSyntheticBlock against facts worked out here by other means. The tests
 * start from the few options of small(), change what they are about, and build a fresh block each
 * time, so no state passes between them. Geometry is judged by projecting the points again through
 * pinhole() and by comparing blocks whose options should leave the images alone. With noise
 * switched on, the truth lists, which run parallel to the points and their measures, separate
 * inliers from outliers.
 */
#include "testing/synthetic_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using KVT::operator+;
using KVT::operator-;
using lvx::testing::makeSyntheticBlock;
using lvx::testing::MeasureTruth;
using lvx::testing::SyntheticBlock;
using lvx::testing::SyntheticBlockOptions;

// Two strips of 8 give the 16 photos, ids 0 to 15, that the layout test counts on; changing these
// numbers changes its expected ids and pairs.
SyntheticBlockOptions small() {
  SyntheticBlockOptions o;
  o.strips = 2;
  o.photosPerStrip = 8;
  o.tiePoints = 300;
  o.controlPoints = 5;
  return o;
}

// The pixel of X in photo `id`, from the pose's rotation and centre and the plain pinhole of the
// intrinsics with radial K1 only: an account of the model independent of the AT code.
KVT::Vec2 pinhole(const SyntheticBlock& b, int32_t id, const KVT::Vec3& X) {
  const KVT::Photo& photo = *b.calib.photos.find(id);
  const KVT::Pose& pose = *b.calib.poses.find(photo.poseId);
  const KVT::Camera& camera = *b.calib.cameras.find(photo.cameraId);
  // The centre is subtracted before the rotation, which takes world axes to camera axes, so q[2]
  // is the depth to divide by. The mounting is left out, so the result fits only blocks whose
  // mounting changes nothing.
  const KVT::Vec3 q = pose.transform.rotation * (X - pose.transform.center);
  const double x = q[0] / q[2], y = q[1] / q[2];
  // At x = 0.5, y = 0 a K1 of -0.08 gives 1 - 0.08 * 0.25 = 0.98, pulling the pixel 2 % towards
  // the principal point.
  const double radial = 1 + camera.distortion.K1 * (x * x + y * y);
  return {camera.focalLength * radial * x + camera.principalPoint[0],
          camera.focalLength * camera.aspectRatio * radial * y + camera.principalPoint[1]};
}

TEST(SyntheticBlock, LayoutOfTheFlight) {
  const SyntheticBlock b = makeSyntheticBlock(small());
  ASSERT_EQ(b.calib.photos.size(), 16u);
  ASSERT_EQ(b.calib.poses.size(), 16u);
  ASSERT_EQ(b.calib.cameras.size(), 1u);
  EXPECT_TRUE(b.calib.isConsistent());
  EXPECT_TRUE(b.calib.isOriented());
  EXPECT_EQ(b.calib.tiePoints.size(), 300u);
  EXPECT_EQ(b.calib.controlPoints.size(), 5u);
  EXPECT_EQ(b.calib.controlPoints[0].name, "GCP 1");

  // Every camera looks down within its jitter and flies at the height asked.
  for (const KVT::Pose& pose : b.calib.poses) {
    // Row 2 of the rotation is the viewing axis in world axes, so its z is -1 when looking
    // straight down; -cos(4 degrees) is about -0.9976.
    EXPECT_LT(pose.transform.rotation.row(2)[2], -std::cos(4 * M_PI / 180)) << pose.id;
    EXPECT_DOUBLE_EQ(pose.transform.center[2], 100) << pose.id;
    EXPECT_EQ(pose.transform, pose.initialTransform);
  }
  // Photos are numbered in flight order: the second strip flies back, so its first photo sits
  // above the last one of the first strip; next photos overlap, far ones do not.
  const auto centre = [&](int32_t id) { return b.calib.poses.find(id)->transform.center; };
  EXPECT_NEAR(centre(8)[0], centre(7)[0], 1e-9);
  EXPECT_GT(centre(8)[1], centre(7)[1] + 1);
  // The strip of photos 8 to 15 is flown backwards, so 15 lies beside 0 and they pair, while 0 and
  // 7 are opposite ends of one strip. Pairs are looked up with the smaller id first.
  for (const auto& [pair, expected] : std::vector<std::pair<std::pair<int32_t, int32_t>, bool>>{
           {{0, 1}, true}, {{6, 7}, true}, {{7, 8}, true}, {{0, 15}, true}, {{0, 7}, false}}) {
    EXPECT_EQ(b.calib.pairs.count(pair), expected ? 1u : 0u) << pair.first << "-" << pair.second;
  }
}

TEST(SyntheticBlock, MeasuresAreTheProjectionsOfTheTruePoints) {
  SyntheticBlockOptions o = small();
  o.intrinsics.distortion.K1 = -0.08;
  o.intrinsics.aspectRatio = 1.001;
  o.cameras = 2;
  const SyntheticBlock b = makeSyntheticBlock(o);
  ASSERT_EQ(b.tieTruth.size(), b.calib.tiePoints.size());
  ASSERT_EQ(b.controlTruth.size(), b.calib.controlPoints.size());
  for (const auto* points : {&b.calib.tiePoints, &b.calib.controlPoints}) {
    // The truth lists are parallel to the point lists, so the address of the list tells which one
    // to index with the same i and j.
    const auto& truth = points == &b.calib.tiePoints ? b.tieTruth : b.controlTruth;
    for (size_t i = 0; i < points->size(); ++i) {
      const KVT::CalibPoint& p = (*points)[i];
      ASSERT_GE(p.measures.size(), 2u);
      ASSERT_EQ(truth[i].size(), p.measures.size());
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(p.position[k], b.lower[k]);
        EXPECT_LE(p.position[k], b.upper[k]);
      }
      for (size_t j = 0; j < p.measures.size(); ++j) {
        const KVT::ImageMeasure& m = p.measures[j];
        const KVT::Vec2 expected = pinhole(b, m.photoId, p.position);
        EXPECT_NEAR(m.x, expected[0], 1e-6);
        EXPECT_NEAR(m.y, expected[1], 1e-6);
        // No noise is set here, so the stored measure must equal its true pixel exactly, not just
        // nearly.
        EXPECT_EQ(truth[i][j].pixel, (KVT::Vec2{m.x, m.y}));
        EXPECT_FALSE(truth[i][j].outlier);
        EXPECT_TRUE(m.x >= 1 && m.x <= 2998 && m.y >= 1 && m.y <= 1998) << m.x << " " << m.y;
      }
    }
  }
  // The relief shows in the heights; both cameras are used.
  EXPECT_GT(b.upper[2] - b.lower[2], 8);
  EXPECT_EQ(b.calib.photos.find(1)->cameraId, 1);
}

TEST(SyntheticBlock, KeypointIndicesNumberEachPhotosTieMeasures) {
  const SyntheticBlock b = makeSyntheticBlock(small());
  // Photo ids serve as indices, so they must run from 0 without gaps. Walking the tie points in
  // order, each photo's list must read 0, 1, 2 and so on.
  std::vector<std::vector<int32_t>> indices(b.calib.photos.size());
  for (const KVT::CalibPoint& p : b.calib.tiePoints)
    for (const KVT::ImageMeasure& m : p.measures) indices[m.photoId].push_back(m.keypointIndex);
  for (const auto& list : indices)
    for (size_t k = 0; k < list.size(); ++k) ASSERT_EQ(list[k], static_cast<int32_t>(k));
  for (const KVT::CalibPoint& p : b.calib.controlPoints)
    for (const KVT::ImageMeasure& m : p.measures) EXPECT_EQ(m.keypointIndex, -1);
}

// Options that change the frame but not the images: the same seed gives the same pixels.
TEST(SyntheticBlock, MountingAndOriginLeaveThePixelsAlone) {
  const SyntheticBlock plain = makeSyntheticBlock(small());
  SyntheticBlockOptions mounted = small();
  // A quarter turn about z: it takes (1, 0, 0) to (0, 1, 0) and leaves the viewing axis alone, so
  // the check on row 2 below still holds.
  mounted.mounting.rotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  mounted.mounting.center = {0.2, -0.1, 0.05};
  SyntheticBlockOptions far = small();
  far.origin = {4.2e6, 0.5e6, 4.7e6};
  for (const SyntheticBlockOptions& o : {mounted, far}) {
    const SyntheticBlock b = makeSyntheticBlock(o);
    ASSERT_EQ(b.calib.tiePoints.size(), plain.calib.tiePoints.size());
    for (size_t i = 0; i < b.calib.tiePoints.size(); ++i) {
      const auto& m = b.calib.tiePoints[i].measures;
      const auto& n = plain.calib.tiePoints[i].measures;
      ASSERT_EQ(m.size(), n.size()) << i;
      for (size_t j = 0; j < m.size(); ++j) {
        EXPECT_EQ(m[j].photoId, n[j].photoId);
        EXPECT_NEAR(m[j].x, n[j].x, 1e-5);
        EXPECT_NEAR(m[j].y, n[j].y, 1e-5);
      }
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(b.calib.tiePoints[i].position[k],
                    plain.calib.tiePoints[i].position[k] + o.origin[k], 1e-6);
    }
    // Through its mounting every camera still looks down.
    for (const KVT::Photo& photo : b.calib.photos) {
      const KVT::Matrix_3 r =
          o.mounting.rotation * b.calib.poses.find(photo.poseId)->transform.rotation;
      EXPECT_LT(r.row(2)[2], -0.99);
    }
  }
}

TEST(SyntheticBlock, NoiseAndOutliersFollowTheirOptions) {
  SyntheticBlockOptions o = small();
  o.tiePoints = 2000;
  o.pixelNoise = 0.5;
  o.outlierFraction = 0.2;
  const SyntheticBlock b = makeSyntheticBlock(o);
  double sum = 0, squares = 0;
  size_t inliers = 0, outliers = 0, far = 0;
  for (size_t i = 0; i < b.calib.tiePoints.size(); ++i) {
    for (size_t j = 0; j < b.tieTruth[i].size(); ++j) {
      const MeasureTruth& t = b.tieTruth[i][j];
      const KVT::ImageMeasure& m = b.calib.tiePoints[i].measures[j];
      const double dx = m.x - t.pixel[0], dy = m.y - t.pixel[1];
      if (t.outlier) {
        ++outliers;
        // An outlier may land near its true pixel by chance, so these are only counted and nine in
        // ten are asked for at the end.
        if (std::hypot(dx, dy) > 10) ++far;
        continue;
      }
      ++inliers;
      sum += dx + dy;
      squares += dx * dx + dy * dy;
      EXPECT_LT(std::hypot(dx, dy), 6 * o.pixelNoise);
    }
  }
  // Each inlier adds two samples, dx and dy, so the root of squares / n is the deviation along one
  // axis, to be compared with pixelNoise.
  const double n = 2.0 * inliers;
  EXPECT_NEAR(sum / n, 0, 0.02);
  EXPECT_NEAR(std::sqrt(squares / n), 0.5, 0.02);
  EXPECT_NEAR(double(outliers) / double(inliers + outliers), 0.2, 0.02);
  EXPECT_GT(far, outliers * 9 / 10);
}

TEST(SyntheticBlock, TheSeedDecides) {
  // Noise is on, so two runs of one seed agree only if the noise repeats along with the points.
  const auto first = [](uint32_t seed) {
    SyntheticBlockOptions o = small();
    o.seed = seed;
    o.pixelNoise = 1;
    return makeSyntheticBlock(o).calib.tiePoints[0];
  };
  EXPECT_EQ(first(7), first(7));
  EXPECT_NE(first(7).position, first(8).position);
}

TEST(SyntheticBlock, OptionsThatDescribeNoBlockThrow) {
  const struct {
    const char* what;
    void (*change)(SyntheticBlockOptions&);
  } cases[] = {
      {"no strips", [](SyntheticBlockOptions& o) { o.strips = 0; }},
      {"no photos", [](SyntheticBlockOptions& o) { o.photosPerStrip = 0; }},
      {"no cameras", [](SyntheticBlockOptions& o) { o.cameras = 0; }},
      {"negative points", [](SyntheticBlockOptions& o) { o.tiePoints = -1; }},
      {"full overlap", [](SyntheticBlockOptions& o) { o.forwardOverlap = 1; }},
      {"negative overlap", [](SyntheticBlockOptions& o) { o.sideOverlap = -0.1; }},
      {"no height", [](SyntheticBlockOptions& o) { o.height = 0; }},
      {"no focal", [](SyntheticBlockOptions& o) { o.intrinsics.focalLength = 0; }},
      {"outliers", [](SyntheticBlockOptions& o) { o.outlierFraction = 1.5; }},
      // A single photo never sees a point twice.
      {"one photo", [](SyntheticBlockOptions& o) { o.strips = o.photosPerStrip = 1; }},
  };
  for (const auto& c : cases) {
    SyntheticBlockOptions o = small();
    c.change(o);
    EXPECT_THROW(makeSyntheticBlock(o), std::invalid_argument) << c.what;
  }
  // With no points to be seen twice, a single photo is a valid block, which shows that the throw
  // above came from the points asked for.
  SyntheticBlockOptions lonely = small();
  lonely.strips = lonely.photosPerStrip = 1;
  lonely.tiePoints = lonely.controlPoints = 0;
  EXPECT_EQ(makeSyntheticBlock(lonely).calib.photos.size(), 1u);
}

}  // namespace
