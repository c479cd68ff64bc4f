/*
 * Tests the locked streams against a second process, run by Probe, and against each other within
 * this process. The two sides take turns by messages: the test goes on only after the probe has
 * reported its lock, and the probe finishes only after a line is sent to it.
 */
#include "core/locked_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <iterator>

#include "core/locked_stream_testing.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::Probe;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

std::string readAll(std::istream& in) {
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LockedStream, ReaderWaitsForAnotherProcessToFinishWriting) {
  TempDir dir;
  const fs::path file = dir / "job.xml";
  writeFile(file, "previous");
  Probe writer({"write", file.string(), "first-half;", "second-half"});
  ASSERT_EQ(writer.readLine(), "locked");

  KVT::LockedStream<std::ifstream> refused(file, 0us);
  EXPECT_FALSE(refused.is_open());
  EXPECT_TRUE(refused.good()) << "a failed open leaves the stream good";

  // Opening blocks until the probe lets go, so it needs its own thread; otherwise the line that
  // releases the probe would never be sent. The text read is the same if the thread starts late.
  auto reader = std::async(std::launch::async, [&] {
    KVT::LockedStream<std::ifstream> in(file, 60s);
    return in.is_open() ? readAll(in) : std::string("not open");
  });
  writer.send("go");
  EXPECT_EQ(writer.readLine(), "done");
  EXPECT_EQ(reader.get(), "first-half;second-half");
  EXPECT_EQ(writer.wait(), 0);
}

TEST(LockedStream, WriterDoesNotEmptyAFileThatAnotherProcessReads) {
  TempDir dir;
  const fs::path file = dir / "feedback.xml";
  writeFile(file, "complete content");
  Probe reader({"read", file.string(), "0"});
  ASSERT_EQ(reader.readLine(), "locked");

  const auto start = std::chrono::steady_clock::now();
  KVT::LockedStream<std::ofstream> refused(file, 200ms);
  EXPECT_FALSE(refused.is_open());
  // The lower bound shows that the writer kept trying for its whole timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(readFile(file), "complete content");

  // The probe reads the text only now, so it would notice if the refused writer had emptied the
  // file.
  reader.send("go");
  EXPECT_EQ(reader.readLine(), "content:complete content");
  EXPECT_EQ(reader.wait(), 0);

  KVT::LockedStream<std::ofstream> out(file, 0us);
  ASSERT_TRUE(out.is_open());
  out << "short";
  out.close();
  EXPECT_EQ(readFile(file), "short") << "the output stream empties the file once it holds it";
}

TEST(LockedStream, ReadersShareAndMissingFilesFailAtOnce) {
  TempDir dir;
  writeFile(dir / "f", "abc");
  KVT::LockedStream<std::ifstream> a(dir / "f", 0us);
  // flock treats separately opened descriptors as separate holders, even within one process.
  KVT::LockedStream<std::ifstream> b(dir / "f", 0us);
  ASSERT_TRUE(a.is_open());
  ASSERT_TRUE(b.is_open());
  EXPECT_EQ(readAll(a), "abc");
  EXPECT_EQ(readAll(b), "abc");

  // A missing file is a failure, not a held lock, so the 60 s are not waited out.
  const auto start = std::chrono::steady_clock::now();
  KVT::LockedStream<std::ifstream> missing(dir / "missing", 60s);
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.good());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Opening for output creates the file but not its parent folders.
  KVT::LockedStream<std::ofstream> noFolder(dir / "no/such/folder", 60s);
  EXPECT_FALSE(noFolder.is_open());
}

}  // namespace
