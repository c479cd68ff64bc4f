// The main window's commands on one block of the open project.

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabWidget>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/file_ops.h"
#include "core/part_file.h"
#include "kernel/project/block.h"
#include "kernel/project/block_import.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/roi.h"
#include "master/pages/block/at_definition_dialog.h"
#include "master/pages/block/block_extract_dialog.h"
#include "master/pages/project/project_tree_view.h"
#include "master/shell/main_window.h"
#include "master/shell/workflow_banner.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/local_engine_start.h"
#include "master/toolkit/log_files.h"
#include "master/toolkit/standard_boxes.h"
#include "master/toolkit/wait_cursor.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {

namespace {

// Carries out the menu's commands on one block: create, import, clone, extract, load, unload,
// delete, export, and submit or cancel its aerotriangulation. A menu action calls the overload
// without arguments, which takes the block of the current item and passes it to the overload that
// does the work. That one checks its preconditions, runs the kernel call under a wait cursor,
// reports a failure in a box, and on success brings tree, workflow banner and page up to date. The
// views hold raw pointers into the project, so the order of changing blocks and refreshing views
// matters throughout.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// A warning box whose text is plain: names the user typed show as written.
void showWarning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  // Must be set before exec: by default Qt guesses the format, and a block named "<b>x</b>" would
  // show as a bold x.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The failed command's sentence, then the cause the kernel gives for it.
QString submissionFailure(const QString& failure, const std::string& why) {
  // With a cause the two are set apart by a blank line, as in "Failed to submit
  // aerotriangulation.", then "The job queue ... cannot be created". An empty cause leaves the
  // sentence alone.
  return why.empty() ? failure : failure + "\n\n" + QString::fromStdString(why);
}

void showError(QWidget* parent, const QString& text) {
  showWarning(parent, translated("Error"), text);
}

// A file name proposed in the project's folder from a block name, which may hold "/".
QString proposedPath(const MasterKernel::Project& project, const MasterKernel::Block& block,
                     const QString& suffix) {
  // "Herz/Jesus" with ".kml" becomes "Herz_Jesus.kml"; left as it is, the slash would name a
  // folder "Herz".
  const QString name = sanitizeFileName(QString::fromStdString(block.name()), '_');
  return QDir(fromPath(project.directory())).filePath(name + suffix);
}

}  // namespace

// The block whose page is open. It can differ from currentBlock(): with First on the page and
// Second selected in the project page's list, the menu acts on Second. Null when nothing is shown.
MasterKernel::Block* LVXMaster_mainWindow::shownBlock() const {
  return shownItem_ ? shownItem_->block() : nullptr;
}

MasterKernel::Block* LVXMaster_mainWindow::currentBlock() const {
  return currentItem_ ? currentItem_->block() : nullptr;
}

// The lambdas drop the checked flag that triggered() carries and settle which overload is meant,
// since several of these commands exist with and without a block.
void LVXMaster_mainWindow::connectBlockCommands() {
  connect(ui_->actionNewBlock, &QAction::triggered, this, [this] { newBlock(); });
  connect(ui_->actionImportBlocks, &QAction::triggered, this, [this] { importBlocks(); });
  connect(ui_->actionSubmitAT, &QAction::triggered, this, [this] { submitNewBlockAT(); });
  connect(ui_->actionSubmitAgainAT, &QAction::triggered, this, [this] { submitAgainBlockAT(); });
  connect(ui_->actionExtractBlock, &QAction::triggered, this, [this] { extractBlock(); });
  connect(ui_->actionExportBlockToKML, &QAction::triggered, this, [this] { exportBlockToKML(); });
  connect(ui_->actionExportBlockATLogFile, &QAction::triggered, this,
          [this] { exportBlockATLogFile(); });
  connect(ui_->actionCloneBlock, &QAction::triggered, this, [this] { cloneBlock(); });
  connect(ui_->actionDeleteBlock, &QAction::triggered, this, [this] { deleteBlock(); });
  connect(ui_->actionLoadBlock, &QAction::triggered, this, [this] { loadBlock(); });
  connect(ui_->actionUnloadBlock, &QAction::triggered, this, [this] { unloadBlock(); });
}

