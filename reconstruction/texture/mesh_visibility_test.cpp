#include "reconstruction/texture/mesh_visibility.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/gpu_context.h"
#include "data/grey_image.h"
#include "data/image_file.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/texture/facet_geometry.h"
#include "reconstruction/texture/texture_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using MeshVisibilityTest = lvx::testing::GpuTextureTest;

// The synthetic box scene written to disk with each photo multiplied by its view's gains, and
// read back as the texturing reads views.
struct BoxScene {
  lvx::testing::SyntheticScene scene;
  Views views;

  bool make(const std::filesystem::path& folder, const std::vector<std::array<double, 3>>& gains) {
    lvx::testing::SyntheticSceneOptions options;
    options.surface = lvx::testing::SceneSurface::kBox;
    options.cameras = 6;
    options.width = 640;
    options.height = 480;
    auto rendered = lvx::testing::renderSyntheticScene(options);
    if (!rendered) return false;
    scene = std::move(*rendered);
    for (std::size_t v = 0; v < gains.size() && v < scene.views.size(); ++v)
      scene.views[v].colorImage = applyColorGains(gains[v], scene.views[v].colorImage);
    return lvx::testing::writeSyntheticScene(scene, folder) &&
           views.load(folder / "views.bin", 0, {});
  }
};

