// The ground before the photographers, nearer than every tie point, as the chain hands it to the
// matching: MakeViews gives the views their depths from the AT of a synthetic scene of upright
// photos that see level ground at a grazing angle, whose tie points lie on the ground's far half
// only, and one pair is matched with those depths and the photos' vertical.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include "core/gpu_context.h"
#include "data/calib.h"
#include "data/upright_vertical.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "reconstruction/dense/depth_maps.h"
#include "testing/capture.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

// The AT of the scene's cameras, with tie points on the ground z = 0 where x < -0.1 (the cameras
// stand on the side of x > 0), each measured in the photos it projects into.
KVT::Calib farHalfAT(const testing::SyntheticScene& s) {
  KVT::Calib at;
  for (const KVT::View& v : s.views) {
    KVT::Camera camera;
    camera.id = v.id;
    camera.width = v.imageWidth();
    camera.height = v.imageHeight();
    camera.focalLength = v.camera.fx;
    camera.aspectRatio = v.camera.fy / v.camera.fx;
    camera.skew = v.camera.skew;
    camera.principalPoint = {v.camera.cx, v.camera.cy};
    at.cameras.insert(camera);
    KVT::Pose pose;
    pose.id = v.id;
    pose.transform.rotation = v.camera.rotation;
    pose.transform.center = v.camera.center;
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = photo.cameraId = photo.poseId = v.id;
    photo.imagePath = "photo" + std::to_string(v.id) + ".png";
    at.photos.insert(photo);
  }
  for (double x = -1.15; x < -0.1; x += 0.05)
    for (double y = -1.15; y < 1.16; y += 0.05) {
      KVT::CalibPoint point;
      point.position = {x, y, 0};
      for (const KVT::View& v : s.views) {
        double d = 0;
        const std::array<double, 2> uv = KVT::projectPoint(v.camera.projection, point.position, &d);
        if (d > 0 && uv[0] > 0 && uv[0] < v.imageWidth() && uv[1] >= 0 && uv[1] < v.imageHeight())
          point.measures.push_back({-1, v.id, uv[0], uv[1]});
      }
      if (point.measures.size() >= 2) at.tiePoints.push_back(point);
    }
  return at;
}

TEST(NearGround, TheGroundNearerThanEveryTiePointIsMatched) {
  ASSERT_TRUE(KVT::GPUContext::instance().initialize());
  ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  testing::SyntheticSceneOptions options;
  options.surface = testing::SceneSurface::kPlane;
  options.width = 640;
  options.height = 480;
  options.tilt = 1.3;
  options.arc = 0.6;
  const std::optional<testing::SyntheticScene> s = testing::renderSyntheticScene(options);
  ASSERT_TRUE(s);
  const KVT::Calib at = farHalfAT(*s);
  ASSERT_GT(at.tiePoints.size(), 100u);
  testing::TempDir temp;
  KVT::Views made;
  KVT::Tracks tiePoints;
  ASSERT_TRUE(testing::makeViewsOf(at, temp.path(), made, tiePoints));
  KVT::Views views = s->views;
  std::vector<KVT::Matrix_3> rotations;
  for (KVT::View& v : views) {
    v.nearDepth = made.find(v.id)->nearDepth;
    v.farDepth = made.find(v.id)->farDepth;
    rotations.push_back(v.camera.rotation);
  }
  const std::optional<KVT::Vec3> vertical = data::uprightVertical(rotations);
  ASSERT_TRUE(vertical);

  constexpr int kStep = 4;
  KVT::Tracks tracks;
  const testing::Printed printed = testing::capture([&] {
    return computeDepthMaps(views[0], views[1], kStep, 0.3f, 3, 5, 1, tracks, false, false,
                            vertical);
  });
  ASSERT_TRUE(printed.ok) << printed.err;

  // View 0's depth samples on ground that view 1 sees too, nearer than the tie points' near depth
  // could reach (their nearest depth over the margin), and those with a point within 1 % of it.
  const KVT::View& view = views[0];
  const KVT::View& other = views[1];
  double nearestTie = std::numeric_limits<double>::infinity();
  for (const KVT::CalibPoint& p : at.tiePoints) {
    double d = 0;
    KVT::projectPoint(view.camera.projection, p.position, &d);
    nearestTie = std::min(nearestTie, d);
  }
  const int dw = view.imageWidth() / kStep, dh = view.imageHeight() / kStep;
  std::vector<char> seen(size_t(dw * dh), 0), found(size_t(dw * dh), 0);
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i) {
      const int x = i * kStep + kStep / 2, y = j * kStep + kStep / 2;
      const double depth = s->depths[0](x, y);
      if (!(depth > 0) || !(depth < nearestTie / 1.1)) continue;
      double d = 0;
      const std::array<double, 2> uv =
          KVT::projectPoint(other.camera.projection, view.backProject(x, y, depth), &d);
      const int u = int(std::lround(uv[0])), v = int(std::lround(uv[1]));
      if (u < 0 || v < 0 || u >= other.imageWidth() || v >= other.imageHeight()) continue;
      seen[size_t(j * dw + i)] = std::abs(s->depths[1](u, v) - d) < 0.01 * d;
    }
  for (const KVT::Track& t : tracks) {
    double d = 0;
    const std::array<double, 2> uv = KVT::projectPoint(view.camera.projection, t.position, &d);
    // The view's own points sit on the centres of its cells.
    const double ci = (uv[0] - (kStep - 1) / 2.0) / kStep, cj = (uv[1] - (kStep - 1) / 2.0) / kStep;
    const int i = int(std::lround(ci)), j = int(std::lround(cj));
    if (std::abs(ci - i) > 0.05 || std::abs(cj - j) > 0.05 || i < 0 || j < 0 || i >= dw || j >= dh)
      continue;
    const double depth = s->depths[0](i * kStep + kStep / 2, j * kStep + kStep / 2);
    if (std::abs(d - depth) < 0.01 * depth) found[size_t(j * dw + i)] = 1;
  }
  double nearer = 0, confirmed = 0;
  for (size_t n = 0; n < seen.size(); ++n) {
    nearer += seen[n];
    confirmed += seen[n] && found[n];
  }
  std::cout << "view 0's near depth " << view.nearDepth << ", nearest tie point " << nearestTie
            << ": " << confirmed << " of " << nearer
            << " ground samples nearer than the tie points with a point within 1 % of its depth\n";
  ASSERT_GT(nearer, 1000);
  EXPECT_GE(confirmed / nearer, 0.8);
}

}  // namespace
}  // namespace lvx::reconstruction
