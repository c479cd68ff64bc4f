#include "master/shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "core/identity.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/file_status.h"
#include "kernel/project/project.h"
#include "master/pages/new_project_dialog.h"
#include "master/shell/help.h"
#include "master/shell/options_dialog.h"
#include "master/shell/system_check.h"
#include "master/shell/workflow_banner.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/job_queue_monitor.h"
#include "master/toolkit/window_geometry.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {

namespace {

constexpr int kMaxRecentProjects = 10;
// The version of the project files this program writes; a newer file is opened only on request.
constexpr double kProjectVersion = 1.2;

QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

QString key(const char* path) { return settingsKeyPrefix() + QLatin1String(path); }

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

const Qt::WindowFlags kTitleBarOnly = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

void showError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, translated("Error"), text, QMessageBox::Ok);
}

// The folder that holds the folder of a file: where a project's own folder was placed.
QString locationOf(const QString& file) {
  return QFileInfo(QFileInfo(file).absolutePath()).absolutePath();
}

}  // namespace

LVXMaster_mainWindow::LVXMaster_mainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::LVXMaster_mainWindow>()) {
  MainWindowServices::setInstance(this);
  ui_->setupUi(this);

  ui_->pFrameAddressBar->hide();
  ui_->pFrameWorkflow->hide();
  ui_->pMainSplitter->hide();
  ui_->notification_plblMessage->clear();
  ui_->pFrameNotification->hide();

  const QByteArray geometry = desktopSettings().value(key("/Master/WindowGeometry")).toByteArray();
  if (geometry.isEmpty())
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    restoreWindowGeometry(this, geometry);
  centralWidget()->setMinimumSize(640, 480);
  readSettings();

  statusBar()->hide();
  ui_->pMainSplitter->setSizes({200, 800});
  ui_->pMainSplitter->setCollapsible(1, false);
  setAcceptDrops(true);

  connect(ui_->actionHelp, &QAction::triggered, this, &LVXMaster_mainWindow::showHelp);
  connect(ui_->actionAbout, &QAction::triggered, this, &LVXMaster_mainWindow::showAbout);
  connect(ui_->actionOptions, &QAction::triggered, this, &LVXMaster_mainWindow::showOptions);
  connect(ui_->actionNewProject, &QAction::triggered, this, &LVXMaster_mainWindow::newProject);
  connect(ui_->actionOpenProject, &QAction::triggered, this,
          &LVXMaster_mainWindow::showOpenProjectDialog);
  connect(ui_->actionSaveProject, &QAction::triggered, this, &LVXMaster_mainWindow::saveProject);
  connect(ui_->actionCloseProject, &QAction::triggered, this, &LVXMaster_mainWindow::closeProject);
  connect(ui_->actionJobQueueMonitor, &QAction::triggered, this,
          &LVXMaster_mainWindow::openJobQueueMonitor);

  delete ui_->pProjectTreeViewPreview;
  ui_->pProjectTreeViewPreview = nullptr;
  delete ui_->pFrameAddressBarPreview;
  ui_->pFrameAddressBarPreview = nullptr;
  workflow_ = new W_workflow(ui_->pFrameWorkflow, this);
  ui_->pFrameWorkflow->layout()->addWidget(workflow_);

  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  callbacks.saveRequestFunction = &LVXMaster_mainWindow::onKernelSaveRequest;
  callbacks.saveRequestUser = this;
  callbacks.projectChangedFunction = &LVXMaster_mainWindow::onKernelProjectChanged;
  callbacks.projectChangedUser = this;

  setStyleSheet(styleSheet());
  setCurrentProject(nullptr);
  ui_->actionForum->setVisible(false);
  updateWindowTitle();
  QTimer::singleShot(0, this, &LVXMaster_mainWindow::checkSystemPrerequisities);
}

LVXMaster_mainWindow::~LVXMaster_mainWindow() {
  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  if (callbacks.saveRequestUser == this) {
    callbacks.saveRequestFunction = nullptr;
    callbacks.saveRequestUser = nullptr;
  }
  if (callbacks.projectChangedUser == this) {
    callbacks.projectChangedFunction = nullptr;
    callbacks.projectChangedUser = nullptr;
  }
  if (MainWindowServices::instance() == this) MainWindowServices::setInstance(nullptr);
}

