/*
 * Exercises the driver through whole submissions against a store on loopback, then reads back what
 * the store received and what the job definitions on disk contain. The fixture registers the
 * driver, builds a production of nine tiles and directs it to the store. The cases cover the
 * registry entry, a successful submission, submissions that must fail without leaving a job half
 * submitted, and places requested without finalizing.
 */
#include "importexport/i3s/i3s_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "importexport/i3s/i3s_testing.h"
#include "importexport/i3s/node_index.h"
#include "importexport/i3s/production_tree.h"
#include "jobs/job_queue.h"
#include "kernel/production/output_naming.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"

using namespace lvx::i3s;

namespace {

namespace fs = std::filesystem;
using lvx::testing::StubStore;

// Registration sits in the initializer of a local static, so it runs once per process however many
// tests ask for the driver, and each of them gets the same object.
const MasterKernel::ProductionDriver_private& registeredDriver() {
  static const bool registered = (registerI3SProductionDriver(), true);
  (void)registered;
  return *MasterKernel::ProductionDriverManager::instance().driver("ESRI i3s")->driver();
}

TEST(I3SDriver, TakesThePlaceOfTheRegistrysEntry) {
  const auto& manager = MasterKernel::ProductionDriverManager::instance();
  // Counted before registeredDriver is called, so when this test is the first to register, the
  // comparison below shows that the entry was replaced and not added.
  const std::size_t count = manager.drivers().size();
  const auto* driver = dynamic_cast<const MasterKernel::I3S_productionDriver*>(&registeredDriver());
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(manager.drivers().size(), count);
  EXPECT_EQ(driver->asMeshDriver(), driver);
  EXPECT_EQ(driver->formatKey(), "i3s");
  EXPECT_EQ(driver->productionKind(), 1);
  EXPECT_TRUE(driver->hasCapability("Cap_LOD"));
  KVT::ptree declarations;
  driver->declareOptions(declarations);
  EXPECT_EQ(declarations.get<std::string>("SRS.Default"), "EPSG:4326");
  EXPECT_EQ(driver->outputSubDirectory("http://127.0.0.1:5984/layer", "Tile_0"), fs::path());
  EXPECT_EQ(driver->tileOutputPath("http://127.0.0.1:5984/layer", "Tile_0"), fs::path());
  const auto printed = lvx::testing::capture([&] {
    MasterKernel::TileNodeReference node;
    // Each digit of the node name becomes one path step, counted from 1: "0" gives 1 and "1" gives
    // 2.
    node.node = "01";
    EXPECT_EQ(driver->asMeshDriver()->tileFileName(node), fs::path("1") / "2");
  });
  EXPECT_EQ(printed.out, "Node path created: 1/2\n");
}

// Nine 100 m cells of a georeferenced reconstruction, their jobs in reverse order, in a project
// with a file and a job queue; the layer goes to a stand-in store.
struct SubmissionFixture : lvx::testing::I3SProductionFixture {
  StubStore store;
  lvx::testing::ScopedKernelLog log;

  // Cells run row by row, so Tile_i has x = i % 3 and y = i / 3. Tile_4 is the middle one, from
  // 100 to 200 on both axes.
  static std::vector<MasterKernel::TileBox> nineCells() {
    std::vector<MasterKernel::TileBox> boxes;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        boxes.push_back({x * 100.0, y * 100.0, 0, x * 100.0 + 100, y * 100.0 + 100, 30});
    return boxes;
  }

  // With the jobs reversed, a job's position differs from its tile's index (except for Tile_4), so
  // mixing up the two would show.
  SubmissionFixture() : I3SProductionFixture(nineCells(), {8, 7, 6, 5, 4, 3, 2, 1, 0}, true) {
    // Registered before the production can be submitted, since the driver is found by its name in
    // the registry.
    registeredDriver();
    project.setHasFile(true);
    project.setJobQueuePath(dir / "queue");
    production->setDriverName("ESRI i3s");
    production->setDestination(store.url());
    KVT::ptree options;
    options.put("SRS", "EPSG:32632");
    production->setDriverOptions(options);
  }

  lvx::testing::Printed submit() {
    // submit returns 0 on success; the comparison turns that into the flag the tests read as ok.
    return lvx::testing::capture([&] { return production->submit({}) == 0; });
  }

  // Neither queued nor given a definition.
  static void expectNotSubmitted(MasterKernel::ProductionJob& job) {
    SCOPED_TRACE(job.name());
    job.updateStatus();
    EXPECT_EQ(job.status(), MasterKernel::JobStatus::NotSubmitted);
    EXPECT_FALSE(fs::exists(job.definitionFilePath()));
  }

