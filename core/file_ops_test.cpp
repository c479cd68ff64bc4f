/*
 * Checks the retry loop and the move, delete and copy operations against real files in a temporary
 * folder. The loop is tested alone with scripted outcomes; the file operations are judged by what
 * lies on disk afterwards. Contention is staged inside one process: a flock belongs to the open
 * file, so a lock taken through a second descriptor blocks the operation as another process's
 * would. A time-out of zero allows exactly one attempt, while 60 s on a case that must fail at
 * once would make a wrong retry show up as a long wait.
 */
#include "core/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

// Holds a file the way another process's locked stream would (flock on its own open file).
class Holder {
 public:
  // LOCK_NB makes a lock that is already taken a reported failure instead of a hang. ADD_FAILURE
  // is used because the fatal ASSERT macros cannot return from a constructor.
  Holder(const fs::path& path, int how) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, how | LOCK_NB) != 0) ADD_FAILURE() << "cannot hold " << path;
  }
  // Closing the only descriptor of this open file also drops its flock, so the end of the scope
  // frees the file for the next operation.
  ~Holder() { ::close(fd_); }

 private:
  int fd_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RetryWhileHeld, AttemptsFollowTheRule) {
  struct Case {
    std::vector<KVT::Attempt> outcomes;  // the last one repeats
    KVT::Timeout timeout;
    bool result;
    int attempts;
  };
  using A = KVT::Attempt;
  // The fourth row runs at 0, about 100 and about 200 ms, pausing kRetryInterval before each
  // repeat, and ends Done on the third attempt. The rows with the infinite time-out would never
  // end if Failed were retried.
  const Case cases[] = {
      {{A::Done}, 0us, true, 1},
      {{A::Failed}, KVT::kInfiniteTimeout, false, 1},
      {{A::Held}, 0us, false, 1},
      {{A::Held, A::Held, A::Done}, 60s, true, 3},
      {{A::Held, A::Failed}, KVT::kInfiniteTimeout, false, 2},
  };
  for (const Case& c : cases) {
    int attempts = 0;
    // The index stops at the last outcome, so the single entry {Held} answers each further call,
    // while attempts still counts the real number of calls.
    const bool result = KVT::retryWhileHeld(
        [&] { return c.outcomes[std::min<size_t>(attempts++, c.outcomes.size() - 1)]; }, c.timeout);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attempts, c.attempts);
  }
}

TEST(RetryWhileHeld, GivesUpAfterTheTimeout) {
  int attempts = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(KVT::retryWhileHeld(
      [&] {
        ++attempts;
        return KVT::Attempt::Held;
      },
      250ms));
  // The deadline is looked at only after a retry. With 100 ms pauses the attempts fall at about 0,
  // 100, 200 and 300 ms, and the one at 300 ms is the first past 250 ms. A loaded machine may
  // oversleep the whole span in one pause, hence the lower bound of two attempts.
  EXPECT_GE(secondsSince(start), 0.25);
  EXPECT_GE(attempts, 2) << "at least one retry after the first refusal";
}

TEST(MoveFileReplace, ReplacesTheTargetOrFailsAtOnce) {
  TempDir dir;
  writeFile(dir / "new", "new");
  writeFile(dir / "target", "old");
  EXPECT_TRUE(KVT::moveFileReplace(dir / "new", dir / "target", 60s));
  EXPECT_EQ(readFile(dir / "target"), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));

  const auto start = std::chrono::steady_clock::now();
  // lstat on the missing source gives Failed, not Held, so the 60 s are not used; the 5 s bound
  // leaves room for a slow machine.
  EXPECT_FALSE(KVT::moveFileReplace(dir / "missing", dir / "target", 60s));
  EXPECT_LT(secondsSince(start), 5.0) << "a missing source is not waited for";
  EXPECT_EQ(readFile(dir / "target"), "new");
}

