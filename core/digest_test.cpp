#include "core/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/time_text.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(TimeText, IsoBasicForm) {
  namespace pt = boost::posix_time;
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "19700101T000000"},
      {2147483647, "20380119T031407"},
      {2147483648LL, "20380119T031408"},  // one second past the 32-bit limit
      {2208988800LL, "20400101T000000"},
      {-1, "19691231T235959"},
      {-315619200LL, "19600101T000000"},
      {-86401, "19691230T235959"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KVT::isoTimeText(KVT::timeFromUnixSeconds(c.seconds)), c.text);
  EXPECT_EQ(KVT::isoTimeText(KVT::timeFromUnixSeconds(1) + pt::microseconds(5)),
            "19700101T000001.000005");
  EXPECT_EQ(KVT::isoTimeText(pt::ptime(pt::not_a_date_time)), "not-a-date-time");
  EXPECT_EQ(KVT::isoTimeText(pt::ptime(pt::pos_infin)), "+infinity");
  EXPECT_THROW(KVT::timeFromUnixSeconds(INT64_MAX), std::out_of_range);
}

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(KVT::sha256Hex(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(KVT::sha256Hex("/w/a/c:19700101T000000"),
            "2D1E1899177B6D1AE4220301E430C2DC6968F4449714BE288726579B420FD5DE");
}

TEST(Digest, CacheKeyText) {
  struct Case {
    const char* path;
    const char* extra;
    std::int64_t seconds;
    const char* key;  // SHA-256 of the expected key text
  };
  const Case cases[] = {
      {"/w/a/c", "", 0, "2D1E1899177B6D1AE4220301E430C2DC6968F4449714BE288726579B420FD5DE"},
      {"/w/a/./b/../c", "", 0, "2D1E1899177B6D1AE4220301E430C2DC6968F4449714BE288726579B420FD5DE"},
      {"\\w\\a\\c", "", 0, "2D1E1899177B6D1AE4220301E430C2DC6968F4449714BE288726579B420FD5DE"},
      {"/w/a/c", "Thumbnail", 2208988800LL,
       "8E4D79503625226897D387696771BEE81B11AAA3B7F158D7CC95BD10F83CF3CE"},
      {"/w/a/c", "", -315619200LL,
       "25A19496809F4B5D5C836F49BE362488724A226B2C3B1C5D9FF38D5D463AAAEF"},
  };
  for (const Case& c : cases) EXPECT_EQ(KVT::cacheKey(c.path, c.extra, c.seconds), c.key) << c.path;
  EXPECT_NE(KVT::cacheKey("/w/a/c", "", 1), KVT::cacheKey("/w/a/c", "", 0));
  EXPECT_NE(KVT::cacheKey("/w/a/c", "x", 0), KVT::cacheKey("/w/a/c", "y", 0));
  EXPECT_EQ(KVT::cacheKey("/w/a/c", "", INT64_MAX), "") << "no key rather than a wrong one";
}

TEST(Digest, CacheKeyOfFile) {
  lvx::testing::TempDir dir;
  const fs::path file = lvx::testing::writeFile(dir / "photo.jpg", "x");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {2208988800LL, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(KVT::cacheKeyOfFile(file, "FullResLQ"), KVT::cacheKey(file, "FullResLQ", 2208988800LL));
  EXPECT_EQ(KVT::cacheKeyOfFile(dir.path(), ""), KVT::cacheKey(dir.path(), "", [&] {
              struct stat st;
              ::stat(dir.path().c_str(), &st);
              return static_cast<std::int64_t>(st.st_mtim.tv_sec);
            }()));
  EXPECT_EQ(KVT::cacheKeyOfFile(dir / "missing.jpg", ""), "");

  // A relative spelling names the same file.
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(KVT::cacheKeyOfFile("photo.jpg", "FullResLQ"),
            KVT::cacheKey(file, "FullResLQ", 2208988800LL));
  fs::current_path(old);
}

}  // namespace
