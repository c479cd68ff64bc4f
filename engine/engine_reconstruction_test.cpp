// A reconstruction of herz-jesus-p8 with an OBJ and an orthophoto production made by the model and
// submitted; the built engine runs the built LVXReconstruction on their jobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/engine_testing.h"
#include "geodesy/srs.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/container.h"

namespace {

namespace fs = std::filesystem;

std::string tenDigits(double value) {
  std::ostringstream out;
  out.precision(10);
  out << value;
  return out.str();
}
using namespace MasterKernel;
using lvx::testing::EngineWorld;
using lvx::testing::HerzJesusProject;

// Rewrites a job's enciphered definition.
void editDefinition(const fs::path& path, const std::function<void(KVT::ptree&)>& edit) {
  KVT::ptree tree;
  ASSERT_TRUE(KVT::loadPropertyTree(tree, path, true)) << path;
  edit(tree);
  ASSERT_TRUE(KVT::savePropertyTree(tree, path, true)) << path;
}

TEST(EngineReconstruction, TheWorkerDispatchesTheJobsOfTwoProductions) {
  std::unique_ptr<HerzJesusProject> herz = HerzJesusProject::make(true);
  if (!herz) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  EngineWorld world;
  Project& project = herz->prepared->project;
  const lvx::testing::ProjectSaveRequests saves(project);

  Block* block = herz->prepared->block;
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  ASSERT_TRUE(recons->setSrs("EPSG:32632"));
  TilingSettings tiling = recons->tiling();
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = 2;
  tiling.autoOrigin = true;
  recons->setTiling(tiling);
  lvx::testing::capture([&] { EXPECT_GE(recons->updateLayout(), 2); });
  const auto& tiles = recons->d().layout.tiles;
  ASSERT_GE(tiles.size(), 3u);

  Production* mesh = recons->addProduction(std::make_unique<Production>(recons));
  mesh->setDriverName("OBJ");
  mesh->setDestination((world.path() / "obj").string());
  for (int i = 0; i < 3; ++i)
    mesh->addJob(std::make_unique<TileProductionJob>(mesh, tiles[i].name()));
  Production* raster = recons->addProduction(std::make_unique<Production>(recons));
  raster->setDriverName("Orthophoto/DSM");
  raster->setDestination((world.path() / "ortho").string());
  auto rasterJob = std::make_unique<RasterProductionJob>(raster);
  rasterJob->setName("Raster_1");
  ProductionJob& ortho = *raster->addJob(std::move(rasterJob));

  lvx::testing::capture([&] {
    ASSERT_EQ(mesh->submit(world.queue()), 0);
    ASSERT_EQ(raster->submit(world.queue()), 0);
  });
  ProductionJob& lowerCase = *mesh->jobs()[0];
  ProductionJob& noRoot = *mesh->jobs()[1];
  ProductionJob& tile = *mesh->jobs()[2];
  editDefinition(lowerCase.definitionFilePath(), [](KVT::ptree& tree) {
    tree.put("JobDefinition.Project.Block.Reconstruction.Production.Job.Type", "tileproduction");
  });
  editDefinition(noRoot.definitionFilePath(), [](KVT::ptree& tree) {
    KVT::ptree renamed;
    renamed.add_child("Definition", tree.get_child("JobDefinition"));
    tree = renamed;
  });

  // Without its views the tile stops before its first tool, whichever tools the build has.
  const fs::path views = recons->directory() / tile.name() / "views.bin";
  ASSERT_TRUE(fs::exists(views));
  fs::remove(views);

  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "TileProduction RasterProduction"});
  EXPECT_EQ(run.exitCode, 0) << run.output;

  const auto feedbackOf = [](const ProductionJob& job) {
    KVT::ptree tree;
    EXPECT_TRUE(KVT::loadPropertyTree(tree, job.feedbackFilePath(), false));
    return std::make_pair(tree.get<std::string>("Feedback.Status", ""),
                          tree.get<std::string>("Feedback.Message", ""));
  };
  const auto logOf = [](const ProductionJob& job) {
    return fs::exists(job.logFilePath()) ? lvx::testing::readContainer(job.logFilePath(), "txt")
                                         : std::string();
  };
  const struct {
    const ProductionJob& job;
    std::string status, message, line;
  } cases[] = {
      {ortho, "Failed", "Incompatible production driver", "Error: Incompatible production driver"},
      {lowerCase, "Failed", "Invalid job type",
       "Error: \"tileproduction\" is not a valid job type"},
      // No message can be sent before the job object exists: the engine's own.
      {noRoot, "Failed", "", "Fatal error: "},
      {tile, "Failed", "Failed during initialization: No such file or directory.",
       "Reconstruction input:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.name());
    const auto [status, message] = feedbackOf(c.job);
    EXPECT_EQ(status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    const std::string log = logOf(c.job);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("Starting LVXReconstruction"), std::string::npos) << log;
  }
  EXPECT_EQ(logOf(noRoot).find("Failed to open message queue"), std::string::npos);
  EXPECT_NE(logOf(tile).find("Error: Failed to copy \"" + views.string() + "\""),
            std::string::npos);

  // The OBJ tile's definition as the worker read it: its folders and the production's frame.
  KVT::ptree definition;
  ASSERT_TRUE(KVT::loadPropertyTree(definition, tile.definitionFilePath(), true));
  const KVT::ptree& options =
      definition.get_child("JobDefinition.Project.Block.Reconstruction.Production.DriverOptions");
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(KVT::parseENUDefinition(recons->internalSRS(), latitude, longitude));
  std::string origin = options.get<std::string>("SRSOrigin");
  std::replace(origin.begin(), origin.end(), ',', ' ');
  const fs::path projectFiles = project.directory() / "Project files";
  const std::string summary =
      "Reconstruction input:\n"
      "-input dir: " +
      (recons->directory() / tile.name()).string() + "\n" +
      "-format: OBJ\n"
      "-base path: " +
      (projectFiles / block->id() / "images").string() + "\n" +
      "-cache path: " + (projectFiles / block->id() / "cache").string() + "\n" +
      "-precision: Highest\n"
      "-closed: false\n"
      "-texture: true\n"
      "-touchup: false\n"
      "-lod type: None\n"
      "-double output: false\n"
      "-local: " +
      tenDigits(latitude) + " " + tenDigits(longitude) +
      "\n-srs: " + options.get<std::string>("SRS") + "\n" + "-srs origin: " + origin + "\n";
  EXPECT_NE(logOf(tile).find(summary), std::string::npos) << summary << "\n" << logOf(tile);
  // The raster job's only message is its refusal.
  EXPECT_EQ(logOf(ortho).find("Initializing"), std::string::npos);
}

}  // namespace
