// The selection panel, tags and descriptions, selection files and tag statistics of the tile
// inspection dialog.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/message_box.h"
#include "master/toolkit/report_viewer.h"
#include "master/toolkit/text_elision.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "ui_dlg_internalTiles3dView.h"
#include "viewer/tag_icon.h"

namespace lvx::master {

namespace {

// Serves as display text and as a marker: updateSelectionPanel writes it where the selected tiles
// differ, and editTag and editDescription ignore it when it comes back. Fetching it here keeps the
// translated text identical in all these places.
QString multipleValues() { return Dlg_internalTiles3dView::tr("Multiple values"); }

}  // namespace

// Reads the value being edited, which may not be in the tile yet: saveTagsModifications transfers
// the entries. A tile without an entry gives an empty string, the same as an untagged one.
QString Dlg_internalTiles3dView::editedTag(const MasterKernel::InternalTile* tile) const {
  const TileEditEntry* entry = edits_.find(tile);
  return entry ? entry->tag : QString();
}

QString Dlg_internalTiles3dView::editedDescription(const MasterKernel::InternalTile* tile) const {
  const TileEditEntry* entry = edits_.find(tile);
  return entry ? entry->description : QString();
}

// Start folder for the file dialogs; empty when the reconstruction, its block or the project is
// absent.
QString Dlg_internalTiles3dView::projectFolder() const {
  if (!reconstruction_ || !reconstruction_->parentBlock()) return {};
  MasterKernel::Project* project = reconstruction_->parentBlock()->project();
  return project ? QString::fromStdString(project->directory().string()) : QString();
}

// The flag, the Save action and the title mark change together here, so modified_ should not be
// assigned on its own.
void Dlg_internalTiles3dView::setModified(bool modified) {
  modified_ = modified;
  saveAction_->setEnabled(modified);
  setTitleModifiedMark(this, modified);
}

// Fills the panel from the selected entries, showing a common value where all agree and "Multiple
// values" where they differ. The panel's signals are disconnected meanwhile, so that filling the
// fields does not count as an edit by the user; a return added in between would leave them
// disconnected.
void Dlg_internalTiles3dView::updateSelectionPanel() {
  connectPanel(false);
  QComboBox* combo = ui_->pcbTagEdition;
  const int multipleIndex =
      combo->findText(multipleValues(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  std::vector<const TileEditEntry*> selected;
  for (const TileEditEntry& entry : edits_.entries())
    if (entry.selected) selected.push_back(&entry);
  if (!selected.empty()) {
    QStringList names;
    bool sameLevel = true, sameTag = true, sameDescription = true;
    // Comparing each entry with the first is enough to know whether all agree: tags A, A, B make
    // sameTag false at the third. The description and the retouching level are judged separately,
    // so one may be common while another is not.
    const TileEditEntry& first = *selected.front();
    for (const TileEditEntry* entry : selected) {
      names << tileLabel(*entry->tile);
      sameLevel &= entry->tile->touchupLevel() == first.tile->touchupLevel();
      sameTag &= entry->tag == first.tag;
      sameDescription &= entry->description == first.description;
    }
    const QString text = names.join(QStringLiteral(", "));
    bool cut = false;
    QLineEdit* name = ui_->pleTileName;
    name->setText(elideToWidth(text, name->font(), name->width(), &cut));
    if (cut) {
      // The full list goes into the tooltip only when the field could not show it. The div makes
      // Qt read the tooltip as rich text, so the names are escaped to appear as written.
      name->setToolTip(QStringLiteral("<div>") + text.toHtmlEscaped() + QStringLiteral("</div>"));
      name->setCursorPosition(0);
    } else {
      name->setToolTip(QString());
    }
    ui_->pleTileRetouching->setText(
        sameLevel ? retouchingLevelName(static_cast<int>(first.tile->touchupLevel()))
                  : multipleValues());
    if (sameTag) {
      // A leftover "Multiple values" item would offer a choice that does nothing.
      if (multipleIndex >= 0) combo->removeItem(multipleIndex);
      combo->setCurrentIndex(tagComboIndex(first.tag));
    } else if (multipleIndex >= 0) {
      combo->setCurrentIndex(multipleIndex);
    } else {
      // The marker is appended at the end, leaving the indexes of the real tags unchanged; editTag
      // relies on this position when it removes the last item.
      combo->addItem(multipleValues());
      combo->setCurrentIndex(combo->count() - 1);
    }
    description_->setPlainText(sameDescription ? first.description : multipleValues());
  } else {
    ui_->pleTileName->clear();
    ui_->pleTileName->setToolTip(QString());
    ui_->pleTileRetouching->clear();
    if (multipleIndex >= 0) combo->removeItem(multipleIndex);
    combo->setCurrentIndex(0);
    description_->clear();
  }
  const bool any = !selected.empty();
  for (QWidget* widget :
       {static_cast<QWidget*>(ui_->lblTag), static_cast<QWidget*>(combo),
        static_cast<QWidget*>(ui_->lblDescription), static_cast<QWidget*>(description_)})
    widget->setEnabled(any);
  // Hands the keyboard back to the 3D frame, so this method must not run on each keystroke in the
  // description field.
  ui_->pFrame3d->setFocus();
  countLabel_->setText(
      selectedTilesText(static_cast<int>(selected.size()), static_cast<int>(edits_.size())));
  connectPanel(true);
}

// Gives the tag to all selected entries and recolours their tiles at once; the tiles' stored tags
// wait for the save. Text equal to the marker is no choice of a tag and changes nothing.
void Dlg_internalTiles3dView::editTag(const QString& text) {
  if (text == multipleValues()) return;
  const QString tag = storedTag(text);
  for (TileEditEntry& entry : edits_.entries()) {
    if (!entry.selected) continue;
    entry.tag = tag;
    // A tile that has no group in the scene still receives the tag; only the recolouring is
    // skipped.
    if (osg::Group* group = tileGroup(entry.tile)) {
      applyTileColors(entry.tile, *group);
      updateTileMasks(*group, true, true);
    }
  }
  setModified(true);
  QComboBox* combo = ui_->pcbTagEdition;
  // Once a real tag is chosen, a list longer than seven items loses its last one, unless that item
  // is current. The panel is disconnected around the removal so that it does not come back as
  // another edit.
  if (combo->count() > 7 && combo->currentIndex() != combo->count() - 1) {
    connectPanel(false);
    combo->removeItem(combo->count() - 1);
    connectPanel(true);
  }
}

// Slot for the context menu: the triggering action carries the index of the tag type in its data.
// A call that does not come from an action's signal has no such sender and is ignored.
void Dlg_internalTiles3dView::editTag() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  const int index = action->data().toInt();
  const auto& types = tileTagTypes();
  if (index < 0 || index >= static_cast<int>(types.size())) return;
  editTag(types[static_cast<std::size_t>(index)].name);
  // The tag was set without the combo box, which still shows the former value until the panel is
  // refreshed.
  updateSelectionPanel();
}

// Stores the text in all selected entries. It does not refresh the panel, since that would rewrite
// the field being typed in and move the focus away.
void Dlg_internalTiles3dView::editDescription() {
  const QString text = description_->toPlainText();
  if (text == multipleValues()) return;
  for (TileEditEntry& entry : edits_.entries())
    if (entry.selected) entry.description = text;
  setModified(true);
}

// Opens only over a selected tile, because the chosen tag goes to the whole selection and not just
// to the tile under the cursor.
void Dlg_internalTiles3dView::tileContextMenu(const QPoint& at) {
  if (!hovered_ || !isTileSelected(hovered_)) return;
  QMenu menu(this);
  const auto& types = tileTagTypes();
  QAction* clear = menu.addAction(tr("Clear tag"));
  clear->setData(0);
  // editTag has two overloads; the empty qOverload picks the one without arguments, which reads
  // the index from the sender.
  connect(clear, &QAction::triggered, this, qOverload<>(&Dlg_internalTiles3dView::editTag));
  menu.addSeparator();
  // Starts at 1 because type 0 stands for no tag and already has its own entry, "Clear tag".
  for (std::size_t k = 1; k < types.size(); ++k) {
    QAction* set =
        menu.addAction(viewer::tagIcon(types[k].colour), tr("Set tag to %1").arg(types[k].name));
    set->setData(static_cast<int>(k));
    connect(set, &QAction::triggered, this, qOverload<>(&Dlg_internalTiles3dView::editTag));
  }
  menu.exec(ui_->pFrame3d->mapToGlobal(at));
}

// Rebuilt from the entries on each call, so a tag given but not saved yet is already offered. Tags
// that no tile carries are listed but disabled.
void Dlg_internalTiles3dView::showMenuSelectByTags() {
  tagsMenu_->clear();
  const auto& types = tileTagTypes();
  for (std::size_t k = 0; k < types.size(); ++k) {
    // Type 0 has a name to display, but untagged entries hold an empty string, so that is what
    // must be compared.
    const QString tag = k == 0 ? QString() : types[k].name;
    QAction* action = k == 0
                          ? tagsMenu_->addAction(types[k].name)
                          : tagsMenu_->addAction(viewer::tagIcon(types[k].colour), types[k].name);
    bool present = false;
    for (const TileEditEntry& entry : edits_.entries()) present |= entry.tag == tag;
    action->setEnabled(present);
    connect(action, &QAction::triggered, this, &Dlg_internalTiles3dView::selectByTag);
    if (k == 0) tagsMenu_->addSeparator();
  }
}

// Adds the matching tiles to the current selection instead of replacing it, unlike the two loaders
// from files. The tag is recovered from the action's text by storedTag.
void Dlg_internalTiles3dView::selectByTag() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  const QString tag = storedTag(action->text());
  for (TileEditEntry& entry : edits_.entries())
    if (!entry.selected && entry.tag == tag) selectTile(entry.tile);
  updateSelectionPanel();
}

void Dlg_internalTiles3dView::showMenuSelectByRetouchingLevel() {
  retouchingMenu_->clear();
  for (int level = 0; level < 3; ++level) {
    QAction* action = retouchingMenu_->addAction(retouchingLevelName(level));
    action->setData(level);
    bool present = false;
    for (const TileEditEntry& entry : edits_.entries())
      present |= static_cast<int>(entry.tile->touchupLevel()) == level;
    action->setEnabled(present);
    connect(action, &QAction::triggered, this, &Dlg_internalTiles3dView::selectByTouchUpLevel);
  }
}

void Dlg_internalTiles3dView::selectByTouchUpLevel() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action || !reconstruction_) return;
  const int data = action->data().toInt();
  // Levels 0 and 1 are taken as they are and any other number becomes 2, so the result stays
  // within the three levels the menu offers.
  const int level = data == 0 || data == 1 ? data : 2;
  for (TileEditEntry& entry : edits_.entries())
    if (static_cast<int>(entry.tile->touchupLevel()) == level) selectTile(entry.tile);
  updateSelectionPanel();
}

