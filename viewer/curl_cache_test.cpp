/*
 * Runs CURLCache against real temporary folders: items arrive through put() or are planted as
 * files, then come back through get() and are checked against usage() and the disk. Since put(),
 * remove() and clear() queue work for the worker thread, the tests call waitUntilIdle() before
 * they judge the result. Where the index itself is the subject, it is spoiled or edited while no
 * cache object has the folder open, and a new object then has to cope with it.
 */
#include "viewer/curl_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace lvx::viewer {
namespace {
namespace fs = std::filesystem;

// A miss becomes the text "<miss>", so one comparison checks both the result and the bytes. A hit
// counts as a use: calling this can change which item is trimmed next.
std::string cached(CURLCache& cache, const std::string& key) {
  std::ostringstream out;
  return cache.get(key, out) ? out.str() : "<miss>";
}

// True means that put() did not refuse, not that the item is on disk: a store dropped for a full
// queue also gives true. The stream ends with this call, so put() must have taken the bytes by
// then.
bool store(CURLCache& cache, const std::string& key, const std::string& bytes) {
  std::istringstream in(bytes);
  return cache.put(key, in);
}

// An item file as an earlier run left it, last used at `date` (seconds since 1970).
void plantItem(const fs::path& directory, const std::string& key, std::size_t size,
               std::int64_t date) {
  const std::string hash = KVT::sha256Hex(key);
  // The first two digits of the digest name the folder and the other 62 the file.
  const fs::path file = directory / hash.substr(0, 2) / (hash.substr(2) + ".tmp");
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, 'x');
  // Must follow the write, whose temporary stream closes at the end of its own statement; a later
  // write would bring back the current time.
  const timeval times[2] = {{time_t(date), 0}, {time_t(date), 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

TEST(CURLCache, StoresUnderTheKeysDigestAndServesItBack) {
  lvx::testing::TempDir dir;
  lvx::testing::Quiet quiet;
  CURLCache cache({dir.path()});
  ASSERT_TRUE(cache.enabled());
  ASSERT_FALSE(cache.readOnly());
  // Owner-only access: group and others get no permission bit.
  EXPECT_EQ(fs::status(cache.directory()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(cached(cache, "127.0.0.1/t.lvx"), "<miss>");

  EXPECT_TRUE(store(cache, "127.0.0.1/t.lvx", "0123456789"));
  cache.waitUntilIdle();
  const std::string hash = KVT::sha256Hex("127.0.0.1/t.lvx");
  EXPECT_TRUE(
      fs::is_regular_file(dir.path() / "cache" / hash.substr(0, 2) / (hash.substr(2) + ".tmp")));
  EXPECT_EQ(cached(cache, "127.0.0.1/t.lvx"), "0123456789");
  EXPECT_EQ(cache.usage(), 10);

  // Stored again: size and usage follow the new bytes.
  EXPECT_TRUE(store(cache, "127.0.0.1/t.lvx", "abc"));
  cache.waitUntilIdle();
  EXPECT_EQ(cached(cache, "127.0.0.1/t.lvx"), "abc");
  EXPECT_EQ(cache.usage(), 3);
}

TEST(CURLCache, DropsStoresOnceThePendingBytesExceedTheLimit) {
  lvx::testing::TempDir dir;
  CURLCacheOptions options{dir.path()};
  options.maxPendingBytes = 10;
  // With a running worker the pending bytes could shrink between the stores, and the third might
  // be accepted.
  options.holdWorker = true;
  lvx::testing::Quiet quiet;
  CURLCache cache(options);
  ASSERT_TRUE(cache.enabled());
  EXPECT_TRUE(store(cache, "a", std::string(10, 'a')));  // pending 10: equal, not over
  EXPECT_TRUE(store(cache, "b", std::string(5, 'b')));   // accepted, pending 15
  // The check looks at what is queued before the new bytes are added: 10 > 10 let "b" in, 15 > 10
  // stops "c". The result is still true, so the notice and the later miss are what show the drop.
  EXPECT_TRUE(store(cache, "c", "c"));                   // over: dropped
  quiet.finish();
  EXPECT_NE(quiet.out.find("cache operation ignored because of queue buffer overflow"),
            std::string::npos)
      << quiet.out;
  // Needed before the wait, as a held worker does not start on the queued stores.
  cache.release();
  cache.waitUntilIdle();
  EXPECT_EQ(cached(cache, "a"), std::string(10, 'a'));
  EXPECT_EQ(cached(cache, "b"), std::string(5, 'b'));
  EXPECT_EQ(cached(cache, "c"), "<miss>");
  EXPECT_EQ(cache.usage(), 15);
}

TEST(CURLCache, RebuildsItsIndexFromTheFolderAndTrimsTheLeastRecentlyUsed) {
  for (const std::string damage : {"missing", "not a database"}) {
    lvx::testing::TempDir dir;
    const fs::path folder = dir.path() / "cache";
    plantItem(folder, "a", 60, 1000);
    plantItem(folder, "b", 70, 2000);
    plantItem(folder, "c", 120, 3000);
    plantItem(folder, "e", 10, 500);
    std::ofstream(folder / "ab" / "leftover.tmp.part") << "half";
    if (damage != "missing") std::ofstream(folder / "cache.db") << damage << std::string(200, 'z');

    CURLCacheOptions options{dir.path()};
    options.sizeLimit = 160;
    lvx::testing::Quiet quiet;
    CURLCache cache(options);
    ASSERT_FALSE(cache.readOnly()) << damage;
    // 60 + 70 + 120 + 10, well above the limit of 160: opening the cache rebuilds the index but
    // does not trim.
    EXPECT_EQ(cache.usage(), 260) << damage;
    EXPECT_FALSE(fs::exists(folder / "ab" / "leftover.tmp.part")) << damage;

    // Reading "e" makes it the most recent; the next store removes "a" and "b" (60 + 70 >= 100).
    EXPECT_EQ(cached(cache, "e"), std::string(10, 'x'));
    // The excess is 100, or 105 with the new bytes. From the oldest on, "a" frees 60 and "b"
    // brings it to 130, so "c" stays. Had "e" kept its date of 500, it would have gone first.
    store(cache, "d", "12345");
    cache.waitUntilIdle();
    EXPECT_EQ(cached(cache, "a"), "<miss>") << damage;
    EXPECT_EQ(cached(cache, "b"), "<miss>") << damage;
    EXPECT_EQ(cached(cache, "c"), std::string(120, 'x')) << damage;
    EXPECT_EQ(cached(cache, "e"), std::string(10, 'x')) << damage;
    EXPECT_EQ(cached(cache, "d"), "12345") << damage;
    cache.waitUntilIdle();
    EXPECT_EQ(cache.usage(), 260 - 130 + 5) << damage;
  }
}

TEST(CURLCache, RemovesOneItemOrAllWithProgress) {
  lvx::testing::TempDir dir;
  lvx::testing::Quiet quiet;
  CURLCache cache({dir.path()});
  for (const char* key : {"a", "b", "c", "d"}) store(cache, key, std::string(10, *key));
  cache.waitUntilIdle();
  ASSERT_EQ(cache.usage(), 40);

  cache.remove("b");
  // An unknown key must leave the total alone: 40 - 10 for "b" gives the 30 below.
  cache.remove("never stored");
  cache.waitUntilIdle();
  EXPECT_EQ(cached(cache, "b"), "<miss>");
  EXPECT_EQ(cached(cache, "a"), std::string(10, 'a'));
  EXPECT_EQ(cache.usage(), 30);

  std::vector<double> progress;
  // The callback runs on the worker and fills a local vector without a lock, so the vector may be
  // read only after the wait below.
  cache.clear([&](double fraction) { progress.push_back(fraction); });
  cache.waitUntilIdle();
  for (const char* key : {"a", "c", "d"}) EXPECT_EQ(cached(cache, key), "<miss>") << key;
  EXPECT_EQ(cache.usage(), 0);
  // The first 0 announces the start, the second is item 0 of 3. The last value is 2/3, so a caller
  // cannot take 1.0 as the sign of completion.
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.0, 1.0 / 3, 2.0 / 3}));
}

// Rows of the index that name no item of the cache, as another program could write them: each
// is dropped with a line when trimming or clearing reaches it, and no path outside the cache
// folder is locked or removed, whatever the row says ("..", "..name", a third character "/"
// that would make the path absolute, one character, an item folder that links elsewhere).
TEST(CURLCache, RowsThatNameNoItemAreDroppedAndNothingOutsideIsTouched) {
  lvx::testing::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  const std::string linked = "AB" + std::string(62, '0');
  // Victims follow from splitting the hash after two characters: "..name" gives cache/../name.tmp,
  // and an absolute remainder replaces the folder when paths are joined. The last row has the
  // length of a real digest, so only its linked folder gives it away.
  const struct {
    std::string hash;
    fs::path victim;  // the file the row would name
  } rows[] = {
      {"..", dir / ".tmp"},
      {"..name", dir / "name.tmp"},
      {"ab" + (outside / "absolute").string(), outside / "absolute.tmp"},
      {"a", fs::path()},
      {"", fs::path()},
      {linked, outside / (linked.substr(2) + ".tmp")},
  };
  for (const auto& row : rows)
    if (!row.victim.empty()) lvx::testing::writeFile(row.victim, "keep me");
  {
    // This first run creates the database and its tables, and ends before the test edits them.
    lvx::testing::Quiet quiet;
    CURLCache cache({dir.path()});
    store(cache, "k", "bytes");
    cache.waitUntilIdle();
  }
  fs::create_directory_symlink(outside, dir / "cache" / "AB");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "cache" / "cache.db").c_str(), &db), SQLITE_OK);
  for (const auto& row : rows) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, 7, 1)", -1, &insert, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(insert, 1, row.hash.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << row.hash;
    sqlite3_finalize(insert);
  }
  // Six rows of 7 bytes: the recorded total keeps matching the rows.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE infos SET usage=usage+42", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  for (const bool clearing : {false, true}) {
    SCOPED_TRACE(clearing ? "clear" : "trim");
    CURLCacheOptions options{dir.path()};
    options.sizeLimit = 1;  // every row is over the limit: a store trims them all
    lvx::testing::Quiet quiet;
    CURLCache cache(options);
    ASSERT_FALSE(cache.readOnly());
    if (clearing)
      cache.clear();
    else
      store(cache, "next", "x");
    cache.waitUntilIdle();
    quiet.finish();
    if (!clearing) {
      EXPECT_NE(quiet.out.find("cache db row of hash '..name' is no cache item: dropped"),
                std::string::npos)
          << quiet.out;
    }
  }
  for (const auto& row : rows) {
    if (row.victim.empty()) continue;
    EXPECT_EQ(lvx::testing::readFile(row.victim), "keep me") << row.hash;
    // A lock file left beside a victim would show that the path was used before the row was
    // rejected.
    EXPECT_FALSE(fs::exists(row.victim.string() + ".lock")) << row.hash;
  }
  EXPECT_FALSE(fs::exists(dir / ".lock"));
  std::vector<fs::path> outsideFiles;
  // rfind() from position 0 is a starts-with test, so whatever lies under "cache", the link
  // included, is left out.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (entry.path().string().rfind((dir / "cache").string(), 0) != 0)
      outsideFiles.push_back(entry.path());
  EXPECT_EQ(outsideFiles.size(), 5u) << "the four victims and their folder, nothing else";
}

