// The reconstruction worker as the engine runs it: a process with a definition file and a
// feedback channel, its log an enciphered container.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/identity.h"
#include "core/property_tree.h"
#include "jobs/worker_run_testing.h"
#include "testing/container.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::WorkerRun;

// A missing field reads as an empty string, so a malformed message fails the comparison instead of
// throwing.
std::string statusOf(const KVT::Feedback& tree) { return tree.get("Feedback.Status", ""); }
std::string messageOf(const KVT::Feedback& tree) { return tree.get("Feedback.Message", ""); }

// Gives each test a fresh project and working directory, builds job definitions for them and runs
// the worker as a real process, collecting its exit code, log and feedback messages.
class LVXReconstructionTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, and those below are built from this directory, so it
  // has to stay first.
  lvx::testing::TempDir dir_;
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  fs::path work_ = dir_ / "work";
  // Where the worker is expected to look for the tile described by definition(): beside P.lvp,
  // under "Project files", with the Production_1 part of the item path left out.
  fs::path tileFolder_ = dir_ / "Project files" / "Block_1" / "Reconstruction_1" / "Tile_1";

  void SetUp() override {
    fs::create_directories(work_);
    fs::create_directories(tileFolder_);
  }

  // A tile job of an OBJ production in the test's project folder.
  KVT::ptree definition(const std::string& type) const {
    KVT::ptree tree;
    // A reference into the tree, so the paths put through it are relative to
    // JobDefinition.Project.Block and land in the tree that is returned.
    KVT::ptree& block = tree.put_child("JobDefinition.Project.Block", KVT::ptree());
    block.put("Id", "Block_1");
    block.put("Reconstruction.Id", "Reconstruction_1");
    block.put("Reconstruction.Settings.GeometryPrecisionMode", "Medium");
    KVT::ptree& production = block.put_child("Reconstruction.Production", KVT::ptree());
    production.put("DriverName", "OBJ");
    production.put("Destination", (dir_ / "out").string());
    production.put("Job.Type", type);
    production.put("Job.ProjectPath", (dir_ / "P.lvp").string());
    production.put("Job.ItemPath", "Block_1/Reconstruction_1/Production_1/Tile_1");
    return tree;
  }

  // Calls with the default name share one file. That works while each run has ended before the
  // next definition is written; definitions needed side by side take names of their own.
  fs::path writeDefinition(const KVT::ptree& tree, const std::string& name = "definition.bin") {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(KVT::savePropertyTree(tree, path, true));
    return path;
  }

  // An empty channel means a run without feedback. `onMessage` gets the messages along with the
  // process, so a test can act on the worker while it runs, and `program` lets another executable
  // stand in for the worker.
  WorkerRun run(const std::vector<std::string>& arguments, const std::string& channel = "",
                const std::function<void(const KVT::Feedback&, KVT::ChildProcess&)>& onMessage = {},
                const std::string& program = LVXRECONSTRUCTION_PROGRAM) {
    return lvx::testing::runWorker(program, arguments, work_, dir_ / "tmp.log", channel, onMessage);
  }
};

TEST_F(LVXReconstructionTest, RefusalsBeforeTheJobSendNothing) {
  std::ofstream(dir_ / "clear.xml") << "<JobDefinition/>";
  lvx::testing::writeContainer(dir_ / "text.bin", "<JobDefinition/>", "txt");
  const fs::path other = writeDefinition(
      [] {
        KVT::ptree tree;
        // This container loads, but its root is not JobDefinition, so the expected error is "Fatal
        // error: " and not the load error.
        tree.put("Other.Project.Block.Id", "x");
        return tree;
      }(),
      "other.bin");
  // Running this job would print "Incompatible production driver", which makes the absence of
  // "Incompatible" in a log the proof that no job was started.
  const fs::path good = writeDefinition(definition("RasterProduction"));
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::string loadError = "Error: Failed to load reconstruction job definition ";
  // From top to bottom: an unknown option, no definition, a missing file, plain XML outside a
  // container, a container of the kind "txt", a wrong root, and a channel that nobody created.
  const Case cases[] = {
      {{"--bogus", "--definition", good.string()}, "unrecognised option '--bogus'"},
      {{}, loadError + "\"\""},
      {{"--definition", (dir_ / "missing.bin").string()},
       loadError + "\"" + (dir_ / "missing.bin").string() + "\""},
      {{"--definition", (dir_ / "clear.xml").string()}, loadError},
      {{"--definition", (dir_ / "text.bin").string()}, loadError},
      {{"--definition", other.string()}, "Fatal error: "},
      {{"--definition", good.string(), "--feedback", "no-engine-made-this"},
       "Error: Failed to open message queue \"no-engine-made-this\""},
  };
  for (const Case& c : cases) {
    const WorkerRun result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << c.expected;
    EXPECT_NE(result.log.find(c.expected), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("Incompatible"), std::string::npos) << "no job ran";
    // The log is one container holding the banner before the error.
    EXPECT_NE(result.log.find(c.arguments.empty() ? "LVXReconstruction" : c.arguments[0]),
              std::string::npos)
        << result.log;
  }
  // The definition is a good one, so the missing "Error" below also shows that help ends the run
  // before the raster job could be refused.
  const WorkerRun help = run({"-h", "--definition", good.string()});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.log.find("Allowed options"), std::string::npos) << "help prints nothing";
  EXPECT_EQ(help.log.find("Error"), std::string::npos) << help.log;
  const WorkerRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.log.find(KVT::versionText()), std::string::npos) << version.log;
}

