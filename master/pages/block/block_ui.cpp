/*
 * Drives the block page by filling widgets that it looks up by name in the main window's form and
 * by turning their clicks into signals or direct changes to the block. setBlock is the entry
 * point: it resets the page, hands the block to the photo editor and ends in updateGeneralInfo.
 * The photo editor and the lazily made 3D view edit the same block, so a change in one only marks
 * the other outdated, and tabChanged brings it up to date when its tab is opened. Most slots do
 * nothing while block_ is null. Edits mark the block modified before projectChanged is emitted.
 */
#include "master/pages/block/block_ui.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

#include "core/identity.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/block/control_points_editor.h"
#include "master/pages/block/photo_details.h"
#include "master/pages/block/photos_definition.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/html.h"
#include "master/toolkit/log_files.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/report_viewer.h"
#include "master/views3d/block3d_view.h"

namespace lvx::master {

namespace {

// Guards setBlock against being entered again from a slot it runs.
int setBlockDepth = 0;

// Finds a form widget by object name at any depth below the window. The lookup also checks the
// class, so a widget of the right name but another type counts as absent. qFatal ends the program
// in that case, which is why the members filled from here are used without null checks.
template <typename T>
T* widget(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("the main window's form has no %s", name);
  return found;
}

// Naming the hints explicitly gives the dialog a title bar with a system menu and a close button,
// and no minimize or maximize button.
const Qt::WindowFlags kTitleBarOnly =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace

// The text is composed once, as the name followed by one line per entry of the tile summary, and
// does not follow later changes to the reconstruction. The pointer is only borrowed: the item
// never deletes the reconstruction.
ReconstructionListWidgetItem::ReconstructionListWidgetItem(
    MasterKernel::Reconstruction* reconstruction)
    : QListWidgetItem(QIcon(":/LVXMaster/block.png"),
                      QString::fromStdString(reconstruction->name()) + "\n" +
                          tilesSummary(*reconstruction).join("\n")),
      reconstruction_(reconstruction) {}

// The form must be fully built before this runs, as every lookup in the initializer list is fatal
// on failure. The object has no QObject parent, so whoever creates it must also delete it, while
// the photo editor made below belongs to its tab.
BlockUi::BlockUi(QWidget* window, std::function<bool()> gpuCapable)
    : QObject(nullptr),
      window_(window),
      gpuCapable_(std::move(gpuCapable)),
      title_(widget<QLabel>(window, "block_plblHeaderTitle")),
      description_(widget<QLabel>(window, "block_plblDescription")),
      editDescription_(widget<QPushButton>(window, "block_ppbEditDescription")),
      headerHelp_(widget<QLabel>(window, "block_plblHeaderHelp")),
      tabs_(widget<QTabWidget>(window, "block_pTabWidget")),
      tabGeneral_(widget<QWidget>(window, "block_tabGeneral")),
      tabPhotos_(widget<QWidget>(window, "block_tabPhotos")),
      tabControlPoints_(widget<QWidget>(window, "block_tabControlPoints")),
      tab3dView_(widget<QWidget>(window, "block_tab3dView")),
      stack_(widget<QStackedWidget>(window, "pStackedWidgetBlock")),
      pageAT_(widget<QWidget>(window, "pPageAT")),
      pageOrientation_(widget<QWidget>(window, "pPageOrientation")),
      atIcon_(widget<QLabel>(window, "block_lblATStatusIcon")),
      atMainInstruction_(widget<QLabel>(window, "block_plblATRunningMainInstruction")),
      atRunning_(widget<QLabel>(window, "block_plblATRunning")),
      atProgress_(widget<QProgressBar>(window, "block_pATProgressBar")),
      atReport_(widget<QLabel>(window, "block_plblATRunningReport")),
      atCommand_(widget<QLabel>(window, "block_plblATRunningCmd")),
      atPropertiesCol1_(widget<QLabel>(window, "block_plblATPropertiesCol1")),
      atPropertiesCol2_(widget<QLabel>(window, "block_plblATPropertiesCol2")),
      cancelFrame_(widget<QWidget>(window, "block_pFrameCancelAT")),
      submitAgainFrame_(widget<QWidget>(window, "block_pFrameSubmitAgainAT")),
      resetFrame_(widget<QWidget>(window, "block_pFrameResetAT")),
      icon_(widget<QLabel>(window, "block_plblIcon")),
      mainInstruction_(widget<QLabel>(window, "block_plblMainInstruction")),
      info_(widget<QLabel>(window, "block_plblInfo")),
      reportFrame_(widget<QWidget>(window, "block_pFrameReport")),
      report_(widget<QLabel>(window, "block_plblReport")),
      infoLimitFrame_(widget<QWidget>(window, "block_pFrameInfoLimit")),
      infoLimit_(widget<QLabel>(window, "block_plblInfoLimit")),
      submitFrame_(widget<QWidget>(window, "block_pFrameSubmitAT")),
      submit_(widget<QPushButton>(window, "block_ppbSubmitAT")),
      propertiesCol1_(widget<QLabel>(window, "block_plblPropertiesCol1")),
      propertiesCol2_(widget<QLabel>(window, "block_plblPropertiesCol2")),
      reconstructions_(widget<QListWidget>(window, "block_pListWidgetReconstructions")),
      newReconstructionFrame_(widget<QWidget>(window, "block_pFrameNewReconstruction")),
      deleteReconstructionFrame_(widget<QWidget>(window, "block_pFrameDeleteReconstruction")),
      controlPointsInfo_(widget<QLabel>(window, "block_plblControlPointsInfo")),
      editControlPoints_(widget<QPushButton>(window, "block_ppbEditControlPoints")),
      exportControlPoints_(widget<QLabel>(window, "block_plblExportControlPoints")),
      controlPointsWarningFrame_(widget<QWidget>(window, "block_pFrameControlPointsWarning")),
      frame3dView_(widget<QWidget>(window, "block_pFrame3dView")) {
  timer_ = new QTimer(this);
  running_ = new QMovie(":/LVXMaster/running32.gif", QByteArray(), this);
  running_->start();
  // Done before currentChanged is connected, so this first switch does not run tabChanged while
  // photos_ is still null.
  tabs_->setCurrentIndex(0);
  // Without this policy the list would not emit customContextMenuRequested, and the menu slot
  // connected below would never run.
  reconstructions_->setContextMenuPolicy(Qt::CustomContextMenu);

  connect(editDescription_, &QPushButton::clicked, this, &BlockUi::editDescription);
  connect(tabs_, &QTabWidget::currentChanged, this, &BlockUi::tabChanged);

  auto* photosLayout = new QHBoxLayout(tabPhotos_);
  photosLayout->setContentsMargins(0, 0, 0, 0);
  photos_ = new W_photosDefinition(tabPhotos_);
  photosLayout->addWidget(photos_);
  connect(photos_, &W_photosDefinition::photosChanged, this, &BlockUi::acceptPhotosChanged);
  // Adding and removing photos share one slot because both change the set itself, which outdates
  // more than an edit to existing photos does.
  connect(photos_, &W_photosDefinition::photosRemoved, this, &BlockUi::acceptPhotoSetChanged);
  connect(photos_, &W_photosDefinition::photosAdded, this, &BlockUi::acceptPhotoSetChanged);

  connect(photos_->details(), &W_photoDetails::previewToggled, this, &BlockUi::requestPreview);

  connect(timer_, &QTimer::timeout, this, &BlockUi::autoUpdateStatus);
  connect(reconstructions_, &QListWidget::itemActivated, this,
          &BlockUi::activateReconstructionItem);
  connect(reconstructions_, &QListWidget::currentItemChanged, this,
          &BlockUi::currentReconstructionChanged);
  connect(reconstructions_, &QWidget::customContextMenuRequested, this,
          &BlockUi::reconstructionContextMenu);
  // These labels carry command names as link targets, and linkCommand tells them apart by that
  // text. The export label further down has a slot of its own, so its target is ignored.
  for (QLabel* label : {info_, report_, infoLimit_, atCommand_})
    connect(label, &QLabel::linkActivated, this, &BlockUi::linkCommand);
  connect(submit_, &QPushButton::clicked, this, &BlockUi::submitAT);
  connect(widget<QPushButton>(window, "block_ppbCancelAT"), &QPushButton::clicked, this,
          &BlockUi::cancelAT);
  connect(widget<QPushButton>(window, "block_ppbResetAT"), &QPushButton::clicked, this,
          &BlockUi::resetAT);
  connect(widget<QPushButton>(window, "block_ppbSubmitAgainAT"), &QPushButton::clicked, this,
          &BlockUi::submitAgainAT);
  connect(widget<QPushButton>(window, "block_ppbNewReconstruction"), &QPushButton::clicked, this,
          &BlockUi::newReconstruction);
  connect(widget<QPushButton>(window, "block_ppbDeleteReconstruction"), &QPushButton::clicked, this,
          &BlockUi::deleteCurrentReconstruction);
  connect(editControlPoints_, &QPushButton::clicked, this, &BlockUi::showEditControlPoints);
  connect(exportControlPoints_, &QLabel::linkActivated, this, &BlockUi::showExportControlPoints);

  // An optional page, hence the plain findChild instead of the fatal lookup. removeTab takes the
  // page out of the tab bar but does not delete the widget.
  if (QWidget* tiePoints = window->findChild<QWidget*>("block_tabTiePoints"))
    tabs_->removeTab(tabs_->indexOf(tiePoints));
}

BlockUi::~BlockUi() = default;

// Creates the 3D view and its details panel on the first call and returns at once on later ones,
// so gpuCapable_ is asked a single time. An empty gpuCapable_ counts as capable. Until this has
// run view3d_ and view3dDetails_ are null, so code outside the 3D tab must test them.
void BlockUi::ensure3dView() {
  if (view3d_) return;
  auto* layout = new QHBoxLayout(frame3dView_);
  layout->setContentsMargins(0, 0, 0, 0);
  view3d_ = new W_block3dView(frame3dView_, gpuCapable_ ? gpuCapable_() : true);
  layout->addWidget(view3d_);
  connect(view3d_, &W_block3dView::photosChanged, this, &BlockUi::acceptPhotosChanged);
  connect(view3d_, &W_block3dView::photosRemoved, this, &BlockUi::acceptPhotoSetChanged);
  // The view's panel is made with it, with the photo set editor's preview switch and coordinate
  // system, which the two keep in step from then on; the view gives it the block.
  W_photoDetails* editorPanel = photos_->details();
  auto* panel = view3dDetails_ = new W_photoDetails(frame3dView_);
  // The panel takes over the editor's state before its own signals are connected, so this setup
  // cannot reach requestPreview or change the editor's coordinate system.
  panel->setPreviewChecked(editorPanel->isPreviewChecked());
  panel->setCurrentSRS_direct(editorPanel->currentSRS());
  connect(panel, &W_photoDetails::previewToggled, this, &BlockUi::requestPreview);
  connect(editorPanel, &W_photoDetails::currentSRSChanged, panel,
          &W_photoDetails::setCurrentSRS_direct);
  connect(panel, &W_photoDetails::currentSRSChanged, editorPanel,
          &W_photoDetails::setCurrentSRS_direct);
  view3d_->setPhotoDetailsPanel(panel, [panel] { return panel->currentSRS(); });
  panel->show();
  connect(view3d_, &W_block3dView::detailsPhotoChanged, panel, &W_photoDetails::setPhoto);
  connect(view3d_, &W_block3dView::detailsBlockChanged, panel, &W_photoDetails::setBlock);
  connect(view3d_, &W_block3dView::detailsReadOnlyChanged, panel, &W_photoDetails::setReadOnly);
  connect(panel, &W_photoDetails::fieldsEdited, view3d_, &W_block3dView::acceptPhotoDetailChange);
  connect(panel, &W_photoDetails::currentSRSChanged, view3d_,
          &W_block3dView::acceptCurrentSRSChanged);
  // The view starts suspended; tabChanged resumes it once the block and scene are in place.
  view3d_->suspendRendering(true);
}

// The flag holds until setBlock next resets the page, even if that call is given the same block.
void BlockUi::setCancelRequested() {
  cancelRequested_ = true;
  cancelFrame_->setEnabled(false);
}

// Shows a block, an unloaded block or nothing. Slots run from here can lead back into this method,
// so a nested call is dropped: it raises the depth from 1 to 2, logs, lowers it to 1 and returns,
// and the outer call then ends at 0. Every return must lower the depth, or all later calls would
// be refused.
void BlockUi::setBlock(MasterKernel::Block* block) {
  if (++setBlockDepth > 1) {
    std::cout << "Warning: blocking recursion in BlockUi::setBlock()" << std::endl;
    --setBlockDepth;
    return;
  }
  cancelRequested_ = false;
  // Stopped first so that no status tick arrives for a null or unloaded block; neither early
  // return below starts it again.
  timer_->stop();
  // Must be set before the list is reset, because currentReconstructionChanged reports block_ as
  // the current item when no reconstruction is selected.
  block_ = block;
  reconstructions_->clear();
  currentReconstructionChanged(nullptr);
  description_->clear();
  description_->setToolTip(QString());
  propertiesCol1_->clear();
  propertiesCol2_->clear();
  headerHelp_->clear();
  if (!block) {
    if (view3d_) view3d_->setBlock(nullptr);
    if (view3dDetails_) view3dDetails_->setBlock(nullptr);
    photos_->setBlock(nullptr);
    --setBlockDepth;
    return;
  }
  title_->setText(tr("Block") + " - " + QString::fromStdString(block->name()));
  // An unloaded block stays in block_ and keeps its title, but the editors are detached from it
  // and the tabs hidden. The next loaded block shows the tabs again.
  if (!block->isLoaded()) {
    if (view3d_) view3d_->setBlock(nullptr);
    photos_->setBlock(nullptr);
    editDescription_->hide();
    description_->setText(tr("The block was unloaded."));
    tabs_->hide();
    --setBlockDepth;
    return;
  }
  atCommand_->setText(htmlLink(tr("Monitor job queue"), "CMD_MONITOR_JOB_QUEUE"));
  photos_->setReadOnly(!block->isEditable());
  photos_->setBlock(block);
  if (view3dDetails_) {
    view3dDetails_->setBlock(block);
    view3dDetails_->setReadOnly(!block->isEditable());
  }
  tabs_->show();
  // The tab index has not changed, so Qt sends no currentChanged and the 3D view must be updated
  // by hand. If another tab is in front, the view keeps its former block until tabChanged notices
  // the difference.
  if (tabs_->currentWidget() == tab3dView_) tabChanged(tabs_->currentIndex());
  editDescription_->show();
  updateGeneralInfo();
  --setBlockDepth;
}

// Sets the switch of both panels, so they agree whichever one was toggled. The user's toggle comes
// in through requestPreview, which passes it to the window services instead of calling this
// directly.
void BlockUi::setPreviewEnabled(bool enabled) {
  photos_->details()->setPreviewChecked(enabled);
  if (view3dDetails_) view3dDetails_->setPreviewChecked(enabled);
}

void BlockUi::requestPreview(bool enabled) {
  if (MainWindowServices* services = MainWindowServices::instance())
    services->setPreviewEnabled(enabled);
}

// A held lock skips this tick but leaves the timer running, so updates resume at the first tick
// after the lock count returns to 0. Direct calls to updateStatus are not held back.
void BlockUi::autoUpdateStatus() {
  const MainWindowServices* services = MainWindowServices::instance();
  if (services && services->autoUpdateLockCount() > 0) return;
  updateStatus();
}

void BlockUi::startStatusTimer() {
  const MainWindowServices* services = MainWindowServices::instance();
  // The interval is in milliseconds, so without window services the status is polled once per
  // second. Starting a running timer restarts its interval.
  timer_->start(services ? services->autoUpdateInterval() : 1000);
}

// Brings the tab being opened up to date and carries the selected photo over from the other view.
// With no current tab the index is -1 and the widget is null, which matches neither tab and only
// suspends the 3D view.
void BlockUi::tabChanged(int index) {
  if (!block_) return;
  QWidget* tab = tabs_->widget(index);
  if (tab == tab3dView_) {
    ensure3dView();
    // The block is set before the flags are read, so a scene is refreshed only if it is still
    // outdated for the right block. Rendering resumes last, once the scene is ready.
    if (view3d_->block() != block_) view3d_->setBlock(block_);
    if (view3d_->camerasOutdated || view3d_->pointsOutdated) view3d_->refreshScene();
    if (view3d_->isRenderingSuspended()) view3d_->suspendRendering(false);
    view3d_->setSelectedPhoto(photos_->currentPhoto());
    return;
  }
  if (view3d_ && !view3d_->isRenderingSuspended()) view3d_->suspendRendering(true);
  if (tab == tabPhotos_) {
    // The refresh comes before the selection, so that the photo is looked up in the current set
    // rather than in an outdated one.
    if (photos_->isOutdated()) photos_->refresh();
    if (view3d_ && view3d_->selectedPhoto()) photos_->selectPhoto(view3d_->selectedPhoto());
  }
}

// Handles photos added to or removed from the block. The sender already shows the change, so only
// the other view is marked; a direct call has no sender and marks neither. Tie points are marked
// along with the cameras because they depend on which photos exist.
void BlockUi::acceptPhotoSetChanged() {
  if (!block_) return;
  if (sender() == photos_) {
    if (view3d_) {
      view3d_->camerasOutdated = true;
      view3d_->pointsOutdated = true;
    }
  } else if (view3d_ && sender() == view3d_) {
    photos_->markOutdated();
  }
  emit thumbnailsOutdated();
  block_->setModified(true);
  emit projectChanged();
  updateGeneralInfo();
}

// Handles edits to photos that stay in the block. Unlike a change of the set, this leaves the 3D
// points and the running thumbnail work valid, so only the cameras are marked.
void BlockUi::acceptPhotosChanged() {
  if (!block_) return;
  if (sender() == photos_) {
    if (view3d_) view3d_->camerasOutdated = true;
  } else if (view3d_ && sender() == view3d_) {
    photos_->markOutdated();
  }
  block_->setModified(true);
  emit projectChanged();
  updateGeneralInfo();
}

void BlockUi::acceptControlPoints() {
  if (!block_) return;
  // Kept in a local because a receiver of showItemRequested may call setBlock and change block_
  // before the lines below run.
  MasterKernel::Block* block = block_;
  // Detaching the view makes the block comparison in tabChanged fail, so the next visit to the 3D
  // tab loads the block again with its new control points.
  if (view3d_) view3d_->setBlock(nullptr);
  emit showItemRequested(block);
  block->setModified(true);
  emit projectChanged();
}

MasterKernel::Reconstruction* BlockUi::currentReconstruction() const {
  // The cast yields null both for an empty selection and for an item of another type, so callers
  // need only one test.
  auto* item = dynamic_cast<ReconstructionListWidgetItem*>(reconstructions_->currentItem());
  return item ? item->reconstruction() : nullptr;
}

void BlockUi::currentReconstructionChanged(QListWidgetItem* item) {
  auto* entry = dynamic_cast<ReconstructionListWidgetItem*>(item);
  if (entry) {
    deleteReconstructionFrame_->setEnabled(true);
    emit currentItemRequested(entry->reconstruction());
    return;
  }
  deleteReconstructionFrame_->setEnabled(false);
  // With no entry selected the block itself becomes the window's current item. While the list is
  // hidden, for example behind another tab, nothing is reported, so clearing it does not disturb
  // the selection elsewhere.
  if (block_ && reconstructions_->isVisibleTo(window_)) emit currentItemRequested(block_);
}

void BlockUi::reconstructionContextMenu(const QPoint& position) {
  // A click on empty space opens no menu. The item found here only decides that; the actions work
  // on the list's current item.
  if (!dynamic_cast<ReconstructionListWidgetItem*>(reconstructions_->itemAt(position))) return;
  QMenu menu(reconstructions_);
  QAction* open = menu.addAction(tr("Open"), this, &BlockUi::openCurrentReconstruction);
  menu.setDefaultAction(open);
  menu.addSeparator();
  menu.addAction(tr("Clone..."), this, &BlockUi::createInheritedReconstructionFromCurrent);
  menu.addSeparator();
  menu.addAction(tr("Delete"), this, &BlockUi::deleteCurrentReconstruction);
  // The position is relative to the viewport, not to the list with its frame, so it has to be
  // mapped through the viewport.
  menu.exec(reconstructions_->viewport()->mapToGlobal(position));
}

void BlockUi::activateReconstructionItem(QListWidgetItem* item) {
  if (auto* entry = dynamic_cast<ReconstructionListWidgetItem*>(item))
    emit showItemRequested(entry->reconstruction());
}

void BlockUi::openCurrentReconstruction() {
  if (MasterKernel::Reconstruction* reconstruction = currentReconstruction())
    emit showItemRequested(reconstruction);
}

void BlockUi::createInheritedReconstructionFromCurrent() {
  if (MasterKernel::Reconstruction* reconstruction = currentReconstruction())
    emit cloneReconstructionRequested(reconstruction);
}

void BlockUi::deleteCurrentReconstruction() {
  // Only asks for the deletion; the list entry is not touched here, and its pointer must stay
  // valid as long as the entry exists.
  if (MasterKernel::Reconstruction* reconstruction = currentReconstruction())
    emit deleteReconstructionRequested(reconstruction);
}

void BlockUi::submitAT() {
  if (block_) emit submitATRequested(block_);
}

void BlockUi::cancelAT() {
  if (block_) emit cancelATRequested(block_);
}

void BlockUi::submitAgainAT() {
  if (block_) emit submitAgainATRequested(block_);
}

// Carries no block, so the receiver has to know which item is meant, and unlike its neighbours it
// is emitted even when block_ is null.
void BlockUi::resetAT() { emit removeBlockRequested(); }

void BlockUi::exportBlockToKml() {
  if (block_) emit exportKmlRequested(block_);
}

void BlockUi::exportBlock() {
  if (block_) emit exportXmlRequested(block_);
}

void BlockUi::newReconstruction() {
  if (!block_) return;
  // A directly connected receiver runs inside the emit and may open a dialog with its own event
  // loop. Stopping the timer keeps status ticks from updating the page meanwhile.
  timer_->stop();
  emit newReconstructionRequested(block_);
  startStatusTimer();
}

void BlockUi::editDescription() {
  if (block_) emit editDescriptionRequested(block_);
}

void BlockUi::showEditControlPoints() {
  if (!block_) return;
  Dlg_controlPoints editor(window_);
  // Only a block that may change takes edits; the editor of another one shows them.
  if (!editor.setBlock(block_, !block_->isEditable())) {
    // The points are edited against the block's tie points: without them there is nothing to
    // edit, and the user is told which file stands in the way.
    QMessageBox box(QMessageBox::Warning, tr("Error"),
                    tr("The control points cannot be edited: the aerotriangulation file '%1' of "
                       "the block cannot be read.")
                        .arg(QString::fromStdString(block_->atFilePath().string())),
                    QMessageBox::Ok, window_);
    // Plain text keeps characters of the path such as & or < from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return;
  }
  // The editor lives on the stack and exec blocks until it closes, so the connection ends with the
  // dialog and needs no cleanup.
  connect(&editor, &Dlg_controlPoints::exitWithChanges, this, &BlockUi::acceptControlPoints);
  editor.exec();
}

// Dispatches on the link target of a label; an unknown target is ignored. A new command needs a
// branch here and a link with exactly the same text.
void BlockUi::linkCommand(const QString& target) {
  if (target == "CMD_VIEW_AT_REPORT") {
    viewATReport();
  } else if (target == "CMD_MONITOR_JOB_QUEUE") {
    emit monitorJobQueueRequested();
  } else if (target == "CMD_REMOVE_DOWNSAMPLING") {
    if (!block_ || !block_->isEditable()) return;
    // An empty optional removes the rate altogether, which differs from setting one. The page
    // summary and the photo editor are then both refreshed, as neither is told of the change
    // otherwise.
    block_->setPhotoDownsamplingRate(std::nullopt);
    block_->setModified(true);
    emit projectChanged();
    updateGeneralInfo();
    photos_->refresh();
  }
}

void BlockUi::viewATLog() {
  // A block without an aerotriangulation has no log path to open. The dialog is centred on the
  // form's central widget when there is one and falls back to the window.
  if (!block_ || !block_->at()) return;
  QWidget* parent = window_->findChild<QWidget*>("centralwidget");
  Dlg_viewLog dialog(parent ? parent : window_, kTitleBarOnly);
  dialog.setLogFile(QString::fromStdString(block_->at()->logFilePath().string()));
  dialog.exec();
}

void BlockUi::viewATReport() {
  if (!block_ || !block_->at()) return;
  QWidget* parent = window_->findChild<QWidget*>("centralwidget");
  showReportFile(
      parent ? parent : window_,
      {QString::fromLatin1(KVT::productName()), tr("Aerotriangulation report"), QSize(800, 600)},
      block_->directory() / "ATReport.html");
}

void BlockUi::showExportControlPoints() {
  if (!block_) return;
  MasterKernel::Project* project = block_->parentProject();
  // The block name becomes a file name: no folder separator may lead elsewhere.
  const QString name = sanitizeFileName(QString::fromStdString(block_->name()), '_');
  // For a block named North in a project folder /p the dialog proposes "/p/North
  // ControlPoints.kml". The user may still choose any other path.
  const QString proposed =
      QString::fromStdString(project ? project->directory().string() : std::string()) + "/" + name +
      " ControlPoints.kml";
  const QString path =
      QFileDialog::getSaveFileName(window_, tr("Save KML file"), proposed, tr("KML file (*.kml)"));
  // Cancelling the file dialog returns an empty path, and nothing is written.
  if (path.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool written = block_->exportControlPointsToKml(path.toStdString());
  // Override cursors form a stack, so each one set must be restored once. This happens before
  // either dialog opens, which would otherwise show the wait cursor.
  QApplication::restoreOverrideCursor();
  if (written) {
    Dlg_fileCreated dialog(window_);
    dialog.setWindowTitle(QString::fromLatin1(KVT::productName()));
    dialog.setFile(path);
    dialog.exec();
  } else {
    QMessageBox::warning(window_, tr("Error"), tr("Failed to create KML file."), QMessageBox::Ok);
  }
}

}  // namespace lvx::master
