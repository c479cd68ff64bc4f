/*
 * Runs the start check against the machine's real OpenGL context, with the card's score and the
 * watchdog level set beforehand. A dialog driver answers the modal boxes, and an event filter on
 * the application records the titles of message boxes, so that the wait box, which nobody answers,
 * can be checked as well. The settings and the watchdog level are shared by the tests: each test
 * that needs a score seeds it first, and the level is put back after each test.
 */
#include "master/shell/system_check.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "master/shell/system_check_testing.h"
#include "master/toolkit/desktop.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

using lvx::testing::ModalDialogDriver;
using lvx::testing::seedGpuScore;

// The titles of the message boxes shown, also of those that close themselves.
class ShownBoxes : public QObject {
 public:
  // A filter on the application object sees the events of the other objects in the GUI thread too,
  // so boxes created deep inside the check are caught without access to them.
  ShownBoxes() { qApp->installEventFilter(this); }
  ~ShownBoxes() override { qApp->removeEventFilter(this); }
  QStringList titles;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* box = qobject_cast<QMessageBox*>(object)) titles << box->windowTitle();
    // False lets the event go on to its receiver; true would keep the boxes from getting their
    // show event.
    return false;
  }
};

class SystemCheck : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // An empty key means that there is no card to seed a score for. A fatal failure in SetUp makes
    // the test framework skip the test's body.
    ASSERT_FALSE(lvx::testing::gpuScoreKey().isEmpty()) << "no OpenGL context";
  }
  void TearDown() override {
    // The level outlives a test, so without this reset the watchdog question would turn up in the
    // tests that follow.
    setGpuTimeoutDetectionLevelForTesting(0);
    GuiTest::TearDown();
  }
  QWidget window;
};

// 15 is below the recommended 20 and still silent: for stored scores the limit is 1, not 20.
TEST_F(SystemCheck, AStoredScoreOfOneOrMoreIsSilent) {
  for (float score : {1.0f, 15.0f, 80.0f}) {
    seedGpuScore(score);
    ModalDialogDriver driver;  // any box fails the test
    EXPECT_TRUE(checkSystemPrerequisites(&window));
  }
}

// The second round shows that reporting a low score does not mark it as seen.
TEST_F(SystemCheck, ABelowMinimumScoreIsReportedAtEveryStart) {
  seedGpuScore(0.5f);
  for (int start = 0; start < 2; ++start) {
    ModalDialogDriver driver;
    driver.expectMessageBox("Insufficient graphics card",
                            "got the score <b>0.5/100</b>.<br><br>Your graphics card performance "
                            "is below minimum requirements.",
                            "OK");
    EXPECT_TRUE(checkSystemPrerequisites(&window));
  }
}

TEST_F(SystemCheck, AnUnmeasuredCardIsMeasuredOnceAndTheScoreKept) {
  // Storing -1 has the same effect as having no entry, so the check has to measure.
  seedGpuScore(-1);
  float measured = -1;
  {
    ShownBoxes shown;
    ModalDialogDriver driver;
    // The wait box is modal too, and a loaded machine lets the driver see it before the measure
    // starts: it closes itself, and the report is still to come.
    std::function<void(QWidget*)> report = [&](QWidget* dialog) {
      // The driver may meet either box first. If it is the wait box, the handler registers itself
      // again and leaves the box open, so that the expectation is still there when the report
      // comes.
      const QString title = dialog->windowTitle();
      if (title == "Evaluating graphics card") {
        driver.expect("the report", report);
        return;
      }
      EXPECT_TRUE(title == "Insufficient graphics card" || title == "Slow graphics card" ||
                  title == "Graphics card information")
          << title.toStdString();
      static_cast<QMessageBox*>(dialog)->accept();
    };
    driver.expect("the report", report);
    EXPECT_TRUE(checkSystemPrerequisites(&window));
    // value(0) gives an empty string when no box was shown, so a missing wait box fails the
    // comparison and not the list access.
    EXPECT_EQ(shown.titles.value(0), "Evaluating graphics card");
    // Read back from the settings, which proves that the measured score was stored and not just
    // reported.
    measured = lvx::testing::sharedDesktopSettings().value(lvx::testing::gpuScoreKey()).toFloat();
    EXPECT_GT(measured, 0.0f);
  }
  ShownBoxes shown;
  ModalDialogDriver driver;
  // The real card decides what happens here: a score below 1 brings the report again, any other
  // must stay silent. In both cases the wait box must not appear.
  if (measured < 1)  // reported again, not measured again
    driver.expectMessageBox("Insufficient graphics card", "", "OK");
  EXPECT_TRUE(checkSystemPrerequisites(&window));
  EXPECT_FALSE(shown.titles.contains("Evaluating graphics card"));
}

TEST_F(SystemCheck, TheWatchdogQuestionCanEndTheProgram) {
  seedGpuScore(50);
  const QString text = "Windows Timeout Detection and Recovery (TDR) is activated.<br>Lumivox";
  // The second case has no level at all and must raise the same question as level 3. The score of
  // 50 keeps the rest of the check silent.
  for (const std::optional<int> level : {std::optional<int>(3), std::optional<int>()}) {
    setGpuTimeoutDetectionLevelForTesting(level);
    {
      ModalDialogDriver driver;
      driver.expectMessageBox("Incompatible system configuration", text, "Exit");
      EXPECT_FALSE(checkSystemPrerequisites(&window));
    }
    ModalDialogDriver driver;
    driver.expectMessageBox("Incompatible system configuration", text, "Continue");
    EXPECT_TRUE(checkSystemPrerequisites(&window));
  }
}

// Takes values on both sides of the limits 1 and 20. The exact 1.0 and 20.0 must already fall in
// the better class.
TEST_F(SystemCheck, ReportThresholds) {
  const struct {
    float score;
    const char* title;
    const char* sentence;
  } cases[] = {
      {0.9f, "Insufficient graphics card", "below minimum requirements"},
      {1.0f, "Slow graphics card", "3D reconstruction calculations will be slow."},
      {19.9f, "Slow graphics card", "below recommended score"},
      {20.0f, "Graphics card information", "Your graphics card is suited for Lumivox."},
  };
  for (const auto& c : cases) {
    ModalDialogDriver driver;
    driver.expectMessageBox(c.title, c.sentence, "OK");
    reportGpuScore(&window, "llvmpipe <LLVM>", c.score);
  }
  // The card's name is shown as it is, not read as markup.
  ModalDialogDriver driver;
  driver.expectMessageBox("Graphics card information", "Your graphics card (llvmpipe &lt;LLVM&gt;)",
                          "OK");
  reportGpuScore(&window, "llvmpipe <LLVM>", 50);
}

}  // namespace
}  // namespace lvx::master
