/*
 * Drives the main window as a user would, through its actions, menus, dialogs and drops, and
 * checks the title, the state of the form, the files on disk and the texts of the boxes that
 * appear. Many of the tests first create the project "survey" through the new-project dialog and
 * go on from that state. A modal dialog holds up the call that opens it, so its answer is
 * registered with a ModalDialogDriver before that call and runs inside it. Braces end one driver
 * before the next is made, which keeps the expectations of successive steps apart. Tests that end
 * with a modified project save it or answer the closing question with "No".
 */
#include "master/shell/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include "core/property_tree.h"
#include "data/calib.h"
#include "jobs/job_queue_client.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/pages/project/new_project_dialog.h"
#include "master/shell/help_testing.h"
#include "master/shell/menu_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/shell/workflow_banner.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/job_queue_monitor.h"
#include "master/tools/reference_manager_dialog.h"
#include "testing/datasets.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/read_only_folder.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;

// A file that cannot be opened gives the same empty array as an empty one. The help viewer test
// uses this to poll for output that may not exist yet, and a comparison of contents says more once
// the first reading is known not to be empty.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
QString projectFileOf(const MasterKernel::Project& project) {
  return QString::fromStdString(project.filePath().string());
}

class MainWindow : public lvx::testing::GuiTest {
 protected:
  // A failed ASSERT in SetUp() keeps the test body from running, so no test types a location that
  // could not be made.
  void SetUp() override {
    GuiTest::SetUp();
    lvx::testing::seedGpuScore(50);  // a silent start
    location = scratchPath("projects");
    ASSERT_TRUE(QDir().mkpath(location));
  }

  // Answers the new-project dialog: a name with a colon first (OK stays disabled), then `name`
  // in the test's project folder.
  void expectNewProjectDialog(ModalDialogDriver& driver, const QString& name) {
    // The answer runs later, when newProject() opens the dialog and this helper has already
    // returned. `name` is therefore captured by value, since the caller's string may be a
    // temporary; `this` stays valid for the whole test.
    driver.expect("new project", [this, name](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_newProject*>(dialog));
      auto* nameEdit = dialog->findChild<QLineEdit*>("pleName");
      auto* locationEdit = dialog->findChild<QLineEdit*>("pleLocation");
      auto* ok = dialog->findChild<QDialogButtonBox*>("pButtonBox")->button(QDialogButtonBox::Ok);
      // Each field is selected before typing, so the keys replace whatever the dialog filled in
      // instead of adding to it.
      locationEdit->selectAll();
      QTest::keyClicks(locationEdit, location);
      nameEdit->selectAll();
      QTest::keyClicks(nameEdit, "a:b");
      // Between this check and the next one only the name changes, so the colon alone accounts for
      // the disabled button.
      EXPECT_FALSE(ok->isEnabled());
      saveScreenshot(dialog, "forbidden name");
      nameEdit->selectAll();
      QTest::keyClicks(nameEdit, name);
      EXPECT_TRUE(ok->isEnabled());
      QTest::mouseClick(ok, Qt::LeftButton);
    });
  }

  // A window with a new saved project "survey".
  void createProject(LVXMaster_mainWindow& window) {
    // newProject() returns once its dialog is closed, so the expectation has to be in place before
    // the call. Nothing pending afterwards shows that the dialog did appear and was answered.
    ModalDialogDriver driver;
    expectNewProjectDialog(driver, "survey");
    window.newProject();
    ASSERT_EQ(driver.pending(), 0);
  }

  // The dialog makes a folder named after the project below the typed location and puts the file
  // inside it, so "survey" ends up as survey/survey.lvp.
  QString projectFile() const { return location + "/survey/survey.lvp"; }
  QString location;
};

// No event is processed while the window is built: one would polish the half-made window, and the
// style sheet applied at the end would then restyle all of it a second time.
TEST_F(MainWindow, IsFirstPolishedWhenShown) {
  LVXMaster_mainWindow window;
  EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Polished));
  window.show();
  // show() polishes a widget before it returns, so the flag can be read at once, without running
  // the event loop.
  EXPECT_TRUE(window.testAttribute(Qt::WA_WState_Polished));
}

