#include "importexport/i3s/layer_export.h"

#include <gtest/gtest.h>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/i3s_testing.h"
#include "testing/capture.h"

using namespace lvx::i3s;

namespace {

using lvx::testing::I3SProductionFixture;
using lvx::testing::StubStore;

// Nine cells of 100 m in a 3 x 3 grid, row by row, 0 to 30 m high.
std::vector<MasterKernel::TileBox> nineCells() {
  std::vector<MasterKernel::TileBox> boxes;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      boxes.push_back({x * 100.0, y * 100.0, 0, x * 100.0 + 100, y * 100.0 + 100, 30});
  return boxes;
}

struct LayerFixture : I3SProductionFixture {
  explicit LayerFixture(bool georeferenced = true)
      : I3SProductionFixture(nineCells(), {0, 1, 2, 3, 4, 5, 6, 7, 8}, georeferenced) {}

  lvx::testing::Printed write(StubStore& store, const std::string& srs,
                              const std::string& destination = "") {
    production->setDestination(destination.empty() ? store.url() : destination);
    KVT::ptree options;
    options.put("SRS", srs);
    const auto tree = buildI3STopTree(*production);
    return lvx::testing::capture(
        [&] { return writeI3SLayer(*production, options, *tree, StubStore::quickOptions()); });
  }
};

TEST(I3SLayer, RefusedBeforeAnyRequest) {
  struct Case {
    bool georeferenced;
    std::string srs;
    std::string err;
  };
  for (const Case& c : {
           Case{false, "EPSG:4326",
                "Error: the reconstruction is not georeferenced: no I3S scene layer can be "
                "written.\n"},
           Case{true, "WGS84", "Warning: EPSG:0 is not allowed for Indexed I3S scene.\n"},
           Case{true, "", "Warning: EPSG:0 is not allowed for Indexed I3S scene.\n"},
           Case{true, "EPSG:4326x", "Warning: EPSG:0 is not allowed for Indexed I3S scene.\n"},
           Case{true, "EPSG:27700",
                "Error: EPSG:27700 is not allowed for Indexed I3S scene.\n"
                "Warning: EPSG:27700 is not allowed for Indexed I3S scene.\n"},
       }) {
    SCOPED_TRACE(c.srs);
    StubStore store;
    LayerFixture f(c.georeferenced);
    const lvx::testing::Printed printed = f.write(store, c.srs);
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, c.err);
    EXPECT_TRUE(store.requests().empty());
  }
}

TEST(I3SLayer, InnerNodesFirstThenTheLayer) {
  StubStore store;
  LayerFixture f;
  const lvx::testing::Printed printed = f.write(store, "EPSG:2154");
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.err, "Warning: EPSG:2154 is not within I3S specifications.\n");
  const auto requests = store.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/layer");
  EXPECT_EQ(store.postedIds(),
            (std::vector<std::string>{"nodes_0", "nodes_1", "nodes_2", "nodes_3", "nodes_4",
                                      "nodes_5", "nodes_6", "3dSceneLayer_0"}));
  const std::vector<nlohmann::json> documents = store.posted();
  const nlohmann::json& layer = documents.back();
  EXPECT_EQ(layer["name"], "LVXModel");
  const std::string crs = layer["store"]["projectedCRS"];
  EXPECT_EQ(crs.substr(crs.size() - 20), "/def/crs/EPSG/0/2154");
  // The extent (WGS84 degrees) holds every node's sphere centre.
  const auto& extent = layer["store"]["extent"];
  for (std::size_t i = 0; i + 1 < documents.size(); ++i) {
    const auto& mbs = documents[i]["mbs"];
    EXPECT_GE(mbs[0].get<double>(), extent[0].get<double>());
    EXPECT_GE(mbs[1].get<double>(), extent[1].get<double>());
    EXPECT_LE(mbs[0].get<double>(), extent[2].get<double>());
    EXPECT_LE(mbs[1].get<double>(), extent[3].get<double>());
  }
  EXPECT_NEAR(extent[0].get<double>(), 6.25, 0.01);
  EXPECT_NEAR(extent[1].get<double>(), 45.5, 0.01);
  // Sphere centres are the box centres carried into WGS84; radii stay in metres.
  KVT::SRSTransformation toWgs84(f.recons->srs(), "WGS84");
  const KVT::Vec3 centre = toWgs84.transformOrKeep({150, 150, 15});
  EXPECT_NEAR(documents[0]["mbs"][0].get<double>(), centre[0], 1e-9);
  EXPECT_NEAR(documents[0]["mbs"][1].get<double>(), centre[1], 1e-9);
  EXPECT_NEAR(documents[0]["mbs"][3].get<double>(), 0.5 * std::sqrt(300 * 300 * 2 + 30 * 30), 1e-9);
  // Node 1 (tiles 0 and 3) refers to its parent, its leaves and its neighbours.
  const nlohmann::json& node1 = documents[1];
  EXPECT_EQ(node1["parentNode"]["id"], 0);
  EXPECT_EQ(node1["children"].size(), 2u);
  EXPECT_EQ(node1["children"][1]["href"], "../12");
  EXPECT_EQ(node1["neighbors"].size(), 3u);
  EXPECT_TRUE(node1["features"].is_null());
}