void LVXMaster_mainWindow::readSettings() {
  QSettings store = desktopSettings();
  projectLocation_ = store.value(key("/Master/DefaultProjectDir"), QDir::homePath()).toString();
  if (!QFileInfo(projectLocation_).isDir()) projectLocation_ = QDir::homePath();
  recentProjects_ = store.value(key("/Master/RecentProjects")).toStringList();
  updateRecentProjectsMenu();
  previewEnabled_ = store.value(key("/Master/PreviewEnabled"), previewEnabled_).toBool();
  autoUpdateInterval_ = store.value(key("/Master/AutoUpdateInterval_ms"), 1000).toInt();
}

void LVXMaster_mainWindow::saveSettings() {
  QSettings store = desktopSettings();
  store.setValue(key("/Master/DefaultProjectDir"), projectLocation_);
  store.setValue(key("/Master/RecentProjects"), recentProjects_);
}

void LVXMaster_mainWindow::showHelp() { lvx::master::showHelp(this); }

void LVXMaster_mainWindow::showAbout() {
  const QString product = QString::fromLatin1(KVT::productName());
  const QString text =
      QStringLiteral(
          "<center><img src=\":/LVXMaster/lvx.png\"><br><b>%1 Master</b><br><b>v%2</b>"
          "<hr><img src=\":/LVXMaster/logo.png\"><br>%3</center>")
          .arg(product, QString::fromLatin1(KVT::versionText()),
               QString::fromLatin1(KVT::makerName()));
  QMessageBox::about(
      this, translated("About %1").arg(QString::fromStdString(KVT::masterProgramName())), text);
}

void LVXMaster_mainWindow::newProject() {
  if (!closeCurrentProject()) return;
  project_ = std::make_unique<MasterKernel::Project>();
  project_->setName(translated("new project").toStdString());
  if (saveProject()) {
    MasterKernel::Project* project = project_.get();
    setCurrentProject(project);
    if (!project->blocks().empty()) showProjectItem(project->blocks().front().get());
  } else if (closeCurrentProject()) {
    modified_ = false;
    setCurrentProject(nullptr);
  }
  updateWindowTitle();
}

void LVXMaster_mainWindow::showOpenProjectDialog() {
  const QString filter = QString::fromStdString(KVT::masterProgramName()) + translated(" project") +
                         QStringLiteral(" (*.lvp project.bin)");
  const QString path = QFileDialog::getOpenFileName(this, translated("Choose a project file"),
                                                    projectLocation_, filter);
  if (!path.isEmpty()) openProject(path);
}

void LVXMaster_mainWindow::openRecentProject() {
  QString path;
  if (auto* action = qobject_cast<QAction*>(sender())) path = action->data().toString();
  if (auto* button = qobject_cast<QPushButton*>(sender()))
    path = button->property("target").toString();
  if (!path.isEmpty()) openProject(path);
}

void LVXMaster_mainWindow::openProject(const QString& path) {
  if (!closeCurrentProject()) return;
  if (!QFileInfo::exists(path)) {
    showError(this, translated("Cannot find project file."));
    return;
  }
  const MasterKernel::ProjectFileInfo info =
      MasterKernel::Project::readProjectFile(path.toStdString());
  bool migrated = false;
  if (info.format == 3) {
    showError(this, translated("Unknown project file format."));
    return;
  }
  if (info.format == 0 || info.format == 1) {
    QMessageBox question(QMessageBox::Question, QApplication::applicationName(),
                         translated("Do you want to migrate this project?"), QMessageBox::NoButton,
                         this, kTitleBarOnly);
    QPushButton* migrate =
        question.addButton(translated("Migrate project"), QMessageBox::AcceptRole);
    question.addButton(QMessageBox::Cancel);
    question.exec();
    if (question.clickedButton() != migrate) return;
    migrated = true;
  } else {
    bool isNumber = false;
    const double version = QString::fromStdString(info.version).toDouble(&isNumber);
    if (isNumber && version > kProjectVersion) {
      QMessageBox question(
          QMessageBox::Warning, translated("Warning"),
          translated("The file was created in a newer version of %1.\nProject loading may fail, "
                     "and you may lose data.\nWe recommend not to open this project with this "
                     "version.")
              .arg(QString::fromLatin1(KVT::productName())),
          QMessageBox::NoButton, this);
      QPushButton* proceed = question.addButton(translated("Continue"), QMessageBox::AcceptRole);
      question.addButton(translated("Cancel"), QMessageBox::RejectRole);
      question.exec();
      if (question.clickedButton() != proceed) return;
    }
  }

  auto project = std::make_unique<MasterKernel::Project>();
  modified_ = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const MasterKernel::FileStatus status = project->load(path.toStdString());
  QApplication::restoreOverrideCursor();
  if (!status.ok()) project.reset();
  project_ = std::move(project);
  setCurrentProject(project_.get());
  updateWindowTitle();
  if (!project_) {
    showError(this, QString::fromStdString(MasterKernel::openStatusText(status)));
    projectLocation_ = locationOf(path);
  } else {
    const QString file = fromPath(project_->filePath());
    addRecentProject(file);
    projectLocation_ = locationOf(file);
    if (migrated && info.format == 0)
      QMessageBox::information(
          this, QApplication::applicationName(),
          translated("Project has been successfully migrated.\nFrom now on, you must open the "
                     "project from file '%1'.")
              .arg(QFileInfo(file).fileName()));
    else if (migrated)
      QMessageBox::information(this, QApplication::applicationName(),
                               translated("Project has been successfully migrated."));
  }
  saveSettings();
}

