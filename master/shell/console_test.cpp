// What the model reports to the main window: log lines in the console and on the standard
// output, progress in the one shared progress dialog, and the auto-update lock that pauses the
// job status polling.

#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "data/image_cache.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/default_dirs.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

using lvx::testing::capture;
using lvx::testing::saveScreenshot;
using MasterKernel::KernelCallbacks;

// Calls the kernel callbacks with a main window alive and checks the effects on its console, its
// progress dialog and its auto-update lock count. The callbacks take no window argument, so a test
// must construct the window before it logs or begins progress. Printed text is collected by
// running the calls inside capture, which lets one call be checked both on the output and in the
// window. Pausing is read from the shared status monitor, not from the window. Tests that need
// photos open a copied project and are skipped when the photo set is absent.
class Console : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    lvx::testing::seedGpuScore(50);  // a silent start
  }

  // The newest line is the last element. An empty console gives one empty string, not an empty
  // list, so back() is valid on the result.
  static QStringList lines(const QTextEdit* console) { return console->toPlainText().split('\n'); }
  static bool monitorPaused() {
    return MasterKernel::MasterStatusMonitor::instance().d().isPaused();
  }
  // Hidden dialogs are found too. Null means that there is none or more than one, so a second
  // dialog fails the caller's check just as a missing one does.
  QProgressDialog* progressDialog(LVXMaster_mainWindow& window) {
    const auto dialogs = window.findChildren<QProgressDialog*>();
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
  }
};

TEST_F(Console, LogLinesGoToTheConsoleAndTheStandardOutput) {
  LVXMaster_mainWindow window;
  // The bytes are what the model sends, shown is the text expected in the console. The literal
  // with the cedilla is split because a hex escape takes in every hex digit after it, and "ade"
  // consists of hex digits.
  struct Row {
    const char* bytes;
    QString shown;
  };
  // Text is UTF-8; a line that is not keeps every byte, read as Latin-1. Markup stays text.
  const std::vector<Row> rows = {
      {"Project 'survey' loaded.", "Project 'survey' loaded."},
      {"Block 'Fa\xc3\xa7"
       "ade' saved.",
       QString::fromUtf8("Block 'Façade' saved.")},
      {"Photo 'caf\xe9\xff.jpg' is missing.",
       QString::fromLatin1("Photo 'caf\xe9\xff.jpg' is missing.")},
      {"<b>not bold</b> & more", "<b>not bold</b> & more"},
  };
  for (const Row& row : rows) {
    const auto printed =
        capture([&] { KernelCallbacks::log(KernelCallbacks::kResult, row.bytes); });
    // The output gets the bytes as they came, even those that are not valid UTF-8; only the
    // console decodes them. The line end is added by the callback.
    EXPECT_EQ(printed.out, std::string(row.bytes) + "\n");
    EXPECT_EQ(window.console()->document()->lastBlock().text(), row.shown);
  }
  // Four lines make four blocks: the first line fills the block that an empty document already
  // has, so no blank line stands above it. It also shows that constructing the window logged
  // nothing to the console.
  EXPECT_EQ(window.console()->document()->blockCount(), int(rows.size()));
  // Every level alike.
  capture([] { KernelCallbacks::log(KernelCallbacks::kWarning, "tolerated"); });
  EXPECT_EQ(lines(window.console()).back(), "tolerated");
}

TEST_F(Console, KeepsTheLastThousandLines) {
  LVXMaster_mainWindow window;
  capture([] {
    for (int i = 0; i <= 1000; ++i)
      KernelCallbacks::log(KernelCallbacks::kNote, ("line " + std::to_string(i)).c_str());
  });
  const QStringList shown = lines(window.console());
  ASSERT_EQ(shown.size(), 1000);
  EXPECT_EQ(shown.front(), "line 1");
  EXPECT_EQ(shown.back(), "line 1000");
}

