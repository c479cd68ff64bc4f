/*
 * Shows whether a reconstruction has an inter-tile colour equalization and runs the commands that
 * set or delete it. Tile counts are not kept: updateStatus and both commands take them afresh from
 * tile status and files on disk. An accepted command calls the reconstruction and, on success,
 * applies the chosen tag policy to all tiles and requests a save. Two flags carry over between
 * commands: newEqualizationSet_ closes the "new" command after a success, and settingsChanged_
 * keeps the warning shown.
 */
#include "master/pages/reconstruction/color_equalization_dialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>

#include <filesystem>
#include <string>

#include "core/identity.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "master/pages/reconstruction/w_reset_tags.h"
#include "master/toolkit/message_box.h"
#include "master/toolkit/wait_cursor.h"
#include "ui_dlg_colorEqualization.h"

namespace lvx::master {

using MasterKernel::InternalTile;
using MasterKernel::JobStatus;
using MasterKernel::TileStatus;

namespace {

// Pointers to the reconstruction's own tiles, gathered for one pass. `data` goes by the law file
// alone and `textured` by status and touch-up level, so a tile that is not Completed can be in
// `data` without counting as textured.
struct TileCounts {
  std::vector<InternalTile*> all;
  std::vector<InternalTile*> data;  // with their colour laws
  int textured = 0;
  int completed = 0;
};

// Three completed tiles, one of them at touch-up level GeometryAndTexture and two with a law file,
// give completed 3, textured 2 and two entries in `data`. A file whose existence cannot be checked
// counts as absent.
TileCounts countTiles(MasterKernel::Reconstruction& reconstruction) {
  TileCounts counts;
  const int count = reconstruction.tileCount();
  for (int i = 0; i < count; ++i) {
    InternalTile& tile = reconstruction.tile(i);
    counts.all.push_back(&tile);
    std::error_code error;
    if (std::filesystem::exists(tile.colorEqualizationPath(), error)) counts.data.push_back(&tile);
    if (tile.status() == TileStatus::Completed) {
      ++counts.completed;
      if (tile.touchupLevel() != MasterKernel::TouchupLevel::GeometryAndTexture) ++counts.textured;
    }
  }
  return counts;
}

int busyCount(const std::vector<InternalTile*>& tiles) {
  int busy = 0;
  for (const InternalTile* tile : tiles) {
    const JobStatus status = tile->jobStatus();
    if (status == JobStatus::Pending || status == JobStatus::Running) ++busy;
  }
  return busy;
}

// The existence of this one file is what updateStatus takes for a defined equalization, and its
// modification time for the creation date.
QString equalizationPath(const MasterKernel::Reconstruction& reconstruction) {
  return QString::fromStdString((reconstruction.directory() / "color_equalization.bin").string());
}

}  // namespace

Dlg_colorEqualization::Dlg_colorEqualization(QWidget* parent,
                                             MasterKernel::Reconstruction* reconstruction)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
      ui_(std::make_unique<Ui::dlg_colorEqualization>()),
      reconstruction_(reconstruction) {
  ui_->setupUi(this);
  connect(ui_->ppbNewColorEqualization, &QPushButton::clicked, this,
          &Dlg_colorEqualization::newColorEqualization);
  connect(ui_->ppbDeleteColorEqualization, &QPushButton::clicked, this,
          &Dlg_colorEqualization::deleteColorEqualization);
  updateStatus();
}

// Defined here because the unique_ptr's deleter needs the complete Ui type, which the header only
// declares.
Dlg_colorEqualization::~Dlg_colorEqualization() = default;

void Dlg_colorEqualization::updateStatus() {
  const TileCounts counts = countTiles(*reconstruction_);
  const int dataCount = static_cast<int>(counts.data.size());
  const QFileInfo file(equalizationPath(*reconstruction_));
  const bool defined = file.exists();
  QString text;
  if (defined) {
    text = "<p><b>" + tr("An inter-tile color equalization is defined.") + "</b></p>";
    const QDateTime created = file.lastModified();
    if (created.isValid())
      text += "<p>" + tr("Created:") + " " +
              QLocale::system().toString(created.toLocalTime(), QLocale::ShortFormat) + "</p>";
  } else {
    text = "<p><b>" + tr("No inter-tile color equalization is defined.") + "</b></p>";
  }
  ui_->pFrameDeleteColorEqualization->setEnabled(defined);
  // Fewer than two tiles explains why nothing can be started; two or more gives the offer, left
  // out once a new equalization has been set.
  if (dataCount < 2)
    text += "<p>" +
            tr("Inter-tile color equalization requires multiple textured tiles in order to be "
               "launched.") +
            "</p>";
  else if (!newEqualizationSet_)
    text += "<p>" +
            tr("You can create a new inter-tile color equalization involving %1 tiles.")
                .arg(dataCount) +
            "</p>";
  // With 3 textured tiles and 2 law files, 1 tile is reported. The product name is escaped because
  // the label text is HTML.
  if (dataCount < counts.textured)
    text += "<p><u>" + tr("Warning:") + "</u> " +
            tr("%1 textured tile(s) have been processed before %2 version 3 and need to be "
               "recomputed to be taken into account by color equalization. Please, reset tiles "
               "(\"Texture only\" mode) and perform a new textured production to upgrade them.")
                .arg(counts.textured - dataCount)
                .arg(QString::fromStdString(KVT::productName()).toHtmlEscaped()) +
            "</p>";
  ui_->plblStatus->setText(text);
  ui_->pFrameNewColorEqualization->setEnabled(!newEqualizationSet_ && dataCount >= 2);
  // settingsChanged_ is not set back to false, so the warning stays for the life of the dialog.
  ui_->pFrameWarning->setVisible(settingsChanged_);
}

namespace {

// The tags of the reset tiles are saved with the reset.
void applyAndSave(const W_resetTags& tags, MasterKernel::Reconstruction& reconstruction,
                  const std::vector<InternalTile*>& tiles) {
  // The save is requested last so that it takes in the new tags and the modified mark.
  tags.applyTagPolicy(tiles);
  reconstruction.markBlockModified();
  MasterKernel::KernelCallbacks::requestSave();
}

}  // namespace

void Dlg_colorEqualization::newColorEqualization() {
  newEqualizationSet_ = false;
  const TileCounts counts = countTiles(*reconstruction_);
  // Checked on a fresh count, since law files may have come or gone after the last updateStatus
  // enabled the button.
  if (counts.data.size() < 2) {
    QMessageBox::warning(this, tr("Warning"),
                         tr("Minimum 2 tiles with texture information are required to perform "
                            "inter-tile color equalization."));
    return;
  }
  QString informative =
      tr("%1 tile(s) contain texture information and will be used for the color equalization.")
          .arg(counts.data.size());
  if (counts.completed > 0)
    informative += "\n" + tr("%1 tile(s) are completed and corresponding textures will be lost.")
                              .arg(counts.completed);
  if (const int busy = busyCount(counts.data); busy > 0)
    informative +=
        "\n" + tr("%1 jobs(s) are pending or running and are going to be cancelled.").arg(busy);
  Dlg_customMessageBox box(this);
  box.setText(tr("Do you want to set a new color equalization?"));
  box.setInformativeText(informative);
  auto* tags = new W_resetTags(nullptr, tagPolicyTypes());
  box.setOptionsWidget(tags);
  if (box.exec() != QDialog::Accepted) return;
  bool computed = false;
  std::string failure;
  {
    // The braces end the wait cursor before an error box can open.
    WaitCursor wait;
    computed = reconstruction_->computeColorEqualization(&failure);
  }
  // Three outcomes: success tags the tiles, including those without colour laws, and closes the
  // "new" command; a failure with a text is shown and leaves the warning as it was; a failure
  // without a text tags nothing but still turns the warning on.
  if (computed) {
    applyAndSave(*tags, *reconstruction_, counts.all);
    newEqualizationSet_ = true;
  } else if (!failure.empty()) {
    // Refused before anything changed: no new setting to announce. The text names files.
    QMessageBox box(QMessageBox::Warning, tr("Error"), QString::fromStdString(failure),
                    QMessageBox::Ok, this);
    // Automatic format detection could take a "<" in a file name for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    updateStatus();
    return;
  }
  settingsChanged_ = true;
  updateStatus();
}

void Dlg_colorEqualization::deleteColorEqualization() {
  const TileCounts counts = countTiles(*reconstruction_);
  QString informative;
  if (counts.completed > 0)
    informative = tr("%1 tile(s) are completed and corresponding textures will be lost.")
                      .arg(counts.completed);
  if (const int busy = busyCount(counts.all); busy > 0)
    informative +=
        "\n" + tr("%1 job(s) are pending or running and are going to be cancelled.").arg(busy);
  Dlg_customMessageBox box(this);
  box.setText(tr("Do you really want to remove the current color equalization?"));
  box.setInformativeText(informative);
  auto* tags = new W_resetTags(nullptr, tagPolicyTypes());
  box.setOptionsWidget(tags);
  if (box.exec() != QDialog::Accepted) return;
  // Cleared only after the user accepts, which makes a new equalization available again if two
  // tiles still have their laws.
  newEqualizationSet_ = false;
  bool deleted = false;
  {
    WaitCursor wait;
    deleted = reconstruction_->deleteColorEqualization();
  }
  // Tags change only when the deletion succeeded; the warning and the status are updated either
  // way.
  if (deleted) applyAndSave(*tags, *reconstruction_, counts.all);
  settingsChanged_ = true;
  updateStatus();
}

}  // namespace lvx::master
