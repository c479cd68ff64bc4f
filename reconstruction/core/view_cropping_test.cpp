#include "reconstruction/core/view_cropping.h"

#include <gtest/gtest.h>

#include "reconstruction/core/gpu_view.h"
#include "testing/capture.h"

namespace KVT {
namespace {

// A view of w x h pixels looking down +z from the origin: point (x, y, d) projects to
// (f x / d + cx, f y / d + cy) at depth d.
View frontView(int32_t id, int w, int h, double f = 64, double cx = 0, double cy = 0) {
  View view;
  view.id = id;
  view.imageRectangle = Box2i(0, 0, w - 1, h - 1);
  view.nearDepth = 2;
  view.farDepth = 8;
  view.setProjection(KVT::Matrix_3::fromRows(f, 0, cx, 0, f, cy, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

TEST(ViewCropping, OversizedWindowsAreCentredOnTheMaximumSize) {
  struct Case {
    int w, h;
    Box2i expected;
    bool warned;
  };
  const Case cases[] = {
      {8192, 8192, {0, 0, 8191, 8191}, false},
      {8193, 100, {0, 0, 8191, 99}, true},
      {10001, 100, {904, 0, 9095, 99}, true},
      {10000, 9000, {904, 404, 9095, 8595}, true},
  };
  for (const Case& c : cases) {
    Views views;
    views.insert(frontView(7, c.w, c.h));
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { lvx::reconstruction::cropOversizedViews(views, 8192); });
    EXPECT_EQ(
        printed.out,
        c.warned ? "Warning: view 7 is cropped to respect maximum size of 8192 pixels\n" : "");
    EXPECT_EQ(views[0].imageRectangle, c.expected) << c.w << "x" << c.h;
  }
  Views empty;
  View none = frontView(3, 10, 10);
  none.imageRectangle = Box2i();
  empty.insert(none);
  lvx::reconstruction::cropOversizedViews(empty, 4);
  EXPECT_EQ(empty.size(), 1u);
}

TEST(ViewCropping, BoxesAreWidenedClippedAndEmptyOnesDropped) {
  Views views;
  views.insert(frontView(1, 1000, 800));
  views.insert(frontView(5, 1000, 800));
  views.insert(frontView(9, 1000, 800));
  views.insert(frontView(12, 100, 100));
  const std::vector<Box2i> boxes = {Box2i(0, 0, 10, 10), Box2i(), Box2i(500, 300, 600, 350),
                                    Box2i(200, 200, 300, 300)};
  cropToBoxes(views, boxes, 8);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, 1);
  EXPECT_EQ(views[0].imageRectangle, Box2i(0, 0, 18, 18));
  EXPECT_EQ(views[1].id, 9);
  EXPECT_EQ(views[1].imageRectangle, Box2i(492, 292, 608, 358));
  EXPECT_EQ(views.positionOf(9), 1);
  EXPECT_EQ(views.positionOf(5), -1);
  EXPECT_EQ(views.positionOf(12), -1);
  EXPECT_THROW(cropToBoxes(views, {Box2i()}, 0), std::invalid_argument);
}

TEST(ViewCropping, VisiblePointsMakeTheBoxes) {
  Views views;
  views.insert(frontView(1, 100, 80));
  views.insert(frontView(2, 100, 80));
  views.insert(frontView(3, 100, 80));
  auto track = [](double x, double y, double d, std::vector<int32_t> ids) {
    Track t;
    t.position = {x * d / 64, y * d / 64, d};  // projects to pixel (x, y) at depth d
    t.visibility = std::move(ids);
    return t;
  };
  Tracks points;
  points.push_back(track(-0.2, 10, 4, {1}));    // left of the window: not counted
  points.push_back(track(99, 40.4, 4, {1}));    // the last column exactly
  points.push_back(track(30.6, 20, 2, {1}));    // on the near limit, rounds to 31
  points.push_back(track(50, 60, 8, {1, 42}));  // on the far limit; id 42 is no view
  points.push_back(track(50, 60, -3, {2}));     // behind the camera
  points.push_back(track(10, 10, 9, {2}));      // beyond the far limit
  points.push_back(track(5, 6, 4, {3}));
  cropToVisiblePoints(views, points, 0);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].imageRectangle, Box2i(31, 20, 99, 60));
  EXPECT_EQ(views[1].id, 3);
  EXPECT_EQ(views[1].imageRectangle, Box2i(5, 6, 5, 6));
  EXPECT_EQ(views.positionOf(2), -1);
}

// Triangles at depth 4 in front of frontView(64): point (x, y, 4) is pixel (16 x, 16 y).
CropTriangle facingOrigin(double x0, double y0, double x1, double y1, double x2, double y2) {
  return {Vec3{x0 / 16, y0 / 16, 4}, Vec3{x1 / 16, y1 / 16, 4}, Vec3{x2 / 16, y2 / 16, 4}};
}

TEST(ViewCropping, MeshFootprintKeepsFrontFacingCornersInWindowAndDepth) {
  struct Case {
    const char* name;
    std::vector<CropTriangle> triangles;
    Box2i expected;  // empty: the view is dropped
  } cases[] = {
      {"front", {facingOrigin(10, 20, 10, 40, 30, 20)}, Box2i(8, 18, 32, 42)},
      {"back only", {facingOrigin(10, 20, 30, 20, 10, 40)}, Box2i()},
      {"corner on the last column counts",
       {facingOrigin(10, 20, 10, 40, 99, 20)},
       Box2i(8, 18, 99, 42)},
      {"corner half a pixel beyond does not",
       {facingOrigin(10, 20, 10, 40, 99.5, 20)},
       Box2i(8, 18, 12, 42)},
  };
  for (const Case& c : cases) {
    Views views;
    views.insert(frontView(3, 100, 100));
    cropViewsToTriangles(views, c.triangles, 2);
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(views.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(views.size(), 1u) << c.name;
    EXPECT_EQ(views[0].imageRectangle, c.expected) << c.name;
  }
  // Beyond the far depth: nothing seen.
  Views views;
  views.insert(frontView(3, 100, 100));
  CropTriangle far = facingOrigin(10, 20, 10, 40, 30, 20);
  for (Vec3& corner : far) corner = 3.0 * corner;  // depth 12
  cropViewsToTriangles(views, {far}, 2);
  EXPECT_TRUE(views.empty());
}

TEST(ViewCropping, SourceFootprintsReduceTheLevelAndSkipCornersBehind) {
  Views views;
  views.insert(frontView(1, 100, 100));
  views.insert(frontView(2, 100, 100));
  // View 0 textures a triangle whose box is (11, 20, 30, 41); at 16 pixels per unit, sampling
  // 1/8 asks for level 1, where the box is (5, 10, 15, 20). View 1 textures nothing.
  SourceTriangle t{0, facingOrigin(11, 20, 30, 41, 11, 41)};
  SourceTriangle behind{0, facingOrigin(11, 20, 30, 41, 11, 41)};
  behind.corners[1] = Vec3{-1, -1, -4};
  cropViewsToSourceTriangles(views, {t, behind, {7, t.corners}}, 0, 1.0 / 8);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].level, 1);
  EXPECT_EQ(views[0].imageWidth(), 11);
  EXPECT_EQ(views[0].imageHeight(), 11);
  EXPECT_EQ(views[0].imageRectangle, Box2i(5, 10, 15, 20));
  EXPECT_TRUE(views[1].imageRectangle.isEmpty());

  // Without sampling the level stays; the margin widens and the window clips.
  Views plain;
  plain.insert(frontView(1, 100, 100));
  cropViewsToSourceTriangles(plain, {t}, 8, 0);
  EXPECT_EQ(plain[0].level, 0);
  EXPECT_EQ(plain[0].imageRectangle, Box2i(3, 12, 38, 49));
}

}  // namespace
}  // namespace KVT
