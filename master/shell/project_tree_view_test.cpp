/*
 * Tests the project tree inside a real main window: its lines, menus, renaming, deletion, periodic
 * refresh and icons, and how it keeps in step with the address bar and the shown page. The fixture
 * builds a small project, and its helpers act on the tree through context-menu requests, keys and
 * clicks. Tests then compare three sides: the model objects, the texts of the tree's lines and the
 * item the window shows. Menus and dialogs block the caller, so whatever answers them is set up
 * beforehand, by a timer or a ModalDialogDriver.
 */
#include "master/pages/project/project_tree_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include "core/property_tree.h"
#include "jobs/job_feedback.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/project/address_bar.h"
#include "master/shell/main_window.h"
#include "master/shell/main_window_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_W_addressBar.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;
using MasterKernel::JobStatus;

// The entries of a menu as "text" or "text (off)", sub-menus as "text: [ ... ]", separators "-".
QStringList describe(const QMenu& menu) {
  // Recurses into sub-menus, so a menu holding "Clone" and a sub-menu "Export" with a disabled
  // "Log" gives "Clone" and "Export: [Log (off)]". The enabled state of a sub-menu itself is not
  // told.
  QStringList entries;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator())
      entries << "-";
    else if (action->menu())
      entries << action->text() + ": [" + describe(*action->menu()).join(", ") + "]";
    else
      entries << action->text() + (action->isEnabled() ? "" : " (off)");
  }
  return entries;
}

// Holds the project "site" with block "B", which has one reconstruction with the production
// "Mesh", and block "a", which has none. Tests rely on that difference for menus and for the
// delete question.
class ProjectTree : public testing::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    newProject("site", "site");
    // Saved before the blocks are added, so site.lvp is on disk for the tests that rename the
    // project.
    ASSERT_TRUE(project->save().ok());
    blockB = addBlock("B");
    blockA = addBlock("a");
    // The parent takes ownership through the unique_ptr and hands back the plain pointer the tests
    // work with.
    reconstruction =
        blockB->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(blockB, ""));
    production =
        reconstruction->addProduction(std::make_unique<MasterKernel::Production>(reconstruction));
    production->setName("Mesh");
    // Shown last, since clicks and visualItemRect need a window that is laid out.
    showWindow({1000, 700});
  }

  MasterKernel::Block* addBlock(const std::string& name) {
    auto* block = project->addBlock(std::make_unique<MasterKernel::Block>(project, ""));
    block->setName(name);
    return block;
  }

  W_projectTreeView& tree() { return *window->projectTree(); }
  // The object name of the page the window shows.
  QString page() {
    return window->findChild<QStackedWidget*>("pStackedWidgetContent")
        ->currentWidget()
        ->objectName();
  }
  QTreeWidgetItem* line(const MasterKernel::MasterItem* item) { return tree().lineOf(item); }
  // Direct children only: for the project line these are the blocks, without their
  // reconstructions.
  QStringList texts(QTreeWidgetItem* parent) {
    QStringList names;
    for (int i = 0; i < parent->childCount(); ++i) names << parent->child(i)->text(0);
    return names;
  }

  // Right-clicks the item's line and returns what its menu offered; the menu is closed unused.
  QStringList menuOf(const MasterKernel::MasterItem* item) {
    QStringList entries;
    bool shown = false;
    // The timer is set before the request because the menu runs its own event loop inside the
    // emit. The handler fires in that loop, fills the locals captured by reference, and closes the
    // menu so that the emit returns.
    QTimer::singleShot(50, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        shown = true;
        entries = describe(*menu);
        lvx::testing::saveScreenScreenshot("menu");
        menu->close();
      }
    });
    const QRect rect = tree().visualItemRect(line(item));
    // The signal is emitted directly, with a position in viewport coordinates, which is also what
    // visualItemRect returns.
    emit tree().customContextMenuRequested(rect.center());
    // Tells an empty menu from none at all, since both would leave the list empty.
    EXPECT_TRUE(shown);
    return entries;
  }

  // Runs one entry of the item's menu, as the user picks it.
  void pick(const MasterKernel::MasterItem* item, const QString& entry) {
    // The lambda returns void, as ASSERT_TRUE and FAIL require, and these leave only the lambda,
    // not the calling test. The match is on the whole text and on top-level entries: "Rename
    // (off)" is never a name to pass, nor is an entry of the Export sub-menu.
    QTimer::singleShot(50, [entry] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu);
      for (QAction* action : menu->actions())
        if (action->text() == entry) {
          menu->setActiveAction(action);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      // Closed before failing, or the menu's loop would go on and the test would hang instead of
      // reporting.
      menu->close();
      FAIL() << entry.toStdString();
    });
    const QRect rect = tree().visualItemRect(line(item));
    emit tree().customContextMenuRequested(rect.center());
  }

  void rename(const MasterKernel::MasterItem* item, const QString& text) {
    tree().setCurrentItem(line(item));
    tree().renameCurrentItem();
    auto* editor = tree().viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    // Clearing with Backspace, not by typing over the selection, makes an empty text work:
    // keyClicks then types nothing and Return commits an empty name.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits on a queued call
    // processEvents leaves deferred deletions waiting. Without this, the next rename could find
    // the old editor with findChild and type into it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the editor goes
  }

  // Not owned: the project's objects hold these. Once a test deletes a block, its pointer and
  // those to what it held must not be used again.
  MasterKernel::Block* blockA = nullptr;
  MasterKernel::Block* blockB = nullptr;
  MasterKernel::Reconstruction* reconstruction = nullptr;
  MasterKernel::Production* production = nullptr;
};

