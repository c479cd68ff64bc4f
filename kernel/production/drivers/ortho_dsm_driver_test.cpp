/*
 * Exercises the Orthophoto/DSM driver as the driver manager hands it out: which files in a folder
 * shared by several jobs belong to one job, the defaults it proposes, the level and equalization
 * it derives from stored options, tile reset and output paths. The first test works on real
 * rasters, so the shell must be able to find gdal_translate. The other tests build a
 * ProductionFixture for each case, so that options stored for one case do not reach the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/property_tree_xml.h"
#include "kernel/production/drivers/driver_testing.h"
#include "kernel/production/polygon_regions.h"
#include "kernel/production/production_driver.h"
#include "testing/capture.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using lvx::testing::ProductionFixture;
using lvx::testing::runShellCommand;
using lvx::testing::shellQuoted;

// The manager's entry is dereferenced unchecked, so the driver has to be registered before a test
// calls this. The result is the driver behind the entry, whose methods the tests call directly.
const MasterKernel::ProductionDriver_private& orthoDriver() {
  return *MasterKernel::ProductionDriverManager::instance().driver("Orthophoto/DSM")->driver();
}

// Rasters of several jobs side by side, as the raster program leaves them: GeoTIFF with world
// files, JPEG with world files and XYZ, made by the GIS library's translator from one small grid.
class OrthoDSMOutputs : public ::testing::Test {
 protected:
  // Tile_10 and Tile_1x begin with the name Tile_1, and TILE_1 differs from it in case only, so
  // matching by bare prefix or by exact case would each give a wrong set.
  void SetUp() override {
    lvx::testing::writeFile(dir / "grid.asc",
                            "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n");
    translate("-of GTiff -co TFW=YES", "Tile_1.tif");
    translate("-of GTiff -co TFW=YES", "Tile_10.tif");
    // The output type is forced to Byte because the grid's own type need not be one that JPEG can
    // store.
    translate("-of JPEG -co WORLDFILE=YES -ot Byte", "Tile_1_ortho.jpg");
    translate("-of XYZ", "TILE_1.dsm.xyz");
    translate("-of XYZ", "Tile_1x.xyz");
    translate("-of AAIGrid", "Other.asc");
    lvx::testing::writeFile(dir / "Tile_1.txt", "notes");
    // Removed last, once each translation has read it, so that the source grid is not among the
    // names the test lists.
    fs::remove(dir / "grid.asc");
  }

  // Returns void because ASSERT_TRUE requires it. A failed assertion leaves only this call and
  // SetUp goes on, but googletest then skips the test body.
  void translate(const std::string& options, const std::string& name) {
    bool ok = false;
    // With GDAL_PAM_ENABLED=NO the translator writes no .aux.xml side files, which would otherwise
    // turn up in names().
    const std::string output =
        runShellCommand("GDAL_PAM_ENABLED=NO gdal_translate -q " + options + " " +
                            shellQuoted(dir / "grid.asc") + " " + shellQuoted(dir / name),
                        &ok);
    ASSERT_TRUE(ok) << output;
  }

  std::set<std::string> names() const {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      result.insert(entry.path().filename().string());
    return result;
  }

  lvx::testing::TempDir dir;
};

TEST_F(OrthoDSMOutputs, AJobsFilesAreThoseNamedByItsWholeName) {
  const std::set<std::string> all = names();
  // The starting set is checked first because the files expected to survive the deletion below are
  // computed from it.
  ASSERT_EQ(all, (std::set<std::string>{"Tile_1.tif", "Tile_1.tfw", "Tile_10.tif", "Tile_10.tfw",
                                        "Tile_1_ortho.jpg", "Tile_1_ortho.wld", "TILE_1.dsm.xyz",
                                        "Tile_1x.xyz", "Other.asc", "Tile_1.txt"}));
  const std::set<std::string> ofTile1 = {"Tile_1.tif", "Tile_1.tfw", "Tile_1_ortho.jpg",
                                         "Tile_1_ortho.wld", "TILE_1.dsm.xyz"};
  // Case is ignored, but the job's name must end where the match ends: "Tile_1" takes
  // Tile_1_ortho.jpg and TILE_1.dsm.xyz, yet neither Tile_10.tif nor Tile_1x.xyz. "Tile_" and the
  // empty name match nothing. Tile_1.txt is in no set although its stem is a job's name, since txt
  // is not an output extension of this driver.
  const struct {
    const char* job;
    std::set<std::string> files;
  } cases[] = {
      {"Tile_1", ofTile1},
      {"tile_1", ofTile1},
      {"Tile_10", {"Tile_10.tif", "Tile_10.tfw"}},
      {"Other", {"Other.asc"}},
      {"", {}},
      {"Tile_", {}},
      {"Tile_1x", {"Tile_1x.xyz"}},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> files;
    EXPECT_TRUE(orthoDriver().tileOutputFiles(dir.path(), c.job, files));
    // A directory listing has no fixed order, so the names are compared as sets.
    std::set<std::string> found;
    for (const fs::path& file : files) found.insert(file.filename().string());
    EXPECT_EQ(found, c.files) << '"' << c.job << '"';
  }

  // Deletion must take the same five files that the search found and leave those of the
  // neighbouring jobs, as well as Tile_1.txt, in the shared folder.
  EXPECT_TRUE(orthoDriver().deleteOutputs(dir.path(), "Tile_1"));
  std::set<std::string> left;
  for (const std::string& name : all)
    if (!ofTile1.count(name)) left.insert(name);
  EXPECT_EQ(names(), left);
}

TEST(OrthoDSMDriver, ProposedSamplingDistanceAndSharedDefaults) {
  // The proposal is the rounded median: 0.0312 goes down to 0.031, 0.0356 goes up to 0.036, and
  // 0.05 is written without padding zeros.
  const struct {
    double median;
    const char* proposed;
  } cases[] = {{0.0312, "0.031"}, {0.0356, "0.036"}, {0.05, "0.05"}};
  for (const auto& c : cases) {
    ProductionFixture f("Orthophoto/DSM");
    f.setMedianResolution(c.median);
    EXPECT_EQ(f.production->defaultDriverOption("SamplingDistance").data(), c.proposed);
  }
  ProductionFixture f("Orthophoto/DSM");
  EXPECT_EQ(f.production->defaultDriverOption("MaxImagePartDimension").data(), "4096");
  EXPECT_EQ(f.production->defaultDriverOption("ProjectionMode").data(), "HighestPoint");
  EXPECT_EQ(f.production->defaultDriverOption("DSM.NoDataValue").data(), "-9999");
}

TEST(OrthoDSMDriver, ProposedExtentIsTheRectangleOfTheTiles) {
  ProductionFixture f("Orthophoto/DSM");
  EXPECT_TRUE(f.production->defaultDriverOption("Extent").empty());  // no tile

  f.addTile("Tile_1", {0, 0, -5, 100, 50, 5});
  f.addTile("Tile_2", {100, 10, 20, 200, 80, 30}, false);  // not the production's: still counts
  std::vector<MasterKernel::Polygon2d> polygons;
  // Parsing the value back tests that it is a valid polygon list. Tile_1 covers x 0 to 100 and y 0
  // to 50, Tile_2 x 100 to 200 and y 10 to 80, which together give x 0 to 200 and y 0 to 80.
  // Heights play no part.
  ASSERT_TRUE(MasterKernel::readPolygon2dList(f.production->defaultDriverOption("Extent"), polygons,
                                              nullptr));
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_TRUE(polygons[0].inners.empty());
  // Rings are compared point by point, so the start at the lower left corner, the
  // counter-clockwise direction and the unrepeated first point all count.
  EXPECT_EQ(polygons[0].outer, (MasterKernel::Ring{{0, 0}, {200, 0}, {200, 80}, {0, 80}}));
}

TEST(OrthoDSMDriver, LevelAndEqualizationFollowTheOrthophoto) {
  // Level 2 needs an enabled orthophoto coloured from the reference model's texture. Equalization
  // needs an enabled one with exactly "OptimizedComputation"; another spelling or an empty source
  // gives level 1 without it. With nothing stored, the result equals that of "true" with
  // "OptimizedComputation".
  const struct {
    const char* enabled;  // null: not stored
    const char* source;
    int level;
    bool equalization;
  } cases[] = {
      {nullptr, nullptr, 1, true},
      {"false", "Reference3dModelTexture", 1, false},
      {"false", "OptimizedComputation", 1, false},
      {"true", "Reference3dModelTexture", 2, false},
      {"true", "OptimizedComputation", 1, true},
      {"true", "optimizedcomputation", 1, false},
      {"true", "", 1, false},
  };
  for (const auto& c : cases) {
    ProductionFixture f("Orthophoto/DSM");
    if (c.enabled) f.setOption("Orthophoto.Enabled", c.enabled);
    if (c.source) f.setOption("Orthophoto.ColorSource", c.source);
    EXPECT_EQ(orthoDriver().processingLevel(*f.production), c.level) << c.enabled << c.source;
    EXPECT_EQ(orthoDriver().usesColorEqualization(*f.production), c.equalization)
        << c.enabled << c.source;
  }
}

TEST(OrthoDSMDriver, GeometryResetRemovesTheTilesWorkingEntry) {
  // The bit of value 2 decides: 2, 6 and 7 contain it and remove the entry, while 1 and 4 do not.
  const struct {
    int flags;
    bool removed;
  } cases[] = {{4, false}, {1, false}, {2, true}, {6, true}, {7, true}};
  for (const auto& c : cases) {
    ProductionFixture f("Orthophoto/DSM");
    const MasterKernel::InternalTile& tile = f.addTile("Tile_1", {0, 0, 0, 1, 1, 1});
    const fs::path entry = f.production->directory() / "Tile_1";
    // The entry is a folder with a file in it, so the reset has to remove it recursively, while
    // the production's own folder around it must stay.
    fs::create_directories(entry);
    lvx::testing::writeFile(entry / "part.tif", "x");
    orthoDriver().tileReset(*f.production, tile, c.flags);
    EXPECT_EQ(fs::exists(entry), !c.removed) << c.flags;
    EXPECT_TRUE(fs::exists(f.production->directory())) << c.flags;
  }
  ProductionFixture f("Orthophoto/DSM");  // no entry: nothing to do, nothing thrown
  orthoDriver().tileReset(*f.production, f.addTile("Tile_2", {0, 0, 0, 1, 1, 1}), 2);
}

// The jobs share one destination, so the job's name adds no subdirectory, and the empty tile path
// says that no single file stands for a job.
TEST(OrthoDSMDriver, OutputsLieInTheDestinationAndJobsAreNeeded) {
  ProductionFixture f("Orthophoto/DSM");
  EXPECT_EQ(orthoDriver().outputSubDirectory("/out", "Tile_1"), fs::path("/out"));
  EXPECT_EQ(orthoDriver().tileOutputPath("/out", "Tile_1"), fs::path());
  EXPECT_FALSE(orthoDriver().allowsSubmissionWithoutJobs(*f.production));
}

}  // namespace
