/*
 * Exercises the control points data set on a small synthetic survey whose projections can be
 * worked out by hand. threePhotos() supplies the photos, poses and camera, and the tests add
 * points, shift poses or break the orientation before choosing a selection mode. They cover the
 * photo lists and image numbers, measurements, coordinate conversion and saving into a block. The
 * photo ids start at 10 while image numbers start at 0, so mixing up the two shows in the expected
 * values.
 */
#include "master/pages/block/control_points_calib.h"

#include <gtest/gtest.h>

#include <cmath>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"

namespace lvx::master {
namespace {

// Photos 10, 11 and 12 of one 100 x 100 camera (focal 100, centre (50, 50)), at the origin and
// looking along +z: a point (x, y, 10) falls on pixel (10 x + 50, 10 y + 50).
ControlPointsCalib threePhotos() {
  ControlPointsCalib calib;
  KVT::Camera camera;
  camera.id = 1;
  camera.width = 100;
  camera.height = 100;
  camera.focalLength = 100;
  camera.principalPoint = {50, 50};
  calib.cameras.insert(camera);
  for (int id : {10, 11, 12}) {
    KVT::Pose pose;
    pose.id = id;
    // The two transforms start equal; a test that moves only `transform` makes ByPose and
    // ByPriorPose give different answers.
    pose.transform = KVT::RigidTransform::identity();
    pose.initialTransform = KVT::RigidTransform::identity();
    calib.poses.insert(pose);
    KVT::Photo photo;
    photo.id = id;
    photo.cameraId = 1;
    // Each pose carries its photo's id, so poses.find(11) in the tests is the pose of photo 11.
    photo.poseId = id;
    photo.imagePath = "photo" + std::to_string(id) + ".jpg";
    calib.photos.insert(photo);
  }
  return calib;
}

KVT::CalibPoint pointAt(double x, double y, double z) {
  KVT::CalibPoint point;
  point.position = {x, y, z};
  return point;
}

TEST(ControlPointsCalibTest, RestrictingModesNeedOrientedPoses) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*spoil)(ControlPointsCalib&);
  };
  // The first case spoils a single pose out of three, and only its `transform`, yet ByPriorPose
  // has to be refused as well: both modes ask the same isOriented().
  const Case cases[] = {
      {"all-zero rotation",
       [](ControlPointsCalib& c) { c.poses.find(11)->transform.rotation = KVT::Matrix_3(); }},
      {"no pose", [](ControlPointsCalib& c) { c.poses.clear(); }},
      {"camera without focal length",
       [](ControlPointsCalib& c) { c.cameras.find(1)->focalLength = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one kind of damage does not hide another.
    ControlPointsCalib calib = threePhotos();
    calib.controlPoints.push_back(pointAt(0, 0, 10));
    c.spoil(calib);
    for (int mode : {ControlPointsCalib::ByPriorPose, ControlPointsCalib::ByPose}) {
      EXPECT_FALSE(calib.setSelectionMode(mode));
      // A refused mode must leave the previous one in force.
      EXPECT_EQ(calib.selectionMode(), ControlPointsCalib::AllPhotos);
    }
  }
  // The undamaged survey is the counter-check: the same call succeeds, and the point falls on the
  // centre pixel (50, 50) of the three photos.
  ControlPointsCalib calib = threePhotos();
  calib.controlPoints.push_back(pointAt(0, 0, 10));
  ASSERT_TRUE(calib.setSelectionMode(ControlPointsCalib::ByPose));
  EXPECT_EQ(calib.potentialImages(0), (std::set<int>{10, 11, 12}));
}

TEST(ControlPointsCalibTest, PotentialImagesFollowTheImageBorders) {
  ControlPointsCalib calib = threePhotos();
  // Photo 11 moved so that the point lands on x = 0, photo 12 so that it lands on y = 0.
  calib.poses.find(11)->transform.center = {5, 0, 0};
  // The point lies 5 to the side at depth 10, so its pixel is 100 * (-5 / 10) + 50 = 0, in x for
  // photo 11 and in y for photo 12.
  calib.poses.find(12)->transform.center = {0, 5, 0};
  calib.controlPoints.push_back(pointAt(0, 0, 10));
  double depth = 0;
  // Exact comparison on purpose: the border cases below mean something only if the pixel is 0 and
  // not merely close to it.
  ASSERT_EQ(calib.projectWithPose(*calib.photos.find(11), {0, 0, 10}, depth)[0], 0);
  ASSERT_EQ(calib.projectWithPose(*calib.photos.find(12), {0, 0, 10}, depth)[1], 0);
  ASSERT_TRUE(calib.setSelectionMode(ControlPointsCalib::ByPose));
  // The two borders are expected to differ: a pixel at x = 0 counts as outside and one at y = 0 as
  // inside.
  EXPECT_EQ(calib.potentialImages(0), (std::set<int>{10, 12}));
  // The prior pose is another road: there every photo sees the point at the centre.
  ASSERT_TRUE(calib.setSelectionMode(ControlPointsCalib::ByPriorPose));
  EXPECT_EQ(calib.potentialImages(0), (std::set<int>{10, 11, 12}));
}

TEST(ControlPointsCalibTest, MeasuredPhotosAreOfferedDisabledEvenUnseen) {
  ControlPointsCalib calib = threePhotos();
  calib.poses.find(11)->transform.center = {100, 0, 0};  // the point is far left of photo 11
  KVT::CalibPoint point = pointAt(0, 0, 10);
  // A measurement lists its photo id second, then x and y.
  point.measures.push_back({-1, 11, 3, 4});
  calib.controlPoints.push_back(point);
  ASSERT_TRUE(calib.setSelectionMode(ControlPointsCalib::ByPose));
  calib.selectControlPoint(0);
  // The projection gives photos 10 and 12; photo 11 comes in through its measurement and is sorted
  // between them.
  EXPECT_EQ(calib.candidates(), (std::vector<int>{10, 11, 12}));
  ASSERT_EQ(calib.candidateHints().size(), 3u);
  EXPECT_TRUE(calib.candidateHints()[1].valid);  // stored though outside the image
  // From a centre at x = 100 the pixel is 100 * (-100 / 10) + 50 = -950.
  EXPECT_NEAR(calib.candidateHints()[1].x, -950, 1e-9);
  EXPECT_NEAR(calib.candidateHints()[0].x, 50, 1e-9);
  std::set<int> disabled;
  EXPECT_TRUE(calib.disabledImages(disabled, -1));
  // Image 1 is photo 11 in the candidate list: the set holds positions, not ids.
  EXPECT_EQ(disabled, std::set<int>{1});
  EXPECT_EQ(calib.imageIndexOfMeasurement(0), 1);
  EXPECT_EQ(calib.photoIdOfImage(1), 11);
  // disabledImages() adds to the set it is given, so the set is emptied before it is used again.
  disabled.clear();
  EXPECT_TRUE(calib.disabledImages(disabled, 0));  // the measurement being edited is free
  EXPECT_TRUE(disabled.empty());

  // Every offered photo measured: nothing is left to add.
  ASSERT_TRUE(calib.addMeasurement(0, 10, 1, 1));
  ASSERT_TRUE(calib.addMeasurement(0, 12, 1, 1));
  // Selected again to rebuild the candidates from the two new measurements; the list stays at
  // three, as both photos were already in it.
  calib.selectControlPoint(0);
  disabled.clear();
  EXPECT_FALSE(calib.disabledImages(disabled, -1));
  EXPECT_EQ(disabled, (std::set<int>{0, 1, 2}));
}

TEST(ControlPointsCalibTest, AllPhotosListsThePhotosInTheirOrder) {
  ControlPointsCalib calib = threePhotos();
  KVT::CalibPoint point = pointAt(0, 0, 10);
  point.measures.push_back({-1, 12, 3, 4});
  point.measures.push_back({-1, 99, 3, 4});  // a photo the data set does not hold
  calib.controlPoints.push_back(point);
  // The mode is still AllPhotos, so the image numbers are positions in the data set's photos:
  // photo 12 is image 2.
  calib.selectControlPoint(0);
  EXPECT_EQ(calib.imageCount(), 3);
  EXPECT_EQ(calib.photoIdOfImage(2), 12);
  EXPECT_EQ(calib.imageIndexOfMeasurement(0), 2);
  EXPECT_EQ(calib.imageIndexOfMeasurement(1), -1);
  std::set<int> disabled;
  EXPECT_TRUE(calib.disabledImages(disabled, -1));
  // The measurement on photo 99 disables nothing, since no image of the list stands for it.
  EXPECT_EQ(disabled, std::set<int>{2});
}

TEST(ControlPointsCalibTest, OnePhotoOnceAPoint) {
  ControlPointsCalib calib = threePhotos();
  calib.controlPoints.push_back(pointAt(0, 0, 10));
  ASSERT_TRUE(calib.addMeasurement(0, 10, 1, 2));
  ASSERT_TRUE(calib.addMeasurement(0, 11, 3, 4));
  // Photo 10 is already measured for this point, so a second measurement is refused and the first
  // keeps its pixel.
  EXPECT_FALSE(calib.addMeasurement(0, 10, 5, 6));
  EXPECT_FALSE(calib.setMeasurement(0, 1, 10, 5, 6));  // moving the second onto the first's photo
  EXPECT_TRUE(calib.setMeasurement(0, 0, 10, 7, 8));   // the same photo, a new position
  // The refused calls leave no trace: there are still two entries, and only the first has moved,
  // from (1, 2) to (7, 8).
  const std::vector<KVT::ImageMeasure> expected = {{-1, 10, 7, 8}, {-1, 11, 3, 4}};
  EXPECT_EQ(calib.controlPoints[0].measures, expected);
  calib.deleteMeasurement(0, 0);
  EXPECT_EQ(calib.controlPoints[0].measures, (std::vector<KVT::ImageMeasure>{{-1, 11, 3, 4}}));
}

TEST(ControlPointsCalibTest, NewPointsAreNumberedByCountAndPlacedAtTheOrigin) {
  ControlPointsCalib calib = threePhotos();
  // Gives #1, #2 and #3. Removing the middle one leaves two points, so the next is the third again
  // and repeats the name #3.
  for (int i = 0; i < 3; ++i) calib.addControlPoint("EPSG:4978");
  calib.deleteControlPoint(1);
  calib.addControlPoint("EPSG:4326");
  ASSERT_EQ(calib.controlPoints.size(), 3u);
  EXPECT_EQ(calib.controlPoints[0].name, "Control point #1");
  EXPECT_EQ(calib.controlPoints[1].name, "Control point #3");
  EXPECT_EQ(calib.controlPoints[2].name, "Control point #3");
  EXPECT_EQ(calib.controlPoints[0].position, (KVT::Vec3{0, 0, 0}));
  // Longitude 0, latitude 0 on the ellipsoid.
  EXPECT_NEAR(calib.controlPoints[2].position[0], 6378137, 1e-6);
  EXPECT_NEAR(calib.controlPoints[2].position[1], 0, 1e-6);
  // A system that cannot be built leaves the origin of ECEF.
  calib.addControlPoint("EPSG:999999");
  // The point is still appended when its system is unusable; only the position falls back.
  EXPECT_EQ(calib.controlPoints[3].position, (KVT::Vec3{0, 0, 0}));
}

TEST(ControlPointsCalibTest, PositionsConvertBothWaysOrNotAtAll) {
  ControlPointsCalib calib = threePhotos();
  calib.controlPoints.push_back(pointAt(4200000, 500000, 4750000));
  // Exact equality holds because the ECEF definition returns the stored numbers without a
  // conversion.
  EXPECT_EQ(*calib.positionInSRS(0, "EPSG:4978"), (KVT::Vec3{4200000, 500000, 4750000}));
  const std::optional<KVT::Vec3> wgs84 = calib.positionInSRS(0, "EPSG:4326");
  ASSERT_TRUE(wgs84);
  EXPECT_NEAR((*wgs84)[0], 6.7886, 1e-3);  // longitude first
  EXPECT_GT((*wgs84)[1], 40);
  // Stores the same longitude and latitude at height 100, so the way back checks the three
  // coordinates together.
  ASSERT_TRUE(calib.setPositionInSRS(0, "EPSG:4326", {(*wgs84)[0], (*wgs84)[1], 100}));
  const std::optional<KVT::Vec3> back = calib.positionInSRS(0, "EPSG:4326");
  // The tolerances follow the units: degrees for the longitude, metres for the height.
  EXPECT_NEAR((*back)[0], (*wgs84)[0], 1e-9);
  EXPECT_NEAR((*back)[2], 100, 1e-6);

  // Taken before the failing calls, to show that a refused conversion does not store the numbers
  // it was given.
  const KVT::Vec3 before = calib.controlPoints[0].position;
  EXPECT_FALSE(calib.positionInSRS(0, "EPSG:999999"));
  EXPECT_FALSE(calib.setPositionInSRS(0, "EPSG:999999", {1, 2, 3}));
  EXPECT_EQ(calib.controlPoints[0].position, before);
}

TEST(ControlPointsCalibTest, DeletingAPointKeepsTheOtherSetsInOrder) {
  ControlPointsCalib calib = threePhotos();
  // From x = 100, photo 12 sees the second point at its centre pixel, while photos 10 and 11 would
  // place that point at x = 1050, outside the image.
  calib.poses.find(12)->transform.center = {100, 0, 0};
  calib.controlPoints.push_back(pointAt(0, 0, 10));    // seen by 10, 11
  calib.controlPoints.push_back(pointAt(100, 0, 10));  // seen by 12 only
  ASSERT_TRUE(calib.setSelectionMode(ControlPointsCalib::ByPose));
  calib.deleteControlPoint(0);
  // The sets must shift together with the points: the former second point is now index 0 and
  // brings its own set.
  EXPECT_EQ(calib.potentialImages(0), std::set<int>{12});
  calib.addControlPoint("EPSG:4978");  // (0, 0, 0) is at every camera centre: seen by none
  EXPECT_TRUE(calib.potentialImages(1).empty());
  ASSERT_TRUE(calib.setSelectionMode(ControlPointsCalib::AllPhotos));
  EXPECT_EQ(calib.imageCount(), 3);
}

TEST(ControlPointsCalibTest, SaveAppliesToTheBlockAndAsksForTheProjectSave) {
  MasterKernel::Project project;
  auto* block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  ControlPointsCalib calib = threePhotos();
  KVT::CalibPoint point = pointAt(4200000, 500000, 4750000);
  point.name = "P1";
  point.measures.push_back({-1, 10, 3, 4});
  calib.controlPoints.push_back(point);
  EXPECT_FALSE(calib.save());  // no block

  calib.block = block;
  // The callbacks are shared by the whole process, so a copy is kept and put back after the test's
  // own functions have run.
  const MasterKernel::KernelCallbacks saved = MasterKernel::KernelCallbacks::instance();
  MasterKernel::KernelCallbacks::instance().saveRequestFunction = nullptr;
  EXPECT_FALSE(calib.save());  // nobody to save the project
  // Static, so that the lambda can count without capturing anything.
  static int requests = 0;
  MasterKernel::KernelCallbacks::instance().saveRequestFunction = [](void*) {
    ++requests;
    return true;
  };
  // The failed save above had already marked the block; cleared so that the flag checked later
  // comes from the save that succeeds.
  block->setModified(false);
  EXPECT_TRUE(calib.save());
  // Restored before the ASSERT below, which would leave the test early on failure.
  MasterKernel::KernelCallbacks::instance() = saved;
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(block->isModified());
  ASSERT_EQ(block->controlPoints().points.size(), 1u);
  EXPECT_EQ(block->controlPoints().points[0].name, "P1");
  EXPECT_EQ(block->controlPoints().points[0].measurements[0].photoId, 10);

  calib.reset();
  EXPECT_TRUE(calib.photos.empty() && calib.controlPoints.empty());
  EXPECT_EQ(calib.currentPoint(), -1);
}

}  // namespace
}  // namespace lvx::master
