/*
 * Checks Calib against hand-worked values: its stored sections, reference checks, projections,
 * paths, cleaning and depth statistics. Small helpers build single records, smallBlock() joins
 * them into one consistent data set, and the tests either alter a block built afresh or assemble a
 * scene of their own. Many expected numbers follow from the helpers' defaults, such as the 1000 x
 * 800 image and the identity rotation, so changing a helper shifts results in several tests.
 */
#include "data/calib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using KVT::Calib;
using KVT::CalibPoint;
using KVT::Camera;
using KVT::ImageMeasure;
using KVT::Photo;
using KVT::Pose;

// The centred principal point keeps expected pixels easy to work out: with the defaults it is
// (500, 400), and a normalised x of 0.05 lands at 500 + 1000 * 0.05 = 550.
Camera camera(int32_t id, int32_t width = 1000, int32_t height = 800, double focal = 1000) {
  Camera c;
  c.id = id;
  c.width = width;
  c.height = height;
  c.focalLength = focal;
  c.principalPoint = {width / 2.0, height / 2.0};
  return c;
}

// With the identity rotation, the depth of a point is its z minus the centre's z. The initial
// transform keeps its default, so a test that projects with it must set it first.
Pose pose(int32_t id, KVT::Vec3 center = {0, 0, 0}) {
  Pose p;
  p.id = id;
  p.transform = KVT::RigidTransform::identity();
  p.transform.center = center;
  return p;
}

// The camera and pose ids are not looked up here, which lets tests create photos with dangling
// references.
Photo photo(int32_t id, int32_t cameraId, int32_t poseId) {
  Photo p;
  p.id = id;
  p.cameraId = cameraId;
  p.poseId = poseId;
  p.imagePath = "img" + std::to_string(id) + ".jpg";
  return p;
}

CalibPoint point(KVT::Vec3 position, std::initializer_list<int32_t> photoIds) {
  CalibPoint p;
  p.position = position;
  // Each measure gets the same 10 and 20, whatever the position, so tests using these points can
  // rely on photo ids and measure counts but not on reprojection.
  for (int32_t id : photoIds) p.measures.push_back({-1, id, 10, 20});
  return p;
}

// Two cameras, two poses, three photos, a pair, a control point and two tie points.
Calib smallBlock() {
  // Camera ids 0 and 4 leave a gap on purpose of telling ids from positions: camera 4 is
  // cameras[1]. Photos 2 and 3 share camera 4 and pose 2.
  Calib c;
  c.downsamplingRate = 0.5;
  c.cameras.insert(camera(0));
  c.cameras.insert(camera(4));
  c.poses.insert(pose(1));
  c.poses.insert(pose(2));
  c.photos.insert(photo(1, 0, 1));
  c.photos.insert(photo(2, 4, 2));
  c.photos.insert(photo(3, 4, 2));
  c.pairs.insert({1, 2});
  c.controlPoints.push_back(point({1, 2, 3}, {1, 2}));
  c.tiePoints.push_back(point({0, 0, 5}, {1, 3}));
  c.tiePoints.push_back(point({0, 1, 5}, {2}));
  return c;
}

TEST(Calib, NewDataSetDefaults) {
  const Calib c;
  EXPECT_EQ(c.downsamplingRate, 1);
  EXPECT_TRUE(c.cameras.empty() && c.poses.empty() && c.photos.empty() && c.pairs.empty());
  EXPECT_TRUE(c.controlPoints.empty() && c.tiePoints.empty() && c.baseDirectory.empty());
  const Photo p;
  EXPECT_EQ(p.factors, (std::array<double, 3>{1, 1, 1}));
  EXPECT_EQ(p.extraFactor, 1);
  EXPECT_EQ(p.id, -1);
  EXPECT_EQ(p.cameraId, -1);
  EXPECT_EQ(p.poseId, -1);
  const Pose q;
  // A zero matrix is not a rotation, so an initial transform that was never set differs from the
  // identity.
  EXPECT_TRUE(q.initialTransform.rotation.isZero());
  EXPECT_EQ(q.id, -1);
}

