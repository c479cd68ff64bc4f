// The level-of-detail export of a tile of real photos into a scene layer, as a production's
// worker runs it: the production submitted into a real document store (the layer and the tree's
// inner nodes), then ExportMesh with the tile's job options writing every node through the
// registered driver, and the layer walked back from its layer document by the reader written from
// the format's text alone (store_test/walk_layer.js).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "core/gpu_context.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/i3s_driver.h"
#include "importexport/i3s/i3s_testing.h"
#include "importexport/i3s/node_index.h"
#include "importexport/i3s/store_testing.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "reconstruction/export/export_mesh_tool.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/surveyed_view.h"

namespace lvx::reconstruction {
namespace {

// The fixture's georeferenced frame.
constexpr double kLatitude = 45.5, kLongitude = 6.25;

TEST(LODLayerExportTest, FacadeOfRealPhotosThroughTheSceneLayerDriver) {
  const auto datasets = testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  const std::optional<std::filesystem::path> node = testing::storeTestNode();
  if (!node) GTEST_SKIP() << "Node.js or the npm test packages are missing (make deps)";
  const testing::TempDir folder;
  testing::MemoryStore store(*node, folder.path());
  ASSERT_TRUE(store.ready()) << "the document store did not start";
  KVT::registerModelFormats();
  i3s::registerI3SProductionDriver();

  testing::HerzJesusFacade facade;
  ASSERT_EQ(facade.build(*datasets / "herz-jesus-p8"), "");
  const KVT::Box3 bounds = KVT::facetsBoundingBox(facade.facets);
  // One tile, the façade's box grown by a metre, in the reconstruction's frame.
  const MasterKernel::TileBox tileBox{bounds.xmin() - 1, bounds.ymin() - 1, bounds.zmin() - 1,
                                      bounds.xmax() + 1, bounds.ymax() + 1, bounds.zmax() + 1};
  testing::I3SProductionFixture f({tileBox}, {0}, true);
  testing::ScopedKernelLog log;
  f.project.setHasFile(true);
  f.project.setJobQueuePath(f.dir / "queue");
  f.production->setDriverName("ESRI i3s");
  const std::string url = store.url("/facade");
  f.production->setDestination(url);
  KVT::ptree options;
  options.put("SRS", "EPSG:32632");
  options.put("LODType", "Quadtree");
  f.production->setDriverOptions(options);
  const testing::Printed submitted =
      testing::capture([&] { return f.production->submit({}) == 0; });
  ASSERT_TRUE(submitted.ok) << submitted.err;
  ASSERT_EQ(f.production->jobs().size(), 1u);
  // The worker's view: the deciphered definition alone.
  KVT::ptree definition;
  ASSERT_TRUE(
      KVT::loadPropertyTree(definition, f.production->jobs()[0]->definitionFilePath(), true));
  const KVT::ptree production =
      definition.get_child("JobDefinition.Project.Block.Reconstruction.Production", {});
  const std::string tilePath =
      production.get<std::string>("DriverOptions.AdditionalData.TilePath", "");
  const std::optional<i3s::I3SNodePath> path = i3s::parseI3SNodePath(tilePath);
  ASSERT_TRUE(path) << tilePath;
  const std::int64_t tileRoot = *i3s::i3sNodeIdAndLevel(*path).id;

  KVT::Views views;
  for (std::size_t k = 0; k < facade.cameras.size(); ++k) {
    KVT::View view = testing::surveyedView(int(k), facade.cameras[k]);
    view.baseDirectory = *datasets / "herz-jesus-p8" / "images";
    views.insert(view);
  }
  ExportMesh::Options tool;
  ExportMesh::Inputs inputs;
  inputs.views = &views;
  inputs.mesh = &facade.polyhedron;
  inputs.textureTable = &facade.textured;
  inputs.textureImages = &facade.images;
  tool.roi =
      testing::boxRegion(tileBox[0], tileBox[1], tileBox[2], tileBox[3], tileBox[4], tileBox[5]);
  tool.outputPath = folder.path() / "Tile_0.i3s";
  tool.driverName = production.get<std::string>("DriverName", "");
  tool.driverOptions = production.get_child("DriverOptions", {});
  tool.enuOrigin = "45.5 6.25";
  tool.targetSRS = tool.driverOptions.get<std::string>("SRS", "");
  const testing::Printed printed = testing::capture([&] { return ExportMesh::run(inputs, tool); });
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(
      printed.out, summary, std::regex("level (\\d+) to (\\d+), (\\d+) nodes, (\\d+) leaf nodes")))
      << printed.out;
  const int levels = std::stoi(summary[2]) - std::stoi(summary[1]) + 1;
  EXPECT_GE(levels, 3);
  // The temporary views are gone; nothing else was written beside the output.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "tmp_texture_Tile_0"));

