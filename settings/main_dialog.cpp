/*
 * Runs the settings window: checks the chosen folder on OK, shows the system information and rates
 * the graphics card. The constructor only queues checkSystemPrerequisities, which tests the OpenGL
 * context, may ask about the driver watchdog, and then reads the card's stored score or measures a
 * missing one through runBenchmark. Scores are stored under a key built from renderer and vendor,
 * so cardIdentity has to succeed before one is read or written. A score of -1 stands for "not
 * evaluated"; lastScore_ keeps the latest result, while the label is refreshed from the stored
 * value.
 */
#include "settings/main_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "core/download.h"
#include "core/gpu_benchmark.h"
#include "core/gpu_context.h"
#include "core/identity.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/standard_boxes.h"
#include "settings/connection_settings_dialog.h"
#include "settings/job_queue_directory.h"
#include "settings/system_information.h"
#include "settings/system_report.h"
#include "ui_MainDialog.h"
#include "ui_dlg_systemInformation.h"

namespace lvx::settings {

namespace {

// Shared by this window and the full report's dialog, so that both get the same title bar.
constexpr Qt::WindowFlags kTitleAndMenu = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
// The benchmark's image size, as the desktop program measures it.
constexpr int kBenchmarkSize = 2048;

QString productName() { return QString::fromLatin1(KVT::productName()); }

// The context is the bare class name. tr() would look under the qualified name
// lvx::settings::MainDialog and miss texts filed under this one.
QString translated(const char* text) { return QCoreApplication::translate("MainDialog", text); }

// The platform's display driver watchdog; there is none here unless a test sets a level (an
// absent level counts as active, as on the platform that has one).
bool displayDriverTimeoutActive() {
  // No level gives true, 0 gives false, 2 gives true.
  const auto level = lvx::master::gpuTimeoutDetectionLevel();
  return !level || *level != 0;
}

// The renderer's name comes from the driver and goes into rich text, hence the escaping. Passing
// all three values to one arg() call keeps a "%2" inside that name from being replaced in turn.
// Six significant digits without trailing zeros turn 55.0 into "55" and 37.5 into "37.5".
QString scoreText(const QString& renderer, float score) {
  return translated(
             "Your graphics card (%1) has been evaluated by %2 and got the score "
             "<b>%3/100</b>.")
      .arg(renderer.toHtmlEscaped(), productName(), QString::number(score, 'g', 6));
}

// Each limit belongs to the band above it: 0.99 is insufficient, 1 and 19.9 are slow, 20 is
// suited. A negative score would land in the lowest band, so the caller has to sort out failed
// measurements first. The box blocks until it is answered.
void reportScore(QWidget* parent, const QString& renderer, float score) {
  QString text = scoreText(renderer, score) + QStringLiteral("<br>");
  if (score < 1) {
    text += QStringLiteral("<br>") +
            translated("Your graphics card performance is below minimum requirements.") +
            QStringLiteral("<br><b>") +
            translated(
                "The duration of 3D reconstruction calculations are prohibitive with this "
                "configuration.") +
            QStringLiteral("</b>");
    QMessageBox::warning(parent, translated("Insufficient graphics card"), text, QMessageBox::Ok);
  } else if (score < 20) {
    text += QStringLiteral("<br>") +
            translated("Your graphics card performance is below recommended score.") +
            QStringLiteral("<br><b>") + translated("3D reconstruction calculations will be slow.") +
            QStringLiteral("</b>");
    QMessageBox::warning(parent, translated("Slow graphics card"), text, QMessageBox::Ok);
  } else {
    text += QStringLiteral("<br>") +
            translated("Your graphics card is suited for %1.").arg(productName());
    QMessageBox::information(parent, translated("Graphics card information"), text,
                             QMessageBox::Ok);
  }
}

}  // namespace

MainDialog::MainDialog(QWidget* parent)
    : QDialog(parent, kTitleAndMenu),
      ui_(std::make_unique<Ui::MainDialog>()),
      measure_([] { return KVT::gpuScore(kBenchmarkSize); }) {
  ui_->setupUi(this);
  connect(ui_->queueDirBrowseButton, &QPushButton::clicked, this, &MainDialog::browseAction);
  connect(ui_->plblMoreSystemInformation, &QLabel::linkActivated, this,
          &MainDialog::moreSystemInformation);
  connect(ui_->configureConnectionButton, &QPushButton::clicked, this,
          &MainDialog::configureConnection);
  connect(ui_->ppbStartBenchmark, &QPushButton::clicked, this, &MainDialog::startBenchmark);
  setWindowTitle(productName() + QStringLiteral(" Settings"));
  setWindowIcon(QIcon(QStringLiteral(":/LVXMaster/advancedSettings.png")));

  // The result is not looked at here; checkSystemPrerequisities calls initialize() again and tells
  // the user when it fails.
  KVT::GPUContext::instance().initialize();
  KVT::globalDownloadSettings().loadConnectionSettings();
  ui_->pTabWidget->setCurrentWidget(ui_->pTabConfiguration);
  // Runs once the event loop does, so its boxes appear after the constructor has returned and the
  // caller has had the chance to show the window or replace the measurement. A direct call would
  // open them from inside the constructor.
  QTimer::singleShot(0, this, &MainDialog::checkSystemPrerequisities);
}

// Defined here because the header only forward-declares Ui::MainDialog, and unique_ptr needs the
// complete type to delete it.
MainDialog::~MainDialog() = default;

void MainDialog::setScoreMeasurement(std::function<float()> measure) {
  measure_ = std::move(measure);
}

void MainDialog::setSystemInformationGatherer(
    std::shared_ptr<const SystemInformationGatherer> gatherer) {
  gatherer_ = std::move(gatherer);
}

// Also sets the text that accept() compares with, so a folder shown from the start does not block
// OK even if it has since disappeared.
void MainDialog::setJobQueueDirectory(const std::string& directory) {
  shownJobQueueDirectory_ = directory;
  ui_->queueDirLineEdit->setText(QString::fromStdString(directory));
}

// With "/jobs" shown at start, an unchanged "/jobs" and an empty field pass unchecked, while
// "/other" is examined. Returning before QDialog::accept() is what keeps the dialog open. Nothing
// is stored here.
void MainDialog::accept() {
  const std::string chosen = jobQueueDirectory();
  if (!chosen.empty() && chosen != shownJobQueueDirectory_) {
    if (const std::optional<std::string> why = unusableJobQueueDirectory(chosen)) {
      lvx::master::showWarningBox(this, translated("Job queue"),
                                  translated("This folder cannot be the job queue directory."),
                                  QString::fromStdString(*why));
      return;
    }
  }
  QDialog::accept();
}

std::string MainDialog::jobQueueDirectory() const {
  return ui_->queueDirLineEdit->text().toStdString();
}

void MainDialog::browseAction() {
  const QString directory = QFileDialog::getExistingDirectory(
      this, translated("Choose job queue directory"), ui_->queueDirLineEdit->text(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  // A cancelled chooser returns an empty string, which must not clear the field. Only the field
  // changes, not shownJobQueueDirectory_, so accept() still checks the new folder.
  if (!directory.isEmpty()) ui_->queueDirLineEdit->setText(directory);
}

// A gatherer that was set is returned as it is, without the OpenGL adapter. Otherwise each call
// builds a new one, so the renderer details are those of the moment.
std::shared_ptr<const SystemInformationGatherer> MainDialog::gatherer() const {
  if (gatherer_) return gatherer_;
  auto gatherer = std::make_shared<SystemInformationGatherer>();
  // Without a display adapter in the system's files, the OpenGL renderer stands for one.
  KVT::GPUContext& context = KVT::GPUContext::instance();
  std::string renderer, vendor, version;
  int major = 0, minor = 0;
  double memory = 0;
  if (context.getInfo(renderer, vendor, version, major, minor, memory)) {
    DisplayAdapterInformation adapter;
    adapter.id = "OpenGL";
    adapter.name = renderer;
    adapter.driverVersion = version;
    // The fraction is cut off, so 2047.9 becomes "2047 MB"; without a positive amount the field
    // stays as it was.
    if (memory > 0) adapter.ram = std::to_string(static_cast<long long>(memory)) + " MB";
    gatherer->setOpenGLAdapter(adapter);
  }
  return gatherer;
}

void MainDialog::showSystemInformationSummary() {
  const auto info = gatherer()->gather();
  if (!info) {
    ui_->pTextEditSystemInformation->setPlainText(
        translated("Error: could not get system information."));
    return;
  }
  ui_->pTextEditSystemInformation->setHtml(systemSummaryHtml(*info));
}

void MainDialog::moreSystemInformation() {
  const auto info = gatherer()->gather();
  // Opens nothing on failure; the error text is shown by showSystemInformationSummary.
  if (!info) return;
  QDialog dialog(this, kTitleAndMenu);
  Ui::dlg_systemInformation form;
  form.setupUi(&dialog);
  dialog.setStyleSheet(lvx::master::commonDialogStyleSheet());
  form.pTextEdit->setPlainText(systemReportText(*info));
  dialog.exec();
}

void MainDialog::configureConnection() {
  Dlg_connectionSettings dialog(this);
  dialog.exec();
}

// Both results are written only on success, so callers must not use them after false.
bool MainDialog::cardIdentity(QString& renderer, QString& vendor) const {
  std::string rendererText, vendorText, version;
  int major = 0, minor = 0;
  double memory = 0;
  if (!KVT::GPUContext::instance().getInfo(rendererText, vendorText, version, major, minor, memory))
    return false;
  renderer = QString::fromStdString(rendererText);
  vendor = QString::fromStdString(vendorText);
  return true;
}

void MainDialog::updateBenchmarkDisplay() {
  QString renderer, vendor;
  if (!cardIdentity(renderer, vendor)) {
    ui_->plblBenchmark->setText(
        translated("Error: No OpenGL context found. Cannot evaluate graphics card."));
    ui_->ppbStartBenchmark->setEnabled(false);
    return;
  }
  // Reads the stored score rather than lastScore_: when a repeated measurement fails, the label
  // goes on showing the earlier stored score. The default of -1 can be compared exactly because a
  // float holds it without rounding.
  const float score = lvx::master::desktopSettings()
                          .value(lvx::master::gpuScoreSettingsKey(renderer, vendor), -1.0f)
                          .toFloat();
  if (score == -1.0f)
    ui_->plblBenchmark->setText(translated(
        "Your graphics card has not been evaluated yet. Click on 'Start benchmark' to begin."));
  else
    ui_->plblBenchmark->setText(scoreText(renderer, score));
  ui_->ppbStartBenchmark->setEnabled(true);
}

// Returns 0 without a usable context, before any box is shown, and a negative score when the
// measurement itself failed. It does not set lastScore_; its callers in this class do.
float MainDialog::runBenchmark() {
  QString renderer, vendor;
  if (!KVT::GPUContext::instance().initialize() || !cardIdentity(renderer, vendor)) return 0;
  QMessageBox wait(QMessageBox::NoIcon, translated("Graphics card evaluation"),
                   translated("Please wait few seconds while %1 is testing your graphic cards...")
                       .arg(productName()),
                   QMessageBox::NoButton, this);
  wait.setStandardButtons(QMessageBox::NoButton);
  wait.setModal(false);
  wait.show();
  // show() returns at once and measure_() then blocks this thread, so pending events are handled
  // here to give the box a chance to be painted. User input is held back, or a click could start a
  // second benchmark inside this one.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const auto begin = std::chrono::steady_clock::now();
  const float score = measure_();
  wait.close();
  // The measurement blocks the window: its cost shows in the run's output.
  std::cout << "Graphics card evaluation: score " << score << " in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()
            << " s" << std::endl;
  // A failed measurement is no score: nothing is stored, so the next start measures again.
  if (score < 0) {
    QMessageBox::warning(this, translated("Graphics card error"),
                         translated("Could not evaluate graphics card."), QMessageBox::Ok);
    return score;
  }
  // Only negative scores were turned away above, so a score of 0 is stored like any other.
  lvx::master::desktopSettings().setValue(lvx::master::gpuScoreSettingsKey(renderer, vendor),
                                          score);
  return score;
}

void MainDialog::startBenchmark() {
  lastScore_ = runBenchmark();
  // Has to follow the measurement, since it reads the score that runBenchmark stored.
  updateBenchmarkDisplay();
}

// Every early return refreshes the label and button first and leaves lastScore_ unchanged. The
// stages build on each other: context, capabilities, card identity, and only then the score.
void MainDialog::checkSystemPrerequisities() {
  KVT::GPUContext& context = KVT::GPUContext::instance();
  if (!context.initialize()) {
    QMessageBox::critical(this, translated("Can not initialize OpenGL"),
                          translated("Please check your graphics card configuration and driver."),
                          QMessageBox::Ok);
    updateBenchmarkDisplay();
    return;
  }
  if (!context.checkCapabilities()) {
    QMessageBox::critical(
        this, translated("Your graphics card has insufficient capability"),
        translated("Please check your graphics card model, configuration and driver."),
        QMessageBox::Ok);
    updateBenchmarkDisplay();
    return;
  }
  QString renderer, vendor;
  if (!cardIdentity(renderer, vendor)) {
    QMessageBox::warning(
        this, translated("Graphics card error"),
        translated("Error: No OpenGL context found. Could not evaluate graphics card."),
        QMessageBox::Ok);
    updateBenchmarkDisplay();
    return;
  }
  bool exitRequested = false;
  if (displayDriverTimeoutActive()) {
    QMessageBox question(
        QMessageBox::Warning, translated("Incompatible system configuration"),
        translated(
            "Windows Timeout Detection and Recovery (TDR) is activated.<br>%1 performs intensive "
            "GPU computations and may be impacted by the display driver recovery mecanism.<br>We "
            "recommend to re-install the software to restore the required system configuration.")
            .arg(productName()),
        QMessageBox::NoButton, this);
    question.addButton(translated("Continue"), QMessageBox::AcceptRole);
    QPushButton* exit = question.addButton(translated("Exit"), QMessageBox::RejectRole);
    question.exec();
    // Only noted for now, so that a missing score is still measured and stored before leaving.
    // "Exit" is the one button with the reject role, so Qt treats Escape as a click on it.
    exitRequested = question.clickedButton() == exit;
  }

  lastScore_ = lvx::master::desktopSettings()
                   .value(lvx::master::gpuScoreSettingsKey(renderer, vendor), -1.0f)
                   .toFloat();
  bool measured = false;
  // Only the "not evaluated" value leads to a measurement; a stored low score such as 0.5 is
  // reported again without measuring.
  if (lastScore_ == -1.0f) {
    lastScore_ = runBenchmark();
    measured = true;
  }
  updateBenchmarkDisplay();
  // The user chose to leave: the score is kept for the next start, nothing more is said, and the
  // dialog ends as cancelled.
  if (exitRequested) {
    reject();
    return;
  }
  if (measured && lastScore_ < 0) return;  // runBenchmark said that it failed
  // A fresh score is reported whatever its band, a stored one only below 1: a stored 5 stays
  // silent although the same score just measured brings up the "slow" warning.
  if (measured || lastScore_ < 1) reportScore(this, renderer, lastScore_);
}

}  // namespace lvx::settings
