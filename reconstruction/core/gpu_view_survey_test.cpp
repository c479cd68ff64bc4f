// The views of a surveyed photo set made by MakeViews, in the survey's frame and placed 200 m
// above the ellipsoid in a local frame: façade points drawn through a view's projection list
// land in the framebuffer pixel the view's projection predicts, and the texture list gives
// their texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "data/tracks.h"
#include "data/view_testing.h"
#include "data/views.h"
#include "geodesy/ellipsoid.h"
#include "kernel/reconstruction/make_views.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/gpu_view_testing.h"
#include "reconstruction/core/surveyed_views_testing.h"
#include "testing/capture.h"
#include "testing/ground_truth.h"
#include "testing/software_gl.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

constexpr double kPi = 3.14159265358979323846;

Calib placedOnTheGlobe(Calib at) {
  const Ellipsoid wgs84;
  const double lat = 45.5 * kPi / 180, lon = 6.25 * kPi / 180;
  const RigidTransform toENU = wgs84.ecefToENU(lat, lon);
  const RigidTransform toECEF = wgs84.enuToECEF(lat, lon);
  const KVT::Matrix_3 up = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
  auto local = [](const Vec3& x) { return Vec3{x[0], -x[1], -x[2] + 200}; };
  for (Pose& pose : at.poses) {
    pose.transform.rotation = pose.transform.rotation * up * toENU.rotation;
    pose.transform.center = toECEF.apply(local(pose.transform.center));
    pose.initialTransform = pose.transform;
  }
  for (CalibPoint& point : at.tiePoints) point.position = toECEF.apply(local(point.position));
  return at;
}

TEST(GPUViewSurvey, TiePointsLandWhereTheViewsProjectThem) {
  auto block = lvx::testing::orthonormalHerzJesusBlock();
  if (!block) GTEST_SKIP() << "the shared photo sets are absent";
  ASSERT_TRUE(GPUContext::instance().initialize());
  ASSERT_TRUE(GPUContext::instance().makeCurrent());
  lvx::testing::PointProbe probe;
  ASSERT_TRUE(probe.ok());

  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "placed" : "survey frame");
    Calib at = placed ? placedOnTheGlobe(block->calib) : block->calib;
    Views views;
    Tracks tracks;
    lvx::testing::TempDir temp;
    ASSERT_TRUE(lvx::testing::makeViewsOf(
        at, temp.path(), views, tracks, placed ? " --local_enu --local_origin \"45.5 6.25\"" : ""));
    ASSERT_EQ(views.size(), 8u);
    ASSERT_GT(tracks.size(), 100u);
    std::mt19937 random(8);
    std::uniform_real_distribution<double> unit(0, 1);
    int checked = 0;
    for (const View& base : views) {
      GPUView view(base);
      const int w = view.imageWidth(), h = view.imageHeight();
      // Façade points: random pixels at the depths of the tie points the view sees.
      std::vector<double> depths;
      for (const Track& track : tracks) {
        double depth = 0;
        if (view.isVisible(track.position, &depth)) depths.push_back(depth);
      }
      ASSERT_GT(depths.size(), 20u);
      std::vector<Vec3> points;
      while (points.size() < 1000)
        points.push_back(view.backProject(unit(random) * (w - 1), unit(random) * (h - 1),
                                          depths[random() % depths.size()]));
      const Image<RGBA<float>> image = probe.draw(view, points, 0, points.size());

      std::vector<std::array<int, 2>> pixels(points.size());
      for (size_t i = 0; i < points.size(); ++i) {
        const std::array<double, 2> uv = projectPoint(view.camera.projection, points[i]);
        pixels[i] = {int(std::floor(uv[0] + 0.5)), int(std::floor(uv[1] + 0.5))};
      }
      auto depthOf = [&](size_t i) {
        double d = 0;
        projectPoint(view.camera.projection, points[i], &d);
        return d;
      };
      for (size_t i = 0; i < points.size(); ++i) {
        const std::array<double, 2> uv = projectPoint(view.camera.projection, points[i]);
        const double fu = uv[0] + 0.5 - pixels[i][0], fv = uv[1] + 0.5 - pixels[i][1];
        // Single-precision matrices and positions move a point by a few hundredths of a pixel
        // where the coordinates are a few hundred metres.
        if (std::min({fu, 1 - fu, fv, 1 - fv}) < (placed ? 0.1 : 0.01)) continue;
        const RGBA<float>& value = image(pixels[i][0], pixels[i][1]);
        ASSERT_GT(value.r, 0) << "point " << i << " at " << uv[0] << " " << uv[1] << " depth "
                              << depthOf(i) << " in " << view.nearDepth << " " << view.farDepth;
        // The last point drawn on this pixel: one that projects there too.
        const size_t k = size_t(value.r) - 1;
        ASSERT_LT(k, points.size());
        EXPECT_EQ(pixels[k], pixels[i]) << i;
        if (k != i) continue;
        EXPECT_NEAR(value.g, (uv[0] + 0.5) / w, 1e-3);
        EXPECT_NEAR(value.b, (uv[1] + 0.5) / h, 1e-3);
        ++checked;
      }
    }
    EXPECT_GT(checked, placed ? 4500 : 7000);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace KVT