TEST_F(MainWindow, StartsSilentlyWithoutAProject) {
  // Made before the window and still there during the wait, the driver meets a box from the
  // constructor, from show() or from the check that is posted to run later.
  ModalDialogDriver driver;  // any box fails the test
  LVXMaster_mainWindow window;
  window.show();
  EXPECT_TRUE(driver.waitForPostedEvents());  // the check after start has run
  EXPECT_EQ(window.windowTitle(), "Lumivox Master");
  EXPECT_EQ(window.currentProject(), nullptr);
  // isVisible() is false for every child of a hidden window, so this check says something only
  // because the window is shown by now.
  EXPECT_FALSE(window.form().pMainSplitter->isVisible());
  EXPECT_FALSE(window.form().actionSaveProject->isEnabled());
  EXPECT_FALSE(window.form().actionCloseProject->isEnabled());
  // The virtual screen's OpenGL serves the 3D views.
  EXPECT_TRUE(window.gpuCapable());
  // The job table shows its sort indicator while sorting stays off.
  EXPECT_TRUE(window.form().production_pTableViewJobs->horizontalHeader()->isSortIndicatorShown());
  saveScreenshot(&window, "start");
}

TEST_F(MainWindow, NewProjectIsNamedPlacedAndShown) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  ASSERT_TRUE(window.currentProject());
  EXPECT_TRUE(QFileInfo(projectFile()).isFile());
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [survey.lvp]");
  // The new project comes with one block already, and the window selects that block rather than
  // the project, which is why the block page is expected below.
  ASSERT_EQ(window.currentProject()->blocks().size(), 1u);
  EXPECT_EQ(window.currentProject()->blocks()[0]->name(), "Block_1");
  EXPECT_EQ(window.shownItem(), window.currentProject()->blocks()[0].get());
  EXPECT_EQ(window.form().pStackedWidgetContent->currentWidget(), window.form().pPageBlock);
  EXPECT_TRUE(window.form().pMainSplitter->isVisible());
  EXPECT_TRUE(window.form().pFrameWorkflow->isVisible());
  EXPECT_EQ(window.workflowBanner()->info(), "Empty block. Add photos into the block to proceed.");
  // The list holds canonical paths, so the expected path is resolved too; with a symbolic link
  // somewhere above the scratch folder the plain path would not match.
  EXPECT_EQ(window.recentProjects(), QStringList{QFileInfo(projectFile()).canonicalFilePath()});
  saveScreenshot(&window, "created");
}

// The workflow banner is one line high: at the window widths of small screens a long hint keeps
// its beginning, ends in an ellipsis and is whole in the tool tip; a short one shows as it is.
TEST_F(MainWindow, TheWorkflowHintFitsItsStripOnSmallScreens) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  auto* banner = window.findChild<W_workflow*>();
  ASSERT_TRUE(banner);
  auto* hint = banner->findChild<QLabel*>("plblInfo");
  const QString longest =
      "You can modify the reconstruction spatial framework and processing settings before "
      "starting production.";
  const QString shortest = "The workflow is complete.";
  const QChar ellipsis(0x2026);
  // The order of both loops matters. They leave the banner at 1600 px with `shortest`, which the
  // check after them relies on, and a short text following a long one also shows that the tool tip
  // of a cut hint is cleared again.
  for (int width : {1196, 1366, 1600}) {
    window.resize(width, 700);
    for (const QString& text : {longest, shortest}) {
      SCOPED_TRACE(QString("%1 px: %2").arg(width).arg(text).toStdString());
      banner->setInfo(text);
      // The layout settles only as events are processed, so the condition is polled. It includes
      // the window's width because a window that refused to shrink to 1196 px would otherwise pass
      // at a width that is not under test.
      const auto fits = [&] {
        return hint->isVisible() && window.width() == width &&
               hint->fontMetrics().horizontalAdvance(hint->text()) <= hint->contentsRect().width();
      };
      EXPECT_TRUE(QTest::qWaitFor(fits))
          << hint->width() << " px for " << hint->text().toStdString();
      // The banner keeps the text it was given, and only the label holds the shortened form. Code
      // that reads info() sees the whole hint at every width.
      EXPECT_EQ(banner->info(), text);
      // Whether the long hint is cut depends on the font, so the test does not fix the width at
      // which cutting starts. It takes whichever case occurred and checks that case's rules.
      const bool whole = hint->text() == text;
      if (!whole) {
        EXPECT_TRUE(hint->text().endsWith(ellipsis)) << hint->text().toStdString();
        // The ellipsis is a single character, so dropping one character must leave an exact
        // beginning of the full text.
        EXPECT_TRUE(text.startsWith(hint->text().chopped(1))) << hint->text().toStdString();
        // Guards against a hint cut down to almost nothing, which would still pass the two checks
        // above. The long text has 103 characters and 103 / 3 is 34, so at least 35 must remain,
        // ellipsis included.
        EXPECT_GT(hint->text().size(), text.size() / 3) << hint->text().toStdString();
      }
      EXPECT_EQ(hint->toolTip(), whole ? QString() : text);
      if (text == longest) saveScreenshot(banner, QString("hint at %1").arg(width));
    }
  }
  EXPECT_EQ(hint->text(), shortest) << "a short hint is never cut";
}

