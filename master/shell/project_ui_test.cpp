/*
 * Drives the project page of the real main window through its widgets, then checks the labels,
 * menus and warnings it shows and the values it stores in the project. SetUp makes a new project
 * and shows the window, since the visibility checks need a window on screen. A test acts either on
 * a widget, whose signal carries the change into the project, or on the project itself, after
 * which refresh() makes the page read it again. The message box of the launcher test is answered
 * by a driver queued before the link is activated.
 */
#include "master/pages/project/project_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "jobs/job_status.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/desktop.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/scoped_variable.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::saveScreenshot;

class ProjectPage : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    newProject("site", "site");
    showWindow({1100, 750});
  }

  // Gives an empty string while the frame is hidden, so a test expecting "" checks that the
  // dashboard has nothing to report.
  QString dashboard() {
    return w<QFrame>("project_pFrameDashboard")->isVisible()
               ? w<QLabel>("project_plblMainInstruction")->text()
               : QString();
  }
  void refresh() { window->showProjectItem(project); }
  // The project takes ownership of the block; the returned pointer is only borrowed and lives as
  // long as the project keeps the block.
  MasterKernel::Block* addBlock(const std::string& name) {
    auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
    block->setName(name);
    return block;
  }
  // The entries of the block list's menu over the block's item.
  QStringList menuOf(int row) {
    QListWidget* list = w<QListWidget>("project_pListWidgetBlocks");
    list->setCurrentRow(row);
    QStringList entries;
    // The timer is started before the request because the menu has to be read while it is open.
    // The callback runs while the emit below is still busy with the menu, fills the local list by
    // reference, and closes the menu so that the emit can return.
    QTimer::singleShot(50, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        // A separator becomes "-" and a disabled action gets " (off)", so comparing one list
        // checks the order, the grouping and the enabled state together.
        for (QAction* action : menu->actions())
          entries << (action->isSeparator()
                          ? QString("-")
                          : action->text() + (action->isEnabled() ? "" : " (off)"));
        menu->close();
      }
    });
    emit list->customContextMenuRequested(list->visualItemRect(list->item(row)).center());
    return entries;
  }
};

// "Open project directory..." opens the folder through the desktop's launcher, and says so when
// the desktop has none.
TEST_F(ProjectPage, OpenProjectDirectoryGoesToTheLauncherOrSaysThereIsNone) {
  ASSERT_TRUE(project->save().ok());
  QLabel* link = w<QLabel>("project_plblOpenDirectoryCmd");
  {
    // The recorder takes the place of the desktop only inside these braces; the second activation
    // below has to reach the real search for a launcher.
    lvx::testing::DesktopRecorder recorder;
    ScopedDesktopHandler recording(recorder.handler());
    emit link->linkActivated("CMD_OPEN_PROJECT_DIR");
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].target, QString::fromStdString(root.string()));
  }
  const fs::path empty = root / "empty";
  fs::create_directories(empty);
  // With PATH naming one empty folder the launcher cannot be found, whatever is installed on the
  // machine that runs the test.
  lvx::testing::ScopedVariable path("PATH", empty.c_str());
  lvx::testing::ModalDialogDriver driver;
  driver.expect("no launcher", [&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Open failed");
    EXPECT_EQ(box->text(), "Failed to open \"" + QString::fromStdString(root.string()) + "\".");
    EXPECT_EQ(box->informativeText(),
              "No program opens folders and files on this desktop: its launcher \"xdg-open\" was "
              "not found on the search path (PATH: " +
                  QString::fromStdString(empty.string()) + ").");
    saveScreenshot(box, "no launcher");
    box->accept();
  });
  emit link->linkActivated("CMD_OPEN_PROJECT_DIR");
  // The checks on the box sit in the callback and would be skipped silently if no box came; a
  // count of 0 proves that it did.
  EXPECT_EQ(driver.pending(), 0);
}

TEST_F(ProjectPage, TheDashboardPutsTheUNCWarningBeforeTheEmptyProjectHint) {
  EXPECT_EQ(w<QLabel>("project_plblHeaderTitle")->text(), "Project - site");
  EXPECT_EQ(w<QLabel>("project_plblHeaderHelp")->text(), "0 block(s)");
  EXPECT_EQ(dashboard(), "Empty project");
  EXPECT_TRUE(w<QLabel>("project_plblDescription")->text().contains("enter your description here"));
  EXPECT_FALSE(w<QLabel>("project_plblOpenDirectoryCmd")->isVisible()) << "never saved";
  saveScreenshot(window.get(), "empty project");

  QTest::mouseClick(w<QWidget>("project_pTabWidget"), Qt::LeftButton);  // focus only
  w<QCheckBox>("project_pckWarnNonUNCPath")->setChecked(true);
  EXPECT_TRUE(project->warnNonUNCPathEnabled);
  EXPECT_TRUE(window->isModified());
  // The project still has no block here, so both messages apply and the warning wins over "Empty
  // project".
  EXPECT_EQ(dashboard(), "Warning") << "a local path with the warning on";
  EXPECT_FALSE(w<QFrame>("project_pFrameJobQueueUNCWarning")->isHidden());

  addBlock("North");
  project->setDescription("First line\nsecond line");
  ASSERT_TRUE(project->save().ok());
  refresh();
  EXPECT_EQ(dashboard(), "Warning") << "still first";
  EXPECT_EQ(w<QLabel>("project_plblHeaderHelp")->text(), "1 block(s)");
  EXPECT_EQ(w<QLabel>("project_plblDescription")->toolTip(), "First line\nsecond line");
  EXPECT_TRUE(w<QLabel>("project_plblOpenDirectoryCmd")->isVisible());
  // With a block present and the warning off, neither message applies and the dashboard
  // disappears.
  w<QCheckBox>("project_pckWarnNonUNCPath")->setChecked(false);
  EXPECT_EQ(dashboard(), "");
  EXPECT_TRUE(w<QFrame>("project_pFrameJobQueueUNCWarning")->isHidden());
  saveScreenshot(window.get(), "one block");
}