  // Reads the definition back from the file, so the tests see what was really stored for the job.
  // A missing options branch makes get_child throw and fails the test.
  KVT::ptree definition(const MasterKernel::ProductionJob& job) {
    KVT::ptree tree;
    EXPECT_TRUE(KVT::loadPropertyTree(tree, job.definitionFilePath(), true));
    return tree.get_child("JobDefinition.Project.Block.Reconstruction.Production.DriverOptions");
  }
};

TEST(I3SDriver, SubmissionPostsTheLayerAndGivesEveryJobItsPlace) {
  SubmissionFixture f;
  const lvx::testing::Printed printed = f.submit();
  ASSERT_TRUE(printed.ok) << printed.err;
  const std::vector<std::string> ids = f.store.postedIds();
  ASSERT_FALSE(ids.empty());
  // The layer document is posted after the inner nodes, so its id closes the list.
  EXPECT_EQ(ids.back(), "3dSceneLayer_0");
  // Built once for the submission: one post per inner node, none twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  // A set, so two jobs given the same path would leave fewer than nine entries.
  std::set<std::string> paths;
  for (const auto& job : f.production->jobs()) {
    SCOPED_TRACE(job->name());
    EXPECT_EQ(job->status(), MasterKernel::JobStatus::Pending);
    const KVT::ptree options = f.definition(*job);
    EXPECT_EQ(options.get<std::string>("SRS"), "EPSG:32632");
    EXPECT_EQ(options.get<std::string>("AdditionalData.Destination"), f.store.url());
    paths.insert(options.get<std::string>("AdditionalData.TilePath"));
    EXPECT_TRUE(options.get_child_optional("AdditionalData.TileParentRegion.Box3D.xMin"));
  }
  // One leaf each, that of the tile in a tree built again.
  EXPECT_EQ(paths.size(), 9u);
  // Building again from the same production must lead to the same paths, which is what lets a
  // definition written later agree with nodes already in the store.
  const auto tree = buildI3STopTree(*f.production);
  for (const auto& job : f.production->jobs())
    EXPECT_EQ(f.definition(*job).get<std::string>("AdditionalData.TilePath"),
              i3sNodePathText(tree->findLeaf(job->name())->path));
  // Nothing on disk named after the URL.
  for (const auto& entry : fs::recursive_directory_iterator(f.dir.path()))
    EXPECT_EQ(entry.path().string().find("127.0.0.1"), std::string::npos) << entry.path();
  // A URL taken for a relative path would create a folder of this name in the working directory,
  // outside the tree walked above.
  EXPECT_FALSE(fs::exists("http:"));
}

// A production whose layer cannot be written, or one of whose jobs has no place in the tree, is
// not submitted as if it were.
TEST(I3SDriver, SubmissionFailsWhenTheLayerOrAJobsPlaceCannotBeGiven) {
  {
    SCOPED_TRACE("refused system");
    SubmissionFixture f;
    KVT::ptree options;
    options.put("SRS", "EPSG:27700");
    f.production->setDriverOptions(options);
    const lvx::testing::Printed printed = f.submit();
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find("Warning: EPSG:27700 is not allowed for Indexed I3S scene."),
              std::string::npos);
    // The coordinate system is refused before the store is contacted, so not even the database is
    // created.
    EXPECT_TRUE(f.store.requests().empty());
    for (const auto& job : f.production->jobs()) f.expectNotSubmitted(*job);
  }
  {
    SCOPED_TRACE("store fails the layer document");
    SubmissionFixture f;
    // Request 0 succeeds and each later one gets a 500, so repeated attempts fail as well.
    f.store.fails = [](std::size_t number) { return number > 0; };  // after the database
    const lvx::testing::Printed printed = f.submit();
    EXPECT_FALSE(printed.ok);
    // The store records a request before deciding to fail it, so refused posts are listed here
    // too. The last of them must not be the layer document.
    EXPECT_TRUE(f.store.postedIds().empty() || f.store.postedIds().back() != "3dSceneLayer_0");
    for (const auto& job : f.production->jobs()) f.expectNotSubmitted(*job);
  }
  {
    SCOPED_TRACE("job without a leaf");
    SubmissionFixture f;
    // Index 3 is the box's xMax, 200 for Tile_4. As NaN it leaves the tile without a finite box,
    // and so without a leaf.
    f.recons->d().layout.tiles[4].d().tight[3] = std::numeric_limits<double>::quiet_NaN();
    const lvx::testing::Printed printed = f.submit();
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.err.find("Error: tile Tile_4 has no finite 3D box"), std::string::npos)
        << printed.err;
    // Two messages are expected: one from building the tree, naming the tile, and one from the job
    // that finds no place in it.
    EXPECT_NE(printed.err.find("Error: job Tile_4"), std::string::npos) << printed.err;
    f.expectNotSubmitted(*f.production->job("Tile_4"));
  }
}

// An update submits jobs again without finalizing: each still gets the place it had.
TEST(I3SDriver, AJobDefinitionWrittenWithoutFinalizeGetsTheSamePlace) {
  SubmissionFixture f;
  ASSERT_TRUE(f.submit().ok);
  const MasterKernel::ProductionJob& job = *f.production->job("Tile_5");
  const std::string path = f.definition(job).get<std::string>("AdditionalData.TilePath");
  // Same nine cells but jobs for two of them. The driver still holds the first production's tree,
  // so both the address and the job count (2 against 9) call for a new one.
  lvx::testing::I3SProductionFixture other(SubmissionFixture::nineCells(), {5, 0}, true);
  other.production->setDriverName("ESRI i3s");
  other.production->setDestination(f.store.url());
  KVT::ptree options;
  ASSERT_TRUE(registeredDriver().tileExtraData(*other.production->job("Tile_5"), options));
  // Another production (its tree holds two tiles) gives its own place ...
  EXPECT_NE(options.get<std::string>("AdditionalData.TilePath"), path);
  // ... and the first production its own again.
  KVT::ptree again;
  // The call for the other production replaced the kept tree, so this one has to build the first
  // production's tree anew and still arrive at the same path.
  ASSERT_TRUE(registeredDriver().tileExtraData(job, again));
  EXPECT_EQ(again.get<std::string>("AdditionalData.TilePath"), path);
}

}  // namespace