TEST_F(MainWindow, CancelledNewProjectLeavesNone) {
  LVXMaster_mainWindow window;
  ModalDialogDriver driver;
  driver.expect("new project", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  window.newProject();
  EXPECT_EQ(window.currentProject(), nullptr);
  EXPECT_EQ(window.windowTitle(), "Lumivox Master");
}

TEST_F(MainWindow, AnEditMarksTheTitleOnceAndClosingAsks) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  // The second call meets a project that is already marked. A star added on each call would give
  // "survey.lvp**".
  window.warnProjectChanged();
  window.warnProjectChanged();
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [survey.lvp*]");
  EXPECT_TRUE(window.form().actionSaveProject->isEnabled());
  // Read after the edit is marked and before either answer, so that the comparison at the end
  // shows "No" dropping the edit without writing the file.
  const QByteArray saved = contentOf(projectFile());

  const QString question = "The project 'survey.lvp' has been modified.";
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", question, "Cancel");
    // close() returns false when the window refuses the close event, which is how "Cancel" shows
    // here. The window, its project and the modified mark must all outlast the refusal.
    EXPECT_FALSE(window.close());
  }
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isModified());
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", question, "No");
    EXPECT_TRUE(window.close());
  }
  // The window object lives on after close(), so it can still be asked: closing has let go of the
  // project, not merely hidden the window.
  EXPECT_EQ(window.currentProject(), nullptr);
  EXPECT_EQ(contentOf(projectFile()), saved);
}

TEST_F(MainWindow, AFailedSaveKeepsTheProjectOpenAndModified) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  window.warnProjectChanged();
  // The project's folder gives way to a file: nothing can be written there any more.
  ASSERT_TRUE(QDir(location + "/survey").removeRecursively());
  // Opening and closing the file is enough to create it. A plain file where a folder is needed
  // defeats the save for every user, whereas root can write into a read-only folder.
  QFile blocker(location + "/survey");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", "has been modified", "Yes");
    driver.expectMessageBox("Project write error", "", "OK");
    // Two boxes come in order, the question and then the error. The failed save has to call off
    // the closing, since going on would lose the edit the user had just asked to keep.
    EXPECT_FALSE(window.close());
  }
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.currentProject());
  EXPECT_TRUE(window.isModified());
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [survey.lvp*]");
  ModalDialogDriver driver;
  // The project is still marked, so closing asks again; "No" ends the test without another attempt
  // to write into the missing folder.
  driver.expectMessageBox("Warning", "has been modified", "No");
  window.close();
}

