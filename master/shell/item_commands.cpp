// The main window's commands that split and export blocks, and create, remove and submit
// reconstructions and productions.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/block/block_export_dialog.h"
#include "master/pages/production/production_submission.h"
#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/shell/block_split_command.h"
#include "master/shell/main_window.h"
#include "master/shell/production_page_actions.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/log_files.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/wait_cursor.h"
#include "master/views3d/tile_inspection.h"
#include "ui_LVXMaster_mainWindow.h"

namespace lvx::master {
namespace {

// A free function has no tr() of its own, so the main window's translation context is named here.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

// Boxes with plain text: names the user typed show as written.
void showWarning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool confirm(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                  QMessageBox::Ok | QMessageBox::Cancel, parent);
  box.setTextFormat(Qt::PlainText);
  // Enter on the untouched box cancels. Escape or closing the box also returns Cancel, so only a
  // deliberate OK gives true.
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace

// The item selected in the tree or in a page's list goes before the one whose page is shown. With
// a production clicked in the list of a reconstruction's page, the commands act on that
// production. Null when neither is set, which the callers test.
MasterKernel::MasterItem* LVXMaster_mainWindow::commandItem() const {
  return currentItem_ ? currentItem_ : shownItem_;
}

bool LVXMaster_mainWindow::splitBlock() {
  // With no command item the overload gets null and returns false, so the menu action needs no
  // check of its own.
  return splitBlock(commandItem() ? commandItem()->block() : nullptr);
}

bool LVXMaster_mainWindow::splitBlock(MasterKernel::Block* block) {
  if (!block || !project_) return false;
  // False covers a split that failed; the project then stays unmarked and the views are not
  // rebuilt.
  if (!runBlockSplit(centralWidget(), *project_, *block, SplitCommandSteps())) return false;
  warnProjectChanged();
  refreshProject();
  return true;
}

void LVXMaster_mainWindow::exportBlockToXML() {
  exportBlockToXML(commandItem() ? commandItem()->block() : nullptr);
}

void LVXMaster_mainWindow::exportBlockToXML(MasterKernel::Block* block) {
  if (!block) return;
  Dlg_exportBlock dialog(this, *block);
  dialog.exec();
}

MasterKernel::Reconstruction* LVXMaster_mainWindow::newReconstruction() {
  return newReconstruction(commandItem() ? commandItem()->block() : nullptr);
}

MasterKernel::Reconstruction* LVXMaster_mainWindow::newReconstruction(MasterKernel::Block* block) {
  if (!block || !project_) return nullptr;
  WaitCursor wait;
  MasterKernel::Reconstruction* reconstruction =
      block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  wait.restore();
  block->setModified(true);
  warnProjectChanged();
  refreshProject();
  // Comes after the refresh, so the page opens on an item the refreshed project already holds. The
  // first tab is chosen because the tab widget would otherwise keep the one last used.
  showProjectItem(reconstruction);
  ui_->reconstruction_pTabWidget->setCurrentIndex(0);
  return reconstruction;
}

bool LVXMaster_mainWindow::deleteReconstruction() {
  return deleteReconstruction(commandItem() ? commandItem()->reconstruction() : nullptr);
}

bool LVXMaster_mainWindow::deleteReconstruction(MasterKernel::Reconstruction* reconstruction) {
  if (!reconstruction || !project_) return false;
  QString question = translated("Do you really want to remove the reconstruction '%1' ?")
                         .arg(QString::fromStdString(reconstruction->name()));
  // The count is filled into its own string before the two are joined, so a name that contains
  // "%1" is not taken for its place marker. With no productions the question stays one line.
  if (const std::size_t count = reconstruction->productions().size())
    question += "\n" + translated("%1 production(s) will be lost.").arg(count);
  if (!confirm(centralWidget(), question)) return false;
  // Worked out before the removal, while the items can still be asked. It also holds when the page
  // shows an item that belongs to the reconstruction, such as one of its productions.
  const bool wasShown = shownItem_ && shownItem_->reconstruction() == reconstruction;
  MasterKernel::Block* block = reconstruction->parentBlock();
  // Dropped before the reconstruction is destroyed, so nothing run meanwhile follows a dangling
  // pointer. If the removal fails it stays null, and commandItem() falls back to the shown item.
  if (currentItem_ && currentItem_->reconstruction() == reconstruction) currentItem_ = nullptr;
  bool removed = false;
  {
    WaitCursor wait;
    removed = block->deleteReconstruction(reconstruction, 12);
  }
  if (!removed) {
    showWarning(centralWidget(), translated("Error"),
                translated("Failed to remove reconstruction."));
    return false;
  }
  // The page's item no longer exists, so the project itself takes its place before
  // refreshProject() uses it. This waits for success because a failed removal leaves the page
  // valid.
  if (wasShown) shownItem_ = project_.get();
  block->setModified(true);
  warnProjectChanged();
  // A removal is saved at once, whereas creating or cloning only marks the project as changed.
  saveProject();
  refreshProject();
  return true;
}

MasterKernel::Reconstruction* LVXMaster_mainWindow::cloneReconstruction() {
  return cloneReconstruction(commandItem() ? commandItem()->reconstruction() : nullptr);
}

MasterKernel::Reconstruction* LVXMaster_mainWindow::cloneReconstruction(
    MasterKernel::Reconstruction* source) {
  if (!source || !project_) return nullptr;
  MasterKernel::Block* block = source->parentBlock();
  MasterKernel::Reconstruction* copy =
      block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  // The copy belongs to the block before it takes over the source's content. Unlike
  // newReconstruction(), this does not switch the page, so the user stays where they were.
  copy->clone(source);
  block->setModified(true);
  warnProjectChanged();
  refreshProject();
  return copy;
}

void LVXMaster_mainWindow::exportReconstructionTilingToKML() {
  exportReconstructionTilingToKML(commandItem() ? commandItem()->reconstruction() : nullptr);
}

void LVXMaster_mainWindow::exportReconstructionTilingToKML(
    MasterKernel::Reconstruction* reconstruction) {
  if (!reconstruction || !project_) return;
  // The reconstruction's name may hold characters a file name cannot, so it is sanitized first. A
  // reconstruction "North" is proposed as "North Tiling" in the project's folder.
  const QString proposed =
      QDir(QString::fromStdString(project_->directory().string()))
          .filePath(sanitizeFileName(QString::fromStdString(reconstruction->name()), '_') +
                    " Tiling");
  const QString path =
      QFileDialog::getSaveFileName(centralWidget(), translated("Choose KML file name"), proposed,
                                   translated("KML file") + " (*.kml)");
  // An empty path means the file dialog was cancelled, which is no error.
  if (path.isEmpty()) return;
  bool written = false;
  {
    // The scope ends the wait cursor before either box below opens.
    WaitCursor wait;
    written = reconstruction->exportTilingToKml(path.toStdString());
  }
  if (!written) {
    showWarning(centralWidget(), translated("Error"), QStringLiteral("Could not create KML file."));
    return;
  }
  Dlg_fileCreated created(centralWidget());
  created.setFile(path);
  created.exec();
}

void LVXMaster_mainWindow::reconstructionQualityControl() {
  reconstructionQualityControl(commandItem() ? commandItem()->reconstruction() : nullptr);
}

void LVXMaster_mainWindow::reconstructionQualityControl(
    MasterKernel::Reconstruction* reconstruction) {
  if (!reconstruction) return;
  // The page's own 3D view is used only when this reconstruction is the current item and the page
  // is bound to it. Chosen in the tree while the page shows another one, it goes to the separate
  // inspection dialog instead.
  if (currentItem_ == reconstruction && reconstructionUi_->reconstruction() == reconstruction)
    reconstructionUi_->openInternalTile3dview();
  else
    inspectTilesIn3d(*reconstruction);
}

MasterKernel::Production* LVXMaster_mainWindow::submitNewProduction() {
  return submitNewProduction(commandItem() ? commandItem()->reconstruction() : nullptr);
}

MasterKernel::Production* LVXMaster_mainWindow::submitNewProduction(
    MasterKernel::Reconstruction* reconstruction) {
  if (!reconstruction || !project_) return nullptr;
  // Held until the method returns, so it spans the wizard as well as the refresh and selection
  // that follow.
  LVXMaster_autoUpdateLocker lock(*this);
  MasterKernel::Production* production = defineAndSubmitProduction(this, *reconstruction);
  if (!production) {
    // Nothing of a cancelled or failed submission stays; the page shows that again.
    showProjectItem(shownItem_);
    return nullptr;
  }
  warnProjectChanged();
  refreshProject();
  // The page goes to the reconstruction first and the production becomes current afterwards. The
  // user sees the list with the new entry, while commandItem() already gives the production to the
  // Production menu.
  showProjectItem(reconstruction);
  setCurrentProjectItem(production);
  return production;
}

bool LVXMaster_mainWindow::deleteProduction() {
  // An item that is not a production gives null here, and the overload then returns false.
  return deleteProduction(MasterKernel::MasterItem::asProduction(commandItem()));
}

bool LVXMaster_mainWindow::deleteProduction(MasterKernel::Production* production) {
  if (!production || !project_) return false;
  if (!confirm(centralWidget(),
               translated("Do you really want to remove the production '%1' from the list ?")
                   .arg(QString::fromStdString(production->name()))))
    return false;
  // Read now, because the production is gone once it is removed, while its reconstruction is still
  // needed to reach the block.
  MasterKernel::Reconstruction* reconstruction = production->reconstruction();
  const bool wasShown = shownItem_ == production;
  if (currentItem_ == production) currentItem_ = nullptr;
  bool removed = false;
  {
    WaitCursor wait;
    removed = reconstruction->removeProduction(production, 12);
  }
  if (!removed) {
    showWarning(centralWidget(), translated("Error"), translated("Failed to remove production."));
    return false;
  }
  if (wasShown) shownItem_ = project_.get();
  // The production is recorded with the block that owns its reconstruction, so that block is
  // marked before the save.
  reconstruction->parentBlock()->setModified(true);
  warnProjectChanged();
  saveProject();
  refreshProject();
  return true;
}

void LVXMaster_mainWindow::connectCreationCommands() {
  Ui::LVXMaster_mainWindow& ui = *ui_;
  // The lambdas drop the signal's checked flag and pick the overload without parameters, so the
  // target is looked up at the moment of the click. With the window as context object, the
  // connections end when it is destroyed.
  connect(ui.actionSplitBlock, &QAction::triggered, this, [this] { splitBlock(); });
  connect(ui.actionExportBlockToXML, &QAction::triggered, this, [this] { exportBlockToXML(); });
  connect(ui.actionNewReconstruction, &QAction::triggered, this, [this] { newReconstruction(); });
  connect(ui.actionCloneReconstruction, &QAction::triggered, this,
          [this] { cloneReconstruction(); });
  connect(ui.actionDeleteReconstruction, &QAction::triggered, this,
          [this] { deleteReconstruction(); });
  connect(ui.actionReconstructionQualityControl, &QAction::triggered, this,
          [this] { reconstructionQualityControl(); });
  connect(ui.actionSubmitNewProduction, &QAction::triggered, this,
          [this] { submitNewProduction(); });
  // The production page's host runs them, as for the tree and the page: it starts the local
  // engine after a submission. The current item stays the production.
  connect(ui.actionResubmitProduction, &QAction::triggered, this, [this] {
    // The action can be triggered while the command item is something else; nothing happens then.
    if (auto* production = MasterKernel::MasterItem::asProduction(commandItem()))
      productionHost_->resubmitProduction(production);
  });
  connect(ui.actionSubmitProductionUpdate, &QAction::triggered, this, [this] {
    if (auto* production = MasterKernel::MasterItem::asProduction(commandItem()))
      productionHost_->submitProductionUpdate(production);
  });
  connect(ui.actionDeleteProduction, &QAction::triggered, this, [this] { deleteProduction(); });
}

}  // namespace lvx::master
