#include "core/environment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>

#include "core/application.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::ScopedVariable;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

std::string userRootName() { return std::string("Korvath-") + std::to_string(::geteuid()); }

fs::path tempDirectoryCapturingErrors(std::string* errors) {
  lvx::testing::RedirectedStream err(std::cerr);
  fs::path result = KVT::applicationTempDirectory();
  err.restore();
  *errors = err.text();
  return result;
}

TEST(Environment, VariablesAndNames) {
  ScopedVariable set("LVX_TEST_VARIABLE", "");
  EXPECT_EQ(KVT::getEnvironmentVariable("LVX_TEST_VARIABLE"), std::optional<std::string>(""));
  EXPECT_FALSE(KVT::getEnvironmentVariable("LVX_TEST_VARIABLE_UNSET").has_value());
  EXPECT_STREQ(KVT::installDirVariableName(), "LVX_QORV");
  EXPECT_STREQ(KVT::viewerDirVariableName(), "LVX_VIEWER");
  EXPECT_STREQ(KVT::engineDebugVariableName(), "LVX_ENGINE_DEBUG");
}

TEST(Environment, UserNameFallsBackFromUsernameToUser) {
  {
    ScopedVariable a("USERNAME", "winuser");
    ScopedVariable b("USER", "posixuser");
    EXPECT_EQ(KVT::currentUserName(), std::optional<std::string>("winuser"));
  }
  {
    ScopedVariable a("USERNAME", nullptr);
    ScopedVariable b("USER", "posixuser");
    EXPECT_EQ(KVT::currentUserName(), std::optional<std::string>("posixuser"));
  }
  ScopedVariable a("USERNAME", nullptr);
  ScopedVariable b("USER", nullptr);
  EXPECT_TRUE(KVT::currentUserName().has_value()) << "the account name of the process";
  EXPECT_FALSE(KVT::hostName().value_or("").empty());
}

TEST(Environment, InstallationDirectoryFollowsTheVariable) {
  const auto value = KVT::getEnvironmentVariable("LVX_QORV");
  const fs::path expected =
      value ? fs::path(*value) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  EXPECT_EQ(KVT::installationDirectory(), expected);
  EXPECT_EQ(&KVT::installationDirectory(), &KVT::installationDirectory());
}

TEST(Environment, ApplicationFolders) {
  EXPECT_EQ(KVT::applicationFolderName(), fs::path("Korvath/Lumivox"));
  KVT::setApplicationLabel("Beta");
  EXPECT_EQ(KVT::applicationFolderName(), fs::path("Korvath/Lumivox Beta"));
  KVT::setApplicationLabel("");

  ScopedVariable xdg("XDG_CONFIG_HOME", "/xdg");
  ScopedVariable home("HOME", "/home/u");
  {
    ScopedVariable appdata("APPDATA", "/appdata");
    EXPECT_EQ(KVT::appDataDirectory(), fs::path("/appdata/Korvath/Lumivox"));
  }
  ScopedVariable appdata("APPDATA", nullptr);
  EXPECT_EQ(KVT::appDataDirectory(), fs::path("/xdg/Korvath/Lumivox"));
  ScopedVariable noXdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(KVT::appDataDirectory(), fs::path("/home/u/.config/Korvath/Lumivox"));

  {
    ScopedVariable cache("XDG_CACHE_HOME", "/xdgcache");
    EXPECT_EQ(KVT::appCacheDirectory(), fs::path("/xdgcache/Korvath/Lumivox"));
  }
  ScopedVariable noCache("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(KVT::appCacheDirectory(), fs::path("/home/u/.cache/Korvath/Lumivox"));
}

TEST(Environment, TempDirectoryIsPrivateToTheUser) {
  TempDir dir;
  ScopedVariable temp("TEMP", dir.path().c_str());
  std::string errors;
  const fs::path result = tempDirectoryCapturingErrors(&errors);
  EXPECT_EQ(result, dir.path() / userRootName() / "Lumivox");
  EXPECT_TRUE(fs::is_directory(result));
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / userRootName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(KVT::applicationTempDirectory(), result) << "a second call finds it";
  EXPECT_EQ(errors, "");
}

TEST(Environment, TempDirectoryFallsBackToTmpdir) {
  TempDir dir;
  ScopedVariable temp("TEMP", nullptr);
  ScopedVariable tmpdir("TMPDIR", (dir.path() / "sub").c_str());
  EXPECT_EQ(KVT::applicationTempDirectory(), dir.path() / "sub" / userRootName() / "Lumivox");
  KVT::setApplicationLabel("Beta");
  const fs::path labelled = KVT::applicationTempDirectory();
  KVT::setApplicationLabel("");
  EXPECT_EQ(labelled, dir.path() / "sub" / userRootName() / "Lumivox Beta");
  KVT::setApplicationLabel("Beta");
  const fs::path suite = KVT::suiteTempDirectory();
  KVT::setApplicationLabel("");
  EXPECT_EQ(suite, dir.path() / "sub" / userRootName() / "Lumivox") << "the same for every label";
}

TEST(Environment, TempDirectoryRefusals) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& base);
    const char* message;
  };
  const Case cases[] = {
      {"file in the way",
       [](const fs::path& base) {
         fs::create_directories(base / userRootName());
         ::chmod((base / userRootName()).c_str(), 0700);
         writeFile(base / userRootName() / "Lumivox", "x");
       },
       "/Lumivox\" is not a valid directory\n"},
      {"planted link",
       [](const fs::path& base) {
         fs::create_directory(base / "elsewhere");
         fs::create_directory_symlink(base / "elsewhere", base / userRootName());
       },
       "\" is not a valid directory\n"},
      {"another user's folder",
       [](const fs::path& base) {
         fs::create_directory(base / userRootName());
         if (::chown((base / userRootName()).c_str(), ::geteuid() + 1, ::getegid()) != 0)
           GTEST_SKIP() << "cannot hand a folder to another user here";
       },
       "\" is not a valid directory (owned by another user)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir.path());
    if (::testing::Test::IsSkipped()) continue;
    ScopedVariable temp("TEMP", dir.path().c_str());
    std::string errors;
    EXPECT_TRUE(tempDirectoryCapturingErrors(&errors).empty()) << c.name;
    EXPECT_EQ(errors.rfind("Error: \"", 0), 0u) << c.name << ": " << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
  }
}

TEST(Environment, TempDirectoryTightensItsOwnOpenFolder) {
  TempDir dir;
  fs::create_directory(dir / userRootName());
  ::chmod((dir / userRootName()).c_str(), 0777);
  ScopedVariable temp("TEMP", dir.path().c_str());
  EXPECT_FALSE(KVT::applicationTempDirectory().empty());
  struct stat st;
  ASSERT_EQ(::stat((dir / userRootName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