// Replaces the selection with the tiles found through a KML file. When none come back, the present
// selection is kept.
void Dlg_internalTiles3dView::selectTilesFromKML() {
  if (!reconstruction_) return;
  std::vector<MasterKernel::InternalTile*> tiles;
  // The qualified name is needed: inside the class, the plain name would find this member and hide
  // the free function.
  lvx::master::selectTilesFromKML(this, projectFolder(), *reconstruction_, tiles);
  if (tiles.empty()) return;
  clearTileSelection(false);
  for (MasterKernel::InternalTile* tile : tiles) selectTile(tile);
  updateSelectionPanel();
}

// Replaces the selection with the tiles named in a file, ignoring case. Names that match no tile
// are passed over, so a list with only unknown names leaves nothing selected, while an empty list
// keeps the selection.
void Dlg_internalTiles3dView::selectTilesFromTxt() {
  if (!reconstruction_) return;
  QStringList names;
  loadTileSelection(this, names, projectFolder());
  if (names.isEmpty()) return;
  clearTileSelection(false);
  for (const QString& name : names)
    for (TileEditEntry& entry : edits_.entries())
      if (name.compare(QString::fromStdString(entry.tile->name()), Qt::CaseInsensitive) == 0)
        selectTile(entry.tile);
  updateSelectionPanel();
}

