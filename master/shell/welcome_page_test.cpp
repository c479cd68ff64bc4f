/*
 * Tests the start page mostly inside a real main window, because the window supplies the recent
 * projects, the connections of links and buttons, and the centring. Projects are empty scratch
 * files: enough to be listed, but not to be opened. A seeded score keeps the system check from
 * raising a box during a start. The last tests use the same fixture for behaviour of the window
 * itself: its notification line, a file dialog and dragged files.
 */
#include "master/shell/welcome_page.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "master/shell/help_testing.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "master/toolkit/desktop.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "ui_LVXMaster_mainWindow.h"
#include "ui_w_masterWelcome.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;

// Reads the buttons from the layout, so the result is in display order and leaves out the page's
// own buttons.
QList<QPushButton*> recentButtons(WelcomePage& page) {
  QList<QPushButton*> buttons;
  for (int i = 0; i < page.pvlRecentButtonContainer->count(); ++i)
    if (auto* button =
            qobject_cast<QPushButton*>(page.pvlRecentButtonContainer->itemAt(i)->widget()))
      buttons << button;
  return buttons;
}

class WelcomePageTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The score is at least 1, so a check at the window's start finds it stored and shows no
    // report that would block the test.
    lvx::testing::seedGpuScore(50);  // a silent start
  }

  // An empty file standing for a project.
  QString project(const QString& name) {
    const QString path = scratchPath(name);
    // Opening for writing creates the file, and the temporary closes it at once. This must come
    // before the next line, since canonicalFilePath() is empty for a file that does not exist.
    QFile(path).open(QIODevice::WriteOnly);
    return QFileInfo(path).canonicalFilePath();
  }
};

TEST_F(WelcomePageTest, ShowsAtMostFiveRecentProjectsByCompleteBaseName) {
  LVXMaster_mainWindow window;
  window.resize(1000, 700);
  window.show();
  // The first page comes once the window runs its events.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.welcomePage() && window.welcomePage()->isVisible(); }));
  WelcomePage& page = *window.welcomePage();
  EXPECT_FALSE(page.lblRecentProject->isVisible());
  EXPECT_TRUE(recentButtons(page).isEmpty());
  EXPECT_EQ(page.plblInfoVersion->text(), "v3.1.1.3788");
  EXPECT_TRUE(page.plblShowDocLink->text().contains("Learn more about Lumivox"));
  EXPECT_TRUE(page.plblShowDocLink->text().contains("href=\"Show doc\""));

  QStringList added;
  // Prepending mirrors the window's order, most recent first: survey.2014, e, d, c, gone, b, a.
  // The deleted project sits among the first five on purpose, so that b has to move up into its
  // place.
  for (const char* name :
       {"a.lvp", "b.lvp", "gone.lvp", "c.lvp", "d.lvp", "e.lvp", "survey.2014.lvp"}) {
    added.prepend(project(name));
    window.addRecentProject(added.front());
  }
  QFile::remove(scratchPath("gone.lvp"));
  // Repeated showings would leave surplus buttons behind if the page made new ones each time.
  for (int showing = 0; showing < 3; ++showing) window.showWelcome();

  const QList<QPushButton*> buttons = recentButtons(page);
  ASSERT_EQ(buttons.size(), 5);
  // The two beyond the recent ones are the page's own buttons.
  EXPECT_EQ(page.findChildren<QPushButton*>().size(), 5 + 2);  // none of earlier showings left
  const QStringList names = {"survey.2014", "e", "d", "c", "b"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(buttons[i]->text(), names[i]);
    // Index 4 of the added list is the deleted project, so the fifth button matches index 5, which
    // is b.
    EXPECT_EQ(buttons[i]->toolTip(), added[i < 4 ? i : i + 1]);
    EXPECT_EQ(buttons[i]->property("target").toString(), buttons[i]->toolTip());
    EXPECT_GE(buttons[i]->minimumHeight(), 24);
  }
  EXPECT_TRUE(page.lblRecentProject->isVisible());
  EXPECT_FALSE(window.recentProjects().contains(added[4]));  // the deleted one left the list
  lvx::testing::saveScreenshot(&window, "welcome");

  // Fewer projects later: fewer buttons, in list order.
  QFile::remove(scratchPath("survey.2014.lvp"));
  // With survey.2014 and c gone too, four of the seven files are left. That brings a, which was
  // beyond the limit before, onto the page.
  QFile::remove(scratchPath("c.lvp"));
  window.showWelcome();
  QStringList shown;
  for (QPushButton* button : recentButtons(page)) shown << button->text();
  EXPECT_EQ(shown, (QStringList{"e", "d", "b", "a"}));
  EXPECT_EQ(page.findChildren<QPushButton*>().size(), 4 + 2);

  // A button opens its project: this one is no project file.
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "Unknown project file format.", "OK");
  // The second button is now d, a button reused from earlier showings: the click also proves that
  // its connection still works.
  QTest::mouseClick(recentButtons(page)[1], Qt::LeftButton);
  EXPECT_EQ(driver.pending(), 0);
}

