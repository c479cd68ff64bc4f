/*
 * Checks the merge of two components and the mean of two rotations against known answers. Both
 * components are cut from one synthetic block, disturbed by small random errors and moved into
 * frames given by the test, so the true poses can judge the merged result. The keypoint tables
 * come from the whole block, which lets the tracks of both components name the same keypoint by
 * the same index; the merge joins tracks through that. The calls run inside a capture, because the
 * printed messages are part of what is checked.
 */
#include "at/global/component_merging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "at/global/durevez_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

constexpr double kDegree = M_PI / 180.0;

// One component of the block: the photos of the ids with their true poses slightly disturbed,
// moved with its tracks into a frame of its own. Its tracks are the block's tie points measured
// in at least two of its photos, at their true positions, with the measures of other photos too.
DurevEZComponent component(const KVT::Calib& truth, const std::set<std::int32_t>& ids,
                           const lvx::testing::WorldChange& frame, std::mt19937& random) {
  DurevEZComponent c;
  c.at = lvx::testing::subBlock(truth, ids);
  // The disturbance is 0.03 degree per rotation axis and 0.05 units per centre coordinate
  // (standard deviations). The test bounds on the merged poses are set against these figures.
  std::normal_distribution<double> angle(0.0, 0.03 * kDegree), offset(0.0, 0.05);
  for (KVT::Pose& pose : c.at.poses) {
    const KVT::Vec3 v{angle(random), angle(random), angle(random)};
    // The small turn is multiplied on the left, so it acts in the camera frame and leaves the
    // centre where it was; the centre gets its own offset on the next line.
    pose.transform.rotation = lvx::testing::rotationFromVector(v) * pose.transform.rotation;
    for (double& x : pose.transform.center) x += offset(random);
  }
  for (const KVT::CalibPoint& point : truth.tiePoints) {
    int inside = 0;
    for (const KVT::ImageMeasure& m : point.measures) inside += ids.count(m.photoId) ? 1 : 0;
    // A point seen by photos 5, 6 and 12 enters the component of photos 0 to 11 with its three
    // measures: two are inside, and the measure of photo 12 stays although that photo is not in
    // the component.
    if (inside >= 2 && point.measures.size() >= 3) c.tracksL3.push_back(point);
  }
  // The tracks may hold measures of photos that the sub-block lacks, so the cameras are looked up
  // in the whole block.
  lvx::testing::measuresToNormalised(truth, c.tracksL3);
  // The frame change works on an AT, so the tracks are lent to it as its tie points while it
  // moves. This carries points and poses through the same change; the second swap puts both lists
  // back.
  std::swap(c.at.tiePoints, c.tracksL3);
  frame.move(c.at);
  std::swap(c.at.tiePoints, c.tracksL3);
  return c;
}

// Both ends are included: 7 to 11 gives five ids.
std::set<std::int32_t> range(std::int32_t from, std::int32_t to) {
  std::set<std::int32_t> ids;
  for (std::int32_t id = from; id <= to; ++id) ids.insert(id);
  return ids;
}

struct MergeCase {
  const char* name;
  KVT::CameraIntrinsics camera;
};

