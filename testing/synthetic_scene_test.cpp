/*
 * Renders small scenes and checks their depths, photos and files against heights and distances
 * computed from the cameras. A depth read at a pixel is turned back into a point through the
 * view's inverse projection, which ties the images, the cameras and the surface formulas together.
 * Rendering needs a GL context; without one renderSyntheticScene() returns nothing and the
 * assertions on its result fail.
 */
#include "testing/synthetic_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace lvx::testing {
namespace {

using KVT::Vec3;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;

// Where the ray of pixel (u, v) of the view meets height z (scene frame): its depth.
double depthAtHeight(const KVT::View& view, double u, double v, double z, const Vec3& offset) {
  // The inverse projection takes (0, 0, 0) to the camera's centre and (u, v, 1) to the point at
  // depth 1, so their difference is the step per unit of depth. From height 2.7 with a step of
  // -0.9 the plane z = 0 is met at depth 3. A level ray would divide by zero.
  const KVT::Affine_3& b = view.camera.inverseProjection;
  const Vec3 origin = b.apply({0, 0, 0}) - offset;
  const Vec3 direction = b.apply({u, v, 1}) - offset - origin;  // per unit of depth
  return (z - origin[2]) / direction[2];
}

Vec3 pointAt(const KVT::View& view, double u, double v, double depth) {
  return view.backProject(u, v, depth);
}

TEST(SyntheticScene, DepthBuffersLieOnTheAnalyticSurfaces) {
  for (const SceneSurface surface :
       {SceneSurface::kPlane, SceneSurface::kSlantedPlane, SceneSurface::kHeightfield}) {
    SyntheticSceneOptions options;
    options.surface = surface;
    options.width = 160;
    options.height = 120;
    const std::optional<SyntheticScene> scene = renderSyntheticScene(options);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->views.size(), 4u);
    EXPECT_EQ(scene->pairs.size(), 6u);
    for (size_t i = 0; i < scene->views.size(); ++i) {
      const KVT::View& view = scene->views[i];
      const KVT::Image<float>& depth = scene->depths[i];
      ASSERT_EQ(depth.width(), 160);
      int covered = 0;
      for (int y = 0; y < 120; y += 3)
        for (int x = 0; x < 160; x += 3) {
          const double d = depth(x, y);
          // A depth of 0 marks a pixel where no surface was drawn.
          if (d == 0) continue;
          ++covered;
          ASSERT_GE(d, view.nearDepth);
          ASSERT_LE(d, view.farDepth);
          const Vec3 p = pointAt(view, x, y, d);
          // No offset is set, so p is already in the scene's frame that surfaceHeight() expects.
          ASSERT_NEAR(p[2], *scene->surfaceHeight(p[0], p[1]), 2e-3) << x << " " << y;
        }
      // The surface fills most of each photo, and the photo shows its texture.
      EXPECT_GT(covered, 40 * 53 / 2);
      double sum = 0, squares = 0;
      const int n = 160 * 120;
      for (int k = 0; k < n; ++k) {
        sum += view.colorImage.data()[k].g;
        squares += double(view.colorImage.data()[k].g) * view.colorImage.data()[k].g;
      }
      // The root is the standard deviation of green, out of 255; a photo of one flat colour would
      // give 0.
      EXPECT_GT(std::sqrt(squares / n - (sum / n) * (sum / n)), 15);
    }
  }
}

TEST(SyntheticScene, TheBoxHidesThePlaneBehindIt) {
  SyntheticSceneOptions options;
  options.surface = SceneSurface::kBox;
  options.cameras = 3;
  options.width = 120;
  options.height = 90;
  const std::optional<SyntheticScene> scene = renderSyntheticScene(options);
  ASSERT_TRUE(scene);
  for (size_t i = 0; i < scene->views.size(); ++i) {
    const KVT::View& view = scene->views[i];
    int inFront = 0;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) {
        const double d = scene->depths[i](x, y);
        if (d == 0) continue;
        const double plane = depthAtHeight(view, x, y, 0, {0, 0, 0});
        // The box can only bring the surface nearer along a ray than the plane; the slack takes up
        // float rounding.
        EXPECT_LE(d, plane + 1e-3);
        inFront += d < plane - 0.05;
      }
    EXPECT_GT(inFront, 200) << i;
  }
}

TEST(SyntheticScene, FarFromTheOriginTheSceneLooksTheSame) {
  SyntheticSceneOptions options;
  options.surface = SceneSurface::kHeightfield;
  options.cameras = 3;
  options.width = 96;
  options.height = 64;
  const std::optional<SyntheticScene> near = renderSyntheticScene(options);
  options.offset = {5e5, -5e5, 200};
  const std::optional<SyntheticScene> far = renderSyntheticScene(options);
  ASSERT_TRUE(near && far);
  for (size_t i = 0; i < 3; ++i) {
    int equal = 0;
    for (int k = 0; k < 96 * 64; ++k) {
      equal += near->views[i].colorImage.data()[k] == far->views[i].colorImage.data()[k];
      ASSERT_NEAR(near->depths[i].data()[k], far->depths[i].data()[k], 1e-4);
    }
    // 6144 pixels * 99 / 100 is 6082, so at most 61 may differ, which leaves room for colours that
    // round the other way.
    EXPECT_GT(equal, 96 * 64 * 99 / 100);
    // The far scene's cameras and points are where the offset puts them.
    const Vec3 p = pointAt(far->views[i], 40, 30, far->depths[i](40, 30));
    EXPECT_NEAR(p[0] - 5e5, pointAt(near->views[i], 40, 30, near->depths[i](40, 30))[0], 1e-3);
  }
  EXPECT_NEAR(far->mesh.positions[0][1], near->mesh.positions[0][1] - 5e5, 1e-9);
}

TEST(SyntheticScene, WrittenSceneReadsBack) {
  SyntheticSceneOptions options;
  options.cameras = 3;
  options.width = 64;
  options.height = 48;
  const std::optional<SyntheticScene> scene = renderSyntheticScene(options);
  ASSERT_TRUE(scene);
  TempDir dir;
  ASSERT_TRUE(writeSyntheticScene(*scene, dir.path()));
  KVT::Views views;
  ASSERT_TRUE(views.load(dir / "views.bin", 0, {}));
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[2].imageName, std::filesystem::path("photos/view_2.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "photos/view_2.png"));
  EXPECT_NEAR(views[1].camera.projection(0, 3), scene->views[1].camera.projection(0, 3), 1e-6);
  KVT::Pairs pairs;
  ASSERT_TRUE(pairs.load(dir / "pairs.txt"));
  EXPECT_EQ(pairs, scene->pairs);
  KVT::Mesh mesh;
  ASSERT_TRUE(mesh.load(dir / "ground_truth.ply"));
  EXPECT_EQ(mesh.faces, scene->mesh.faces);
  // Compared exactly, which holds only if the file keeps full doubles: grid coordinates such as
  // -1.2 have no exact float.
  EXPECT_EQ(mesh.positions, scene->mesh.positions);
  SyntheticSceneOptions bad;
  // check() throws before any GPU work, so this case needs no context.
  bad.cameras = 9;
  EXPECT_THROW(renderSyntheticScene(bad), std::invalid_argument);
}

}  // namespace
}  // namespace lvx::testing
