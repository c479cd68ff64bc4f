/*
 * Runs the job queue directory functions as a user with a temporary home folder, replacing the
 * environment variables that lead to the home, the configuration and the job queue values. A table
 * takes startupJobQueueDirectory through its order of sources and compares both the folder shown
 * and what is stored afterwards under the current and the former name. A second test saves,
 * removes and finally fails to save a value.
 */
#include "settings/job_queue_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/user_environment.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace lvx::settings {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ScopedVariable;

constexpr const char* kCurrent = "LVX_QORV_JOBQUEUE";
constexpr const char* kFormer = "LVX_JOBQUEUE";

// A user of their own: home, configuration folder, no job queue values anywhere.
class JobQueueDirectoryTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_ / "home"; }
  fs::path defaultDirectory() const { return home() / "Documents/Korvath/Lumivox/Jobs"; }

  // Stays ahead of the variables below: their initialisers call dir_, and members are built in the
  // order of declaration.
  lvx::testing::TempDir dir_;
  ScopedVariable home_{"HOME", (dir_ / "home").c_str()};
  ScopedVariable config_{"XDG_CONFIG_HOME", (dir_ / "home/.config").c_str()};
  ScopedVariable appData_{"APPDATA", nullptr};
  ScopedVariable current_{kCurrent, nullptr};
  ScopedVariable former_{kFormer, nullptr};
};

TEST_F(JobQueueDirectoryTest, StartUpRules) {
  struct Case {
    const char* what;
    std::optional<std::string> stored, environment, storedFormer, environmentFormer;
    bool documents;
    std::string shown;
    std::optional<std::string> storedAfter, storedFormerAfter;
  };
  const std::string def = defaultDirectory().string();
  const Case cases[] = {
      {"the stored value wins over a stale environment", "/stored", "/stale", "/former", "/old",
       true, "/stored", "/stored", "/former"},
      {"the environment's value is shown and nothing is written",
       {},
       "/env",
       "/former",
       "/old",
       true,
       "/env",
       {},
       "/former"},
      {"an empty stored value counts as none", "", "/env", {}, {}, true, "/env", "", {}},
      {"the former name of the environment is migrated",
       {},
       {},
       {},
       "/old",
       true,
       "/old",
       "/old",
       {}},
      {"the stored former name is migrated and removed",
       {},
       "",
       "/former",
       {},
       true,
       "/former",
       "/former",
       {}},
      {"the default is created and stored", {}, {}, {}, {}, true, def, def, {}},
      {"without a documents folder nothing is written", {}, {}, {}, {}, false, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The configuration folder lies under home, so this also wipes the values stored by the
    // previous row; otherwise "/stored" from the first row would win in the second.
    fs::remove_all(home());
    fs::create_directories(home());
    if (c.documents) fs::create_directories(home() / "Documents");
    // None and "" differ here: none writes nothing, while "" stores an empty value, which must
    // still be there afterwards although the lookup passes over it.
    if (c.stored) {
      ASSERT_TRUE(KVT::setUserEnvironmentVariable(kCurrent, *c.stored));
    }
    if (c.storedFormer) {
      ASSERT_TRUE(KVT::setUserEnvironmentVariable(kFormer, *c.storedFormer));
    }
    // Set for one row and destroyed with it, on top of the fixture's own variables of the same
    // names.
    ScopedVariable environment(kCurrent, c.environment ? c.environment->c_str() : nullptr);
    ScopedVariable former(kFormer, c.environmentFormer ? c.environmentFormer->c_str() : nullptr);

    EXPECT_EQ(startupJobQueueDirectory(), c.shown);
    EXPECT_EQ(KVT::storedUserVariable(kCurrent), c.storedAfter);
    EXPECT_EQ(KVT::storedUserVariable(kFormer), c.storedFormerAfter);
    // Holds in both directions: a row that shows another folder, such as "/env", must not create
    // the default one on the way.
    EXPECT_EQ(fs::is_directory(defaultDirectory()), c.shown == def);
    // True for the last row alone, where even an empty environment file would be a leftover.
    if (!c.stored && !c.storedFormer && c.shown.empty()) {
      EXPECT_FALSE(fs::exists(KVT::userEnvironmentPath()));
    }
  }
}

TEST_F(JobQueueDirectoryTest, SavingStoresOrRemovesTheValue) {
  ASSERT_TRUE(saveJobQueueDirectory("/queue with blanks/é"));
  EXPECT_EQ(KVT::storedUserVariable(kCurrent), "/queue with blanks/é");
  // Removal leaves no entry at all, unlike the table's stored "".
  ASSERT_TRUE(saveJobQueueDirectory(""));
  EXPECT_FALSE(KVT::storedUserVariable(kCurrent));
  EXPECT_TRUE(saveJobQueueDirectory("")) << "nothing to remove is no failure";

  // A configuration folder that cannot hold the file: the write fails and says so.
  fs::remove_all(home() / ".config/Korvath/Lumivox");
  // A plain file now takes the path where a folder is needed, which is why the folder had to be
  // removed first.
  lvx::testing::writeFile(home() / ".config/Korvath/Lumivox", "not a folder");
  const auto printed = lvx::testing::capture([] { return saveJobQueueDirectory("/queue"); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: "), std::string::npos);
}

}  // namespace
}  // namespace lvx::settings
