/*
 * Runs readTileJobSettings on definitions built in memory and checks its outcomes: filled settings
 * with a summary, a refusal with its error line and feedback, or an exception for missing
 * subtrees. The fixture begins with a definition that is accepted as it stands; the table tests
 * alter one aspect per case, read, and put the saved definition back. Output is captured, and
 * feedback travels through a named queue that the fixture creates before any job opens it. The
 * origin scanner is tested on its own, without the fixture.
 */
#include "reconstruction/job/tile_job_settings.h"
#include "reconstruction/job/tile_job_settings_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "jobs/engine_process.h"
#include "jobs/feedback_queue.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using lvx::reconstruction::TileJobSettings;

// A watchdog that reads nothing: its one line goes to the error stream, never into the summary.
KVT::MemoryProbe idleProbe() {
  KVT::MemoryProbe probe;
  probe.total = [] { return std::optional<std::uint64_t>(); };
  probe.usage = [] { return std::optional<std::uint64_t>(); };
  return probe;
}
// SummaryAndParameters compares the whole error stream with this text, so it must match to the
// last newline.
const std::string kWatchdogWarning =
    "Warning: could not determine total system memory. There will be no protection against "
    "swapping\n";

// A tile job of an OBJ production on a reconstruction with an internal frame, its tile folder in
// place; the engine's end of the feedback channel receives what the job sends.
class TileJobSettingsTest : public ::testing::Test {
 public:
  // Everything a successful read depends on is set here. A value that becomes invalid would make
  // the accepting tests fail and could hide the refusal that a later case is after.
  TileJobSettingsTest() {
    // put_child returns a reference to the stored node, so the lines below fill the tree in place.
    ptree& block = definition_.put_child("Project.Block", ptree());
    block.put("Id", "Block_1");
    ptree& recons = block.put_child("Reconstruction", ptree());
    recons.put("Id", "Reconstruction_1");
    recons.put("SRS", "EPSG:32632");
    // The latitude has more than ten significant digits, so the summary must shorten it to 45.5.
    recons.put("InternalSRS", "ENU:45.50000000001,6.25");
    recons.put("Settings.GeometryPrecisionMode", "Highest");
    recons.put("Settings.HoleFillingMode", "SmallHoles");
    // The two regions are of different kinds, a box and a full one, so that swapping them would
    // show.
    recons.put("Layout.Tile.TightRegion.Box3D.xMin", 0);
    recons.put("Layout.Tile.TightRegion.Box3D.yMin", 0);
    recons.put("Layout.Tile.TightRegion.Box3D.zMin", 0);
    recons.put("Layout.Tile.TightRegion.Box3D.xMax", 10);
    recons.put("Layout.Tile.TightRegion.Box3D.yMax", 10);
    recons.put("Layout.Tile.TightRegion.Box3D.zMax", 5);
    recons.put("Layout.Tile.OverlappingRegion.Full", "");
    ptree& production = recons.put_child("Production", ptree());
    production.put("Destination", (dir_ / "out").string());
    production.put("DriverName", "OBJ");
    // The same system as the reconstruction's own, so a route from the internal system is known to
    // exist.
    production.put("DriverOptions.SRS", "EPSG:32632");
    production.put("DriverOptions.SRSOrigin", "500000,5000000,100.25");
    ptree& job = production.put_child("Job", ptree());
    job.put("Type", "TileProduction");
    job.put("ProjectPath", (dir_ / "P.lvp").string());
    // Only "Tile_1" is taken from this path; the ids in the folder names come from the two Id
    // entries above.
    job.put("ItemPath", "Block_1/Reconstruction_1/Production_1/Tile_1");
    job.put("CachePath", (dir_ / "cache").string());
    // Reading refuses a tile folder that does not exist. The destination and cache folders are not
    // created, since reading does not look for them.
    fs::create_directories(tileFolder());
    // The queue must exist before a job opens it by name. EXPECT is used because the fatal ASSERT
    // macros cannot be used in a constructor.
    EXPECT_TRUE(engine_.create(name_));
  }

