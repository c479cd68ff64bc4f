// The tile pipeline with the program's own tools on a tile of herz-jesus-p8 whose definition the
// production's submission wrote: the same stages, and a delivered model, under settings that
// run the whole chain in minutes on a software renderer.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "jobs/engine_process.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/job/quick_settings_testing.h"
#include "reconstruction/job/tile_production.h"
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
  EXPECT_GT(vertices, 1000u);
  EXPECT_GT(faces, 2000u);
  EXPECT_GT(textured, faces * 9 / 10);
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}

}  // namespace
