/*
 * Runs the node writer against a stub store and checks the documents it posts, the lines it prints
 * and how it refuses bad input. NodeFixture builds a small quadtree tile, names its nodes, fills
 * the job options and, through write(), captures one node's export. Tests change the options or
 * the tree between construction and write(), then read the store's record of requests. Ids follow
 * from paths: tile 1/4 is node 14, at level 3, with children 141 to 144.
 */
#include "importexport/i3s/node_export.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "geodesy/srs_transformation.h"
#include "importexport/i3s/export_utils.h"
#include "importexport/i3s/i3s_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "testing/capture.h"

using namespace lvx::i3s;
using lvx::kernel::I3SNodeFrame;

namespace {

using lvx::testing::StubStore;

const std::string kTileSystem = "ENU:45.5,6.25";

// Node paths as the worker's file names give them: child k of a node adds the component k + 1.
void nameNodes(KVT::LODNode& node, const std::string& identifier) {
  // Identifiers count from 0 and paths from 1: child 2 of child 0 has the identifier "02" and the
  // path 1/3. One digit stands for one child, so this holds for at most ten children per node.
  // Nodes added later need another call.
  node.outputPath = i3sNodePath(identifier);
  for (std::size_t k = 0; k < node.children.size(); ++k)
    nameNodes(*node.children[k], identifier + std::to_string(k));
}

// The quadtree tile of the writers' tests (8 x 8 m, two textures) in a local frame, exported to
// UTM zone 32.
struct NodeFixture {
  lvx::testing::TileFixture tile;
  // Declared before frame, since members are initialised in the order of declaration and frame is
  // built from this pointer.
  std::shared_ptr<KVT::SRSTransformation> toOutput =
      std::make_shared<KVT::SRSTransformation>(kTileSystem, "EPSG:32632");
  I3SNodeFrame frame{toOutput};
  KVT::TileExportOptions options;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> noImages;

