// The texturing steps on real photos: the surveyed facade photo set at level 1 on the facade grid
// of the refinement tests, textured in the order of the tile texturing, written as OBJ, read back
// by the scene-graph library and rendered through the surveyed cameras.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "core/gpu_context.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/refine/refine_survey_testing.h"
#include "reconstruction/texture/color_correction.h"
#include "reconstruction/texture/mesh_visibility.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/scene_graph_mesh_testing.h"
#include "reconstruction/texture/texture_atlas.h"
#include "reconstruction/texture/texture_maps.h"
#include "reconstruction/texture/texture_testing.h"
#include "reconstruction/texture/textured_obj.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "reconstruction/texture/view_cropping.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

namespace survey = lvx::testing::survey;

constexpr int kMargin = 8;

// The facade grid as the tile mesh, vertices and facets numbered.
Mesh meshOf(const survey::Polyhedron& grid) {
  Mesh mesh;
  std::map<const void*, uint32_t> index;
  for (auto v = grid.vertices_begin(); v != grid.vertices_end(); ++v) {
    index[&*v] = uint32_t(mesh.positions.size());
    mesh.positions.push_back({v->point().x(), v->point().y(), v->point().z()});
  }
  for (auto f = grid.facets_begin(); f != grid.facets_end(); ++f) {
    auto h = f->halfedge();
    std::vector<uint32_t> face;
    for (int c = 0; c < 3; ++c, h = h->next()) face.push_back(index.at(&*h->vertex()));
    mesh.faces.push_back(face);
  }
  return mesh;
}

struct Texturing {
  TexturedPolyhedron textured;
  std::vector<Image<RGB<unsigned char>>> maps;
  std::vector<int32_t> sourceIds;  // per facet, the id of its source view; -1 for none
};

// The facade shared by the tests: built once, since matching the photo pairs takes a while.
struct Facade {
  Views views;  // level 1, whole photos
  std::vector<Image<RGB<unsigned char>>> photos;
  std::unique_ptr<lvx::testing::TileMesh> mesh;
};

class TexturedFacadeSurvey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) return;
    const auto built = survey::buildSurvey(*datasets / "herz-jesus-p8");
    if (!built) return;
    facade_ = new Facade;
    const survey::Polyhedron grid =
        survey::facadeGrid(built->views[3].downsampled(2), built->cloud);
    facade_->mesh = std::make_unique<lvx::testing::TileMesh>(meshOf(grid));
    for (const View& view : built->views) {
      View level = view.downsampled(1);
      if (!lvx::testing::capture([&] { return loadColorImage(level); }).ok) return;
      facade_->photos.push_back(level.colorImage);
      facade_->views.insert(view.downsampled(1));
    }
  }
  static void TearDownTestSuite() {
    delete facade_;
    facade_ = nullptr;
  }
  void SetUp() override {
    if (!lvx::testing::datasetsDir())
      GTEST_SKIP() << "the shared photo sets (../shared/datasets) are absent";
    ASSERT_TRUE(facade_ && facade_->photos.size() == 8) << "the photo survey cannot be built";
    ASSERT_TRUE(GPUContext::instance().initialize());
    ASSERT_TRUE(GPUContext::instance().makeCurrent());
  }

  // Crop, visibility (with colour equalization or not), each facet's strongest sample as its
  // source, atlas, maps and OBJ, from every view but `leftOut`.
  static bool texture(bool equalize, int32_t leftOut, const std::filesystem::path& obj,
                      Texturing& out) {
    Views views;
    for (const View& view : facade_->views)
      if (view.id != leftOut) views.insert(view);
    const std::vector<TileFacet>& facets = facade_->mesh->facets;
    cropViewsToMesh(views, facets.begin(), facets.end(), kMargin);
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    lvx::reconstruction::cropOversizedViews(views, maxTextureSize);
    MeshVisibilityOptions options;
    options.colorCorrection = equalize;
    FacetViewSamples samples;
    if (!computeMeshVisibility(views, facets, {}, options, samples)) return false;
    // Positions in `views` for the atlas and maps; views.size() means none.
    std::vector<int32_t> sources(facets.size(), int32_t(views.size()));
    out.sourceIds.assign(facets.size(), -1);
    for (std::size_t f = 0; f < facets.size(); ++f) {
      float best = 0;
      for (const auto& [id, s] : samples.samples[f])
        if (s.weight > best) {
          best = s.weight;
          sources[f] = int32_t(views.positionOf(id));
          out.sourceIds[f] = id;
        }
    }
    ColorCorrection corrections;
    if (equalize)
      corrections =
          computeColorCorrection(views, facade_->mesh->polyhedron, samples, sources, nullptr);
    return buildAtlas(views, sources, facets, out.textured, 8192, kMargin) &&
           createTextureMaps(views, sources, out.textured, kMargin, corrections, out.maps) &&
           writeTexturedOBJ(out.textured, obj, obj, std::nullopt, false, false) &&
           saveTextureImages(out.maps, obj, 99);
  }

  // The OBJ as the scene-graph library reads it, rendered through view `k`: the PSNR over the
  // covered pixels at least 2 pixels off the silhouettes.
  static double renderedPsnr(const lvx::testing::LoadedNodes& model, std::size_t k,
                             long long& covered) {
    const auto picture = renderTexturedMesh(facade_->views[k], model.facets, model.table,
                                            model.maps, UntexturedFacets::kHidden);
    if (!picture) return 0;
    return lvx::testing::coveredPsnr(*picture, facade_->photos[k], 2, &covered);
  }

  static Facade* facade_;
  lvx::testing::TempDir dir;
};

