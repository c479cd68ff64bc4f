/*
 * Checks reachDenseSurface on a single pinhole view: a point that projects into the image and lies
 * close to or before the near depth pulls that depth in, and other points leave it alone. Each
 * case builds its views and tracks afresh, because the call changes the views it is given.
 */
#include "reconstruction/core/reached_depths.h"

#include <gtest/gtest.h>

namespace lvx::reconstruction {
namespace {

// 100 x 100 pixels looking down +z from the origin, its range 2 to 8: (x, y, d) projects to
// (50 x / d + 50, 50 y / d + 50).
KVT::View frontView() {
  KVT::View view;
  view.id = 3;
  view.imageRectangle = KVT::Box2i(0, 0, 99, 99);
  view.nearDepth = 2;
  view.farDepth = 8;
  view.setProjection(KVT::Matrix_3::fromRows(50, 0, 50, 0, 50, 50, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

TEST(ReachDenseSurface, TheNearDepthComesInToTheNearestPointInTheImage) {
  struct Case {
    const char* name;
    std::vector<KVT::Vec3> points;
    double nearDepth;
  };
  // The outside case {1, 0, 0.5} lands at x = 50 * 1 / 0.5 + 50 = 150, past the last column 99.
  // {0.1, 0, 0.5} has the same depth but lands at x = 60, so it counts.
  const Case cases[] = {
      {"no point", {}, 2},
      {"inside the range, beyond the margin", {{0, 0, 3}, {0.5, 0.5, 2.5}}, 2},
      {"inside the range, within the margin", {{0, 0, 2.1}}, 2.1 / kDepthRangeMargin},
      {"just nearer than the range", {{0, 0, 1.98}}, 1.98 / kDepthRangeMargin},
      {"far nearer, the nearest of two", {{0, 0, 1.5}, {0.1, 0, 0.5}}, 0.5 / kDepthRangeMargin},
      {"nearer but outside the image", {{1, 0, 0.5}}, 2},
      {"behind the view", {{0, 0, -1}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVT::Views views;
    views.insert(frontView());
    KVT::Tracks points;
    for (const KVT::Vec3& p : c.points) {
      KVT::Track t;
      t.position = p;
      points.push_back(t);
    }
    reachDenseSurface(views, points);
    EXPECT_DOUBLE_EQ(views[0].nearDepth, c.nearDepth);
    // The far depth has to come through unchanged, hence the exact comparison.
    EXPECT_EQ(views[0].farDepth, 8);
  }
}

}  // namespace
}  // namespace lvx::reconstruction
