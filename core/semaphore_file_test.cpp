#include "core/semaphore_file.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "core/locked_stream_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::Probe;
using lvx::testing::TempDir;

std::string errorsOf(void (*action)(KVT::SemaphoreFile&), KVT::SemaphoreFile& semaphore) {
  lvx::testing::RedirectedStream err(std::cerr);
  action(semaphore);
  err.restore();
  return err.text();
}

TEST(SemaphoreFile, ExclusiveLockTimesOutWhileAnotherProcessHoldsIt) {
  TempDir dir;
  const fs::path project = dir / "project.lvx";
  Probe holder({"semaphore", project.string(), "0", "0"});
  ASSERT_EQ(holder.readLine(), "locked");

  KVT::SemaphoreFile semaphore(project);
  EXPECT_EQ(semaphore.lockFilePath(), dir / "project.lvx.lock");
  EXPECT_FALSE(semaphore.lock(false, 0us));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.lock(false, 300ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  EXPECT_FALSE(semaphore.lock(true, 0us)) << "no shared holder beside an exclusive one";

  holder.send("release");
  EXPECT_EQ(holder.readLine(), "unlocked");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(semaphore.lock(false, 0us));
  semaphore.unlock();
  EXPECT_FALSE(fs::exists(semaphore.lockFilePath())) << "the last holder removes the lock file";
}

TEST(SemaphoreFile, SharedHoldersCoexistAndKeepExclusiveOnesOut) {
  TempDir dir;
  const fs::path cache = dir / "entry";
  Probe reader({"semaphore", cache.string(), "0", "1"});
  ASSERT_EQ(reader.readLine(), "locked");
  KVT::SemaphoreFile shared(cache);
  EXPECT_TRUE(shared.lock(true, 0us));
  KVT::SemaphoreFile exclusive(cache);
  EXPECT_FALSE(exclusive.lock(false, 100ms));

  shared.unlock();
  EXPECT_TRUE(fs::exists(shared.lockFilePath())) << "still held by the other process";
  EXPECT_FALSE(exclusive.lock(false, 0us));
  reader.send("release");
  EXPECT_EQ(reader.readLine(), "unlocked");
  EXPECT_TRUE(exclusive.lock(false, 0us));
}

TEST(SemaphoreFile, WaitingHolderGetsTheLockOnceReleased) {
  TempDir dir;
  const fs::path project = dir / "p";
  KVT::SemaphoreFile mine(project);
  ASSERT_TRUE(mine.lock(false, 0us));
  Probe waiter({"semaphore", project.string(), "60000", "0"});
  mine.unlock();
  EXPECT_EQ(waiter.readLine(), "locked");
  KVT::SemaphoreFile again(project);
  EXPECT_FALSE(again.lock(false, 0us));
  waiter.send("release");
  EXPECT_EQ(waiter.readLine(), "unlocked");
}

TEST(SemaphoreFile, NeverTwoExclusiveHoldersAcrossUnlock) {
  TempDir dir;
  const fs::path guarded = dir / "project";
  const fs::path marker = dir / "inside";
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 4; ++i)
    probes.push_back(std::make_unique<Probe>(
        std::vector<std::string>{"stress", guarded.string(), marker.string(), "300"}));
  for (auto& probe : probes) {
    EXPECT_EQ(probe->readLine(), "done");
    EXPECT_EQ(probe->wait(), 0);
  }
  EXPECT_FALSE(fs::exists(guarded.string() + ".lock"));
}

TEST(SemaphoreFile, MisuseIsReportedAndChangesNothing) {
  TempDir dir;
  KVT::SemaphoreFile semaphore(dir / "p");
  EXPECT_EQ(errorsOf([](KVT::SemaphoreFile& s) { s.unlock(); }, semaphore),
            "Error: Invalid request to unlock a semaphore file\n");
  ASSERT_TRUE(semaphore.lock(false, 0us));
  EXPECT_EQ(errorsOf([](KVT::SemaphoreFile& s) { EXPECT_FALSE(s.lock(true, 0us)); }, semaphore),
            "Error: Invalid request to lock a semaphore file which was already locked using the "
            "same instance\n");
  EXPECT_TRUE(semaphore.isLocked());
  KVT::SemaphoreFile other(dir / "p");
  EXPECT_FALSE(other.lock(false, 0us)) << "the first lock is still held";

  KVT::SemaphoreFile noFolder(dir / "missing/p");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(noFolder.lock(false, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "not a held file: no waiting";
}

TEST(SemaphoreFile, DestructorReleases) {
  TempDir dir;
  {
    KVT::SemaphoreFile semaphore(dir / "p");
    ASSERT_TRUE(semaphore.lock(false, 0us));
  }
  EXPECT_FALSE(fs::exists(dir / "p.lock"));
  KVT::SemaphoreFile again(dir / "p");
  EXPECT_TRUE(again.lock(false, 0us));
}

}  // namespace