// For use after blocks changed while the shown item still exists: showing that same item again
// makes its page read the new state. A command that destroys the shown item must move the page
// away first, as deleteBlock does.
void LVXMaster_mainWindow::refreshProject() {
  projectTree_->setProject(project_.get());
  if (ui_->pFrameWorkflow->isVisible()) workflow_->setProject(project_.get());
  showProjectItem(shownItem_);
}

MasterKernel::Block* LVXMaster_mainWindow::newBlock() {
  if (!project_) return nullptr;
  MasterKernel::Block* block =
      project_->addBlock(std::make_unique<MasterKernel::Block>(project_.get(), ""));
  // The tree gets the project again before the page is switched, so that it has a line for the new
  // block.
  projectTree_->setProject(project_.get());
  if (ui_->pFrameWorkflow->isVisible()) workflow_->setProject(project_.get());
  showProjectItem(block);
  warnProjectChanged();
  ui_->block_pTabWidget->setCurrentIndex(0);
  return block;
}

bool LVXMaster_mainWindow::importBlocks() {
  if (!project_) return false;
  const QString filters = QStringList{translated("Blocks import files") + " (*.xml *.xls *.xlsx)",
                                      translated("BlocksExchange XML format") + " (*.xml)",
                                      translated("MS Excel block definition") + " (*.xls *.xlsx)"}
                              .join(";;");
  const QString path = QFileDialog::getOpenFileName(this, translated("Import blocks"),
                                                    fromPath(project_->directory()), filters);
  // An empty path means the dialog was cancelled: no box, and false.
  if (path.isEmpty()) return false;
  MasterKernel::FileStatus status;
  {
    // The inner scope restores the normal cursor before a box can open.
    WaitCursor wait;
    status = MasterKernel::importBlocks(*project_, path.toStdString());
  }
  if (!status.ok()) {
    showErrorBox(this, translated("Failed to import blocks."),
                 QString::fromStdString(MasterKernel::openStatusText(status)));
    return false;
  }
  // Offers the coordinate systems the project now holds to the chooser, before the pages are
  // refreshed.
  registerProjectSRS();
  refreshProject();
  return true;
}

bool LVXMaster_mainWindow::deleteBlock() { return deleteBlock(currentBlock()); }

// Removes the block after dealing with its job and asking the user; false if the user declines or
// the project refuses. Trouble with the job is reported but does not end the command: the question
// still follows, and removeBlock has the last word.
bool LVXMaster_mainWindow::deleteBlock(MasterKernel::Block* block) {
  if (!block || !project_) return false;
  if (auto& at = block->at()) {
    at->updateStatus();
    // Read before cancelJob, so that one pass does one thing. A Running job that is cancelled here
    // still has status Running in the second test and is not cleared as well; a Failed job is not
    // active, so it goes straight to clearJob.
    const MasterKernel::JobStatus status = at->jobState().status;
    if (at->isJobActive() && !at->cancelJob())
      showError(this, translated("Failed to remove block because aerotriangulation process could "
                                 "not be cancelled."));
    else if ((status == MasterKernel::JobStatus::Failed ||
              status == MasterKernel::JobStatus::Cancelled) &&
             !at->clearJob())
      showError(this, translated("Failed to remove block because aerotriangulation process could "
                                 "not be reset."));
  }
  QString question = translated("Do you really want to remove the block '%1' ?")
                         .arg(QString::fromStdString(block->name()));
  // The count is filled into its own sentence before joining. Applied to the whole question, arg()
  // could replace a "%1" in the block's name.
  if (!block->reconstructions().empty())
    question +=
        "\n" +
        translated("%1 reconstruction(s) will be lost.").arg(block->reconstructions().size());
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question,
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setTextFormat(Qt::PlainText);
  // Enter on the open box keeps the block.
  box.setDefaultButton(QMessageBox::Cancel);
  if (box.exec() != QMessageBox::Ok) return false;

  // Both are noted before the page moves to the project, because showProjectItem changes
  // shownItem_.
  const bool wasShown = shownBlock() == block;
  MasterKernel::MasterItem* shownBefore = shownItem_;
  bool removed = false;
  {
    WaitCursor wait;
    // The page and the tree keep pointers into the block until they are given something else.
    if (wasShown) showProjectItem(project_.get());
    projectTree_->setProject(nullptr);
    removed = project_->removeBlock(block, 12);
  }
  if (!removed) {
    // The block is still there, and so is what was shown.
    projectTree_->setProject(project_.get());
    if (ui_->pFrameWorkflow->isVisible()) workflow_->setProject(project_.get());
    showProjectItem(shownBefore);
    showError(this, translated("Failed to remove block."));
    return false;
  }
  warnProjectChanged();
  // Saved at once, so the removal does not wait as an unsaved change.
  saveProject();
  projectTree_->setProject(project_.get());
  if (ui_->pFrameWorkflow->isVisible()) workflow_->setProject(project_.get());
  // If the page was on the block, that item is gone and the project takes its place; otherwise the
  // shown item is outside the block and still valid.
  showProjectItem(wasShown ? project_.get() : shownItem_);
  return true;
}