  // Spelled out by hand instead of taken from the settings, so it checks the derived path
  // independently.
  fs::path tileFolder() const {
    return dir_ / "Project files" / "Block_1" / "Reconstruction_1" / "Tile_1";
  }
  // Looked up afresh on each call: the tests assign a saved tree to definition_, which would leave
  // a stored reference dangling.
  ptree& recons() { return definition_.get_child("Project.Block.Reconstruction"); }
  ptree& production() { return recons().get_child("Production"); }

  // Reads the settings with a fresh job object; the feedback it sent, in order.
  struct Run {
    // Neither 0 nor 1, so a run that never reached the call cannot pass for a result.
    int result = -1;
    lvx::testing::Printed printed;
    std::vector<std::string> feedback;  // "<status>: <message>"
  };
  // The job lives only inside the capture, so its watchdog line lands in the captured error text,
  // and the job is gone before the queue is emptied.
  Run read(TileJobSettings& settings) {
    Run run;
    run.printed = lvx::testing::capture([&] {
      KVT::EngineProcess job(false, idleProbe());
      // A failure here leaves only the lambda; read() goes on and returns with the result still at
      // -1.
      ASSERT_TRUE(job.openFeedbackQueue(name_));
      run.result = lvx::reconstruction::readTileJobSettings(definition_, job, settings);
    });
    KVT::Feedback tree;
    // Emptying the queue also keeps one run's messages out of the next run in the same test.
    while (engine_.receive(tree))
      run.feedback.push_back(tree.get<std::string>("Feedback.Status") + ": " +
                             tree.get<std::string>("Feedback.Message", ""));
    return run;
  }
  Run read() {
    TileJobSettings settings;
    return read(settings);
  }

  // The order of the members matters: temp_ is built from dir_, and both are in place before the
  // constructor body writes to the folder.
  lvx::testing::TempDir dir_;
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  std::string name_ = "tile-settings-1";
  KVT::FeedbackQueue engine_;
  ptree definition_;
};

TEST_F(TileJobSettingsTest, SummaryAndParameters) {
  // Having this subtree at all is what brings the "Params successfully loaded." line; the two
  // values must reappear at the end of the summary.
  recons().put("Settings.ReconsParams.SharedReconsParams.double", "true");
  recons().put("Settings.ReconsParams.ExtractCloudParams.mipmap", "2");
  TileJobSettings s;
  const Run run = read(s);
  ASSERT_EQ(run.result, 0) << run.printed.err;
  // Equality, not a search: a successful read adds nothing of its own to the error stream.
  EXPECT_EQ(run.printed.err, kWatchdogWarning);
  EXPECT_TRUE(run.feedback.empty());
  const std::string expected =
      "Params successfully loaded.\n"
      "Reconstruction input:\n"
      "-input dir: " +
      tileFolder().string() + "\n" +
      "-format: OBJ\n"
      "-base path: " +
      (dir_ / "Project files" / "Block_1" / "images").string() + "\n" +
      "-cache path: " + (dir_ / "cache").string() + "\n" +
      "-precision: Highest\n"
      "-closed: false\n"
      "-texture: true\n"
      "-touchup: false\n"
      "-lod type: None\n"
      "-double output: false\n"
      "-local: 45.5 6.25\n"
      "-srs: EPSG:32632\n"
      "-srs origin: 500000 5000000 100.25\n"
      "-SharedReconsParams\n"
      "    double: true\n"
      "-ExtractCloudParams\n"
      "    mipmap: 2\n"
      "\n";
  // Skips anything printed ahead of the first expected line. The comparison covers just the length
  // of the expected text, so later output does not matter.
  const std::size_t start = run.printed.out.find("Params");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(run.printed.out.substr(start, expected.size()), expected);

  EXPECT_EQ(s.tileName, "Tile_1");
  EXPECT_EQ(s.tileFolder, tileFolder());
  // The "Data" level is added by the OBJ driver, not by the settings.
  EXPECT_EQ(s.outputDirectory, dir_ / "out" / "Data" / "Tile_1");
  EXPECT_EQ(s.precision, lvx::reconstruction::Precision::Highest);
  // The value was put as the text "2" and is read back as a number.
  EXPECT_EQ(s.params.extractCloud->getInt("mipmap"), 2);
  // The regions carry the reconstruction-to-internal pair, so their files name both systems.
  ASSERT_TRUE(s.internalFrame);
  EXPECT_EQ(s.tightRegion.kind, KVT::Region::Box3D);
  // Compares addresses: the region must hold the very object of the settings, not an equal copy.
  EXPECT_EQ(s.tightRegion.toTarget(), s.toInternal.get());
  EXPECT_EQ(s.overlappingRegion.kind, KVT::Region::Full);
  EXPECT_EQ(s.overlappingRegion.fromTarget(), s.fromInternal.get());
  EXPECT_EQ(s.toInternal->sourceDefinition(), "EPSG:32632");
  // rfind with position 0 is a prefix test; the rest of the definition is left open.
  EXPECT_EQ(s.toInternal->targetDefinition().rfind("ENU:45.5", 0), 0u);
}

