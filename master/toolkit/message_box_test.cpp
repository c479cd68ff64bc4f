/*
 * Exercises the message box and the focus-tracking editor through real clicks, keys and focus
 * changes. The box tests read the fold state from three widgets, the frame, the label and the
 * icon, since one call must change them together. The editor test counts signals while the focus
 * moves between two fields of one window.
 */
#include "master/toolkit/message_box.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;

class CustomMessageBox : public lvx::testing::GuiTest {
 protected:
  // Asks for the frame's own flag, which does not depend on the box being on screen.
  bool optionsShown() { return !box.findChild<QFrame*>("pFrameOptions")->isHidden(); }
  QString foldText() { return box.findChild<QLabel*>("plblMoreOptions")->text(); }
  QImage foldIcon() {
    return box.findChild<QPushButton*>("ppbMoreOptions")->icon().pixmap(16, 16).toImage();
  }
  QPushButton* button(const char* name) { return box.findChild<QPushButton*>(name); }

  Dlg_customMessageBox box;
};

TEST_F(CustomMessageBox, StartsFoldedAndFoldsBackAfterTwoClicks) {
  box.setText("Reset the tiles?");
  box.setInformativeText("The tiles of the reconstruction will be produced again.");
  box.show();
  EXPECT_EQ(box.findChild<QLabel*>("plblTitle")->text(), "Reset the tiles?");
  EXPECT_FALSE(optionsShown());
  EXPECT_EQ(foldText(), "More options");
  // QImage equality also compares the format, so both sides are brought to one format and only the
  // pixels decide.
  EXPECT_EQ(foldIcon().convertToFormat(QImage::Format_ARGB32),
            QImage(":/LVXMaster/more.png").convertToFormat(QImage::Format_ARGB32));
  saveScreenshot(&box, "folded");

  QTest::mouseClick(button("ppbMoreOptions"), Qt::LeftButton);
  EXPECT_TRUE(optionsShown());
  EXPECT_EQ(foldText(), "Less options");
  EXPECT_EQ(foldIcon().convertToFormat(QImage::Format_ARGB32),
            QImage(":/LVXMaster/less.png").convertToFormat(QImage::Format_ARGB32));
  // The second click must undo the first, which shows that the slot toggles and does not just
  // unfold.
  QTest::mouseClick(button("ppbMoreOptions"), Qt::LeftButton);
  EXPECT_FALSE(optionsShown());
  EXPECT_EQ(foldText(), "More options");
}

TEST_F(CustomMessageBox, CarriesTheCallersOptionsAndAnswers) {
  // Created without a parent: setOptionsWidget() puts it under the frame, and the box deletes it.
  auto* options = new QCheckBox("Keep the retouched tiles");
  box.setOptionsWidget(options);
  box.setText("Reset the tiles?");
  box.setInformativeText("The tiles of the reconstruction will be produced again.");
  box.setOptionsVisible(true);
  box.show();
  EXPECT_EQ(options->parentWidget(), box.findChild<QFrame*>("pFrameOptions"));
  // isVisible() needs all ancestors visible too, so this covers the unfolded frame as well as the
  // widget.
  EXPECT_TRUE(options->isVisible());
  saveScreenshot(&box, "options");

  QTest::mouseClick(button("ppbOk"), Qt::LeftButton);
  EXPECT_EQ(box.result(), QDialog::Accepted);
  // The first answer closed the box; shown again, it must take the new answer in place of the old
  // one.
  box.show();
  QTest::mouseClick(button("ppbCancel"), Qt::LeftButton);
  EXPECT_EQ(box.result(), QDialog::Rejected);
}

TEST_F(CustomMessageBox, HasATitleBarAndSystemMenuOnly) {
  const Qt::WindowFlags flags = box.windowFlags();
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  // The help button is absent because the constructor does not list its hint.
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
}

class TextEditFocus : public lvx::testing::GuiTest {};

TEST_F(TextEditFocus, EachLossOfFocusEndsAnEditTypingDoesNot) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new TextEdit;
  auto* other = new QLineEdit;
  layout->addWidget(edit);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  // Keyboard focus takes effect in an active window only, so the rest would mean nothing without
  // this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QSignalSpy finished(edit, &TextEdit::editionFinished);

  edit->setFocus();
  QTest::keyClicks(edit, "north facade");
  EXPECT_EQ(finished.count(), 0);
  QTest::mouseClick(other, Qt::LeftButton);
  // The click moves the focus by the line edit's own focus policy, as a user would.
  EXPECT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }, 1000));
  EXPECT_EQ(finished.count(), 1);

  edit->setFocus();
  other->setFocus(Qt::TabFocusReason);  // as the focus chain moves it on
  EXPECT_TRUE(QTest::qWaitFor([&] { return !edit->hasFocus(); }, 1000));
  // Nothing was typed on this second visit, yet it counts: the signal tells of lost focus, not of
  // changed text.
  EXPECT_EQ(finished.count(), 2);
  EXPECT_EQ(edit->toPlainText(), "north facade");
}

}  // namespace
}  // namespace lvx::master