TEST(Calib, ClearEmptiesOnlyTheSelectedSections) {
  struct Case {
    uint32_t mask;
    std::array<size_t, 6> sizesAfter;
    double rateAfter;
  };
  // From the lowest bit up, the mask selects cameras, poses, photos, pairs, control points and tie
  // points, the order of sizesAfter. Bit 1 also puts the downsampling rate back from 0.5 to 1.
  const Case cases[] = {
      {1, {0, 2, 3, 1, 1, 2}, 1},  // photos that refer to the cameras stay
      {2, {2, 0, 3, 1, 1, 2}, 0.5},  {4 | 8, {2, 2, 0, 0, 1, 2}, 0.5},
      {16, {2, 2, 3, 1, 0, 2}, 0.5}, {32, {2, 2, 3, 1, 1, 0}, 0.5},
      {63, {0, 0, 0, 0, 0, 0}, 1},   {0, {2, 2, 3, 1, 1, 2}, 0.5},
  };
  for (const Case& k : cases) {
    Calib c = smallBlock();
    c.clear(k.mask);
    const std::array<size_t, 6> sizes{c.cameras.size(), c.poses.size(),         c.photos.size(),
                                      c.pairs.size(),   c.controlPoints.size(), c.tiePoints.size()};
    EXPECT_EQ(sizes, k.sizesAfter) << k.mask;
    EXPECT_EQ(c.downsamplingRate, k.rateAfter) << k.mask;
  }
}

TEST(Calib, PrintSummary) {
  const Calib c = smallBlock();
  struct Case {
    uint32_t mask;
    const char* text;
  };
  // Mask 5 is 1 + 4, cameras and photos. The texts are compared exactly: the cameras and photos
  // entries bring their own trailing space, the tie point entry has none, and the newline comes
  // even when nothing is selected.
  const Case cases[] = {
      {5, "2 cameras. 3 photos. \n"},
      {63, "2 cameras. 2 poses. 3 photos. 1 pairs. 1 control points. 2 tie points.\n"},
      {48, "1 control points. 2 tie points.\n"},
      {0, "\n"},
  };
  for (const Case& k : cases) {
    std::ostringstream out;
    c.printSummary(out, k.mask);
    EXPECT_EQ(out.str(), k.text);
  }
}

TEST(Calib, ConsistencyChecksEveryReference) {
  EXPECT_TRUE(Calib().isConsistent());
  EXPECT_TRUE(smallBlock().isConsistent());
  struct Case {
    const char* what;
    // Only lambdas without captures convert to this plain function pointer, so a case must do its
    // damage through the argument alone.
    void (*damage)(Calib&);
  };
  // Each case breaks one thing in a block that was consistent. The last three leave the records
  // alone and corrupt the id tables: camera 4 is sent to slot 0, which holds camera 0; pose 2 to
  // slot 5 of two poses; photo 3 to no slot.
  const Case cases[] = {
      {"photo camera", [](Calib& c) { c.photos.insert(photo(9, 7, 1)); }},
      {"photo pose", [](Calib& c) { c.photos.insert(photo(9, 0, 8)); }},
      {"pair",
       [](Calib& c) {
         // Photo 2 exists and 99 does not: one bad end is enough to fail the pair.
         c.pairs.insert({2, 99});
       }},
      {"tie measure",
       [](Calib& c) {
         c.tiePoints.push_back(point({0, 0, 1}, {1, 99}));
       }},
      {"control measure",
       [](Calib& c) {
         c.controlPoints.push_back(point({0, 0, 1}, {99}));
       }},
      {"camera table", [](Calib& c) { c.cameras.idTable()[4] = 0; }},
      {"pose table past the end", [](Calib& c) { c.poses.idTable()[2] = 5; }},
      {"photo table", [](Calib& c) { c.photos.idTable()[3] = -1; }},
  };
  for (const Case& k : cases) {
    Calib c = smallBlock();
    k.damage(c);
    EXPECT_FALSE(c.isConsistent()) << k.what;
  }
  // A photo whose camera 7 is missing passes once the camera is there.
  Calib c = smallBlock();
  c.photos.insert(photo(9, 7, 1));
  c.cameras.insert(camera(7));
  EXPECT_TRUE(c.isConsistent());
}

