/*
 * Fills the project page from a project and turns clicks into signals for the window to answer.
 * setProject redraws the whole page; the option handlers write a value into the project, run
 * setProject again, then emit projectChanged. Block commands take their target from the list's
 * current item. Between rebuilds a timer rewrites the text and icon of the listed rows. The
 * project and its blocks are held as plain pointers, so they must stay alive while shown.
 */
#include "master/pages/project/project_ui.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include <filesystem>
#include <system_error>

#include "core/identity.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/html.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/text_elision.h"

namespace lvx::master {

namespace {

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// The AT of the block is not completed yet; with `active`, its job is pending or running.
bool atIncomplete(const MasterKernel::Block& block) {
  // A block without an AT gives false here and in atInProgress, so it can still be submitted,
  // cloned or unloaded, and split if canSplit agrees.
  return block.at() && !block.at()->isCompleted();
}
bool atInProgress(const MasterKernel::Block& block) {
  return block.at() && block.at()->isJobActive();
}

// Whether two paths name one existing file; any failure to tell counts as no.
bool sameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // The overload taking an error_code reports a missing file or an unreachable share through
  // `error` instead of throwing. The empty checks come first, so a blank field does not reach the
  // file system.
  return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

QString descriptionPlaceholderHtml() {
  return QStringLiteral("<span style=\" font-size:8pt; font-style:italic; color:#808080;\">") +
         QCoreApplication::translate("QObject", "enter your description here") +
         QStringLiteral("</span>");
}

// The item keeps a bare pointer that update() dereferences, here and at each timer refresh, so the
// block must be non-null and stay alive as long as its row is listed.
BlockListWidgetItem::BlockListWidgetItem(MasterKernel::Block* block) : block_(block) { update(); }

void BlockListWidgetItem::update() {
  setText(QString::fromStdString(block_->name()) + "\n" + blockSummary(*block_).join("\n"));
  setIcon(blockIcon(*block_));
}

// Searched in the page alone: the window holds every other page besides.
template <typename T>
T* ProjectUi::child(const char* name) const {
  // Null when the page has no T of that name. Callers dereference the result directly, so a widget
  // renamed or retyped in the form must be changed here as well.
  return page_->findChild<T*>(QString::fromLatin1(name));
}

// Members are initialised in the order the class declares them: page_ has to stay declared ahead
// of the widget pointers, since child() searches through it. The connections are made once, here;
// setProject later changes only what they act on.
ProjectUi::ProjectUi(QWidget* window, MainWindowServices& services)
    : window_(window),
      page_(window->findChild<QWidget*>(QStringLiteral("pPageProject"))),
      services_(services),
      timer_(this),
      blocks_(child<QListWidget>("project_pListWidgetBlocks")),
      proxyPath_(child<QLineEdit>("project_pleProjectFileProxyUNCPath")),
      jobQueuePath_(child<QLineEdit>("project_pleJobQueuePath")),
      warnNonUNC_(child<QCheckBox>("project_pckWarnNonUNCPath")),
      proxyEnabled_(child<QCheckBox>("project_pckProjectFileProxyUNCPath")) {
  child<QTabWidget>("project_pTabWidget")->setCurrentIndex(0);
  // Without this policy the list would not emit customContextMenuRequested, and blockContextMenu
  // would not run.
  blocks_->setContextMenuPolicy(Qt::CustomContextMenu);

  connect(child<QPushButton>("project_ppbEditDescription"), &QPushButton::clicked, this,
          &ProjectUi::editDescription);
  connect(blocks_, &QListWidget::itemActivated, this, &ProjectUi::activateBlockItem);
  connect(blocks_, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* current, QListWidgetItem*) { currentBlockChanged(current); });
  connect(blocks_, &QWidget::customContextMenuRequested, this, &ProjectUi::blockContextMenu);
  connect(child<QPushButton>("project_ppbNewBlock"), &QPushButton::clicked, this, [this] {
    if (project_) emit commandRequested(ProjectItemCommand::NewBlock, project_);
  });
  connect(child<QPushButton>("project_ppbImportBlocks"), &QPushButton::clicked, this, [this] {
    if (project_) emit commandRequested(ProjectItemCommand::ImportBlocks, project_);
  });
  connect(child<QPushButton>("project_ppbSplitBlock"), &QPushButton::clicked, this,
          &ProjectUi::splitCurrentBlock);
  connect(child<QPushButton>("project_ppbExtractBlock"), &QPushButton::clicked, this,
          &ProjectUi::extractCurrentBlock);
  connect(child<QPushButton>("project_ppbDeleteBlock"), &QPushButton::clicked, this,
          &ProjectUi::deleteCurrentBlock);
  connect(child<QLabel>("project_plblOpenDirectoryCmd"), &QLabel::linkActivated, this,
          &ProjectUi::openProjectDirectory);
  connect(warnNonUNC_, &QCheckBox::toggled, this, &ProjectUi::enableWarnNonUNCPath);
  connect(proxyEnabled_, &QCheckBox::toggled, this, &ProjectUi::enableProjectFileProxyUNCPath);
  // Paths are stored when the user is done with the field, not at each keystroke: a partial
  // path would start watching (and making) queue folders. Meanwhile only the warnings follow.
  connect(proxyPath_, &QLineEdit::textEdited, this, &ProjectUi::updatePathWarnings);
  connect(proxyPath_, &QLineEdit::editingFinished, this, &ProjectUi::acceptProjectFileProxyUNCPath);
  connect(child<QPushButton>("project_ppbBrowseProjectFileProxyUNCPath"), &QPushButton::clicked,
          this, &ProjectUi::browseProjectFileProxyUNCPath);
  connect(jobQueuePath_, &QLineEdit::textEdited, this, &ProjectUi::updatePathWarnings);
  connect(jobQueuePath_, &QLineEdit::editingFinished, this, &ProjectUi::acceptJobQueuePath);
  connect(child<QPushButton>("project_ppbBrowseJobQueuePath"), &QPushButton::clicked, this,
          &ProjectUi::browseJobQueuePath);
  connect(&timer_, &QTimer::timeout, this, &ProjectUi::autoUpdateStatus);
  timer_.start(services_.autoUpdateInterval());
}

ProjectUi::~ProjectUi() = default;

// Rebuilds the page from nothing, also when given the project already shown, which is how the
// option handlers refresh it. The rows are made anew, so the list loses its current block. The
// path fields are refilled too: a typed value must be stored before this call.
void ProjectUi::setProject(MasterKernel::Project* project) {
  project_ = project;
  auto* description = child<QLabel>("project_plblDescription");
  description->clear();
  description->setToolTip(QString());
  blocks_->clear();
  proxyPath_->clear();
  jobQueuePath_->clear();
  auto* dashboard = child<QFrame>("project_pFrameDashboard");
  dashboard->hide();
  // Called directly because clearing a list that had no current item signals no change. It
  // disables the block buttons and, if the list is visible, announces project_, which is null when
  // there is no project.
  currentBlockChanged(nullptr);
  auto* openDirectory = child<QLabel>("project_plblOpenDirectoryCmd");
  if (!project) {
    child<QLabel>("project_plblHeaderTitle")->clear();
    child<QLabel>("project_plblHeaderHelp")->clear();
    openDirectory->hide();
    page_->setEnabled(false);
    return;
  }
  page_->setEnabled(true);

  auto showDashboard = [&](const char* icon, const QString& title, const QString& text) {
    child<QLabel>("project_plblIcon")->setPixmap(QPixmap(QString::fromLatin1(icon)));
    child<QLabel>("project_plblMainInstruction")->setText(title);
    child<QLabel>("project_plblReport")->setText(text);
    dashboard->show();
  };
  // One message at most, the path warning first: an empty project opened from a local drive shows
  // the warning, and shows "Empty project" once the user turns the UNC option off.
  if (project->warnNonUNCPathEnabled && !MasterKernel::isUNCPath(project->filePath()))
    showDashboard(":/LVXMaster/warning32.png", tr("Warning"),
                  "<p><b>" + tr("The project has been opened with a non-UNC path.") +
                      "</b></p><p><b>" +
                      tr("To work properly on a computer cluster you may reopen the project "
                         "with a UNC path.") +
                      "</b></p>");
  else if (project->blocks().empty())
    showDashboard(":/LVXMaster/information32.png", tr("Empty project"),
                  tr("To proceed, you must create a new block or import blocks definition."));

  child<QLabel>("project_plblHeaderTitle")
      ->setText(tr("Project") + " - " + QString::fromStdString(project->name()));
  const QString text = QString::fromStdString(project->description());
  // Both branches set the format since the label keeps the one from the last project: the
  // placeholder is markup, while a description such as "<b>" must appear literally.
  if (text.isEmpty()) {
    description->setTextFormat(Qt::RichText);
    description->setText(descriptionPlaceholderHtml());
  } else {
    bool cut = false;
    // The description is the user's text: shown as written.
    description->setTextFormat(Qt::PlainText);
    description->setText(firstLineElided(text, &cut));
    if (cut) description->setToolTip(plainToolTip(text));
  }
  child<QLabel>("project_plblHeaderHelp")->setText(tr("%1 block(s)").arg(project->blocks().size()));
  openDirectory->setVisible(project->hasFile());
  {
    // Blocks the signals of the list, not of its model, so the rows still appear while no slot of
    // the page runs on a half-filled list. The list owns the items and deletes them in clear().
    const QSignalBlocker blocker(blocks_);
    for (const auto& block : project->blocks())
      blocks_->addItem(new BlockListWidgetItem(block.get()));
  }
  {
    // Switching from a project with an option on to one with it off would otherwise emit toggled,
    // and the handler would run setProject again and report a change the user never made.
    const QSignalBlocker warn(warnNonUNC_);
    const QSignalBlocker proxy(proxyEnabled_);
    warnNonUNC_->setChecked(project->warnNonUNCPathEnabled);
    proxyEnabled_->setChecked(project->projectFileProxyUNCPathEnabled);
  }
  // setText also resets the modified flag, so leaving a field that was only filled from here
  // stores nothing.
  proxyPath_->setText(fromPath(project->projectFileProxyUNCPath()));
  jobQueuePath_->setText(fromPath(project->jobQueuePath()));
  updatePathWarnings();
}

// Judges the text in the fields, which may not be stored yet. For the proxy, a path that does not
// name the project file, blank included, gives the first message; a local path to that very file
// gives the second; a UNC path to it gives none. The job queue warning depends on the other
// option.
void ProjectUi::updatePathWarnings() {
  if (!project_) return;
  auto* proxyFrame = child<QFrame>("project_pFrameProjectFileProxyUNCPathWarning");
  proxyFrame->hide();
  if (project_->projectFileProxyUNCPathEnabled) {
    const std::filesystem::path proxy = proxyPath_->text().toStdString();
    QString message;
    if (!sameExistingFile(proxy, project_->filePath()))
      message =
          tr("Warning: The specified UNC path will not be used because it does not "
             "correspond to the actual project file.");
    else if (!MasterKernel::isUNCPath(proxy))
      message = tr("Warning: The specified path is not a UNC path.");
    if (!message.isEmpty()) {
      child<QLabel>("project_plblProjectFileProxyUNCPathWarning")->setText(message);
      proxyFrame->show();
    }
  }
  child<QFrame>("project_pFrameJobQueueUNCWarning")
      ->setVisible(project_->warnNonUNCPathEnabled &&
                   !MasterKernel::isUNCPath(jobQueuePath_->text().toStdString()));
}

MasterKernel::Block* ProjectUi::currentBlock() const {
  auto* item = dynamic_cast<BlockListWidgetItem*>(blocks_->currentItem());
  return item ? item->block() : nullptr;
}

void ProjectUi::requestOnCurrentBlock(ProjectItemCommand command) {
  if (MasterKernel::Block* block = currentBlock()) emit commandRequested(command, block);
}

void ProjectUi::editDescription() {
  if (project_) emit editDescriptionRequested(project_);
}

void ProjectUi::activateBlockItem(QListWidgetItem* item) {
  if (auto* block = dynamic_cast<BlockListWidgetItem*>(item))
    emit projectItemActivated(block->block());
}

void ProjectUi::openCurrentBlock() {
  if (MasterKernel::Block* block = currentBlock()) emit projectItemActivated(block);
}

// Split and extract need a loaded block whose AT, if there is one, is completed. The null tests
// come first because the later calls dereference both pointers. A chosen block is announced in any
// case, but the fallback to the project needs a visible list, so a hidden page does not replace
// the window's current item.
void ProjectUi::currentBlockChanged(QListWidgetItem* item) {
  auto* blockItem = dynamic_cast<BlockListWidgetItem*>(item);
  MasterKernel::Block* block = blockItem ? blockItem->block() : nullptr;
  const bool splittable = block && project_ && block->isLoaded() && !atIncomplete(*block) &&
                          MasterKernel::Block::canSplit(*project_, *block);
  child<QFrame>("project_pFrameSplitBlock")->setEnabled(splittable);
  child<QFrame>("project_pFrameExtractBlock")->setEnabled(splittable);
  child<QFrame>("project_pFrameDeleteBlock")
      ->setEnabled(block && project_ && project_->canUnloadBlock(block));
  if (block)
    emit currentItemChanged(block);
  else if (blocks_->isVisible())
    emit currentItemChanged(project_);
}

// The entries are enabled for the row under the pointer, but their slots act on the current item.
// A right press makes that row current before the menu opens, which keeps the two the same.
void ProjectUi::blockContextMenu(const QPoint& position) {
  auto* item = dynamic_cast<BlockListWidgetItem*>(blocks_->itemAt(position));
  if (!item || !project_) return;
  MasterKernel::Block* block = item->block();
  QMenu menu(blocks_);
  QAction* open = menu.addAction(tr("Open"), this, &ProjectUi::openCurrentBlock);
  menu.setDefaultAction(open);
  menu.addSeparator();
  if (block->isLoaded()) {
    const bool incomplete = atIncomplete(*block);
    const bool splittable = !incomplete && MasterKernel::Block::canSplit(*project_, *block);
    menu.addAction(tr("Submit aerotriangulation..."), this,
                   &ProjectUi::createAdjustedBlockFromCurrentBlock)
        ->setEnabled(!incomplete);
    menu.addSeparator();
    menu.addAction(QIcon(":/LVXMaster/cut.png"), tr("Split..."), this,
                   &ProjectUi::splitCurrentBlock)
        ->setEnabled(splittable);
    menu.addAction(QIcon(":/LVXMaster/extract.png"), tr("Extract..."), this,
                   &ProjectUi::extractCurrentBlock)
        ->setEnabled(splittable);
    menu.addSeparator();
    menu.addAction(tr("Clone..."), this, &ProjectUi::createInheritedBlockFromCurrentBlock)
        ->setEnabled(!incomplete);
    menu.addAction(tr("Delete"), this, &ProjectUi::deleteCurrentBlock);
    menu.addSeparator();
    menu.addAction(tr("Unload"), this, &ProjectUi::unloadCurrentBlock)
        ->setEnabled(!atInProgress(*block));
  } else {
    menu.addAction(tr("Load"), this, &ProjectUi::loadCurrentBlock);
    menu.addSeparator();
    menu.addAction(tr("Delete"), this, &ProjectUi::deleteCurrentBlock);
  }
  // The position is in viewport coordinates, like the one itemAt takes. exec() returns after the
  // chosen slot has run, which may have removed the block, so `block` must not be used past this
  // line.
  menu.exec(blocks_->viewport()->mapToGlobal(position));
}

void ProjectUi::createAdjustedBlockFromCurrentBlock() {
  requestOnCurrentBlock(ProjectItemCommand::SubmitNewBlockAT);
}

void ProjectUi::createInheritedBlockFromCurrentBlock() {
  requestOnCurrentBlock(ProjectItemCommand::CloneBlock);
}

void ProjectUi::splitCurrentBlock() { requestOnCurrentBlock(ProjectItemCommand::SplitBlock); }

void ProjectUi::extractCurrentBlock() { requestOnCurrentBlock(ProjectItemCommand::ExtractBlock); }

void ProjectUi::deleteCurrentBlock() { requestOnCurrentBlock(ProjectItemCommand::DeleteBlock); }

// A directly connected receiver has handled the command when the emit returns, so the row shows
// the new state at once instead of at the next tick.
void ProjectUi::loadCurrentBlock() {
  requestOnCurrentBlock(ProjectItemCommand::LoadBlock);
  updateStatus();
}

void ProjectUi::unloadCurrentBlock() {
  requestOnCurrentBlock(ProjectItemCommand::UnloadBlock);
  updateStatus();
}

// Rewrites existing rows in place, which keeps the current item. Blocks added to or removed from
// the project are shown by setProject alone.
void ProjectUi::updateStatus() {
  for (int row = 0; row < blocks_->count(); ++row)
    if (auto* item = dynamic_cast<BlockListWidgetItem*>(blocks_->item(row))) item->update();
}

// A held lock skips the tick without stopping the timer: refreshing resumes at the first tick
// after the count is back to 0. Direct calls of updateStatus ignore the lock.
void ProjectUi::autoUpdateStatus() {
  if (services_.autoUpdateLockCount() > 0) return;
  updateStatus();
}

void ProjectUi::openProjectDirectory() {
  if (project_) openWithDesktopOrSay(window_, fromPath(project_->directory()));
}

// Stored before setProject, which reads the flag for the checkbox, the dashboard and the job queue
// warning.
void ProjectUi::enableWarnNonUNCPath(bool enabled) {
  if (!project_) return;
  project_->warnNonUNCPathEnabled = enabled;
  setProject(project_);
  emit projectChanged();
}

void ProjectUi::enableProjectFileProxyUNCPath(bool enabled) {
  if (!project_) return;
  project_->projectFileProxyUNCPathEnabled = enabled;
  setProject(project_);
  emit projectChanged();
}

// editingFinished comes on Return and again on loss of focus; the modified flag, set by user
// edits, lets only the first store the path. It is cleared before the setter and the redraw, so
// nothing they trigger can store it again.
void ProjectUi::acceptProjectFileProxyUNCPath() {
  if (!project_ || !proxyPath_->isModified()) return;
  proxyPath_->setModified(false);
  project_->setProjectFileProxyUNCPath(proxyPath_->text().toStdString());
  setProject(project_);
  emit projectChanged();
}

void ProjectUi::browseProjectFileProxyUNCPath() {
  if (!project_) return;
  const QString start =
      proxyPath_->text().isEmpty() ? fromPath(project_->filePath()) : proxyPath_->text();
  const QString path =
      QFileDialog::getOpenFileName(window_, tr("Define project file UNC access"), start,
                                   QString::fromStdString(KVT::masterProgramName()) + " (*.lvp)");
  if (path.isEmpty()) return;
  // The redraw puts the path into the field with its modified flag off, so a later editingFinished
  // does not store it a second time.
  project_->setProjectFileProxyUNCPath(path.toStdString());
  setProject(project_);
  emit projectChanged();
}

void ProjectUi::acceptJobQueuePath() {
  if (!project_ || !jobQueuePath_->isModified()) return;
  jobQueuePath_->setModified(false);
  project_->setJobQueuePath(jobQueuePath_->text().toStdString());
  setProject(project_);
  emit projectChanged();
}

void ProjectUi::browseJobQueuePath() {
  if (!project_) return;
  const QString path = QFileDialog::getExistingDirectory(
      window_, tr("Choose job queue directory"), jobQueuePath_->text(), QFileDialog::ShowDirsOnly);
  // Cancelling returns an empty path and leaves the queue as it is.
  if (path.isEmpty()) return;
  project_->setJobQueuePath(path.toStdString());
  setProject(project_);
  emit projectChanged();
}

}  // namespace lvx::master