TEST_F(ProjectTree, ShowsTheProjectSortedAndAClickShowsTheItemsPage) {
  ASSERT_EQ(tree().topLevelItemCount(), 1);
  QTreeWidgetItem* top = tree().topLevelItem(0);
  EXPECT_EQ(top->text(0), "site");
  EXPECT_TRUE(top->font(0).bold());
  // Capitals come before small letters in this order, "B" being 66 and "a" 97; ignoring case would
  // put "a" first.
  EXPECT_EQ(texts(top), QStringList({"B", "a"})) << "case-sensitive ascending order";
  EXPECT_TRUE(line(production)->isExpanded() || line(reconstruction)->isExpanded());
  EXPECT_EQ(line(production)->foreground(0).color(), QColor("#686868"));
  EXPECT_FALSE(line(production)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(line(blockB)->toolTip(0).startsWith("B\n"));

  // Item views take mouse events on their viewport, so the click goes there and not to the tree
  // widget.
  QTest::mouseClick(tree().viewport(), Qt::LeftButton, {},
                    tree().visualItemRect(line(blockA)).center());
  EXPECT_EQ(window->shownItem(), blockA);
  EXPECT_EQ(page(), "pPageBlock");
  QTest::mouseClick(tree().viewport(), Qt::LeftButton, {},
                    tree().visualItemRect(line(production)).center());
  EXPECT_EQ(window->shownItem(), production);
  EXPECT_EQ(page(), "pPageProduction");
  saveScreenshot(window.get(), "production shown");

  // The window showing an item selects its line without a loop back.
  window->showProjectItem(reconstruction);
  EXPECT_EQ(tree().currentItem(), line(reconstruction));
  // Current item and selection are separate in Qt, so both are checked, along with the old line
  // losing its selection.
  EXPECT_TRUE(line(reconstruction)->isSelected());
  EXPECT_FALSE(line(production)->isSelected());
}

TEST_F(ProjectTree, TheWindowsAddressBarFollowsTheShownItemAndGoesToASibling) {
  auto* bar = window->findChild<W_addressBar*>();
  ASSERT_TRUE(bar);
  Ui::W_addressBar& ui = bar->form();
  window->showProjectItem(production);
  QStringList shown;
  // Hidden buttons are left out, so the list is the path as the user reads it, from project to
  // production.
  for (QToolButton* button :
       {ui.pBtnProject, ui.pBtnBlock, ui.pBtnReconstruction, ui.pBtnProduction})
    if (button->isVisible()) shown << button->text();
  EXPECT_EQ(shown,
            QStringList({"site", "B", QString::fromStdString(reconstruction->name()), "Mesh"}));
  saveScreenshot(window.get(), "production in the bar");

  // The project button's menu lists the blocks; picking one shows its page.
  QMenu* blocks = ui.pBtnProject->menu();
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->actions().size(), 2);
  // Emitting the menu's signal stands for the user's choice without opening a popup that would
  // block. Index 1 is block "a", after "B".
  emit blocks->triggered(blocks->actions().at(1));
  EXPECT_EQ(window->shownItem(), blockA);
  EXPECT_EQ(page(), "pPageBlock");
  EXPECT_EQ(tree().currentItem(), line(blockA));
  EXPECT_TRUE(ui.pBtnReconstruction->isHidden());

  // A click near the button's left edge goes to the project's page, although the button also has a
  // menu.
  QTest::mouseClick(ui.pBtnProject, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(window->shownItem(), project);
  EXPECT_EQ(page(), "pPageProject");
}

TEST_F(ProjectTree, ContextMenusFollowTheKindAndStateOfTheItem) {
  EXPECT_EQ(menuOf(project), QStringList({"New block", "Import blocks...", "-",
                                          "Reference manager...", "-", "Rename"}));
  EXPECT_EQ(
      menuOf(blockA),
      QStringList(
          {"Submit aerotriangulation... (off)", "-", "Split... (off)", "Extract... (off)", "-",
           "Export: [Export to XML..., Export to KML... (off), -, Export log file "
           "for technical support... (off)]",
           "-", "New reconstruction (off)", "-", "Clone", "Delete", "Rename", "-", "Unload"}));
  EXPECT_EQ(menuOf(reconstruction),
            QStringList({"Submit new production...", "-", "Inter-tile color equalization... (off)",
                         "-", "Quality control...", "-", "Export: [Export tiling to KML... (off)]",
                         "-", "Clone", "Delete", "Rename"}));
  EXPECT_EQ(menuOf(production),
            QStringList({"Open output directory", "-", "Resubmit (off)", "Submit update (off)", "-",
                         "Cancel (off)", "-", "Delete", "Rename (off)"}));

  // An unloaded block offers only loading and deleting; the full menu above is for a loaded one.
  blockA->setLoaded(false);
  EXPECT_EQ(menuOf(blockA), QStringList({"Load", "-", "Delete"}));

  // A running AT: the job is followed, the block is not changed meanwhile.
  auto& at = blockB->at().emplace(blockB, blockA->id());
  // A running state needs two things here: the job set on the block and a feedback file where the
  // job is expected to write it. The folder is made first, since saving needs it.
  at.d().setJob("job_1_B.xml", project->jobQueuePath(), JobStatus::Running);
  KVT::Feedback running;
  KVT::setFeedbackRunning(running, 40, "Matching");
  fs::create_directories(at.d().feedbackFilePath().parent_path());
  ASSERT_TRUE(KVT::savePropertyTree(running, at.d().feedbackFilePath(), false));
  // Compared with the idle block, cancelling and resubmitting appear, while cloning, unloading and
  // the XML export go off. Deleting and renaming stay on.
  EXPECT_EQ(menuOf(blockB),
            QStringList({"Submit aerotriangulation... (off)", "-", "Cancel aerotriangulation",
                         "Resubmit aerotriangulation (off)", "-", "Split... (off)",
                         "Extract... (off)", "-",
                         "Export: [Export to XML... (off), Export to KML... (off), -, Export log "
                         "file for technical support... (off)]",
                         "-", "New reconstruction (off)", "-", "Clone (off)", "Delete", "Rename",
                         "-", "Unload (off)"}));

  // Nothing under the pointer: no menu.
  bool popup = false, looked = false;
  QTimer::singleShot(50, [&] {
    popup = QApplication::activePopupWidget() != nullptr;
    looked = true;
  });
  // Five pixels above the viewport's bottom, well below the few lines of this project.
  emit tree().customContextMenuRequested(QPoint(5, tree().viewport()->height() - 5));
  // With no menu there is no inner loop, so the emit returns at once and this wait lets the timer
  // fire. It must fire before the locals it captured go out of scope.
  EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }));
  EXPECT_FALSE(popup);
}

