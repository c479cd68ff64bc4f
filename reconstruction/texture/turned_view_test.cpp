/*
 * Checks the turned camera on a synthetic photo whose answers can be worked out by hand. The one
 * test runs the whole chain: up direction, looked-at point, rotation, turned view. For each angle
 * it then projects the pivot and a point above it through the result.
 */
#include "reconstruction/texture/turned_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KVT::operator-;

// A photo 10 units south of the origin, looking north, held upright (z up).
KVT::View uprightView() {
  KVT::View view;
  view.imageRectangle = KVT::Box2i(0, 0, 639, 479);
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(500, 0, 320, 0, 500, 240, 0, 0, 1);
  // Camera x is world x, image down is world -z and depth is world y, so the origin lies at depth
  // 10.
  const KVT::Matrix_3 r = KVT::Matrix_3::fromRows(1, 0, 0, 0, 0, -1, 0, 1, 0);
  const KVT::Vec3 centre{0, -10, 0};
  const KVT::Vec3 t = r * centre;
  view.setProjection(k * KVT::Affine_3(r, KVT::Vec3{-t[0], -t[1], -t[2]}));
  view.nearDepth = 5;
  view.farDepth = 20;
  return view;
}

TEST(TurnedView, KeepsLookingAtThePivotFromTheSameDistance) {
  const KVT::View view = uprightView();
  KVT::Views views;
  views.insert(view);
  const KVT::Vec3 up = KVT::upOfViews(views);
  EXPECT_NEAR(KVT::norm(up - KVT::Vec3{0, 0, 1}), 0, 1e-12);
  KVT::Tracks tiePoints(3);
  // All three lie at depth 10 but off the axis (z = 0.2), so a pivot at the origin shows that only
  // their depth is used.
  for (int i = 0; i < 3; ++i) tiePoints[std::size_t(i)].position = {0.5 * i, 0, 0.2};
  const KVT::Vec3 pivot = KVT::lookedAtPoint(view, tiePoints);
  EXPECT_NEAR(KVT::norm(pivot - KVT::Vec3{0, 0, 0}), 0, 1e-9) << "on the axis at depth 10";
  // For -30 degrees, (0, -10) goes to (-10 * 0.5, -10 * 0.866) = (-5, -8.66).
  const struct {
    double degrees;
    KVT::Vec3 centre;
  } cases[] = {{0, {0, -10, 0}}, {90, {10, 0, 0}}, {-30, {-5, -8.660254037844386, 0}}};
  for (const auto& c : cases) {
    const KVT::View turned =
        KVT::turnedView(view, pivot, KVT::rotationAbout(up, c.degrees * M_PI / 180));
    EXPECT_NEAR(KVT::norm(turned.camera.center - c.centre), 0, 1e-9) << c.degrees;
    double depth = 0;
    ASSERT_TRUE(turned.isVisible(pivot, &depth)) << c.degrees;
    EXPECT_NEAR(depth, 10, 1e-9);
    const KVT::Vec3 p = turned.camera.projection.apply(pivot);
    EXPECT_NEAR(p[0] / p[2], 320, 1e-9);
    EXPECT_NEAR(p[1] / p[2], 240, 1e-9);
    // Still upright: a point above the pivot shows above it.
    const KVT::Vec3 q = turned.camera.projection.apply(KVT::Vec3{0, 0, 1});
    EXPECT_LT(q[1] / q[2], 240);
  }
}

}  // namespace
