// The main window's settings: what it reads at construction (defaults, damaged values), the
// recent projects across a restart, the remembered folders and the two switches of the options.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>

#include "data/image_cache.h"
#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/default_dirs.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

// Writes settings first and then constructs a main window, since the constructor is what reads
// them; a value stored later would not be seen by that window. A restart is played by destroying
// one window and constructing the next over the same stored settings. The remembered folders and
// the photo cache are shared by the whole process, so their state is checked through their
// instances and not through the window.
class DesktopSettings : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    lvx::testing::seedGpuScore(50);                    // a silent start
    // The folders outlive a test, so without this reset one test would start with those left by
    // another.
    DefaultDirs::instance().setAll(QDir::homePath());  // as a fresh start has them
  }

  static QString key(const char* path) { return settingsKeyPrefix() + path; }
  static void store(const char* path, const QVariant& value) {
    desktopSettings().setValue(key(path), value);
  }
  // Replaces the stored text of a key by raw INI text, as a damaged file would hold it.
  static void storeRaw(const char* path, const QByteArray& raw) {
    // The settings write a marker, and the marker is then replaced in the file itself. This avoids
    // QSettings' own escaping, which would turn a leading "@" into plain text instead of a typed
    // value.
    QString fileName;
    {
      // The inner scope ends the settings object before the file is edited, so that it cannot
      // write over the edit; sync puts the marker on disk first.
      QSettings settings = desktopSettings();
      settings.setValue(key(path), "PLACEHOLDER");
      settings.sync();
      fileName = settings.fileName();
    }
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    file.close();
    ASSERT_TRUE(content.contains("PLACEHOLDER"));
    content.replace("PLACEHOLDER", raw);
    // Truncated because the raw text may be shorter than the marker, and the old end of the file
    // would otherwise remain. Closing is left to the destructor.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // The file is created before its path is resolved, since canonicalFilePath gives an empty string
  // for a file that does not exist.
  QString makeFile(const QString& name) {
    const QString path = scratchPath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return QFileInfo(path).canonicalFilePath();
  }
};

TEST_F(DesktopSettings, WithoutSettingsTheDefaultsHold) {
  LVXMaster_mainWindow window;
  EXPECT_TRUE(window.previewEnabled());
  EXPECT_EQ(window.autoUpdateInterval(), 1000);
  EXPECT_FALSE(window.projectTreeStatusDisabled());
  EXPECT_TRUE(window.recentProjects().isEmpty());
  EXPECT_FALSE(window.form().menuOpenRecentProjects->isEnabled());
  const DefaultDirs& dirs = DefaultDirs::instance();
  EXPECT_EQ(dirs.projectDir, QDir::homePath());
  EXPECT_EQ(dirs.photosDir, QDir::homePath());
  EXPECT_EQ(dirs.retouchedTilesDir, QDir::homePath());
  // The constructor writes back the preview switch it read.
  EXPECT_EQ(desktopSettings().value(key("/Master/PreviewEnabled")).toString(), "true");
}

TEST_F(DesktopSettings, RefreshPeriodBelowTheFloorReadsAsOneSecond) {
  // The floor of 100 is itself accepted. A lower number is not raised to the floor but replaced by
  // the default, so 99 reads as 1000 and not as 100. Text that is no number, or is empty, gives
  // 1000 too.
  const std::vector<std::pair<QByteArray, int>> cases = {
      {"2500", 2500}, {"100", 100},   {"99", 1000}, {"0", 1000},
      {"-40", 1000},  {"fast", 1000}, {"", 1000}};
  for (const auto& [stored, read] : cases) {
    storeRaw("/Master/AutoUpdateInterval_ms", stored);
    LVXMaster_mainWindow window;
    EXPECT_EQ(window.autoUpdateInterval(), read) << stored.constData();
  }
}

TEST_F(DesktopSettings, ValuesOfTheWrongTypeReadAsTheirDefaults) {
  storeRaw("/Master/PreviewEnabled", "banana");
  // The doubled backslashes reach the file as single ones, which the INI format reads as escapes.
  storeRaw("/Master/DisableProjectTreeViewStatus", "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3garbage)");
  storeRaw("/Master/RecentProjects", "@ByteArray(\\xff\\xfe)");
  // This is how QSettings writes an invalid variant: the key is present but holds no value, and
  // the folder must stay as it was.
  storeRaw("/Master/DefaultProjectDir", "@Invalid()");
  LVXMaster_mainWindow window;
  EXPECT_TRUE(window.previewEnabled());
  EXPECT_FALSE(window.projectTreeStatusDisabled());
  EXPECT_TRUE(window.recentProjects().isEmpty());
  EXPECT_EQ(DefaultDirs::instance().projectDir, QDir::homePath());
}

