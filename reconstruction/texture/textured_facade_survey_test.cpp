// The texturing steps on real photos: the surveyed facade photo set at level 1 on the facade grid
// of the refinement tests once refined onto the facade, textured in the order of the tile
// texturing, written as OBJ, read back by the scene-graph library and rendered through the surveyed
// cameras.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/gpu_context.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/texture/finish_mesh.h"
#include "reconstruction/texture/least_squares_texture_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/textured_facade_testing.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

namespace survey = lvx::testing::survey;

using Texturing = lvx::testing::FacadeTexturing;

// The facade shared by the tests: built once, since matching the photo pairs takes a while.
struct Facade {
  Views views;  // level 1, whole photos
  std::vector<Image<RGB<unsigned char>>> photos;
  std::unique_ptr<lvx::testing::TileMesh> mesh;
  lvx::testing::FacadeWall wall;
};

class TexturedFacadeSurvey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) return;
    const std::filesystem::path set = *datasets / "herz-jesus-p8";
    const auto built = survey::buildSurvey(set);
    if (!built) return;
    const survey::Polyhedron grid =
        survey::facadeGrid(built->views[3].downsampled(2), built->cloud);
    lvx::testing::TempDir work;
    std::string log;
    const auto refined = survey::refineSurvey(*built, grid, set / "images", work.path(), log);
    if (!refined) {
      std::fprintf(stderr, "%s", log.c_str());
      return;
    }
    facade_ = new Facade;
    facade_->mesh = std::make_unique<lvx::testing::TileMesh>(lvx::testing::facadeMesh(*refined));
    facade_->wall = lvx::testing::facadeWall(facade_->mesh->facets);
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

  // The texturing from every view but `leftOut`, the sources chosen with `seamWeight` on the
  // seams (0: each facet's strongest sample).
  static bool texture(bool equalize, int32_t leftOut, const std::filesystem::path& obj,
                      Texturing& out, float seamWeight = 0) {
    Views views;
    for (const View& view : facade_->views)
      if (view.id != leftOut) views.insert(view);
    return lvx::testing::textureFacade(views, *facade_->mesh, equalize, obj, out, seamWeight);
  }

  // The OBJ as the scene-graph library reads it, rendered into photo k; its wall's PSNR with the
  // gain in `wall`.
  static double objPsnr(const std::filesystem::path& obj, std::size_t k, long long& covered,
                        double& wall, long long& wallCovered) {
    lvx::testing::LoadedNodes model;
    if (!model.add(obj, "noRotation")) return 0;
    model.build();
    wall = wallPsnr(model, k, wallCovered);
    expectTexturedWall(model);
    return renderedPsnr(model, k, covered);
  }

  static double renderedPsnr(const lvx::testing::LoadedNodes& model, std::size_t k,
                             long long& covered) {
    return lvx::testing::renderedPsnr(model, facade_->views[k], facade_->photos[k], covered);
  }

  // The model's flat wall rendered into photo k, after one gain per channel.
  static double wallPsnr(const lvx::testing::LoadedNodes& model, std::size_t k,
                         long long& covered) {
    return lvx::testing::wallGainedPsnr(model, facade_->wall, facade_->views[k], facade_->photos[k],
                                        covered);
  }

  static void expectTexturedWall(const lvx::testing::LoadedNodes& model) {
    const double share = lvx::testing::texturedWallShare(model, facade_->wall);
    std::printf("%.2f %% of the wall's facets textured\n", 100 * share);
    EXPECT_GE(share, 0.9);
  }

  static void printWall() {
    std::printf("wall: %zu of %zu facets within 3 cm of its plane\n", facade_->wall.facets,
                facade_->mesh->facets.size());
  }

  static Facade* facade_;
  lvx::testing::TempDir dir;
};

Facade* TexturedFacadeSurvey::facade_ = nullptr;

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

