// The ground before the photographers, nearer than every tie point, as the chain hands it to the
// matching: MakeViews gives the views their depths from the AT of a synthetic scene of upright
// photos that see level ground at a grazing angle, whose tie points lie on the ground's far half
// only, and one pair is matched with those depths and the photos' vertical, as the dense cloud
// finds it from all the views. The planes that reach that ground sweep only where it lies so near.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "core/gpu_context.h"
#include "data/calib.h"
#include "data/upright_vertical.h"
#include "data/view_testing.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "reconstruction/dense/dense_cloud_testing.h"
#include "reconstruction/dense/depth_maps.h"
#include "reconstruction/dense/depth_maps_internal.h"
#include "testing/capture.h"
#include "testing/rotations.h"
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

// Level ground that the scene's upright cameras see with their axes `tilt` from the vertical,
// spread over `arc` of their ring, and the world's vertical their photos show.
struct UprightGround {
  testing::SyntheticScene scene;
  KVT::Vec3 vertical;
};

std::optional<UprightGround> uprightGround(double tilt, double arc) {
  if (!KVT::GPUContext::instance().initialize() || !KVT::GPUContext::instance().makeCurrent())
    return std::nullopt;
  testing::SyntheticSceneOptions options;
  options.surface = testing::SceneSurface::kPlane;
  options.width = 640;
  options.height = 480;
  options.tilt = tilt;
  options.arc = arc;
  std::optional<testing::SyntheticScene> s = testing::renderSyntheticScene(options);
  if (!s) return std::nullopt;
  std::vector<KVT::Matrix_3> rotations;
  for (const KVT::View& v : s->views) rotations.push_back(v.camera.rotation);
  const std::optional<KVT::Vec3> vertical = data::uprightVertical(rotations);
  if (!vertical) return std::nullopt;
  return UprightGround{std::move(*s), *vertical};
}