  // The tree is made before the nodes are named, as naming walks it. With the LODType set here a
  // node's sphere comes from its region; a test that wants another value puts it afterwards, which
  // replaces this one.
  NodeFixture(const std::string& url, const std::string& tilePath) {
    tile.makeTree("", "");
    nameNodes(*tile.root, "");
    options.driverOptions.put("AdditionalData.Destination", url);
    options.driverOptions.put("AdditionalData.TilePath", tilePath);
    options.driverOptions.put("LODType", "Adaptive");
  }
  void setParentRegion(const KVT::Box3& box) {
    KVT::ptree& region = options.driverOptions.put("AdditionalData.TileParentRegion.Box3D", "");
    region.put("xMin", box.xmin()), region.put("yMin", box.ymin()), region.put("zMin", box.zmin());
    region.put("xMax", box.xmax()), region.put("yMax", box.ymax()), region.put("zMax", box.zmax());
  }
  // Picks the node's own facets and runs the writer under capture, so that ok is its result and
  // out and err are what it printed. Without textured the model gets an empty image list but keeps
  // tile.textured.
  lvx::testing::Printed write(const KVT::LODNode& node, bool textured = true) {
    const std::vector<KVT::TileFacet> facets = tile.facetsOf(node);
    const KVT::TileModel model{facets, tile.textured, textured ? tile.images : noImages,
                               node,   frame,         options};
    return lvx::testing::capture(
        [&] { return writeI3STileNode(model, transformations, StubStore::quickOptions()); });
  }
  I3SNodeTransformations transformations;  // shared by the nodes, as the driver shares them
};

// The expected value comes from boundingSphere itself, so the tests show which box was chosen, not
// that the sphere's formula is right.
I3SSphere sphereInWgs84(const KVT::Box3& box) {
  const KVT::SRSTransformation toWgs84(kTileSystem, "WGS84");
  return boundingSphere(box, toWgs84);
}

// Four numbers: the centre's three coordinates, then the radius. The ASSERT leaves this helper
// only, not the calling test, but keeps the loop from reading past a short array.
void expectSphere(const nlohmann::json& mbs, const I3SSphere& expected) {
  ASSERT_EQ(mbs.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(mbs[i].get<double>(), expected[i], 1e-9) << i;
}

TEST(I3STileNode, DocumentsOfATileRootInTheirOrder) {
  StubStore store;
  NodeFixture f(store.url(), "1/4");
  const KVT::Box3 parentBox = KVT::makeBox3(-10, -10, -5, 30, 30, 5);
  f.setParentRegion(parentBox);
  const lvx::testing::Printed printed = f.write(*f.tile.root);
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.err, "");
  // rfind with position 0 can match only at the start, which makes this a test for a prefix. The
  // level is the number of path components plus one.
  EXPECT_EQ(printed.out.rfind("Writing node \"1/4\" (id: 14, level: 3)...\n", 0), 0u)
      << printed.out;
  EXPECT_EQ(printed.out.find("untextured mesh"), std::string::npos);
  EXPECT_NE(printed.out.find("\nNb faces: "), std::string::npos);

  EXPECT_EQ(store.requests().front().method, "PUT");
  EXPECT_EQ(store.postedIds(), (std::vector<std::string>{"nodes_14_shared", "nodes_14_resources",
                                                         "nodes_14_features_0", "nodes_14"}));
  const std::vector<nlohmann::json> documents = store.posted();
  const nlohmann::json& node = documents.back();
  EXPECT_EQ(node["level"], 3);
  // The parent is the leaf's parent in the layer's tree, with the sphere of its box.
  EXPECT_EQ(node["parentNode"]["id"], 1);
  EXPECT_EQ(node["parentNode"]["href"], "../1");
  expectSphere(node["parentNode"]["mbs"], sphereInWgs84(parentBox));
  // Not "None": the node's sphere is its region's.
  expectSphere(node["mbs"], sphereInWgs84(KVT::makeBox3(0, 0, -1, 8, 8, 1)));
  std::vector<std::int64_t> children;
  for (const auto& child : node["children"]) children.push_back(child["id"]);
  EXPECT_EQ(children, (std::vector<std::int64_t>{141, 142, 143, 144}));
  EXPECT_EQ(node["features"][0]["lodChildren"], nlohmann::json(children));
  EXPECT_EQ(node["features"][0]["rootFeature"], 0);
  EXPECT_TRUE(node["neighbors"].is_null());  // alone at its level within the tile
  EXPECT_EQ(node["sharedResource"]["href"], "./shared");
  EXPECT_EQ(node["featureData"][0]["href"], "./features/0");
  EXPECT_EQ(node["featureData"][0]["layerContent"][0], "LVXModel");
  EXPECT_EQ(node["geometryData"][0]["href"], "./geometries/0");
  EXPECT_EQ(node["textureData"].size(), 2u);

  const auto created = boost::posix_time::from_iso_extended_string(node["created"]);
  const auto expires = boost::posix_time::from_iso_extended_string(node["expires"]);
  EXPECT_EQ(expires - created, boost::posix_time::hours(366 * 24));
  // The form YYYY-MM-DDThh:mm:ss has 19 characters: no fraction of a second and no zone.
  EXPECT_EQ(node["created"].get<std::string>().size(), 19u);

  // The vertices are written relative to the node's centre.
  const nlohmann::json& feature = documents[2]["featureData"][0];
  const auto& position = feature["geometries"][0]["params"]["vertexAttributes"]["position"];
  EXPECT_GT(position["count"].get<int>(), 0);
}

TEST(I3STileNode, ParentOfATileRoot) {
  // Dropping the last component gives the parent: 1/4 has parent 1, and 1 has the layer's root, id
  // 0. The job's region decides the sphere; without one the parent gets a default centred on 0, 0,
  // 0 with a radius of 10 000 000.
  struct Case {
    std::string tilePath;
    bool parentRegion;
    std::int64_t parentId;
    bool defaultSphere;
  };
  for (const Case& c :
       {Case{"1/4", false, 1, true}, Case{"1", true, 0, false}, Case{"1", false, 0, true}}) {
    SCOPED_TRACE(c.tilePath);
    StubStore store;
    NodeFixture f(store.url(), c.tilePath);
    if (c.parentRegion) f.setParentRegion(KVT::makeBox3(0, 0, 0, 10, 10, 10));
    ASSERT_TRUE(f.write(*f.tile.root).ok);
    const nlohmann::json node = store.posted().back();
    EXPECT_EQ(node["parentNode"]["id"], c.parentId);
    EXPECT_EQ(node["parentNode"]["href"], "../" + std::to_string(c.parentId));
    if (c.defaultSphere)
      expectSphere(node["parentNode"]["mbs"], {0, 0, 0, 10000000.0});
    else
      expectSphere(node["parentNode"]["mbs"], sphereInWgs84(KVT::makeBox3(0, 0, 0, 10, 10, 10)));
  }
}

TEST(I3STileNode, InnerNodeRefersToItsTileNodes) {
  StubStore store;
  NodeFixture f(store.url(), "2");
  const KVT::LODNode& quadrant = *f.tile.root->children[0];
  const lvx::testing::Printed printed = f.write(quadrant);
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.out.rfind("Writing node \"2/1\" (id: 21, level: 3)...\n", 0), 0u);
  const nlohmann::json node = store.posted().back();
  EXPECT_EQ(node["id"], 21);
  EXPECT_EQ(node["parentNode"]["id"], 2);
  // The parent is the tile's root, described by the region it covers, the same box as the root's
  // own sphere in the first test.
  expectSphere(node["parentNode"]["mbs"], sphereInWgs84(KVT::makeBox3(0, 0, -1, 8, 8, 1)));
  // The other three quadrants touch it.
  std::vector<std::int64_t> neighbours;
  for (const auto& n : node["neighbors"]) neighbours.push_back(n["id"]);
  EXPECT_EQ(neighbours, (std::vector<std::int64_t>{22, 23, 24}));
  EXPECT_EQ(node["children"].size(), 4u);
}

