// The main window's menu state, its cancel commands, its notification line and its welcome page.

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/production/production_ui.h"
#include "master/shell/main_window.h"
#include "master/shell/menu_state.h"
#include "master/shell/workflow_banner.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/standard_boxes.h"
#include "ui_LVXMaster_mainWindow.h"
#include "ui_w_masterWelcome.h"

namespace lvx::master {

namespace {

// A free function has no tr() of its own, so the context is passed by hand. It must stay the
// window's class name, because a lookup under another context would miss the translation and
// return the source text.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

}  // namespace

// Menu state is worked out when a menu is about to open, not when the selection changes. Between
// openings the actions keep their last state, so a command still has to check its own
// preconditions, as cancelProduction does. Call this once per window: a second call would connect
// everything twice, and one click would then run a command twice.
void LVXMaster_mainWindow::connectItemCommands() {
  connect(ui_->menuBlock, &QMenu::aboutToShow, this,
          &LVXMaster_mainWindow::updateBlockMenuForCurrentItem);
  connect(ui_->menuReconstruction, &QMenu::aboutToShow, this,
          &LVXMaster_mainWindow::updateReconstructionMenuForCurrentItem);
  connect(ui_->menuProduction, &QMenu::aboutToShow, this,
          &LVXMaster_mainWindow::updateProductionMenuForCurrentItem);
  // The lambdas drop the checked flag that triggered carries and call with no argument, which
  // makes cancelProduction fall back to the current item.
  connect(ui_->actionCancelAT, &QAction::triggered, this, [this] { cancelBlockAT(); });
  connect(ui_->actionCancelProduction, &QAction::triggered, this, [this] { cancelProduction(); });
  connect(ui_->notification_ppbClose, &QPushButton::clicked, this,
          &LVXMaster_mainWindow::closeNotification);
  connect(ui_->actionTestUnicode, &QAction::triggered, this, &LVXMaster_mainWindow::testUnicode);
}

// Null is accepted and clears the selection.
void LVXMaster_mainWindow::setCurrentProjectItem(MasterKernel::MasterItem* item) {
  // The productions list reports the row it selected for the window: the item is current already.
  if (item == currentItem_) return;
  // Stored before the signal goes out, so a receiver that reports the same row back meets the
  // equality check above and the exchange ends there.
  currentItem_ = item;
  // The production's row is selected when its reconstruction's page is the one shown.
  if (item && item->kind() == MasterKernel::ItemKind::Production && shownItem_ &&
      item->reconstruction() == shownItem_)
    emit productionSelectedOnShownPage(static_cast<MasterKernel::Production*>(item));
}

void LVXMaster_mainWindow::updateBlockMenuForCurrentItem() {
  // The current item is passed on even when it is null, so blockMenuState has to cover the case of
  // no selection.
  const BlockMenuState state = blockMenuState(currentItem_);
  Ui::LVXMaster_mainWindow& ui = *ui_;
  ui.actionNewBlock->setEnabled(state.newBlock);
  ui.actionImportBlocks->setEnabled(state.importBlocks);
  ui.actionSubmitAT->setEnabled(state.submitAT);
  ui.actionCancelAT->setEnabled(state.cancelAT);
  ui.actionSubmitAgainAT->setEnabled(state.resubmitAT);
  ui.actionSplitBlock->setEnabled(state.split);
  ui.actionExtractBlock->setEnabled(state.extract);
  ui.actionExportBlockToXML->setEnabled(state.exportXML);
  ui.actionExportBlockToKML->setEnabled(state.exportKML);
  ui.actionExportBlockATLogFile->setEnabled(state.exportATLog);
  ui.actionCloneBlock->setEnabled(state.clone);
  ui.actionDeleteBlock->setEnabled(state.remove);
  ui.actionLoadBlock->setEnabled(state.load);
  ui.actionUnloadBlock->setEnabled(state.unload);
  // Load and unload carry a visibility flag besides the enabled one, so either can be hidden
  // altogether instead of greyed out.
  ui.actionLoadBlock->setVisible(state.loadVisible);
  ui.actionUnloadBlock->setVisible(state.unloadVisible);
}

void LVXMaster_mainWindow::updateReconstructionMenuForCurrentItem() {
  const ReconstructionMenuState state = reconstructionMenuState(currentItem_);
  Ui::LVXMaster_mainWindow& ui = *ui_;
  ui.actionNewReconstruction->setEnabled(state.create);
  ui.actionReconstructionQualityControl->setEnabled(state.qualityControl);
  ui.actionReconstructionColorEqualization->setEnabled(state.colorEqualization);
  ui.actionExportReconstructionTilingToKML->setEnabled(state.exportTilingKML);
  ui.actionCloneReconstruction->setEnabled(state.clone);
  ui.actionDeleteReconstruction->setEnabled(state.remove);
}

void LVXMaster_mainWindow::updateProductionMenuForCurrentItem() {
  const ProductionMenuState state = productionMenuState(currentItem_);
  Ui::LVXMaster_mainWindow& ui = *ui_;
  ui.actionSubmitNewProduction->setEnabled(state.submitNew);
  ui.actionResubmitProduction->setEnabled(state.resubmit);
  ui.actionSubmitProductionUpdate->setEnabled(state.submitUpdate);
  ui.actionCancelProduction->setEnabled(state.cancel);
  ui.actionDeleteProduction->setEnabled(state.remove);
}

// Returns true only when cancelJobs reports success. False covers both nothing to cancel, which is
// silent, and a failed cancel, which shows a warning.
bool LVXMaster_mainWindow::cancelProduction(MasterKernel::Production* production) {
  if (!production) production = currentItem_ ? currentItem_->production() : nullptr;
  if (!production) return false;
  const MasterKernel::ProductionJobCounts counts = production->jobStatusCounts();
  // Either count is enough to go on: 3 pending and 0 running proceeds, while 0 and 0 returns
  // before the lock and the wait cursor.
  if (counts.pending + counts.running == 0) return false;
  // Held until the function returns, so it also spans the warning box.
  LVXMaster_autoUpdateLocker lock(*this);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool cancelled = production->cancelJobs();
  // Override cursors stack, so each set needs one restore. It comes before the box, which would
  // otherwise appear under the wait cursor.
  QApplication::restoreOverrideCursor();
  if (cancelled) return true;
  QMessageBox::warning(
      this, translated("Cancel failed"),
      translated("Failed to cancel reconstruction processing.\nPlease try again later."),
      QMessageBox::Ok);
  return false;
}

// Without an argument it uses the current item's production. Having none returns false quietly;
// only a failed opening shows a box, with the reason looked up for the same path.
bool LVXMaster_mainWindow::openProductionOutputDirectory(MasterKernel::Production* production) {
  if (!production) production = currentItem_ ? currentItem_->production() : nullptr;
  if (!production) return false;
  const QString destination = QString::fromStdString(production->destination());
  if (openDestination(destination)) return true;
  showWarningBox(this, translated("Open failed"), translated("Failed to open directory."),
                 desktopFailureReason(destination));
  return false;
}

void LVXMaster_mainWindow::updateWorkflow() {
  // isVisible() is also false while a parent is hidden. A skipped call is not remembered, so the
  // banner needs another call once it is on screen.
  if (ui_->pFrameWorkflow->isVisible()) workflow_->setProject(project_.get());
}

void LVXMaster_mainWindow::closeNotification() {
  ui_->pFrameNotification->hide();
  ui_->notification_plblMessage->clear();
}

void LVXMaster_mainWindow::testUnicode() {
  QFileDialog::getOpenFileName(this, translated("Choose a file"));
}

void LVXMaster_mainWindow::showWelcome() {
  // The page is built on first use and then reused, which keeps these fixed connections to one
  // each.
  if (!welcomePage_) {
    welcomePage_ = createWelcomePage(centralWidget());
    connect(welcomePage_->ppbCreateNewProject, &QPushButton::clicked, this,
            &LVXMaster_mainWindow::newProject);
    connect(welcomePage_->ppbOpenProject, &QPushButton::clicked, this,
            &LVXMaster_mainWindow::showOpenProjectDialog);
    connect(welcomePage_->plblShowDocLink, &QLabel::linkActivated, this,
            &LVXMaster_mainWindow::showHelp);
    for (QLabel* tutorial : {welcomePage_->plblTutorialImg, welcomePage_->plblTutorialLegend})
      connect(tutorial, &QLabel::linkActivated, this,
              &LVXMaster_mainWindow::showOnlineVideoTutorials);
  }
  // Read before pruning: if 2 entries prune to 0, the rebuild gets an empty list together with
  // true, and can tell that from a list that was empty from the start.
  const bool anyRecent = !recentProjects_.isEmpty();
  pruneRecentProjects();
  for (QPushButton* button : rebuildRecentProjectButtons(*welcomePage_, recentProjects_, anyRecent))
    connect(button, &QPushButton::clicked, this, &LVXMaster_mainWindow::openRecentProject);
  // Centring uses the page's current size, so it follows the rebuild of the buttons.
  centerWelcomePage();
  welcomePage_->show();
  welcomePage_->raise();
}

void LVXMaster_mainWindow::centerWelcomePage() {
  if (!welcomePage_) return;
  // rect() is in the central widget's own coordinates, starting at 0,0, which is what move() takes
  // for a child of that widget.
  welcomePage_->move(centeredTopLeft(centralWidget()->rect(), welcomePage_->size()));
}

void LVXMaster_mainWindow::resizeEvent(QResizeEvent* event) {
  // A resize can arrive before the page exists. A hidden page is skipped because showWelcome
  // centres it again before showing it.
  if (welcomePage_ && welcomePage_->isVisible()) centerWelcomePage();
  QMainWindow::resizeEvent(event);
}

}  // namespace lvx::master
