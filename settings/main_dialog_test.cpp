/*
 * Drives MainDialog through its widgets, found by object name, while a ModalDialogDriver answers
 * the modal boxes. Those boxes block the code that opens them, so each expectation is registered
 * before the action that leads to it. Tests put a score into the desktop settings, or remove it,
 * under the key of the card in use, and therefore need a working OpenGL context. The measurement
 * is replaced by a counting function except in the test that runs the real benchmark.
 */
#include "settings/main_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

#include "core/gpu_context.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"
#include "settings/system_information.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"

namespace lvx::settings {
namespace {

using lvx::testing::ModalDialogDriver;

// Builds the key the same way the dialog does. The context is initialised here because SetUp asks
// for the key before a dialog exists; an empty key means that there is no context.
QString cardKey() {
  std::string renderer, vendor, version;
  int major = 0, minor = 0;
  double memory = 0;
  if (!KVT::GPUContext::instance().initialize() ||
      !KVT::GPUContext::instance().getInfo(renderer, vendor, version, major, minor, memory))
    return {};
  return lvx::master::gpuScoreSettingsKey(QString::fromStdString(renderer),
                                          QString::fromStdString(vendor));
}

// Invalid when nothing is stored, which tells a missing score from a stored 0.
QVariant storedScore() { return lvx::master::desktopSettings().value(cardKey()); }

class MainDialogTest : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // key.
    ASSERT_FALSE(cardKey().isEmpty()) << "no OpenGL context";
  }
  void TearDown() override {
    // The level outlives the dialog. Left active, it would bring the watchdog question into later
    // tests that do not expect it.
    lvx::master::setGpuTimeoutDetectionLevelForTesting(0);
    GuiTest::TearDown();
  }

  // A dialog whose measurement gives `score`, or fails the test when it must not measure.
  std::unique_ptr<MainDialog> makeDialog(std::optional<float> score) {
    auto dialog = std::make_unique<MainDialog>();
    // Replaces the measurement before the queued start-up check can run. ADD_FAILURE lets the
    // function go on to return a float, which a fatal assertion would not allow; the -1 then takes
    // the path of a failed measurement.
    dialog->setScoreMeasurement([score, this] {
      ++measurements;
      if (!score) ADD_FAILURE() << "measured although a score is stored";
      return score.value_or(-1.0f);
    });
    return dialog;
  }
  // Shows the dialog and lets its start-up check run.
  static void start(MainDialog& dialog, ModalDialogDriver& driver) {
    // The check queued by the constructor starts while these waits process events. The last short
    // wait lets the dialog finish what follows the final answer, such as refreshing the label.
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(driver.waitUntilAnswered(60000));
    QTest::qWait(50);
  }
  static QString benchmarkLabel(MainDialog& dialog) {
    return dialog.findChild<QLabel*>("plblBenchmark")->text();
  }

  // Counts for the whole test, so a loop over several dialogs has to reset it.
  int measurements = 0;
};

TEST_F(MainDialogTest, TheFormOpensOnTheConfigurationTab) {
  // A stored 55 keeps the start quiet: nothing is measured, and only stored scores below 1 are
  // reported.
  lvx::master::desktopSettings().setValue(cardKey(), 55.0f);
  auto dialog = makeDialog(std::nullopt);
  ModalDialogDriver driver;
  start(*dialog, driver);
  EXPECT_EQ(dialog->windowTitle(), "Lumivox Settings");
  EXPECT_EQ(dialog->size(), QSize(645, 486));
  auto* tabs = dialog->findChild<QTabWidget*>("pTabWidget");
  EXPECT_EQ(tabs->currentWidget()->objectName(), "pTabConfiguration");
  // The accented letter and the blank must survive the way from std::string to the field and back.
  dialog->setJobQueueDirectory("/jobs/é queue");
  EXPECT_EQ(dialog->jobQueueDirectory(), "/jobs/é queue");
  lvx::testing::saveScreenshot(dialog.get(), "configuration");
  dialog->showSystemInformationSummary();
  tabs->setCurrentIndex(1);
  const QString summary =
      dialog->findChild<QTextEdit*>("pTextEditSystemInformation")->toPlainText();
  EXPECT_TRUE(summary.startsWith("Host name: ")) << summary.toStdString();
  EXPECT_TRUE(summary.contains("Processors: ")) << summary.toStdString();
  EXPECT_TRUE(benchmarkLabel(*dialog).endsWith("got the score <b>55/100</b>."));
  lvx::testing::saveScreenshot(dialog.get(), "system information");

  // The full report in its own dialog.
  QString report;
  // Accepting the dialog in here is what ends its exec(); without that the emit below would not
  // return.
  driver.expect("the full report", [&](QWidget* shown) {
    EXPECT_EQ(shown->windowTitle(), "System information");
    report = shown->findChild<QTextEdit*>("pTextEdit")->toPlainText();
    static_cast<QDialog*>(shown)->accept();
  });
  // Stands in for a click on the link. The slot runs inside the emit, so the report is filled in
  // by the next line.
  emit dialog->findChild<QLabel*>("plblMoreSystemInformation")->linkActivated("More information");
  EXPECT_TRUE(report.startsWith("Host name: ")) << report.toStdString();
  EXPECT_TRUE(report.contains("\nNetwork cards\n    #Network card 1\n    Id: "));
  EXPECT_EQ(measurements, 0);
}

