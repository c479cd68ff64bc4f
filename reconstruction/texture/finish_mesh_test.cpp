#include "reconstruction/texture/finish_mesh.h"

#include <gtest/gtest.h>

#include "core/child_process.h"
#include "data/image_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/core/reached_depths.h"
#include "reconstruction/texture/textured_polyhedron_file.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scattered_heap.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace FinishMeshAPI {
namespace {

using lvx::testing::capture;
using lvx::testing::TempDir;

int run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "FinishMesh");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  return FinishMesh(int(argv.size()), argv.data());
}

TEST(FinishMesh, RefusesBadOptionsBeforeReadingAnything) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory here(dir.path());
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string err;  // part of the error stream
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, ""},
      {{"--help", "missing.kvt"}, 0, ""},
      {{}, 1, "The input polyhedron filename must be specified\n"},
      {{"missing.kvt", "-o", "out.ply"}, 1, "Error: unsupported output mesh format\n"},
      {{"missing.kvt", "views.bin", "textured"}, 1, "Error: unsupported output mesh format\n"},
      {{"missing.kvt", "--tex_fill", "12 abc"},
       1,
       "Error: Invalid value 12 abc of option --tex_fill\n"},
      {{"missing.kvt", "--tex_fill", "1 2 3 4"}, 1, "--tex_fill"},
      {{"missing.kvt", "--sampling", "0"}, 1, "--sampling"},
      {{"missing.kvt", "--tex_size", "0"}, 1, "--tex_size"},
      {{"missing.kvt", "--mipmap", "-1"}, 1, "--mipmap"},
      {{"missing.kvt", "--tex_quality", "101"}, 1, "--tex_quality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto printed = capture([&] { return run(c.arguments) == c.code; });
    EXPECT_TRUE(printed.ok) << printed.err;
    if (c.err.empty())
      EXPECT_EQ(printed.err, "");
    else
      EXPECT_NE(printed.err.find(c.err), std::string::npos) << printed.err;
    EXPECT_EQ(printed.out.find("Loading"), std::string::npos) << "read nothing";
    // The stage given the same values as options refuses them with the same line.
    if (c.code == 0) continue;
    std::vector<std::string> words = {"FinishMesh"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    KVT::ArgumentVector argv;
    argv.assign(words);
    FinishMeshStage::Options o;
    ASSERT_FALSE(FinishMeshStage::optionTable().parse(argv.argc(), argv.argv(), o));
    const auto typed = capture([&] { return FinishMeshStage::run(o) == 1; });
    EXPECT_TRUE(typed.ok);
    EXPECT_EQ(typed.err, printed.err);
    EXPECT_EQ(typed.out, "");
  }
  // An OBJ output in capitals and the "texture" flag pass the checks; the missing input fails.
  const auto obj = capture([&] { return run({"missing.kvt", "-o", "out.OBJ", "--texture"}) == 0; });
  EXPECT_FALSE(obj.ok);
  EXPECT_NE(obj.out.find("Loading polyhedron from \"missing.kvt\""), std::string::npos);
  EXPECT_EQ(obj.err.find("unsupported"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FinishMesh, VisibilityStepFollowsSamplingAndMipmap) {
  EXPECT_EQ(visibilityStep(1.0, 0), 8);
  EXPECT_EQ(visibilityStep(1.5, 1), 6);
  EXPECT_EQ(visibilityStep(0.5, 0), 4);
  EXPECT_EQ(visibilityStep(2.0, 2), 4);
}

// A rendered terrain: the photos, the views file and the ground-truth mesh as a polyhedron file.
struct TerrainTile {
  lvx::testing::SyntheticScene scene;
  double arc = 2 * std::acos(-1.0);  // the part of the ring the cameras share

  bool write(const std::filesystem::path& folder) {
    lvx::testing::SyntheticSceneOptions options;
    options.surface = lvx::testing::SceneSurface::kHeightfield;
    options.cameras = 6;
    options.arc = arc;
    options.width = 480;
    options.height = 360;
    auto rendered = lvx::testing::renderSyntheticScene(options);
    if (!rendered) return false;
    scene = std::move(*rendered);
    if (!lvx::testing::writeSyntheticScene(scene, folder)) return false;
    lvx::testing::MeshLists lists;
    lists.points = scene.mesh.positions;
    for (const auto& face : scene.mesh.faces)
      lists.triangles.push_back({int(face[0]), int(face[1]), int(face[2])});
    FinishMeshPolyhedron mesh;
    lvx::testing::buildMesh(mesh, lists);
    // The visibility cloud: every vertex, seen by every view, a little above the surface.
    KVT::Tracks cloud;
    for (const auto& p : scene.mesh.positions) {
      KVT::Track t;
      t.position = {p[0], p[1], p[2] + 0.001};
      t.accuracy = 0.01f;
      t.normal = {0, 0, 1};
      for (const KVT::View& view : scene.views) t.visibility.push_back(view.id);
      cloud.push_back(t);
    }
    KVT::Tracks::SaveOptions cloudForm;
    cloudForm.accuracy = cloudForm.normals = cloudForm.visibility = cloudForm.binary = true;
    return capture([&] {
             return KVT::savePolyhedron(mesh, folder / "mesh.kvt", true, true) &&
                    cloud.save(folder / "visib.kvt", cloudForm);
           })
        .ok;
  }
};

// Calls visit(x, texel) at 15 points inside each textured facet: the point on the mesh and the
// texture's colour there.
template <class Visit>
void forEachTexturedPoint(const KVT::TextureTable& table,
                          const std::vector<KVT::TextureImage>& images, Visit visit) {
  for (const KVT::FacetTexture& record : table.facetTextures) {
    if (record.texture < 0) continue;
    const auto corners = KVT::facetCorners(record.facet);
    const KVT::TextureImage& map = images[std::size_t(record.texture)];
    for (int i = 1; i < 6; ++i)
      for (int j = 1; i + j < 6; ++j) {
        const double b[3] = {i / 6.0, j / 6.0, 1 - (i + j) / 6.0};
        KVT::Vec3 x{0, 0, 0};
        double u = 0, v = 0;
        for (int k = 0; k < 3; ++k) {
          const auto& p = corners[std::size_t(k)]->point();
          x[0] += b[k] * p.x();
          x[1] += b[k] * p.y();
          x[2] += b[k] * p.z();
          u += b[k] * table.uvs[record.uvs[std::size_t(k)]][0];
          v += b[k] * table.uvs[record.uvs[std::size_t(k)]][1];
        }
        visit(x, KVT::sampleBilinear(map, u * map.width() - 0.5, (1 - v) * map.height() - 0.5));
      }
  }
}

// PSNR between the textured mesh and each photo, over points of the textured facets that the
// photo sees (its depth buffer agrees), with the number of points compared.
std::pair<double, std::size_t> texturePsnr(const TerrainTile& tile, const KVT::TextureTable& table,
                                           const std::vector<KVT::TextureImage>& images,
                                           int& blackTexels) {
  double squared = 0;
  std::size_t count = 0;
  forEachTexturedPoint(table, images, [&](const KVT::Vec3& x, const KVT::RGB<double>& texel) {
    blackTexels += texel.r + texel.g + texel.b < 1;
    for (std::size_t k = 0; k < tile.scene.views.size(); ++k) {
      const KVT::View& view = tile.scene.views[k];
      double depth = 0;
      const auto pixel = KVT::projectPoint(view.camera.projection, x, &depth);
      const int px = int(std::lround(pixel[0])), py = int(std::lround(pixel[1]));
      if (px < 2 || py < 2 || px >= view.colorImage.width() - 2 ||
          py >= view.colorImage.height() - 2)
        continue;
      if (std::abs(tile.scene.depths[k](px, py) - depth) > 0.002 * depth) continue;
      const KVT::RGB<double> photo = KVT::sampleBilinear(view.colorImage, pixel[0], pixel[1]);
      squared += (photo.r - texel.r) * (photo.r - texel.r) +
                 (photo.g - texel.g) * (photo.g - texel.g) +
                 (photo.b - texel.b) * (photo.b - texel.b);
      count += 3;
    }
  });
  const double mse = count == 0 ? 1e9 : squared / double(count);
  return {10 * std::log10(255.0 * 255.0 / mse), count / 3};
}

TEST(FinishMesh, TexturesARenderedTerrainThatMatchesEveryPhoto) {
  TempDir dir;
  TerrainTile tile;
  ASSERT_TRUE(tile.write(dir.path())) << "no GPU context or scene";
  lvx::testing::ScopedWorkingDirectory here(dir.path());
  const auto first = capture([&] { return run({"mesh.kvt", "-o", "textured.kvt"}) == 0; });
  ASSERT_TRUE(first.ok) << first.out << first.err;
  EXPECT_NE(first.out.find("Selecting source image for each facet... OK"), std::string::npos);
  EXPECT_NE(first.out.find("Color correction : frontiers ... extension ...... OK"),
            std::string::npos)
      << first.out;
  for (const char* file : {"textured.kvt", "textured_0.jpg", "color_equalization.bin"})
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_FALSE(std::filesystem::exists("textured.kvt.part"));

  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  std::vector<KVT::TextureImage> images;
  ASSERT_TRUE(
      capture([&] { return KVT::loadExportMesh("textured.kvt", false, mesh, table, images); }).ok);
  ASSERT_FALSE(images.empty());
  int black = 0;
  const auto [psnr, compared] = texturePsnr(tile, table, images, black);
  EXPECT_GT(compared, 10000u);
  EXPECT_GE(psnr, 30.0);
  std::cout << "PSNR " << psnr << " dB over " << compared << " points" << std::endl;
  EXPECT_EQ(black, 0);

  // A second run reuses the tile's equalization and leaves it as it was; OBJ output with a fill.
  std::ifstream before("color_equalization.bin", std::ios::binary);
  const std::string equalization((std::istreambuf_iterator<char>(before)), {});
  const auto second = capture([&] {
    return run({"mesh.kvt", "-o", "textured.obj", "--no_visibility", "--tex_fill",
                "128 128 300"}) == 0;
  });
  ASSERT_TRUE(second.ok) << second.err;
  std::ifstream after("color_equalization.bin", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), equalization);
  EXPECT_TRUE(std::filesystem::exists("textured.obj"));
  EXPECT_TRUE(std::filesystem::exists("textured.mtl"));
  EXPECT_TRUE(std::filesystem::exists("textured_0.jpg"));

  // Without colour correction no equalization is read or written; a box limits the textured
  // facets.
  std::filesystem::remove("color_equalization.bin");
  double xMin = 1e9, xMax = -1e9;
  for (const auto& p : tile.scene.mesh.positions)
    xMin = std::min(xMin, p[0]), xMax = std::max(xMax, p[0]);
  const double middle = (xMin + xMax) / 2;
  std::ostringstream box;
  box << xMin - 1 << " -1000 -1000 " << middle << " 1000 1000";
  const auto boxed = capture([&] {
    return run({"mesh.kvt", "-o", "boxed.kvt", "--no_visibility", "--no_color_correction", "--bbox",
                box.str(), "--subdivide", "0"}) == 0;
  });
  ASSERT_TRUE(boxed.ok) << boxed.err;
  EXPECT_FALSE(std::filesystem::exists("color_equalization.bin"));
  EXPECT_EQ(boxed.out.find("Color correction"), std::string::npos);
  EXPECT_EQ(boxed.out.find("Subdividing"), std::string::npos);
  ASSERT_TRUE(
      capture([&] { return KVT::loadExportMesh("boxed.kvt", false, mesh, table, images); }).ok);
  std::size_t inside = 0;
  for (const KVT::FacetTexture& record : table.facetTextures) {
    double lowest = 1e9;
    for (const auto& corner : KVT::facetCorners(record.facet))
      lowest = std::min(lowest, corner->point().x());
    EXPECT_LE(lowest, middle);
    inside += record.texture >= 0;
  }
  EXPECT_GT(inside, 1000u);
  EXPECT_LT(table.facetTextures.size(), tile.scene.mesh.faces.size() * 3 / 4);
}

// The ground at the photos' feet, nearer than their ranges, which the tie points did not reach:
// the cameras share a short arc, so that one side of the terrain is the nearest to each, and each
// view's range begins at its depth of the terrain's centre. Where the visibility cloud, as dense
// matching made it, holds that ground the facets nearer than every range are textured from the
// photos; where it holds no point within the ranges' margin of them they stay out, as nothing
// matched them.
TEST(FinishMesh, TexturesTheSurfaceNearerThanTheRangesWhereTheDenseCloudReachedIt) {
  TempDir dir;
  TerrainTile tile;
  tile.arc = 1.0;
  ASSERT_TRUE(tile.write(dir.path())) << "no GPU context or scene";
  KVT::Views& views = tile.scene.views;
  for (KVT::View& v : views) v.nearDepth = v.camera.projection.applyRow(2, {0, 0, 0});
  ASSERT_TRUE(
      capture([&] { return lvx::testing::writeSyntheticScene(tile.scene, dir.path()); }).ok);
  // Inside every photo, so that each could texture it.
  const auto nearerThanEveryRange = [&](const KVT::Vec3& x) {
    return std::all_of(views.begin(), views.end(), [&](const KVT::View& v) {
      double d = 0;
      const auto uv = KVT::projectPoint(v.camera.projection, x, &d);
      return d > 0 && d < v.nearDepth && uv[0] >= 0 && uv[1] >= 0 && uv[0] <= v.imageWidth() - 1 &&
             uv[1] <= v.imageHeight() - 1;
    });
  };
  KVT::Tracks cloud, withinRanges;
  for (const auto& p : tile.scene.mesh.positions) {
    KVT::Track t;
    t.position = {p[0], p[1], p[2] + 0.001};
    t.accuracy = 0.01f;
    t.normal = {0, 0, 1};
    for (const KVT::View& view : views) t.visibility.push_back(view.id);
    cloud.push_back(t);
    if (std::all_of(views.begin(), views.end(), [&](const KVT::View& v) {
          return v.camera.projection.applyRow(2, t.position) >=
                 v.nearDepth * lvx::reconstruction::kDepthRangeMargin;
        }))
      withinRanges.push_back(t);
  }
  ASSERT_LT(withinRanges.size(), cloud.size() * 3 / 4);
  KVT::Tracks::SaveOptions cloudForm;
  cloudForm.accuracy = cloudForm.normals = cloudForm.visibility = cloudForm.binary = true;
  lvx::testing::ScopedWorkingDirectory here(dir.path());
  struct Case {
    const char* name;
    const KVT::Tracks* cloud;
    bool textured;  // the nearer facets
  };
  for (const Case& c : {Case{"the nearer ground", &cloud, true},
                        Case{"no point nearer than the ranges", &withinRanges, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(capture([&] { return c.cloud->save("visib.kvt", cloudForm); }).ok);
    const auto finished = capture([&] { return run({"mesh.kvt", "-o", "textured.kvt"}) == 0; });
    ASSERT_TRUE(finished.ok) << finished.out << finished.err;
    KVT::ExportMeshPolyhedron mesh;
    KVT::TextureTable table;
    std::vector<KVT::TextureImage> images;
    ASSERT_TRUE(capture([&] {
                  return KVT::loadExportMesh("textured.kvt", false, mesh, table, images);
                }).ok);
    std::size_t nearer = 0, textured = 0;
    for (const KVT::FacetTexture& record : table.facetTextures) {
      const auto corners = KVT::facetCorners(record.facet);
      if (!std::all_of(corners.begin(), corners.end(), [&](const auto& corner) {
            const auto& p = corner->point();
            return nearerThanEveryRange({p.x(), p.y(), p.z()});
          }))
        continue;
      ++nearer;
      textured += record.texture >= 0;
    }
    std::cout << textured << " of " << nearer << " facets nearer than every range textured"
              << std::endl;
    EXPECT_GT(nearer, 500u);
    if (c.textured) {
      EXPECT_GT(textured, nearer * 98 / 100);
      int black = 0;
      EXPECT_GE(texturePsnr(tile, table, images, black).first, 30.0);
    } else {
      EXPECT_LT(textured, nearer / 20);
    }
  }
}

// A square of one photo where foliage that the mesh does not hold stands before the terrain.
struct Occluder {
  std::size_t view;  // position in the scene's views
  int x0, y0, x1, y1;
};

// Paints, into the photo file of every view, a fine checker of leaf colours over its own part
// of the terrain, so that each part is hidden in one photo only; the scene keeps the clean photos.
std::vector<Occluder> paintOccluders(const TerrainTile& tile, const std::filesystem::path& folder) {
  const auto& views = tile.scene.views;
  std::vector<Occluder> occluders;
  for (std::size_t k = 0; k < views.size(); ++k) {
    const double angle = 2 * std::acos(-1.0) * double(k) / double(views.size()) + 0.5;
    const double x = 0.5 * std::cos(angle), y = 0.5 * std::sin(angle);
    const KVT::Vec3 ground{x, y, *tile.scene.surfaceHeight(x, y)};
    const auto centre = KVT::projectPoint(views[k].camera.projection, ground);
    const int u = int(std::lround(centre[0])), v = int(std::lround(centre[1]));
    const Occluder o{k, u - 16, v - 16, u + 16, v + 16};
    const auto& clean = views[k].colorImage;  // images share their pixels when copied
    KVT::Image<KVT::RGB<unsigned char>> photo(clean.width(), clean.height());
    for (int j = 0; j < clean.height(); ++j)
      for (int i = 0; i < clean.width(); ++i) photo(i, j) = clean(i, j);
    for (int j = o.y0; j <= o.y1; ++j)
      for (int i = o.x0; i <= o.x1; ++i)
        photo(i, j) = (i / 2 + j / 2) % 2 ? KVT::RGB<unsigned char>{30, 220, 20}
                                          : KVT::RGB<unsigned char>{220, 230, 40};
    if (!KVT::saveImage(photo, folder / ("photos/view_" + std::to_string(views[k].id) + ".png"),
                        100))
      return {};
    occluders.push_back(o);
  }
  return occluders;
}

// Of the points of the textured facets that a painted square shows, how many there are and how
// many take the paint into the texture (a channel off the clean photo by more than 60).
std::pair<int, int> paintedPoints(const TerrainTile& tile, const std::vector<Occluder>& occluders,
                                  const KVT::TextureTable& table,
                                  const std::vector<KVT::TextureImage>& images) {
  int inside = 0, painted = 0;
  forEachTexturedPoint(table, images, [&](const KVT::Vec3& x, const KVT::RGB<double>& texel) {
    for (const Occluder& o : occluders) {
      const KVT::View& view = tile.scene.views[o.view];
      double depth = 0;
      const auto pixel = KVT::projectPoint(view.camera.projection, x, &depth);
      const int px = int(std::lround(pixel[0])), py = int(std::lround(pixel[1]));
      if (px < o.x0 || px > o.x1 || py < o.y0 || py > o.y1) continue;
      if (std::abs(tile.scene.depths[o.view](px, py) - depth) > 0.002 * depth) continue;
      ++inside;
      const KVT::RGB<double> clean = KVT::sampleBilinear(view.colorImage, pixel[0], pixel[1]);
      painted += std::max({std::abs(texel.r - clean.r), std::abs(texel.g - clean.g),
                           std::abs(texel.b - clean.b)}) > 60;
    }
  });
  return {inside, painted};
}

// A photo that sees a part of the surface through something the mesh does not hold (leaves of a
// tree before a wall) passes the depth test there; its colour of that part, which the other
// photos contradict, must keep it from being that part's texture source, with or without colour
// correction.
TEST(FinishMesh, TakesNoTextureFromAPhotoThatSeesTheFacetThroughAnUnmodelledOccluder) {
  TempDir dir;
  TerrainTile tile;
  ASSERT_TRUE(tile.write(dir.path())) << "no GPU context or scene";
  const std::vector<Occluder> occluders = paintOccluders(tile, dir.path());
  ASSERT_EQ(occluders.size(), tile.scene.views.size());
  lvx::testing::ScopedWorkingDirectory here(dir.path());
  const std::vector<std::vector<std::string>> cases = {
      {"mesh.kvt", "-o", "textured.kvt"},
      {"mesh.kvt", "-o", "plain.kvt", "--no_visibility", "--no_color_correction"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto finished = capture([&] { return run(arguments) == 0; });
    ASSERT_TRUE(finished.ok) << finished.out << finished.err;
    KVT::ExportMeshPolyhedron mesh;
    KVT::TextureTable table;
    std::vector<KVT::TextureImage> images;
    ASSERT_TRUE(
        capture([&] { return KVT::loadExportMesh(arguments[2], false, mesh, table, images); }).ok);
    const auto [inside, painted] = paintedPoints(tile, occluders, table, images);
    std::cout << painted << " of " << inside << " points under the paint show it" << std::endl;
    EXPECT_GT(inside, 1000);
    // Only facets that the square's edge cuts, mostly clean in that photo, may keep it.
    EXPECT_LT(painted, inside / 50);
    int black = 0;
    EXPECT_GE(texturePsnr(tile, table, images, black).first, 30.0);
  }
}

// The same mesh and photos give the same textured mesh, byte for byte, wherever the mesh's records
// happen to be allocated: the long edges, many of them here, are split in the same order.
TEST(FinishMesh, TheSameTileGivesTheSameTexturedMeshWhereverItsRecordsLie) {
  TempDir dir;
  TerrainTile tile;
  ASSERT_TRUE(tile.write(dir.path())) << "no GPU context or scene";
  lvx::testing::ScopedWorkingDirectory here(dir.path());
  std::string first;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    const lvx::testing::ScatteredHeap scattered(seed);
    const auto finished = capture([&] {
      return run({"mesh.kvt", "-o", "textured.kvt", "--no_visibility", "--no_color_correction",
                  "--subdivide", "4"}) == 0;
    });
    ASSERT_TRUE(finished.ok) << finished.out << finished.err;
    ASSERT_NE(finished.out.find("facets after subdivision"), std::string::npos) << finished.out;
    const std::string textured = lvx::testing::readContainer("textured.kvt", "");
    ASSERT_FALSE(textured.empty());
    if (first.empty()) first = textured;
    EXPECT_TRUE(textured == first) << "the textured meshes differ";
  }
}

}  // namespace
}  // namespace FinishMeshAPI