// A block whose folder cannot be written, saved from the Project menu: the box names the block file
// and the system's reason, the project's files stay as they were and the window keeps its modified
// mark; once the folder can be written, a save clears it.
TEST_F(MainWindow, ABlockThatCannotBeWrittenFailsTheSaveAndKeepsTheProjectModified) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  MasterKernel::Project& project = *window.currentProject();
  MasterKernel::Block* block = project.blocks()[0].get();
  // This local hides the fixture's projectFile() for the rest of the test, so the path is taken
  // from the project through projectFileOf() instead.
  const QByteArray projectFile = contentOf(projectFileOf(project));
  const QByteArray blockFile = contentOf(QString::fromStdString(block->filePath().string()));
  ASSERT_FALSE(blockFile.isEmpty());
  block->setName("Renamed");
  // The block and the window carry separate marks, and the test sets both. Both have to survive
  // the failed save and be cleared by the successful one.
  block->setModified(true);
  window.warnProjectChanged();
  {
    // The lock lasts to the end of these braces, and the second save relies on the folder being
    // writable again by then. The check on the next line matters for a process such as root's,
    // which permissions do not stop; the save would succeed there and no box would come.
    const lvx::testing::ReadOnlyFolder locked(block->directory());
    ASSERT_TRUE(locked.holds()) << "this process writes into read-only folders";
    ModalDialogDriver driver;
    driver.expect("write error", [&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box) << lvx::testing::describeDialog(dialog).toStdString();
      EXPECT_EQ(box->windowTitle(), "Project write error");
      const QString named = "Failed to write block file \"" +
                            QString::fromStdString(block->filePath().string()) + "\": ";
      EXPECT_TRUE(box->text().startsWith(named)) << box->text().toStdString();
      // The wording of the reason depends on the system, so the test asks only that something
      // follows the colon.
      EXPECT_GT(box->text().size(), named.size()) << "the system's reason";
      saveScreenshot(box, "read-only block folder");
      box->button(QMessageBox::Ok)->click();
    });
    lvx::testing::pickFromMenu(window.form().menuFile, window.form().actionSaveProject);
    // The answer refers to locals of this test by reference, so it has to have run before the
    // braces close.
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(contentOf(projectFileOf(project)), projectFile);
  EXPECT_EQ(contentOf(QString::fromStdString(block->filePath().string())), blockFile);
  EXPECT_TRUE(window.isModified());
  EXPECT_TRUE(window.form().actionSaveProject->isEnabled());
  EXPECT_TRUE(block->isModified());

  lvx::testing::pickFromMenu(window.form().menuFile, window.form().actionSaveProject);
  EXPECT_FALSE(window.isModified());
  EXPECT_FALSE(block->isModified());
  // A successful save does change the project file. That gives the earlier comparison its weight,
  // because a project file written during the failed save would have differed.
  EXPECT_NE(contentOf(projectFileOf(project)), projectFile);
}

TEST_F(MainWindow, EditsADescriptionAsPlainText) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  MasterKernel::Block* block = window.currentProject()->blocks()[0].get();
  block->setDescription("<b>north</b> & façade");
  // Both marks must be clear before the first dialog opens, or the checks after the cancelled edit
  // could not tell its effect from that of setting the text here.
  block->setModified(false);
  window.saveProject();
  // Builds an answer for either outcome: `accept` chooses "pushButton", which confirms, or
  // "pushButton_2", which cancels. The inner lambda copies both values because it runs after this
  // call has returned. Both answers expect the same starting text, so the second also proves that
  // the " (old)" typed in the first was dropped.
  const auto editDescription = [](const QString& typed, bool accept) {
    return [typed, accept](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName(), "dlg_editDescription");
      EXPECT_EQ(dialog->windowTitle(), "Edit description");
      auto* editor = dialog->findChild<QTextEdit*>("pTextEditDescription");
      ASSERT_TRUE(editor);
      // Markup shows as written, not formatted.
      EXPECT_EQ(editor->toPlainText(), QString::fromUtf8("<b>north</b> & façade"));
      // The cursor goes to the end first, so that " - east" is added after "façade" and the
      // expected description is the old text plus the typed one.
      editor->moveCursor(QTextCursor::End);
      QTest::keyClicks(editor, typed);
      saveScreenshot(dialog, "description");
      QTest::mouseClick(dialog->findChild<QPushButton*>(accept ? "pushButton" : "pushButton_2"),
                        Qt::LeftButton);
    };
  };
  {
    ModalDialogDriver driver;
    driver.expect("description, cancelled", editDescription(" (old)", false));
    EXPECT_FALSE(window.editProjectItemDescription(block));
  }
  EXPECT_EQ(block->description(), "<b>north</b> & façade");
  EXPECT_FALSE(block->isModified());
  EXPECT_FALSE(window.isModified());
  {
    ModalDialogDriver driver;
    driver.expect("description", editDescription(" - east", true));
    EXPECT_TRUE(window.editProjectItemDescription(block));
  }
  EXPECT_EQ(block->description(), "<b>north</b> & façade - east");
  EXPECT_TRUE(block->isModified());
  EXPECT_TRUE(window.isModified());
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [survey.lvp*]");
  EXPECT_TRUE(window.form().actionSaveProject->isEnabled());
  ModalDialogDriver driver;
  driver.expectMessageBox("Warning", "has been modified", "No");
  window.close();
}

