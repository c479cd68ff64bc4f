// The first steps of a user's path through the desktop program with the French translation
// chosen in the user's settings: LVXMaster started by its own start-up, its menus opened, a new
// project and a new block made. The menus and the pages' own texts are French; what the program
// writes into them as it runs has no translation yet and stays English.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <map>
#include <vector>

#include "kernel/project/project.h"
#include "master/pages/project/new_project_dialog.h"
#include "master/shell/main_window.h"
#include "master/shell/program_walk_testing.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/gui_helpers.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;
using lvx::testing::saveScreenshot;

// Two steps, run in order, share this pointer. The first waits until the program shows its main
// window, stores it here and checks the menu texts; the second works through it to make a project
// and a block, then closes the project. Each modal dialog is answered by a callback registered
// with a ModalDialogDriver before the action that opens it is triggered. main passes runWalk a
// callback that writes the settings, French among them.
LVXMaster_mainWindow* window = nullptr;

// Returns null while no main window is visible, so a caller can poll it. The cast passes over
// top-level widgets of other types, such as dialogs.
LVXMaster_mainWindow* shownMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* main = qobject_cast<LVXMaster_mainWindow*>(widget); main && main->isVisible())
      return main;
  return nullptr;
}

// Opens the menu as the menu bar does, saves its picture and closes it again.
void showMenu(QMenu* menu, const QString& name) {
  QMenuBar* bar = window->menuBar();
  emit menu->aboutToShow();
  // The title's rectangle is in the bar's coordinates, so its lower left corner is mapped to the
  // screen to open the menu right below it. popup() returns at once, where exec() would block
  // before the picture is taken.
  menu->popup(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft()));
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  saveScreenshot(menu, name);
  menu->close();
}

class FrenchWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count covers the whole run, so one failed step skips the steps after it. A skip does not
    // itself count as a failure.
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
      GTEST_SKIP() << "an earlier step failed";
  }
  Ui::LVXMaster_mainWindow& form() { return window->form(); }
};

TEST_F(FrenchWalk, TheMenusOfTheStartedProgramAreFrench) {
  // qWaitFor keeps processing events while it polls, which lets the start-up go on; it gives up
  // after 60000 ms.
  ASSERT_TRUE(QTest::qWaitFor([] { return shownMainWindow() != nullptr; }, 60000));
  window = shownMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  testing::placeAsMaximized(window);
  ASSERT_TRUE(QTest::qWaitFor([] { return window->welcomePage() != nullptr; }));
  const std::vector<std::pair<QMenu*, const char*>> menus = {
      {form().menuFile, "Projet"},
      {form().menuBlock, "Bloc"},
      {form().menuReconstruction, "Reconstruction"},
      {form().menuProduction, "Production"},
      {form().menuTools, "Outils"},
      {form().menuHelp, "Aide"}};
  for (const auto& [menu, title] : menus) EXPECT_EQ(menu->title(), QString::fromUtf8(title));
  const std::vector<std::pair<QAction*, const char*>> entries = {
      {form().actionNewProject, "Nouveau projet..."},
      {form().actionSaveProject, "Enregistrer"},
      {form().actionNewBlock, "Nouveau bloc"},
      {form().actionJobQueueMonitor, "Moniteur de la file d'attente..."},
      {form().actionOptions, "Options..."},
      {form().actionAbout, "À propos..."}};
  for (const auto& [action, text] : entries) EXPECT_EQ(action->text(), QString::fromUtf8(text));
  saveScreenshot(window, "welcome");
  showMenu(form().menuFile, "Projet menu");
  showMenu(form().menuTools, "Outils menu");
}

TEST_F(FrenchWalk, ANewProjectAndBlockShowFrenchPages) {
  const QString location = QDir::home().filePath("projects");
  // mkpath also succeeds when the folder already exists.
  ASSERT_TRUE(QDir().mkpath(location));
  {
    ModalDialogDriver driver;
    driver.expect("new project", [&](QWidget* dialog) {
      ASSERT_TRUE(qobject_cast<Dlg_newProject*>(dialog));
      testing::fillNewProjectDialog(dialog, "Chateau de Sceaux", location);
      saveScreenshot(dialog, "new project");
      dialog->findChild<QDialogButtonBox*>("pButtonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // trigger() does not open the menu, so the signal is emitted by hand to run whatever sets the
    // entries up on opening.
    emit form().menuFile->aboutToShow();
    form().actionNewProject->trigger();
    ASSERT_TRUE(driver.waitUntilAnswered(30000));
  }
  MasterKernel::Project* project = window->currentProject();
  ASSERT_TRUE(project);
  // isVisible() is true only when the parents are visible too, so this also waits for the page
  // around the tab.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form().project_tabGeneral->isVisible(); }));
  EXPECT_EQ(form().project_pTabWidget->tabText(0), QString::fromUtf8("Général"));
  saveScreenshot(window, "project");

  emit form().menuBlock->aboutToShow();
  // Triggering a disabled action does nothing, so this is checked first.
  ASSERT_TRUE(form().actionNewBlock->isEnabled());
  form().actionNewBlock->trigger();
  // Exactly one block also shows that the new project came without a block of its own.
  ASSERT_EQ(project->blocks().size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form().block_pTabWidget->isVisible(); }));
  QStringList tabs;
  for (int k = 0; k < form().block_pTabWidget->count(); ++k)
    tabs << form().block_pTabWidget->tabText(k);
  // List equality covers the number and order of the tabs as well as their texts.
  EXPECT_EQ(tabs, QStringList({QString::fromUtf8("Général"), "Photos",
                               QString::fromUtf8("Points de contrôle"), "Vue 3D"}));
  saveScreenshot(window, "block");
  form().block_pTabWidget->setCurrentWidget(form().block_tabPhotos);
  saveScreenshot(window, "block photos");
  showMenu(form().menuBlock, "Bloc menu");

  // Closed without saving: the walk leaves nothing behind.
  ModalDialogDriver driver;
  driver.expect("save question", [](QWidget* dialog) {
    // Despite its name, this is the dialog's whole button box.
    auto* no = dialog->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(no);
    // The button is found by its role, so the choice does not depend on the language of its label.
    for (QAbstractButton* button : no->buttons())
      if (no->buttonRole(button) == QDialogButtonBox::NoRole) button->click();
  });
  emit form().menuFile->aboutToShow();
  form().actionCloseProject->trigger();
  EXPECT_TRUE(driver.waitUntilAnswered(5000));
  EXPECT_EQ(window->currentProject(), nullptr);
}

}  // namespace
}  // namespace lvx::master

int main(int argc, char** argv) {
  return lvx::master::testing::runWalk(
      argc, argv,
      [] {
        lvx::testing::seedGpuScore(50);  // no graphics report at start
        lvx::master::desktopSettings().setValue(
            lvx::master::settingsKeyPrefix() + "/Master/Language", "fr");
      },
      {});
}