// The herz-jesus project saved, as a file of its own in the test's home; empty without the
// photo set.
QString herzJesusProjectFile(const std::filesystem::path& home) {
  // The result is null without the photo set; the empty string returned then is what callers test
  // before they skip.
  auto herzJesus = lvx::testing::HerzJesusProject::make(false);
  if (!herzJesus) return {};
  MasterKernel::Project& project = herzJesus->prepared->project;
  // The project must be on disk before its folder is copied. EXPECT is used because ASSERT returns
  // without a value, which a function returning QString does not allow.
  EXPECT_TRUE(project.save().ok());
  // A copy: the model's project keeps the saved file locked.
  const auto copy = home / "herz-jesus";
  std::filesystem::copy(project.filePath().parent_path(), copy,
                        std::filesystem::copy_options::recursive);
  // The copy keeps the project's file name, so only the folder differs from the saved original.
  return QString::fromStdString((copy / project.filePath().filename()).string());
}

TEST_F(Console, OpeningAProjectLogsItsLoading) {
  const QString file = herzJesusProjectFile(folders().home);
  if (file.isEmpty()) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";

  LVXMaster_mainWindow window;
  window.show();
  // It has to exist before the project is opened, since a box would come up during that call.
  lvx::testing::ModalDialogDriver driver;  // any box fails the test
  const auto printed = capture([&] { window.openProject(file); });
  ASSERT_TRUE(window.currentProject()) << printed.err;
  const QString console = window.console()->toPlainText();
  EXPECT_TRUE(console.contains("successfully loaded.")) << console.toStdString();
  // The file dialogs of photos start where the first photo is.
  const auto& firstPhoto =
      window.currentProject()->blocks()[0]->photogroups().list()[0]->photos()[0]->imagePath;
  EXPECT_EQ(DefaultDirs::instance().photosDir, QString::fromStdString(firstPhoto.string()));
  // Each console line was printed as it came.
  for (const QString& line : console.split('\n'))
    EXPECT_NE(printed.out.find(line.toStdString() + "\n"), std::string::npos) << line.toStdString();
  window.toggleConsole(true);
  saveScreenshot(&window, "console after opening");
}

// Follows the shared image cache through a project's life: started by opening, fed by showing a
// block, emptied by leaving the block, stopped by closing.
TEST_F(Console, ThumbnailsAreQueuedOncePerShownBlockAndCancelledForTheProject) {
  const QString file = herzJesusProjectFile(folders().home);
  if (file.isEmpty()) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
  LVXMaster_mainWindow window;
  capture([&] { window.openProject(file); });
  ASSERT_TRUE(window.currentProject());
  // The cache works in the project's own folder, with two workers.
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  EXPECT_FALSE(cache.isStopped());
  EXPECT_EQ(cache.threadCount(), 2);
  EXPECT_EQ(cache.directory(), window.currentProject()->projectFilesDirectory() / "previews");

  // A plain pointer into the open project, which owns the block; it is not used after
  // closeProject.
  MasterKernel::Block* block = window.currentProject()->blocks()[0].get();
  auto printed = capture([&] { window.showProjectItem(block); });
  EXPECT_NE(printed.out.find("Launching a cache work with 8 thumbs\n"), std::string::npos)
      << printed.out;
  printed = capture([&] { window.showProjectItem(block); });  // the same block: nothing new
  EXPECT_EQ(printed.out.find("Launching a cache work"), std::string::npos);
  // Leaving the block is what makes the next showing count as new. Without this step the call
  // below would queue nothing, like the repeated one above.
  capture([&] { window.showProjectItem(window.currentProject()); });  // cancels the work
  printed = capture([&] { window.showProjectItem(block); });
  EXPECT_NE(printed.out.find("Launching a cache work with 8 thumbs\n"), std::string::npos);
  // The thumbnails land in the project's previews folder.
  const auto previews = window.currentProject()->projectFilesDirectory() / "previews";
  // Waits at most 200 times 100 ms, so 20 s, and ends at the first entry in the folder. qWait
  // keeps the event loop running meanwhile. The existence check comes first because is_empty
  // throws on a missing path.
  for (int waited = 0; waited < 20000; waited += 100) {
    if (std::filesystem::exists(previews) && !std::filesystem::is_empty(previews)) break;
    QTest::qWait(100);
  }
  // The loop also ends by running out of time, so the condition is tested once more.
  EXPECT_TRUE(std::filesystem::exists(previews) && !std::filesystem::is_empty(previews));
  window.closeProject();
  EXPECT_TRUE(cache.isStopped());
}

