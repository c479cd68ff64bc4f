// The tile pipeline with the program's own tools on a tile of herz-jesus-p8 whose definition the
// production's submission wrote: the same stages, and a delivered model that lies on its dense
// points and looks like the photos, under settings that run the whole chain in minutes on a
// software renderer.

#include <gtest/gtest.h>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/boost/graph/graph_traits_Polyhedron_3.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "core/gpu_context.h"
#include "data/tracks.h"
#include "jobs/engine_process.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/job/quick_settings_testing.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/least_squares_texture_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;

TEST(TileProductionSurvey, AHerzJesusTileIsProducedWithTheProgramsTools) {
  const lvx::reconstruction::TileTools tools = lvx::reconstruction::programTileTools();
  std::unique_ptr<lvx::testing::HerzJesusProject> herz = lvx::testing::HerzJesusProject::make(true);
  if (!herz) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";

  Project& project = herz->prepared->project;
  const lvx::testing::ProjectSaveRequests saves(project);

  Block* block = herz->prepared->block;
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  ASSERT_TRUE(recons->setSrs("EPSG:32632"));
  recons->setSettings(lvx::testing::quickReconstructionSettings());
  lvx::testing::capture([&] { EXPECT_GE(recons->updateLayout(), 1); });
  const auto& tiles = recons->d().layout.tiles;
  ASSERT_FALSE(tiles.empty());
  lvx::testing::TempDir dir;
  Production* mesh = recons->addProduction(std::make_unique<Production>(recons));
  mesh->setDriverName("OBJ");
  mesh->setDestination((dir / "obj").string());
  ProductionJob& job =
      *mesh->addJob(std::make_unique<TileProductionJob>(mesh, tiles.front().name()));
  fs::create_directories(dir / "queue");
  lvx::testing::capture([&] { ASSERT_EQ(mesh->submit(dir / "queue"), 0); });

  KVT::ptree definition;
  ASSERT_TRUE(KVT::loadPropertyTree(definition, job.definitionFilePath(), true));
  fs::create_directories(dir / "work");
  int result = -1;
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    lvx::testing::ScopedWorkingDirectory inWork(dir / "work");
    KVT::EngineProcess process(false);
    result = lvx::reconstruction::runTileProduction(process, definition.get_child("JobDefinition"),
                                                    tools);
  });
  ASSERT_EQ(result, 0) << printed.err;
  const fs::path tile = recons->directory() / tiles.front().name();
  for (const char* kept : {"visib.kvt", "geometry.kvt", "textured_geometry.kvt",
                           "textured_geometry_0.jpg", "color_equalization.bin"})
    EXPECT_TRUE(fs::exists(tile / kept)) << kept;
  const fs::path output = dir / "obj" / "Data" / tiles.front().name();
  const fs::path obj = output / (tiles.front().name() + ".obj");
  ASSERT_TRUE(fs::exists(obj)) << printed.out;
  // The facade is a surface of many facets, each textured from the photos.
  std::ifstream in(obj);
  std::size_t vertices = 0, faces = 0, textured = 0;
  for (std::string line; std::getline(in, line);) {
    vertices += line.rfind("v ", 0) == 0;
    faces += line.rfind("f ", 0) == 0;
    textured += line.rfind("f ", 0) == 0 && line.find('/') != std::string::npos;
  }
  std::cout << "Model: " << vertices << " vertices, " << faces << " faces" << std::endl;
  // 954 vertices and 1829 faces measured.
  EXPECT_GT(vertices, 500u);
  EXPECT_GT(faces, 1000u);
  EXPECT_GT(textured, faces * 9 / 10);
  EXPECT_TRUE(fs::is_empty(dir / "work"));

  // The model lies on the dense points that GlobalMesh kept with their visibility: the median of
  // their distances to it, against the size each point stands for.
  SimplifyMeshAPI::Polyhedron geometry;
  KVT::Tracks points;
  lvx::testing::capture([&] {
    EXPECT_TRUE(KVT::loadPolyhedron(geometry, tile / "geometry.kvt"));
    EXPECT_TRUE(points.load(tile / "visib.kvt"));
  });
  using Primitive = CGAL::AABB_face_graph_triangle_primitive<SimplifyMeshAPI::Polyhedron>;
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<KVT::PolyhedronKernel, Primitive>>;
  Tree tree(CGAL::faces(geometry).first, CGAL::faces(geometry).second, geometry);
  tree.accelerate_distance_queries();
  std::vector<double> distances, ratios, samplings;
  for (const KVT::Track& point : points) {
    if (!(point.sampling > 0)) continue;
    const KVT::PolyhedronKernel::Point_3 p(point.position[0], point.position[1], point.position[2]);
    distances.push_back(std::sqrt(tree.squared_distance(p)));
    ratios.push_back(distances.back() / point.sampling);
    samplings.push_back(point.sampling);
  }
  ASSERT_GT(ratios.size(), 1000u);
  const auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
  };
  std::cout << "Mesh to " << ratios.size() << " dense points: median distance " << median(distances)
            << " m, median point size " << median(samplings) << " m, median ratio "
            << median(ratios) << std::endl;
  // 0.2 measured under these settings.
  EXPECT_LE(median(ratios), 0.5);

  // Rendered through each photo's camera at the resolution it was textured at (a quarter of the
  // photo), the tile looks like the photo where it covers it.
  KVT::Views views;
  ASSERT_TRUE(views.load(tile / "views.bin", 2,
                         project.directory() / "Project files" / block->id() / "images"));
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> photos;
  const lvx::testing::Printed read =
      lvx::testing::capture([&] { return lvx::testing::loadPhotos(views, photos); });
  ASSERT_TRUE(read.ok) << read.out << read.err;
  std::optional<lvx::testing::LeastSquaresTexture> best;
  lvx::testing::capture([&] {
    best = lvx::testing::leastSquaresTexture(views, photos, {tile / "textured_geometry.kvt"}, 2);
  });
  ASSERT_TRUE(best);
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize() && context.makeCurrent());
  lvx::testing::PooledPsnr pooled;
  for (std::size_t k = 0; k < views.size(); ++k) {
    KVT::View& view = views[k];
    std::optional<KVT::Image<KVT::RGBA<unsigned char>>> picture;
    lvx::testing::capture(
        [&] { picture = KVT::renderTexturedMeshes(view, {tile / "textured_geometry.kvt"}); });
    ASSERT_TRUE(picture);
    long long covered = 0;
    const double psnr = lvx::testing::coveredPsnr(*picture, view.colorImage, 2, &covered);
    pooled.add(psnr, covered);
    std::cout << view.source.sourcePhotoPath.filename().string() << ": PSNR " << psnr << " dB over "
              << covered << " pixels; the least-squares texture " << best->psnrs[k] << " dB"
              << std::endl;
    EXPECT_GT(covered, 0);
    // 24 to 28.6 dB measured under these settings; the full settings aim at 28.
    EXPECT_GE(psnr, 22.0) << view.source.sourcePhotoPath;
  }
  // No texture of this geometry does better than the least-squares colours over every photo's
  // pixels together: 27.1 dB measured, 25.7 to 29.8 dB per photo, so that 28 dB in every photo is
  // out of any texturing's reach here. Ours came within 1.6 dB of them.
  std::cout << "Over every photo's covered pixels together: " << pooled.psnr()
            << " dB; the best texture of this geometry " << best->pooledPsnr << " dB" << std::endl;
  EXPECT_GE(pooled.psnr(), best->pooledPsnr - 3.0);
  context.release();
}

}  // namespace