TEST(CURLCache, KeepsItsIndexAcrossRuns) {
  lvx::testing::TempDir dir;
  lvx::testing::Quiet quiet;
  {
    // Destroyed before the second cache opens, so what that one serves comes from the disk.
    CURLCache first({dir.path()});
    store(first, "k", "bytes");
    first.waitUntilIdle();
  }
  CURLCache second({dir.path()});
  EXPECT_EQ(second.usage(), 5);
  EXPECT_EQ(cached(second, "k"), "bytes");
}

TEST(CURLCache, ReadOnlyServesButDoesNotStore) {
  lvx::testing::TempDir dir;
  // No "cache.db" is made here, so the item has to be found by its digest path alone.
  plantItem(dir.path() / "cache", "k", 4, 1000);
  CURLCacheOptions options{dir.path()};
  options.readOnlyDatabase = true;
  lvx::testing::Quiet quiet;
  CURLCache cache(options);
  EXPECT_TRUE(cache.enabled());
  EXPECT_TRUE(cache.readOnly());
  EXPECT_EQ(cached(cache, "k"), "xxxx");
  EXPECT_FALSE(store(cache, "n", "new"));
  cache.waitUntilIdle();
  EXPECT_EQ(cached(cache, "n"), "<miss>");
}

TEST(CURLCache, RefusesAFolderItCannotTrust) {
  lvx::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "not a folder";
  lvx::testing::Quiet quiet;
  // The base is a regular file, so no "cache" folder can exist below it; the constructor must
  // return with the cache disabled.
  CURLCache blocked({dir.path() / "file"});
  EXPECT_FALSE(blocked.enabled());

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directories(dir.path() / "other" / "cache");
  ASSERT_EQ(::chown((dir.path() / "other" / "cache").c_str(), 65534, 65534), 0);
  // Root could write to this folder, yet the foreign owner alone must disable the cache.
  CURLCache foreign({dir.path() / "other"});
  EXPECT_FALSE(foreign.enabled());
}

TEST(CURLCache, IdleWorkerUsesNoProcessor) {
  lvx::testing::TempDir dir;
  lvx::testing::Quiet quiet;
  CURLCache cache({dir.path()});
  ASSERT_TRUE(cache.enabled());
  // RUSAGE_SELF covers all threads of the process, the worker included; the test thread itself
  // sleeps, so a polling worker would show up.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  getrusage(RUSAGE_SELF, &after);
  const auto micros = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
  };
  EXPECT_LT(micros(after) - micros(before), 20000);  // under 1% of 2 s
}

}  // namespace
}  // namespace lvx::viewer
