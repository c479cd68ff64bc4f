#pragma once

// The environment every desktop test runs in: a virtual X server (the CTest runner starts the
// program under xvfb-run), and a scratch home of its own, so that no test reads or writes the
// settings, caches, temporary files or installation of the machine or of another test.

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <memory>

namespace lvx::testing {

// The folders of one isolated user: HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR point into
// it. The installation (LVX_QORV) is one per process, since the programs read it once: its bin
// folder links to each program of the build tree (a test may add a stand-in there), its data
// folder is the build tree's.
struct GuiFolders {
  std::filesystem::path root;
  std::filesystem::path home;
  std::filesystem::path config;
  std::filesystem::path cache;
  std::filesystem::path temp;
};

// The installation folder of this process (LVX_QORV).
const std::filesystem::path& guiInstallDirectory();

// A test of a desktop window: each test gets fresh, empty settings, caches and temporary folder,
// removed when it ends.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const GuiFolders& folders() const { return folders_; }
  // A path inside the test's scratch home, as Qt text.
  QString scratchPath(const QString& name) const;

 private:
  GuiFolders folders_;
};

}  // namespace lvx::testing
