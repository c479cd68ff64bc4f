// A whole scene layer written into a real document store as a user's production writes it: the
// production submitted through the model (the registered driver posts the layer and the node
// tree's inner nodes, every job definition gets its tile's place), then every level-of-detail
// node of every tile written by the driver found by the definition's name, with the definition's
// options, as the worker does. One tile is herz-jesus-p8's façade textured from the photos. A
// reader written from the format's text alone (store_test/walk_layer.js) walks the layer from its
// layer document by hrefs only.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/i3s_driver.h"
#include "importexport/i3s/i3s_testing.h"
#include "importexport/i3s/node_index.h"
#include "importexport/i3s/store_testing.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"

using namespace lvx::i3s;
using lvx::kernel::I3SNodeFrame;

namespace {

using lvx::testing::TileFixture;

constexpr int kColumns = 5, kRows = 4;
constexpr std::size_t kUntexturedTile = 3, kEmptyTile = 7, kFacadeTile = 12;

// 100 m tiles of a 5 x 4 grid, 30 m high, in the reconstruction's ENU frame.
std::vector<MasterKernel::TileBox> tileBoxes() {
  std::vector<MasterKernel::TileBox> boxes;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x)
      boxes.push_back({x * 100.0, y * 100.0, 0, x * 100.0 + 100, y * 100.0 + 100, 30});
  return boxes;
}

// The driver names the nodes from their identifiers (the child numbers from the tile's root).
void nameNodes(const MasterKernel::MeshProductionDriver& driver, KVT::LODNode& node,
               const std::string& identifier) {
  node.outputPath = driver.tileFileName({node.level, identifier, nullptr});
  for (std::size_t k = 0; k < node.children.size(); ++k)
    nameNodes(driver, *node.children[k], identifier + std::to_string(k));
}