TEST_F(Console, WithoutTreeStatusesOnlyTheShownItemIsPolled) {
  // Stored before the window is constructed, because that is when the switch is read.
  desktopSettings().setValue(settingsKeyPrefix() + "/Master/DisableProjectTreeViewStatus", true);
  const QString file = herzJesusProjectFile(folders().home);
  if (file.isEmpty()) GTEST_SKIP() << "the herz-jesus-p8 photo set is absent";
  LVXMaster_mainWindow window;
  capture([&] { window.openProject(file); });
  ASSERT_TRUE(window.currentProject());
  auto& monitor = MasterKernel::MasterStatusMonitor::instance().d();
  MasterKernel::Block* block = window.currentProject()->blocks()[0].get();
  // Null means that no polling is set up for the block. With the tree's statuses off, opening the
  // project alone must not create a monitor; showing the block does, and going back to the project
  // removes it.
  EXPECT_EQ(monitor.monitorOf(block), nullptr);
  capture([&] { window.showProjectItem(block); });
  EXPECT_NE(monitor.monitorOf(block), nullptr);
  capture([&] { window.showProjectItem(window.currentProject()); });
  EXPECT_EQ(monitor.monitorOf(block), nullptr);
}

TEST_F(Console, TheDockTogglesWithF12AndTheHiddenMenuEntry) {
  LVXMaster_mainWindow window;
  window.show();
  QDockWidget* dock = window.consoleDock();
  EXPECT_EQ(dock->windowTitle(), "Console");
  EXPECT_EQ(window.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
  EXPECT_FALSE(dock->isVisible());
  EXPECT_EQ(dock->toggleViewAction()->shortcut(), QKeySequence("F12"));
  // The action is attached to the window itself, so that F12 works while the dock is hidden.
  EXPECT_TRUE(window.actions().contains(dock->toggleViewAction()));
  EXPECT_FALSE(window.form().actionConsole->isVisible());

  // The entry is invisible but must still act when triggered from code.
  window.form().actionConsole->trigger();
  EXPECT_TRUE(dock->isVisible());
  window.toggleConsole(true);  // already shown: nothing changes
  EXPECT_TRUE(dock->isVisible());
  window.toggleConsole(false);
  EXPECT_FALSE(dock->isVisible());
  // toggleConsole sets the state it is given and does not flip it: a second false leaves the dock
  // hidden.
  window.toggleConsole(false);
  EXPECT_FALSE(dock->isVisible());
  // A shortcut is delivered only in the active window, so the key press has to wait for the
  // activation.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F12);
  EXPECT_TRUE(dock->isVisible());
  window.appendToConsole("appended");
  EXPECT_EQ(lines(window.console()).back(), "appended");
  saveScreenshot(&window, "console shown");
}

TEST_F(Console, ProgressShowsOneWindowModalDialogAndCancelReleasesTheLock) {
  LVXMaster_mainWindow window;
  window.show();
  // The dialog exists as soon as the window does; progress reports reuse it and create none.
  QProgressDialog* dialog = progressDialog(window);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  dialog->setMinimumDuration(0);  // the toolkit's 4 s would only slow the test

  // Beginning a report takes one auto-update lock, which raises the count from 0 to 1 and pauses
  // the monitor.
  auto printed = capture([] { KernelCallbacks::beginProgress(10, "Loading photos"); });
  EXPECT_EQ(printed.out, ">AutoUpdate locked (count: 1)\n");
  EXPECT_EQ(window.autoUpdateLockCount(), 1);
  EXPECT_TRUE(monitorPaused());
  EXPECT_TRUE(KernelCallbacks::stepProgress(1));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->labelText(), "Loading photos");
  EXPECT_EQ(window.findChildren<QProgressDialog*>().size(), 1);
  saveScreenshot(dialog, "progress");

  QPushButton* cancel = dialog->findChild<QPushButton*>();
  ASSERT_TRUE(cancel);
  // The click alone releases nothing. The model learns of the cancel from its next step, which
  // answers false, hides the dialog and gives the lock back; that is why the unlock line is
  // captured there.
  QTest::mouseClick(cancel, Qt::LeftButton);
  printed = capture([] { EXPECT_FALSE(KernelCallbacks::stepProgress(2)); });
  EXPECT_EQ(printed.out, "<AutoUpdate unlocked (count: 0)\n");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(monitorPaused());
  // The model's end after a cancel changes nothing.
  printed = capture([] { KernelCallbacks::endProgress(); });
  // The cancelled step has already released the lock, so the late end must not unlock a second
  // time and take the count below 0.
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(window.autoUpdateLockCount(), 0);

  // The next report uses the same dialog and runs to its end.
  capture([] {
    // The earlier cancel must not carry over: all three steps answer true, the last one at the
    // maximum.
    KernelCallbacks::beginProgress(3, "Saving");
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(KernelCallbacks::stepProgress(i));
    KernelCallbacks::endProgress();
  });
  EXPECT_EQ(window.findChildren<QProgressDialog*>().size(), 1);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(window.autoUpdateLockCount(), 0);
}

