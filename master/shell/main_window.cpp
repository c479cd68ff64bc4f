/*
 * Builds the main window, joins its pages, tree, address bar and workflow panel to the open
 * project, and brings the model's callbacks to the user. project_ owns the project: creating,
 * opening and closing first go through closeCurrentProject, which asks about unsaved changes and
 * can stop them, and then through setCurrentProject, which hands the project to the parts.
 * Selections made in the tree, the address bar or the pages meet in showProjectItem, which changes
 * the page and the thumbnail requests. Edits arrive in warnProjectChanged, whose modified_ flag
 * drives the title and the question on closing. The constructor registers the window for the
 * callbacks and the destructor withdraws it.
 */
#include "master/shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <vector>

#include "core/gpu_context.h"
#include "core/identity.h"
#include "core/property_tree.h"
#include "data/image_cache.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/file_status.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/block/block_ui.h"
#include "master/pages/production/production_ui.h"
#include "master/pages/project/address_bar.h"
#include "master/pages/project/new_project_dialog.h"
#include "master/pages/project/project_tree_view.h"
#include "master/pages/project/project_ui.h"
#include "master/pages/reconstruction/color_equalization_dialog.h"
#include "master/pages/reconstruction/productions_list.h"
#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/shell/help.h"
#include "master/shell/kernel_progress.h"
#include "master/shell/options_dialog.h"
#include "master/shell/production_page_actions.h"
#include "master/shell/system_check.h"
#include "master/shell/workflow_banner.h"
#include "master/toolkit/default_dirs.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/job_queue_monitor.h"
#include "master/toolkit/standard_boxes.h"
#include "master/toolkit/window_geometry.h"
#include "master/tools/reference_manager_dialog.h"
#include "master/tools/srs_handler.h"
#include "master/views3d/tile_inspection.h"
#include "ui_LVXMaster_mainWindow.h"
#include "ui_dlg_editDescription.h"
#include "ui_dlg_projectBin.h"
#include "ui_w_masterWelcome.h"

