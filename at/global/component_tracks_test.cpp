#include "at/global/component_tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace KVT;

namespace {

// A small component seen from above: photos 0 to 4 of one camera with poses at x = 0..4, 10 m
// over the ground, each keypoint given by its normalised undistorted position. Photos 5 and 6
// have keypoints but no pose in the component.
struct Scene {
  KVT::Calib at;
  KeypointTable keypoints;
  MatchTable matches;

  explicit Scene(const KVT::CameraIntrinsics& intrinsics = defaultCamera(), int posed = 5) {
    KVT::Camera camera;
    static_cast<KVT::CameraIntrinsics&>(camera) = intrinsics;
    camera.id = 0;
    at.cameras.insert(camera);
    for (std::int32_t id = 0; id < 7; ++id) {
      keypoints[id];
      if (id >= posed) continue;
      KVT::Pose pose;
      pose.id = id;
      pose.transform = {KVT::Matrix_3::identity(), {double(id), 0.0, -10.0}};
      at.poses.insert(pose);
      KVT::Photo photo;
      photo.id = id;
      photo.cameraId = 0;
      photo.poseId = id;
      at.photos.insert(photo);
    }
  }

  static KVT::CameraIntrinsics defaultCamera() {
    KVT::CameraIntrinsics c;
    c.width = 1000;
    c.height = 1000;
    c.focalLength = 1000;
    c.principalPoint = {500, 500};
    return c;
  }

  // Where a ground point lies in photo `id`, normalised and undistorted (pose at x = id).
  static KVT::Vec2 seen(std::int32_t id, const KVT::Vec3& x) {
    return {(x[0] - id) / (x[2] + 10.0), x[1] / (x[2] + 10.0)};
  }

  std::int32_t key(std::int32_t photo, const KVT::Vec2& position) {
    auto& positions = keypoints[photo].positions;
    positions.push_back(position);
    return static_cast<std::int32_t>(positions.size() - 1);
  }

  // A tie point of the component at x, measured exactly in the photos; returns its keypoints.
  std::vector<std::int32_t> tie(const KVT::Vec3& x, const std::vector<std::int32_t>& photos) {
    KVT::CalibPoint point;
    point.position = x;
    std::vector<std::int32_t> keys;
    for (std::int32_t p : photos) {
      keys.push_back(key(p, seen(p, x)));
      point.measures.push_back({keys.back(), p, 0.0, 0.0});  // pixels are not read
    }
    at.tiePoints.push_back(point);
    return keys;
  }

  void match(std::int32_t p, std::int32_t kp, std::int32_t q, std::int32_t kq) {
    if (p < q) {
      matches[{p, q}].push_back({std::uint32_t(kp), std::uint32_t(kq)});
    } else {
      matches[{q, p}].push_back({std::uint32_t(kq), std::uint32_t(kp)});
    }
  }