TEST(MoveFileReplace, WaitsWhileTheSourceIsHeld) {
  TempDir dir;
  writeFile(dir / "src", "x");
  Holder writer(dir / "src", LOCK_EX);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(KVT::moveFileReplace(dir / "src", dir / "dst", 0us));
  // The move needs an exclusive lock on its source, which the holder denies on each attempt until
  // the 200 ms have passed.
  EXPECT_FALSE(KVT::moveFileReplace(dir / "src", dir / "dst", 200ms));
  EXPECT_GE(secondsSince(start), 0.2);
  EXPECT_TRUE(fs::exists(dir / "src"));
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

// Moves in a batch replace their targets at once; each folder a move touched, source or target,
// waits once for the batch's sync; an inner batch collects its own moves, a failed move nothing.
TEST(FolderSyncBatch, CollectsEachFolderOfItsThreadsMovesOnce) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  // Each file contains its own name, so the content read at a target tells which source arrived
  // there.
  for (const char* name : {"a/1", "a/2", "a/3", "b/1"}) writeFile(dir / name, name);
  writeFile(dir / "a/target", "old");
  KVT::FolderSyncBatch outer;
  EXPECT_TRUE(KVT::moveFileReplace(dir / "a/1", dir / "a/target", 60s));
  EXPECT_EQ(readFile(dir / "a/target"), "a/1");
  EXPECT_TRUE(KVT::moveFileReplace(dir / "a/2", dir / "a/two", 60s));
  // This move ends at the lstat of its source, before any folder is noted, so "c", which does not
  // exist, must not show up as pending.
  EXPECT_FALSE(KVT::moveFileReplace(dir / "a/missing", dir / "c/none", 60s));
  EXPECT_EQ(outer.pending(), std::vector<fs::path>{dir / "a"});
  {
    KVT::FolderSyncBatch inner;
    EXPECT_TRUE(KVT::moveFile(dir / "b/1", dir / "a/from_b", KVT::MoveTarget::NewOnly, 60s));
    // A move notes the target's folder first and the source's second, and the latter only when it
    // differs; hence a before b.
    EXPECT_EQ(inner.pending(), (std::vector<fs::path>{dir / "a", dir / "b"}));
  }
  // The inner batch synced its own folders as it ended and handed nothing outward, so b has not
  // been added here.
  EXPECT_EQ(outer.pending().size(), 1u);
  // Another thread's moves are not the batch's.
  std::thread([&] { EXPECT_TRUE(KVT::moveFileReplace(dir / "a/3", dir / "b/3", 60s)); }).join();
  EXPECT_EQ(readFile(dir / "b/3"), "a/3");
  // The pointer to the active batch is thread_local and null in the new thread, which syncs its
  // folders itself. Had that move reached this batch, b would make the count 2.
  EXPECT_EQ(outer.pending().size(), 1u);
  outer.sync();
  EXPECT_TRUE(outer.pending().empty());
}