TEST(Calib, IsOriented) {
  EXPECT_TRUE(smallBlock().isOriented());
  EXPECT_FALSE(Calib().isOriented());
  Calib noFocal = smallBlock();
  // Position 1 is camera 4. A single camera without a focal length makes the whole block
  // unoriented, and so does a single pose without a rotation below.
  noFocal.cameras[1].focalLength = 0;
  EXPECT_FALSE(noFocal.isOriented());
  Calib unoriented = smallBlock();
  unoriented.poses[0].transform.rotation = KVT::Matrix_3();
  EXPECT_FALSE(unoriented.isOriented());
}

TEST(Calib, HasGeocentricPoses) {
  struct Case {
    std::vector<KVT::Vec3> centers;
    bool expected;
  };
  const double a = 6378137.0;
  // The centres lie in the equatorial plane, where height above the ellipsoid is the distance from
  // the origin minus a. Heights of -999 and 9000 pass, -1001 and 10001 fail. One pose out of range
  // rejects the set, while a set without poses is accepted.
  const Case cases[] = {
      {{}, true},
      {{{a, 0, 0}, {a + 500, 0, 0}, {0, a + 9000, 0}}, true},
      {{{a - 999, 0, 0}}, true},
      {{{a - 1001, 0, 0}}, false},
      {{{a, 0, 0}, {a + 10001, 0, 0}}, false},
      // Local coordinates are far below the ellipsoid.
      {{{10, 20, 5}}, false},
  };
  for (const Case& k : cases) {
    Calib c;
    int id = 0;
    for (const auto& center : k.centers) c.poses.insert(pose(id++, center));
    EXPECT_EQ(c.hasGeocentricPoses(), k.expected) << k.centers.size();
  }
}

TEST(Calib, IsMeasureInImage) {
  const Calib c = smallBlock();
  const Photo& p = c.photos[0];  // camera 1000 x 800
  struct Case {
    KVT::Vec2 pixel;
    double depth;
    bool inside;
  };
  // The borders are not symmetric: u = 0 is outside but v = 0 is inside. On the far sides 999.9
  // and 799.9 are inside, 1000 and 800 outside. A depth of 0 is accepted, a negative one is not.
  const Case cases[] = {
      {{0, 10}, 1, false},       {{0.001, 10}, 1, true}, {{10, 0}, 1, true},
      {{999.9, 799.9}, 1, true}, {{1000, 10}, 1, false}, {{10, 800}, 1, false},
      {{10, 10}, -0.001, false}, {{10, 10}, 0, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.isMeasureInImage(p, k.pixel, k.depth), k.inside)
        << k.pixel[0] << "," << k.pixel[1] << " depth " << k.depth;
  }
  // Without camera 7 there is no image size to test against, so the answer is false.
  EXPECT_FALSE(c.isMeasureInImage(photo(9, 7, 1), {10, 10}, 1));
}

