#pragma once

// The production page: a production's status dashboard, its job list and properties, and the
// actions on the production, its jobs and their outputs. The widgets belong to the main window's
// form; the page finds them by their object names and only owns its job model, its timer and
// the running animation.

#include <QObject>
#include <QString>

#include <filesystem>

class QLabel;
class QMovie;
class QModelIndex;
class QPoint;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTextEdit;
class QTimer;
class QWidget;

namespace MasterKernel {
class Production;
class ProductionJob;
}  // namespace MasterKernel

namespace lvx::master {

class ProductionPageHost;

class ProductionUi : public QObject {
  Q_OBJECT

 public:
  // `window` holds the production page's widgets.
  ProductionUi(QWidget* window, ProductionPageHost& host);
  ~ProductionUi() override;

  // Shows a production (the job list hidden) or, with none, clears the page and stops its timer.
  void setProduction(MasterKernel::Production* production);
  MasterKernel::Production* production() const { return production_; }
  // Refills the job list from the production; the current cell stays on its job.
  void updateJobList();
  QStandardItemModel* jobModel() const { return jobModel_; }
  QTimer* refreshTimer() const { return timer_; }

 public slots:
  void activateJobItem(const QModelIndex& current, const QModelIndex& previous);
  void openOutputDirectory();
  void processCmd(const QString& command);
  void autoUpdateStatus();
  void updateStatus();
  void resubmitProduction();
  void submitUpdate();
  void cancelProduction();
  void treeViewModelJobContextMenu(const QPoint& position);
  void viewJobs(bool show);
  void editDescription();
  void openWithViewer();
  void publishToSketchfab();
  void submitCurrentJobUpdate();
  void submitCurrentJobProcessing();
  void resubmitCurrentJobProcessing();
  void cancelCurrentJob();
  void openCurrentJobMainOutputFileWithViewer();
  void openCurrentJobOutputDirectory();
  void exportCurrentJobLogFile();

 private:
  MasterKernel::ProductionJob* currentJob() const;
  void openJobOutputWithViewer(const MasterKernel::ProductionJob& job);
  void startViewer(const std::filesystem::path& model);
  QString propertiesHtml() const;

  QWidget* window_;
  ProductionPageHost& host_;
  MasterKernel::Production* production_ = nullptr;
  QStandardItemModel* jobModel_ = nullptr;
  QTimer* timer_ = nullptr;
  QMovie* running_ = nullptr;
  // The job list's order: clearing the model's columns would lose the header's indicator.
  int sortSection_ = 0;
  Qt::SortOrder sortOrder_ = Qt::DescendingOrder;

  QLabel* title_;
  QLabel* description_;
  QPushButton* editDescription_;
  QLabel* summary_;
  QTabWidget* tabs_;
  QLabel* statusIcon_;
  QLabel* statusTitle_;
  QLabel* statusSentence_;
  QProgressBar* progress_;
  QLabel* report_;
  QLabel* commands_;
  QLabel* propertiesCol1_;
  QLabel* propertiesCol2_;
  QWidget* resubmitFrame_;
  QWidget* updateFrame_;
  QWidget* cancelFrame_;
  QPushButton* resubmit_;
  QPushButton* update_;
  QPushButton* cancel_;
  QPushButton* viewJobs_;
  QStackedWidget* jobStack_;
  QWidget* jobPage_;
  QWidget* emptyPage_;
  QTableView* jobTable_;
  QTextEdit* properties_;
};

}  // namespace lvx::master
