// The "Reference 3D model" tab of the reconstruction page: the tile list, opening a tile in the
// viewer program, resetting tiles and importing retouched tiles.

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <iostream>
#include <unordered_map>

#include "core/identity.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/reconstruction/import_retouched_tiles_dialog.h"
#include "master/pages/reconstruction/reconstruction_ui_internal.h"
#include "master/pages/reconstruction/reset_tiles_dialog.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "master/pages/reconstruction/w_reset_tags.h"
#include "master/toolkit/viewer_program.h"
#include "master/views3d/tile_inspection.h"

namespace lvx::master {

using MasterKernel::InternalTile;
using MasterKernel::JobStatus;
using MasterKernel::TileStatus;

namespace {

// Keeps the tile table in step with the reconstruction and carries out the actions offered on its
// tiles: opening, resetting, inspecting and importing retouched files. updateInternalTiles matches
// rows to tiles by the address kept under kTileRole, while tileOf goes from a row to its tile
// through the name in column 0. Context menu actions also keep names, since a tile pointer may not
// survive a new layout. Dialogs and menus run under ScopedAutoUpdateLock, so automatic updates
// don't rebuild the list beneath them.
QWidget* centralWidgetOf(QWidget* window) {
  auto* main = qobject_cast<QMainWindow*>(window);
  return main && main->centralWidget() ? main->centralWidget() : window;
}

}  // namespace

// Meant to run once per window, because a second call would connect each signal twice and run its
// handler twice. constraintModel_ must exist by then. The buttons are found by object name, so
// renaming one in the form breaks its connection at run time, not at build time.
void ReconstructionUi::connectConstraintsAndTiles(QWidget* window) {
  connect(w_->tiles, &QWidget::customContextMenuRequested, this,
          &ReconstructionUi::internalTileContextMenu);
  connect(w_->tiles, &QAbstractItemView::doubleClicked, this,
          &ReconstructionUi::openCurrentInternalTileWithViewer);
  connect(window->findChild<QPushButton*>("reconstruction_ppbImportRetouches"),
          &QPushButton::clicked, this, &ReconstructionUi::showImportRetouchesDialog);
  connect(window->findChild<QPushButton*>("reconstruction_ppbReset"), &QPushButton::clicked, this,
          &ReconstructionUi::showResetDialog);
  connect(window->findChild<QPushButton*>("reconstruction_ppbQualityControl"),
          &QPushButton::clicked, this, &ReconstructionUi::openInternalTile3dview);
  connect(w_->constraints, &QWidget::customContextMenuRequested, this,
          &ReconstructionUi::surfaceConstraintContextMenu);
  connect(constraintModel_, &QStandardItemModel::dataChanged, this,
          &ReconstructionUi::constraintsDataChanged);
  connect(window->findChild<QPushButton*>("reconstruction_ppbAddConstraintFromKML"),
          &QPushButton::clicked, this, &ReconstructionUi::addConstraintFromKML);
  connect(window->findChild<QPushButton*>("reconstruction_ppbAddConstraintFromOBJ"),
          &QPushButton::clicked, this, &ReconstructionUi::addConstraintFromOBJ);
  connect(window->findChild<QPushButton*>("reconstruction_ppbDeleteConstraint"),
          &QPushButton::clicked, this, &ReconstructionUi::deleteConstraint);
}

// Accepts an index in any column and reads column 0 of its row. The stored pointer only shows that
// the row stands for a tile: it is never dereferenced, as it may be out of date. The result is
// null for an invalid index or a row without a tile.
InternalTile* ReconstructionUi::tileOf(const QModelIndex& index) const {
  if (!reconstruction_ || !index.isValid()) return nullptr;
  const auto* tile = static_cast<const InternalTile*>(
      index.sibling(index.row(), 0).data(kTileRole).value<void*>());
  const QString name = index.sibling(index.row(), 0).data(Qt::DisplayRole).toString();
  if (!tile) return nullptr;
  // The layout may have been computed again since the row was written: the name finds the tile.
  return reconstruction_->findTile(name.toStdString());
}

InternalTile* ReconstructionUi::currentTile() const { return tileOf(w_->tiles->currentIndex()); }

void ReconstructionUi::updateInternalTiles() {
  if (!reconstruction_) return;
  Widgets& w = *w_;
  const int count = reconstruction_->tileCount();
  const QModelIndex current = w.tiles->currentIndex();
  // The current row is remembered by tile name, since a rebuild or a sort changes row numbers.
  const QString currentName =
      current.isValid() ? current.sibling(current.row(), 0).data().toString() : QString();
  const int currentColumn = current.column();

  // Rows are found by their tile: the list stays sorted as the user chose.
  std::unordered_map<const void*, int> rows;
  rows.reserve(tileModel_->rowCount());
  for (int row = 0; row < tileModel_->rowCount(); ++row)
    rows.emplace(tileModel_->item(row, 0)->data(kTileRole).value<void*>(), row);
  // The rows can be reused if the count is equal and every tile's address is in the table. With 3
  // rows and 3 tiles, one tile at a new address is enough to cause a rebuild.
  bool sameTiles = tileModel_->rowCount() == count;
  for (int i = 0; sameTiles && i < count; ++i)
    sameTiles = rows.count(&reconstruction_->tile(i)) > 0;

  int completed = 0;
  bool processed = false;
  for (int i = 0; i < count; ++i) {
    const TileStatus status = reconstruction_->tile(i).status();
    if (status == TileStatus::Completed) ++completed;
    // One tile in any state other than unprocessed is enough to enable the reset controls.
    if (status != TileStatus::Unprocessed) processed = true;
  }
  // The cells are written with the model silent and announced once: a view told of each of
  // tens of thousands of cells spends far longer than the writing.
  const QHeaderView* header = w.tiles->horizontalHeader();
  const int sortColumn = header->sortIndicatorSection();
  bool resort = false;
  // This starts as an empty range, with first above last. Changed rows widen it: rows 4 and 9 give
  // 4 to 9, announced in one signal that also covers the unchanged rows between them.
  int first = count, last = -1;
  if (!sameTiles) {
    // Removing and inserting rows happens before the model is silenced, because the view must
    // learn the new row count. Only the filling of the cells is silent.
    tileModel_->removeRows(0, tileModel_->rowCount());
    tileModel_->insertRows(0, count);
    {
      const QSignalBlocker silent(tileModel_);
      for (int i = 0; i < count; ++i) {
        const QList<QStandardItem*> row = tileRow(reconstruction_->tile(i));
        for (int column = 0; column < row.size(); ++column)
          tileModel_->setItem(i, column, row[column]);
      }
    }
    first = 0;
    last = count - 1;
    resort = true;
  } else {
    const QSignalBlocker silent(tileModel_);
    for (int i = 0; i < count; ++i) {
      // The lookup can't miss, since sameTiles has established that each tile has a row.
      const int row = rows[&reconstruction_->tile(i)];
      const int changed = refreshTileRow(*tileModel_, row, reconstruction_->tile(i));
      if (!changed) continue;
      first = std::min(first, row);
      last = std::max(last, row);
      // The result is a bit mask with one bit per column. With the table sorted by column 2, a
      // result of 5 (columns 0 and 2) contains bit 4 and asks for a new sort, while 3 (columns 0
      // and 1) doesn't.
      if (sortColumn >= 0 && (changed & (1 << sortColumn))) resort = true;
    }
  }
  // The blockers above have gone out of scope, so this signal reaches the view. With no tiles, or
  // no changed cell, the range is still empty and nothing is sent.
  if (last >= first)
    emit tileModel_->dataChanged(tileModel_->index(first, 0), tileModel_->index(last, 5));
  if (resort && sortColumn >= 0) tileModel_->sort(sortColumn, header->sortIndicatorOrder());
  if (!currentName.isEmpty()) {
    // Looked up after the sort, when the rows have their final places. If the tile no longer
    // exists, no row is made current.
    const QList<QStandardItem*> found = tileModel_->findItems(currentName, Qt::MatchExactly, 0);
    if (!found.isEmpty())
      w.tiles->setCurrentIndex(tileModel_->index(found.front()->row(), currentColumn));
  }
  w.resetFrame->setEnabled(processed);
  w.tilesInfo->setText("<p>" + pageText("%1/%2 tile(s) completed.").arg(completed).arg(count) +
                       "</p>");
}

std::unique_ptr<QMenu> ReconstructionUi::tileContextMenu(InternalTile& tile) {
  // The status is refreshed first, so the entries are enabled by what the tile has now. The caller
  // owns the returned menu.
  tile.refreshStatus();
  const bool geometry = tile.hasGeometry();
  const bool textured = tile.hasTexturedGeometry();
  auto menu = std::make_unique<QMenu>(w_->tiles);
  // The actions find their tile by name when chosen: a refresh meanwhile may rebuild the list.
  const std::string name = tile.name();
  QAction* open = menu->addAction(
      pageText("Open with %1").arg(QString::fromStdString(KVT::viewerProgramName())));
  open->setEnabled(geometry || textured);
  menu->setDefaultAction(open);
  // The name is captured by value, and the tile is looked up when the action fires. If the
  // reconstruction or the tile is gone by then, nothing happens.
  connect(open, &QAction::triggered, this, [this, name] {
    if (InternalTile* t = reconstruction_ ? reconstruction_->findTile(name) : nullptr)
      openTileWithViewer(t);
  });
  menu->addSeparator();
  QAction* reset = menu->addAction(pageText("Reset"));
  reset->setEnabled(geometry || textured);
  connect(reset, &QAction::triggered, this, [this, name] {
    if (InternalTile* t = reconstruction_ ? reconstruction_->findTile(name) : nullptr)
      resetTile(t, MasterKernel::kResetAll);
  });
  QAction* texture = menu->addAction(pageText("Reset texture only"));
  texture->setEnabled(textured);
  connect(texture, &QAction::triggered, this, [this, name] {
    if (InternalTile* t = reconstruction_ ? reconstruction_->findTile(name) : nullptr)
      resetTile(t, MasterKernel::ResetTexture);
  });
  return menu;
}

void ReconstructionUi::internalTileContextMenu(const QPoint& position) {
  InternalTile* tile = tileOf(w_->tiles->indexAt(position));
  if (!tile) return;
  const ScopedAutoUpdateLock lock;
  // The position is relative to the viewport, not to the table with its headers, so it is mapped
  // from there. The temporary menu lives until exec has returned, which is after the chosen action
  // has run.
  tileContextMenu(*tile)->exec(w_->tiles->viewport()->mapToGlobal(position));
}

void ReconstructionUi::openCurrentInternalTileWithViewer() { openTileWithViewer(currentTile()); }

void ReconstructionUi::openTileWithViewer(InternalTile* tile) {
  // A double click can arrive here without a usable current tile, so null is accepted.
  if (!tile) return;
  QStringList arguments;
  // The textured model is preferred. Bare geometry is opened with texturing switched off, and a
  // tile with neither doesn't start the viewer.
  if (tile->hasTexturedGeometry())
    arguments << QString::fromStdString(tile->texturedGeometryPath().string());
  else if (tile->hasGeometry())
    arguments << QString::fromStdString(tile->geometryPath().string()) << "--texture"
              << "OFF";
  else
    return;
  startViewerProgram(window_, QString::fromStdString(MasterKernel::viewerProgramPath().string()),
                     arguments);
}

void ReconstructionUi::resetCurrentInternalTile() {
  if (InternalTile* tile = currentTile()) resetTile(tile, MasterKernel::kResetAll);
}

void ReconstructionUi::resetCurrentInternalTileTextureOnly() {
  if (InternalTile* tile = currentTile()) resetTile(tile, MasterKernel::ResetTexture);
}

void ReconstructionUi::resetTile(InternalTile* tile, int parts) {
  bool done = false;
  {
    // The braces end the wait cursor before the refresh or the warning box.
    WaitCursor wait;
    done = tile->reset(parts);
  }
  if (done) {
    refresh();
    return;
  }
  QMessageBox::warning(window_, pageText("Warning"),
                       parts == MasterKernel::ResetTexture
                           ? pageText("Failed to reset tile texture.")
                           : pageText("Failed to reset tile."));
}

void ReconstructionUi::showResetDialog() {
  if (!reconstruction_) return;
  std::vector<InternalTile*> preselection;
  // A lone tile is preselected even when no row is current. With several tiles it is the current
  // row's, and without one the dialog starts with no preselection.
  if (reconstruction_->tileCount() == 1)
    preselection.push_back(&reconstruction_->tile(0));
  else if (InternalTile* tile = currentTile())
    preselection.push_back(tile);
  const ScopedAutoUpdateLock lock;
  Dlg_resetTiles dialog(centralWidgetOf(window_), reconstruction_, preselection);
  if (dialog.exec() == QDialog::Accepted) refresh();
}

void ReconstructionUi::showImportRetouchesDialog() {
  if (!reconstruction_) return;
  const ScopedAutoUpdateLock lock;
  QWidget* parent = centralWidgetOf(window_);
  Dlg_importRetouchedTiles dialog(parent, reconstruction_,
                                  Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  // The save is requested before the dialog opens, so it takes place even if the user then
  // cancels.
  MasterKernel::KernelCallbacks::requestSave();
  if (dialog.exec() != QDialog::Accepted || !reconstruction_) return;
  const std::vector<Dlg_importRetouchedTiles::RetouchedTile> entries = dialog.retouchedTiles();
  const int total = static_cast<int>(entries.size());
  // Counts the chosen tiles whose job is pending or running. The user is asked to confirm only
  // when there is at least one, and any answer but OK ends the import before a tile is touched.
  int busy = 0;
  for (const auto& entry : entries)
    if (InternalTile* tile = reconstruction_->findTile(entry.tileName.toStdString())) {
      const JobStatus status = tile->jobStatus();
      if (status == JobStatus::Pending || status == JobStatus::Running) ++busy;
    }
  if (busy > 0 &&
      QMessageBox::warning(window_, pageText("Warning"),
                           pageText("%1 job(s) are pending or running and are going to be "
                                    "cancelled.")
                               .arg(busy),
                           QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return;

  QProgressDialog progress(pageText("Importing %1 retouched tile(s)...").arg(total),
                           pageText("Cancel"), 0, total, parent, Qt::CustomizeWindowHint);
  progress.setWindowTitle(QCoreApplication::applicationName());
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  progress.setValue(0);
  progress.show();
  // Lets the progress window paint before the first tile is handled, while holding back user
  // input.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  int imported = 0;
  QStringList failures;
  for (const auto& entry : entries) {
    // On a modal progress dialog setValue also processes events, which is how a click on Cancel
    // gets noticed. The bar counts successful imports, so a failed tile doesn't move it.
    progress.setValue(imported);
    InternalTile* tile = reconstruction_->findTile(entry.tileName.toStdString());
    if (!tile) continue;
    const int result = tile->testTouchupFile(entry.path.toStdString(),
                                             static_cast<MasterKernel::TouchupLevel>(entry.level));
    // Zero means success here.
    if (result != 0) {
      const QString line = pageText("Failed to import retouched tile %1").arg(entry.tileName);
      std::cout << line.toStdString() << std::endl;
      failures << line;
    } else {
      ++imported;
      // The dialog has closed, but the object is still in scope, so its tag policy can be read. It
      // is applied only to tiles that were imported.
      dialog.tagPolicyWidget()->applyTagPolicy(*tile);
    }
    // Tested after a tile is finished, so cancelling doesn't interrupt one halfway, and tiles
    // already imported stay imported.
    if (progress.wasCanceled()) break;
  }
  // The block is marked and saved once for the whole batch, and not at all if nothing was
  // imported.
  if (imported > 0) {
    reconstruction_->markBlockModified();
    MasterKernel::KernelCallbacks::requestSave();
  }
  // Reaching the maximum makes the progress dialog close itself, so it is gone before the error
  // box appears.
  progress.setValue(total);
  if (imported < total) {
    // The first number is the total less the imports: 7 of 10 imported reads 3/10. The details
    // list the tiles whose import returned an error.
    QMessageBox box(
        QMessageBox::Critical, pageText("Error"),
        pageText("Failed to import %1/%2 retouched tile(s).").arg(total - imported).arg(total),
        QMessageBox::Ok, parent);
    box.setDetailedText(failures.join('\n'));
    box.exec();
  }
}

void ReconstructionUi::openInternalTile3dview() {
  if (!reconstruction_) return;
  inspectTilesIn3d(*reconstruction_);
  // The list is brought up to date only if the block counts as modified once the inspection call
  // has returned.
  if (reconstruction_->parentBlock() && reconstruction_->parentBlock()->isModified())
    updateInternalTiles();
}

}  // namespace lvx::master