TEST(Calib, ProjectWithPoseAndInitialPose) {
  Calib c;
  c.cameras.insert(camera(0));
  // From this centre the point (1, 2, 10) is offset by (1, 2, 20), giving pixel (550, 500). From
  // the initial centre (1, 0, -4) the offset is (0, 2, 14), so u stays on the principal point.
  Pose p = pose(0, {0, 0, -10});
  p.initialTransform = KVT::RigidTransform::identity();
  p.initialTransform.center = {1, 0, -4};
  c.poses.insert(p);
  const Photo ph = photo(0, 0, 0);
  double depth = 0;
  KVT::Vec2 pixel = c.projectWithPose(ph, {1, 2, 10}, depth);
  EXPECT_DOUBLE_EQ(depth, 20);
  EXPECT_NEAR(pixel[0], 500 + 1000 * 1.0 / 20, 1e-9);
  EXPECT_NEAR(pixel[1], 400 + 1000 * 2.0 / 20, 1e-9);
  pixel = c.projectWithInitialPose(ph, {1, 2, 10}, depth);
  EXPECT_DOUBLE_EQ(depth, 14);
  EXPECT_NEAR(pixel[0], 500, 1e-9);
  EXPECT_NEAR(pixel[1], 400 + 1000 * 2.0 / 14, 1e-9);

  // Missing pose or camera: rejected as behind the camera.
  for (const Photo& broken : {photo(1, 0, 5), photo(1, 5, 0)}) {
    // A failed lookup still writes the depth, so a caller that tests only its sign also rejects
    // these photos.
    pixel = c.projectWithPose(broken, {1, 2, 10}, depth);
    EXPECT_LT(depth, 0);
    EXPECT_TRUE(std::isnan(pixel[0]));
    c.projectWithInitialPose(broken, {1, 2, 10}, depth);
    EXPECT_LT(depth, 0);
  }
}

TEST(Calib, ImageAndMaskPaths) {
  Calib c = smallBlock();
  c.baseDirectory = "/data/block";
  // This is camera 4, used by byCamera. Camera 0, used by own and none, stays without a mask.
  c.cameras[1].maskPath = "masks/cam.png";
  Photo own = photo(1, 0, 1);
  own.imagePath = "/abs/a.jpg";
  own.maskPath = "m/own.png";
  Photo byCamera = photo(2, 4, 2);
  byCamera.imagePath = "sub\\b.jpg";
  const Photo none = photo(3, 0, 1);
  const Photo lost = photo(4, 7, 1);

  // An absolute path is kept, a relative one is joined to the base directory, and backslashes
  // become slashes.
  EXPECT_EQ(c.absoluteImagePath(own), "/abs/a.jpg");
  EXPECT_EQ(c.absoluteImagePath(byCamera), "/data/block/sub/b.jpg");
  EXPECT_EQ(c.absoluteImagePath(none), "/data/block/img3.jpg");
  // The photo's own mask comes first, then its camera's, then an empty path. photoMaskPath returns
  // it as stored; maskFilePath joins it to the base directory.
  EXPECT_EQ(c.photoMaskPath(own), "m/own.png");
  EXPECT_EQ(c.photoMaskPath(byCamera), "masks/cam.png");
  EXPECT_EQ(c.photoMaskPath(none), "");
  EXPECT_EQ(c.photoMaskPath(lost), "");
  EXPECT_EQ(c.maskFilePath(own), "/data/block/m/own.png");
  EXPECT_EQ(c.maskFilePath(byCamera), "/data/block/masks/cam.png");
  // No mask must stay empty; joining it would yield the base directory itself.
  EXPECT_EQ(c.maskFilePath(none), "");
  own.keypointsFileName = "keys/ab/cdef.bin";
  byCamera.keypointsFileName = "/shared\\keys/x.bin";
  EXPECT_EQ(c.keypointsFilePath(own), "/data/block/keys/ab/cdef.bin");
  EXPECT_EQ(c.keypointsFilePath(byCamera), "/shared/keys/x.bin");
}

