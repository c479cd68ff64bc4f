/*
 * Ties a tile list, a tag policy and a reset mode to one reset operation on a reconstruction. The
 * selection widget holds which tiles are chosen, and its change signal switches the reset button
 * on or off. The reset slots differ only in how they get the texture-only flag and all end in
 * resetSelectedTiles. That method warns about live jobs, resets by tile name, writes the tags,
 * requests a save and then reports failures.
 */
#include "master/pages/reconstruction/reset_tiles_dialog.h"

#include <QMessageBox>

#include "jobs/kernel_callbacks.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/pages/reconstruction/w_reset_tags.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/standard_boxes.h"
#include "master/toolkit/wait_cursor.h"
#include "ui_dlg_resetTiles.h"

namespace lvx::master {

using MasterKernel::InternalTile;
using MasterKernel::JobStatus;

Dlg_resetTiles::Dlg_resetTiles(QWidget* parent, MasterKernel::Reconstruction* reconstruction,
                               const std::vector<InternalTile*>& initialSelection)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      ui_(std::make_unique<Ui::dlg_resetTiles>()),
      reconstruction_(reconstruction) {
  ui_->setupUi(this);
  setStyleSheet(commonDialogStyleSheet());
  connect(ui_->ppbReset, &QToolButton::clicked, this, &Dlg_resetTiles::reset);
  selection_ = new W_internalTilesSelection(ui_->pFrameTilesSelection, reconstruction);
  ui_->pFrameTilesSelection->layout()->addWidget(selection_);
  selection_->setSelectedTiles(initialSelection);
  connect(selection_, &W_internalTilesSelection::tileSelectionChanged, this,
          &Dlg_resetTiles::handleTileSelectionChange);
  // setSelectedTiles does not emit tileSelectionChanged, so the button's first state has to be set
  // by a direct call.
  handleTileSelectionChange();
  tags_ = new W_resetTags(ui_->pFrameTagPolicy, tagPolicyTypes());
  ui_->pFrameTagPolicy->layout()->addWidget(tags_);
}

// Defined here because the unique_ptr needs the complete Ui::dlg_resetTiles, which the header only
// declares.
Dlg_resetTiles::~Dlg_resetTiles() = default;

void Dlg_resetTiles::handleTileSelectionChange() {
  ui_->ppbReset->setEnabled(!selection_->selectedTiles().empty());
}

// Index 0 of the mode box resets texture and geometry; another index resets the texture only.
void Dlg_resetTiles::reset() { resetSelectedTiles(ui_->pcbResetMode->currentIndex() != 0); }

void Dlg_resetTiles::resetTextureAndGeometry() { resetSelectedTiles(false); }

void Dlg_resetTiles::resetTextureOnly() { resetSelectedTiles(true); }

void Dlg_resetTiles::resetSelectedTiles(bool textureOnly) {
  // Taken once, so that the warning, the reset, the tags and the failure count all concern the
  // same tiles.
  const std::vector<InternalTile*> tiles = selection_->selectedTiles();
  int busy = 0;
  for (InternalTile* tile : tiles) {
    const JobStatus status = tile->jobStatus();
    if (status == JobStatus::Pending || status == JobStatus::Running) ++busy;
  }
  if (busy > 0 &&
      QMessageBox::warning(
          this, tr("Warning"),
          tr("%1 job(s) are pending or running and are going to be cancelled.").arg(busy),
          QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    accept();
    return;
  }
  std::vector<std::string> names;
  for (InternalTile* tile : tiles) names.push_back(tile->name());
  std::vector<std::string> failures;
  {
    // The enclosing block ends the wait cursor before the error box can open.
    WaitCursor wait;
    reconstruction_->resetTiles(
        names, textureOnly ? MasterKernel::ResetTexture : MasterKernel::kResetAll, &failures);
  }
  // The new tags are part of the reset: they are saved with it.
  tags_->applyTagPolicy(tiles);
  // The button is disabled for an empty selection, but the slots can also be called directly;
  // nothing is then marked or saved.
  if (!tiles.empty()) {
    reconstruction_->markBlockModified();
    MasterKernel::KernelCallbacks::requestSave();
  }
  if (!failures.empty()) {
    QStringList lines;
    for (const std::string& name : failures)
      lines << tr("Failed to reset tile %1").arg(QString::fromStdString(name));
    QMessageBox box(QMessageBox::Critical, tr("Error"),
                    tr("Failed to reset %1/%2 tile(s).").arg(failures.size()).arg(tiles.size()),
                    QMessageBox::Ok, this);
    box.setDetailedText(lines.join('\n'));
    box.exec();
  }
  accept();
}

}  // namespace lvx::master
