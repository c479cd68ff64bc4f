// A tile job killed at any moment leaves its tile folder holding only whole results: the next
// run resumes from them and completes.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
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

  // Starts the job in a fresh working folder.
  void start(KVT::ChildProcess& job) {
    const fs::path work = dir_ / ("work" + std::to_string(runs_++));
    fs::create_directories(work);
    ASSERT_TRUE(job.createOutputFile(work / "job.log"));
    ASSERT_TRUE(
        job.start(false, {TILE_JOB_PROBE, project_.string(), std::to_string(kPayload)}, work));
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
