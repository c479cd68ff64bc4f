/*
 * Builds the busy window in the order its header gives and checks the form's texts, size and bar,
 * and the object name after setupUi.
 */
#include "master/tools/busy_indicator.h"

#include "ui_w_busy.h"  // the form, generated for this program

#include <gtest/gtest.h>

#include <QApplication>

#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

class BusyIndicatorForm : public lvx::testing::GuiTest {};

TEST_F(BusyIndicatorForm, ShowsAnEndlessBarWithTheDefaultMessage) {
  QWidget caller;
  BusyIndicator busy(&caller, Qt::CustomizeWindowHint);
  busy.setupUi(&busy);
  busy.setWindowTitle(QApplication::applicationName());
  EXPECT_EQ(busy.objectName(), "w_busy");
  EXPECT_EQ(busy.size(), QSize(286, 68));
  EXPECT_EQ(busy.plblText->text(), "Loading...");
  EXPECT_EQ(busy.plblText->alignment(), Qt::AlignCenter);
  // A range of 0 to 0 is what makes QProgressBar run endlessly instead of showing a percentage.
  EXPECT_EQ(busy.pProgressBar->minimum(), 0);
  EXPECT_EQ(busy.pProgressBar->maximum(), 0);
  EXPECT_FALSE(busy.pProgressBar->isTextVisible());
  busy.show();
  // No event loop runs here, so pending events are handled by hand; user input stays queued.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  EXPECT_TRUE(busy.isWindow());
  lvx::testing::saveScreenshot(&busy, "busy");
}

TEST_F(BusyIndicatorForm, KeepsTheNameTheHostAlreadyHas) {
  BusyIndicator busy(nullptr, Qt::CustomizeWindowHint);
  // Must precede setupUi, which gives the form's own name only to a host whose name is empty.
  busy.setObjectName("calibrationBusy");
  busy.setupUi(&busy);
  busy.plblText->setText("Loading calibration...");
  EXPECT_EQ(busy.objectName(), "calibrationBusy");
  EXPECT_EQ(busy.plblText->text(), "Loading calibration...");
}

}  // namespace
}  // namespace lvx::master
