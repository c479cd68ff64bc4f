// herz-jesus-p8 with its surveyed cameras as the AT: a reconstruction over the facade in a grid of
// tiles with an OBJ, an OSGB (levels of detail), an LVX and a LAS production, made through the
// model and submitted; the built engine starts the built LVXReconstruction on every tile job, and
// readers other than ours open what they wrote.

#include <signal.h>
#include <unistd.h>

#include <CGAL/IO/OBJ.h>
#include <CGAL/Simple_cartesian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "engine/engine_testing.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/job/quick_settings_testing.h"
#include "testing/capture.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using lvx::testing::EngineWorld;
using lvx::testing::HerzJesusProject;

std::vector<fs::path> filesWithExtension(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == extension) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  return found;
}

// The program as the shell finds it on PATH; empty when it is not there.
fs::path onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0)
      return fs::path(folder) / program;
  return {};
}

// OpenSceneGraph's own converter reads the file (and the textures it names) and writes it again.
int osgconv(const fs::path& input, const fs::path& output) {
  static const fs::path program = onPath("osgconv");
  KVT::ChildProcess converter;
  converter.createOutputFile(output.string() + ".log");
  if (program.empty() ||
      !converter.start(false, {program.string(), input.string(), output.string()},
                       input.parent_path()))
    return -1;
  const std::optional<int> code = converter.waitFor(std::chrono::seconds(120));
  if (!code) {
    converter.sendSignal(SIGKILL);
    converter.wait();
    return -1;
  }
  return *code;
}

TEST(TileEngineSurvey, ATiledFacadeInFourFormatsOpensInOtherReaders) {
  // Every tile through every stage, then sixteen exports: many minutes on a software renderer.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY (and LVX_DATASETS) to run the photo survey";
  std::unique_ptr<HerzJesusProject> herz = HerzJesusProject::make(true);
  if (!herz) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  EngineWorld world;
  Project& project = herz->prepared->project;
  const lvx::testing::ProjectSaveRequests saves(project);

  Block* block = herz->prepared->block;
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  ASSERT_TRUE(recons->setSrs("EPSG:32632"));
  recons->setSettings(lvx::testing::quickReconstructionSettings());
  // A grid of two by two cells over the region: every tile costs a whole chain.
  lvx::testing::capture([&] { recons->updateLayout(); });
  const OptionalBox roi = recons->roi().boundingBox();
  ASSERT_TRUE(roi.XMin && roi.XMax && roi.YMin && roi.YMax);
  TilingSettings tiling = recons->tiling();
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = 0.51 * std::max(*roi.XMax - *roi.XMin, *roi.YMax - *roi.YMin);
  tiling.autoOrigin = true;
  recons->setTiling(tiling);
  lvx::testing::capture([&] { recons->updateLayout(); });
  const int tiles = recons->tileCount();
  ASSERT_GE(tiles, 4);

  struct Format {
    const char* driver;
    const char* lodType;  // none: the driver's default
  };
  const Format formats[] = {
      {"OBJ", nullptr}, {"OSGB", "Adaptive"}, {"LVX", nullptr}, {"LAS", nullptr}};
  std::map<std::string, Production*> productions;
  for (const Format& format : formats) {
    Production* production = recons->addProduction(std::make_unique<Production>(recons));
    production->setDriverName(format.driver);
    production->setDestination((world.path() / format.driver).string());
    if (format.lodType) {
      KVT::ptree options = production->driverOptions();
      options.put("LODType", format.lodType);
      production->setDriverOptions(options);
    }
    for (int i = 0; i < tiles; ++i)
      production->addJob(std::make_unique<TileProductionJob>(production, recons->tile(i).name()));
    lvx::testing::capture([&] { ASSERT_EQ(production->submit(world.queue()), 0); });
    productions[format.driver] = production;
  }

  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "TileProduction"}, std::chrono::seconds(3000));
  EXPECT_EQ(run.exitCode, 0) << run.output;

  for (const auto& [driver, production] : productions) {
    SCOPED_TRACE(driver);
    production->updateJobStatuses();
    for (const auto& job : production->jobs())
      EXPECT_EQ(job->status(), JobStatus::Completed)
          << job->name() << ": " << job->feedbackMessage() << " (log " << job->logFilePath() << ")";
    const fs::path scene = production->sceneFilePath();
    if (!scene.empty()) {
      EXPECT_TRUE(fs::exists(scene)) << scene;
    }
  }

  // OBJ: every tile's model through CGAL's reader, a surface of many faces.
  const std::vector<fs::path> objs = filesWithExtension(world.path() / "OBJ", ".obj");
  EXPECT_EQ(objs.size(), std::size_t(tiles));
  for (const fs::path& obj : objs) {
    std::vector<CGAL::Simple_cartesian<double>::Point_3> points;
    std::vector<std::vector<std::size_t>> faces;
    ASSERT_TRUE(CGAL::IO::read_OBJ(obj.string(), points, faces)) << obj;
    EXPECT_GT(points.size(), 100u) << obj;
    EXPECT_GT(faces.size(), 100u) << obj;
  }
  // OSGB: every node of every tile's tree, the paged children included, through osgconv.
  const std::vector<fs::path> nodes = filesWithExtension(world.path() / "OSGB", ".osgb");
  EXPECT_GT(nodes.size(), std::size_t(tiles));
  for (const fs::path& node : nodes)
    EXPECT_EQ(osgconv(node, node.parent_path() / (node.stem().string() + "_copy.osgt")), 0) << node;
  // LVX: a model file per tile.
  EXPECT_GE(filesWithExtension(world.path() / "LVX", ".lvx").size() +
                filesWithExtension(world.path() / "LVX", ".kvt").size(),
            std::size_t(tiles));
  // LAS: every tile's points, with the public header's signature and a point count.
  const std::vector<fs::path> clouds = filesWithExtension(world.path() / "LAS", ".las");
  EXPECT_EQ(clouds.size(), std::size_t(tiles));
  for (const fs::path& cloud : clouds) {
    std::ifstream in(cloud, std::ios::binary);
    std::array<char, 111> header{};
    ASSERT_TRUE(in.read(header.data(), header.size())) << cloud;
    EXPECT_EQ(std::string(header.data(), 4), "LASF") << cloud;
    std::uint32_t points = 0;
    std::memcpy(&points, header.data() + 107, sizeof points);
    EXPECT_GT(points, 100u) << cloud;
  }
}

}  // namespace
