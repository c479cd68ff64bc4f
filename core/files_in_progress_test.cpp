/*
 * Runs the probe program as a child process in a fresh folder and judges the clean-up by the files
 * left after it has ended.
 */
#include "core/files_in_progress.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/child_process.h"
#include "testing/temp_dir.h"

namespace {

TEST(FilesInProgress, AnAbruptEndRemovesUnfinishedFilesOnly) {
  lvx::testing::TempDir dir;
  KVT::ChildProcess child;
  ASSERT_TRUE(child.start(false, {FILES_IN_PROGRESS_PROBE, dir.path().string()}, ""));
  ASSERT_EQ(child.wait(), 0);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"committed.bin", "kept.txt"}));
}

// The end may come at any point of taking a lock, creating its file included.
TEST(FilesInProgress, AnAbruptEndWhileALockIsTakenLeavesNoLockFile) {
  // Each run ends at a different point of the other thread's locking, so repeating it gives a rare
  // interleaving more chances to appear.
  for (int run = 0; run < 30; ++run) {
    lvx::testing::TempDir dir;
    KVT::ChildProcess child;
    ASSERT_TRUE(child.start(false, {FILES_IN_PROGRESS_PROBE, dir.path().string(), "racing"}, ""));
    ASSERT_EQ(child.wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "run " << run;
  }
}

}  // namespace
