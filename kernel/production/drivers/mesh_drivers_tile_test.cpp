#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/production/production_driver.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

using lvx::kernel::I3SNodeFrame;

namespace {

namespace fs = std::filesystem;

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Each mesh driver names the nodes of the fixture tile's quadtree and writes them, as the
// reconstruction worker does, into the job's folder.
class MeshDriverTileTest : public lvx::testing::ModelFormatsTest {
 protected:
  // The nodes' identifiers: the child numbers from the root (empty).
  void nameNodes(const MasterKernel::MeshProductionDriver& driver, KVT::LODNode& node,
                 const std::string& id) {
    node.outputPath = driver.tileFileName({node.level, id, &context});
    for (std::size_t k = 0; k < node.children.size(); ++k)
      nameNodes(driver, *node.children[k], id + std::to_string(k));
  }

  lvx::testing::TempDir dir;
  lvx::testing::TileFixture tile;
  MasterKernel::TileExportContext context;
  KVT::TileExportOptions options;
  I3SNodeFrame frame;
};

TEST_F(MeshDriverTileTest, EachDriverWritesExactlyItsFiles) {
  // The node files of the quadtree below the root, with an extension.
  const auto below = [](const std::string& extension) {
    std::set<std::string> names;
    for (int q = 0; q < 4; ++q) {
      names.insert("T_L15_" + std::to_string(q) + extension);
      for (int s = 0; s < (q < 2 ? 4 : q == 2 ? 2 : 0); ++s)
        names.insert("T_L16_" + std::to_string(q) + std::to_string(s) + extension);
    }
    return names;
  };
  // With the texture files <node>_0.jpg and _1.jpg of every node, or the node's MTL as well.
  const auto withTextures = [](std::set<std::string> names, bool mtl) {
    std::set<std::string> all;
    for (const std::string& name : names) {
      const std::string stem = fs::path(name).stem().string();
      all.insert({name, stem + "_0.jpg", stem + "_1.jpg"});
      if (mtl) all.insert(stem + ".mtl");
    }
    return all;
  };
  const auto plus = [](std::set<std::string> names, const std::string& name) {
    names.insert(name);
    return names;
  };
  const struct {
    const char* key;
    std::set<std::string> files;
  } cases[] = {
      {"OSGB", plus(below(".osgb"), "T.osgb")},
      {"SpacEyes3D", plus(below(".osgb"), "T.osgb")},
      {"LVX", plus(below(".kvt"), "T.lvx")},
      {"LODTreeExport", withTextures(plus(below(".dae"), "T.dae"), false)},
      {"OBJ", withTextures(plus(below(".obj"), "T_L14.obj"), true)},
      {"Internal", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const MasterKernel::ProductionDriver* driver =
        MasterKernel::ProductionDriverManager::instance().driver(c.key);
    ASSERT_NE(driver, nullptr);
    const MasterKernel::MeshProductionDriver* mesh = driver->driver()->asMeshDriver();
    ASSERT_NE(mesh, nullptr);
    const fs::path out = dir / c.key;
    context.lodTreeType = MasterKernel::kLodTreeQuadtree;
    context.tileOutputPath = driver->tileOutputPath(out, "T");
    const fs::path folder = context.tileOutputPath.parent_path();
    ASSERT_EQ(folder, out / "Data" / "T");
    tile.makeTree(folder, ".x");
    nameNodes(*mesh, *tile.root, "");
    for (const KVT::LODNode* node : tile.nodes()) {
      const std::vector<KVT::TileFacet> facets = tile.facetsOf(*node);
      const KVT::TileModel model{facets, tile.textured, tile.images, *node, frame, options};
      const lvx::testing::Printed printed =
          lvx::testing::capture([&] { return mesh->produceTile(model); });
      ASSERT_TRUE(printed.ok) << node->outputPath << printed.err;
    }
    EXPECT_EQ(filesIn(folder), c.files);
  }
}

}  // namespace