  const std::optional<nlohmann::json> walk =
      testing::runStoreReader(*node, folder.path(), "walk_layer.js", {url});
  ASSERT_TRUE(walk);
  EXPECT_EQ((*walk)["errors"], nlohmann::json::array()) << (*walk)["errors"].dump(1);
  const nlohmann::json& nodes = (*walk)["nodes"];
  ASSERT_TRUE(nodes.contains(std::to_string(tileRoot)));

  // The tile's nodes, from its root down: one depth of the layer per level of the export.
  const KVT::SRSTransformation toLayer(KVT::makeENUDefinition(kLatitude, kLongitude), "EPSG:32632");
  KVT::Box3 layerBox;  // the façade's box in the layer's system, grown by 10 cm
  {
    std::vector<KVT::Vec3> corners;
    for (int c = 0; c < 8; ++c)
      corners.push_back(toLayer.transformOrKeep({c & 1 ? bounds.xmax() : bounds.xmin(),
                                                 c & 2 ? bounds.ymax() : bounds.ymin(),
                                                 c & 4 ? bounds.zmax() : bounds.zmin()}));
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min_element(corners.begin(), corners.end(),
                               [i](const auto& a, const auto& b) { return a[i] < b[i]; })
                  ->
                  operator[](i) -
              0.1;
      hi[i] = std::max_element(corners.begin(), corners.end(),
                               [i](const auto& a, const auto& b) { return a[i] < b[i]; })
                  ->
                  operator[](i) +
              0.1;
    }
    layerBox = KVT::makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  }
  const KVT::SRSTransformation layerToEcef("EPSG:32632", "EPSG:4978");
  const KVT::SRSTransformation wgs84ToEcef("WGS84", "EPSG:4978");
  std::map<int, std::size_t> trianglesAtDepth;
  std::vector<std::pair<std::int64_t, int>> queue{{tileRoot, 0}};
  std::size_t tileNodes = 0;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto [id, depth] = queue[i];
    const nlohmann::json& record = nodes.at(std::to_string(id));
    ++tileNodes;
    for (const auto& child : record["children"])
      queue.push_back({child.get<std::int64_t>(), depth + 1});
    if (!record["hasResources"].get<bool>()) continue;
    trianglesAtDepth[depth] += record["triangleCount"].get<std::size_t>();
    // Every vertex where the façade is, in the layer's system.
    const std::vector<double> positions = record["positions"].get<std::vector<double>>();
    for (std::size_t j = 0; j + 2 < positions.size(); j += 3)
      ASSERT_TRUE(positions[j] >= layerBox.xmin() && positions[j] <= layerBox.xmax() &&
                  positions[j + 1] >= layerBox.ymin() && positions[j + 1] <= layerBox.ymax() &&
                  positions[j + 2] >= layerBox.zmin() && positions[j + 2] <= layerBox.zmax())
          << id << " " << j / 3;
    // ... and inside the sphere of the node and of every ancestor up to the layer's root.
    for (std::size_t j = 0; j + 2 < positions.size(); j += 3) {
      const KVT::Vec3 v =
          layerToEcef.transformOrKeep({positions[j], positions[j + 1], positions[j + 2]});
      const auto outside = lvx::testing::sphereLeavingOut(nodes, id, v, wgs84ToEcef);
      ASSERT_FALSE(outside) << "vertex " << j / 3 << " of " << id << " outside " << *outside;
    }
    // Each node with facets is textured from the rendered views.
    std::size_t textures = 0;
    for (const auto& component : record["components"])
      if (!component["textureID"].get<std::string>().empty()) {
        ++textures;
        EXPECT_GT(
            record["textures"][component["textureID"].get<std::string>()].get<std::string>().size(),
            100u)
            << id;
      }
    if (record["triangleCount"].get<std::size_t>() > 0) {
      EXPECT_GE(textures, 1u) << id;
    }
  }
  EXPECT_EQ(tileNodes, std::size_t(std::stoi(summary[3])));
  ASSERT_EQ(int(trianglesAtDepth.size()), levels);
  // Facet counts fall from the deepest level to the root.
  for (auto depth = std::next(trianglesAtDepth.begin()); depth != trianglesAtDepth.end(); ++depth)
    EXPECT_LE(std::prev(depth)->second, depth->second) << depth->first;
  EXPECT_LT(trianglesAtDepth.begin()->second, trianglesAtDepth.rbegin()->second);
}

}  // namespace
}  // namespace lvx::reconstruction