MasterKernel::Block* LVXMaster_mainWindow::cloneBlock() { return cloneBlock(currentBlock()); }

MasterKernel::Block* LVXMaster_mainWindow::cloneBlock(MasterKernel::Block* block) {
  if (!block || !project_) return nullptr;
  // The copy joins the project empty and is filled afterwards. The shown page does not move to it.
  MasterKernel::Block* copy =
      project_->addBlock(std::make_unique<MasterKernel::Block>(project_.get(), ""));
  copy->clone(MasterKernel::Block::CloneMode::Copy, block);
  warnProjectChanged();
  refreshProject();
  return copy;
}

MasterKernel::Block* LVXMaster_mainWindow::submitNewBlockAT() {
  return submitNewBlockAT(currentBlock());
}

// The output block is in the project before the wizard opens, because the wizard edits that
// block's AT. Each way out without a written job therefore passes the removal below and returns
// null: a failed clone, a cancelled wizard, a failed submission.
MasterKernel::Block* LVXMaster_mainWindow::submitNewBlockAT(MasterKernel::Block* block) {
  if (!block || !project_) return nullptr;
  MasterKernel::Block* output =
      project_->addBlock(std::make_unique<MasterKernel::Block>(project_.get(), ""));
  bool submitted = false;
  // The clone is what gives the output its AT, so at() is tested after it. If either is missing,
  // no wizard opens and no box appears.
  if (output->clone(MasterKernel::Block::CloneMode::ATResult, block) && output->at()) {
    // The wizard points into the output block. Its scope ends before removeBlock is called below,
    // so it never outlives the AT it edits.
    Dlg_ATDefinition wizard(this, &*output->at());
    std::string why;
    if (wizard.exec() == QDialog::Accepted) {
      WaitCursor wait;
      // Zero means success here; otherwise the cause is left in why.
      submitted = output->at()->submitNew({}, &why) == 0;
    }
    // result() still holds what exec returned, so a cancelled wizard brings no failure box.
    if (!submitted && wizard.result() == QDialog::Accepted)
      showWarning(centralWidget(), translated("Submission failed"),
                  submissionFailure(translated("Failed to submit aerotriangulation."), why));
  }
  if (!submitted) {
    project_->removeBlock(output, 16);
    return nullptr;
  }
  // Only now is there a job in the queue for an engine to take.
  startLocalEngineAfterSubmission(*project_);
  projectTree_->setProject(project_.get());
  if (ui_->pFrameWorkflow->isVisible()) workflow_->setProject(project_.get());
  // The output replaces its source on the page. If something else was shown, that stays.
  showProjectItem(shownItem_ == block ? output : shownItem_);
  return output;
}

