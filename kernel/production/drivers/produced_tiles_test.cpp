#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/Options>
#include <osgDB/ReadFile>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "jobs/job_queue.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/production/production_driver.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scene_contents.h"

using lvx::kernel::I3SNodeFrame;

namespace {

namespace fs = std::filesystem;
using KVT::ptree;

class ProducedTilesTest : public lvx::testing::ModelFormatsTest {};

// The desktop side submits an LVX production; a stand-in for the reconstruction worker reads
// each job's definition, finds the driver by its name and writes every node of the tile with the
// definition's options; the viewer's way in, the scene file, then leads to the tiles and their
// paged children.
TEST_F(ProducedTilesTest, TheWorkerWritesWhatTheDefinitionSaysAndTheSceneFileOpensIt) {
  lvx::testing::ProductionFixture f("LVX");
  lvx::testing::ScopedKernelLog log;
  f.project.setHasFile(true);
  f.project.setJobQueuePath(f.dir / "queue");
  ASSERT_TRUE(KVT::createJobQueue(f.dir / "queue"));
  f.addTile("Tile_1", {0, 0, -1, 8, 8, 1});
  f.addTile("Tile_2", {8, 0, -1, 16, 8, 1});
  {
    lvx::testing::Quiet quiet;
    ASSERT_EQ(f.production->submit({}), 0);
  }

  for (const auto& job : f.production->jobs()) {
    SCOPED_TRACE(job->name());
    ptree definition;
    ASSERT_TRUE(KVT::loadPropertyTree(definition, job->definitionFilePath(), true));
    const ptree& production =
        definition.get_child("JobDefinition.Project.Block.Reconstruction.Production");
    const MasterKernel::ProductionDriver* driver =
        MasterKernel::ProductionDriverManager::instance().driver(
            production.get<std::string>("DriverName"));
    ASSERT_NE(driver, nullptr);
    const MasterKernel::MeshProductionDriver* mesh = driver->driver()->asMeshDriver();
    ASSERT_NE(mesh, nullptr);

    KVT::TileExportOptions options;
    options.driverOptions = production.get_child("DriverOptions");
    ASSERT_EQ(options.driverOptions.get<std::string>("LODType"), "Adaptive");
    MasterKernel::TileExportContext context;
    context.lodTreeType = MasterKernel::kLodTreeAdaptive;
    context.tileOutputPath = driver->tileOutputPath(production.get<std::string>("Destination"),
                                                    production.get<std::string>("Job.Name"));
    lvx::testing::TileFixture tile;
    tile.makeTree(context.tileOutputPath.parent_path(), ".x");
    lvx::testing::nameTileNodes(*mesh, context, *tile.root);
    const I3SNodeFrame frame;
    for (const KVT::LODNode* node : tile.nodes()) {
      const std::vector<KVT::TileFacet> facets = tile.facetsOf(*node);
      const KVT::TileModel model{facets, tile.textured, tile.images, *node, frame, options};
      const auto printed = lvx::testing::capture([&] { return mesh->produceTile(model); });
      ASSERT_TRUE(printed.ok) << node->outputPath << printed.err;
    }
  }

  // Every tile's root named in the scene file, and below it the children it pages in.
  const fs::path scene = f.production->sceneFilePath();
  const std::string arguments = lvx::testing::readContainer(scene, "args");
  const std::regex quoted("\"([^\"]*)\"");
  std::vector<std::string> roots;
  for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), quoted);
       it != std::sregex_iterator(); ++it)
    roots.push_back((*it)[1]);
  ASSERT_EQ(roots, (std::vector<std::string>{"Data/Tile_1/Tile_1.lvx", "Data/Tile_2/Tile_2.lvx"}));
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile((scene.parent_path() / root).string());
    ASSERT_TRUE(node);
    lvx::testing::PagedNodes paged;
    node->accept(paged);
    ASSERT_EQ(paged.found.size(), 4u);  // the four quadrants
    for (osg::PagedLOD* lod : paged.found) {
      // As the pager loads it: the file name with the options the root's read left on the node.
      osg::ref_ptr<osg::Node> child = osgDB::readRefNodeFile(
          lod->getFileName(1), dynamic_cast<osgDB::Options*>(lod->getDatabaseOptions()));
      EXPECT_TRUE(child) << lod->getFileName(1);
    }
  }
}

}  // namespace