TEST(ComponentMerging, ComponentsInTheirOwnFramesSharingFivePhotosBecomeOne) {
  // With distortion and an aspect ratio other than 1, the merge has to leave the ideal cameras it
  // adjusts with and bring these back unchanged.
  KVT::CameraIntrinsics distorted = lvx::testing::syntheticIntrinsics();
  distorted.distortion.K1 = 0.05;
  distorted.aspectRatio = 1.001;
  const MergeCase cases[] = {{"ideal camera", lvx::testing::syntheticIntrinsics()},
                             {"distortion and aspect", distorted}};
  for (const MergeCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    lvx::testing::SyntheticBlockOptions options;
    options.strips = 2;
    options.photosPerStrip = 10;
    options.tiePoints = 1500;
    // The adjustment of this block from its truth ends within 0.005 degree at this noise.
    options.pixelNoise = 0.1;
    options.intrinsics = mc.camera;
    const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
    const KVT::Calib& truth = block.calib;
    const lvx::testing::ComponentTables tables = lvx::testing::componentTables(truth);
    // The generator is passed by reference and runs on through both calls, so the two components
    // get different frames and errors, and the fixed seed repeats them on each run.
    std::mt19937 random(7);
    // Photos 7 to 11 end the first strip and start the second, which flies back.
    const DurevEZComponent a =
        component(truth, range(0, 11), lvx::testing::randomWorldChange(random), random);
    // B shares photos 7 to 11 with A, so the merged AT must hold 12 + 13 - 5 = 20 photos.
    const DurevEZComponent b =
        component(truth, range(7, 19), lvx::testing::randomWorldChange(random), random);

    KVT::Calib merged;
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { mergeComponents(a, b, tables.keypoints, merged, 0.003); });
    EXPECT_TRUE(printed.err.empty()) << printed.err;
    EXPECT_NE(printed.out.find("Try to merge two components: \n\t#ima: 12\n\t#ima: 13\n"
                               "\t#shared: 5\n\t merge -> Success\n"),
              std::string::npos)
        << printed.out;
    // The merge carries on after a failed adjustment, so a good photo count alone would not show
    // the failure; the printed iteration count is checked as well.
    EXPECT_EQ(printed.out.find("-1 iterations performed"), std::string::npos);
    ASSERT_EQ(merged.photos.size(), 20u);
    ASSERT_EQ(merged.poses.size(), 20u);
    ASSERT_EQ(merged.cameras.size(), 1u);
    // The cast limits the comparison to the intrinsics; the other data of the camera are not
    // compared.
    EXPECT_EQ(static_cast<const KVT::CameraIntrinsics&>(merged.cameras[0]), mc.camera);
    EXPECT_GT(merged.tiePoints.size(), 1000u);

    const lvx::testing::PoseErrors e = lvx::testing::poseErrors(merged, truth);
    // Length of the diagonal of the block's box, which makes the centre bound relative to the
    // block's extent.
    const double size = KVT::norm({block.upper[0] - block.lower[0], block.upper[1] - block.lower[1],
                                   block.upper[2] - block.lower[2]});
    // This bound is a third of the 0.03 degree put into each axis, so poses that were merely
    // joined, without a working adjustment, would be expected to miss it.
    EXPECT_LT(e.maxRotation, 0.01 * kDegree);
    EXPECT_LT(e.maxCentre, 0.001 * size);
  }
}

TEST(ComponentMerging, FewerThanThreeSharedPhotosGiveNoMerge) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 300;
  const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  const lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  std::mt19937 random(2);
  const lvx::testing::WorldChange same;
  const DurevEZComponent a = component(block.calib, range(0, 6), same, random);
  struct Case {
    std::set<std::int32_t> b;
    const char* message;
  };
  // A holds photos 0 to 6. The three ranges share photos 5 and 6, photo 6 alone, and none; the
  // message appears just for two, and its "cameras" are shared photos.
  const Case cases[] = {{range(5, 11), " Calibs share 2 cameras, cannot be merged yet.\n"},
                        {range(6, 11), ""},
                        {range(7, 11), ""}};
  for (const Case& c : cases) {
    const DurevEZComponent b = component(block.calib, c.b, same, random);
    KVT::Calib merged;
    merged.photos.insert(KVT::Photo{});  // emptied by the call
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { mergeComponents(a, b, tables.keypoints, merged, 0.003); });
    // The whole output is compared, so the progress lines of an accepted merge must be absent too.
    EXPECT_EQ(printed.out, c.message);
    EXPECT_TRUE(merged.photos.empty());
  }
}