TEST_F(LVXReconstructionTest, DispatchByJobType) {
  struct Case {
    std::string type;
    std::string line;
    std::string message;
  };
  // "tileproduction" differs from the accepted type in case alone, which pins the exact
  // comparison; the empty type must still be printed, as a pair of quotes.
  const Case cases[] = {
      {"RasterProduction", "Error: Incompatible production driver\n",
       "Incompatible production driver"},
      {"tileproduction", "Error: \"tileproduction\" is not a valid job type\n", "Invalid job type"},
      {"", "Error: \"\" is not a valid job type\n", "Invalid job type"},
  };
  for (const Case& c : cases) {
    const fs::path path = writeDefinition(definition(c.type));
    const WorkerRun result = run({"--definition", path.string()}, "dispatch-1");
    EXPECT_EQ(result.exitCode, 1) << c.type;
    EXPECT_NE(result.log.find(c.line), std::string::npos) << result.log;
    // A refusal sends its failure and no progress before it, hence exactly one message. The
    // assertion stops the test here because the next lines index into the list.
    ASSERT_EQ(result.messages.size(), 1u) << c.type;
    EXPECT_EQ(statusOf(result.messages[0]), "Failed");
    EXPECT_EQ(messageOf(result.messages[0]), c.message);
    EXPECT_EQ(result.log.find("Fatal error"), std::string::npos) << result.log;
  }
  // Without a channel the job runs the same way and sends nothing.
  const WorkerRun quiet = run({"--definition", writeDefinition(definition("Nothing")).string()});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_NE(quiet.log.find("\"Nothing\" is not a valid job type"), std::string::npos);
}

TEST_F(LVXReconstructionTest, ATileJobIsCheckedInItsFirstStage) {
  // SetUp made the tile folder but put nothing in it, so the job passes dispatch, reports its
  // first stage and then fails on the first file it needs.
  const fs::path path = writeDefinition(definition("TileProduction"));
  const WorkerRun result = run({"--definition", path.string()}, "tile-1");
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(statusOf(result.messages[0]), "Running");
  EXPECT_EQ(messageOf(result.messages[0]), "Initializing...");
  EXPECT_EQ(result.messages[0].get<int>("Feedback.Progress"), 0);
  // The tile folder holds none of the prepared files.
  EXPECT_EQ(messageOf(result.messages[1]),
            "Failed during initialization: No such file or directory.");
  // Shows the item path resolved to the folder on disk:
  // Block_1/Reconstruction_1/Production_1/Tile_1 becomes Block_1/Reconstruction_1/Tile_1 under
  // "Project files".
  EXPECT_NE(result.log.find("-input dir: " + tileFolder_.string() + "\n-format: OBJ\n"),
            std::string::npos)
      << result.log;
  EXPECT_NE(result.log.find("-precision: Medium\n"), std::string::npos);

  // A tile name that leaves its folder is refused in the same stage.
  KVT::ptree escaping = definition("TileProduction");
  // The last part of the item path is the tile name, here "..", which would resolve to the parent
  // of the tile's folder.
  escaping.put("JobDefinition.Project.Block.Reconstruction.Production.Job.ItemPath", "B/R/P/..");
  const WorkerRun refused = run({"--definition", writeDefinition(escaping).string()}, "tile-2");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.log.find("Error: \"..\" is not a valid tile name"), std::string::npos);
  ASSERT_FALSE(refused.messages.empty());
  // Unlike the missing file above, this refusal carries no system error, so the message ends right
  // after the stage.
  EXPECT_EQ(messageOf(refused.messages.back()), "Failed during initialization.");
}

// The engine interrupts a worker by signalling its process group: the job ends in its stage with
// its files removed and its log whole.
TEST_F(LVXReconstructionTest, AnInterruptedJobEndsInItsStage) {
  // The type must be TileProduction for dispatch to reach the probe's runner, which ignores the
  // rest of the definition.
  const fs::path path = writeDefinition(definition("TileProduction"));
  bool signalled = false;
  const WorkerRun result = run(
      {"--definition", path.string()}, "interrupt-1",
      [&](const KVT::Feedback& tree, KVT::ChildProcess& worker) {
        // A Running message proves that the job has started. The flag keeps later ones from
        // signalling again once a signal has been delivered.
        if (statusOf(tree) == "Running" && !signalled) signalled = worker.sendSignal(SIGINT);
      },
      INTERRUPT_PROBE);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(result.exitCode, KVT::kInterruptedExitCode);
  ASSERT_FALSE(result.messages.empty());
  EXPECT_EQ(statusOf(result.messages.back()), "Interrupted");
  // The stage in the message is the name the probe set with setStageName, not the text of its
  // progress message.
  EXPECT_EQ(messageOf(result.messages.back()), "Interrupted during 3D mesh texturing.");
  // The probe creates both files by relative name, so they would be left in the working directory
  // if the interruption skipped the cleanup.
  EXPECT_FALSE(fs::exists(work_ / "dense.kvt"));
  EXPECT_FALSE(fs::exists(work_ / "global.kvt"));
  const std::size_t waiting = result.log.find("waiting in the stage");
  ASSERT_NE(waiting, std::string::npos) << result.log;
  // Searching from the waiting line checks the order as well: the removal has to be logged after
  // the job reached its wait. The assertion above matters, as a search starting at npos finds
  // nothing.
  EXPECT_NE(result.log.find("Removing temporary files", waiting), std::string::npos) << result.log;
}

}  // namespace
