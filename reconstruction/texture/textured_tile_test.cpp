/*
 * Runs the texturing steps on a synthetic box scene and checks that the result reproduces the
 * photos it was made from. Each facet takes its texture from one view, chosen by strongestSources
 * from the visibility samples; the atlas places the facets in maps, the maps are filled from the
 * photos, and mesh and maps are written out. The test then checks the coordinates against the
 * camera projections, looks for texels left black, and renders the mesh with the reloaded JPEG
 * maps to compare it with the photos. The list of sources ties these steps together, so the same
 * one must go to each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/gpu_context.h"
#include "data/image_file.h"
#include "data/texture_files.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/texture/mesh_visibility.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/texture_atlas.h"
#include "reconstruction/texture/texture_maps.h"
#include "reconstruction/texture/texture_testing.h"
#include "reconstruction/texture/textured_obj.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

// Each facet's source: its strongest sample (the view's position), -1 without one.
std::vector<int> strongestSources(const FacetViewSamples& samples, const Views& views) {
  std::vector<int> sources(samples.samples.size(), -1);
  for (std::size_t f = 0; f < sources.size(); ++f) {
    float best = 0;
    // best starts at 0, so a sample of weight 0 is never chosen, and on equal weights the first
    // one stays. The stored value is a position in views, not the view's id, because the callers
    // index with it.
    for (const auto& [id, s] : samples.samples[f])
      if (s.weight > best) best = s.weight, sources[f] = int(views.positionOf(id));
  }
  return sources;
}

using TexturedTileTest = lvx::testing::GpuTextureTest;

TEST_F(TexturedTileTest, BoxSceneTexturedFromItsPhotosRendersBackFaithfully) {
  lvx::testing::SyntheticSceneOptions options;
  options.surface = lvx::testing::SceneSurface::kBox;
  options.cameras = 6;
  options.width = 640;
  options.height = 480;
  auto scene = lvx::testing::renderSyntheticScene(options);
  ASSERT_TRUE(scene);
  ASSERT_TRUE(lvx::testing::writeSyntheticScene(*scene, dir.path()));
  Views views;
  ASSERT_TRUE(views.load(dir.path() / "views.bin", 0, {}));
  lvx::testing::TileMesh mesh(scene->mesh);

  FacetViewSamples samples;
  std::vector<int> sources;
  TexturedPolyhedron textured;
  std::vector<Image<RGB<unsigned char>>> maps;
  const auto printed = lvx::testing::capture([&] {
    // Each step needs the output of the one before: samples give the sources, the atlas fills
    // textured, and the maps are drawn from it. The first failure ends the chain, so the captured
    // output stops at the step that failed.
    if (!computeMeshVisibility(views, mesh.facets, {}, MeshVisibilityOptions(), samples))
      return false;
    sources = strongestSources(samples, views);
    return buildAtlas(views, sources, mesh.facets, textured, 8192, 8) &&
           createTextureMaps(views, sources, textured, 8, {}, maps) &&
           writeTexturedOBJ(textured, dir.path() / "tile.obj", dir.path() / "tile.obj",
                            std::nullopt, false, false) &&
           saveTextureImages(maps, dir.path() / "tile.obj", 99);
  });
  ASSERT_TRUE(printed.ok) << printed.out << printed.err;
  EXPECT_NE(printed.out.find(" fragments\n"), std::string::npos);
  EXPECT_NE(printed.out.find("Creating texture maps... OK\n"), std::string::npos);
  ASSERT_FALSE(maps.empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "tile.mtl"));
  for (std::size_t k = 0; k < maps.size(); ++k)
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ("tile_" + std::to_string(k) + ".jpg")));

  // Every corner's texture coordinate lies where its source view sees it, up to the fragment's
  // offset: the three corners of a facet agree on that offset within half a texel.
  int texturedFacets = 0;
  for (const FacetTexture& record : textured.facetTextures) {
    if (record.texture < 0) continue;
    ++texturedFacets;
    const auto& size = textured.textureMaps[std::size_t(record.texture)];
    const View& view = views[std::size_t(sources[std::size_t(record.facet->index)])];
    const auto corners = facetCorners(record.facet);
    std::array<std::array<double, 2>, 3> offset;
    for (int c = 0; c < 3; ++c) {
      const auto& p = corners[std::size_t(c)]->point();
      const auto q = projectPoint(view.camera.projection, {p.x(), p.y(), p.z()});
      const auto& uv = textured.uvs[record.uvs[std::size_t(c)]];
      // Converts the coordinate to a texel position, with v turned over because it runs upwards,
      // and subtracts the projected pixel. With a map 1024 wide, u = 0.25 is texel 255.5; a corner
      // seen at pixel 100 then has the offset 155.5.
      offset[std::size_t(c)] = {uv[0] * size[0] - 0.5 - q[0], (1 - uv[1]) * size[1] - 0.5 - q[1]};
    }
    for (int c = 1; c < 3; ++c)
      for (int a = 0; a < 2; ++a)
        EXPECT_NEAR(offset[std::size_t(c)][std::size_t(a)], offset[0][std::size_t(a)], 0.5);
  }
  // Keeps the loop above from passing merely because it found hardly any textured facets.
  EXPECT_GT(texturedFacets, 100);

  // No black texel where a facet was drawn unless its photo is black there (background beyond
  // the scene): a texel maps to the photo by the fragment's offset, taken at the first corner.
  for (const FacetTexture& record : textured.facetTextures) {
    if (record.texture < 0) continue;
    // These are the maps in memory and not the JPEG files, whose compression could turn an
    // unfilled black texel into a nearly black one.
    const auto& map = maps[std::size_t(record.texture)];
    const std::size_t source = std::size_t(sources[std::size_t(record.facet->index)]);
    const auto& photo = scene->views[source].colorImage;
    const auto& first = facetCorners(record.facet)[0]->point();
    const auto q0 =
        projectPoint(views[source].camera.projection, {first.x(), first.y(), first.z()});
    std::array<std::array<double, 2>, 3> t;
    for (int c = 0; c < 3; ++c) {
      const auto& uv = textured.uvs[record.uvs[std::size_t(c)]];
      t[std::size_t(c)] = {uv[0] * map.width() - 0.5, (1 - uv[1]) * map.height() - 0.5};
    }
    // Twice the signed area of the triangle a, b, (x, y); its sign tells the side of the edge. For
    // corners (0,0), (4,0), (0,4) the whole triangle gives 16 and the texel (1,1) gives 4, 8 and
    // 4.
    auto edge = [&](int a, int b, double x, double y) {
      return (t[b][0] - t[a][0]) * (y - t[a][1]) - (t[b][1] - t[a][1]) * (x - t[a][0]);
    };
    const double area = edge(0, 1, t[2][0], t[2][1]);
    const int x0 = int(std::floor(std::min({t[0][0], t[1][0], t[2][0]})));
    const int x1 = int(std::ceil(std::max({t[0][0], t[1][0], t[2][0]})));
    const int y0 = int(std::floor(std::min({t[0][1], t[1][1], t[2][1]})));
    const int y1 = int(std::ceil(std::max({t[0][1], t[1][1], t[2][1]})));
    for (int y = std::max(0, y0); y <= std::min(map.height() - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(map.width() - 1, x1); ++x) {
        // Multiplying by area makes the test independent of the winding. Texels exactly on an edge
        // are left out, and a facet of zero area has none inside.
        if (edge(0, 1, x, y) * area > 0 && edge(1, 2, x, y) * area > 0 &&
            edge(2, 0, x, y) * area > 0) {
          if (map(x, y) != RGB<unsigned char>{}) continue;
          // Along the photo's silhouettes the nearest photo pixel may be background.
          const int px = int(std::lround(q0[0] + x - t[0][0]));
          // Moves the texel by the first corner's offset back into the photo and rounds to the
          // nearest pixel.
          const int py = int(std::lround(q0[1] + y - t[0][1]));
          // 765 is 3 * 255, the sum of a white pixel. If the whole 3 by 3 neighbourhood lies
          // outside the photo it stays at 765 and the assertion fails.
          int darkest = 765;
          for (int j = std::max(0, py - 1); j <= std::min(photo.height() - 1, py + 1); ++j)
            for (int i = std::max(0, px - 1); i <= std::min(photo.width() - 1, px + 1); ++i)
              darkest = std::min(darkest, photo(i, j).r + photo(i, j).g + photo(i, j).b);
          ASSERT_LT(darkest, 60) << "map " << record.texture << " at " << x << "," << y;
        }
      }
  }

  // Rendered through every camera with the written maps, the tile matches the photos.
  std::vector<Image<RGB<unsigned char>>> written(maps.size());
  for (std::size_t k = 0; k < maps.size(); ++k)
    ASSERT_TRUE(loadImage(written[k], dir.path() / ("tile_" + std::to_string(k) + ".jpg")));
  for (std::size_t v = 0; v < views.size(); ++v) {
    const auto rendered =
        renderTexturedMesh(views[v], mesh.facets, textured, written, UntexturedFacets::kHidden);
    ASSERT_TRUE(rendered) << "view " << v;
    long long covered = 0;
    const double psnr =
        lvx::testing::coveredPsnr(*rendered, scene->views[v].colorImage, 2, &covered);
    // A quarter of the picture, 76 800 pixels, must be compared, so a good PSNR cannot come from a
    // few pixels.
    EXPECT_GT(covered, 640 * 480 / 4) << "view " << v;
    // 30 dB stands for a mean squared error of 65025 / 1000, about 65, or roughly 8 grey levels
    // per channel.
    EXPECT_GE(psnr, 30.0) << "view " << v;
    std::cout << "view " << v << ": PSNR " << psnr << " dB over " << covered << " pixels"
              << std::endl;
  }
}

}  // namespace
}  // namespace KVT
