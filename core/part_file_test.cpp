/*
 * Follows a pending file through commit, refusal and abandonment, comparing the target and the
 * temporary name at each stage. The last test sets a writer thread against a reader in another
 * process, to show that a replacement is seen whole or not at all.
 */
#include "core/part_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/locked_stream_testing.h"

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

TEST(PartFile, CommitReplacesTheTargetWhole) {
  TempDir dir;
  writeFile(dir / "t.xml", "old");
  KVT::PartFile part(dir / "t.xml");
  EXPECT_EQ(part.temporaryPath(), dir / "t.xml.part");
  EXPECT_FALSE(fs::exists(part.temporaryPath())) << "construction creates nothing";
  {
    // The inner scope closes the stream, which flushes the text before the commit moves the file.
    std::ofstream out(part.temporaryPath());
    out << "new";
  }
  EXPECT_TRUE(part.commit(true, 60s));
  EXPECT_EQ(readFile(dir / "t.xml"), "new");
  EXPECT_FALSE(fs::exists(part.temporaryPath()));
  EXPECT_FALSE(part.commit(true, 60s)) << "a second commit does nothing";
  EXPECT_EQ(readFile(dir / "t.xml"), "new");
}

TEST(PartFile, FailedOrRefusedCommitLeavesTheTargetUntouched) {
  struct Case {
    const char* name;
    bool writePart;
    bool keep;
  };
  // The first case refuses a written file; in the second there is no file to move, so the move
  // itself fails.
  const Case cases[] = {{"keep false", true, false}, {"nothing written", false, true}};
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "t", "old");
    KVT::PartFile part(dir / "t");
    if (c.writePart) writeFile(part.temporaryPath(), "half");
    EXPECT_FALSE(part.commit(c.keep, 60s)) << c.name;
    EXPECT_EQ(readFile(dir / "t"), "old") << c.name;
    EXPECT_FALSE(fs::exists(part.temporaryPath())) << c.name;
    // The failed commit has used up the only attempt, so keep no longer matters.
    EXPECT_FALSE(part.commit(true, 60s)) << c.name;
  }
}

TEST(PartFile, DestructionLeavesTheDiskAlone) {
  TempDir dir;
  {
    KVT::PartFile part(dir / "t");
    writeFile(part.temporaryPath(), "abandoned");
  }
  EXPECT_EQ(readFile(dir / "t.part"), "abandoned");
  EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(PartFile, AnotherProcessReadsOnlyWholeVersions) {
  TempDir dir;
  const fs::path target = dir / "feedback.xml";
  // One letter fills a whole version, so a mixture of two versions or a cut one can be told from a
  // whole one.
  const auto version = [](char letter) { return "BEGIN" + std::string(200000, letter) + "END"; };
  writeFile(target, version('a'));
  lvx::testing::Probe reader({"watch", target.string(), "300"});
  // Waits for the reader, so that commits happen while it watches.
  ASSERT_EQ(reader.readLine(), "watching");
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      KVT::PartFile part(target);
      std::ofstream out(part.temporaryPath(), std::ios::binary);
      out << version(static_cast<char>('b' + i % 20));
      // Closed before the commit so that a failed flush shows in the stream state, which becomes
      // keep.
      out.close();
      if (part.commit(static_cast<bool>(out), 60s)) ++commits;
    }
  });
  const std::string verdict = reader.readLine();
  // Set only after the verdict, so the writer goes on replacing the file throughout the watch.
  stop = true;
  writer.join();
  EXPECT_EQ(verdict, "all whole");
  EXPECT_EQ(reader.wait(), 0);
  // Without a single commit the verdict would say nothing about replacement.
  EXPECT_GT(commits.load(), 0);
}

}  // namespace