TEST_F(Console, ProgressWithoutAReportOrWithMaximumZero) {
  LVXMaster_mainWindow window;
  // No report: steps answer true and ends do nothing.
  auto printed = capture([] {
    EXPECT_TRUE(KernelCallbacks::stepProgress(5));
    KernelCallbacks::endProgress();
  });
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(window.autoUpdateLockCount(), 0);
  // Maximum 0 still takes and releases exactly one lock.
  printed = capture([&] {
    // No step is made here, so beginning and ending alone must keep the lock balanced.
    KernelCallbacks::beginProgress(0, "Nothing to do");
    EXPECT_EQ(window.autoUpdateLockCount(), 1);
    KernelCallbacks::endProgress();
  });
  EXPECT_EQ(printed.out, ">AutoUpdate locked (count: 1)\n<AutoUpdate unlocked (count: 0)\n");
}

TEST_F(Console, NoProgressDialogShowsByItself) {
  LVXMaster_mainWindow window;
  window.show();
  // A QProgressDialog can show itself once its minimum duration has passed, even if no progress
  // was begun. Five seconds outlast the default of four.
  QTest::qWait(5000);
  EXPECT_FALSE(progressDialog(window)->isVisible());
}

TEST_F(Console, LockersNestAndTheMonitorResumesAtTheLastUnlock) {
  LVXMaster_mainWindow window;
  EXPECT_FALSE(monitorPaused());
  const auto printed = capture([&] {
    // Held by pointer so that the test can choose the moment of release; the inner locker ends
    // with its scope.
    auto first = std::make_unique<LVXMaster_autoUpdateLocker>(window);
    {
      LVXMaster_autoUpdateLocker second(window);
      EXPECT_TRUE(monitorPaused());
    }
    // One of two locks is gone and the count is 1, so the monitor stays paused. It resumes only
    // when the count reaches 0.
    EXPECT_TRUE(monitorPaused());
    first.reset();
    EXPECT_FALSE(monitorPaused());
  });
  EXPECT_EQ(printed.out,
            ">AutoUpdate locked (count: 1)\n>AutoUpdate locked (count: 2)\n"
            "<AutoUpdate unlocked (count: 1)\n<AutoUpdate unlocked (count: 0)\n");
}

}  // namespace
}  // namespace lvx::master