TEST_F(DesktopSettings, StoredValuesAreRead) {
  const QString folder = scratchPath("projects");
  // The folder has to exist, or the stored path would be ignored.
  ASSERT_TRUE(QDir().mkpath(folder));
  store("/Master/DefaultProjectDir", folder);
  store("/Master/PreviewEnabled", false);
  store("/Master/DisableProjectTreeViewStatus", true);
  store("/Master/AutoUpdateInterval_ms", 250);
  LVXMaster_mainWindow window;
  EXPECT_FALSE(window.previewEnabled());
  // The photo cache runs for an open project, paused while previews are off.
  auto project = std::make_unique<MasterKernel::Project>();
  // The project is never saved; it only needs a path, from which its folder follows.
  project->setFilePath((folders().home / "p" / "p.lvp"));
  // The test gives up its ownership here and must not delete the project.
  window.setCurrentProject(project.release());
  EXPECT_FALSE(KVT::ImageCache::instance().isStopped());
  // Paused and stopped are separate states: with previews off the cache is started for the project
  // but held.
  EXPECT_TRUE(KVT::ImageCache::instance().isPaused());
  EXPECT_TRUE(window.projectTreeStatusDisabled());
  EXPECT_EQ(window.autoUpdateInterval(), 250);
  const DefaultDirs& dirs = DefaultDirs::instance();
  // The one stored folder becomes the start of all three kinds of file dialog.
  EXPECT_EQ(dirs.projectDir, folder);
  EXPECT_EQ(dirs.photosDir, folder);
  EXPECT_EQ(dirs.retouchedTilesDir, folder);
  EXPECT_EQ(dirs.projectDirCopy(), folder);

  // The switch acts on the running cache at once and is stored without a call to saveSettings.
  window.setPreviewEnabled(true);
  EXPECT_FALSE(KVT::ImageCache::instance().isPaused());
  EXPECT_EQ(desktopSettings().value(key("/Master/PreviewEnabled")).toString(), "true");
}

TEST_F(DesktopSettings, AMissingProjectFolderIsIgnored) {
  store("/Master/DefaultProjectDir", scratchPath("gone"));
  LVXMaster_mainWindow window;
  EXPECT_EQ(DefaultDirs::instance().projectDir, QDir::homePath());
}

TEST_F(DesktopSettings, RecentProjectsSurviveARestart) {
  QStringList files;
  // Eleven files, one more than the list keeps, so that the oldest has to drop out.
  for (int i = 0; i < 11; ++i) files << makeFile(QStringLiteral("p%1.lvp").arg(i));
  {
    LVXMaster_mainWindow window;
    for (const QString& file : files) window.addRecentProject(file);
    // A second way to the same file is the same entry.
    window.addRecentProject(scratchPath("./p5.lvp"));
    window.addRecentProject(scratchPath("never-written.lvp"));  // no file: nothing changes
    window.saveSettings();
  }
  // Adding p0 to p10 leaves p10 down to p1, with p0 pushed out. Adding p5 again moves it to the
  // front and leaves no second entry, so p4 follows p6.
  QStringList expected = {files[5], files[10], files[9], files[8], files[7],
                          files[6], files[4],  files[3], files[2], files[1]};
  {
    LVXMaster_mainWindow window;
    EXPECT_EQ(window.recentProjects(), expected);
    const QList<QAction*> entries = window.form().menuOpenRecentProjects->actions();
    ASSERT_EQ(entries.size(), 10);
    // The text carries a number counted from 1, while the action's data holds the bare path.
    EXPECT_EQ(entries[0]->text(), "1 " + files[5]);
    EXPECT_EQ(entries[9]->text(), "10 " + files[1]);
    EXPECT_EQ(entries[9]->data().toString(), files[1]);
    EXPECT_TRUE(window.form().menuOpenRecentProjects->isEnabled());
  }
  // A deleted file drops out of the menu, and of the settings at their next save.
  ASSERT_TRUE(QFile::remove(files[10]));
  // Nine entries remain in their old order; p0, dropped earlier, does not come back to fill the
  // place.
  expected.removeAll(files[10]);
  {
    LVXMaster_mainWindow window;
    EXPECT_EQ(window.recentProjects(), expected);
    window.saveSettings();
  }
  EXPECT_EQ(desktopSettings().value(key("/Master/RecentProjects")).toStringList(), expected);
  // With every file gone the submenu is disabled.
  for (const QString& file : files) QFile::remove(file);
  // The settings still list the files at this point; the window leaves them out while reading.
  LVXMaster_mainWindow window;
  EXPECT_TRUE(window.recentProjects().isEmpty());
  EXPECT_FALSE(window.form().menuOpenRecentProjects->isEnabled());
}

TEST_F(DesktopSettings, TheWorkflowSwitchIsStoredOnlyWhenAsked) {
  LVXMaster_mainWindow window;
  window.setWorkflowEnabled(false, false);
  // The key is absent altogether, so constructing the window does not write it either, unlike the
  // preview switch.
  EXPECT_FALSE(desktopSettings().contains(key("/Master/WorkflowEnabled")));
  window.setWorkflowEnabled(false, true);
  EXPECT_EQ(desktopSettings().value(key("/Master/WorkflowEnabled")).toString(), "false");
  EXPECT_FALSE(window.form().pFrameWorkflow->isVisible());
}

}  // namespace
}  // namespace lvx::master
