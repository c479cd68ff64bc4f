#include "testing/gui/gui_environment.h"

#include <stdlib.h>

#include <QSettings>

#include <stdexcept>
#include <system_error>

namespace lvx::testing {

namespace {

std::filesystem::path makeScratchRoot(const char* prefix) {
  // Below the machine's temporary folder, not TMPDIR: TMPDIR is what the tests redirect.
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
  return pattern;
}

void setVariable(const char* name, const std::filesystem::path& value) {
  ::setenv(name, value.c_str(), 1);
}

// The process's installation: removed at exit with its symbolic links only (never what they
// name).
struct Installation {
  Installation() {
    root = makeScratchRoot("lvx-gui-install");
    std::filesystem::create_directories(root / "install" / "bin");
    // The programs one by one, so that a test can add a stand-in beside them.
    for (const auto& program : std::filesystem::directory_iterator(LVX_GUI_BIN_DIR))
      std::filesystem::create_symlink(program.path(),
                                      root / "install" / "bin" / program.path().filename());
    std::filesystem::create_directory_symlink(LVX_GUI_DATA_DIR, root / "install" / "data");
    std::filesystem::create_directory_symlink(LVX_GUI_RESOURCES_DIR,
                                              root / "install" / "resources");
    std::filesystem::create_directory_symlink(LVX_GUI_TRANSLATIONS_DIR,
                                              root / "install" / "translations");
    // The model plug-in, where the scene-graph library's own viewer finds it (OSG_LIBRARY_PATH),
    // and the user manual's help collection.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(LVX_GUI_BIN_DIR).parent_path()))
      if (entry.is_directory() && (entry.path().filename().string().rfind("osgPlugins-", 0) == 0 ||
                                   entry.path().filename() == "doc"))
        std::filesystem::create_directory_symlink(entry.path(),
                                                  root / "install" / entry.path().filename());
    setVariable("LVX_QORV", root / "install");
  }
  ~Installation() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

}  // namespace

const std::filesystem::path& guiInstallDirectory() {
  static const Installation installation;
  static const std::filesystem::path path = installation.root / "install";
  return path;
}

void GuiTest::SetUp() {
  guiInstallDirectory();
  folders_.root = makeScratchRoot("lvx-gui-test");
  folders_.home = folders_.root / "home";
  folders_.config = folders_.root / "config";
  folders_.cache = folders_.root / "cache";
  folders_.temp = folders_.root / "tmp";
  for (const auto& folder : {folders_.home, folders_.config, folders_.cache, folders_.temp})
    std::filesystem::create_directories(folder);
  setVariable("HOME", folders_.home);
  setVariable("XDG_CONFIG_HOME", folders_.config);
  setVariable("XDG_CACHE_HOME", folders_.cache);
  setVariable("TMPDIR", folders_.temp);
  // Qt reads the settings folders once per process; point them at this test's folder again.
  const QString config = QString::fromStdString(folders_.config.string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

void GuiTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(folders_.root, ignored);
}

QString GuiTest::scratchPath(const QString& name) const {
  return QString::fromStdString((folders_.home / name.toStdString()).string());
}

}  // namespace lvx::testing