bool LVXMaster_mainWindow::submitAgainBlockAT() { return submitAgainBlockAT(currentBlock()); }

// Submits the AT the block already has, without a wizard and without a new block; the previous job
// is cleared first.
bool LVXMaster_mainWindow::submitAgainBlockAT(MasterKernel::Block* block) {
  if (!block || !block->at()) return false;
  block->at()->clearJob();
  int result = 1;
  std::string why;
  {
    WaitCursor wait;
    result = block->at()->submitAgain({}, &why);
  }
  // A nonzero result is the failure, the reverse of the bool this method returns.
  if (result != 0) {
    showWarning(centralWidget(), translated("Submission failed"),
                submissionFailure(translated("Failed to submit aerotriangulation."), why));
    return false;
  }
  startLocalEngineAfterSubmission(*project_);
  refreshProject();
  return true;
}

bool LVXMaster_mainWindow::cancelBlockAT() {
  return cancelBlockAT(currentItem_ ? currentItem_->block() : nullptr);
}

// False without a box means there was no AT or no active job; false after the box means the queue
// did not give the job up.
bool LVXMaster_mainWindow::cancelBlockAT(MasterKernel::Block* block) {
  if (!block || !block->at()) return false;
  MasterKernel::AT& at = *block->at();
  // The job may have ended since the last refresh: then there is nothing to cancel.
  at.updateStatus();
  if (!at.isJobActive()) return false;
  if (!at.cancelJob()) {
    QMessageBox::warning(ui_->centralwidget, translated("Cancel failed"),
                         translated("Failed to cancel AT processing.\nPlease try again later."),
                         QMessageBox::Ok);
    return false;
  }
  refreshProject();
  return true;
}

bool LVXMaster_mainWindow::extractBlock() { return extractBlock(currentBlock()); }

bool LVXMaster_mainWindow::extractBlock(MasterKernel::Block* block) {
  if (!block || !project_) return false;
  const std::optional<BlockExtractRegion> chosen = askBlockExtractRegion(this);
  // No value means the dialog was left without a region. Neither that nor an empty region counts
  // as an error, so no box.
  if (!chosen || chosen->region.polygons.empty()) return false;
  // The outline is the outer ring of the first polygon, as x and y in the system named by
  // kSRSDefinition; the order of the points is kept.
  std::vector<std::array<double, 2>> outline;
  for (const KVT::Vec2& point : chosen->region.polygons.front().polygon.outer)
    outline.push_back({point[0], point[1]});
  bool extracted = false;
  {
    WaitCursor wait;
    extracted = project_->extractBlock(block, BlockExtractRegion::kSRSDefinition, outline);
  }
  if (!extracted) {
    showError(centralWidget(), translated("Failed to extract block."));
    return false;
  }
  // Reached only on success, so a failed extraction leaves the project unmodified.
  warnProjectChanged();
  refreshProject();
  return true;
}

bool LVXMaster_mainWindow::loadBlock() { return loadBlock(currentBlock()); }

bool LVXMaster_mainWindow::loadBlock(MasterKernel::Block* block) {
  if (!block) return false;
  MasterKernel::FileStatus status;
  {
    WaitCursor wait;
    status = block->load();
  }
  if (!status.ok()) {
    showWarning(this, translated("Load error"), translated("Failed to load block."));
    return false;
  }
  // As after an import: the project's systems reach the chooser before the pages are shown again.
  registerProjectSRS();
  warnProjectChanged();
  refreshProject();
  return true;
}

bool LVXMaster_mainWindow::unloadBlock() { return unloadBlock(currentBlock()); }