TEST(I3STileNode, SphereAndPrecision) {
  StubStore store;
  // LODType "None": the sphere of the mesh's vertices (the whole grid, 0 to 0.25 high).
  NodeFixture f(store.url(), "1");
  f.options.driverOptions.put("LODType", "None");
  ASSERT_TRUE(f.write(*f.tile.root).ok);
  const nlohmann::json node = store.posted().back();
  const I3SSphere mesh = sphereInWgs84(KVT::makeBox3(0, 0, 0, 8, 8, 0.25));
  expectSphere(node["mbs"], mesh);
  // Precision is the level's scale divided by the sphere's diameter; path 1 lies at level 2.
  EXPECT_NEAR(node["precision"].get<double>(), levelScale(2) / (2 * mesh[3]), 1e-9);
  expectSphere(node["features"][0]["mbs"], mesh);

  // Level 16 and radius 0.5 give precision 1; a sphere of radius 0 gives 0.
  for (const auto& [xMax, precision] : std::vector<std::pair<double, double>>{{1, 1}, {0, 0}}) {
    StubStore other;
    // Fifteen components put the node at level 16 and use all fifteen digits an id may have.
    NodeFixture deep(other.url(), "1/1/1/1/1/1/1/1/1/1/1/1/1/1/1");
    // A box of length xMax with no width or height has the radius xMax / 2: 0.5 for 1, and 0 for
    // 0, where the expected precision is 0 and not infinite.
    deep.tile.root->region = lvx::testing::boxRegion(0, 0, 0, xMax, 0, 0);
    deep.tile.root->children.clear();  // their ids would need 16 digits
    ASSERT_TRUE(deep.write(*deep.tile.root).ok);
    const nlohmann::json record = other.posted().back();
    EXPECT_EQ(record["level"], 16);
    EXPECT_EQ(record["precision"].get<double>(), precision);
  }
}

TEST(I3STileNode, RootOfTheLayerHasNoRootFeature) {
  StubStore store;
  NodeFixture f(store.url(), "");
  ASSERT_TRUE(f.write(*f.tile.root).ok);
  const nlohmann::json node = store.posted().back();
  EXPECT_EQ(node["id"], 0);
  // The root writes parentNode as null but leaves rootFeature out altogether, hence contains() for
  // the second.
  EXPECT_TRUE(node["parentNode"].is_null());
  EXPECT_FALSE(node["features"][0].contains("rootFeature"));
}

