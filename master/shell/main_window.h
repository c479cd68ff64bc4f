#pragma once

// The one top-level window of LVXMaster: it owns the open project, shows one page at a time for
// the item the user activates, carries the menus and the tool bar, receives the kernel's
// callbacks, and runs the project commands as its slots. The slots are declared in the order of
// the window's meta-object; the commands of blocks, reconstructions, productions and the pages
// join them in that order.

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

#include "master/shell/main_window_services.h"

namespace MasterKernel {
class MasterItem;
class Project;
}  // namespace MasterKernel

namespace Ui {
class LVXMaster_mainWindow;
}  // namespace Ui

class QAction;
class QTimer;

namespace lvx::master {

class Dlg_jobQueueMonitor;
class W_workflow;

class LVXMaster_mainWindow : public QMainWindow, public MainWindowServices {
  Q_OBJECT

 public:
  explicit LVXMaster_mainWindow(QWidget* parent = nullptr);
  ~LVXMaster_mainWindow() override;

  // Opens a project file, closing the current project first (see the lifecycle commands).
  void openProject(const QString& path);
  // Asks to save a modified project and closes it; false when the user cancels or the save
  // fails.
  bool closeCurrentProject();
  // Makes the project current; the window owns it from then on.
  void setCurrentProject(MasterKernel::Project* project);
  MasterKernel::Project* currentProject() const { return project_.get(); }
  MasterKernel::MasterItem* shownItem() const { return shownItem_; }
  bool isModified() const { return modified_; }
  void updateWindowTitle();

  // Recent projects: canonical paths, most recent first, at most 10.
  const QStringList& recentProjects() const { return recentProjects_; }
  void addRecentProject(const QString& path);
  void pruneRecentProjects();
  void updateRecentProjectsMenu();
  // Stores the project location and the recent list.
  void saveSettings();

  // MainWindowServices.
  int autoUpdateLockCount() const override { return autoUpdateLocks_; }
  int autoUpdateInterval() const override { return autoUpdateInterval_; }
  void setWorkflowEnabled(bool show, bool store) override;
  void setPreviewEnabled(bool enabled) override;
  W_workflow* workflowBanner() const { return workflow_; }

  Ui::LVXMaster_mainWindow& form() { return *ui_; }

 public slots:
  void showHelp();
  void showAbout();
  void newProject();
  void showOpenProjectDialog();
  bool saveProject();
  void closeProject();
  void showOptions();
  void openJobQueueMonitor();
  void warnProjectChanged();
  void showProjectItem(MasterKernel::MasterItem* item);
  void openRecentProject();
  void checkSystemPrerequisities();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void readSettings();
  static bool onKernelSaveRequest(void* window);
  static void onKernelProjectChanged(void* window);

  std::unique_ptr<Ui::LVXMaster_mainWindow> ui_;
  std::unique_ptr<MasterKernel::Project> project_;
  bool modified_ = false;
  MasterKernel::MasterItem* shownItem_ = nullptr;
  W_workflow* workflow_ = nullptr;
  Dlg_jobQueueMonitor* jobQueueMonitor_ = nullptr;  // made on first use
  QStringList recentProjects_;
  QList<QAction*> recentActions_;
  QString projectLocation_;  // where the last project was placed
  bool previewEnabled_ = true;
  int autoUpdateInterval_ = 1000;
  int autoUpdateLocks_ = 0;
};

}  // namespace lvx::master