// The texturing draws what the photos hold: the facets each photo textures itself render into it at
// 44.2 to 62.2 dB. What they lose lies mostly in facets whose depth changes across them: their
// texture coordinates are their corners' projections, which the rendering interpolates along the
// depth, so inside a large facet on the ground before the camera the texture slips by up to about a
// pixel. Photos 4 to 7, whose own facets slip by under 0.6 px, render at 55.7 dB and more; photo 3,
// the lowest, has 21 000 of its 186 000 pixels on facets that slip by more (17 000 of 192 000
// before refinement stopped shrinking the surface where the photos give no force), and 85 to 88 %
// of its error lies in its bottom fifth. The figure also moves when facets change hands with no
// facet rendered worse: when the views that the others contradict lose their samples, photo 3 keeps
// 2 934 of its 2 979 facets, which render at 44.95 dB before and after, gains 80 at 46.8 dB and
// loses 45 that rendered at 59.6 dB, and its figure goes from 45.03 to 44.98 dB; the floor sits
// half a decibel under the lowest. The rest is lost where the surface and the photos differ, as
// measured on the error maps: on the porches, railings and steps, which the refined grid (about 1.4
// level-1 pixels off the points) does not follow, and on the wall in the photos' light. One colour
// fit per 32-pixel block lifts the wall's 22 to 31 dB to 34 to 36 dB; the best shift of the whole
// picture (a quarter pixel at most), maps without JPEG loss and a blurred photo each move the PSNR
// by less than 0.25 dB. On the flat wall the photos themselves disagree: their exposures lie up to
// 12 % from their mean, they darken by up to 8 % towards the corners, and what remains grows with
// the angle between the views (1.3 % under 10 degrees, 4 % beyond 45). The texture holds the wall
// at the photos' common level, so one gain per photo lifts its 22 to 32 dB to 30 to 33 dB; over the
// whole picture that gain hardly counts, since nearly nine tenths of the error lie off the wall.
// Equalization laws fitted to the wall's exposures instead gain less than 0.1 dB. No one texture
// reaches 28 dB in every photo: each surface point's least-squares colour for the photos that see
// it renders into them at 24.6 dB over all their pixels together (22.8 to 26.7 dB per photo), and
// ours at 21.5 dB, held to within 4 dB of it. A facet textured from one photo so renders into the
// others at 19.6 to 22.4 dB, 19.1 to 21.7 dB into a photo left out; the 29 364 facets fill 22.7 %
// of the atlas. The floors below sit just under those figures. Where the texturing alone decides,
// on the wall (8 045 facets within 3 cm of its plane) after one gain per photo and channel, it is
// held to 28 dB in each photo and 22 dB in a photo left out; measured: 29.8 to 33.5 dB, and 30.5 to
// 33.3 dB left out.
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
  printWall();
  EXPECT_GT(facade_->wall.facets, 5000u) << "facets on the wall";
  expectTexturedWall(model);
  const lvx::testing::LeastSquaresTexture best =
      lvx::testing::leastSquaresTexture(facade_->views, facade_->photos, facade_->mesh->facets, 2);
  lvx::testing::PooledPsnr pooled;
  for (std::size_t k = 0; k < facade_->views.size(); ++k) {
    long long covered = 0;
    const double psnr = renderedPsnr(model, k, covered);
    pooled.add(psnr, covered);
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
    long long wallCovered = 0;
    const double wall = wallPsnr(model, k, wallCovered);
    std::printf(
        "photo %zu: PSNR %.2f dB over %lld pixels (the least-squares texture %.2f dB); %.2f dB "
        "over the %lld it textures; wall with gain %.2f dB over %lld\n",
        k, psnr, covered, best.psnrs[k], ownPsnr, ownCovered, wall, wallCovered);
    EXPECT_GT(covered, 500000) << "photo " << k;
    EXPECT_GT(wallCovered, 100000) << "photo " << k;
    EXPECT_GE(wall, 28.0) << "photo " << k;
    EXPECT_GE(psnr, 19.5) << "photo " << k;
    if (ownCovered > 10000) {
      EXPECT_GE(ownPsnr, 43.7) << "photo " << k;
    }
  }
  std::printf("over every photo's covered pixels together: %.2f dB, the best texture %.2f dB\n",
              pooled.psnr(), best.pooledPsnr);
  EXPECT_GE(pooled.psnr(), best.pooledPsnr - 4.0);
  const double fill = lvx::testing::atlasFillRatio(equalized.textured);
  const double withSteps = meanSeamStep(*facade_, equalized);
  const double withoutSteps = meanSeamStep(*facade_, plain);
  std::printf(
      "%zu facets, %zu maps; atlas fill ratio %.1f %%; mean colour step across source seams "
      "%.2f with colour equalization, %.2f without\n",
      facade_->mesh->facets.size(), equalized.maps.size(), 100 * fill, withSteps, withoutSteps);
  EXPECT_GE(fill, 0.1);
  EXPECT_LT(withSteps, withoutSteps);
}