Facade* TexturedFacadeSurvey::facade_ = nullptr;

// Covered texels (those whose centre lies in a textured facet) over all texels of the maps.
double fillRatio(const TexturedPolyhedron& textured) {
  std::vector<std::vector<bool>> covered;
  double total = 0;
  for (const auto& size : textured.textureMaps) {
    covered.emplace_back(std::size_t(size[0]) * std::size_t(size[1]), false);
    total += double(size[0]) * size[1];
  }
  for (const FacetTexture& record : textured.facetTextures) {
    if (record.texture < 0) continue;
    const auto& size = textured.textureMaps[std::size_t(record.texture)];
    std::array<std::array<double, 2>, 3> t;
    for (std::size_t c = 0; c < 3; ++c) {
      const auto& uv = textured.uvs[record.uvs[c]];
      t[c] = {uv[0] * size[0] - 0.5, (1 - uv[1]) * size[1] - 0.5};
    }
    const auto edge = [&](std::size_t a, std::size_t b, double x, double y) {
      return (t[b][0] - t[a][0]) * (y - t[a][1]) - (t[b][1] - t[a][1]) * (x - t[a][0]);
    };
    const double area = edge(0, 1, t[2][0], t[2][1]);
    if (area == 0) continue;
    const int x0 = std::max(0, int(std::floor(std::min({t[0][0], t[1][0], t[2][0]}))));
    const int x1 = std::min(size[0] - 1, int(std::ceil(std::max({t[0][0], t[1][0], t[2][0]}))));
    const int y0 = std::max(0, int(std::floor(std::min({t[0][1], t[1][1], t[2][1]}))));
    const int y1 = std::min(size[1] - 1, int(std::ceil(std::max({t[0][1], t[1][1], t[2][1]}))));
    auto& bits = covered[std::size_t(record.texture)];
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (edge(0, 1, x, y) * area >= 0 && edge(1, 2, x, y) * area >= 0 &&
            edge(2, 0, x, y) * area >= 0)
          bits[std::size_t(y) * std::size_t(size[0]) + std::size_t(x)] = true;
  }
  double count = 0;
  for (const auto& bits : covered)
    for (bool b : bits) count += b;
  return total > 0 ? count / total : 0;
}

// The mean colour step across the edges between facets of different sources: the textures just
// inside both facets next to the edge's middle, less the step that the two source photos show
// themselves between those points (the facade's own detail).
double meanSeamStep(const Facade& facade, const Texturing& t) {
  std::vector<const FacetTexture*> recordOf(t.sourceIds.size(), nullptr);
  for (const FacetTexture& record : t.textured.facetTextures)
    if (record.texture >= 0) recordOf[std::size_t(record.facet->index)] = &record;
  const auto step = [](const RGB<double>& a, const RGB<double>& b) {
    return (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b)) / 3;
  };
  double sum = 0;
  std::size_t count = 0;
  const TilePolyhedron& mesh = facade.mesh->polyhedron;
  for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e) {
    if (e->is_border_edge()) continue;
    const TileFacet fa = e->facet(), fb = e->opposite()->facet();
    const int32_t sa = t.sourceIds[std::size_t(fa->index)];
    const int32_t sb = t.sourceIds[std::size_t(fb->index)];
    const FacetTexture* ra = recordOf[std::size_t(fa->index)];
    const FacetTexture* rb = recordOf[std::size_t(fb->index)];
    if (sa < 0 || sb < 0 || sa == sb || !ra || !rb) continue;
    const void* ends[2] = {&*e->vertex(), &*e->opposite()->vertex()};
    // A point a tenth of the way from the edge's middle towards the facet's third corner, and
    // the texture colour there.
    const auto inside = [&](const FacetTexture& r, Vec3& x) {
      const auto corners = facetCorners(r.facet);
      x = {0, 0, 0};
      double u = 0, v = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const double w = &*corners[c] == ends[0] || &*corners[c] == ends[1] ? 0.45 : 0.1;
        const auto& p = corners[c]->point();
        x = x + w * Vec3{p.x(), p.y(), p.z()};
        u += w * t.textured.uvs[r.uvs[c]][0];
        v += w * t.textured.uvs[r.uvs[c]][1];
      }
      const auto& map = t.maps[std::size_t(r.texture)];
      return sampleBilinear(map, u * map.width() - 0.5, (1 - v) * map.height() - 0.5);
    };
    Vec3 xa, xb;
    const RGB<double> ta = inside(*ra, xa), tb = inside(*rb, xb);
    double own = 0;
    bool seen = true;
    for (const int32_t id : {sa, sb}) {
      const std::size_t k = facade.views.positionOf(id);
      const View& view = facade.views[k];
      const auto pa = projectPoint(view.camera.projection, xa);
      const auto pb = projectPoint(view.camera.projection, xb);
      const auto& photo = facade.photos[k];
      for (const auto& p : {pa, pb})
        seen = seen && p[0] >= 0 && p[1] >= 0 && p[0] <= photo.width() - 1 &&
               p[1] <= photo.height() - 1;
      if (seen)
        own += step(sampleBilinear(photo, pa[0], pa[1]), sampleBilinear(photo, pb[0], pb[1])) / 2;
    }
    if (!seen) continue;
    sum += step(ta, tb) - own;
    ++count;
  }
  EXPECT_GT(count, 100u) << "edges between facets of different sources";
  return count == 0 ? 0 : sum / double(count);
}