namespace lvx::master {

namespace {

constexpr int kMaxRecentProjects = 10;
// The web page of the product's video tutorials.
constexpr const char* kVideoTutorialsAddress = "https://www.lumivox.com/tutorials";
// The web page of the users' forum.
constexpr const char* kForumAddress = "https://www.lumivox.com/forum";
constexpr int kConsoleBlocks = 1000;
// A shorter refresh period would keep every page and the tree refreshing without pause.
constexpr int kMinAutoUpdateInterval = 100;
constexpr int kDefaultAutoUpdateInterval = 1000;
// The version of the project files this program writes; a newer file is opened only on request.
constexpr double kProjectVersion = 1.2;

// The context is the form's name without the namespace, so these texts are looked up beside those
// of the generated form.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

// The paths bring their own leading slash, so the prefix is joined without a separator.
QString key(const char* path) { return settingsKeyPrefix() + QLatin1String(path); }

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Qt::CustomizeWindowHint switches off the default window hints, so just the title, the system
// menu and the close button listed here remain.
const Qt::WindowFlags kTitleBarOnly = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The folder that holds the folder of a file: where a project's own folder was placed.
QString locationOf(const QString& file) {
  // For "/data/town/town.lvp" the inner call gives "/data/town" and the outer one "/data".
  return QFileInfo(QFileInfo(file).absolutePath()).absolutePath();
}

// The first photo of the first block that has photos; empty when none has.
QString firstPhotoPath(const MasterKernel::Project& project) {
  // Blocks and photogroups are tried in the project's order, and a photogroup without photos is
  // passed over.
  for (const auto& block : project.blocks())
    for (const auto& photogroup : block->photogroups().list())
      if (!photogroup->photos().empty()) return fromPath(photogroup->photos().front()->imagePath);
  return {};
}

// Plain XML is offered for migration only when it is a project as versions 2.x wrote it: a
// "MasterProject" of version "1.1" (or of no version). Anything else would be "migrated" into a
// broken project.
bool isVersionTwoProjectFile(const QString& path) {
  KVT::ptree tree;
  // A file that cannot be parsed counts as no version 2.x project, so openProject refuses it
  // instead of offering a migration.
  if (!KVT::loadPropertyTree(tree, path.toStdString(), false)) return false;
  if (!tree.get_child_optional("MasterProject")) return false;
  // The version is compared as text: a missing one reads as "1.1" and passes, while "1.0" fails.
  return tree.get<std::string>("MasterProject.Version", "1.1") == "1.1";
}

// Stored values of the wrong type read as the default. INI stores every plain value as text.
bool readBool(const QSettings& store, const QString& key, bool fallback) {
  // The text is matched by hand because QVariant::toBool takes any other non-empty text, such as
  // "off", as true. Here " TRUE " reads as true, while "off" or a missing key gives the fallback.
  const QString text = store.value(key).toString().trimmed().toLower();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

int readInt(const QSettings& store, const QString& key, int fallback) {
  bool ok = false;
  // toInt clears `ok` for empty text, for text such as "250 ms" and for numbers too large for an
  // int, and each of these gives the fallback.
  const int value = store.value(key).toString().trimmed().toInt(&ok);
  return ok ? value : fallback;
}

QStringList readPathList(const QSettings& store, const QString& key) {
  // A missing key gives an invalid variant, which the type test below turns into an empty list.
  const QVariant value = store.value(key);
  // One entry is stored as plain text, several as a list.
  if (value.type() != QVariant::String && value.type() != QVariant::StringList) return {};
  return value.toStringList();
}

}  // namespace

// The order of the steps matters. The form comes first because the other parts are placed in its
// frames, the settings are read before the tree that depends on them, and the tree, address bar,
// pages and workflow panel exist before setCurrentProject, which passes the project to them.
LVXMaster_mainWindow::LVXMaster_mainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::LVXMaster_mainWindow>()) {
  // Registered before the other parts are built, so a part that asks for the services during its
  // own construction finds this window.
  MainWindowServices::setInstance(this);
  ui_->setupUi(this);
  // The form generator cannot set this header property.
  ui_->production_pTableViewJobs->horizontalHeader()->setSortIndicatorShown(true);
  // Moves the process-wide progress to this window. A report still active for an earlier window is
  // ended by this call.
  KernelProgress::init(this, this);
  // The tile inspection dialog is this window's, made when a page first opens it.
  setTileInspectionParent(this, [this] { return gpuCapable(); });

  const QString product = QString::fromLatin1(KVT::productName());
  ui_->plblUNCInformation->setText(
      translated("When using %1 on a computer cluster, Universal Naming Convention (UNC) paths "
                 "are required for distant access to input, project and output file locations.")
          .arg(product));
  ui_->plblJobQueueInformation->setText(
      translated("Define the directory where jobs must be submitted for %1.")
          .arg(QString::fromStdString(KVT::engineProgramName())));

  // With no project there is nothing to show: the address bar and the splitter stay hidden until
  // setCurrentProject receives a project, and the workflow frame also waits for its setting.
  ui_->pFrameAddressBar->hide();
  ui_->pFrameWorkflow->hide();
  ui_->pMainSplitter->hide();
  ui_->notification_plblMessage->clear();
  ui_->pFrameNotification->hide();

  centralWidget()->setMinimumSize(640, 480);
  // Has to run after setupUi, because it fills the recent projects menu, and before the tree is
  // made, because the tree takes projectTreeStatusDisabled_ in its constructor.
  readSettings();
  createConsole();

  statusBar()->hide();
  // The splitter shares its real width in this proportion: at 1500 pixels, about 300 go to the
  // tree and 1200 to the pages.
  ui_->pMainSplitter->setSizes({200, 800});
  // The pane with the pages cannot be dragged down to nothing; the tree's pane keeps the
  // splitter's default.
  ui_->pMainSplitter->setCollapsible(1, false);
  setAcceptDrops(true);

  connect(ui_->actionHelp, &QAction::triggered, this, &LVXMaster_mainWindow::showHelp);
  connect(ui_->actionOnlineVideoTutorials, &QAction::triggered, this,
          &LVXMaster_mainWindow::showOnlineVideoTutorials);
  connect(ui_->actionForum, &QAction::triggered, this, &LVXMaster_mainWindow::showForum);
  connect(ui_->actionAbout, &QAction::triggered, this, &LVXMaster_mainWindow::showAbout);
  connect(ui_->actionOptions, &QAction::triggered, this, &LVXMaster_mainWindow::showOptions);
  connect(ui_->actionNewProject, &QAction::triggered, this, &LVXMaster_mainWindow::newProject);
  connect(ui_->actionOpenProject, &QAction::triggered, this,
          &LVXMaster_mainWindow::showOpenProjectDialog);
  connect(ui_->actionSaveProject, &QAction::triggered, this, &LVXMaster_mainWindow::saveProject);
  connect(ui_->actionCloseProject, &QAction::triggered, this, &LVXMaster_mainWindow::closeProject);
  connect(ui_->actionJobQueueMonitor, &QAction::triggered, this,
          &LVXMaster_mainWindow::openJobQueueMonitor);
  connect(ui_->actionProjectReferenceManager, &QAction::triggered, this,
          &LVXMaster_mainWindow::showReferenceManager);
  connectItemCommands();
  connectCreationCommands();

  // The form holds a placeholder where the tree goes. It is deleted before the real tree joins the
  // layout, and its pointer is cleared so that nothing can reach the deleted widget through ui_.
  delete ui_->pProjectTreeViewPreview;
  ui_->pProjectTreeViewPreview = nullptr;
  // The flag is inverted: the tree shows statuses unless the setting disables them, and then
  // showProjectItem decides what is polled.
  projectTree_ =
      new W_projectTreeView(ui_->pFrameProjectTreeView, *this, !projectTreeStatusDisabled_);
  ui_->pFrameProjectTreeView->layout()->addWidget(projectTree_);
  connect(projectTree_, &W_projectTreeView::projectItemActivated, this,
          &LVXMaster_mainWindow::showProjectItem);
  connect(projectTree_, &W_projectTreeView::commandRequested, this,
          &LVXMaster_mainWindow::runProjectItemCommand);
  connect(projectTree_, &W_projectTreeView::projectChanged, this,
          &LVXMaster_mainWindow::warnProjectChanged);
  connect(projectTree_, &W_projectTreeView::projectRenamed, this,
          &LVXMaster_mainWindow::updateWindowTitle);
  delete ui_->pFrameAddressBarPreview;
  ui_->pFrameAddressBarPreview = nullptr;
  addressBar_ = new W_addressBar(ui_->pFrameAddressBar);
  ui_->pFrameAddressBar->layout()->addWidget(addressBar_);
  connect(addressBar_, &W_addressBar::projectItemActivated, this,
          &LVXMaster_mainWindow::showProjectItem);
  // The pages report what the user asks for through signals, and this window carries it out.
  // Commands, activations and edits from the project page therefore take the same slots as those
  // from the tree.
  projectUi_ = std::make_unique<ProjectUi>(this, *this);
  connect(projectUi_.get(), &ProjectUi::commandRequested, this,
          &LVXMaster_mainWindow::runProjectItemCommand);
  connect(projectUi_.get(), &ProjectUi::projectItemActivated, this,
          &LVXMaster_mainWindow::showProjectItem);
  connect(projectUi_.get(), &ProjectUi::editDescriptionRequested, this,
          &LVXMaster_mainWindow::editProjectItemDescription);
  connect(projectUi_.get(), &ProjectUi::projectChanged, this,
          &LVXMaster_mainWindow::warnProjectChanged);
  connect(projectUi_.get(), &ProjectUi::currentItemChanged, this,
          &LVXMaster_mainWindow::setCurrentProjectItem);
  connectBlockCommands();
  workflow_ = new W_workflow(ui_->pFrameWorkflow, this);
  ui_->pFrameWorkflow->layout()->addWidget(workflow_);
  // The host is made first because the production page takes a reference to it. The production
  // list's commands connected below reach the same host.
  productionHost_ = std::make_unique<MainWindowProductionHost>(*this);
  productionUi_ = std::make_unique<ProductionUi>(this, *productionHost_);
  reconstructionUi_ = std::make_unique<ReconstructionUi>(this);
  connect(reconstructionUi_.get(), &ReconstructionUi::descriptionEditRequested, this,
          &LVXMaster_mainWindow::editProjectItemDescription);
  // The slot has two overloads. The lambda picks the one without arguments, which works out the
  // reconstruction itself.
  connect(ui_->actionReconstructionColorEqualization, &QAction::triggered, this,
          [this] { reconstructionColorEqualization(); });
  ProductionsList* productions = reconstructionUi_->productionsList();
  connect(productions, &ProductionsList::showItemRequested, this,
          &LVXMaster_mainWindow::showProjectItem);
  connect(productions, &ProductionsList::currentItemChanged, this,
          &LVXMaster_mainWindow::setCurrentProjectItem);
  connect(productions, &ProductionsList::newProductionRequested, this,
          [this](MasterKernel::Reconstruction* r) { submitNewProduction(r); });
  connect(productions, &ProductionsList::deleteProductionRequested, this,
          [this](MasterKernel::Production* p) { deleteProduction(p); });
  connect(productions, &ProductionsList::resubmitRequested, this,
          [this](MasterKernel::Production* p) { productionHost_->resubmitProduction(p); });
  connect(productions, &ProductionsList::submitUpdateRequested, this,
          [this](MasterKernel::Production* p) { productionHost_->submitProductionUpdate(p); });
  connect(productions, &ProductionsList::cancelRequested, this,
          [this](MasterKernel::Production* p) { productionHost_->cancelProduction(p); });
  // Keeps the productions list on the same production when one is selected from elsewhere in the
  // window.
  connect(this, &LVXMaster_mainWindow::productionSelectedOnShownPage, reconstructionUi_.get(),
          [this](MasterKernel::Production* p) { reconstructionUi_->selectItem(p); });

  // The callbacks are plain function pointers, so the window travels with them as the user pointer
  // and the static functions cast it back. A second window replaces these entries, which is why
  // the destructor compares the user pointer before clearing one.
  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  callbacks.logFunction = &LVXMaster_mainWindow::onKernelLog;
  callbacks.logUser = this;
  callbacks.saveRequestFunction = &LVXMaster_mainWindow::onKernelSaveRequest;
  callbacks.saveRequestUser = this;
  callbacks.progressBeginFunction = &LVXMaster_mainWindow::onKernelProgressBegin;
  callbacks.progressStepFunction = &LVXMaster_mainWindow::onKernelProgressStep;
  callbacks.progressEndFunction = &LVXMaster_mainWindow::onKernelProgressEnd;
  callbacks.progressUser = nullptr;  // the progress keeps its own state
  callbacks.projectChangedFunction = &LVXMaster_mainWindow::onKernelProjectChanged;
  callbacks.projectChangedUser = this;

  // The style sheet again. Set to the same text, it restyles the window only if the window has
  // been polished, which no step of the construction does (none processes events): the first
  // showing then polishes every widget once, with the pages made and their style names set.
  setStyleSheet(styleSheet());
  // Last: for a window not yet shown, the state creates the native window (with the OpenGL that
  // the 3D views need) and sizes it to its contents, which pages made after it would change.
  const QByteArray geometry = desktopSettings().value(key("/Master/WindowGeometry")).toByteArray();
  // No geometry is stored before the first normal close, so the window then starts maximized.
  if (geometry.isEmpty())
    setWindowState(windowState() | Qt::WindowMaximized);
  else
    restoreWindowGeometry(this, geometry);
  // Called with the value just read, to put the image cache into the matching state, running or
  // paused.
  setPreviewEnabled(previewEnabled_);
  MasterKernel::MasterStatusMonitor::instance();
  // Puts the window into its state without a project. No welcome page exists yet, so this
  // schedules the making of the first one.
  setCurrentProject(nullptr);
  ui_->actionForum->setVisible(false);
  updateWindowTitle();
  // Delayed until the event loop runs, because QCoreApplication::exit, which a failed check calls,
  // does nothing before that.
  QTimer::singleShot(0, this, &LVXMaster_mainWindow::checkSystemPrerequisities);
}

// Withdraws the window from the shared objects that hold a pointer to it. Each is cleared only if
// it still names this window, since a window made later may have taken the place.
LVXMaster_mainWindow::~LVXMaster_mainWindow() {
  // The cache's workers read the thumbnail requests this window holds.
  resetPhotoCache(nullptr);
  // The model may outlive the window (tests make several): nothing may reach a window that is
  // gone.
  KernelProgress& progress = KernelProgress::instance();
  if (progress.window == this) {
    // end releases its lock through progress.window, so it has to run before the pointer is
    // cleared.
    progress.end();
    progress.window = nullptr;
  }
  // The progress callbacks can stay: the dialog is a child of this window, its QPointer becomes
  // null when the window deletes it, and begin then returns at once.
  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  if (callbacks.logUser == this) {
    callbacks.logFunction = nullptr;
    callbacks.logUser = nullptr;
  }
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

// Reads the stored choices, with the members' present values as the fallback, so a missing or
// unreadable entry changes nothing.
void LVXMaster_mainWindow::readSettings() {
  const QSettings store = desktopSettings();
  DefaultDirs& dirs = DefaultDirs::instance();
  const QString projectDir =
      store.value(key("/Master/DefaultProjectDir"), dirs.projectDir).toString();
  // A stored folder that has since been removed is ignored, and the built-in default folders stay
  // in force.
  if (!projectDir.isEmpty() && QFileInfo(projectDir).isDir()) dirs.setAll(projectDir);
  recentProjects_ = readPathList(store, key("/Master/RecentProjects"));
  updateRecentProjectsMenu();
  previewEnabled_ = readBool(store, key("/Master/PreviewEnabled"), previewEnabled_);
  autoUpdateInterval_ = readInt(store, key("/Master/AutoUpdateInterval_ms"), autoUpdateInterval_);
  // A stored 50 becomes 1000 and not 100, while 100 itself is kept. Zero and negative periods are
  // replaced in the same way.
  if (autoUpdateInterval_ < kMinAutoUpdateInterval)
    autoUpdateInterval_ = kDefaultAutoUpdateInterval;
  projectTreeStatusDisabled_ =
      readBool(store, key("/Master/DisableProjectTreeViewStatus"), projectTreeStatusDisabled_);
}

// Writes the project folder and the recent projects. The preview and workflow choices and the
// window geometry are written where they change.
void LVXMaster_mainWindow::saveSettings() {
  // A write replaces the settings file and waits for the disk: a value the file holds already is
  // left alone, so reopening the latest project writes nothing.
  QSettings store = desktopSettings();
  // readSettings gives this folder back to DefaultDirs at the next start.
  const QString projectDir = DefaultDirs::instance().projectDir;
  const QString dirKey = key("/Master/DefaultProjectDir");
  if (store.value(dirKey).toString() != projectDir) store.setValue(dirKey, projectDir);
  const QString recentKey = key("/Master/RecentProjects");
  if (store.value(recentKey).toStringList() != recentProjects_)
    store.setValue(recentKey, recentProjects_);
}

void LVXMaster_mainWindow::createConsole() {
  consoleDock_ = new QDockWidget(translated("Console"), this);
  consoleDock_->setObjectName("consoleDock");
  console_ = new QTextEdit(consoleDock_);
  console_->setObjectName("console");
  console_->setReadOnly(true);
  console_->document()->setMaximumBlockCount(kConsoleBlocks);
  consoleDock_->setWidget(console_);
  addDockWidget(Qt::BottomDockWidgetArea, consoleDock_);
  consoleDock_->hide();
  // The dock's own action is used because its check mark follows the dock, also when the user
  // closes the dock by its button.
  QAction* toggle = consoleDock_->toggleViewAction();
  toggle->setShortcut(QKeySequence(Qt::Key_F12));
  // A shortcut works only while its action belongs to a widget. Added to the main window, F12 can
  // also open the console while the dock is hidden.
  addAction(toggle);
  ui_->actionConsole->setVisible(false);
  connect(ui_->actionConsole, &QAction::triggered, toggle, &QAction::trigger);
}

// Adds one log text at the end of the console. A separate cursor on the document does the
// insertion, so the user's own cursor and selection in the widget are not used for it.
void LVXMaster_mainWindow::appendToConsole(const QString& text) {
  // Plain text always: a log line that looks like markup shows as written.
  QScrollBar* bar = console_->verticalScrollBar();
  // Has to be read before the insertion, which raises the bar's maximum and would make the view
  // look scrolled up.
  const bool atEnd = bar->value() == bar->maximum();
  QTextCursor cursor(console_->document());
  cursor.movePosition(QTextCursor::End);
  // A new document already holds one empty block. The first text goes into it, so the log does not
  // start with a blank line.
  if (!console_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(text);
  // Follows the log only for a reader who was at its end; one who has scrolled back keeps the
  // position.
  if (atEnd) bar->setValue(bar->maximum());
}

// Goes through the dock's action so that its check mark and the dock stay in step. Asking for the
// state the console already has does nothing.
void LVXMaster_mainWindow::toggleConsole(bool show) {
  QAction* toggle = consoleDock_->toggleViewAction();
  if (toggle->isChecked() != show) toggle->trigger();
}

// Locks are counted so that they can nest: after two locks, one unlock leaves the count at 1 and
// the status monitor paused. Each lock therefore needs exactly one unlock.
void LVXMaster_mainWindow::lockAutoUpdate() {
  ++autoUpdateLocks_;
  if (autoUpdateLocks_ > 0) MasterKernel::MasterStatusMonitor::instance().pause();
  std::cout << ">AutoUpdate locked (count: " << autoUpdateLocks_ << ")" << std::endl;
}

void LVXMaster_mainWindow::unlockAutoUpdate() {
  --autoUpdateLocks_;
  // Polling resumes when the last holder lets go, not at the first unlock.
  if (autoUpdateLocks_ <= 0) MasterKernel::MasterStatusMonitor::instance().resume();
  std::cout << "<AutoUpdate unlocked (count: " << autoUpdateLocks_ << ")" << std::endl;
}

// The qualified name reaches the free function; the bare name would find this member instead.
void LVXMaster_mainWindow::showHelp() { lvx::master::showHelp(this); }

void LVXMaster_mainWindow::showOnlineVideoTutorials() {
  // When no browser can be started, the box shows the address so that the user can open it by
  // hand.
  if (!openWebPage(QString::fromLatin1(kVideoTutorialsAddress)))
    showErrorBox(this, translated("The video tutorials page could not be opened."),
                 QString::fromLatin1(kVideoTutorialsAddress));
}

void LVXMaster_mainWindow::showForum() {
  if (!openWebPage(QString::fromLatin1(kForumAddress)))
    showErrorBox(this, translated("The forum page could not be opened."),
                 QString::fromLatin1(kForumAddress));
}

void LVXMaster_mainWindow::showAbout() {
  const QString product = QString::fromLatin1(KVT::productName());
  // arg() with three texts fills the places in one pass, so a percent sign inside one value is not
  // taken for another place.
  const QString text =
      QStringLiteral(
          "<center><img src=\":/LVXMaster/lvx.png\"><br><b>%1 Master</b><br><b>v%2</b>"
          "<hr><img src=\":/LVXMaster/logo.png\"><br>%3</center>")
          .arg(product, QString::fromLatin1(KVT::versionText()),
               QString::fromLatin1(KVT::makerName()));
  QMessageBox::about(
      this, translated("About %1").arg(QString::fromStdString(KVT::masterProgramName())), text);
}

// Makes a project and saves it at once. It becomes the window's current project only after that
// save succeeds, so the user never works in a project without a file.
void LVXMaster_mainWindow::newProject() {
  if (!closeCurrentProject()) return;
  // Assigned directly because saveProject works on project_; the pages are given the project
  // later, by setCurrentProject.
  project_ = std::make_unique<MasterKernel::Project>();
  project_->setName(translated("new project").toStdString());
  // The project has no file yet, so this opens the new-project dialog. Cancelling it gives false,
  // and the branch below drops the project again.
  if (saveProject()) {
    MasterKernel::Project* project = project_.get();
    setCurrentProject(project);
    // Goes straight to the first block when the new project already has one; otherwise the project
    // page shown by setCurrentProject stays.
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
                                                    DefaultDirs::instance().projectDir, filter);
  if (!path.isEmpty()) openProject(path);
}

// Serves two kinds of sender: a menu action carries the path in its data, a button in its "target"
// property. A sender without a path opens nothing.
void LVXMaster_mainWindow::openRecentProject() {
  QString path;
  if (auto* action = qobject_cast<QAction*>(sender())) path = action->data().toString();
  if (auto* button = qobject_cast<QPushButton*>(sender()))
    path = button->property("target").toString();
  if (!path.isEmpty()) openProject(path);
}

// Closes the current project, checks the format and version of the file, asks the user where
// needed, and then loads it. The current project is closed before the file is looked at, so each
// early return after that leaves no project open.
void LVXMaster_mainWindow::openProject(const QString& path) {
  if (!closeCurrentProject()) return;
  if (!QFileInfo::exists(path)) {
    showErrorBox(this, translated("Cannot find project file."), path);
    return;
  }
  // The result decides below between refusing, migrating and plain loading, and is then handed to
  // load.
  const MasterKernel::ProjectFileInfo info =
      MasterKernel::Project::readProjectFile(path.toStdString());
  bool migrated = false;
  // Format 3 is refused outright, format 1 unless it is a project of versions 2.x. What passes is
  // either migrated (0 and 1) or checked for its version.
  if (info.format == 3 || (info.format == 1 && !isVersionTwoProjectFile(path))) {
    showErrorBox(this, translated("Unknown project file format."), path);
    return;
  }
  if (info.format == 0 || info.format == 1) {
    QDialog question(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    question.setWindowTitle(QApplication::applicationName());
    Ui::dlg_projectBin form;
    form.setupUi(&question);
    // A plain XML project (1.1) was written by versions 2.x.
    if (info.format == 1) form.plblMessage->setText(form.plblMessage->text().replace("1.x", "2.x"));
    // The wrapped message may need more height than the form's size gives in this font.
    question.resize(
        question.width(),
        std::max(question.height(), question.layout()->totalHeightForWidth(question.width())));
    if (question.exec() != QDialog::Accepted) return;
    migrated = true;
  } else {
    bool isNumber = false;
    const double version = QString::fromStdString(info.version).toDouble(&isNumber);
    // A file of version "1.3" brings up the question, one of "1.2" does not. A version that is no
    // number skips the check and leaves the verdict to load.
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
      // Just the click on Continue goes on; Escape or closing the box counts as a refusal.
      if (question.clickedButton() != proceed) return;
    }
  }

  // Loaded into a local pointer, so project_ stays empty until the outcome is known and a
  // half-loaded project never reaches the pages.
  auto project = std::make_unique<MasterKernel::Project>();
  // Cleared before the load, so a change that the model reports while loading sets it again.
  modified_ = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const MasterKernel::FileStatus status = project->load(path.toStdString(), info);
  QApplication::restoreOverrideCursor();
  // After a failed load, setCurrentProject below receives null and leaves the window without a
  // project; the error box then opens over that state.
  if (!status.ok()) project.reset();
  project_ = std::move(project);
  setCurrentProject(project_.get());
  updateWindowTitle();
  if (!project_) {
    showErrorBox(this, QString::fromStdString(MasterKernel::openStatusText(status)), path);
  } else {
    registerProjectSRS();
    // The project's own path is used instead of `path`, because after a migration the project may
    // live in another file, as the message below tells the user.
    const QString file = fromPath(project_->filePath());
    addRecentProject(file);
    DefaultDirs& dirs = DefaultDirs::instance();
    // For a project in "/data/town/town.lvp" the default folders become "/data", beside which the
    // next project is likely to be placed.
    dirs.setAll(locationOf(file));
    if (const QString photo = firstPhotoPath(*project_); !photo.isEmpty()) dirs.photosDir = photo;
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
  // Reached after a failed load too; values that have not changed are not written again.
  saveSettings();
}

// Saves the project, asking for its place when it has no file yet. False means that the user
// cancelled or that the write failed, and callers must then stop what they were about to do.
// Without a project there is nothing to save and the result is true.
bool LVXMaster_mainWindow::saveProject() {
  bool created = false;
  if (project_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MasterKernel::FileStatus status;
    if (!project_->hasFile()) {
      // The wait cursor is taken off while the dialog is open and put back for the write. Each
      // path through the function thus restores as often as it sets, or the wait cursor would stay
      // on the program.
      QApplication::restoreOverrideCursor();
      Dlg_newProject dialog(this, project_.get(), DefaultDirs::instance().projectDirCopy());
      if (dialog.exec() != QDialog::Accepted) return false;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      status = project_->save();
      created = status.ok();
      // The dialog decided where the project lies, so that location becomes the default for the
      // next one.
      if (created) DefaultDirs::instance().setAll(locationOf(fromPath(project_->filePath())));
    } else {
      status = project_->save();
    }
    // A project that could not be written does not enter the recent list.
    if (status.ok()) addRecentProject(fromPath(project_->filePath()));
    saveSettings();
    // Restored before the message box, which would otherwise open under a wait cursor.
    QApplication::restoreOverrideCursor();
    // The kernel names the file that could not be written and why; the project stays modified.
    if (!status.ok()) {
      QMessageBox box(QMessageBox::Warning, translated("Project write error"),
                      QString::fromStdString(MasterKernel::openStatusText(status)), QMessageBox::Ok,
                      this);
      box.setTextFormat(Qt::PlainText);
      box.exec();
      return false;
    }
  }
  // Reached only after a successful write or without a project; a failed write returned above with
  // modified_ still set.
  modified_ = false;
  ui_->actionSaveProject->setEnabled(false);
  // A project saved for the first time has just received its name and place, so its page is shown
  // with them.
  if (created) showProjectItem(project_.get());
  updateWindowTitle();
  return true;
}

void LVXMaster_mainWindow::closeProject() {
  if (!closeCurrentProject()) return;
  modified_ = false;
  setCurrentProject(nullptr);
  // closeCurrentProject leaves the title alone, so the closed project's name is removed here.
  updateWindowTitle();
}

// Returns true once no project is open. False means that the user cancelled or that saving failed:
// the project is still open, and the caller must give up its own action.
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
        // The changes exist only in memory, so a failed or cancelled save also stops the closing.
        if (!saveProject()) return false;
        break;
      // The changes are discarded: the project is deleted below without being written.
      case QMessageBox::No:
        break;
      // Cancel, and also Escape or closing the box.
      default:
        return false;
    }
  }
  // The pages, tree and address bar let go of the project's items before the project that owns
  // them is deleted.
  showProjectItem(nullptr);
  project_.reset();
  modified_ = false;
  setCurrentProject(nullptr);
  return true;
}

// Makes `project` the window's project, or empties the window for null. It takes ownership of a
// pointer that is not yet in project_, so a caller must not keep another owner for it.
void LVXMaster_mainWindow::setCurrentProject(MasterKernel::Project* project) {
  // The old project goes once the pages and the tree have let go of its items: a page still
  // showing one of them reacts to the tab changes below.
  std::unique_ptr<MasterKernel::Project> old;
  // Callers often pass project_.get(). Without this test the same project would be held by both
  // `old` and project_, and would be deleted on return.
  if (project != project_.get()) {
    old = std::move(project_);
    project_.reset(project);
  }
  const bool open = project != nullptr;
  if (!open) {
    ui_->pFrameAddressBar->hide();
    ui_->pMainSplitter->hide();
  }
  // The project starts without unsaved edits; warnProjectChanged enables the action at the first
  // one.
  ui_->actionSaveProject->setEnabled(false);
  ui_->actionCloseProject->setEnabled(open);
  ui_->actionProjectReferenceManager->setEnabled(open);
  for (QTabWidget* tabs : {ui_->project_pTabWidget, ui_->block_pTabWidget,
                           ui_->reconstruction_pTabWidget, ui_->production_pTabWidget})
    tabs->setCurrentIndex(0);
  // Restarts the cache in the new project's folder before items are shown, because
  // cachePhotoThumbnails requests nothing from a stopped cache.
  resetPhotoCache(project);
  // The tree needs the project's items before showProjectItem selects one of them.
  projectTree_->setProject(project);
  showProjectItem(project);
  // Shown once the page holds the project: its layout is worked out once, for what it shows.
  if (open) {
    ui_->pFrameAddressBar->show();
    ui_->pMainSplitter->show();
  }
  if (open && welcomePage_) {
    welcomePage_->hide();
  } else if (!open && welcomePage_) {
    showWelcome();
  } else if (!open) {
    // The first page is made once the window has its size; a project opened meanwhile keeps it
    // away.
    QTimer::singleShot(0, this, [this] {
      if (!project_) showWelcome();
    });
  }
  // The panel is shown unless the user switched it off: a missing setting counts as on.
  const bool workflow =
      open && desktopSettings().value(key("/Master/WorkflowEnabled"), true).toBool();
  ui_->pFrameWorkflow->setVisible(workflow);
  if (workflow) workflow_->setProject(project);
}

// The one place where the shown item changes. The page for the item's kind receives it and the
// other pages receive null, so that none keeps an item of an earlier selection. Null shows an
// empty project page.
void LVXMaster_mainWindow::showProjectItem(MasterKernel::MasterItem* item) {
  // The command target follows the shown item here; setCurrentProjectItem can later move it to an
  // item selected in a page.
  shownItem_ = item;
  currentItem_ = item;
  // The order of both arrays has to match the numbers of ItemKind, which index them below. A kind
  // outside 0 to 3 falls back to the project page.
  QWidget* pages[] = {ui_->pPageProject, ui_->pPageBlock, ui_->pPageReconstruction,
                      ui_->pPageProduction};
  QTabWidget* tabs[] = {ui_->project_pTabWidget, ui_->block_pTabWidget,
                        ui_->reconstruction_pTabWidget, ui_->production_pTabWidget};
  const int kind = item ? static_cast<int>(item->kind()) : 0;
  const int index = kind >= 0 && kind < 4 ? kind : 0;
  auto* block = item && item->kind() == MasterKernel::ItemKind::Block
                    ? static_cast<MasterKernel::Block*>(item)
                    : nullptr;
  // The block page is made when a block is first shown, so until then blockUi_ can be null and is
  // tested before use.
  if (block) createBlockPage();
  // The tab goes back to the first one only when the page changes: going from one block to another
  // keeps the tab the user was on.
  if (ui_->pStackedWidgetContent->currentWidget() != pages[index]) {
    ui_->pStackedWidgetContent->setCurrentWidget(pages[index]);
    tabs[index]->setCurrentIndex(0);
  }
  if (blockUi_) blockUi_->setBlock(block);
  productionUi_->setProduction(item && item->kind() == MasterKernel::ItemKind::Production
                                   ? static_cast<MasterKernel::Production*>(item)
                                   : nullptr);
  projectTree_->selectItem(item);
  addressBar_->setItem(item);
  projectUi_->setProject(item && item->kind() == MasterKernel::ItemKind::Project
                             ? static_cast<MasterKernel::Project*>(item)
                             : nullptr);
  reconstructionUi_->setReconstruction(item && item->kind() ==
                                                   MasterKernel::ItemKind::Reconstruction
                                           ? static_cast<MasterKernel::Reconstruction*>(item)
                                           : nullptr);

  // Without the tree's statuses, the job status polling covers only the item shown.
  if (projectTreeStatusDisabled_) {
    auto& monitor = MasterKernel::MasterStatusMonitor::instance();
    // The earlier item's entries go first, or each visited item would stay in the polling. A
    // reconstruction with 3 productions then gives 4 entries.
    monitor.clear();
    if (item && item->kind() != MasterKernel::ItemKind::Project) monitor.addBlock(item);
    if (item && item->kind() == MasterKernel::ItemKind::Reconstruction)
      for (const auto& production : static_cast<MasterKernel::Reconstruction*>(item)->productions())
        monitor.addBlock(production);
  }

  // A block, reconstruction or production leads to the thumbnails of its block; the project as a
  // whole, or no item, ends the running requests.
  if (item && item->kind() != MasterKernel::ItemKind::Project)
    cachePhotoThumbnails(item->block());
  else
    cancelPhotoThumbnails();
}

void LVXMaster_mainWindow::reconstructionColorEqualization() {
  // The menu action has no item of its own, so the command item supplies the reconstruction. When
  // there is none, the null ends the call in the other overload.
  reconstructionColorEqualization(commandItem() ? commandItem()->reconstruction() : nullptr);
}

void LVXMaster_mainWindow::reconstructionColorEqualization(
    MasterKernel::Reconstruction* reconstruction) {
  if (!reconstruction) return;
  // Held until the function returns, so the status polling stays paused while the dialog is open
  // and during the refresh after it.
  LVXMaster_autoUpdateLocker lock(*this);
  Dlg_colorEqualization dialog(this, reconstruction);
  dialog.exec();
  reconstructionUi_->refresh();
}

// Stops the image cache and, for a project, starts it again on that project's "previews" folder.
// Null leaves it stopped.
void LVXMaster_mainWindow::resetPhotoCache(MasterKernel::Project* project) {
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  // The window's requests are withdrawn while the cache still runs, since cancelPhotoThumbnails
  // sends no cancel to a stopped one.
  cancelPhotoThumbnails();
  if (!cache.isStopped()) cache.stop();
  if (!project) return;
  cache.setDirectory(project->projectFilesDirectory() / "previews");
  cache.setThreadCount(2);
  cache.start();
  // A restarted cache has to take over the user's choice, or opening a project would switch
  // disabled previews on again.
  if (!previewEnabled_) cache.pause();
}

// Asks the cache for the thumbnails of the block's photos, in place of those of the block shown
// before.
void LVXMaster_mainWindow::cachePhotoThumbnails(MasterKernel::Block* block) {
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  // Going from a block to its reconstruction or production keeps the same block, so the running
  // requests continue instead of starting over.
  if (cache.isStopped() || block == thumbnailBlock_) return;
  // The cache's workers read the requests in thumbnails_, so the old batch is cancelled before the
  // list is filled anew.
  cancelPhotoThumbnails();
  thumbnailBlock_ = block;
  if (!block) return;
  for (const auto& photogroup : block->photogroups().list())
    for (const auto& photo : photogroup->photos()) {
      KVT::ImageRequest request;
      request.photoPath = photo->imagePath;
      request.version = KVT::ImageCache::Thumbnail;
      thumbnails_.push_back(request);
    }
  // The list is complete before it is handed over and is not changed while the batch runs. A block
  // without photos makes no batch.
  if (!thumbnails_.empty()) thumbnailBatch_ = cache.request(thumbnails_);
  std::cout << "Launching a cache work with " << thumbnails_.size() << " thumbs" << std::endl;
}

void LVXMaster_mainWindow::cancelPhotoThumbnails() {
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  // thumbnailBatch_ means something only after a request was made, which a non-empty list shows.
  if (thumbnailBlock_ && !cache.isStopped() && !thumbnails_.empty()) cache.cancel(thumbnailBatch_);
  thumbnails_.clear();
  // With no block remembered, showing the same block again makes a new request.
  thumbnailBlock_ = nullptr;
}

bool LVXMaster_mainWindow::gpuCapable() const {
  // The graphics are tested at the first question and the answer is kept, so later calls cost
  // nothing and always agree.
  if (!gpuCapable_) {
    KVT::GPUContext& context = KVT::GPUContext::instance();
    gpuCapable_ = context.initialize() && context.checkCapabilities();
    // The 3D views make their own contexts current on this thread.
    context.doneCurrent();
  }
  return *gpuCapable_;
}

// Lets the user edit an item's description. True means that the new text was taken over, false
// that there was no item or the user cancelled.
bool LVXMaster_mainWindow::editProjectItemDescription(MasterKernel::MasterItem* item) {
  if (!item) return false;
  QDialog dialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  Ui::dlg_editDescription form;
  form.setupUi(&dialog);
  // Plain text in and out: a description that looks like markup comes back as it was written.
  form.pTextEditDescription->setPlainText(QString::fromStdString(item->description()));
  if (dialog.exec() != QDialog::Accepted) return false;
  item->setDescription(form.pTextEditDescription->toPlainText().toStdString());
  // The block is marked as well as the project; the project itself belongs to no block and skips
  // this.
  if (MasterKernel::Block* block = item->block()) block->setModified(true);
  warnProjectChanged();
  // Showing the item again brings the new text onto its page; an item that is not shown needs no
  // refresh.
  if (item == shownItem_) showProjectItem(item);
  return true;
}

void LVXMaster_mainWindow::warnProjectChanged() {
  // Further edits change nothing: the title and the Save action were already set at the first one.
  if (modified_) return;
  // Set before the title is made, because updateWindowTitle reads it for the asterisk.
  modified_ = true;
  updateWindowTitle();
  ui_->actionSaveProject->setEnabled(true);
}

void LVXMaster_mainWindow::updateWindowTitle() {
  QString title = QString::fromStdString(KVT::masterProgramName());
  // A modified project in "town.lvp" adds " [town.lvp*]" to the program's name, a saved one "
  // [town.lvp]".
  if (project_)
    title += QStringLiteral(" [") +
             QString::fromStdString(project_->filePath().filename().string()) +
             (modified_ ? QStringLiteral("*") : QString()) + QStringLiteral("]");
  setWindowTitle(title);
}

// Makes the spatial reference systems stored in the project known to the program. Entries that the
// handler does not call new and valid are skipped.
void LVXMaster_mainWindow::registerProjectSRS() {
  if (!project_) return;
  SRSHandler* handler = SRSHandler::instance();
  for (const auto& entry : project_->spatialReferenceSystems().entries()) {
    const SRSDefinition srs(QString::fromStdString(entry.name),
                            QString::fromStdString(entry.definition));
    if (handler->isNewValidSRS(srs)) handler->addUserDefinedSRS(srs);
  }
}

// Puts the project at the top of the recent list: with A, B, C listed, opening C gives C, A, B. An
// eleventh project pushes out the one used longest ago.
void LVXMaster_mainWindow::addRecentProject(const QString& path) {
  // The canonical path resolves links and "..", so one file reached in two ways is listed once. It
  // is empty for a file that does not exist, which is then not listed.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return;
  recentProjects_.removeAll(canonical);
  recentProjects_.prepend(canonical);
  while (recentProjects_.size() > kMaxRecentProjects) recentProjects_.removeLast();
  updateRecentProjectsMenu();
}

// Drops the projects whose file has been removed or whose path is now a folder. The shortened list
// is also what saveSettings stores next.
void LVXMaster_mainWindow::pruneRecentProjects() {
  QStringList kept;
  for (const QString& path : recentProjects_)
    if (!path.isEmpty() && QFileInfo(path).isFile()) kept << path;
  recentProjects_ = kept;
}

void LVXMaster_mainWindow::updateRecentProjectsMenu() {
  pruneRecentProjects();
  // The actions are children of the window, and clearing the menu does not delete them; without
  // this they would pile up at each rebuild.
  qDeleteAll(recentActions_);
  recentActions_.clear();
  ui_->menuOpenRecentProjects->clear();
  for (int i = 0; i < recentProjects_.size(); ++i) {
    // The path goes in last, so a "%1" inside a folder name stays as written.
    auto* action = new QAction(QStringLiteral("%1 %2").arg(i + 1).arg(recentProjects_[i]), this);
    // The shown text starts with the number, so the bare path is kept here for openRecentProject.
    action->setData(recentProjects_[i]);
    ui_->menuOpenRecentProjects->addAction(action);
    connect(action, &QAction::triggered, this, &LVXMaster_mainWindow::openRecentProject);
    recentActions_ << action;
  }
  ui_->menuOpenRecentProjects->setEnabled(!recentProjects_.isEmpty());
}

// With `store` false the panel changes for now and the setting keeps its value, which
// setCurrentProject reads again for the next project.
void LVXMaster_mainWindow::setWorkflowEnabled(bool show, bool store) {
  if (store) desktopSettings().setValue(key("/Master/WorkflowEnabled"), show);
  ui_->pFrameWorkflow->setVisible(show && project_);
  if (show && project_) workflow_->setProject(project_.get());
}

void LVXMaster_mainWindow::setPreviewEnabled(bool enabled) {
  // resetPhotoCache reads this member, so the choice also holds for projects opened later.
  previewEnabled_ = enabled;
  desktopSettings().setValue(key("/Master/PreviewEnabled"), enabled);
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  if (enabled)
    cache.resume();
  else
    cache.pause();
  if (blockUi_) blockUi_->setPreviewEnabled(enabled);
}

// Opens the reference manager, which needs the project's blocks loaded. Blocks that were not
// loaded are loaded for the dialog and unloaded after it; the others are left as they were.
void LVXMaster_mainWindow::showReferenceManager() {
  if (!project_) return;
  std::vector<MasterKernel::Block*> unloaded;
  for (const auto& block : project_->blocks())
    if (!block->isLoaded()) unloaded.push_back(block.get());
  if (!unloaded.empty()) {
    QProgressDialog progress(tr("Loading %1 unloaded block(s)...").arg(unloaded.size()),
                             tr("Cancel"), 0, int(unloaded.size()), this, kTitleBarOnly);
    progress.setWindowModality(Qt::WindowModal);
    progress.setWindowTitle(QApplication::applicationName());
    // The progress dialog stays away when the loading is expected to take less than a second.
    progress.setMinimumDuration(1000);
    for (std::size_t i = 0; i < unloaded.size(); ++i) {
      progress.setValue(int(i) + 1);
      // Blocks loaded so far stay loaded: the user asked to stop, not to undo.
      if (progress.wasCanceled()) return;
      unloaded[i]->load();
    }
  }
  bool applied = false;
  {
    // The wait cursor covers the making of the dialog and is removed before the user works in it.
    // The inner scope destroys the dialog before the loop below clears the blocks' photogroups.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Dlg_referenceManager dialog(this, project_.get());
    QApplication::restoreOverrideCursor();
    dialog.exec();
    applied = dialog.changesApplied();
  }
  for (MasterKernel::Block* block : unloaded) {
    // A block file is written only while the block is loaded: the manager's changes are saved
    // before the block is unloaded again, or they would be lost. A block whose save fails stays
    // loaded and modified, for the project's next save.
    if (applied) {
      block->setModified(true);
      // `continue` passes over the unloading below, so the changes of a block that could not be
      // written stay in memory.
      if (!block->save().ok()) continue;
    }
    block->clearPhotogroups();
  }
}

void LVXMaster_mainWindow::showOptions() {
  Dlg_options dialog(this, kTitleBarOnly);
  dialog.exec();
}

void LVXMaster_mainWindow::openJobQueueMonitor() {
  // Made at the first use and kept, so opening the monitor again shows the same window.
  if (!jobQueueMonitor_) jobQueueMonitor_ = new Dlg_jobQueueMonitor(this, kTitleBarOnly);
  jobQueueMonitor_->setJobQueues({});
  // The project's own job queue is preferred; without a project the monitor shows the local one.
  jobQueueMonitor_->setCurrentJobQueue(
      project_ ? &project_->jobQueue() : MasterKernel::JobQueueManager::instance().localJobQueue());
  jobQueueMonitor_->show();
}

void LVXMaster_mainWindow::checkSystemPrerequisities() {
  // The program cannot work without the graphics it needs: leave the event loop with a failure.
  if (!checkSystemPrerequisites(this)) QCoreApplication::exit(1);
}

void LVXMaster_mainWindow::closeEvent(QCloseEvent* event) {
  // Cancelling the question about unsaved changes, or a failed save, keeps the window open.
  if (!closeCurrentProject()) {
    event->ignore();
    return;
  }
  event->accept();
  // Stored only when the window really closes; the constructor restores it at the next start.
  desktopSettings().setValue(key("/Master/WindowGeometry"), saveGeometry());
  QMainWindow::closeEvent(event);
}

// Only files are accepted: a drag of text alone is refused.
void LVXMaster_mainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LVXMaster_mainWindow::dragMoveEvent(QDragMoveEvent* event) {
  // The same test as on entering, so files remain accepted while they are moved across the window.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LVXMaster_mainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  QMainWindow::dropEvent(event);
  // A file dropped on the low-level settings of the reconstruction page is a preset.
  QWidget* area = ui_->reconstruction_pFrameAdvancedSettingsArea;
  // The drop position is in the window's coordinates and is converted to the area's own: with the
  // area at (300, 200), a drop at (350, 260) becomes (50, 60). The visibility test comes first
  // because the area keeps a rectangle while another page is shown.
  if (area->isVisible() && area->rect().contains(area->mapFrom(this, event->pos()))) {
    reconstructionUi_->loadPresetFile(urls.front().toLocalFile());
    return;
  }
  // Only the first file dropped is opened.
  openProject(urls.front().toLocalFile());
}

// Called by the model for each log text. The window comes back from logUser, and the text goes to
// the console and, as it was received, to the standard output.
void LVXMaster_mainWindow::onKernelLog(std::uint32_t, const char* text, void* window) {
  static_cast<LVXMaster_mainWindow*>(window)->appendToConsole(decodedText(QByteArray(text)));
  std::cout << text << std::endl;
}

void LVXMaster_mainWindow::onKernelProgressBegin(std::int32_t maximum, const char* title, void*) {
  KernelProgress::instance().begin(maximum, title);
}

bool LVXMaster_mainWindow::onKernelProgressStep(std::int32_t value, void*) {
  // False tells the model that the user cancelled.
  return KernelProgress::instance().step(value);
}

void LVXMaster_mainWindow::onKernelProgressEnd(void*) { KernelProgress::instance().end(); }

// Called when the model needs the project saved. The model may have set a wait cursor, which is
// taken off here because saveProject can open dialogs, and put back afterwards.
bool LVXMaster_mainWindow::onKernelSaveRequest(void* window) {
  const bool overridden = QApplication::overrideCursor() != nullptr;
  QCursor cursor;
  if (overridden) {
    // Copied by value, because the pointer refers to the override that the next call removes.
    cursor = *QApplication::overrideCursor();
    QApplication::restoreOverrideCursor();
  }
  const bool saved = static_cast<LVXMaster_mainWindow*>(window)->saveProject();
  if (overridden) QApplication::setOverrideCursor(cursor);
  return saved;
}

void LVXMaster_mainWindow::onKernelProjectChanged(void* window) {
  // An edit made by the model takes the same path as one from the pages, so the title, the Save
  // action and the question on closing cover it too.
  static_cast<LVXMaster_mainWindow*>(window)->warnProjectChanged();
}

}  // namespace lvx::master
