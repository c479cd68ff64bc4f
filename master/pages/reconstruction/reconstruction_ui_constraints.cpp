// The "Reconstruction constraints" tab of the reconstruction page: surface constraints from OBJ
// meshes or KML polygons, their names, descriptions and resolutions.

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <cmath>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "master/pages/reconstruction/reconstruction_ui_internal.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "master/pages/reconstruction/w_reset_tags.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/message_box.h"
#include "ui_dlg_surfaceConstraintOptions.h"
#include "viewer/kml_meshes.h"

namespace lvx::master {

using MasterKernel::InternalTile;
using MasterKernel::JobStatus;
using MasterKernel::SurfaceConstraint;

namespace {

// Every cell of a row stores its constraint's address under this role, as a plain void pointer.
// Qt::UserRole and above are free for applications, so the role does not collide with the display
// or edit data.
constexpr int kConstraintRole = Qt::UserRole + 1;

// Gives the parent for the custom boxes and the options dialog. It falls back to the window itself
// when that is not a QMainWindow or has no central widget.
QWidget* centralWidgetOf(QWidget* window) {
  auto* main = qobject_cast<QMainWindow*>(window);
  return main && main->centralWidget() ? main->centralWidget() : window;
}

QString projectDirectory(MasterKernel::Reconstruction& reconstruction) {
  MasterKernel::Project* project = reconstruction.project();
  return project ? QString::fromStdString(project->directory().string()) : QString();
}

// The tiles a constraint meets and how many of them are processed or busy.
struct ConstraintTiles {
  // Pointers to tiles the reconstruction owns, so the list is only good as long as those tiles
  // exist.
  std::vector<InternalTile*> tiles;
  int processed = 0;
  int busy = 0;
};

// The two counts are independent, because a processed tile whose job is pending again adds to
// both. With four tiles met, two of them processed and one of these two also running, the result
// is processed 2 and busy 1.
ConstraintTiles tilesOf(MasterKernel::Reconstruction& reconstruction,
                        SurfaceConstraint& constraint) {
  ConstraintTiles result;
  WaitCursor wait;
  result.tiles = reconstruction.tilesAffectedByConstraint(constraint);
  for (InternalTile* tile : result.tiles) {
    if (tile->isProcessed()) ++result.processed;
    const JobStatus status = tile->jobStatus();
    if (status == JobStatus::Pending || status == JobStatus::Running) ++result.busy;
  }
  return result;
}

// Builds the informative text of the add and delete boxes. `busyText` must hold a %1 for the
// number of busy tiles. A line whose count is zero is left out, so 5 tiles with 2 processed and 0
// busy give the first sentence and the loss warning, but nothing about jobs.
QString consequences(const ConstraintTiles& tiles, const char* busyText) {
  QString text = pageText("This surface constraint intersects %1 tile(s).").arg(tiles.tiles.size());
  if (tiles.processed > 0)
    text += "\n" + pageText(
                       "%1 tile(s) are completed or partially completed.\nCorresponding "
                       "reconstructions will be lost.")
                       .arg(tiles.processed);
  if (tiles.busy > 0) text += "\n" + pageText(busyText).arg(tiles.busy);
  return text;
}

}  // namespace

// Works from an index in any column, because it reads the address from column 0 of the same row.
// The stored pointer is only compared with the constraints held now and is not dereferenced, so a
// row that outlived its constraint can give null. Callers use it again after each dialog for that
// reason.
SurfaceConstraint* ReconstructionUi::constraintOf(const QModelIndex& index) const {
  if (!reconstruction_ || !index.isValid()) return nullptr;
  auto* constraint = static_cast<SurfaceConstraint*>(
      index.sibling(index.row(), 0).data(kConstraintRole).value<void*>());
  // Only a constraint the reconstruction still holds.
  for (const auto& item : reconstruction_->constraints().items)
    if (item.get() == constraint) return constraint;
  return nullptr;
}

void ReconstructionUi::updateConstraints() {
  // Rebuilding must not look like a user's edit, so the model emits nothing until the function
  // returns.
  const QSignalBlocker blocker(constraintModel_);
  // Clearing a QStandardItemModel drops its header labels too, so they are set again on each
  // rebuild, even when there is no reconstruction and the list stays empty.
  constraintModel_->clear();
  constraintModel_->setHorizontalHeaderLabels(
      {pageText("Name"), pageText("Type"), pageText("Description")});
  if (reconstruction_) {
    for (const auto& item : reconstruction_->constraints().items) {
      const QVariant address = QVariant::fromValue(static_cast<void*>(item.get()));
      QList<QStandardItem*> row{new QStandardItem(QString::fromStdString(item->name)),
                                new QStandardItem(pageText("Surface constraint")),
                                new QStandardItem(QString::fromStdString(item->description))};
      row[0]->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
      // The type is fixed text, so only the name and the description can be edited in place.
      row[1]->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      row[2]->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
      for (QStandardItem* cell : row) cell->setData(address, kConstraintRole);
      constraintModel_->appendRow(row);
    }
  }
  // The view saw no signal while the model was rebuilt.
  w_->constraints->reset();
}

// Writes an in-place edit back to the constraint. Only the top left cell is looked at, which is
// enough for an edit of a single cell.
void ReconstructionUi::constraintsDataChanged(const QModelIndex& topLeft, const QModelIndex&) {
  // The edited cell's own row: the current row may already be another one when the edit ends.
  SurfaceConstraint* constraint = constraintOf(topLeft);
  if (!constraint) return;
  const std::string text = topLeft.data(Qt::DisplayRole).toString().toStdString();
  if (topLeft.column() == 0) constraint->name = text;
  if (topLeft.column() == 2) constraint->description = text;
  reconstruction_->markBlockModified();
}

// The caller owns the menu and runs it. Its actions go through the same slots as the rest of the
// page, and these work on the current row, so an action first has to make its constraint's row
// current.
std::unique_ptr<QMenu> ReconstructionUi::constraintContextMenu(SurfaceConstraint& constraint) {
  auto menu = std::make_unique<QMenu>(w_->constraints);
  const SurfaceConstraint* target = &constraint;
  // The actions act on the constraint the menu was opened for, if it still exists.
  const auto current = [this, target] {
    // The rows may have been rebuilt since the menu was opened, so the constraint is searched for
    // by its address and not by a remembered row number. When no row matches, the action does
    // nothing.
    for (int row = 0; row < constraintModel_->rowCount(); ++row)
      if (constraintOf(constraintModel_->index(row, 0)) == target) {
        w_->constraints->setCurrentIndex(constraintModel_->index(row, 0));
        return true;
      }
    return false;
  };
  QAction* options = menu->addAction(pageText("Options..."));
  menu->setDefaultAction(options);
  connect(options, &QAction::triggered, this, [this, current] {
    if (current()) showSurfaceConstraintOptions();
  });
  menu->addSeparator();
  connect(menu->addAction(pageText("Delete...")), &QAction::triggered, this, [this, current] {
    if (current()) deleteConstraint();
  });
  return menu;
}

void ReconstructionUi::surfaceConstraintContextMenu(const QPoint& position) {
  QModelIndex index = w_->constraints->indexAt(position);
  // A request away from any row applies to the current row.
  if (!index.isValid()) index = w_->constraints->currentIndex();
  SurfaceConstraint* constraint = constraintOf(index);
  if (!constraint) return;
  const ScopedAutoUpdateLock lock;
  // The temporary that owns the menu lives until the end of this statement, so the menu exists for
  // as long as exec() runs.
  constraintContextMenu(*constraint)->exec(w_->constraints->viewport()->mapToGlobal(position));
}

namespace {

// Prepares a constraint without geometry, which the caller then fills. For "site.v2.obj" the name
// is "site.v2", as only the last suffix is cut, while the description quotes the whole file name.
std::unique_ptr<SurfaceConstraint> newConstraint(MasterKernel::Reconstruction& reconstruction,
                                                 const QString& path) {
  auto constraint = std::make_unique<SurfaceConstraint>();
  const QFileInfo file(path);
  constraint->name = file.completeBaseName().toStdString();
  constraint->description =
      QStringLiteral("Imported from file '%1'").arg(file.fileName()).toStdString();
  double minimum = 0, median = 0, maximum = 0;
  // The median resolution of the parent block is the starting value, and the user can change it in
  // the options. Without a parent block it stays 0.
  if (reconstruction.parentBlock())
    reconstruction.parentBlock()->resolutions(minimum, median, maximum);
  constraint->resolution = median;
  return constraint;
}

}  // namespace

void ReconstructionUi::addConstraintFromOBJ() {
  if (!reconstruction_) return;
  const ScopedAutoUpdateLock lock;
  const QString path = QFileDialog::getOpenFileName(window_, pageText("Open OBJ file"),
                                                    projectDirectory(*reconstruction_),
                                                    pageText("OBJ file") + " (*.obj)");
  // The file dialog runs its own event loop, during which the page may have been set to no
  // reconstruction, so the pointer is tested again.
  if (path.isEmpty() || !reconstruction_) return;
  std::unique_ptr<SurfaceConstraint> constraint = newConstraint(*reconstruction_, path);
  // The mesh is loaded in place inside the constraint. If loading fails, the early return destroys
  // the constraint with it and the reconstruction is untouched.
  constraint->meshes.emplace_back();
  bool loaded = false;
  {
    WaitCursor wait;
    loaded = constraint->meshes.back().loadMesh(path.toStdString());
  }
  if (!loaded) {
    QMessageBox::warning(window_, pageText("Warning"), pageText("Failed to load mesh."));
    return;
  }
  addConstraint(std::move(constraint));
}

void ReconstructionUi::addConstraintFromKML() {
  if (!reconstruction_) return;
  const ScopedAutoUpdateLock lock;
  const QString path = QFileDialog::getOpenFileName(window_, pageText("Open KML file"),
                                                    projectDirectory(*reconstruction_),
                                                    pageText("KML file") + " (*.kml)");
  if (path.isEmpty() || !reconstruction_) return;
  std::vector<MasterKernel::Polygon3d> polygons;
  // The polygons are requested in the reconstruction's internal SRS. A file that loads but holds
  // no polygon is reported in the same way as one that cannot be read.
  if (!MasterKernel::loadKmlPolygons3d(polygons, path.toStdString(),
                                       reconstruction_->internalSRS()) ||
      polygons.empty()) {
    QMessageBox::warning(window_, pageText("Warning"), pageText("Failed to load file."));
    return;
  }
  std::unique_ptr<SurfaceConstraint> constraint = newConstraint(*reconstruction_, path);
  std::vector<std::unique_ptr<KVT::Mesh>> meshes;
  lvx::viewer::polygonsToMeshes(polygons, meshes);
  // All meshes made from the file go into one constraint, so they share its name, description and
  // resolution.
  for (std::unique_ptr<KVT::Mesh>& mesh : meshes) {
    constraint->meshes.emplace_back();
    constraint->meshes.back().setMesh(std::move(mesh));
  }
  addConstraint(std::move(constraint));
}

// Common end of both imports. It needs a reconstruction, which both callers have checked, and it
// owns the constraint until the import; refusing or cancelling simply destroys it.
void ReconstructionUi::addConstraint(std::unique_ptr<SurfaceConstraint> constraint) {
  const ConstraintTiles tiles = tilesOf(*reconstruction_, *constraint);
  if (tiles.tiles.empty()) {
    QMessageBox::warning(window_, pageText("Warning"),
                         pageText("Cannot add surface constraint because it does not intersect "
                                  "the reconstruction."));
    return;
  }
  Dlg_customMessageBox box(centralWidgetOf(window_));
  box.setText(pageText("Do you want to add this surface constraint?"));
  box.setInformativeText(
      consequences(tiles, "%1 jobs(s) are pending or running and are going to be cancelled."));
  auto* tags = new W_resetTags(nullptr, tagPolicyTypes());
  box.setOptionsWidget(tags);
  if (box.exec() != QDialog::Accepted || !reconstruction_) return;
  // The tag policy is applied to the tiles found before the question, and before the import
  // changes the reconstruction.
  tags->applyTagPolicy(tiles.tiles);
  {
    WaitCursor wait;
    reconstruction_->importConstraint(std::move(constraint));
  }
  refresh();
}

void ReconstructionUi::deleteConstraint() {
  SurfaceConstraint* constraint = constraintOf(w_->constraints->currentIndex());
  if (!constraint) return;
  const ScopedAutoUpdateLock lock;
  const ConstraintTiles tiles = tilesOf(*reconstruction_, *constraint);
  Dlg_customMessageBox box(centralWidgetOf(window_));
  box.setText(pageText("Do you really want to remove this surface constraint?"));
  box.setInformativeText(
      consequences(tiles, "%1 job(s) are pending or running and are going to be cancelled."));
  auto* tags = new W_resetTags(nullptr, tagPolicyTypes());
  box.setOptionsWidget(tags);
  // The deletion goes ahead only if the current row still leads to the constraint the question was
  // about. A changed selection or a vanished constraint counts as a cancel.
  if (box.exec() != QDialog::Accepted ||
      constraintOf(w_->constraints->currentIndex()) != constraint)
    return;
  tags->applyTagPolicy(tiles.tiles);
  {
    WaitCursor wait;
    reconstruction_->deleteConstraint(constraint);
  }
  // The rows still carry the address of the deleted constraint until this rebuilds them.
  refresh();
}

void ReconstructionUi::showSurfaceConstraintOptions() {
  SurfaceConstraint* constraint = constraintOf(w_->constraints->currentIndex());
  if (!constraint) return;
  const ScopedAutoUpdateLock lock;
  QDialog dialog(centralWidgetOf(window_),
                 Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  Ui::dlg_surfaceConstraintOptions form;
  form.setupUi(&dialog);
  dialog.setStyleSheet(commonDialogStyleSheet());
  dialog.setWindowTitle(QApplication::applicationName());
  form.plblResolution->setText(
      pageText("Resolution") +
      QStringLiteral(" (%1):").arg(reconstruction_->isGeoreferenced() ? "meters" : "units"));
  // Six significant digits are shown, so a stored 0.0123456789 appears as 0.0123457. Reading the
  // field back without checking its modified flag would take that rounding for an edit.
  form.pleResolution->setText(QString::number(constraint->resolution, 'g', 6));
  form.pleResolution->setModified(false);
  auto* tags = new W_resetTags(form.pFrameTagPolicy, tagPolicyTypes());
  form.pFrameTagPolicy->layout()->addWidget(tags);
  // The dialog is shown again, with the typed text kept, until the value is valid or the user
  // cancels. An untouched field leaves the loop without being checked.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return;
    if (!form.pleResolution->isModified()) break;
    bool number = false;
    const double value = QLocale::c().toDouble(form.pleResolution->text().trimmed(), &number);
    // The parser also accepts "nan" and "inf" as numbers: the comparison with 0 rejects the first
    // and isfinite the second.
    if (number && value > 0 && std::isfinite(value)) break;
    QMessageBox::warning(&dialog, pageText("Warning"),
                         pageText("The resolution must be a number greater than 0."));
  }
  // The constraint may have gone while the dialog was open.
  constraint = constraintOf(w_->constraints->currentIndex());
  if (!constraint) return;
  // Counted only now, because jobs may have started or ended while the dialog was open.
  const ConstraintTiles tiles = tilesOf(*reconstruction_, *constraint);
  if (tiles.busy > 0 &&
      QMessageBox::warning(window_, pageText("Warning"),
                           pageText("%1 job(s) are pending or running and are going to be "
                                    "cancelled.")
                               .arg(tiles.busy),
                           QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  // An untouched field is no change, whatever digits the stored value has beyond those shown.
  if (!form.pleResolution->isModified()) return;
  const double resolution = QLocale::c().toDouble(form.pleResolution->text().trimmed());
  // Typing the stored value again is no change either, so no tile is touched.
  if (resolution == constraint->resolution) return;
  tags->applyTagPolicy(tiles.tiles);
  // A new resolution is applied by replacing the constraint. The copy must be taken first, since
  // deleting ends the life of the original.
  std::unique_ptr<SurfaceConstraint> copy = constraint->clone();
  copy->resolution = resolution;
  {
    WaitCursor wait;
    reconstruction_->deleteConstraint(constraint);
    reconstruction_->importConstraint(std::move(copy));
  }
  // The replacement lives at another address, so the rows have to be rebuilt before they can find
  // it.
  updateConstraints();
}

}  // namespace lvx::master
