#pragma once

// The settings tool's one window: the default job queue directory and the connection on the
// "Configuration" tab; the system summary and the graphics card's benchmark score on the
// "System information" tab. The graphics prerequisites are checked once the window shows.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class MainDialog;
}  // namespace Ui

namespace lvx::settings {

class SystemInformationGatherer;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MainDialog(QWidget* parent = nullptr);
  ~MainDialog() override;

  // The folder shown at start; OK refuses a different one that does not exist, is no folder or
  // cannot be written into, saying why, and the dialog stays open. An empty field is taken (no
  // default folder then).
  void setJobQueueDirectory(const std::string& directory);
  std::string jobQueueDirectory() const;
  void showSystemInformationSummary();
  // Shows the stored score of the card and enables "Start benchmark" when there is a context.
  void updateBenchmarkDisplay();
  // Measures the card's score and stores it; a failed measurement is not stored and is said.
  float runBenchmark();
  float lastScore() const { return lastScore_; }

  // Test seams: the measurement (KVT::gpuScore(2048) by default) and the system files read.
  void setScoreMeasurement(std::function<float()> measure);
  void setSystemInformationGatherer(std::shared_ptr<const SystemInformationGatherer> gatherer);

 public slots:
  void accept() override;
  void browseAction();
  void moreSystemInformation();
  void configureConnection();
  void startBenchmark();
  void checkSystemPrerequisities();

 private:
  // Renderer and vendor of the OpenGL context; false without one.
  bool cardIdentity(QString& renderer, QString& vendor) const;
  std::shared_ptr<const SystemInformationGatherer> gatherer() const;

  std::unique_ptr<Ui::MainDialog> ui_;
  std::string shownJobQueueDirectory_;
  float lastScore_ = 0;
  std::function<float()> measure_;
  std::shared_ptr<const SystemInformationGatherer> gatherer_;
};

}  // namespace lvx::settings
