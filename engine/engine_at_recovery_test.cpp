// The engine killed outright in the middle of an AT of the sceaux-castle photos: its worker ends
// with it, and the next engine started on the machine puts the job back, removes the worker folder
// and cache locks the killed run left, and completes it with the keypoints that the first run
// extracted.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "core/property_tree.h"
#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "jobs/job_feedback.h"
#include "testing/datasets.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;

// Whether the process is gone or only waits to be reaped.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A process already reaped has no stat file, so the stream never opens and the read fails; that
  // counts as ended.
  if (!std::getline(stat, line)) return true;
  // The state letter follows the command name, which is in parentheses and may itself hold blanks
  // or a ")", hence the search from the end. In "412 (LVXAT) Z 1" the last ")" is at 10, so the
  // letter is read at 12.
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// The files below the folder whose names begin with the prefix.
std::vector<fs::path> filesNamed(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code nothing throws: a missing folder gives an empty list, and an error on the
  // way ends the walk with what was found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path());
  return found;
}

// The lock files below the folder.
std::vector<fs::path> locksBelow(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".lock") found.push_back(it->path());
  return found;
}

// Each regular file with its last write time: two such maps are equal only if no file was added,
// removed or written again in between.
std::map<fs::path, fs::file_time_type> filesUnder(const fs::path& folder) {
  std::map<fs::path, fs::file_time_type> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file()) files[entry.path()] = entry.last_write_time();
  return files;
}

TEST(EngineATDatasets, AnATOfAKilledEngineIsCompletedByTheNextEngine) {
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "model" / "Sceaux.lvp");
  Block& input = model.addBlock("Sceaux");
  for (const auto& entry : fs::directory_iterator(*datasets / "sceaux-castle" / "images")) {
    if (entry.path().extension() == ".JPG") {
      ASSERT_TRUE(input.photogroups().addPhoto(entry.path())) << entry.path();
    }
  }
  ASSERT_EQ(input.photogroups().numPhotos(), 11u);
  AT& at = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  // Named after the job file without its extension: "job_1.xml" would give "feedback_job_1.xml".
  const fs::path feedback =
      at.block()->directory() / ("feedback_" + fs::path(at.jobFileName()).stem().string() + ".xml");

  world.start({world.queue().string(), "--type", "AT"});
  ASSERT_TRUE(lvx::testing::EngineWorld::eventually(
      [&] {
        // A fresh tree for each poll; a file that cannot be loaded yet, or has no progress, just
        // means another round.
        KVT::Feedback tree;
        return KVT::loadPropertyTree(tree, feedback, false) &&
               tree.get("Feedback.Progress", 0) >= 30;
      },
      std::chrono::seconds(600)))
      << "the AT reaches orientation initialization";
  // Asked while the engine still lives: once it is dead, its children get another parent and can
  // no longer be found through it.
  const std::vector<pid_t> workers = lvx::testing::childProcessesOf(world.enginePid());
  ASSERT_EQ(workers.size(), 1u);
  ::kill(world.enginePid(), SIGKILL);
  world.wait();
  EXPECT_TRUE(lvx::testing::EngineWorld::eventually([&] { return ended(workers[0]); }))
      << "the worker ends with its engine";
  EXPECT_FALSE(fs::exists(at.block()->directory() / "AT.bin")) << "and does not finish the AT";
  const fs::path keypoints = model.project.filePath().parent_path() / "Project files/keypoints";
  const auto extracted = filesUnder(keypoints);
  EXPECT_EQ(extracted.size(), 11u) << "a keypoint file per photo";
  // A copy taken before the second run, to be compared with the path the item gives afterwards.
  const fs::path firstLog = at.logFilePath();
  // The job's whole file name, extension included, as a prefix: whatever follows it in the
  // folder's name is left open.
  const std::string mark = ".engine." + fs::path(at.jobFileName()).filename().string();
  // Without this folder, its absence after the second run would prove nothing.
  ASSERT_EQ(filesNamed(world.path() / "temp", mark).size(), 1u) << "the killed run's worker folder";

  // Nothing is submitted again: this engine has only the job that the killed one left.
  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(900));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Job \"" + fs::path(at.jobFileName()).stem().string() +
                            "\" of the Engine on \""),
            std::string::npos)
      << run.output;
  lvx::testing::expectCompletedAT(at, 11);
  // Matched only up to the comma, as the rest of the line depends on the moment of the kill.
  EXPECT_NE(run.output.find("Removed what it left: 1 worker folder(s), "), std::string::npos)
      << run.output;
  EXPECT_TRUE(filesNamed(world.path() / "temp", mark).empty());
  EXPECT_TRUE(locksBelow(model.project.filePath().parent_path() / "Project files").empty())
      << "no cache lock left";
  EXPECT_NE(at.logFilePath(), firstLog) << "the status shows the log of the run that completed";
  // The times count too: a keypoint file extracted again with the same bytes would still differ
  // here.
  EXPECT_EQ(filesUnder(keypoints), extracted) << "the keypoints of the first run are used again";
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u);
}

}  // namespace
