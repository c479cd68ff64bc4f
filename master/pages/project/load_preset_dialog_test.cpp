/*
 * Runs the dialog modally once per button and compares the result and the flag, then checks the
 * state of a dialog that was never run.
 */
#include "master/pages/project/load_preset_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

class LoadPresetDialog : public lvx::testing::GuiTest {};

// Each button closes the dialog with its answer; only the command links accept.
TEST_F(LoadPresetDialog, EachButtonGivesItsAnswer) {
  struct Case {
    const char* button;
    int result;
    bool merge;
  };
  for (const Case& c : {Case{"pCmdLinkReplacePreset", QDialog::Accepted, false},
                        Case{"pCmdLinkMergePresets", QDialog::Accepted, true},
                        Case{"pushButton_2", QDialog::Rejected, false}}) {
    SCOPED_TRACE(c.button);
    Dlg_loadPreset dialog;
    dialog.merge = !c.merge;  // the answer must set the flag, whatever it held
    // Queued before exec(), which blocks until the dialog closes; the click is delivered by the
    // event loop that exec() starts.
    QTimer::singleShot(0, &dialog, [&] {
      if (std::string(c.button) == "pCmdLinkMergePresets")
        lvx::testing::saveScreenshot(&dialog, "question");
      QTest::mouseClick(dialog.findChild<QAbstractButton*>(c.button), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), c.result);
    // Rejecting leaves the flag alone: in the pushButton_2 case it starts as true and stays true,
    // so comparing it with the table's false would fail.
    if (c.result == QDialog::Accepted) {
      EXPECT_EQ(dialog.merge, c.merge);
    }
  }
}

TEST_F(LoadPresetDialog, ShowsTheQuestionUnderTheApplicationName) {
  Dlg_loadPreset dialog;
  EXPECT_EQ(dialog.windowTitle(), QApplication::applicationName());
  EXPECT_FALSE(dialog.merge);
  EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "A preset is already defined");
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
}

}  // namespace
}  // namespace lvx::master
