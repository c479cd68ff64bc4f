// A tile job killed at any moment leaves its tile folder holding only whole results: the next
// run resumes from them and completes.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "core/child_process.h"
#include "reconstruction/job/tile_tools_testing.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::isWhole;

constexpr std::size_t kPayload = 1 << 20;

class TileKillTest : public ::testing::Test {
 protected:
  TileKillTest() {
    fs::create_directories(tile_);
    for (const char* name : {"views.bin", "pairs.txt"}) lvx::testing::writeText(tile_ / name, name);
  }

  // Starts the job in a fresh working folder, which it gives; with a tool named, the job stops in
  // it for good.
  fs::path start(KVT::ChildProcess& job, const std::string& stopIn = {}) {
    const fs::path work = dir_ / ("work" + std::to_string(runs_++));
    fs::create_directories(work);
    EXPECT_TRUE(job.createOutputFile(work / "job.log"));
    std::vector<std::string> arguments = {TILE_JOB_PROBE, project_.string(),
                                          std::to_string(kPayload)};
    if (!stopIn.empty()) arguments.push_back(stopIn);
    EXPECT_TRUE(job.start(false, arguments, work));
    return work;
  }

  // Files of the tile folder besides the prepared ones.
  std::vector<fs::path> results() const {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(tile_))
      if (entry.path().filename() != "views.bin" && entry.path().filename() != "pairs.txt")
        paths.push_back(entry.path());
    return paths;
  }
  std::size_t resultCount() const { return results().size(); }
  void clearResults() const {
    for (const fs::path& path : results()) fs::remove(path);
  }

  // Every result the tile folder holds under its own name is whole.
  void expectWholeResults() {
    for (const auto& entry : fs::directory_iterator(tile_)) {
      const std::string name = entry.path().filename().string();
      if (name == "views.bin" || name == "pairs.txt" || entry.path().extension() == ".part")
        continue;
      EXPECT_TRUE(isWhole(entry.path(), kPayload)) << name;
    }
  }

  lvx::testing::TempDir dir_;
  fs::path project_ = dir_ / "project";
  fs::path tile_ = project_ / "Project files" / "Block_1" / "Reconstruction_1" / "Tile_1";
  int runs_ = 0;
};

// Every file below the folder by relative path, with its size and a hash of its contents.
std::map<std::string, std::string> contentsBelow(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = lvx::testing::readText(entry.path());
    contents[entry.path().lexically_relative(folder).string()] =
        std::to_string(text.size()) + " bytes, hash " +
        std::to_string(std::hash<std::string>()(text));
  }
  return contents;
}

// The tools a job's log says it ran.
std::string toolsRun(const fs::path& work) {
  const std::string log = lvx::testing::readText(work / "job.log");
  const std::size_t at = log.find("Tools run:");
  return at == std::string::npos ? "(none reported)" : log.substr(at, log.find('\n', at) - at);
}

// Killed in each of its stages and run again, the job completes with the results of a run that
// was never killed, and computes again only what the tile folder did not keep yet.
TEST_F(TileKillTest, KilledInEachStageResumesWithTheSameResults) {
  const fs::path output = project_ / "out";
  fs::path work;
  {
    KVT::ChildProcess job;
    work = start(job);
    ASSERT_EQ(job.wait(), 0) << lvx::testing::readText(work / "job.log");
  }
  const std::string all = "Tools run: ExtractCloud GlobalMesh RefineMesh SimplifyMesh FinishMesh";
  ASSERT_EQ(toolsRun(work), all);
  const auto tile = contentsBelow(tile_);
  const auto model = contentsBelow(output);
  ASSERT_EQ(model.size(), 1u);

  const struct {
    const char* stopIn;
    std::string resumed;  // the tools of the next run
  } cases[] = {
      {"ExtractCloud", all},
      {"GlobalMesh", all},
      // The refinement starts from the first surface, which the tile folder does not keep.
      {"RefineMesh", all},
      {"SimplifyMesh", "Tools run: SimplifyMesh FinishMesh"},
      {"FinishMesh", "Tools run: FinishMesh"},
      {"export", "Tools run:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopIn);
    clearResults();
    fs::remove_all(output);
    {
      KVT::ChildProcess job;
      work = start(job, c.stopIn);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(project_ / "holding") && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(fs::exists(project_ / "holding")) << lvx::testing::readText(work / "job.log");
      ::kill(job.processId(), SIGKILL);
      ASSERT_EQ(job.wait(), KVT::kKilledBySignalBase + SIGKILL);
      fs::remove(project_ / "holding");
    }
    EXPECT_FALSE(fs::exists(output / "Data" / "Tile_1" / "Tile_1.obj"));
    expectWholeResults();

    KVT::ChildProcess next;
    work = start(next);
    ASSERT_EQ(next.wait(), 0) << lvx::testing::readText(work / "job.log");
    EXPECT_EQ(toolsRun(work), c.resumed);
    EXPECT_EQ(contentsBelow(tile_), tile);
    EXPECT_EQ(contentsBelow(output), model);
  }
}

TEST_F(TileKillTest, KilledJobsLeaveOnlyWholeResults) {
  {
    KVT::ChildProcess job;
    start(job);
    ASSERT_EQ(job.wait(), 0);
  }
  expectWholeResults();

  // Each round starts from the prepared files alone, kills the job at a random moment once it
  // has begun to copy its results out, and lets the next run resume from what was left.
  std::mt19937 random(54);
  int killed = 0;
  for (int round = 0; round < 200 && killed < 50; ++round) {
    SCOPED_TRACE(round);
    clearResults();
    KVT::ChildProcess job;
    start(job);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (resultCount() == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    ::kill(job.processId(), SIGKILL);
    if (job.wait() == KVT::kKilledBySignalBase + SIGKILL) ++killed;
    expectWholeResults();

    KVT::ChildProcess next;
    start(next);
    EXPECT_EQ(next.wait(), 0) << "the next run takes only whole results and completes";
    expectWholeResults();
  }
  EXPECT_EQ(killed, 50);
}

}  // namespace