// Ok confirms the text shown, changed or not: the project is marked, and the text stays as it was
// written, an empty one empty.
TEST_F(MainWindow, ConfirmingAnUnchangedDescriptionKeepsItsTextAndMarksTheProject) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  MasterKernel::Project* project = window.currentProject();
  // The three texts are ones a rich-text round trip would alter: markup, nothing at all, and two
  // paragraphs with a line break between them. QTextEdit::toHtml() makes a whole HTML document
  // even of an empty text.
  for (const char* text : {"<b>x</b>", "", "<p>two</p>\n<p>lines</p>"}) {
    SCOPED_TRACE(text);
    project->setDescription(text);
    // Saving in each round clears the mark left by the round before, so the mark checked at the
    // end comes from this round's dialog.
    window.saveProject();
    ASSERT_FALSE(window.isModified());
    ModalDialogDriver driver;
    driver.expect("description", [](QWidget* dialog) {
      QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    });
    EXPECT_TRUE(window.editProjectItemDescription(project));
    EXPECT_EQ(project->description(), text);
    EXPECT_TRUE(window.isModified());
  }
  window.saveProject();
}

TEST_F(MainWindow, ReferenceManagerSeesEveryBlockLoadedAndLeavesUnloadedOnesUnloaded) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  MasterKernel::Block* block = window.currentProject()->blocks()[0].get();
  // The block's state is read while the dialog is open, because an unloaded block is already
  // unloaded again when trigger() returns. The dialog is then rejected, so nothing is applied.
  const auto openManager = [&](bool& loadedMeanwhile) {
    ModalDialogDriver driver;
    driver.expect("reference manager", [&](QWidget* dialog) {
      EXPECT_TRUE(qobject_cast<Dlg_referenceManager*>(dialog));
      loadedMeanwhile = block->isLoaded();
      saveScreenshot(dialog, "reference manager");
      static_cast<QDialog*>(dialog)->reject();
    });
    window.form().actionProjectReferenceManager->trigger();
    EXPECT_EQ(driver.pending(), 0);
  };
  // A loaded block is left as it is.
  bool loadedMeanwhile = false;
  openManager(loadedMeanwhile);
  EXPECT_TRUE(loadedMeanwhile);
  EXPECT_TRUE(block->isLoaded());
  // An unloaded block is loaded for the manager and unloaded again; with nothing applied it
  // stays unmodified.
  ASSERT_TRUE(block->clearPhotogroups());
  // Reset so that a true value can come only from the second dialog; the one left from the first
  // would hide a block that was not loaded.
  loadedMeanwhile = false;
  openManager(loadedMeanwhile);
  EXPECT_TRUE(loadedMeanwhile);
  EXPECT_FALSE(block->isLoaded());
  EXPECT_FALSE(block->isModified());
  EXPECT_FALSE(window.isModified());
}

TEST_F(MainWindow, VideoTutorialsAndTheForumOpenInTheBrowser) {
  LVXMaster_mainWindow window;
  const struct {
    QAction* action;
    const char* failure;
  } pages[] = {
      {window.form().actionOnlineVideoTutorials, "The video tutorials page could not be opened."},
      {window.form().actionForum, "The forum page could not be opened."},
  };
  QStringList addresses;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.failure);
    // The recorder answers in the browser's place, so no real page is opened. It is declared
    // before both handlers made from it and therefore outlives them.
    lvx::testing::DesktopRecorder recorder;
    ScopedDesktopHandler recording(recorder.handler());
    page.action->trigger();
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].action, "openWebPage");
    EXPECT_TRUE(recorder.calls()[0].target.startsWith("https://"));
    addresses << recorder.calls()[0].target;
    // A browser that cannot be started is said.
    ScopedDesktopHandler failing(recorder.handler(false));
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", page.failure, "OK");
    page.action->trigger();
    EXPECT_EQ(driver.pending(), 0);
  }
  // Shows that the two actions are not wired to the same page, which the checks inside the loop
  // would not notice.
  EXPECT_NE(addresses[0], addresses[1]);
}