TEST_F(ProjectTree, RenamingABlockResortsAndMarksTheProjectModified) {
  // The digit "0" is 48 and sorts before "a" at 97, so the block stays ahead under its new name.
  rename(blockB, "0 first");
  EXPECT_EQ(blockB->name(), "0 first");
  EXPECT_EQ(texts(tree().topLevelItem(0)), QStringList({"0 first", "a"}));
  EXPECT_TRUE(window->isModified());
  EXPECT_TRUE(window->windowTitle().endsWith("*]"));
  EXPECT_EQ(window->shownItem(), blockB);
  saveScreenshot(window.get(), "renamed");

  // The same name again changes nothing; an empty block name is taken and sorts first.
  blockA->setModified(false);
  rename(blockA, "a");
  EXPECT_FALSE(blockA->isModified());
  rename(blockA, "");
  EXPECT_EQ(blockA->name(), "");
  EXPECT_EQ(texts(tree().topLevelItem(0)).front(), "");
}

TEST_F(ProjectTree, AProjectNameThatIsNoFileNameIsRefusedAndTheLineReverts) {
  // "a/b" would name a file in a sub-folder, which is why the absence of a folder "a" is checked
  // after the loop.
  for (const QString bad : {"a/b", "", "..", ".", "  "}) {
    rename(project, bad);
    EXPECT_EQ(project->name(), "site") << bad.toStdString();
    EXPECT_EQ(tree().topLevelItem(0)->text(0), "site") << bad.toStdString();
    EXPECT_TRUE(fs::exists(root / "site.lvp"));
  }
  EXPECT_FALSE(fs::exists(root / "a"));
  // Checked before the valid rename, so it speaks of the refusals alone.
  EXPECT_FALSE(window->isModified());

  rename(project, "castle");
  EXPECT_EQ(project->name(), "castle");
  EXPECT_TRUE(fs::exists(root / "castle.lvp"));
  EXPECT_TRUE(window->windowTitle().contains("castle.lvp"));
}