TEST_F(TexturedFacadeSurvey, PhotoLeftOutIsRenderedFromTheOthers) {
  printWall();
  for (int32_t k = 2; k <= 5; ++k) {
    Texturing others;
    const std::filesystem::path obj = dir / ("without_" + std::to_string(k) + ".obj");
    const auto printed = lvx::testing::capture([&] { return texture(true, k, obj, others); });
    ASSERT_TRUE(printed.ok) << printed.out << printed.err;
    lvx::testing::LoadedNodes model;
    ASSERT_TRUE(model.add(obj, "noRotation"));
    model.build();
    expectTexturedWall(model);
    long long covered = 0, wallCovered = 0;
    const std::size_t position = facade_->views.positionOf(k);
    const double psnr = renderedPsnr(model, position, covered);
    const double wall = wallPsnr(model, position, wallCovered);
    std::printf(
        "photo %d left out: PSNR %.2f dB over %lld pixels; wall with gain %.2f dB over %lld\n",
        int(k), psnr, covered, wall, wallCovered);
    EXPECT_GT(covered, 500000) << "photo " << k;
    EXPECT_GE(psnr, 19.0) << "photo " << k;
    EXPECT_GT(wallCovered, 100000) << "photo " << k;
    EXPECT_GE(wall, 22.0) << "photo " << k;
  }
}

// With the finishing step's own source choice, neighbouring facets keep one source, so that the
// fragments of one photo grow into large pieces and the atlas fills up; the strongest sample of
// each facet scatters the sources over small fragments, each with its dilated border. A map grows
// by doubling one side, so the fill halves when the pieces just outgrow a size: the same 2.1 M
// texels filled 50.7 % of a 2048 x 2048 map and, from slightly different clouds, 25.4 % and
// 24.4 % of a 4096 x 2048 one; the floor allows that step. Measured, the same on every run and
// load: 20.9 to 24.9 dB in each photo and 20.2 to 23.2 dB in a photo left out, for the reasons
// above; the PSNR floors sit just under those figures. The wall with the gain is held as
// above: 29.9 to 35.0 dB, and 31.5 to 34.6 dB left out.
TEST_F(TexturedFacadeSurvey, SeamAwareSourcesFillTheAtlas) {
  const float seamWeight = FinishMeshAPI::FinishMeshSettings{}.texSmooth;
  Texturing all;
  const auto printed =
      lvx::testing::capture([&] { return texture(true, -1, dir / "facade.obj", all, seamWeight); });
  ASSERT_TRUE(printed.ok) << printed.out << printed.err;
  const double fill = lvx::testing::atlasFillRatio(all.textured);
  std::printf("seam weight %.1f: atlas fill ratio %.1f %%\n", double(seamWeight), 100 * fill);
  EXPECT_GE(fill, 0.2);
  for (std::size_t k = 0; k < facade_->views.size(); ++k) {
    long long covered = 0, wallCovered = 0;
    double wall = 0;
    const double psnr = objPsnr(dir / "facade.obj", k, covered, wall, wallCovered);
    std::printf("photo %zu: PSNR %.2f dB over %lld pixels; wall with gain %.2f dB over %lld\n", k,
                psnr, covered, wall, wallCovered);
    EXPECT_GT(covered, 500000) << "photo " << k;
    EXPECT_GE(psnr, 20.0) << "photo " << k;
    EXPECT_GT(wallCovered, 100000) << "photo " << k;
    EXPECT_GE(wall, 28.0) << "photo " << k;
  }
  for (int32_t k = 2; k <= 5; ++k) {
    Texturing others;
    const std::filesystem::path obj = dir / ("without_" + std::to_string(k) + ".obj");
    const auto left =
        lvx::testing::capture([&] { return texture(true, k, obj, others, seamWeight); });
    ASSERT_TRUE(left.ok) << left.out << left.err;
    long long covered = 0, wallCovered = 0;
    double wall = 0;
    const double psnr =
        objPsnr(obj, std::size_t(facade_->views.positionOf(k)), covered, wall, wallCovered);
    std::printf(
        "photo %d left out: PSNR %.2f dB over %lld pixels; wall with gain %.2f dB over %lld\n",
        int(k), psnr, covered, wall, wallCovered);
    EXPECT_GT(covered, 500000) << "photo " << k;
    EXPECT_GE(psnr, 19.5) << "photo " << k;
    EXPECT_GT(wallCovered, 100000) << "photo " << k;
    EXPECT_GE(wall, 22.0) << "photo " << k;
  }
}

}  // namespace
}  // namespace KVT