TEST_F(MainWindow, ReopensFromTheRecentMenu) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  window.closeProject();
  EXPECT_EQ(window.currentProject(), nullptr);
  QMenu* recent = window.form().menuOpenRecentProjects;
  ASSERT_EQ(recent->actions().size(), 1);
  const QString canonical = QFileInfo(projectFile()).canonicalFilePath();
  // Entries are numbered from 1 and show the canonical path, so the expected text is built from
  // the resolved path as well.
  EXPECT_EQ(recent->actions()[0]->text(), "1 " + canonical);
  recent->actions()[0]->trigger();
  ASSERT_TRUE(window.currentProject());
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [survey.lvp]");
  EXPECT_EQ(window.currentProject()->blocks().size(), 1u);
  saveScreenshot(&window, "reopened");
}

TEST_F(MainWindow, RecentListKeepsTenExistingProjectsMostRecentFirst) {
  QStringList stored;
  for (int i = 0; i < 12; ++i) {
    const QString path = scratchPath(QStringLiteral("p%1.lvp").arg(i));
    // Opening a temporary QFile for writing creates an empty file, which is enough to count as
    // existing. The indexes 3, 7 and 11 are left out, so 12 - 3 = 9 entries remain in the menu.
    if (i % 4 != 3) QFile(path).open(QIODevice::WriteOnly);  // three of them are gone
    stored << path;
  }
  // The list is stored before the window is built, because the menu is expected to be filled as
  // soon as the constructor has returned.
  lvx::testing::sharedDesktopSettings().setValue(
      lvx::master::settingsKeyPrefix() + "/Master/RecentProjects", stored);
  LVXMaster_mainWindow window;
  EXPECT_EQ(window.form().menuOpenRecentProjects->actions().size(), 9);
  EXPECT_TRUE(window.form().menuOpenRecentProjects->actions()[8]->text().startsWith("9 "));

  window.addRecentProject(stored[5]);  // moves to the top, once
  EXPECT_EQ(window.recentProjects().front(), QFileInfo(stored[5]).canonicalFilePath());
  EXPECT_EQ(window.recentProjects().count(QFileInfo(stored[5]).canonicalFilePath()), 1);
  // The move to the top left nine entries. "q1.lvp" makes ten, and "q2.lvp" would make eleven, so
  // the list has to be cut back to ten with the newest in front.
  for (const char* name : {"q1.lvp", "q2.lvp"}) {
    QFile(scratchPath(name)).open(QIODevice::WriteOnly);
    window.addRecentProject(scratchPath(name));
  }
  EXPECT_EQ(window.recentProjects().size(), 10);
  EXPECT_EQ(window.recentProjects().front(), QFileInfo(scratchPath("q2.lvp")).canonicalFilePath());
  window.addRecentProject(scratchPath("missing.lvp"));
  EXPECT_EQ(window.recentProjects().size(), 10);
}

TEST_F(MainWindow, ANewerProjectFileAsksFirstAndMissingOrUnknownFilesAreReported) {
  {
    LVXMaster_mainWindow window;
    createProject(window);
    window.closeProject();
  }
  KVT::ptree tree;
  ASSERT_TRUE(KVT::loadPropertyTree(tree, projectFile().toStdString(), true));
  // Only the version is raised and the rest of the file stays as the program wrote it, so the same
  // file can be refused with "Cancel" and then opened with "Continue".
  tree.put("MasterProject.Version", "1.3");
  ASSERT_TRUE(KVT::savePropertyTree(tree, projectFile().toStdString(), true));

  LVXMaster_mainWindow window;
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", "The file was created in a newer version of Lumivox.",
                            "Cancel");
    window.openProject(projectFile());
  }
  EXPECT_EQ(window.currentProject(), nullptr);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Warning", "newer version", "Continue");
    window.openProject(projectFile());
  }
  EXPECT_TRUE(window.currentProject());
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Error", "Cannot find project file.", "OK");
    window.openProject(scratchPath("nothing.lvp"));
  }
  // The project opened in the step before is gone as well: openProject() lets go of the current
  // project even when the file it is given does not exist.
  EXPECT_EQ(window.currentProject(), nullptr);
  QFile other(scratchPath("notes.txt"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("not a project");
  // Closed before it is opened as a project, because QFile buffers its writes and the text might
  // not be on disk yet.
  other.close();
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "Unknown project file format.", "OK");
  window.openProject(other.fileName());
  EXPECT_EQ(window.currentProject(), nullptr);
}

