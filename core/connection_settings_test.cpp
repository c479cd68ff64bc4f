/*
 * Saves and loads connection settings with APPDATA pointing into a scratch folder, so the user's
 * real settings are not touched. The tests cover the stored file and its access modes, and what an
 * incomplete, damaged or missing file does to settings already in memory. A folder replaced by a
 * link must be refused.
 */
#include "core/connection_settings.h"

#include "core/download.h"
#include "core/property_tree.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include "testing/capture.h"

namespace {

using lvx::testing::Quiet;

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat status;
  // lstat looks at a link itself, not its target. The mask drops the file type bits, and the 0 for
  // a failure matches none of the expected modes.
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Points the user's application data folder into a scratch folder.
class ConnectionSettingsTest : public testing::Test {
 protected:
  lvx::testing::TempDir dir_;
  // Declared after dir_, whose path it needs; members are initialized in order of declaration.
  lvx::testing::ScopedVariable appData_{"APPDATA", (dir_ / "appdata").c_str()};
};

TEST_F(ConnectionSettingsTest, SavedSettingsAreReadBackFromAPrivateFolder) {
  const fs::path path = KVT::connectionSettingsPath();
  EXPECT_EQ(path.filename(), "connection_settings.bin");
  // The file lies exactly two folders below the application data folder.
  EXPECT_EQ(path.parent_path().parent_path().parent_path(), dir_ / "appdata");
  ASSERT_TRUE(KVT::saveConnectionSettings("http://proxy.example:3128", "alice", "s3cr:et"));

  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  const std::string bytes = lvx::testing::readFile(path);
  EXPECT_EQ(bytes.rfind("KVTF", 0), 0u);
  EXPECT_EQ(bytes.find("s3cr:et"), std::string::npos) << "password stored in the clear";

  KVT::DownloadSettings settings;
  ASSERT_TRUE(settings.loadConnectionSettings());
  EXPECT_EQ(settings.proxy(), "http://proxy.example:3128");
  EXPECT_EQ(settings.proxyUser(), "alice");
  EXPECT_EQ(settings.proxyPassword(), "s3cr:et");

  // Saving again over a folder someone opened up closes it again.
  chmod(path.parent_path().c_str(), 0755);
  ASSERT_TRUE(KVT::saveConnectionSettings("", "", ""));
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  // Loads into the object that still holds alice's values, so the empty results show that empty
  // texts overwrite.
  ASSERT_TRUE(settings.loadConnectionSettings());
  EXPECT_EQ(settings.proxy(), "");
  EXPECT_EQ(settings.proxyCredentials(), "");
}

TEST_F(ConnectionSettingsTest, MissingKeysGiveEmptyTexts) {
  const fs::path path = KVT::connectionSettingsPath();
  fs::create_directories(path.parent_path());
  KVT::ptree tree;
  tree.put("ConnectionSettings.Proxy.Url", "http://p:8080");
  tree.put("ConnectionSettings.Proxy.User", "bob");
  ASSERT_TRUE(KVT::savePropertyTree(tree, path, true));

  KVT::DownloadSettings settings;
  // Values to be replaced: the file has no password, and "value" must not survive next to the new
  // user. Without a password the credentials are "bob", with no colon.
  settings.setProxyCredentials("old", "value");
  ASSERT_TRUE(settings.loadConnectionSettings());
  EXPECT_EQ(settings.proxy(), "http://p:8080");
  EXPECT_EQ(settings.proxyCredentials(), "bob");
  EXPECT_EQ(settings.proxyPassword(), "");
}

TEST_F(ConnectionSettingsTest, UnreadableFilesChangeNothing) {
  const fs::path path = KVT::connectionSettingsPath();
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
  };
  // The explicit length 12 keeps the zero bytes, at which a plain C string would end.
  const Case cases[] = {
      {"missing", ""},
      {"plain xml", "<?xml version=\"1.0\"?>\n<ConnectionSettings/>\n"},
      {"damaged container", std::string("KVTF\x08\0\0\0\x10\0\0\0", 12) + "short"},
      {"garbage", std::string(300, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, and for "missing" leaves even the folder absent.
    fs::remove_all(path.parent_path());
    if (!c.bytes.empty()) {
      fs::create_directories(path.parent_path());
      lvx::testing::writeFile(path, c.bytes);
    }
    KVT::DownloadSettings settings;
    settings.setProxy("http://kept:1");
    settings.setProxyCredentials("kept", "pw");
    Quiet quiet;
    EXPECT_FALSE(settings.loadConnectionSettings());
    quiet.finish();
    EXPECT_EQ(settings.proxy(), "http://kept:1");
    EXPECT_EQ(settings.proxyCredentials(), "kept:pw");
  }
}

TEST_F(ConnectionSettingsTest, RefusesAFolderThatIsALink) {
  const fs::path folder = KVT::connectionSettingsPath().parent_path();
  // Creates just the parent, leaving the settings folder's own name free for the link.
  fs::create_directories(folder.parent_path());
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", folder);
  Quiet quiet;
  EXPECT_FALSE(KVT::saveConnectionSettings("http://p:1", "u", "p"));
  EXPECT_NE(quiet.finish().find("Error: "), std::string::npos);
  // The refusal must come before any write, or the credentials would end up in the link's target.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "connection_settings.bin"));
}

}  // namespace