TEST_F(MainDialogTest, BrowsingPutsTheChosenFolderIntoTheField) {
  lvx::master::desktopSettings().setValue(cardKey(), 50.0f);
  auto dialog = makeDialog(std::nullopt);
  ModalDialogDriver driver;
  start(*dialog, driver);
  const QString chosen = scratchPath("chosen queue");
  QDir().mkpath(chosen);
  dialog->setJobQueueDirectory("/before");
  auto* browse = dialog->findChild<QPushButton*>("queueDirBrowseButton");
  // An empty path stands for cancelling the chooser.
  driver.expectFileDialog("");
  QTest::mouseClick(browse, Qt::LeftButton);
  EXPECT_EQ(dialog->jobQueueDirectory(), "/before") << "a cancelled choice changes nothing";
  driver.expect("the folder chooser", [&](QWidget* shown) {
    EXPECT_EQ(shown->windowTitle(), "Choose job queue directory");
    auto* files = qobject_cast<QFileDialog*>(shown);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->testOption(QFileDialog::ShowDirsOnly));
    lvx::testing::fillFileDialog(files, chosen);
    static_cast<QDialog*>(files)->accept();
  });
  // The click returns only after the chooser has closed, so the field can be read straight away.
  QTest::mouseClick(browse, Qt::LeftButton);
  EXPECT_EQ(dialog->jobQueueDirectory(), chosen.toStdString());
}

