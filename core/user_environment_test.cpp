#include "core/user_environment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/capture.h"
#include "testing/full_disk.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::ScopedVariable;

mode_t modeOf(const fs::path& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The user's configuration folder points into a scratch folder.
class UserEnvironmentTest : public testing::Test {
 protected:
  lvx::testing::TempDir dir_;
  ScopedVariable appData_{"APPDATA", nullptr};
  ScopedVariable config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  ScopedVariable variable_{"LVX_TEST_USER_VARIABLE", nullptr};
  ScopedVariable other_{"LVX_TEST_OTHER_VARIABLE", nullptr};
};

TEST_F(UserEnvironmentTest, ValuesAreStoredReplacedAndRemovedInAPrivateFile) {
  const fs::path path = KVT::userEnvironmentPath();
  EXPECT_EQ(path, dir_ / "config" / "Korvath" / "Lumivox" / "user_environment.ini");
  EXPECT_FALSE(KVT::storedUserVariable("LVX_TEST_USER_VARIABLE"));

  // Texts that an INI line could break: line ends, backslashes, "=", non-ASCII.
  const std::string awkward = "/home/é ü/Jobs=1\\n\nsecond\rline\\";
  ASSERT_TRUE(KVT::setUserEnvironmentVariable("LVX_TEST_USER_VARIABLE", awkward));
  ASSERT_TRUE(KVT::setUserEnvironmentVariable("LVX_TEST_OTHER_VARIABLE", ""));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  EXPECT_EQ(KVT::storedUserVariable("LVX_TEST_USER_VARIABLE"), awkward);
  EXPECT_EQ(KVT::storedUserVariable("LVX_TEST_OTHER_VARIABLE"), "");

  ASSERT_TRUE(KVT::setUserEnvironmentVariable("LVX_TEST_USER_VARIABLE", "/queue"));
  EXPECT_EQ(lvx::testing::readFile(path),
            "[Environment]\nLVX_TEST_USER_VARIABLE=/queue\nLVX_TEST_OTHER_VARIABLE=\n");

  EXPECT_TRUE(KVT::deleteUserEnvironmentVariable("LVX_TEST_USER_VARIABLE"));
  EXPECT_FALSE(KVT::deleteUserEnvironmentVariable("LVX_TEST_USER_VARIABLE"));
  EXPECT_FALSE(KVT::storedUserVariable("LVX_TEST_USER_VARIABLE"));
  EXPECT_EQ(KVT::storedUserVariable("LVX_TEST_OTHER_VARIABLE"), "");
  EXPECT_FALSE(fs::exists(path.string() + ".part"));
}

TEST_F(UserEnvironmentTest, HandWrittenFilesAreReadLeniently) {
  const fs::path path = KVT::userEnvironmentPath();
  fs::create_directories(path.parent_path());
  lvx::testing::writeFile(path,
                          "LVX_TEST_OTHER_VARIABLE=outside\r\n"
                          "[Other]\nLVX_TEST_USER_VARIABLE=other section\n"
                          "[Environment]\r\n# comment\n; comment\nno equal sign\n=nameless\n"
                          "LVX_TEST_USER_VARIABLE=C:\\temp\\x\r\n");
  EXPECT_EQ(KVT::storedUserVariable("LVX_TEST_USER_VARIABLE"), "C:\\temp\\x");
  EXPECT_FALSE(KVT::storedUserVariable("LVX_TEST_OTHER_VARIABLE"));
}

TEST_F(UserEnvironmentTest, TheProcessEnvironmentWinsUnlessEmpty) {
  ASSERT_TRUE(KVT::setUserEnvironmentVariable("LVX_TEST_USER_VARIABLE", "/stored"));
  EXPECT_EQ(KVT::userVariable("LVX_TEST_USER_VARIABLE"), "/stored");
  {
    ScopedVariable empty("LVX_TEST_USER_VARIABLE", "");
    EXPECT_EQ(KVT::userVariable("LVX_TEST_USER_VARIABLE"), "/stored");
  }
  ScopedVariable set("LVX_TEST_USER_VARIABLE", "/from/environment");
  EXPECT_EQ(KVT::userVariable("LVX_TEST_USER_VARIABLE"), "/from/environment");
  EXPECT_FALSE(KVT::userVariable("LVX_TEST_OTHER_VARIABLE"));
}

TEST_F(UserEnvironmentTest, ImportFillsOnlyWhatTheEnvironmentLacks) {
  ASSERT_TRUE(KVT::setUserEnvironmentVariable("LVX_TEST_USER_VARIABLE", "/stored"));
  ASSERT_TRUE(KVT::setUserEnvironmentVariable("LVX_TEST_OTHER_VARIABLE", "/stored other"));
  ScopedVariable set("LVX_TEST_USER_VARIABLE", "/from/environment");
  KVT::importUserEnvironment();
  EXPECT_STREQ(::getenv("LVX_TEST_USER_VARIABLE"), "/from/environment");
  EXPECT_STREQ(::getenv("LVX_TEST_OTHER_VARIABLE"), "/stored other");
}

TEST_F(UserEnvironmentTest, AFailedWriteKeepsThePreviousValues) {
  const fs::path folder = KVT::userEnvironmentPath().parent_path();
  fs::create_directories(folder.parent_path());
  // A plain file where the folder belongs is refused before anything is written.
  lvx::testing::writeFile(folder, "a file where the folder belongs");
  lvx::testing::Printed printed = lvx::testing::capture(
      [] { return KVT::setUserEnvironmentVariable("LVX_TEST_USER_VARIABLE", "/new"); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: "), std::string::npos);
  EXPECT_EQ(lvx::testing::readFile(folder), "a file where the folder belongs");
  fs::remove(folder);
  fs::create_directories(folder);

  // On a full disk the old file stays whole and no ".part" file is left behind.
  const auto code = lvx::testing::runOnFullDisk(folder, [] {
    if (!KVT::setUserEnvironmentVariable("LVX_TEST_USER_VARIABLE", "/kept")) return 1;
    lvx::testing::Printed printed = lvx::testing::capture([] {
      return KVT::setUserEnvironmentVariable("LVX_TEST_OTHER_VARIABLE", std::string(8192, 'x'));
    });
    if (printed.ok || printed.err.find("Error: ") == std::string::npos) return 2;
    if (KVT::storedUserVariable("LVX_TEST_USER_VARIABLE") != "/kept") return 3;
    if (KVT::storedUserVariable("LVX_TEST_OTHER_VARIABLE")) return 4;
    return fs::exists(KVT::userEnvironmentPath().string() + ".part") ? 5 : 0;
  });
  if (!code) GTEST_SKIP() << "no right to mount a full disk here";
  EXPECT_EQ(*code, 0);
}

TEST_F(UserEnvironmentTest, MalformedNamesAreRefused) {
  const std::string names[] = {"", "A=B", "[A]", "A\nB", std::string("A\0B", 3)};
  for (const std::string& name : names) {
    EXPECT_THROW(KVT::setUserEnvironmentVariable(name, "x"), std::invalid_argument) << name;
    EXPECT_THROW(KVT::deleteUserEnvironmentVariable(name), std::invalid_argument) << name;
  }
  EXPECT_FALSE(fs::exists(KVT::userEnvironmentPath()));
}

}  // namespace
