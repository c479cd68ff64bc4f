// A production of four tiles of real photos, written by the suite's own format driver, opened
// the way the viewer opens it: from its scene file on disk, then from a server, paged children
// included, and a second time from the download cache.
#include <gtest/gtest.h>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/datasets.h"
#include "testing/scene_contents.h"
#include "testing/scoped_variable.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/facade_production_testing.h"
#include "viewer/lvx_project.h"
#include "viewer/served_folder_testing.h"
#include "viewer/viewer_log_testing.h"

namespace lvx::viewer {
namespace {

namespace fs = std::filesystem;

struct NodeSummary {
  std::size_t triangles = 0;
  std::set<std::array<int, 2>> textureSizes;
  bool operator==(const NodeSummary& other) const {
    return triangles == other.triangles && textureSizes == other.textureSizes;
  }
};

// Reads every file of the production's tiles through the registry, paged children included;
// the summary of each node read, by the name it was read under.
std::map<std::string, NodeSummary> readTiles(const std::vector<fs::path>& roots) {
  std::map<std::string, NodeSummary> read;
  struct Pending {
    std::string name;
    osg::ref_ptr<const osgDB::Options> options;
  };
  std::vector<Pending> pending;
  for (const fs::path& root : roots) pending.push_back({root.string(), nullptr});
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(next.name, next.options.get());
    if (!node) {
      ADD_FAILURE() << "cannot read " << next.name;
      continue;
    }
    const auto contents = lvx::testing::contentsOf(*node);
    read[next.name] = {contents.triangles.size(), contents.textureSizes};
    struct Paged : osg::NodeVisitor {
      Paged() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
      void apply(osg::PagedLOD& lod) override {
        for (unsigned i = 0; i < lod.getNumFileNames(); ++i)
          if (!lod.getFileName(i).empty())
            found->push_back({lod.getDatabasePath() + lod.getFileName(i),
                              dynamic_cast<const osgDB::Options*>(lod.getDatabaseOptions())});
        traverse(lod);
      }
      std::vector<Pending>* found = nullptr;
    } paged;
    paged.found = &pending;
    node->accept(paged);
  }
  return read;
}

TEST(ProductionOverHttp, FourFacadeTilesFromTheSceneFileOnDiskAndOnAServer) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  lvx::testing::HerzJesusFacade facade;
  ASSERT_EQ(facade.build(*datasets / "herz-jesus-p8"), "");
  lvx::testing::TempDir cacheHome;
  lvx::testing::ScopedVariable cacheVariable("XDG_CACHE_HOME", cacheHome.path().c_str());
  KVT::registerModelFormats();
  osg_curl::registerHttpModelReader();

  // The production: four tiles of the façade side by side, georeferenced in a projected system.
  lvx::testing::ProductionFixture f("LVX", true);
  lvx::testing::ScopedKernelLog log;
  ASSERT_EQ(lvx::testing::writeFacadeProduction(f, facade), "");

  // On disk: the scene file names the four roots with the production's options.
  const fs::path scene = f.production->sceneFilePath();
  LVXProject local;
  ASSERT_TRUE(local.readArguments({scene.string()}, "/elsewhere"));
  std::vector<fs::path> expectedRoots;
  for (int k = 0; k < 4; ++k) {
    const std::string tile = "Tile_" + std::to_string(k);
    expectedRoots.push_back("Data/" + tile + "/" + tile + ".lvx");
  }
  EXPECT_EQ(local.models, expectedRoots);
  EXPECT_EQ(local.baseDirectory, scene.parent_path());
  EXPECT_EQ(local.maxPagedLOD, 200);
  EXPECT_EQ(local.srs, "EPSG:32632");
  EXPECT_EQ(local.srsOrigin, "500000 5400000 100");
  std::vector<fs::path> localRoots;
  for (const fs::path& model : local.models) {
    EXPECT_TRUE(fs::is_regular_file(local.baseDirectory / model)) << model;
    localRoots.push_back(local.baseDirectory / model);
  }
  const std::map<std::string, NodeSummary> onDisk = readTiles(localRoots);
  ASSERT_EQ(onDisk.size(), 12u);  // four roots and their two children each

  // Over the server: the same scene, all tiles from there, then all again from the cache.
  lvx::testing::ServedFolder server(scene.parent_path());
  LVXProject remote;
  lvx::testing::ViewerLogRecorder viewerLog;
  ASSERT_TRUE(remote.readArguments({server.url("/" + scene.filename().string())}, ""));
  EXPECT_TRUE(remote.remote);
  std::vector<fs::path> addresses;
  for (const fs::path& model : expectedRoots) addresses.push_back(server.url("/" + model.string()));
  EXPECT_EQ(remote.models, addresses);
  EXPECT_EQ(remote.srs, "EPSG:32632");

  const int sceneRequests = server.requests();
  const std::map<std::string, NodeSummary> first = readTiles(remote.models);
  osg_curl::CURLReaderWriter::instance()->getCache()->waitUntilIdle();
  EXPECT_EQ(server.requests() - sceneRequests, 12);
  const std::map<std::string, NodeSummary> second = readTiles(remote.models);
  EXPECT_EQ(server.requests() - sceneRequests, 12);
  ASSERT_EQ(first.size(), 12u);
  EXPECT_TRUE(first == second);
  // The same nodes as on disk, by their place in the production.
  for (const auto& [name, summary] : first) {
    const std::string relative = name.substr(server.url("/").size());
    const auto found = onDisk.find((scene.parent_path() / relative).string());
    ASSERT_NE(found, onDisk.end()) << relative;
    EXPECT_TRUE(found->second == summary) << relative;
    EXPECT_GT(summary.triangles, 0u);
    EXPECT_FALSE(summary.textureSizes.empty());
  }
}

}  // namespace
}  // namespace lvx::viewer
