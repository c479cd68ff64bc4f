/*
 * Exercises the path helpers with tables of inputs for the textual ones and a temporary folder for
 * those that touch the disk. Write times are set by hand where the order of files matters, so the
 * tests need not wait between writes. The error stream is caught where a failure is provoked.
 */
#include "core/path_utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

TEST(LowerCaseExtension, BothFormsAgree) {
  // The last row is UTF-8: the plain "T" is lowered, while the bytes of the accented capital stay
  // as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"mesh.PLY", "ply"},
      {"/a/b/photo.JpG", "jpg"},
      {"noext", ""},
      {"dir.d/noext", ""},
      {"archive.tar.GZ", "gz"},
      {"trailing.", ""},
      {".hidden", ""},
      {"", ""},
      {"x.\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
  };
  for (const auto& [path, expected] : cases) {
    // The same text goes in as a string, a path and a C string, and the results must agree.
    EXPECT_EQ(KVT::lowerCaseExtension(path), expected) << path;
    EXPECT_EQ(KVT::lowerCaseExtension(fs::path(path)), expected) << path;
    EXPECT_EQ(KVT::lowerCaseExtension(path.c_str()), expected) << path;
  }
}

TEST(NormalizedAbsolutePath, ResolvesDotsLexically) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  };
  // For "a/../../c" on "/w/v" the first ".." drops a and the second drops v, which leaves "/w/c".
  // The last row names folders that need not exist, since only the text counts.
  const Case cases[] = {
      {"a/./b/../c", "/w", "/w/a/c"},
      {"a/../../c", "/w/v", "/w/c"},
      {"/abs/./x/..", "/ignored", "/abs"},
      {"../../../..", "/w", "/"},
      {"a/b/", "/w", "/w/a/b"},
      {"missing/link/../f", "/does/not/exist", "/does/not/exist/missing/f"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KVT::normalizedAbsolutePath(c.path, c.base).generic_string(), c.expected) << c.path;
  EXPECT_EQ(KVT::normalizedAbsolutePath("x", "rel"), fs::current_path() / "rel" / "x");
}

TEST(HashedSubPath, TwoLevels) {
  const std::string key(64, 'A');
  EXPECT_EQ(KVT::hashedSubPath(key, "jpg"), fs::path("AA") / (std::string(62, 'A') + ".jpg"));
  EXPECT_EQ(KVT::hashedSubPath("ABCD", ""), fs::path("AB") / "CD");
  // The first level uses up the whole key, so the second is the bare extension.
  EXPECT_EQ(KVT::hashedSubPath("AB", "x"), fs::path("AB") / ".x");
  EXPECT_TRUE(KVT::hashedSubPath("", "jpg").empty());
  EXPECT_THROW(KVT::hashedSubPath("A", "jpg"), std::out_of_range);
}

TEST(MakeDirectories, CreatesMissingParentsAndRefusesFiles) {
  TempDir dir;
  EXPECT_TRUE(KVT::makeDirectories(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(KVT::makeDirectories(dir / "a/b/c")) << "an existing directory";

  writeFile(dir / "file", "x");
  // Caught for the two failing calls and restored before the checks look at the text.
  lvx::testing::RedirectedStream err(std::cerr);
  // Here a regular file stands where a parent is needed; in the next call it stands at the target
  // itself.
  const bool underFile = KVT::makeDirectories(dir / "file/sub");
  const bool onFile = KVT::makeDirectories(dir / "file");
  err.restore();
  EXPECT_FALSE(underFile);
  EXPECT_FALSE(onFile);
  EXPECT_NE(err.text().find("file"), std::string::npos) << err.text();
  EXPECT_TRUE(fs::is_regular_file(dir / "file")) << "nothing changed";
}

TEST(UniqueFilePath, FirstFreeNumberedName) {
  TempDir dir;
  EXPECT_EQ(KVT::uniqueFilePath(dir / "run.log"), dir / "run.log");
  writeFile(dir / "run.log", "");
  writeFile(dir / "run_0.log", "");
  EXPECT_EQ(KVT::uniqueFilePath(dir / "run.log"), dir / "run_1.log");
  // Without an extension the number goes at the very end. The folder further down shows that a
  // directory takes a name just as a file does.
  writeFile(dir / "data", "");
  EXPECT_EQ(KVT::uniqueFilePath(dir / "data"), dir / "data_0");
  fs::create_directory(dir / "folder.d");
  EXPECT_EQ(KVT::uniqueFilePath(dir / "folder.d"), dir / "folder_0.d");
}

TEST(LatestUniqueFilePath, TheFileWrittenLast) {
  TempDir dir;
  const fs::path log = dir / "job_AT.log";
  EXPECT_EQ(KVT::latestUniqueFilePath(log), log) << "nothing written yet";
  EXPECT_EQ(KVT::latestUniqueFilePath(""), "");
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    int ageInSeconds;
  };
  // Names that uniqueFilePath never gives beside job_AT.log are not runs of it.
  const Case files[] = {{"job_AT.log", 30},    {"job_AT_0.log", 20},     {"job_AT_1.log", 20},
                        {"job_AT_x.log", 1},   {"job_AT_2.txt", 1},      {"job_AT_.log", 1},
                        {"other_AT_3.log", 1}, {"job_AT_12.log.part", 1}};
  // The five names that are not runs are only 1 second old, newer than the real runs at 20 and 30
  // seconds, so accepting one of them would change the answer.
  for (const Case& file : files) {
    writeFile(dir / file.name, "");
    fs::last_write_time(dir / file.name, now - std::chrono::seconds(file.ageInSeconds));
  }
  EXPECT_EQ(KVT::latestUniqueFilePath(log), dir / "job_AT_1.log") << "the later of equal times";
  // A run that took the number of a log removed meanwhile is still the latest.
  fs::remove(dir / "job_AT_0.log");
  // Written just now, and so newer than number 1, which is 20 seconds old; the lower number does
  // not matter.
  writeFile(dir / "job_AT_0.log", "");
  EXPECT_EQ(KVT::latestUniqueFilePath(log), dir / "job_AT_0.log");
}

TEST(ProgramDirectory, HoldsThisTestProgram) {
  const fs::path& dir = KVT::programDirectory();
  EXPECT_TRUE(fs::exists(dir / "path_utils_test"));
  // The same address twice shows that the stored directory is handed out, not a new one.
  EXPECT_EQ(&dir, &KVT::programDirectory());
  EXPECT_NE(dir.string().back(), '/');
}

}  // namespace

TEST(IsPlainPathComponent, NamesThatStayInTheFolder) {
  // "..x" is an ordinary name despite its dots. The last name is built with its length, because a
  // plain literal would stop at the NUL and be tested as "a", which is accepted.
  const std::pair<std::string, bool> cases[] = {
      {"Block_1", true}, {"Block 2", true}, {"..x", true},   {"", false},
      {".", false},      {"..", false},     {"../x", false}, {"a/b", false},
      {"a\\b", false},   {"/abs", false},   {"t/", false},   {std::string("a\0b", 3), false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(KVT::isPlainPathComponent(name), plain) << name;
}