TEST_F(MainWindow, TheOptionsSwitchTheBannerAtOnce) {
  LVXMaster_mainWindow window;
  window.show();
  createProject(window);
  ASSERT_TRUE(window.form().pFrameWorkflow->isVisible());
  // The banner starts visible, so hiding comes first and each round makes a real change; the last
  // one turns the option back on. The state is read as soon as trigger() returns, without waiting
  // for events.
  for (bool shown : {false, true}) {
    ModalDialogDriver driver;
    driver.expect("options", [shown](QWidget* dialog) {
      dialog->findChild<QCheckBox*>("pckShowWorkflow")->setChecked(shown);
      QTest::mouseClick(
          dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
          Qt::LeftButton);
    });
    window.form().actionOptions->trigger();
    EXPECT_EQ(window.form().pFrameWorkflow->isVisible(), shown);
    saveScreenshot(&window, shown ? "banner shown" : "banner hidden");
  }
}

TEST_F(MainWindow, ADropOfThreeFilesOpensTheFirstOnly) {
  // dropEvent() is protected in QWidget. The using-declaration makes it public in this local type,
  // so the test can hand over a drop without a real drag.
  struct Window : LVXMaster_mainWindow {
    using LVXMaster_mainWindow::dropEvent;
  } window;
  window.show();
  createProject(window);
  window.closeProject();
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(projectFile()), QUrl::fromLocalFile(scratchPath("b.lvp")),
                 QUrl::fromLocalFile(scratchPath("c.lvp"))});
  // The event keeps a pointer to the MIME data and does not own it, so `files` has to live until
  // dropEvent() has returned.
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  ModalDialogDriver driver;  // the two others would be reported as missing
  window.dropEvent(&drop);
  ASSERT_TRUE(window.currentProject());
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [survey.lvp]");
}

// A version 1.0 project: a folder whose "project.bin" names two photos of the castle set.
TEST_F(MainWindow, AVersionOneProjectIsMigratedAndItsNewFileAnnounced) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  const std::filesystem::path images = *datasets / "sceaux-castle" / "images";
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(images)) photos.push_back(entry);
  // A directory iterator gives its entries in no fixed order, so they are sorted to take the same
  // two photos on every run.
  std::sort(photos.begin(), photos.end());
  ASSERT_GE(photos.size(), 2u);
  // The migrated project takes its name from this folder and not from "project.bin": the folder
  // "castle" leads to "castle.lvp" inside it.
  const std::filesystem::path folder = folders().home / "castle";
  std::filesystem::create_directories(folder);
  KVT::Calib calib;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 2000;
  camera.height = 3000;
  camera.focalLength = 2400;
  calib.cameras.insert(camera);
  // Both photos refer to camera 0 inserted above; the id also serves as the index into the sorted
  // list, which holds at least two entries by the check before.
  for (std::int32_t id : {0, 1}) {
    KVT::Photo photo;
    photo.id = id;
    photo.cameraId = 0;
    photo.imagePath = photos[id].string();
    calib.photos.insert(photo);
  }
  ASSERT_TRUE(calib.save(folder / "project.bin", KVT::Calib::kAllSections));

  LVXMaster_mainWindow window;
  // Escape is a refusal: nothing is opened or written.
  {
    ModalDialogDriver driver;
    driver.expect("migration question",
                  [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    window.openProject(QString::fromStdString((folder / "project.bin").string()));
  }
  EXPECT_EQ(window.currentProject(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "castle.lvp"));
  {
    ModalDialogDriver driver;
    const QString program = QApplication::applicationName();
    driver.expect("migration question", [program](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName(), "dlg_projectBin");
      EXPECT_EQ(dialog->windowTitle(), program);
      auto* message = dialog->findChild<QLabel*>("plblMessage");
      ASSERT_TRUE(message);
      EXPECT_TRUE(message->text().contains("Compatibility with versions 1.x will be broken."));
      saveScreenshot(dialog, "migration question");
      QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    });
    // A second box follows the question once the migration is done, and both are answered within
    // the one openProject() call. The path is the same as in the refused attempt, which must have
    // left "project.bin" fit to be opened again.
    driver.expectMessageBox(program,
                            "Project has been successfully migrated.\nFrom now on, you must "
                            "open the project from file 'castle.lvp'.",
                            "OK");
    window.openProject(QString::fromStdString((folder / "project.bin").string()));
  }
  ASSERT_TRUE(window.currentProject());
  EXPECT_EQ(window.windowTitle(), "Lumivox Master [castle.lvp]");

  // The new file is remembered rather than the "project.bin" that was asked for. value(0) yields
  // an empty string on an empty list, so a missing entry fails the comparison instead of stopping
  // the program.
  EXPECT_EQ(
      window.recentProjects().value(0),
      QFileInfo(QString::fromStdString((folder / "castle.lvp").string())).canonicalFilePath());
}