TEST(DeleteFileRetry, Cases) {
  TempDir dir;
  writeFile(dir / "f", "x");
  fs::create_directory(dir / "d");
  EXPECT_FALSE(KVT::deleteFileRetry(dir / "missing", 60s));
  EXPECT_FALSE(KVT::deleteFileRetry(dir / "d", 60s));
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  {
    // A shared lock is enough to refuse the deletion, because deleting asks for an exclusive one.
    Holder reader(dir / "f", LOCK_SH);
    EXPECT_FALSE(KVT::deleteFileRetry(dir / "f", 0us));
    EXPECT_TRUE(fs::exists(dir / "f"));
  }
  EXPECT_TRUE(KVT::deleteFileRetry(dir / "f", 0us));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST(CopyFileRetry, OverwriteRulesAndAttributes) {
  TempDir dir;
  // 200003 bytes exceed the 65536-byte copy buffer, so a copy that goes through it takes four
  // reads, the last one partial.
  writeFile(dir / "src", std::string(200000, 'a') + "end");
  ::chmod((dir / "src").c_str(), 0640);
  // Two days back, so a copy that merely got the current time cannot pass the comparison below.
  const auto stamp = fs::file_time_type::clock::now() - 48h;
  fs::last_write_time(dir / "src", stamp);
  writeFile(dir / "dst", "old");

  EXPECT_FALSE(KVT::copyFileRetry(dir / "src", dir / "dst", false, 60s));
  EXPECT_EQ(readFile(dir / "dst"), "old");
  EXPECT_TRUE(KVT::copyFileRetry(dir / "src", dir / "dst", true, 60s));
  EXPECT_EQ(readFile(dir / "dst"), readFile(dir / "src"));
  EXPECT_EQ(fs::status(dir / "dst").permissions(), fs::status(dir / "src").permissions());
  EXPECT_EQ(fs::last_write_time(dir / "dst"), stamp);
  EXPECT_TRUE(KVT::copyFileRetry(dir / "src", dir / "fresh", false, 0us));
  EXPECT_EQ(readFile(dir / "fresh"), readFile(dir / "src"));

  EXPECT_FALSE(KVT::copyFileRetry(dir / "missing", dir / "other", true, 60s));
  EXPECT_FALSE(fs::exists(dir / "other"));
  {
    Holder writer(dir / "src", LOCK_EX);
    EXPECT_FALSE(KVT::copyFileRetry(dir / "src", dir / "held", true, 0us));
    // The source's lock is tried before the temporary file is created, so a refused copy leaves no
    // trace.
    EXPECT_FALSE(fs::exists(dir / "held"));
  }
  // Nothing but the copies themselves is left in the folder.
  int entries = 0;
  // The three are src, dst and fresh. The iterator lists dot files too, so a temporary copy left
  // behind would raise the count.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 3);
}

TEST(CopyFileRetry, CopiesAcrossFileSystems) {
  // Memory-backed /dev/shm is another file system than the build tree's: the in-kernel copy may
  // be refused there and the content then goes through a buffer.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  std::string content;
  // The pattern repeats every 23 bytes, which does not divide the 65536-byte buffer: each block
  // starts 9 letters further on, so swapped or repeated blocks change the content.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 23);
  writeFile(dir / "src", content);
  const fs::path shm = fs::path("/dev/shm") / ("file_ops_test_" + std::to_string(::getpid()));
  ASSERT_TRUE(KVT::copyFileRetry(dir / "src", shm, true, 60s));
  EXPECT_EQ(readFile(shm), content);
  ASSERT_TRUE(KVT::copyFileRetry(shm, dir / "back", true, 60s));
  EXPECT_EQ(readFile(dir / "back"), content);
  fs::remove(shm);
}

TEST(CopyFileRetry, UnwritableTargetFolderChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempDir dir;
  writeFile(dir / "src", "x");
  fs::create_directory(dir / "ro");
  writeFile(dir / "ro/dst", "old");
  // Without write permission the folder can still be searched, but the temporary file beside the
  // target cannot be created, so the copy fails before it touches dst.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(KVT::copyFileRetry(dir / "src", dir / "ro/dst", true, 60s));
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(readFile(dir / "ro/dst"), "old");
}

TEST(MoveFile, TargetRules) {
  using R = KVT::MoveTarget;
  struct Case {
    R rule;
    bool targetExists;
    bool moved;
  };
  const Case cases[] = {
      {R::Replace, true, true},  {R::Replace, false, true},     {R::NewOnly, true, false},
      {R::NewOnly, false, true}, {R::ExistingOnly, true, true}, {R::ExistingOnly, false, false},
  };
  for (const Case& c : cases) {
    // Gives each row its own number from 0 to 5; ExistingOnly without a target, for instance, is 2
    // * 2 + 0 = 4.
    SCOPED_TRACE(static_cast<int>(c.rule) * 2 + c.targetExists);
    TempDir dir;
    writeFile(dir / "source", "new");
    if (c.targetExists) writeFile(dir / "target", "old");
    EXPECT_EQ(KVT::moveFile(dir / "source", dir / "target", c.rule, 0s), c.moved);
    EXPECT_EQ(fs::exists(dir / "source"), !c.moved) << "a refused move keeps its source";
    EXPECT_EQ(readFile(dir / "target"), c.moved ? "new" : c.targetExists ? "old" : "");
    // Nothing else is left behind (the exchanged old content included).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              1 + !c.moved - (!c.moved && !c.targetExists));
  }
}

}  // namespace