TEST_F(ProjectPage, ProxyWarningsFollowTheFileTheProxyNames) {
  ASSERT_TRUE(project->save().ok());
  refresh();
  auto* warning = w<QFrame>("project_pFrameProjectFileProxyUNCPathWarning");
  auto* text = w<QLabel>("project_plblProjectFileProxyUNCPathWarning");
  EXPECT_TRUE(warning->isHidden()) << "option off";
  w<QCheckBox>("project_pckProjectFileProxyUNCPath")->setChecked(true);
  project->setProjectFileProxyUNCPath({});
  refresh();
  EXPECT_FALSE(warning->isHidden());
  EXPECT_TRUE(text->text().contains("does not correspond")) << "empty proxy path";
  // The proxy path now names the project file itself, so the mismatch message gives way to the
  // next check, which is about the form of the path.
  project->setProjectFileProxyUNCPath(project->filePath());
  refresh();
  EXPECT_EQ(text->text(), "Warning: The specified path is not a UNC path.") << "same file";
}

TEST_F(ProjectPage, TheJobQueuePathIsStoredWhenTheFieldIsLeftAndTypingKeepsTheField) {
  ASSERT_TRUE(project->save().ok());
  project->warnNonUNCPathEnabled = true;
  refresh();
  auto* field = w<QLineEdit>("project_pleJobQueuePath");
  const fs::path before = project->jobQueuePath();
  // The "queue" folder does not exist yet, so finding it after the keystrokes would mean that a
  // partial path had been acted on.
  const QString typed = QString::fromStdString((root / "queue" / "typed").string());
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, typed);
  EXPECT_EQ(project->jobQueuePath(), before) << "not at each keystroke";
  EXPECT_EQ(field->text(), typed) << "the field is not refilled";
  EXPECT_EQ(field->cursorPosition(), typed.size());
  EXPECT_FALSE(fs::exists(root / "queue")) << "no folder for a partial path";
  EXPECT_FALSE(w<QFrame>("project_pFrameJobQueueUNCWarning")->isHidden());
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(project->jobQueuePath(), typed.toStdString());
  EXPECT_TRUE(window->isModified());

  field->selectAll();
  // Return is not pressed this time, so the project still holds the typed path; the warning
  // follows the text in the field, not the stored value.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(w<QFrame>("project_pFrameJobQueueUNCWarning")->isHidden())
      << "an empty path gives no warning";
}

TEST_F(ProjectPage, TheBlockMenuFollowsTheBlocksStateAndActsOnIt) {
  MasterKernel::Block* loaded = addBlock("A loaded");
  MasterKernel::Block* unloaded = addBlock("B unloaded");
  unloaded->setLoaded(false);
  refresh();
  // Rows follow the order in which the blocks were added: row 0 is "A loaded", row 1 is "B
  // unloaded".
  EXPECT_EQ(menuOf(1), QStringList({"Open", "-", "Load", "-", "Delete"}));
  EXPECT_EQ(menuOf(0),
            QStringList({"Open", "-", "Submit aerotriangulation...", "-", "Split... (off)",
                         "Extract... (off)", "-", "Clone...", "Delete", "-", "Unload"}));
  auto& at = loaded->at().emplace(loaded, unloaded->id());
  // The page is not refreshed after this change, so the next menu has to be built from the block's
  // state at the moment it is requested. A pending job turns off submitting, cloning and
  // unloading, while Open and Delete stay available.
  at.d().setJobStatus(MasterKernel::JobStatus::Pending);
  EXPECT_EQ(menuOf(0), QStringList({"Open", "-", "Submit aerotriangulation... (off)", "-",
                                    "Split... (off)", "Extract... (off)", "-", "Clone... (off)",
                                    "Delete", "-", "Unload (off)"}));
  // Opening a block shows its page.
  emit w<QListWidget>("project_pListWidgetBlocks")
      ->itemActivated(w<QListWidget>("project_pListWidgetBlocks")->item(0));
  EXPECT_EQ(window->shownItem(), loaded);
}

}  // namespace
}  // namespace lvx::master