// Per view and facet, from the scene's depth buffers over the pixels the facet covers: +1 when
// the corners lie in the window and most pixels show the facet, -1 when it faces away or every
// pixel (outside the border) is clearly covered by something nearer, 0 otherwise.
std::vector<std::vector<int>> groundTruth(const BoxScene& box, const FacetTriangles& triangles,
                                          int margin) {
  std::vector<std::vector<int>> truth(box.views.size(), std::vector<int>(triangles.size(), 0));
  for (std::size_t v = 0; v < box.views.size(); ++v) {
    const View& view = box.views[v];
    const Image<float>& depth = box.scene.depths[v];
    const int w = view.imageWidth(), h = view.imageHeight();
    for (std::size_t f = 0; f < triangles.size(); ++f) {
      const auto& t = triangles[f];
      const Vec3 normal = cross(t[1] - t[0], t[2] - t[0]);
      if (dot(normal, view.camera.center - t[0]) <= 0) {
        truth[v][f] = -1;
        continue;
      }
      std::array<std::array<double, 2>, 3> q;
      bool cornersInside = true;
      for (int k = 0; k < 3; ++k) {
        q[k] = projectPoint(view.camera.projection, t[k]);
        cornersInside &= q[k][0] >= 0 && q[k][0] <= w - 1 && q[k][1] >= 0 && q[k][1] <= h - 1;
      }
      auto edge = [&](int a, int b, double x, double y) {
        return (q[b][0] - q[a][0]) * (y - q[a][1]) - (q[b][1] - q[a][1]) * (x - q[a][0]);
      };
      const double area = edge(0, 1, q[2][0], q[2][1]);
      int covered = 0, shown = 0, hidden = 0;
      const int x0 = std::max(0, int(std::floor(std::min({q[0][0], q[1][0], q[2][0]}))));
      const int x1 = std::min(w - 1, int(std::ceil(std::max({q[0][0], q[1][0], q[2][0]}))));
      const int y0 = std::max(0, int(std::floor(std::min({q[0][1], q[1][1], q[2][1]}))));
      const int y1 = std::min(h - 1, int(std::ceil(std::max({q[0][1], q[1][1], q[2][1]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          if (edge(0, 1, x, y) * area < 0 || edge(1, 2, x, y) * area < 0 ||
              edge(2, 0, x, y) * area < 0)
            continue;
          // The facet's depth along the pixel's ray.
          const Vec3 origin = view.backProject(x, y, 0);
          const Vec3 ray = view.backProject(x, y, 1) - origin;
          const double d = dot(normal, t[0] - origin) / dot(normal, ray);
          ++covered;
          const float surface = depth(x, y);
          if (std::fabs(surface - d) < 0.01) ++shown;
          if (x < margin || y < margin || x >= w - margin || y >= h - margin ||
              (surface > 0 && surface < d - 0.02))
            ++hidden;
        }
      if (cornersInside && covered > 10 && 2 * shown > covered)
        truth[v][f] = 1;
      else if (hidden == covered)
        truth[v][f] = -1;
    }
  }
  return truth;
}

TEST_F(MeshVisibilityTest, BoxSceneFacetsSeenGetSamplesAndHiddenOnesNone) {
  BoxScene box;
  ASSERT_TRUE(box.make(dir.path(), {}));
  lvx::testing::TileMesh mesh(box.scene.mesh);
  FacetViewSamples samples;
  MeshVisibilityOptions options;
  const auto printed = lvx::testing::capture(
      [&] { return computeMeshVisibility(box.views, mesh.facets, {}, options, samples); });
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.out.rfind("Computing mesh visibility... ", 0), 0u);
  EXPECT_NE(printed.out.find("OK\n"), std::string::npos);
  const auto truth = groundTruth(box, facetTriangles(mesh.facets), options.borderMargin);
  int visible = 0, hidden = 0;
  for (std::size_t v = 0; v < box.views.size(); ++v)
    for (std::size_t f = 0; f < mesh.facets.size(); ++f) {
      const bool sampled = samples.samples[f].count(box.views[v].id) > 0;
      if (truth[v][f] == 1) {
        ++visible;
        EXPECT_TRUE(sampled) << "view " << v << " facet " << f;
      } else if (truth[v][f] == -1) {
        ++hidden;
        EXPECT_FALSE(sampled) << "view " << v << " facet " << f << " weight "
                              << (sampled ? samples.samples[f].at(box.views[v].id).weight : -1);
      }
    }
  EXPECT_GT(visible, 300);
  EXPECT_GT(hidden, 20);
  // Colour correction keeps weak samples at weight 0; the strongest of each facet is 1.
  for (const auto& facet : samples.samples) {
    float strongest = 0;
    for (const auto& [id, s] : facet) strongest = std::max(strongest, s.weight);
    if (!facet.empty()) {
      EXPECT_FLOAT_EQ(strongest, 1.0f);
    }
  }
  ASSERT_EQ(samples.facetColors.size(), mesh.facets.size());
}

// Each triangle split into four, `times` times: more facets, more colour measures.
KVT::Mesh subdivided(KVT::Mesh mesh, int times) {
  for (int k = 0; k < times; ++k) {
    std::vector<std::vector<uint32_t>> faces;
    for (const auto& f : mesh.faces) {
      const uint32_t m = static_cast<uint32_t>(mesh.positions.size());
      for (int e = 0; e < 3; ++e)
        mesh.positions.push_back(0.5 * (mesh.positions[f[std::size_t(e)]] +
                                        mesh.positions[f[std::size_t((e + 1) % 3)]]));
      faces.push_back({f[0], m, m + 2});
      faces.push_back({m, f[1], m + 1});
      faces.push_back({m + 2, m + 1, f[2]});
      faces.push_back({m, m + 1, m + 2});
    }
    mesh.faces = faces;
  }
  return mesh;
}

TEST_F(MeshVisibilityTest, LawsUndoTheGainsOfThePhotos) {
  // Exposure-like gains below 1 (a photo clipped at 255 would not show its gain). The reference
  // colour of a facet is the median of the views that see it, so the laws equalize towards a
  // middle view that changes from facet to facet: the spread left grows with that of the gains.
  const std::vector<std::array<double, 3>> gains = {{1.0, 1.0, 1.0},    {0.9, 0.95, 0.97},
                                                    {0.85, 0.92, 0.95}, {0.95, 0.88, 1.0},
                                                    {0.97, 0.9, 0.86},  {0.92, 0.97, 0.9}};
  BoxScene box;
  ASSERT_TRUE(box.make(dir.path(), gains));
  lvx::testing::TileMesh mesh(subdivided(box.scene.mesh, 3));
  FacetViewSamples samples;
  LinearLawMeanEstimator estimator;
  MeshVisibilityOptions options;
  options.estimator = &estimator;
  const auto printed = lvx::testing::capture(
      [&] { return computeMeshVisibility(box.views, mesh.facets, {}, options, samples); });
  ASSERT_TRUE(printed.ok) << printed.err;
  ASSERT_EQ(estimator.entries().size(), 6u);
  for (int c = 0; c < 3; ++c) {
    double sum = 0, sum2 = 0;
    for (int v = 0; v < 6; ++v) {
      const double x = samples.colorLaws.at(v)[c] * gains[std::size_t(v)][std::size_t(c)];
      sum += x, sum2 += x * x;
    }
    const double mean = sum / 6, deviation = std::sqrt(std::max(0.0, sum2 / 6 - mean * mean));
    EXPECT_LT(deviation / mean, 0.02) << "channel " << c;
  }
}

// A view onto a textured 64 x 64 photo (lvx::testing::frontView).
struct SmallScene {
  Views views;
  KVT::Mesh mesh;

  explicit SmallScene(const std::filesystem::path& folder) {
    views.insert(lvx::testing::frontView(2, folder, "photo.png", [](int x, int y) {
      return RGB<unsigned char>{static_cast<unsigned char>(90 + (x * 7 + y * 3) % 40), 100, 110};
    }));
  }

  // A triangle facing the camera at depth 2 over pixels (x0, y0), (x0, y1), (x1, y0).
  void addTriangle(double x0, double y0, double x1, double y1) {
    auto world = [](double px, double py) { return Vec3{(px - 32) / 32, (py - 32) / 32, 2}; };
    const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
    mesh.positions.push_back(world(x0, y0));
    mesh.positions.push_back(world(x0, y1));
    mesh.positions.push_back(world(x1, y0));
    mesh.faces.push_back({first, first + 1, first + 2});
  }

  FacetViewSamples run(const MeshVisibilityOptions& options, const Tracks& points,
                       lvx::testing::Printed* printed = nullptr) {
    lvx::testing::TileMesh tile(mesh);
    FacetViewSamples samples;
    const auto p = lvx::testing::capture(
        [&] { return computeMeshVisibility(views, tile.facets, points, options, samples); });
    EXPECT_TRUE(p.ok) << p.err;
    if (printed) *printed = p;
    return samples;
  }
};

TEST_F(MeshVisibilityTest, BorderMarginMaskAndEmptyInputs) {
  SmallScene scene(dir.path());
  scene.addTriangle(1, 1, 6, 6);      // inside the 8-pixel border only
  scene.addTriangle(20, 20, 40, 40);  // well inside
  scene.addTriangle(44, 44, 60, 60);
  MeshVisibilityOptions options;
  options.colorCorrection = false;
  auto samples = scene.run(options, {});
  EXPECT_TRUE(samples.samples[0].empty());
  EXPECT_EQ(samples.samples[1].size(), 1u);
  EXPECT_EQ(samples.samples[2].size(), 1u);
  options.borderMargin = 0;
  EXPECT_EQ(scene.run(options, {}).samples[0].size(), 1u);

  // One masked pixel rules facet 1 out; facet 2 keeps its sample.
  Image<unsigned char> mask(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) mask(x, y) = 255;
  mask(25, 25) = 0;
  ASSERT_TRUE(saveImage(greyAsRgb(mask), dir.path() / "mask.png", 100));
  scene.views[0].maskName = "mask.png";
  samples = scene.run(options, {});
  EXPECT_TRUE(samples.samples[1].empty());
  EXPECT_EQ(samples.samples[2].size(), 1u);

  // A mask that cannot be read: a warning, the view unmasked.
  scene.views[0].maskName = "missing.png";
  lvx::testing::Printed printed;
  samples = scene.run(options, {}, &printed);
  EXPECT_NE(printed.err.find("Warning: the mask of view 2 cannot be read"), std::string::npos);
  EXPECT_EQ(samples.samples[1].size(), 1u);
  scene.views[0].maskName.clear();

  // No view or no facet: true, nothing printed, one empty map per facet.
  lvx::testing::TileMesh tile(scene.mesh);
  for (const bool noViews : {true, false}) {
    FacetViewSamples empty;
    empty.samples.resize(9);
    const std::vector<TileFacet> none;
    const auto quiet = lvx::testing::capture([&] {
      return computeMeshVisibility(noViews ? Views() : scene.views, noViews ? tile.facets : none,
                                   {}, options, empty);
    });
    EXPECT_TRUE(quiet.ok);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(empty.samples.size(), noViews ? 3u : 0u);
    for (const auto& map : empty.samples) EXPECT_TRUE(map.empty());
  }
}

TEST_F(MeshVisibilityTest, SupportNeedsDenselyCoveredAreas) {
  SmallScene scene(dir.path());
  scene.addTriangle(10, 10, 30, 30);
  scene.addTriangle(34, 34, 54, 54);
  MeshVisibilityOptions options;
  options.colorCorrection = false;
  // Points on every pixel up to 40: support reaches 36 after the dilation by 8 and the erosion
  // by 12, all of facet 0 and only a corner of facet 1.
  Tracks points;
  for (int y = 0; y <= 40; ++y)
    for (int x = 0; x <= 40; ++x) points.push_back({{(x - 32) / 32.0, (y - 32) / 32.0, 2}, {2}});
  points.push_back({{(40 - 32) / 32.0, (40 - 32) / 32.0, 2}, {2, 77}});  // 77: no such view
  const auto samples = scene.run(options, points);
  ASSERT_EQ(samples.samples[0].size(), 1u);
  ASSERT_EQ(samples.samples[1].size(), 1u);
  // Facet 1 is seen but hardly supported: its sharpness does not count.
  EXPECT_GT(samples.samples[0].at(2).sharpness, 0);
  EXPECT_EQ(samples.samples[1].at(2).sharpness, 0);
  // Without a cloud every seen pixel counts as supported.
  EXPECT_GT(scene.run(options, {}).samples[1].at(2).sharpness, 0);
}

TEST_F(MeshVisibilityTest, UnreadablePhotoFailsWithItsPath) {
  SmallScene scene(dir.path());
  scene.addTriangle(10, 10, 30, 30);
  scene.views[0].imageName = "gone.png";
  lvx::testing::TileMesh tile(scene.mesh);
  FacetViewSamples samples;
  const auto printed = lvx::testing::capture([&] {
    return computeMeshVisibility(scene.views, tile.facets, {}, MeshVisibilityOptions(), samples);
  });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("gone.png"), std::string::npos);
}

}  // namespace
}  // namespace KVT