  std::vector<KVT::CalibPoint> l3(double ratio = 0.003) const {
    std::vector<KVT::CalibPoint> tracks;
    computeTracksL3(at, keypoints, matches, tracks, ratio);
    return tracks;
  }
};

// (photo id, keypoint index) of every measure.
std::vector<std::pair<std::int32_t, std::int32_t>> observations(const KVT::CalibPoint& track) {
  std::vector<std::pair<std::int32_t, std::int32_t>> o;
  for (const KVT::ImageMeasure& m : track.measures) o.emplace_back(m.photoId, m.keypointIndex);
  return o;
}

using Observations = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST(ComponentTracks, TiePointsReachPhotosOutsideThroughChainsOfMatches) {
  Scene s;
  const KVT::Vec3 x{1.0, 0.5, 0.0};
  const std::vector<std::int32_t> k = s.tie(x, {0, 1});
  const std::int32_t k5 = s.key(5, {0.1, 0.1});
  const std::int32_t k6 = s.key(6, {0.2, 0.2});
  s.match(1, k[1], 5, k5);  // to a photo outside: linked without a test
  s.match(5, k5, 6, k6);    // between two photos outside: linked
  // A match between photos outside that reaches no tie point.
  const std::int32_t a = s.key(5, {0.3, 0.3}), b = s.key(6, {0.4, 0.4});
  s.match(5, a, 6, b);

  const std::vector<KVT::CalibPoint> l3 = s.l3();
  ASSERT_EQ(l3.size(), 1u);
  EXPECT_EQ(observations(l3[0]), (Observations{{0, k[0]}, {1, k[1]}, {5, k5}, {6, k6}}));
  EXPECT_EQ(l3[0].position, x);
  // Measures hold the keypoints' normalised positions.
  EXPECT_EQ(l3[0].measures[2].x, 0.1);
  EXPECT_EQ(l3[0].measures[3].y, 0.2);

  std::vector<KVT::CalibPoint> l2;
  computeTracksL2(s.keypoints, s.matches, l3, l2);
  ASSERT_EQ(l2.size(), 1u);
  EXPECT_EQ(observations(l2[0]), (Observations{{5, a}, {6, b}}));
  EXPECT_EQ(l2[0].position, (KVT::Vec3{0, 0, 0}));
}

TEST(ComponentTracks, KeypointOfAComponentPhotoJoinsOnlyStrictlyWithinTheThreshold) {
  KVT::CameraIntrinsics distorted = Scene::defaultCamera();
  distorted.distortion.K1 = 0.05;
  struct Case {
    const char* name;
    KVT::CameraIntrinsics camera;
    KVT::Vec3 point;
    double offset;  // keypoint distance from the point's position, in thresholds
    bool joins;
  };
  // 3 pixels (0.003 of 1000) over the focal length of 1000.
  const double threshold = 0.003;
  const Case cases[] = {
      {"inside", Scene::defaultCamera(), {2.0, 0.5, 0.0}, 0.99, true},
      {"beyond", Scene::defaultCamera(), {2.0, 0.5, 0.0}, 1.01, false},
      // Near the corner of photo 2, where the distortion moves the pixel by about 25 pixels.
      {"distorted corner", distorted, {6.5, 4.5, 0.0}, 0.9, true},
      {"distorted corner beyond", distorted, {6.5, 4.5, 0.0}, 1.1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(c.camera);
    const std::vector<std::int32_t> k = s.tie(c.point, {0, 1});
    const KVT::Vec2 p = Scene::seen(2, c.point);
    const std::int32_t k2 =
        s.key(2, {p[0] + c.offset * threshold * 0.6, p[1] + c.offset * threshold * 0.8});
    s.match(0, k[0], 2, k2);
    const std::vector<KVT::CalibPoint> l3 = s.l3();
    ASSERT_EQ(l3.size(), c.joins ? 1u : 0u);
    if (c.joins) {
      EXPECT_EQ(observations(l3[0]), (Observations{{0, k[0]}, {1, k[1]}, {2, k2}}));
    }
  }
}

TEST(ComponentTracks, TiePointKeepsOneKeypointPerPhotoAndTiePointsStayApart) {
  Scene s;
  const std::vector<std::int32_t> t1 = s.tie({1.0, 0.2, 0.0}, {0, 1, 2});
  const std::vector<std::int32_t> t2 = s.tie({2.0, -0.2, 0.0}, {1, 2, 3});
  // A second keypoint of photo 1, exactly where the first tie point lies: photo 1 is taken.
  const std::int32_t extra = s.key(1, Scene::seen(1, {1.0, 0.2, 0.0}));
  s.match(0, t1[0], 1, extra);
  // A match that joins the two tie points.
  s.match(0, t1[0], 3, t2[2]);

  const std::vector<KVT::CalibPoint> l3 = s.l3();
  ASSERT_EQ(l3.size(), 2u);
  EXPECT_EQ(observations(l3[0]), (Observations{{0, t1[0]}, {1, t1[1]}, {2, t1[2]}}));
  EXPECT_EQ(observations(l3[1]), (Observations{{1, t2[0]}, {2, t2[1]}, {3, t2[2]}}));
  EXPECT_EQ(l3[1].position, (KVT::Vec3{2.0, -0.2, 0.0}));
}

TEST(ComponentTracks, ShortGroupsAndRepeatedPhotos) {
  Scene s;
  // A tie point of two measures makes no multi-view track, even when a match reaches it.
  const std::vector<std::int32_t> t = s.tie({1.0, 0.0, 0.0}, {0, 1});
  s.match(0, t[0], 1, t[1]);
  EXPECT_TRUE(s.l3().empty());

  // Without multi-view tracks every match is a candidate two-view track; a group that sees a
  // photo twice is dropped.
  const std::int32_t a = s.key(5, {0.1, 0}), b = s.key(6, {0.2, 0}), c = s.key(5, {0.3, 0});
  s.match(5, a, 6, b);
  s.match(6, b, 5, c);
  std::vector<KVT::CalibPoint> l2;
  computeTracksL2(s.keypoints, s.matches, {}, l2);
  ASSERT_EQ(l2.size(), 1u);
  EXPECT_EQ(observations(l2[0]), (Observations{{0, t[0]}, {1, t[1]}}));
}

TEST(ComponentTracks, RestrictTracksToPhotos) {
  Scene s;
  std::vector<KVT::CalibPoint> tracks(2);
  tracks[0].measures = {{0, 0, 0, 0}, {1, 5, 0, 0}, {2, 1, 0, 0}, {3, 9, 0, 0}};
  tracks[1].measures = {{0, 6, 0, 0}};
  restrictTracksToPhotos(s.at.photos, tracks);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(observations(tracks[0]), (Observations{{0, 0}, {1, 2}}));
  EXPECT_TRUE(tracks[1].measures.empty());
}

TEST(ComponentTracks, MeasuresToPixelsPutsTheDistortionBack) {
  KVT::CameraIntrinsics distorted = Scene::defaultCamera();
  distorted.distortion.K1 = 0.05;
  Scene s(distorted);
  const KVT::Camera& camera = s.at.cameras[0];
  const KVT::Vec2 pixel{950.0, 80.0};
  const KVT::Vec2 n = camera.undistortNormalized(camera.pixelToNormalized(pixel));
  std::vector<KVT::CalibPoint> points(2);
  points[0].measures = {{4, 0, n[0], n[1]}, {7, 6, 0, 0}, {5, 1, n[0], n[1]}};
  points[1].measures = {{4, 0, n[0], n[1]}, {8, 6, 0, 0}};  // one measure left: removed
  measuresToPixels(s.at, points);
  ASSERT_EQ(points.size(), 1u);
  ASSERT_EQ(points[0].measures.size(), 2u);
  EXPECT_NEAR(points[0].measures[1].x, pixel[0], 1e-3);
  EXPECT_NEAR(points[0].measures[1].y, pixel[1], 1e-3);
  EXPECT_EQ(points[0].measures[1].keypointIndex, 5);
}

// Pending tracks: measures of the posed photos 0 to 4 at the exact position of a ground point,
// some moved by a number of pixels (focal length 1000), and measures of photos 5 and 6.
struct PendingCase {
  const char* name;
  std::vector<std::int32_t> photos;
  std::vector<double> offsetPixels;  // beside the photos
  KVT::CameraIntrinsics camera;
  std::vector<std::int32_t> expected;  // photos of the multi-view track, or none: stays pending
};

TEST(PendingTracks, TracksWithThreeGoodPosedMeasuresMove) {
  KVT::CameraIntrinsics small = Scene::defaultCamera();
  small.width = 500;  // 0.003 of 500 pixels is raised to 2 pixels
  small.height = 400;
  const PendingCase cases[] = {
      {"three good", {0, 1, 2}, {0, 0, 0}, Scene::defaultCamera(), {0, 1, 2}},
      {"one of three off", {0, 1, 2}, {0, 10, 0}, Scene::defaultCamera(), {}},
      {"two posed", {0, 5, 1, 6}, {0, 0, 0, 0}, Scene::defaultCamera(), {}},
      {"posed outlier dropped, unposed after",
       {5, 0, 1, 6, 2, 3},
       {0, 0, 0, 0, 20, 0},
       Scene::defaultCamera(),
       {0, 1, 3, 5, 6}},
      {"two pixel floor", {0, 1, 2}, {0, 1.8, 0}, small, {0, 1, 2}},
      {"beyond the floor", {0, 1, 2}, {0, 2.2, 0}, small, {}},
  };
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(c.name);
    DurevEZComponent component;
    Scene s(c.camera);
    component.at = s.at;
    const KVT::Vec3 x{2.0, 1.0, 0.5};
    KVT::CalibPoint pending;
    for (std::size_t k = 0; k < c.photos.size(); ++k) {
      const KVT::Vec2 p = Scene::seen(c.photos[k], x);
      pending.measures.push_back(
          {std::int32_t(k), c.photos[k], p[0] + c.offsetPixels[k] / 1000.0, p[1]});
    }
    component.tracksL2 = {pending, KVT::CalibPoint()};  // an empty pending track goes
    const std::size_t moved = component.triangulatePendingTracks(0.003);
    if (c.expected.empty()) {
      EXPECT_EQ(moved, 0u);
      ASSERT_EQ(component.tracksL2.size(), 1u);
      EXPECT_EQ(component.tracksL2[0], pending);
      EXPECT_TRUE(component.tracksL3.empty());
      continue;
    }
    EXPECT_EQ(moved, 1u);
    EXPECT_TRUE(component.tracksL2.empty());
    ASSERT_EQ(component.tracksL3.size(), 1u);
    const KVT::CalibPoint& track = component.tracksL3[0];
    std::vector<std::int32_t> photos;
    for (const KVT::ImageMeasure& m : track.measures) photos.push_back(m.photoId);
    EXPECT_EQ(photos, c.expected);
    EXPECT_LT(
        KVT::norm({track.position[0] - x[0], track.position[1] - x[1], track.position[2] - x[2]}),
        0.05);
  }
}

TEST(PendingTracks, PointBehindACameraIsNotTriangulated) {
  DurevEZComponent component;
  component.at = Scene().at;
  // Three rays that meet only behind the cameras.
  const KVT::Vec3 x{2.0, 0.0, -20.0};
  KVT::CalibPoint track;
  for (std::int32_t p : {0, 2, 4}) {
    const KVT::Vec3 v{x[0] - p, x[1], x[2] + 10.0};
    track.measures.push_back({p, p, v[0] / v[2], v[1] / v[2]});
  }
  EXPECT_FALSE(component.triangulateRobust(track, 0.003));
  std::set<int> all{0, 1, 2};
  const std::optional<KVT::Vec3> behind = component.triangulateFromMeasures(track, all);
  ASSERT_TRUE(behind);
  EXPECT_NEAR((*behind)[2], x[2], 1e-6);
  EXPECT_FALSE(component.isInFront(track, 0, *behind));
  EXPECT_TRUE(component.isInFront(track, 0, {2.0, 0.0, 3.0}));
}

}  // namespace