TEST(Calib, ProjectionMatrixAgreesWithProjection) {
  Calib c;
  // Skew, aspect ratio, a mounting turned about x and a pose turned about z are all non-trivial,
  // so a missing factor or a wrong order of composition shows up. Distortion stays at its default
  // because a matrix cannot express it.
  Camera cam = camera(3);
  cam.skew = 1.5;
  cam.aspectRatio = 1.02;
  const double a = 0.4;
  cam.mounting = {
      KVT::Matrix_3::fromRows(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)),
      {0.2, -0.1, 0.05}};
  c.cameras.insert(cam);
  Pose p = pose(8, {4, -2, -30});
  const double b = -0.3;
  p.transform.rotation =
      KVT::Matrix_3::fromRows(std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1);
  c.poses.insert(p);
  const Photo ph = photo(5, 3, 8);
  const std::optional<KVT::Affine_3> P = c.projectionMatrix(ph);
  ASSERT_TRUE(P.has_value());
  for (const KVT::Vec3& x : {KVT::Vec3{1, 2, 10}, KVT::Vec3{-7, 3, 25}}) {
    double depth = 0;
    const KVT::Vec2 pixel = c.projectWithPose(ph, x, depth);
    const KVT::Vec3 h = P->apply(x);
    // The last row of the calibration matrix is (0, 0, 1), so the third homogeneous coordinate is
    // the depth in the camera frame, and dividing by it gives the pixel.
    EXPECT_NEAR(h[2], depth, 1e-9);
    EXPECT_NEAR(h[0] / h[2], pixel[0], 1e-9);
    EXPECT_NEAR(h[1] / h[2], pixel[1], 1e-9);
  }
  EXPECT_FALSE(c.projectionMatrix(photo(5, 3, 9)).has_value());
  EXPECT_FALSE(c.projectionMatrix(photo(5, 2, 8)).has_value());
}

TEST(Calib, Cleaning) {
  Calib c = smallBlock();
  // Each cleaning call reports whether it removed anything, so an already consistent block yields
  // false.
  EXPECT_FALSE(c.removePairsOfMissingPhotos());
  EXPECT_FALSE(c.removeMeasuresOfMissingPhotos());
  EXPECT_FALSE(c.removeCamerasWithoutPhotos());
  EXPECT_FALSE(Calib().removeMeasuresOfMissingPhotos());

  c.cameras.insert(camera(8));
  c.pairs.insert({1, 50});
  c.pairs.insert({0, 3});
  // Missing photos surround the valid ones, to show that measures 1 and 2 survive in their order.
  c.tiePoints.push_back(point({0, 0, 1}, {50, 1, 51, 2}));
  c.controlPoints.push_back(point({0, 0, 1}, {60}));
  EXPECT_TRUE(c.removeCamerasWithoutPhotos());
  EXPECT_EQ(c.cameras.size(), 2u);
  EXPECT_EQ(c.cameras.find(8), c.cameras.end());
  EXPECT_TRUE(c.removePairsOfMissingPhotos());
  EXPECT_EQ(c.pairs, (std::set<std::pair<int32_t, int32_t>>{{1, 2}}));
  EXPECT_TRUE(c.removeMeasuresOfMissingPhotos());
  ASSERT_EQ(c.tiePoints.back().measures.size(), 2u);
  EXPECT_EQ(c.tiePoints.back().measures[0].photoId, 1);
  EXPECT_EQ(c.tiePoints.back().measures[1].photoId, 2);
  // Cleaning measures leaves the emptied point in place; dropping it is a separate step.
  EXPECT_TRUE(c.controlPoints.back().measures.empty());

  // This must follow the cleaning of measures: before it, the point seen in photo 60 still had one
  // measure and would have met the minimum of 1.
  EXPECT_TRUE(c.removeControlPointsWithFewMeasures(1));
  EXPECT_EQ(c.controlPoints.size(), 1u);
  EXPECT_FALSE(c.removeControlPointsWithFewMeasures(1));
  // The tie points now have 2, 1 and 2 measures. Exactly the minimum is enough, so only the middle
  // one goes.
  EXPECT_TRUE(c.removeTiePointsWithFewMeasures(2));
  ASSERT_EQ(c.tiePoints.size(), 2u);
  EXPECT_EQ(c.tiePoints[0].position, (KVT::Vec3{0, 0, 5}));
  EXPECT_EQ(c.tiePoints[1].measures.size(), 2u);
}