// Drops the photogroups from memory; loadBlock reads them back from the block's file. True does
// not mean unloaded: it is also returned when the user cancels or the save fails, so a caller that
// needs to know asks isLoaded().
bool LVXMaster_mainWindow::unloadBlock(MasterKernel::Block* block) {
  if (!block) return false;
  if (block->isModified()) {
    QMessageBox box(QMessageBox::Warning, translated("Warning"),
                    translated("The block '%1' has been modified.\nDo you want to save your "
                               "changes?")
                        .arg(QString::fromStdString(block->name())),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
      case QMessageBox::Yes:
        // Without a written file the changes would exist nowhere once the photogroups are cleared,
        // so the block stays loaded.
        if (!block->save().ok()) {
          showWarning(this, translated("Save error"), translated("Failed to save block."));
          return true;
        }
        break;
      case QMessageBox::No:
        break;
      // Cancel, and closing the box by Escape, which Qt treats as Cancel.
      default:
        return true;
    }
  }
  // The pages hold pointers to the photos that go.
  const MasterKernel::MasterItem* shown = shownItem_;
  // Applies to any shown item belonging to this block, not just to the block itself; the block's
  // own page takes its place.
  if (shown && shown->kind() != MasterKernel::ItemKind::Project && shownBlock() == block)
    showProjectItem(block);
  block->clearPhotogroups();
  warnProjectChanged();
  refreshProject();
  return true;
}

void LVXMaster_mainWindow::exportBlockToKML() { exportBlockToKML(currentBlock()); }

void LVXMaster_mainWindow::exportBlockToKML(MasterKernel::Block* block) {
  if (!block || !project_) return;
  const QString path = QFileDialog::getSaveFileName(this, translated("Choose KML file name"),
                                                    proposedPath(*project_, *block, ".kml"),
                                                    translated("KML file") + " (*.kml)");
  if (path.isEmpty()) return;
  bool written = false;
  {
    WaitCursor wait;
    written = block->exportToKml(path.toStdString());
  }
  if (!written) {
    showError(centralWidget(), translated("Could not create KML file."));
    return;
  }
  Dlg_fileCreated created(this);
  created.setWindowTitle(QApplication::applicationName());
  created.setFile(path);
  created.exec();
}

void LVXMaster_mainWindow::exportBlockATLogFile() { exportBlockATLogFile(currentBlock()); }

void LVXMaster_mainWindow::exportBlockATLogFile(MasterKernel::Block* block) {
  if (!block || !block->at() || !project_) return;
  const std::filesystem::path log = block->at()->logFilePath();
  std::error_code error;
  // The error_code form answers false instead of throwing when the file cannot be looked at.
  // Without a log the command ends silently.
  if (log.empty() || !std::filesystem::is_regular_file(log, error)) return;
  const QString path = QFileDialog::getSaveFileName(
      centralWidget(), translated("Choose log file name"), proposedPath(*project_, *block, ".log"),
      translated("Log file for technical support") + " (*.log)");
  if (path.isEmpty()) return;
  const std::filesystem::path target = path.toStdString();
  // Writability is asked only of a file that exists: QFileInfo answers false for a missing one,
  // and each new export would be refused.
  if (std::filesystem::exists(target, error) && !QFileInfo(path).isWritable()) {
    showError(this, translated("Failed to overwrite log file."));
    return;
  }
  // Copied beside the target first: a failed copy leaves an existing file as it was.
  KVT::PartFile part(target);
  // The commit runs only if the copy succeeded, so the target is replaced by a complete file or
  // not at all. overwrite_existing lets the copy reuse a temporary file that is already there.
  const bool copied =
      std::filesystem::copy_file(log, part.temporaryPath(),
                                 std::filesystem::copy_options::overwrite_existing, error) &&
      part.commit(true, KVT::kFileTimeout);
  if (!copied) {
    // Gives the part file up instead of putting it in place, whether the copy or the commit
    // failed.
    part.commit(false, KVT::kFileTimeout);
    showError(this, translated("Failed to export log file."));
    return;
  }
  Dlg_fileCreated created(this);
  created.setWindowTitle(QApplication::applicationName());
  created.setFile(path);
  created.setOpenFileShown(false);
  created.exec();
}

}  // namespace lvx::master
