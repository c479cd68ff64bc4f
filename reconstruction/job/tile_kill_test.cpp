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
  // How long a whole job takes here, to spread the kills over it.
  const auto begin = std::chrono::steady_clock::now();
  {
    KVT::ChildProcess job;
    start(job);
    ASSERT_EQ(job.wait(), 0);
  }
  const auto duration = std::chrono::steady_clock::now() - begin;
  expectWholeResults();

  std::mt19937 random(54);
  int killed = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // Every other round starts from an empty tile folder, so that kills land in every stage.
    if (round % 2 == 0) {
      std::vector<fs::path> results;
      for (const auto& entry : fs::directory_iterator(tile_))
        if (entry.path().filename() != "views.bin" && entry.path().filename() != "pairs.txt")
          results.push_back(entry.path());
      for (const fs::path& path : results) fs::remove(path);
    }
    KVT::ChildProcess job;
    start(job);
    std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.3, 1)(random) * duration);
    ::kill(job.processId(), SIGKILL);
    if (job.wait() == KVT::kKilledBySignalBase + SIGKILL) ++killed;
    expectWholeResults();

    KVT::ChildProcess next;
    start(next);
    EXPECT_EQ(next.wait(), 0) << "the next run takes only whole results and completes";
    expectWholeResults();
  }
  EXPECT_GT(killed, 25);
}

}  // namespace