TEST_F(ProjectTree, DeletingTheShownBlockFromItsMenuOrWithTheKeyEndsOnTheProjectPage) {
  // Markup in the name shows whether the question treats it as rich text: it must appear with its
  // tags.
  blockB->setName("<i>x</i>");
  window->setCurrentProject(project);  // the tree again with the new name
  window->showProjectItem(blockB);
  {
    ModalDialogDriver driver;
    // Plain text: the name shows as typed, with the count of what goes with it.
    driver.expect("question", [](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      EXPECT_EQ(box->text(),
                "Do you really want to remove the block '<i>x</i>' ?\n"
                "1 reconstruction(s) will be lost.");
      saveScreenshot(box, "delete question");
      box->button(QMessageBox::Cancel)->click();
    });
    // The driver has its expectation before the pick, and the test waits for the answer afterwards
    // because the dialog need not be done when pick returns.
    pick(blockB, "Delete");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(project->blocks().size(), 2u) << "cancelled";

  {
    ModalDialogDriver driver;
    // Only the quoted name is given as the text to look for; the full wording was compared in the
    // cancelled round.
    driver.expectMessageBox(QApplication::applicationName(), "'<i>x</i>'", "OK");
    pick(blockB, "Delete");
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  ASSERT_EQ(project->blocks().size(), 1u);
  EXPECT_EQ(window->shownItem(), project);
  EXPECT_EQ(texts(tree().topLevelItem(0)), QStringList({"a"}));

  // The Delete key on a block that is not shown: the question has no second line.
  window->showProjectItem(blockA);
  tree().setFocus();
  {
    ModalDialogDriver driver;
    driver.expect("question", [](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_TRUE(box);
      // Block "a" has no reconstruction to lose, so the text ends after the name, where block B's
      // had a second line counting one.
      EXPECT_EQ(box->text(), "Do you really want to remove the block 'a' ?");
      box->button(QMessageBox::Ok)->click();
    });
    QTest::keyClick(&tree(), Qt::Key_Delete);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // Both blocks are gone now, so the rest of the test uses only the project and the tree.
  EXPECT_TRUE(project->blocks().empty());
  EXPECT_EQ(window->shownItem(), project);
  saveScreenshot(window.get(), "after deletions");

  // The key on the project line deletes nothing.
  tree().setCurrentItem(tree().topLevelItem(0));
  QTest::keyClick(&tree(), Qt::Key_Delete);
  EXPECT_EQ(window->currentProject(), project);
}

TEST_F(ProjectTree, ATickRefreshesTheLinesInPlaceAndSkipsWhileLocked) {
  // Kept to compare addresses later: a rebuilt tree would give the block another line object.
  QTreeWidgetItem* before = line(blockA);
  // Collapsed so that the last check can tell whether the refresh keeps what the user folded.
  tree().collapseItem(line(blockB));
  // Set on the model directly, past the tree, so the line still reads "a" until a refresh runs.
  blockA->setName("renamed in the model");
  window->lockAutoUpdate();
  tree().autoUpdateStatus();
  EXPECT_EQ(line(blockA)->text(0), "a") << "locked: no refresh";
  window->unlockAutoUpdate();
  tree().autoUpdateStatus();
  EXPECT_EQ(line(blockA), before) << "refreshed in place, not rebuilt";
  EXPECT_EQ(before->text(0), "renamed in the model");
  EXPECT_FALSE(line(blockB)->isExpanded());
}

TEST_F(ProjectTree, ACompletedProductionWithAnObsoleteJobShowsTheObsoleteIcon) {
  // QIcon has no comparison, so both icons are drawn at 16 pixels and compared as images.
  auto picture = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
  auto* job =
      production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, "tile_0"));
  job->setStatus(JobStatus::Completed);
  tree().autoUpdateStatus();
  EXPECT_EQ(picture(line(production)->icon(0)), picture(statusIcon(JobStatus::Completed)));
  // contains() on a string list matches whole entries, so "Submit update" and "Submit update
  // (off)" are told apart.
  EXPECT_TRUE(menuOf(production).contains("Submit update (off)"));

  // The job's status stays Completed; the obsolete flag alone changes the icon and enables the
  // update.
  job->setObsolete(true);
  tree().autoUpdateStatus();
  EXPECT_EQ(picture(line(production)->icon(0)), picture(QIcon(":/LVXMaster/obsolete.png")));
  EXPECT_TRUE(menuOf(production).contains("Submit update"));
}

TEST_F(ProjectTree, WithoutTheStatusDisplayNothingIsMonitoredAndBlocksShowThePlainIcon) {
  auto& monitor = MasterKernel::MasterStatusMonitor::instance();
  // The monitor is one shared instance, which the window's tree has already filled. Emptying it
  // makes the check below speak for the plain tree alone.
  monitor.clear();
  // The last argument turns the status display off; the tree still gets the same window and
  // project.
  W_projectTreeView plain(nullptr, *window, false);
  plain.setProject(project);
  EXPECT_FALSE(monitor.d().monitorOf(blockA));
  EXPECT_EQ(plain.lineOf(blockA)->icon(0).pixmap(16).toImage(),
            QIcon(":/LVXMaster/block.png").pixmap(16).toImage());
  EXPECT_TRUE(plain.lineOf(production)->icon(0).isNull());
  EXPECT_EQ(plain.lineOf(blockA)->text(0), "a") << "texts still shown";

  // The window's own tree registers every item again.
  window->projectTree()->setProject(project);
  EXPECT_TRUE(monitor.d().monitorOf(blockA));
  EXPECT_TRUE(monitor.d().monitorOf(production));
}

}  // namespace
}  // namespace lvx::master