bool LVXMaster_mainWindow::saveProject() {
  bool created = false;
  if (project_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MasterKernel::FileStatus status;
    if (!project_->hasFile()) {
      QApplication::restoreOverrideCursor();
      Dlg_newProject dialog(this, project_.get(), projectLocation_);
      if (dialog.exec() != QDialog::Accepted) return false;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      status = project_->save();
      created = status.ok();
      projectLocation_ = locationOf(fromPath(project_->filePath()));
    } else {
      status = project_->save();
    }
    if (status.ok()) addRecentProject(fromPath(project_->filePath()));
    saveSettings();
    QApplication::restoreOverrideCursor();
    if (!status.ok()) {
      QMessageBox::warning(this, translated("Project write error"),
                           QString::fromStdString(MasterKernel::openStatusText(status)),
                           QMessageBox::Ok);
      return false;
    }
  }
  modified_ = false;
  ui_->actionSaveProject->setEnabled(false);
  if (created) showProjectItem(project_.get());
  updateWindowTitle();
  return true;
}

void LVXMaster_mainWindow::closeProject() {
  if (!closeCurrentProject()) return;
  modified_ = false;
  setCurrentProject(nullptr);
  updateWindowTitle();
}

bool LVXMaster_mainWindow::closeCurrentProject() {
  if (!project_) return true;
  if (modified_) {
    // The name goes in as plain text: the question is no rich text.
    QMessageBox question(
        QMessageBox::Warning, translated("Warning"),
        translated("The project '%1' has been modified.\nDo you want to save your changes?")
            .arg(QString::fromStdString(project_->filePath().filename().string())),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    question.setTextFormat(Qt::PlainText);
    switch (question.exec()) {
      case QMessageBox::Yes:
        if (!saveProject()) return false;
        break;
      case QMessageBox::No:
        break;
      default:
        return false;
    }
  }
  showProjectItem(nullptr);
  project_.reset();
  modified_ = false;
  setCurrentProject(nullptr);
  return true;
}

void LVXMaster_mainWindow::setCurrentProject(MasterKernel::Project* project) {
  if (project != project_.get()) project_.reset(project);
  const bool open = project != nullptr;
  ui_->pFrameAddressBar->setVisible(open);
  ui_->pMainSplitter->setVisible(open);
  ui_->actionSaveProject->setEnabled(false);
  ui_->actionCloseProject->setEnabled(open);
  ui_->actionProjectReferenceManager->setEnabled(open);
  showProjectItem(project);
  const bool workflow =
      open && desktopSettings().value(key("/Master/WorkflowEnabled"), true).toBool();
  ui_->pFrameWorkflow->setVisible(workflow);
  if (workflow) workflow_->setProject(project);
}

void LVXMaster_mainWindow::showProjectItem(MasterKernel::MasterItem* item) {
  shownItem_ = item;
  QWidget* pages[] = {ui_->pPageProject, ui_->pPageBlock, ui_->pPageReconstruction,
                      ui_->pPageProduction};
  const int kind = item ? static_cast<int>(item->kind()) : 0;
  QWidget* page = pages[kind >= 0 && kind < 4 ? kind : 0];
  if (ui_->pStackedWidgetContent->currentWidget() != page)
    ui_->pStackedWidgetContent->setCurrentWidget(page);
}

void LVXMaster_mainWindow::warnProjectChanged() {
  if (modified_) return;
  modified_ = true;
  updateWindowTitle();
  ui_->actionSaveProject->setEnabled(true);
}

void LVXMaster_mainWindow::updateWindowTitle() {
  QString title = QString::fromStdString(KVT::masterProgramName());
  if (project_)
    title += QStringLiteral(" [") +
             QString::fromStdString(project_->filePath().filename().string()) +
             (modified_ ? QStringLiteral("*") : QString()) + QStringLiteral("]");
  setWindowTitle(title);
}

void LVXMaster_mainWindow::addRecentProject(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return;
  recentProjects_.removeAll(canonical);
  recentProjects_.prepend(canonical);
  while (recentProjects_.size() > kMaxRecentProjects) recentProjects_.removeLast();
  updateRecentProjectsMenu();
}

void LVXMaster_mainWindow::pruneRecentProjects() {
  QStringList kept;
  for (const QString& path : recentProjects_)
    if (!path.isEmpty() && QFileInfo(path).isFile()) kept << path;
  recentProjects_ = kept;
}

void LVXMaster_mainWindow::updateRecentProjectsMenu() {
  pruneRecentProjects();
  qDeleteAll(recentActions_);
  recentActions_.clear();
  ui_->menuOpenRecentProjects->clear();
  for (int i = 0; i < recentProjects_.size(); ++i) {
    auto* action = new QAction(QStringLiteral("%1 %2").arg(i + 1).arg(recentProjects_[i]), this);
    action->setData(recentProjects_[i]);
    ui_->menuOpenRecentProjects->addAction(action);
    connect(action, &QAction::triggered, this, &LVXMaster_mainWindow::openRecentProject);
    recentActions_ << action;
  }
  ui_->menuOpenRecentProjects->setEnabled(!recentProjects_.isEmpty());
}

void LVXMaster_mainWindow::setWorkflowEnabled(bool show, bool store) {
  if (store) desktopSettings().setValue(key("/Master/WorkflowEnabled"), show);
  ui_->pFrameWorkflow->setVisible(show && project_);
  if (show && project_) workflow_->setProject(project_.get());
}

void LVXMaster_mainWindow::setPreviewEnabled(bool enabled) {
  previewEnabled_ = enabled;
  desktopSettings().setValue(key("/Master/PreviewEnabled"), enabled);
}

void LVXMaster_mainWindow::showOptions() {
  Dlg_options dialog(this, kTitleBarOnly);
  dialog.exec();
}

void LVXMaster_mainWindow::openJobQueueMonitor() {
  if (!jobQueueMonitor_) jobQueueMonitor_ = new Dlg_jobQueueMonitor(this, kTitleBarOnly);
  jobQueueMonitor_->setJobQueues({});
  jobQueueMonitor_->setCurrentJobQueue(
      project_ ? &project_->jobQueue() : MasterKernel::JobQueueManager::instance().localJobQueue());
  jobQueueMonitor_->show();
}

void LVXMaster_mainWindow::checkSystemPrerequisities() {
  // The program cannot work without the graphics it needs: leave the event loop with a failure.
  if (!checkSystemPrerequisites(this)) QCoreApplication::exit(1);
}

void LVXMaster_mainWindow::closeEvent(QCloseEvent* event) {
  if (!closeCurrentProject()) {
    event->ignore();
    return;
  }
  event->accept();
  desktopSettings().setValue(key("/Master/WindowGeometry"), saveGeometry());
  QMainWindow::closeEvent(event);
}

void LVXMaster_mainWindow::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void LVXMaster_mainWindow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void LVXMaster_mainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  QMainWindow::dropEvent(event);
  // Only the first file dropped is opened.
  openProject(urls.front().toLocalFile());
}

bool LVXMaster_mainWindow::onKernelSaveRequest(void* window) {
  const bool overridden = QApplication::overrideCursor() != nullptr;
  QCursor cursor;
  if (overridden) {
    cursor = *QApplication::overrideCursor();
    QApplication::restoreOverrideCursor();
  }
  const bool saved = static_cast<LVXMaster_mainWindow*>(window)->saveProject();
  if (overridden) QApplication::setOverrideCursor(cursor);
  return saved;
}

void LVXMaster_mainWindow::onKernelProjectChanged(void* window) {
  static_cast<LVXMaster_mainWindow*>(window)->warnProjectChanged();
}

}  // namespace lvx::master