TEST(I3SLayer, GeographicCrsIsWrittenWithEscapedSlashes) {
  StubStore store;
  LayerFixture f;
  EXPECT_TRUE(f.write(store, "EPSG:4326").ok);
  const std::string body = store.requests().back().body;
  const std::string escaped = "\\/def\\/crs\\/EPSG\\/0\\/4326\"";
  // Both the geographic and the projected system.
  const std::size_t first = body.find(escaped);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(body.find(escaped, first + 1), std::string::npos);
}

TEST(I3SLayer, AFailingStoreLeavesNoLayerDocument) {
  // The database, the third inner node, or the layer document itself fails.
  for (const std::size_t failing : {0u, 3u, 8u}) {
    SCOPED_TRACE(failing);
    StubStore store;
    store.fails = [failing](std::size_t n) { return n >= failing; };
    LayerFixture f;
    const lvx::testing::Printed printed = f.write(store, "EPSG:4326");
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find("Error: "), std::string::npos);
    for (const auto& request : store.requests())
      if (request.method == "POST" && request.body.find("3dSceneLayer_0") != std::string::npos) {
        EXPECT_EQ(failing, 8u);
      }
  }
}

TEST(I3SLayer, UnwritableDestinationsAreRefusedAndNothingAppearsOnDisk) {
  StubStore store;
  const std::string port = store.url().substr(17, store.url().find('/', 17) - 17);
  for (const std::string& destination : std::vector<std::string>{
           "ftp://127.0.0.1:" + port + "/layer", "layer_folder", "/tmp/layer_folder",
           "http://user:secret@127.0.0.1:" + port + "/layer",
           "http://127.0.0.1:" + std::to_string(lvx::testing::refusedLoopbackPort()) + "/layer"}) {
    SCOPED_TRACE(destination);
    LayerFixture f;
    const auto before = std::distance(std::filesystem::directory_iterator(f.dir.path()),
                                      std::filesystem::directory_iterator());
    const lvx::testing::Printed printed = f.write(store, "EPSG:4326", destination);
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find("Error: "), std::string::npos);
    EXPECT_EQ(printed.err.find("secret"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()),
                            std::filesystem::directory_iterator()),
              before);
    EXPECT_FALSE(std::filesystem::exists("layer_folder"));
  }
  EXPECT_TRUE(store.requests().empty());
}

TEST(I3SAdditionalData, TilePathAndParentBoxOfTheJobsLeaf) {
  LayerFixture f;
  const auto tree = buildI3STopTree(*f.production);
  const MasterKernel::ProductionJob& job = *f.production->jobs()[3];  // cell (0, 1)
  const std::optional<KVT::ptree> data = i3sAdditionalData("http://h/db", *tree, job);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->get<std::string>("Destination"), "http://h/db");
  EXPECT_EQ(data->get<std::string>("TilePath"), "1/2");
  const KVT::ptree& box = data->get_child("TileParentRegion.Box3D");
  std::vector<std::string> keys, values;
  for (const auto& [key, value] : box) keys.push_back(key), values.push_back(value.data());
  EXPECT_EQ(keys, (std::vector<std::string>{"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"}));
  EXPECT_EQ(values, (std::vector<std::string>{"0", "0", "0", "100", "200", "30"}));

  // A production of one tile: the leaf's parent is the root.
  I3SProductionFixture single({{0, 0, 0, 1, 1, 1}}, {0});
  const auto singleTree = buildI3STopTree(*single.production);
  const auto singleData = i3sAdditionalData("d", *singleTree, *single.production->jobs()[0]);
  ASSERT_TRUE(singleData);
  EXPECT_EQ(singleData->get<std::string>("TilePath"), "1");
  EXPECT_EQ(singleData->get<std::string>("TileParentRegion.Box3D.xMax"), "1");
}

TEST(I3SAdditionalData, AJobWithoutALeafFails) {
  I3SProductionFixture f({{0, 0, 0, 1, 1, 1}, {0, 0, 0, NAN, 1, 1}}, {0, 1});
  f.production->addJob(std::make_unique<MasterKernel::TileProductionJob>(f.production, "Gone"));
  std::unique_ptr<I3SProductionTree> tree;
  lvx::testing::capture([&] { tree = buildI3STopTree(*f.production); });
  for (std::size_t job : {1u, 2u}) {
    const lvx::testing::Printed printed = lvx::testing::capture(
        [&] { return i3sAdditionalData("d", *tree, *f.production->jobs()[job]).has_value(); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err.rfind("Error: job ", 0), 0u) << printed.err;
  }
}

}  // namespace