TEST(I3STileNode, UntexturedAndEmptyNodes) {
  StubStore store;
  NodeFixture f(store.url(), "3");
  const lvx::testing::Printed untextured = f.write(*f.tile.root, false);
  ASSERT_TRUE(untextured.ok);
  // A grid of 8 x 8 cells gives 9 x 9 = 81 vertices and 8 x 8 x 2 = 128 triangles.
  EXPECT_NE(untextured.out.find("untextured mesh\nNb faces: 128\nNb vertices: 81\nNb UV: 0\n"),
            std::string::npos)
      << untextured.out;
  const std::vector<nlohmann::json> documents = store.posted();
  EXPECT_TRUE(documents[0]["materialDefinitions"].contains("UntexturedMaterial"));
  EXPECT_TRUE(documents.back()["textureData"].is_null());

  // The quadrant without facets: its node index alone, so that its parent's reference resolves.
  StubStore empty;
  NodeFixture g(empty.url(), "3");
  KVT::LODNode& nothing = g.tile.root->children[3]->addChild();
  nothing.region = lvx::testing::boxRegion(100, 100, 0, 101, 101, 1);
  // The new node has no path yet; naming again gives it 4/1, which below tile 3 makes id 341.
  nameNodes(*g.tile.root, "");
  const lvx::testing::Printed printed = g.write(nothing, false);
  EXPECT_TRUE(printed.ok) << printed.err;
  EXPECT_NE(printed.out.find("Node 341 has no vertices: its node index is written without "
                             "resources.\n"),
            std::string::npos)
      << printed.out;
  EXPECT_EQ(empty.postedIds(), (std::vector<std::string>{"nodes_341"}));
  const nlohmann::json node = empty.posted().back();
  EXPECT_TRUE(node["geometryData"].is_null());
  EXPECT_FALSE(node.contains("sharedResource"));
}

TEST(I3STileNode, RefusedWithALineAndNothingSent) {
  struct Case {
    std::string name;
    std::function<void(NodeFixture&)> change;
    std::string err;
  };
  // Each change is made to a valid fixture. The first erases the destination together with the
  // path, and the message shows that the path is checked first. The last has sixteen components,
  // one digit more than an id can hold.
  const std::vector<Case> cases = {
      {"no tile path", [](NodeFixture& f) { f.options.driverOptions.erase("AdditionalData"); },
       "Error: the job gives no valid \"TilePath\" for its scene layer node.\n"},
      {"bad tile path",
       [](NodeFixture& f) { f.options.driverOptions.put("AdditionalData.TilePath", "1\\4"); },
       "Error: the job gives no valid \"TilePath\" for its scene layer node.\n"},
      {"no destination",
       [](NodeFixture& f) { f.options.driverOptions.put("AdditionalData.Destination", ""); },
       "Error: the job gives no \"Destination\" for its scene layer.\n"},
      {"16 digits",
       [](NodeFixture& f) {
         f.options.driverOptions.put("AdditionalData.TilePath", "1/1/1/1/1/1/1/1/1/1/1/1/1/1/1/1");
       },
       "Failed to process i3s node id for path: 1111111111111111\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubStore store;
    NodeFixture f(store.url(), "1");
    c.change(f);
    const lvx::testing::Printed printed = f.write(*f.tile.root);
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, c.err);
    EXPECT_TRUE(store.requests().empty());
  }
}

TEST(I3STileNode, AFailingPostLeavesNoNodeIndex) {
  // The first, second or last post fails.
  for (const std::size_t failing : {1u, 2u, 4u}) {
    SCOPED_TRACE(failing);
    StubStore store;
    store.fails = [failing](std::size_t n) { return n >= failing; };
    NodeFixture f(store.url(), "1");
    const lvx::testing::Printed printed = f.write(*f.tile.root);
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find("Error: "), std::string::npos);
    // The closing quote in the search text keeps nodes_1_shared and its like from matching. The
    // node index may be sent only when the three documents before it were accepted, which is the
    // case failing = 4.
    for (const auto& request : store.requests())
      if (request.body.find("\"_id\":\"nodes_1\"") != std::string::npos) {
        EXPECT_EQ(failing, 4u);
      }
  }
}

// The character 0 becomes component 1, and so on. An empty identifier gives an empty path but
// still prints its line.
TEST(I3STileFileName, OneComponentPerByteAndALine) {
  const auto printed = lvx::testing::capture([] {
    EXPECT_EQ(i3sTileFileName("012"), std::filesystem::path("1") / "2" / "3");
    EXPECT_EQ(i3sTileFileName(""), std::filesystem::path());
  });
  EXPECT_EQ(printed.out, "Node path created: 1/2/3\nNode path created: \n");
}

}  // namespace
