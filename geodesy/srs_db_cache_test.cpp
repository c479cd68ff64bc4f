/*
 * Writes dropped codes and reads them back, first through string streams and then through files,
 * and makes the fingerprint they are stored under. A reader that asks with another fingerprint
 * gets nothing, so the last test changes the inputs of the fingerprint one after the other and
 * compares each result with the one before.
 */
#include "geodesy/srs_db_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const KVT::DroppedCodes kDropped = {{"pcs", {2000, 3000}}, {"vertcs", {3855}}};

TEST(SrsDbCache, StoredCodesComeBackForTheirFingerprintOnly) {
  std::ostringstream out;
  KVT::writeDroppedCodes(out, "GDAL 3 PROJ 9 database a", kDropped);
  {
    std::istringstream in(out.str());
    EXPECT_EQ(KVT::readDroppedCodes(in, "GDAL 3 PROJ 9 database a"), kDropped);
  }
  std::istringstream in(out.str());
  EXPECT_FALSE(KVT::readDroppedCodes(in, "GDAL 3 PROJ 9 database b"));

  // Anything but what the writer writes is refused: the catalogue is then checked again.
  const char* damaged[] = {
      "",
      "LVX SRS catalogue 2\nGDAL\n",
      "LVX SRS catalogue 1\n",
      "LVX SRS catalogue 1\nGDAL\npcs\n",
      "LVX SRS catalogue 1\nGDAL\npcs two\n",
      "LVX SRS catalogue 1\nGDAL\npcs 2 3\n",
      "LVX SRS catalogue 1\nGDAL\nother 2\n",
      "LVX SRS catalogue 1\nGDAL\npcs 99999999999999999999\n",
  };
  // The last text holds a code near 1e20, past the range of a 64-bit integer: it must be refused,
  // not wrapped or clamped to some other code.
  for (const char* text : damaged) {
    std::istringstream damagedIn(text);
    EXPECT_FALSE(KVT::readDroppedCodes(damagedIn, "GDAL")) << text;
  }
  // A header and a fingerprint without codes are a valid answer, an empty map, unlike the empty
  // result of a refusal.
  std::istringstream none("LVX SRS catalogue 1\nGDAL\n");
  EXPECT_EQ(KVT::readDroppedCodes(none, "GDAL"), KVT::DroppedCodes());
}

TEST(SrsDbCache, AFileThatCannotBeWrittenLeavesTheOldOneWhole) {
  lvx::testing::TempDir dir;
  const fs::path file = dir / "cache" / "srs_catalogue.txt";
  // The "cache" folder does not exist yet, so the writer has to make it.
  ASSERT_TRUE(KVT::writeDroppedCodes(file, "first", kDropped));
  EXPECT_EQ(KVT::readDroppedCodes(file, "first"), kDropped);
  const std::string before = lvx::testing::readFile(file);
  // Its ".part" file cannot be made: a folder stands in its place.
  fs::create_directories(file.string() + ".part");
  EXPECT_FALSE(KVT::writeDroppedCodes(file, "second", {}));
  EXPECT_EQ(lvx::testing::readFile(file), before);
  EXPECT_FALSE(KVT::readDroppedCodes(dir / "missing.txt", "first"));
}

// A later modification time, as a new install leaves.
void touch(const fs::path& path) {
  // Two writes in quick succession may get the same time on a coarse file clock; ten seconds more
  // cannot be missed.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
}

TEST(SrsDbCache, TheFingerprintFollowsTheDatabaseItsGridsAndTheTables) {
  lvx::testing::TempDir dir;
  const fs::path proj = dir / "proj";
  fs::create_directories(proj);
  lvx::testing::writeFile(proj / "proj.db", "database");
  const fs::path table = lvx::testing::writeFile(dir / "pcs.csv", "rows");
  const std::vector<std::string> folders{(dir / "none").string(), proj.string()};
  const auto fingerprint = [&] { return KVT::srsCatalogueFingerprint({table}, folders); };
  const std::string first = fingerprint();
  // The fingerprint takes one line of the cache file, which a line break would split.
  EXPECT_EQ(first.find('\n'), std::string::npos);
  EXPECT_NE(first.find((proj / "proj.db").string()), std::string::npos) << first;
  EXPECT_EQ(fingerprint(), first);

  // A newer database, a grid put beside it, a table changed: each makes another fingerprint.
  touch(proj / "proj.db");
  const std::string newerDatabase = fingerprint();
  EXPECT_NE(newerDatabase, first);
  lvx::testing::writeFile(proj / "egm08_25.gtx", "grid");
  touch(proj);
  const std::string withGrid = fingerprint();
  EXPECT_NE(withGrid, newerDatabase);
  // The size goes from 4 to 10 bytes, so the change shows even if the time stays the same.
  lvx::testing::writeFile(table, "other rows");
  EXPECT_NE(fingerprint(), withGrid);
}

}  // namespace