TEST(ComponentMerging, TracksJoinedThroughAKeypointAndOneSeeingAPhotoTwice) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 8;
  options.tiePoints = 600;
  options.attitudeJitterDegrees = 3;
  const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  const KVT::Calib& truth = block.calib;
  lvx::testing::ComponentTables tables = lvx::testing::componentTables(truth);
  std::mt19937 random(3);
  const lvx::testing::WorldChange same;
  // A and B share photos 2, 3 and 4, exactly the minimum for a merge.
  DurevEZComponent a = component(truth, range(0, 4), same, random);
  DurevEZComponent b = component(truth, range(2, 7), same, random);
  // A track of B that meets one of A in photo 3 but sees photo 2 through another keypoint.
  const auto sees = [](const KVT::CalibPoint& t, std::int32_t photo) {
    for (const KVT::ImageMeasure& m : t.measures) {
      if (m.photoId == photo) return true;
    }
    return false;
  };
  // The seed must see photo 3, where the odd track will meet it, and photo 2, where the two will
  // disagree.
  const auto seed = std::find_if(a.tracksL3.begin(), a.tracksL3.end(),
                                 [&](const auto& t) { return sees(t, 2) && sees(t, 3); });
  ASSERT_NE(seed, a.tracksL3.end());
  KVT::CalibPoint odd = *seed;
  odd.measures.clear();
  for (const KVT::ImageMeasure& m : seed->measures) {
    if (m.photoId == 3) odd.measures.push_back(m);
  }
  // A new keypoint is appended to photo 2, so its index is the last one and belongs to no existing
  // track. The seed and the odd track then form one group through photo 3 that sees photo 2 at two
  // keypoints.
  tables.keypoints[2].positions.push_back({0.0, 0.0});
  const auto other = static_cast<std::int32_t>(tables.keypoints[2].positions.size() - 1);
  odd.measures.push_back({other, 2, 0.0, 0.0});
  b.tracksL3.push_back(odd);

  KVT::Calib merged;
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { mergeComponents(a, b, tables.keypoints, merged, 0.003); });
  EXPECT_NE(printed.out.find(" To handle later\n"), std::string::npos);
  ASSERT_EQ(merged.photos.size(), 8u);
  for (const KVT::CalibPoint& point : merged.tiePoints) {
    std::set<std::int32_t> photos;
    for (const KVT::ImageMeasure& m : point.measures) {
      // The insertion fails when the point already has a measure in that photo, which is how a
      // double sighting would show.
      EXPECT_TRUE(photos.insert(m.photoId).second);
      EXPECT_TRUE(merged.photos.contains(m.photoId));
      EXPECT_NE(m.keypointIndex == other && m.photoId == 2, true);
    }
  }
}

TEST(MeanRotation, ProperRotationBetweenTheTwo) {
  std::mt19937 random(5);
  for (int k = 0; k < 20; ++k) {
    const KVT::Matrix_3 r = lvx::testing::randomRotation(random);
    EXPECT_LT(lvx::testing::angleBetween(meanRotation(r, r), r), 1e-12);
    // Half a turn of 2 theta about a random axis on either side of r.
    const KVT::Matrix_3 step = lvx::testing::randomSmallRotation(random, 0.3);
    // The two inputs lie at equal angles on opposite sides of r, so their mean must be r itself,
    // whatever the axis of the step.
    const KVT::Matrix_3 mean = meanRotation(r * step, r * step.transposed());
    EXPECT_LT(lvx::testing::angleBetween(mean, r), 1e-9);
    EXPECT_NEAR(mean.determinant(), 1.0, 1e-12);
  }
  // Two small turns about opposite axes: their axes cancel, the mean is the identity.
  const KVT::Matrix_3 plus = lvx::testing::rotationFromVector({1e-3, 0, 0});
  // The quaternions are (cos 0.0005, ±sin 0.0005, 0, 0); their sum has no vector part left and
  // normalises to the identity.
  const KVT::Matrix_3 minus = lvx::testing::rotationFromVector({-1e-3, 0, 0});
  EXPECT_LT(lvx::testing::angleBetween(meanRotation(plus, minus), KVT::Matrix_3::identity()),
            1e-12);
}

}  // namespace