TEST(NearGround, TheGroundNearerThanEveryTiePointIsMatched) {
  const std::optional<UprightGround> ground = uprightGround(1.3, 0.6);
  ASSERT_TRUE(ground);
  const testing::SyntheticScene* s = &ground->scene;
  const std::optional<KVT::Vec3> vertical = ground->vertical;
  const KVT::Calib at = farHalfAT(*s);
  ASSERT_GT(at.tiePoints.size(), 100u);
  testing::TempDir temp;
  KVT::Views made;
  KVT::Tracks tiePoints;
  ASSERT_TRUE(testing::makeViewsOf(at, temp.path(), made, tiePoints));
  KVT::Views views = s->views;
  for (KVT::View& v : views) {
    v.nearDepth = made.find(v.id)->nearDepth;
    v.farDepth = made.find(v.id)->farDepth;
  }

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
  double nearestTie = std::numeric_limits<double>::infinity();
  for (const KVT::CalibPoint& p : at.tiePoints) {
    double d = 0;
    KVT::projectPoint(view.camera.projection, p.position, &d);
    nearestTie = std::min(nearestTie, d);
  }
  const int dw = view.imageWidth() / kStep, dh = view.imageHeight() / kStep;
  const std::vector<char> seen = testing::samplesBothSee(*s, 0, 1, kStep, nearestTie / 1.1);
  std::vector<char> found(seen.size(), 0);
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

// A camera 1.6 above level ground, looking 10 degrees down, whose range begins at depth 5 while its
// bottom row sees the ground at about 2.7: the planes nearer than the range lie within the slack
// of the ground's height, draw only over the rows below where they reach the near depth (never
// above the horizon, never over the whole image), and cover the ground nearer than the range.
TEST(NearGround, ThePlanesNearerThanTheRangeDrawOnlyWhereTheGroundLiesThatNear) {
  using KVT::operator-;
  using KVT::operator*;
  constexpr double kDegree = 3.14159265358979323846 / 180;
  constexpr int kSize = 640;
  constexpr double kHeight = 1.6, kFactor = 4.0 / 500;
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(500, 0, 319.5, 0, 500, 319.5, 0, 0, 1);
  const KVT::View x =
      testing::viewAt(0, {0, 0, kHeight}, k * testing::cameraRotation(0, 10 * kDegree), kSize);
  const KVT::View w =
      testing::viewAt(1, {0, 0.5, kHeight}, k * testing::cameraRotation(0, 10 * kDegree), kSize);
  // The ground's depth at (u, v), 0 above the horizon, and its inverse depth as a plane.
  const auto groundDepth = [&](double u, double v) {
    const KVT::Vec3 ray = x.backProject(u, v, 1) - x.camera.center;
    return ray[2] < 0 ? -kHeight / ray[2] : 0.0;
  };
  const KVT::Vec3 g = x.camera.projection.matrix.inverse()->transposed() * KVT::Vec3{0, 0, 1};
  const InverseDepthPlane ground{-g[0] / kHeight, -g[1] / kHeight, -g[2] / kHeight};
  const depth_maps::DepthRange range{5, 50};
  ASSERT_LT(groundDepth(0, kSize - 1), 3);

  const std::vector<depth_maps::GroundQuad> quads =
      depth_maps::nearGroundQuads(x, w, ground, range, kFactor);
  ASSERT_FALSE(quads.empty());
  const double last = 1 + (depth_maps::kDefaultSweepSteps - 1) * kFactor;
  double area = 0;
  for (const depth_maps::GroundQuad& q : quads) {
    SCOPED_TRACE(::testing::Message() << "quad at " << q.depth);
    // Its planes' heights as shares of the ground's distance below the camera.
    const double height = q.depth / range.max;
    EXPECT_GE(height, 1 - depth_maps::kNearGroundSlack - 1e-12);
    EXPECT_LE(height, (1 + depth_maps::kNearGroundSlack) * last);
    const auto& [u0, v0, u1, v1] = q.box;
    ASSERT_LE(u0, u1);
    ASSERT_LE(v0, v1);
    for (const double u : {u0, u1}) {
      // Its nearest plane lies nearer than the range at the box's top row, the ground below it.
      const double depth = groundDepth(u, v0);
      ASSERT_GT(depth, 0) << "above the horizon at " << u << ", " << v0;
      EXPECT_LE(height * depth, range.min * 1.001) << u << ", " << v0;
    }
    area += (u1 - u0) * (v1 - v0);
  }
  // Every pixel of the bottom row that w sees too (its left part: w stands to x's left), where
  // the ground is nearer than the range, lies in a box of a quad whose planes bracket the ground's
  // height.
  for (const double u : {0.0, 200.0, 400.0}) {
    const double v = kSize - 1;
    bool covered = false;
    for (const depth_maps::GroundQuad& q : quads)
      covered = covered || (q.depth <= range.max && q.depth * last >= range.max && q.box[0] <= u &&
                            u <= q.box[2] && q.box[1] <= v && v <= q.box[3]);
    EXPECT_TRUE(covered) << u;
  }
  // The rows below where the highest plane reaches the near depth hold the boxes: a fraction of
  // the image per quad.
  double top = kSize;
  for (double v = kSize - 1;
       v >= 0 && (1 - depth_maps::kNearGroundSlack) * groundDepth(kSize / 2.0, v) <= range.min; --v)
    top = v;
  const double band = double(kSize) * (kSize - top);
  std::cout << quads.size() << " quads over " << area / (double(kSize) * kSize)
            << " images, the band below row " << top << " " << band / (double(kSize) * kSize)
            << " of one\n";
  EXPECT_LE(area, double(quads.size()) * band * 1.01);
  EXPECT_LT(band, 0.5 * kSize * kSize);
}

// Textured level ground that both photos of a pair see at a grazing angle, through photos whose
// noise weighs more or less against the texture, its depth range known: the pair's points lie on
// the ground to within their sampling distance over most of the ground that both photos see (over
// two fifths of it through the noisier photos, where the planes facing the views often find a
// wrong depth as cheap as the ground's), and none lies off it.
struct GrazingCase {
  double tilt;   // of the cameras' axes from the vertical
  double noise;  // standard deviation of the photos' noise, in grey levels
  double share;  // of the ground samples both photos see that must get a point on the ground
};

class GrazingGround : public ::testing::TestWithParam<GrazingCase> {};

TEST_P(GrazingGround, TheGroundBothPhotosSeeIsMatched) {
  // Four cameras on 80 degrees of the ring: the pair's views 20 degrees apart.
  const std::optional<UprightGround> ground = uprightGround(GetParam().tilt, 1.4);
  ASSERT_TRUE(ground);
  const testing::SyntheticScene* s = &ground->scene;
  const std::optional<KVT::Vec3> vertical = ground->vertical;
  // The same noise in every run.
  KVT::Views views = s->views;
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, GetParam().noise);
  for (KVT::View& v : views) {
    KVT::Image<KVT::RGB<unsigned char>> noisy(v.colorImage.width(), v.colorImage.height());
    for (int y = 0; y < noisy.height(); ++y)
      for (int x = 0; x < noisy.width(); ++x) {
        const auto channel = [&](unsigned char c) {
          return (unsigned char)std::clamp(std::lround(c + noise(random)), 0L, 255L);
        };
        const KVT::RGB<unsigned char> p = v.colorImage(x, y);
        noisy(x, y) = {channel(p.r), channel(p.g), channel(p.b)};
      }
    v.colorImage = noisy;
  }

  constexpr int kStep = 4;
  KVT::Tracks tracks;
  const testing::Printed printed = testing::capture([&] {
    return computeDepthMaps(views[0], views[1], kStep, 0.3f, 3, 5, 1, tracks, false, false,
                            vertical);
  });
  ASSERT_TRUE(printed.ok) << printed.err;

  // View 0's depth samples on ground that view 1 sees too, and those with a point of the view on
  // the ground z = 0 to within the point's sampling distance.
  const KVT::View& view = views[0];
  const int dw = view.imageWidth() / kStep, dh = view.imageHeight() / kStep;
  const std::vector<char> seen = testing::samplesBothSee(*s, 0, 1, kStep);
  std::vector<char> found(seen.size(), 0);
  size_t off = 0;
  for (const KVT::Track& t : tracks) {
    off += std::abs(t.position[2]) > 3 * t.sampling;
    const std::array<double, 2> uv = KVT::projectPoint(view.camera.projection, t.position);
    // The view's own points sit on the centres of its cells.
    const double ci = (uv[0] - (kStep - 1) / 2.0) / kStep, cj = (uv[1] - (kStep - 1) / 2.0) / kStep;
    const int i = int(std::lround(ci)), j = int(std::lround(cj));
    if (std::abs(ci - i) > 0.05 || std::abs(cj - j) > 0.05 || i < 0 || j < 0 || i >= dw || j >= dh)
      continue;
    if (std::abs(t.position[2]) <= t.sampling) found[size_t(j * dw + i)] = 1;
  }
  double both = 0, matched = 0;
  for (size_t n = 0; n < seen.size(); ++n) {
    both += seen[n];
    matched += seen[n] && found[n];
  }
  std::cout << "tilt " << GetParam().tilt << ", noise " << GetParam().noise << ": " << matched
            << " of " << both << " ground samples that both photos see with a point on the ground, "
            << off << " of " << tracks.size() << " points off it\n";
  ASSERT_GT(both, 1000);
  EXPECT_GE(matched / both, GetParam().share);
  EXPECT_LE(double(off), 0.01 * double(tracks.size()));
}

// 85 and 83 degrees from the ground's normal at the middle of the photos.
INSTANTIATE_TEST_SUITE_P(Angles, GrazingGround,
                         ::testing::Values(GrazingCase{1.48, 0, 0.8}, GrazingCase{1.48, 48, 0.43},
                                           GrazingCase{1.45, 48, 0.43}));

}  // namespace
}  // namespace lvx::reconstruction