// Covers the limit for repeating a stored score: 0.99 brings the warning back, while 1 is silent
// although a fresh 1 would be called slow. The measurement must not run in any row.
TEST_F(MainDialogTest, StoredScores) {
  struct Case {
    float score;
    QString shown, title;  // title: the message box, empty for none
  };
  const Case cases[] = {
      {0.99f, "0.99/100", "Insufficient graphics card"},
      {1.0f, "1/100", ""},
      {20.0f, "20/100", ""},
      {37.5f, "37.5/100", ""},
      {100.0f, "100/100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    lvx::master::desktopSettings().setValue(cardKey(), c.score);
    auto dialog = makeDialog(std::nullopt);
    ModalDialogDriver driver;
    if (!c.title.isEmpty())
      driver.expectMessageBox(c.title, "Your graphics card performance is below minimum", "OK");
    start(*dialog, driver);
    EXPECT_TRUE(benchmarkLabel(*dialog).contains("<b>" + c.shown + "</b>"))
        << benchmarkLabel(*dialog).toStdString();
    EXPECT_FLOAT_EQ(dialog->lastScore(), c.score);
  }
}

// The rows sit on both sides of the limits at 1 and 20. Unlike stored scores, each fresh one
// brings up a box, even 100.
TEST_F(MainDialogTest, AMissingScoreIsMeasuredStoredAndReported) {
  struct Case {
    float score;
    QString title, text;
  };
  const Case cases[] = {
      {0.99f, "Insufficient graphics card", "<b>The duration of 3D reconstruction calculations"},
      {1.0f, "Slow graphics card", "below recommended score.<br><b>3D reconstruction"},
      {19.9f, "Slow graphics card", "got the score <b>19.9/100</b>."},
      {20.0f, "Graphics card information", "<br><br>Your graphics card is suited for Lumivox."},
      {100.0f, "Graphics card information", "got the score <b>100/100</b>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    // Also removes what the previous row's dialog stored, which would otherwise be taken instead
    // of measuring.
    lvx::master::desktopSettings().remove(cardKey());
    auto dialog = makeDialog(c.score);
    ModalDialogDriver driver;
    driver.expectMessageBox(c.title, c.text, "OK");
    start(*dialog, driver);
    EXPECT_EQ(storedScore().toFloat(), c.score);
    EXPECT_EQ(measurements, 1);
    measurements = 0;
  }
}

TEST_F(MainDialogTest, AFailedMeasurementIsSaidAndNotStored) {
  auto dialog = makeDialog(-1.0f);
  ModalDialogDriver driver;
  driver.expectMessageBox("Graphics card error", "Could not evaluate graphics card.", "OK");
  start(*dialog, driver);
  EXPECT_FALSE(storedScore().isValid());
  // The label is built from the stored value, so a failure reads like a card that was never
  // evaluated, and the button stays available for another try.
  EXPECT_EQ(benchmarkLabel(*dialog),
            "Your graphics card has not been evaluated yet. Click on 'Start benchmark' to begin.");
  EXPECT_TRUE(dialog->findChild<QPushButton*>("ppbStartBenchmark")->isEnabled());
}

TEST_F(MainDialogTest, TheDriverWatchdogQuestion) {
  const QString text = "Windows Timeout Detection and Recovery (TDR) is activated.<br>Lumivox";
  lvx::master::setGpuTimeoutDetectionLevelForTesting(std::nullopt);  // absent counts as active
  {
    // A score below 1 shows that "Continue" carries on to the normal report: both boxes have to
    // appear.
    lvx::master::desktopSettings().setValue(cardKey(), 0.5f);
    auto dialog = makeDialog(std::nullopt);
    ModalDialogDriver driver;
    driver.expectMessageBox("Incompatible system configuration", text, "Continue");
    driver.expectMessageBox("Insufficient graphics card", "0.5/100", "OK");
    start(*dialog, driver);
    EXPECT_TRUE(dialog->isVisible());
  }
  // "Exit" still measures and stores a missing score, then ends the dialog as cancelled.
  lvx::master::setGpuTimeoutDetectionLevelForTesting(2);
  lvx::master::desktopSettings().remove(cardKey());
  auto dialog = makeDialog(42.0f);
  ModalDialogDriver driver;
  // No second box is expected: a fresh 42 would normally be reported as suited, but leaving
  // suppresses that.
  driver.expectMessageBox("Incompatible system configuration", text, "Exit");
  start(*dialog, driver);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(storedScore().toFloat(), 42.0f);
}

// The real benchmark on this machine's renderer; the next start reads its score.
TEST_F(MainDialogTest, StartBenchmarkMeasuresTheCard) {
  // Stored so that the start neither measures nor warns; the click below is then the only
  // measurement, and a value other than 3 proves that it was stored.
  lvx::master::desktopSettings().setValue(cardKey(), 3.0f);
  auto dialog = std::make_unique<MainDialog>();
  {
    ModalDialogDriver driver;
    start(*dialog, driver);
    // The slot runs within the click, so the new score is stored when this returns.
    QTest::mouseClick(dialog->findChild<QPushButton*>("ppbStartBenchmark"), Qt::LeftButton);
  }
  const float score = storedScore().toFloat();
  EXPECT_GT(score, 0.0f);
  EXPECT_NE(score, 3.0f);
  EXPECT_FLOAT_EQ(dialog->lastScore(), score);
  EXPECT_TRUE(benchmarkLabel(*dialog).contains(QString::number(score, 'g', 6) + "/100"));
  dialog.reset();

  auto next = makeDialog(std::nullopt);
  ModalDialogDriver driver;
  // The real score depends on the machine; a slow renderer may stay below 1, and then the next
  // start repeats the warning.
  if (score < 1) driver.expectMessageBox("Insufficient graphics card", "", "OK");
  start(*next, driver);
  EXPECT_FLOAT_EQ(next->lastScore(), score);
}

TEST_F(MainDialogTest, AFailedGatheringIsSaid) {
  lvx::master::desktopSettings().setValue(cardKey(), 50.0f);
  auto dialog = makeDialog(std::nullopt);
  // Points the gatherer at a folder that holds no system files, so gathering fails on any machine.
  dialog->setSystemInformationGatherer(
      std::make_shared<SystemInformationGatherer>(folders().root / "no system here"));
  dialog->showSystemInformationSummary();
  EXPECT_EQ(dialog->findChild<QTextEdit*>("pTextEditSystemInformation")->toPlainText(),
            "Error: could not get system information.");
  ModalDialogDriver driver;  // the link shows nothing
  start(*dialog, driver);
  // No answer is registered: a report dialog opened here would block in exec().
  emit dialog->findChild<QLabel*>("plblMoreSystemInformation")->linkActivated("More information");
}

}  // namespace
}  // namespace lvx::settings