TEST_F(MainWindow, AboutNamesTheVersionAndTheMonitorIsOneWindow) {
  LVXMaster_mainWindow window;
  window.show();
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("About Lumivox Master", "v3.1.1.3788", "OK");
    window.form().actionAbout->trigger();
  }
  window.form().actionJobQueueMonitor->trigger();
  // The second trigger has to bring back the monitor of the first. A second window would show as
  // two children in the search below.
  window.form().actionJobQueueMonitor->trigger();
  const auto monitors = window.findChildren<Dlg_jobQueueMonitor*>();
  ASSERT_EQ(monitors.size(), 1);
  EXPECT_TRUE(monitors[0]->isVisible());
  ASSERT_TRUE(monitors[0]->currentJobQueue());  // the local queue without a project
  EXPECT_EQ(monitors[0]->currentJobQueue(),
            MasterKernel::JobQueueManager::instance().localJobQueue());
  saveScreenshot(monitors[0], "monitor");
}

TEST_F(MainWindow, F1StartsTheHelpViewerOnItsCollection) {
  const std::filesystem::path install = lvx::testing::guiInstallDirectory();
  const QString viewer = QString::fromStdString((install / "bin" / "assistant").string());
  const QString collection =
      QString::fromStdString((install / "doc" / "assistant" / "LVX-doc.qhc").string());
  // Neither the viewer nor its collection is in place from here on. The test adds them one at a
  // time, viewer first, so the refusal moves from the one file to the other and then gives way to
  // a start.
  const testing::HelpTakenAway away;
  LVXMaster_mainWindow window;
  QAction* help = window.form().actionHelp;
  EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
  // Each refusal names the file looked for, where it was looked for.
  const auto expectRefusal = [&](const QString& text, const QString& file) {
    ModalDialogDriver driver;
    driver.expect(text, [&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_EQ(box->text(), text);
      EXPECT_EQ(box->informativeText(), "Looked for \"" + file + "\".");
      EXPECT_EQ(box->detailedText(), "Missing files:\n" + file);
      saveScreenshot(box, text.left(20));
      box->accept();
    });
    help->trigger();
    EXPECT_EQ(driver.pending(), 0);
  };
  expectRefusal("Missing assistant application. Please check the installation.", viewer);
  // A stand-in that records how it was started.
  QFile script(viewer);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // Writes each argument on a line of its own, then the working directory, into a file named after
  // the script with ".args" added. The three lines expected below are thus the option, the
  // collection and the install folder as working directory.
  script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" \"$(pwd)\" > \"$0.args\"\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  expectRefusal("Missing help resource files. Please check the installation.", collection);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(collection).path()));
  QFile(collection).open(QIODevice::WriteOnly);
  help->trigger();
  const QString args = viewer + ".args";
  // The viewer is a separate process, so its output is awaited. The shell creates the output file
  // before printf fills it, which is why the wait is for content and not for existence.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !contentOf(args).isEmpty(); }, 3000));
  EXPECT_EQ(
      QString::fromUtf8(contentOf(args)),
      "-collectionFile\n" + collection + "\n" + QString::fromStdString(install.string()) + "\n");
  QFile::remove(args);
}

}  // namespace
}  // namespace lvx::master