// The first showing still has the title although its single project is gone. That showing takes
// the project off the list, so the next one hides the title as well.
TEST_F(WelcomePageTest, WithEveryRecentProjectGoneTheTitleStaysWithoutButtons) {
  LVXMaster_mainWindow window;
  window.show();
  window.addRecentProject(project("old.lvp"));
  QFile::remove(scratchPath("old.lvp"));
  window.showWelcome();
  EXPECT_TRUE(window.welcomePage()->lblRecentProject->isVisible());
  EXPECT_TRUE(recentButtons(*window.welcomePage()).isEmpty());
  window.showWelcome();  // the list is empty now
  EXPECT_FALSE(window.welcomePage()->lblRecentProject->isVisible());
}

TEST_F(WelcomePageTest, StaysCentredWhileShownAndIsLeftAloneWhileHidden) {
  LVXMaster_mainWindow window;
  window.resize(900, 700);
  window.show();
  window.showWelcome();
  WelcomePage& page = *window.welcomePage();
  // Checks the position twice: against the production formula, and independently against the
  // centres of the two rectangles.
  const auto expectCentred = [&] {
    const QRect area = window.centralWidget()->rect();
    EXPECT_EQ(page.size(), QSize(640, 478));
    EXPECT_EQ(page.pos(), centeredTopLeft(area, page.size()));
    // One pixel of difference is normal for an even width: with the area's centre at 500, a page
    // 640 wide covers 180 to 819, and its own centre is 499.
    EXPECT_LE(std::abs(page.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(page.geometry().center().y() - area.center().y()), 1);
  };
  // The sizes include an odd width and height, and the last one shrinks the window again.
  for (const QSize size : {QSize(1280, 900), QSize(1001, 777), QSize(900, 700)}) {
    window.resize(size);
    // Runs the event loop, so that the resize has reached the window and the page before the
    // check.
    QTest::qWait(50);
    SCOPED_TRACE(size.width());
    expectCentred();
  }
  lvx::testing::saveScreenshot(&window, "centred after resizes");
  page.hide();
  const QPoint before = page.pos();
  // A hidden page must not follow the window; the next showing has to centre it for the new size.
  window.resize(1300, 950);
  QTest::qWait(50);
  EXPECT_EQ(page.pos(), before);
  window.showWelcome();
  expectCentred();
}

TEST(WelcomePageCentring, HalvesTruncateTowardZero) {
  // The area's right edge is 1000 and its bottom 777, so the centre is (500, 388); taking off 320
  // and 239 gives (180, 149).
  EXPECT_EQ(centeredTopLeft(QRect(0, 0, 1001, 778), QSize(640, 478)), QPoint(180, 149));
  // A page larger than the area goes above and left of it.
  EXPECT_EQ(centeredTopLeft(QRect(0, 0, 100, 100), QSize(641, 479)), QPoint(-271, -190));
}

TEST_F(WelcomePageTest, TheTutorialLinksOpenThePageThroughTheWindow) {
  lvx::testing::DesktopRecorder recorder;
  ScopedDesktopHandler handler(recorder.handler());
  LVXMaster_mainWindow window;
  window.show();
  window.showWelcome();
  WelcomePage& page = *window.welcomePage();
  // With external links off, the label emits linkActivated and opens nothing by itself, so the
  // window decides what happens.
  EXPECT_FALSE(page.plblTutorialLegend->openExternalLinks());
  emit page.plblTutorialLegend->linkActivated("tutorials");
  // Both labels must lead to the same recorded call, even though this one is given a different
  // target.
  emit page.plblTutorialImg->linkActivated("file:///etc/passwd");  // the target is not used
  ASSERT_EQ(recorder.calls().size(), 2u);
  EXPECT_EQ(recorder.calls()[0].action, "openWebPage");
  EXPECT_EQ(recorder.calls()[1], recorder.calls()[0]);
  EXPECT_TRUE(recorder.calls()[0].target.startsWith("https://"));
}

TEST_F(WelcomePageTest, TheDocumentationLinkStartsTheHelpViewerThroughTheWindow) {
  LVXMaster_mainWindow window;
  window.show();
  window.showWelcome();
  QLabel* link = window.welcomePage()->plblShowDocLink;
  EXPECT_FALSE(link->openExternalLinks());
  // Without the installation's help viewer, the window's help command says so.
  const testing::HelpTakenAway away;
  ModalDialogDriver driver;
  driver.expectMessageBox("Error", "Missing assistant application. Please check the installation.",
                          "OK");
  // Emitting the signal stands in for a click, so the test does not depend on where the link's
  // text lies in the label.
  emit link->linkActivated("Show doc");
  EXPECT_EQ(driver.pending(), 0);
}

using WindowBehaviour = WelcomePageTest;

// Shows the line by hand with a message, then closes it: the text must go as well, so that it
// cannot turn up again at a later showing.
TEST_F(WindowBehaviour, TheNotificationLineClosesEmptied) {
  LVXMaster_mainWindow window;
  window.show();
  Ui::LVXMaster_mainWindow& form = window.form();
  form.notification_plblMessage->setText("A newer version is available.");
  form.pFrameNotification->show();
  QTest::mouseClick(form.notification_ppbClose, Qt::LeftButton);
  EXPECT_FALSE(form.pFrameNotification->isVisible());
  EXPECT_EQ(form.notification_plblMessage->text(), "");
}

TEST_F(WindowBehaviour, TheUnicodeTestAsksForAFileAndDropsTheAnswer) {
  LVXMaster_mainWindow window;
  ModalDialogDriver driver;
  driver.expect("file dialog", [](QWidget* dialog) {
    EXPECT_TRUE(qobject_cast<QFileDialog*>(dialog));
    EXPECT_EQ(dialog->windowTitle(), "Choose a file");
    static_cast<QDialog*>(dialog)->reject();
  });
  // The dialog is answered while this call runs, so the expectation has to be registered before
  // it. Cancelling must leave the window without a project.
  window.form().actionTestUnicode->trigger();
  EXPECT_EQ(driver.pending(), 0);
  EXPECT_EQ(window.currentProject(), nullptr);
}

TEST_F(WindowBehaviour, TakesDraggedFilesAndRefusesText) {
  // The handlers are made public here, so the test can pass them events directly without a real
  // drag.
  struct Window : LVXMaster_mainWindow {
    using LVXMaster_mainWindow::dragEnterEvent;
    using LVXMaster_mainWindow::dragMoveEvent;
  } window;
  QMimeData text;
  // The text looks like a project's path and must still be refused: what counts is whether the
  // data holds file URLs.
  text.setText("/tmp/survey.lvp");
  QMimeData files;
  // The two files are not created in this test, so the acceptance rests on the URLs alone.
  files.setUrls(
      {QUrl::fromLocalFile(scratchPath("a.lvp")), QUrl::fromLocalFile(scratchPath("b.lvp"))});
  for (const auto& [data, accepted] : {std::pair{&text, false}, std::pair{&files, true}}) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Starting as refused makes sure that an accepted event was accepted by the window's handler.
    enter.setAccepted(false);
    window.dragEnterEvent(&enter);
    EXPECT_EQ(enter.isAccepted(), accepted);
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    window.dragMoveEvent(&move);
    EXPECT_EQ(move.isAccepted(), accepted);
  }
}

}  // namespace
}  // namespace lvx::master