TEST(Calib, PhotoDepthRangesOfASyntheticBlock) {
  Calib c;
  c.cameras.insert(camera(0, 1000, 1000, 1000));
  c.poses.insert(pose(0));               // looks along +z from the origin
  c.poses.insert(pose(1, {0, 0, -50}));  // 50 further back
  Photo seesAll = photo(0, 0, 0);
  Photo keeps = photo(1, 0, 0);
  keeps.nearDepth = 1;
  keeps.medianDepth = 2;
  keeps.farDepth = 7;
  Photo seesNothing = photo(2, 0, 1);
  seesNothing.nearDepth = 3;
  seesNothing.medianDepth = 4;
  Photo broken = photo(3, 9, 0);
  Photo back = photo(4, 0, 1);
  for (const Photo& p : {seesAll, keeps, seesNothing, broken, back}) c.photos.insert(p);

  // Depths 1 to 100 on the optical axis, seen by photos 0 and 4.
  for (int z = 1; z <= 100; ++z) c.tiePoints.push_back(point({0, 0, double(z)}, {0, 4}));
  // Nearer, but measured by nobody: counts only for the near depth of the photos that see it.
  c.controlPoints.push_back(point({0, 0, 0.25}, {}));
  // Two unmeasured points are needed. The quantile skips the smallest value, so with 0.25 alone it
  // would pick depth 1, the same as the measured points give.
  c.controlPoints.push_back(point({0, 0, 0.5}, {}));
  // Measured, but behind the camera or outside the image: ignored.
  c.tiePoints.push_back(point({0, 0, -60}, {0}));
  // Projects to u = 500 + 1000 * 100 / 10 = 10500, far beyond the width of 1000.
  c.tiePoints.push_back(point({100, 0, 10}, {0}));
  c.tiePoints.push_back(point({0, -100, 10}, {0}));

  // The factor 1.1 widens the range at both ends: the near depth is divided by it and the far
  // depth multiplied. The 0.01 is the share cut off at each end.
  c.computePhotoDepthRanges(1.1, 0.01);
  const Photo& p0 = *c.photos.find(0);
  // 102 values in ALL: Q(ALL, 0.01) is the second smallest, 0.5; Q(SEEN, 0.01) = 1; the median
  // of 1..100; Q(SEEN, 0.99) is the 99th value.
  EXPECT_DOUBLE_EQ(p0.nearDepth, 0.5 / 1.1);
  EXPECT_DOUBLE_EQ(p0.medianDepth, 50.5);
  EXPECT_DOUBLE_EQ(p0.farDepth, 99 * 1.1);

  const Photo& p1 = *c.photos.find(1);
  // No point is measured in photo 1 either; its values survive because all three were set
  // beforehand.
  EXPECT_EQ(p1.nearDepth, 1);
  EXPECT_EQ(p1.medianDepth, 2);
  EXPECT_EQ(p1.farDepth, 7);

  // Photo 2 has no measures and lacked a far depth, so its preset 3 and 4 are reset; photo 3
  // refers to a missing camera.
  for (int32_t id : {2, 3}) {
    const Photo& p = *c.photos.find(id);
    EXPECT_EQ(p.nearDepth, 0) << id;
    EXPECT_EQ(p.medianDepth, 0) << id;
    EXPECT_EQ(p.farDepth, 0) << id;
  }
  // From 50 further back the depths are 51..150 and the point at -60 is still behind.
  const Photo& p4 = *c.photos.find(4);
  // The unmeasured points are now at 50.25 and 50.5, and the second smallest value is again the
  // one used.
  EXPECT_DOUBLE_EQ(p4.nearDepth, 50.5 / 1.1);
  EXPECT_DOUBLE_EQ(p4.medianDepth, 100.5);
  EXPECT_DOUBLE_EQ(p4.farDepth, 149 * 1.1);
}

}  // namespace