void Dlg_internalTiles3dView::exportTilesSelectionToTxt() {
  if (!reconstruction_) return;
  QStringList names;
  for (MasterKernel::InternalTile* tile : edits_.selectedTiles())
    names << QString::fromStdString(tile->name());
  saveTileSelection(this, names, projectFolder());
}

void Dlg_internalTiles3dView::exportTilesSelectionToKML() {
  if (!reconstruction_) return;
  const QString path = QFileDialog::getSaveFileName(this, tr("Choose KML file name"),
                                                    projectFolder() + QStringLiteral("/tiles.kml"),
                                                    tr("KML file") + QStringLiteral(" (*.kml)"));
  if (path.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<const MasterKernel::InternalTile*> tiles;
  // Copied one by one because a vector of plain pointers does not convert to a vector of const
  // pointers.
  for (MasterKernel::InternalTile* tile : edits_.selectedTiles()) tiles.push_back(tile);
  // The result is kept so that the wait cursor is taken off before the warning opens.
  const bool written = reconstruction_->exportTilesToKml(path.toStdString(), tiles);
  QApplication::restoreOverrideCursor();
  if (!written)
    QMessageBox::warning(this, tr("Error"), tr("Could not create KML file."), QMessageBox::Ok);
}

// Writes the edits into the tiles, marks the block as modified and only then asks for the save, so
// that the save finds the new values. If checkLayout refuses, nothing has been touched.
void Dlg_internalTiles3dView::saveTagsModifications() {
  if (!reconstruction_ || !modified_ || !checkLayout()) return;
  edits_.applyToTiles();
  reconstruction_->markBlockModified();
  // A save that fails keeps the changes marked, to be saved again: the window said why.
  if (!MasterKernel::KernelCallbacks::requestSave()) return;
  setModified(false);
}

// Returns true when the dialog may close. With no changes it does so without asking; Cancel is the
// default button, so Enter pressed by reflex neither saves nor loses anything.
bool Dlg_internalTiles3dView::askSaveChanges() {
  if (!modified_) return true;
  QMessageBox question(QMessageBox::Question, QApplication::applicationName(),
                       tr("Do you want to save your changes before closing?"),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  question.setDefaultButton(QMessageBox::Cancel);
  const int answer = question.exec();
  if (answer == QMessageBox::Save) {
    saveTagsModifications();
    // Closing after a failed save would hide changes that no file holds.
    if (reconstruction_ && modified_) return false;
    setModified(false);
    return true;
  }
  if (answer == QMessageBox::Discard) {
    // Only the modified state is reset here; the entries keep their edited values, and the tiles
    // were not written.
    setModified(false);
    return true;
  }
  return false;
}

// Passes one tag per entry, empty ones included, so the report covers untagged tiles and changes
// not saved yet.
void Dlg_internalTiles3dView::showStats() {
  if (!reconstruction_) return;
  std::vector<QString> tags;
  for (const TileEditEntry& entry : edits_.entries()) tags.push_back(entry.tag);
  ReportView view;
  view.windowTitle = tr("Tag statistics");
  // The reconstruction's name is the user's: escaped inside a paragraph, so that the title
  // label reads it as markup and shows it as written.
  view.title = QStringLiteral("<p>") +
               tr("Tag statistics for \"%1\"")
                   .arg(QString::fromStdString(reconstruction_->name()))
                   .toHtmlEscaped() +
               QStringLiteral("</p>");
  showReport(this, view, tagStatisticsHtml(tags));
}

}  // namespace lvx::master