// The grid lies about 0.1 m off the facade (it is the refinement's start surface), so a facet
// textured from one photo shows parallax in the others: the floors below are what such a surface
// reaches, while the facets each photo textures itself show it as it is.
TEST_F(TexturedFacadeSurvey, ObjRendersLikeEveryPhotoWithLessSeamStepsWhenEqualized) {
  Texturing equalized, plain;
  const auto printed = lvx::testing::capture([&] {
    return texture(true, -1, dir / "facade.obj", equalized) &&
           texture(false, -1, dir / "plain.obj", plain);
  });
  ASSERT_TRUE(printed.ok) << printed.out << printed.err;
  lvx::testing::LoadedNodes model;
  ASSERT_TRUE(model.add(dir / "facade.obj", "noRotation"));
  model.build();
  ASSERT_EQ(model.maps.size(), equalized.maps.size());
  ASSERT_FALSE(model.maps.empty());
  for (std::size_t k = 0; k < facade_->views.size(); ++k) {
    long long covered = 0;
    const double psnr = renderedPsnr(model, k, covered);
    // Without colour equalization, the facets photo k textures render into it as it is.
    TexturedPolyhedron own = plain.textured;
    for (FacetTexture& record : own.facetTextures)
      if (plain.sourceIds[std::size_t(record.facet->index)] != facade_->views[k].id)
        record.texture = -1;
    const auto picture = renderTexturedMesh(facade_->views[k], facade_->mesh->facets, own,
                                            plain.maps, UntexturedFacets::kHidden);
    ASSERT_TRUE(picture);
    long long ownCovered = 0;
    const double ownPsnr = lvx::testing::coveredPsnr(*picture, facade_->photos[k], 2, &ownCovered);
    std::printf("photo %zu: PSNR %.2f dB over %lld pixels; %.2f dB over the %lld it textures\n", k,
                psnr, covered, ownPsnr, ownCovered);
    EXPECT_GT(covered, 500000) << "photo " << k;
    EXPECT_GE(psnr, 17.0) << "photo " << k;
    if (ownCovered > 10000) {
      EXPECT_GE(ownPsnr, 36.0) << "photo " << k;
    }
  }
  const double fill = fillRatio(equalized.textured);
  const double withSteps = meanSeamStep(*facade_, equalized);
  const double withoutSteps = meanSeamStep(*facade_, plain);
  std::printf(
      "%zu facets, %zu maps; atlas fill ratio %.1f %%; mean colour step across source seams "
      "%.2f with colour equalization, %.2f without\n",
      facade_->mesh->facets.size(), equalized.maps.size(), 100 * fill, withSteps, withoutSteps);
  EXPECT_GE(fill, 0.2);
  EXPECT_LT(withSteps, withoutSteps);
}

TEST_F(TexturedFacadeSurvey, PhotoLeftOutIsRenderedFromTheOthers) {
  for (int32_t k = 2; k <= 5; ++k) {
    Texturing others;
    const std::filesystem::path obj = dir / ("without_" + std::to_string(k) + ".obj");
    const auto printed = lvx::testing::capture([&] { return texture(true, k, obj, others); });
    ASSERT_TRUE(printed.ok) << printed.out << printed.err;
    lvx::testing::LoadedNodes model;
    ASSERT_TRUE(model.add(obj, "noRotation"));
    model.build();
    long long covered = 0;
    const double psnr = renderedPsnr(model, facade_->views.positionOf(k), covered);
    std::printf("photo %d left out: PSNR %.2f dB over %lld pixels\n", int(k), psnr, covered);
    EXPECT_GT(covered, 500000) << "photo " << k;
    EXPECT_GE(psnr, 16.0) << "photo " << k;
  }
}

}  // namespace
}  // namespace KVT