TEST_F(TileJobSettingsTest, DefaultsAndLenientValues) {
  // Each expected text runs to its newline, so a longer value cannot match: "-srs origin: \n"
  // proves that the origin is empty.
  const struct {
    const char* name;
    std::function<void(TileJobSettingsTest&)> change;
    const char* line;  // expected in the summary
  } cases[] = {
      {"no precision", [](auto& t) { t.recons().erase("Settings"); }, "-precision: Highest\n"},
      {"all holes", [](auto& t) { t.recons().put("Settings.HoleFillingMode", "AllHoles"); },
       "-closed: true\n"},
      {"all holes in lower case",
       [](auto& t) { t.recons().put("Settings.HoleFillingMode", "allholes"); }, "-closed: false\n"},
      {"texture flag that is no bool",
       [](auto& t) { t.production().put("DriverOptions.TextureEnabled", "maybe"); },
       "-texture: true\n"},
      {"texture off", [](auto& t) { t.production().put("DriverOptions.TextureEnabled", "false"); },
       "-texture: false\n"},
      // Without an internal frame the target system is shown but neither built nor checked.
      {"target without internal frame",
       [](auto& t) {
         // Dropping the internal system empties the local origin as well, so the two neighbouring
         // summary lines are matched together.
         t.recons().erase("InternalSRS");
         t.production().put("DriverOptions.SRS", "no such system");
       },
       "-local: \n-srs: no such system\n"},
      {"origin of two numbers",
       [](auto& t) { t.production().put("DriverOptions.SRSOrigin", "1,2"); },
       "-srs origin: 1 2 0\n"},
      {"empty origin", [](auto& t) { t.production().put("DriverOptions.SRSOrigin", ""); },
       "-srs origin: \n"},
      {"touch-up with OBJ",
       [](auto& t) { t.production().put("DriverOptions.TouchupEnabled", true); },
       "-touchup: true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A full copy of the tree, put back at the end of the round; otherwise the changes of earlier
    // cases would pile up.
    const ptree saved = definition_;
    c.change(*this);
    const Run run = read();
    // Not fatal, so the round still restores the definition and the remaining cases run.
    EXPECT_EQ(run.result, 0) << run.printed.err;
    EXPECT_NE(run.printed.out.find(c.line), std::string::npos) << run.printed.out;
    EXPECT_TRUE(run.feedback.empty());
    definition_ = saved;
  }
}

TEST_F(TileJobSettingsTest, Refusals) {
  // What sendStageFailure sends for a job in its first stage. Refusals that go through failWith
  // carry their own message instead.
  const std::string stageFailure = "Failed: Failed during initialization.";
  // The last two fields are strings, not plain pointers, because one expected line is put together
  // from the temporary folder at run time.
  const struct {
    const char* name;
    std::function<void(TileJobSettingsTest&)> change;
    std::string line;
    std::string feedback;
  } cases[] = {
      {"precision in lower case",
       [](auto& t) { t.recons().put("Settings.GeometryPrecisionMode", "highest"); },
       "Error: \"highest\" is not a valid precision", stageFailure},
      {"unknown driver", [](auto& t) { t.production().put("DriverName", "obj"); },
       "Error: \"obj\" is not a valid output format", stageFailure},
      {"empty driver name", [](auto& t) { t.production().put("DriverName", ""); },
       "Error: \"\" is not a valid output format", stageFailure},
      {"internal system of another form", [](auto& t) { t.recons().put("InternalSRS", "ENU:45"); },
       "Error: Failed to read internal SRS", "Failed: Failed to read internal SRS"},
      {"bad reconstruction system", [](auto& t) { t.recons().put("SRS", "EPSG:999999"); },
       "Error: could not initialize reconstruction SRS \"EPSG:999999\"",
       "Failed: Could not initialize reconstruction SRS"},
      {"reconstruction system without a route",
       [](auto& t) { t.recons().put("SRS", "LOCAL_CS[\"site\",UNIT[\"metre\",1]]"); },
       "Error: could not initialize reconstruction SRS transformation",
       "Failed: Could not initialize reconstruction SRS transformation"},
      {"bad target system", [](auto& t) { t.production().put("DriverOptions.SRS", "EPSG:999999"); },
       "Error: could not initialize target SRS \"EPSG:999999\"",
       "Failed: Could not initialize target SRS"},
      {"target system without a route",
       [](auto& t) {
         // This text is accepted as a system but has no transformation from the internal one, so
         // it reaches the second target check rather than the first.
         t.production().put("DriverOptions.SRS", "LOCAL_CS[\"site\",UNIT[\"metre\",1]]");
       },
       "Error: could not initialize transformation to target SRS "
       "\"LOCAL_CS[\"site\",UNIT[\"metre\",1]]\"",
       "Failed: Could not initialize transformation to target SRS"},
      {"origin with blanks", [](auto& t) { t.production().put("DriverOptions.SRSOrigin", "1 2"); },
       "Error: \"1 2\" is not a valid SRS origin", stageFailure},
      {"origin of one number",
       [](auto& t) { t.production().put("DriverOptions.SRSOrigin", "1,x"); },
       "Error: \"1,x\" is not a valid SRS origin", stageFailure},
      {"tile folder missing",
       [](auto& t) { t.production().put("Job.ItemPath", "Block_1/Reconstruction_1/P/Tile_2"); },
       "Error: \"" + (dir_ / "Project files" / "Block_1" / "Reconstruction_1" / "Tile_2").string() +
           "\" is not a valid directory",
       stageFailure},
      {"touch-up with a driver without it",
       [](auto& t) {
         // OSGB lacks the touch-up capability. OBJ has it, as the accepted case in the previous
         // test shows.
         t.production().put("DriverName", "OSGB");
         t.production().put("DriverOptions.TouchupEnabled", "true");
       },
       "Error: output format is not valid for touch-up.", stageFailure},
      {"touch-up with levels of detail",
       [](auto& t) {
         // The driver stays OBJ, so the capability check passes and the one for levels of detail
         // is reached.
         t.production().put("DriverOptions.TouchupEnabled", "true");
         t.production().put("DriverOptions.LODType", "Quadtree");
       },
       "Error: touch-up does not support LOD", stageFailure},
      // Names that become folders stay single entries of their folders.
      {"block id up", [](auto& t) { t.definition_.put("Project.Block.Id", ".."); },
       "Error: \"..\" is not a valid block id", stageFailure},
      {"empty block id", [](auto& t) { t.definition_.put("Project.Block.Id", ""); },
       "Error: \"\" is not a valid block id", stageFailure},
      {"reconstruction id with a separator",
       [](auto& t) { t.recons().put("Id", "../../elsewhere"); },
       "Error: \"../../elsewhere\" is not a valid reconstruction id", stageFailure},
      {"tile name up", [](auto& t) { t.production().put("Job.ItemPath", "Block_1/R/P/.."); },
       "Error: \"..\" is not a valid tile name", stageFailure},
      {"tile name dot", [](auto& t) { t.production().put("Job.ItemPath", "Block_1/R/P/."); },
       "Error: \".\" is not a valid tile name", stageFailure},
      {"unreadable region",
       [](auto& t) { t.recons().put("Layout.Tile.TightRegion.Box3D.xMin", "west"); },
       "Error: Failed to read the regions of the tile", stageFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ptree saved = definition_;
    c.change(*this);
    const Run run = read();
    EXPECT_EQ(run.result, 1);
    // A search, because the watchdog warning shares the stream. The added newline makes sure that
    // nothing follows the expected line.
    EXPECT_NE(run.printed.err.find(c.line + "\n"), std::string::npos) << run.printed.err;
    // Comparing whole vectors also proves that a refusal sends exactly one message.
    EXPECT_EQ(run.feedback, std::vector<std::string>{c.feedback});
    definition_ = saved;
  }
  // Nothing was made outside the project's folders.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(TileJobSettingsTest, MissingSubtreesThrow) {
  for (const char* key : {"Project.Block.Reconstruction.Production.Job",
                          "Project.Block.Reconstruction.Production", "Project.Block"}) {
    // Each key starts from an intact copy, so one subtree is missing at a time.
    ptree broken = definition_;
    broken.get_child(key).clear();
    // Splits the path at its last dot, because erase takes the key of a direct child and not a
    // path: "Project.Block" becomes the parent "Project" and the child "Block".
    const std::string parent = std::string(key).substr(0, std::string(key).rfind('.'));
    broken.get_child(parent).erase(std::string(key).substr(std::string(key).rfind('.') + 1));
    TileJobSettings s;
    // Declared before the job so that it outlives it and covers whatever the watchdog prints.
    lvx::testing::Quiet quiet;
    // No feedback queue is opened: the exception leaves the call before anything is sent.
    KVT::EngineProcess job(false, idleProbe());
    EXPECT_THROW(lvx::reconstruction::readTileJobSettings(broken, job, s), std::exception) << key;
  }
}

TEST(OriginValues, ScannedLikeCommaSeparatedNumbers) {
  // The rows cover the stops of the scan: "1 2" ends at the blank with one value, "-1.5,2 ,3" ends
  // before the second comma with two, and the fourth number of "1,2,3,4" is never looked at.
  const struct {
    const char* text;
    int count;
    double x, y, z;
  } cases[] = {{"1,2,3", 3, 1, 2, 3}, {" 1, 2,+3e2", 3, 1, 2, 300}, {"1,2", 2, 1, 2, 0},
               {"1 2", 1, 1, 0, 0},   {"1,2,3,4", 3, 1, 2, 3},      {"", 0, 0, 0, 0},
               {"x", 0, 0, 0, 0},     {"-1.5,2 ,3", 2, -1.5, 2, 0}};
  for (const auto& c : cases) {
    // Filled with 9 so that the zeros expected for unread values must come from the function.
    double v[3] = {9, 9, 9};
    EXPECT_EQ(lvx::reconstruction::scanOriginValues(c.text, v), c.count) << c.text;
    // Exact comparison works because all the numbers in the table, -1.5 included, have exact
    // double values.
    EXPECT_EQ(v[0], c.x) << c.text;
    EXPECT_EQ(v[1], c.y) << c.text;
    EXPECT_EQ(v[2], c.z) << c.text;
  }
}

}  // namespace