// A tree of halves over the box: each node's two children split it across its longest side.
void splitInHalves(KVT::LODNode& node, int levels) {
  if (levels == 0) return;
  const KVT::Box3& box = node.region.cuboid;
  const double extent[3] = {box.xmax() - box.xmin(), box.ymax() - box.ymin(),
                            box.zmax() - box.zmin()};
  const int axis = int(std::max_element(extent, extent + 3) - extent);
  for (int half = 0; half < 2; ++half) {
    double lo[3] = {box.xmin(), box.ymin(), box.zmin()},
           hi[3] = {box.xmax(), box.ymax(), box.zmax()};
    (half == 0 ? hi : lo)[axis] = lo[axis] + extent[axis] / 2;
    KVT::LODNode& child = node.addChild();
    child.region = lvx::testing::boxRegion(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    splitInHalves(child, levels - 1);
  }
}

// What the test knows of one written node.
struct WrittenNode {
  std::size_t tile = 0;
  KVT::Mesh mesh;
  std::vector<KVT::Vec3> layerPositions;  // the mesh carried into the layer's system
  std::optional<std::int64_t> parentId;   // of the tile node's parent, inside the tile
};

// One tile of the layout, in an ENU frame at the tile's corner and inside the tile's box: the
// writers' test tile (8 x 8 m, three levels), or herz-jesus-p8's façade under a three-level tree
// of halves.
struct TileContent {
  std::shared_ptr<KVT::SRSTransformation> toLayer;
  std::unique_ptr<TileFixture> grid;
  std::unique_ptr<lvx::testing::HerzJesusFacade> facade;
  std::unique_ptr<KVT::LODNode> facadeRoot;
  const std::vector<KVT::TileFacet>* facets = nullptr;
  const KVT::TexturedPolyhedron* textured = nullptr;
  const std::vector<KVT::Image<KVT::RGB<unsigned char>>>* images = nullptr;
  KVT::LODNode* root = nullptr;

  TileContent(const MasterKernel::MeshProductionDriver& driver, const std::string& frame,
              const std::string& layerSystem,
              std::unique_ptr<lvx::testing::HerzJesusFacade> photos = nullptr)
      : toLayer(std::make_shared<KVT::SRSTransformation>(frame, layerSystem)),
        facade(std::move(photos)) {
    if (facade) {
      facadeRoot = std::make_unique<KVT::LODNode>();
      facadeRoot->level = 14;
      facadeRoot->region.kind = KVT::Region::Box3D;
      facadeRoot->region.cuboid = KVT::facetsBoundingBox(facade->facets);
      splitInHalves(*facadeRoot, 2);
      facets = &facade->facets, textured = &facade->textured, images = &facade->images;
      root = facadeRoot.get();
    } else {
      grid = std::make_unique<TileFixture>();
      grid->makeTree("", "");
      facets = &grid->facets, textured = &grid->textured, images = &grid->images;
      root = grid->root.get();
    }
    lvx::testing::Quiet quiet;  // the driver prints each node's path
    nameNodes(driver, *root, "");
    quiet.finish();
    bound(*root);
  }

  // The root first, then breadth first.
  std::vector<const KVT::LODNode*> nodes() const {
    std::vector<const KVT::LODNode*> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
      for (const auto& child : all[i]->children) all.push_back(child.get());
    return all;
  }

  // The facets in the node's region (all of them for the root).
  std::vector<KVT::TileFacet> facetsOf(const KVT::LODNode& node) const {
    if (!node.parent) return *facets;
    std::vector<KVT::TileFacet> inside;
    KVT::facetsInRegion(*facets, node.region, inside);
    return inside;
  }

  // What bounds a node's content: the box of its facets, which may reach beyond its region.
  void bound(KVT::LODNode& node) {
    const std::vector<KVT::TileFacet> inside = facetsOf(node);
    if (!inside.empty()) {
      node.boundingRegion.kind = KVT::Region::Box3D;
      node.boundingRegion.cuboid = KVT::facetsBoundingBox(inside);
    }
    for (auto& child : node.children) bound(*child);
  }
};

// herz-jesus-p8's façade moved to (20, 20, 2) in its tile's frame; nothing without the photo sets.
std::unique_ptr<lvx::testing::HerzJesusFacade> facadeTile() {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) return nullptr;
  auto facade = std::make_unique<lvx::testing::HerzJesusFacade>();
  const std::string failure = facade->build(*datasets / "herz-jesus-p8");
  EXPECT_EQ(failure, "");
  if (!failure.empty()) return nullptr;
  const KVT::Box3 box = KVT::facetsBoundingBox(facade->facets);
  EXPECT_LT(std::max({box.xmax() - box.xmin(), box.ymax() - box.ymin(), box.zmax() - box.zmin()}),
            25.0);
  facade->translate({20 - box.xmin(), 20 - box.ymin(), 2 - box.zmin()});
  return facade;
}

class StoreLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = lvx::testing::storeTestNode();
    if (!node_) GTEST_SKIP() << "Node.js or the npm test packages are missing (make deps)";
    store_ = std::make_unique<lvx::testing::MemoryStore>(*node_, folder_.path());
    ASSERT_TRUE(store_->ready()) << "the document store did not start";
    registerI3SProductionDriver();
  }

  // Exports one node of a tile with the job's options; the node's facets only, and for a
  // textured tile the texture records of those facets.
  void writeNode(const MasterKernel::MeshProductionDriver& driver, const TileContent& content,
                 const KVT::LODNode& lod, const KVT::ptree& options, std::size_t tileIndex,
                 bool textured, bool empty) {
    const std::vector<KVT::TileFacet> facets =
        empty ? std::vector<KVT::TileFacet>() : content.facetsOf(lod);
    KVT::TexturedPolyhedron textures;
    textures.textureMaps = content.textured->textureMaps;
    // The node's own texture coordinates, renumbered in order of first use.
    const std::set<KVT::TileFacet> inNode(facets.begin(), facets.end());
    std::map<std::uint32_t, std::uint32_t> renumbered;
    for (KVT::FacetTexture record : content.textured->facetTextures) {
      if (!inNode.count(record.facet)) continue;
      if (record.texture >= 0)
        for (std::uint32_t& uv : record.uvs) {
          const auto [at, added] =
              renumbered.emplace(uv, static_cast<std::uint32_t>(textures.uvs.size()));
          if (added) textures.uvs.push_back(content.textured->uvs[uv]);
          uv = at->second;
        }
      textures.facetTextures.push_back(record);
    }
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>> noImages;
    const I3SNodeFrame frame(content.toLayer);
    KVT::TileExportOptions exportOptions;
    exportOptions.driverOptions = options;
    const KVT::TileModel model{facets, textures, textured ? *content.images : noImages,
                               lod,    frame,    exportOptions};
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { return driver.produceTile(model); });
    ASSERT_TRUE(printed.ok) << printed.err;

    I3SNodePath path = *parseI3SNodePath(options.get<std::string>("AdditionalData.TilePath"));
    const I3SNodePath relative = *i3sNodePathOf(lod);
    path.insert(path.end(), relative.begin(), relative.end());
    WrittenNode& written = written_[*i3sNodeIdAndLevel(path).id];
    written = WrittenNode();
    written.tile = tileIndex;
    ASSERT_TRUE(model.toMesh(written.mesh));
    for (const KVT::Vec3& p : written.mesh.positions)
      written.layerPositions.push_back(content.toLayer->transformOrKeep(p));
  }

  // The definition's production and its registered mesh driver.
  static const MasterKernel::MeshProductionDriver* definitionDriver(const KVT::ptree& production) {
    const MasterKernel::ProductionDriver* driver =
        MasterKernel::ProductionDriverManager::instance().driver(
            production.get<std::string>("DriverName", ""));
    return driver ? driver->driver()->asMeshDriver() : nullptr;
  }

  // Submission and worker for a layer in the EPSG system of the code; returns the walk.
  std::optional<nlohmann::json> writeAndWalk(int code, const std::string& url) {
    written_.clear();
    lvx::testing::I3SProductionFixture f(
        tileBoxes(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, true);
    lvx::testing::ScopedKernelLog log;
    f.project.setHasFile(true);
    f.project.setJobQueuePath(f.dir / "queue");
    f.production->setDriverName("ESRI i3s");
    f.production->setDestination(url);
    const std::string layerSystem = "EPSG:" + std::to_string(code);
    KVT::ptree options;
    options.put("SRS", layerSystem);
    options.put("LODType", "Adaptive");
    f.production->setDriverOptions(options);
    const lvx::testing::Printed submitted =
        lvx::testing::capture([&] { return f.production->submit({}) == 0; });
    EXPECT_TRUE(submitted.ok) << submitted.err;
    if (!submitted.ok) return std::nullopt;

    const KVT::SRSTransformation toWgs84(f.recons->srs(), "WGS84");
    tilePaths_.clear();
    jobOptions_.clear();
    for (std::size_t i = 0; i < f.production->jobs().size(); ++i) {
      const MasterKernel::ProductionJob& job = *f.production->jobs()[i];
      SCOPED_TRACE(job.name());
      EXPECT_EQ(job.name(), "Tile_" + std::to_string(i));
      // The worker's view: the deciphered definition alone.
      KVT::ptree definition;
      EXPECT_TRUE(KVT::loadPropertyTree(definition, job.definitionFilePath(), true));
      const KVT::ptree production =
          definition.get_child("JobDefinition.Project.Block.Reconstruction.Production", {});
      const MasterKernel::MeshProductionDriver* driver = definitionDriver(production);
      EXPECT_NE(driver, nullptr);
      if (!driver) return std::nullopt;
      const KVT::ptree jobOptions = production.get_child("DriverOptions", {});
      EXPECT_EQ(jobOptions.get<std::string>("AdditionalData.Destination", ""), url);
      const std::string tilePath = jobOptions.get<std::string>("AdditionalData.TilePath", "");
      EXPECT_TRUE(parseI3SNodePath(tilePath)) << tilePath;
      const KVT::ptree parent = jobOptions.get_child("AdditionalData.TileParentRegion", {});
      for (const char* bound : {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"})
        EXPECT_TRUE(parent.get_optional<double>(std::string("Box3D.") + bound)) << bound;
      tilePaths_.push_back(tilePath);
      jobOptions_.push_back(jobOptions);

      const MasterKernel::TileBox& box = tileBoxes()[i];
      const KVT::Vec3 corner = toWgs84.transformOrKeep({box[0], box[1], 0});
      const std::string frame = KVT::makeENUDefinition(corner[1], corner[0]);
      std::unique_ptr<lvx::testing::HerzJesusFacade> photos;
      if (i == kFacadeTile) photos = facadeTile();
      facadeWritten_ = facadeWritten_ || photos != nullptr;
      const TileContent content(*driver, frame, layerSystem, std::move(photos));
      for (const KVT::LODNode* lod : content.nodes()) {
        writeNode(*driver, content, *lod, jobOptions, i, i != kUntexturedTile, i == kEmptyTile);
        if (::testing::Test::HasFatalFailure()) return std::nullopt;
      }
    }
    return lvx::testing::runStoreReader(*node_, folder_.path(), "walk_layer.js", {url});
  }

  void checkWalk(const nlohmann::json& walk, const std::string& layerSystem) {
    EXPECT_EQ(walk["errors"], nlohmann::json::array()) << walk["errors"].dump(1);
    const nlohmann::json& nodes = walk["nodes"];
    KVT::SRSTransformation layerToEcef(layerSystem, "EPSG:4978");
    KVT::SRSTransformation wgs84ToEcef("WGS84", "EPSG:4978");
    const bool geographic = layerSystem == "EPSG:4326";
    std::size_t tileNodes = 0, textures = 0, facadeTextures = 0;
    for (const auto& [key, node] : nodes.items()) {
      const std::int64_t id = std::stoll(key);
      // The extent holds every sphere centre.
      EXPECT_GE(node["mbs"][0].get<double>(), walk["extent"][0].get<double>()) << id;
      EXPECT_GE(node["mbs"][1].get<double>(), walk["extent"][1].get<double>()) << id;
      EXPECT_LE(node["mbs"][0].get<double>(), walk["extent"][2].get<double>()) << id;
      EXPECT_LE(node["mbs"][1].get<double>(), walk["extent"][3].get<double>()) << id;
      const auto found = written_.find(id);
      if (found == written_.end()) {
        EXPECT_FALSE(node["hasResources"].get<bool>()) << id;  // an inner node of the tree
        EXPECT_FALSE(node["children"].empty()) << id;
        continue;
      }
      ++tileNodes;
      const WrittenNode& written = found->second;
      if (written.mesh.positions.empty()) {
        EXPECT_FALSE(node["hasResources"].get<bool>()) << id;
        continue;
      }
      ASSERT_TRUE(node["hasResources"].get<bool>()) << id;
      EXPECT_EQ(node["lodChildren"], node["children"]) << id;
      EXPECT_EQ(node["vertexCount"], written.mesh.positions.size()) << id;
      EXPECT_EQ(node["triangleCount"], written.mesh.faces.size()) << id;
      // An untextured mesh is written with one texture coordinate that all its faces use.
      EXPECT_EQ(node["uvCount"], std::max<std::size_t>(written.mesh.uvs.size(), 1)) << id;
      const std::vector<double> positions = node["positions"].get<std::vector<double>>();
      ASSERT_EQ(positions.size(), 3 * written.layerPositions.size()) << id;
      for (std::size_t j = 0; j < written.layerPositions.size(); ++j) {
        const KVT::Vec3& expected = written.layerPositions[j];
        const KVT::Vec3 read{positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]};
        // 1 cm, in degrees for a geographic layer.
        const double horizontal = geographic ? 1e-7 : 0.01;
        ASSERT_NEAR(read[0], expected[0], horizontal) << id << " " << j;
        ASSERT_NEAR(read[1], expected[1], horizontal) << id << " " << j;
        ASSERT_NEAR(read[2], expected[2], 0.01) << id << " " << j;
        // Inside the sphere of the node and of every ancestor.
        const KVT::Vec3 vertex = layerToEcef.transformOrKeep(read);
        const auto outside = lvx::testing::sphereLeavingOut(nodes, id, vertex, wgs84ToEcef);
        ASSERT_FALSE(outside) << "vertex " << j << " of " << id << " outside " << *outside;
      }
      // Textures decode to their size, close to the input.
      for (const auto& component : node["components"]) {
        const std::string texture = component["textureID"];
        if (texture.empty()) continue;
        const auto& material = written.mesh.materials.at(component["id"].get<std::size_t>());
        EXPECT_GE(lvx::testing::jpegPsnr(material.texture, node["textures"][texture]), 30.0)
            << id << " " << texture;
        ++textures;
        facadeTextures += written.tile == kFacadeTile;
      }
      if (written.tile == kUntexturedTile) {
        EXPECT_EQ(node["materials"], nlohmann::json::array({"UntexturedMaterial"})) << id;
      }
    }
    EXPECT_EQ(tileNodes, written_.size());
    if (facadeWritten_) {
      EXPECT_GE(facadeTextures, 2u);
    }
    EXPECT_GE(textures, 2 * (tileBoxes().size() - 2));
    // Tile roots sit at the tree's leaves: a tile root's parent is the leaf's parent.
    for (const std::string& text : tilePaths_) {
      const I3SNodePath path = *parseI3SNodePath(text);
      const nlohmann::json& root = nodes.at(std::to_string(*i3sNodeIdAndLevel(path).id));
      EXPECT_EQ(root["parent"], *i3sNodeIdAndLevel(I3SNodePath(path.begin(), path.end() - 1)).id)
          << text;
    }
  }

  lvx::testing::TempDir folder_;
  std::optional<std::filesystem::path> node_;
  std::unique_ptr<lvx::testing::MemoryStore> store_;
  std::map<std::int64_t, WrittenNode> written_;
  std::vector<std::string> tilePaths_;
  std::vector<KVT::ptree> jobOptions_;
  bool facadeWritten_ = false;
};

TEST_F(StoreLayerTest, WholeLayerReadBackByItsHrefsInTwoSystems) {
  const std::string url = store_->url("/layer_utm");
  const std::optional<nlohmann::json> walk = writeAndWalk(32632, url);
  ASSERT_TRUE(walk);
  checkWalk(*walk, "EPSG:32632");
  if (!facadeWritten_) std::cout << "The photo sets are not here: no façade tile." << std::endl;
  const std::size_t nodeCount = (*walk)["nodes"].size();

  // Exporting a tile again with another mesh (untextured now) replaces its nodes.
  lvx::testing::I3SProductionFixture f(tileBoxes(), {0}, true);
  const std::int64_t tileRoot = *i3sNodeIdAndLevel(*parseI3SNodePath(tilePaths_[0])).id;
  const auto* driver = MasterKernel::ProductionDriverManager::instance().driver("ESRI i3s");
  ASSERT_TRUE(driver && driver->driver()->asMeshDriver());
  const KVT::SRSTransformation toWgs84(f.recons->srs(), "WGS84");
  const KVT::Vec3 corner = toWgs84.transformOrKeep({0, 0, 0});
  const TileContent content(*driver->driver()->asMeshDriver(),
                            KVT::makeENUDefinition(corner[1], corner[0]), "EPSG:32632");
  for (const KVT::LODNode* lod : content.nodes())
    writeNode(*driver->driver()->asMeshDriver(), content, *lod, jobOptions_[0], 0, false, false);
  const std::optional<nlohmann::json> again =
      lvx::testing::runStoreReader(*node_, folder_.path(), "walk_layer.js", {url});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["nodes"].size(), nodeCount);
  checkWalk(*again, "EPSG:32632");
  EXPECT_EQ((*again)["nodes"][std::to_string(tileRoot)]["materials"],
            nlohmann::json::array({"UntexturedMaterial"}));

  // The same layer in geographic coordinates has the same structure and counts.
  const std::optional<nlohmann::json> geographic = writeAndWalk(4326, store_->url("/layer_wgs84"));
  ASSERT_TRUE(geographic);
  checkWalk(*geographic, "EPSG:4326");
  ASSERT_EQ((*walk)["nodes"].size(), (*geographic)["nodes"].size());
  for (const auto& [id, node] : (*walk)["nodes"].items()) {
    const nlohmann::json& other = (*geographic)["nodes"][id];
    EXPECT_EQ(node["children"], other["children"]) << id;
    EXPECT_EQ(node["neighbours"], other["neighbours"]) << id;
    EXPECT_EQ(node["level"], other["level"]) << id;
    EXPECT_EQ(node.value("vertexCount", -1), other.value("vertexCount", -1)) << id;
    EXPECT_EQ(node.value("triangleCount", -1), other.value("triangleCount", -1)) << id;
  }
}

}  // namespace
