/*
 * Keeps one list, tiles_, and treats the two tables as mere views of it. A folder picked with a
 * button or dropped on a table goes through addTileDirectory, which scans it, stamps the level on
 * the records found and merges them into tiles_ by tile name. Changes to tiles_ end in
 * updateTables, which rebuilds both tables, the counter and the state of the Import button. A row
 * leads back to its record through the tile name stored in its cells, since sorting makes row
 * numbers useless as list positions.
 */
#include "master/pages/reconstruction/import_retouched_tiles_dialog.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTableWidget>
#include <QUrl>

#include "core/identity.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/reconstruction/reconstruction_ui_internal.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "master/pages/reconstruction/w_reset_tags.h"
#include "master/toolkit/default_dirs.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/standard_boxes.h"
#include "master/toolkit/viewer_program.h"
#include "ui_dlg_importRetouchedTiles.h"

namespace lvx::master {

namespace {

// Role under which the cells of a row keep their tile name; recordOf reads it from column 0,
// wherever a sort has put the row.
constexpr int kNameRole = Qt::UserRole;

// Subfolders a scan may enter: no symbolic link (a loop would never end), nothing hidden,
// only what can be read.
QFileInfoList subdirectories(const QString& path) {
  // Leaving QDir::Hidden out of the filter is what skips hidden folders. With NoSort the order of
  // the entries is not fixed, so scan results come in no dependable order either.
  return QDir(path).entryInfoList(
      QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable | QDir::Executable,
      QDir::NoSort);
}

}  // namespace

// The reconstruction is kept as a plain pointer and must outlive the dialog. It may be null: no
// folder is then recognised as a tile and the counter shows a total of 0. setupUi has to come
// first, because the rest of the constructor works on the widgets it creates.
Dlg_importRetouchedTiles::Dlg_importRetouchedTiles(QWidget* parent,
                                                   MasterKernel::Reconstruction* reconstruction,
                                                   Qt::WindowFlags flags)
    : QDialog(parent, flags),
      ui_(std::make_unique<Ui::dlg_importRetouchedTiles>()),
      reconstruction_(reconstruction) {
  ui_->setupUi(this);
  setStyleSheet(commonDialogStyleSheet());
  // Without this Qt delivers no drag events, and the three handlers at the end of the class would
  // not be called.
  setAcceptDrops(true);
  for (QTableWidget* table : {ui_->pTableWidgetRetouchedTiles_geometry,
                              ui_->pTableWidgetRetouchedTiles_textureAndGeometry}) {
    table->setColumnWidth(0, 100);
    table->setColumnWidth(1, 250);
  }
  auto* layout = new QHBoxLayout(ui_->pfResetTags);
  layout->setContentsMargins(0, 0, 0, 0);
  // The tag widget sits in a frame of the form and is destroyed with it, so the pointer given out
  // by tagPolicyWidget() is good only while the dialog exists.
  tags_ = new W_resetTags(ui_->pfResetTags, tagPolicyTypes());
  layout->addWidget(tags_);

  connect(ui_->ppbAddTileDir_geometry, &QPushButton::clicked, this,
          &Dlg_importRetouchedTiles::showAddTouchupTileDir_geometry);
  connect(ui_->ppbAddTileDir_textureAndGeometry, &QPushButton::clicked, this,
          &Dlg_importRetouchedTiles::showAddTouchupTileDir_textureAndGeometry);
  connect(ui_->ppbRemoveSelectedTiles_geometry, &QPushButton::clicked, this,
          &Dlg_importRetouchedTiles::removeSelectedTouchupTiles_geometry);
  connect(ui_->ppbRemoveSelectedTiles_textureAndGeometry, &QPushButton::clicked, this,
          &Dlg_importRetouchedTiles::removeSelectedTouchupTiles_textureAndGeometry);
  connect(ui_->pTableWidgetRetouchedTiles_geometry, &QWidget::customContextMenuRequested, this,
          &Dlg_importRetouchedTiles::retouchedTilesGeometryContextMenu);
  connect(ui_->pTableWidgetRetouchedTiles_textureAndGeometry, &QWidget::customContextMenuRequested,
          this, &Dlg_importRetouchedTiles::retouchedTilesTextureAndGeometryContextMenu);
  connect(ui_->pTableWidgetRetouchedTiles_geometry, &QTableWidget::doubleClicked, this,
          &Dlg_importRetouchedTiles::openCurrentRetouchedTilesGeometryWithViewer);
  connect(ui_->pTableWidgetRetouchedTiles_textureAndGeometry, &QTableWidget::doubleClicked, this,
          &Dlg_importRetouchedTiles::openCurrentRetouchedTilesTextureAndGeometryWithViewer);
  // Sets the opening state: for a reconstruction of four tiles, "0/4 retouched tile(s)." and a
  // disabled Import button.
  updateTileListInfo();
}

// Defined here because the header only forward-declares the form class, and unique_ptr needs the
// complete type to delete it.
Dlg_importRetouchedTiles::~Dlg_importRetouchedTiles() = default;

// Returns copies, unaffected by later edits of the list. They come in the order in which the tiles
// were first added, since a tile added again keeps its position.
std::vector<Dlg_importRetouchedTiles::RetouchedTile> Dlg_importRetouchedTiles::retouchedTiles()
    const {
  return {tiles_.begin(), tiles_.end()};
}

// For ".../Tile_3" three things must hold: the name begins with "Tile" or "Model", case included;
// "Tile_3/Tile_3.obj" is a file; and the reconstruction has a tile called "Tile_3". The prefix
// test goes first, so ordinary folders are dismissed during a scan without a look at the disk.
std::optional<Dlg_importRetouchedTiles::RetouchedTile> Dlg_importRetouchedTiles::readTileDirectory(
    const QString& path) const {
  const QFileInfo folder(path);
  const QString name = folder.fileName();
  if (!name.startsWith("Tile") && !name.startsWith("Model")) return std::nullopt;
  const QFileInfo model(QDir(path).filePath(name + ".obj"));
  if (!model.isFile()) return std::nullopt;
  if (!reconstruction_ || !reconstruction_->findTile(name.toStdString())) return std::nullopt;
  // The level 1 is provisional; addTileDirectory overwrites it once the scan is done.
  return RetouchedTile{name, model.absoluteFilePath(), 1, model.lastModified()};
}

void Dlg_importRetouchedTiles::findInto(const QString& path, bool recursive,
                                        std::vector<RetouchedTile>& found) const {
  // A tile folder ends the descent: a "Tile_1" lying inside "Tile_0" is not reported.
  if (const auto tile = readTileDirectory(path)) {
    found.push_back(*tile);
    return;
  }
  // A missing path or a plain file ends up here and adds nothing.
  if (!QFileInfo(path).isDir()) return;
  // Direct subfolders are tested even without recursion, so the parent of "Tile_0" and "Tile_3"
  // yields both, while "more/Tile_1" below that parent needs recursion.
  for (const QFileInfo& sub : subdirectories(path)) {
    if (recursive) {
      findInto(sub.filePath(), true, found);
    } else if (const auto tile = readTileDirectory(sub.filePath())) {
      found.push_back(*tile);
    }
  }
}

std::vector<Dlg_importRetouchedTiles::RetouchedTile> Dlg_importRetouchedTiles::findRetouchedTiles(
    const QString& path, bool recursive) const {
  std::vector<RetouchedTile> found;
  findInto(path, recursive, found);
  return found;
}

void Dlg_importRetouchedTiles::addTileDirectory(const QString& path, int level,
                                                bool askSubdirectories) {
  bool recursive = false;
  // Asks just when the answer can change the result: not for a folder that is itself a tile, nor
  // for one without subfolders. In those cases, and for drops, the scan stays at one level.
  if (askSubdirectories && !readTileDirectory(path) && !subdirectories(path).isEmpty()) {
    QMessageBox question(QMessageBox::NoIcon, QString(),
                         tr("Do you want to include subdirectories?"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    const int answer = question.exec();
    // Nothing but Yes or No goes on to the scan; any other way of closing the box leaves the list
    // untouched and shows no message.
    if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape ||
        (answer != QMessageBox::Yes && answer != QMessageBox::No))
      return;
    recursive = answer == QMessageBox::Yes;
  }
  std::vector<RetouchedTile> found = findRetouchedTiles(path, recursive);
  for (RetouchedTile& tile : found) tile.level = level;
  addRetouchedTiles(found);
  // The number counts the folders found, not the growth of the list: adding "Tile_0" a second time
  // reports 1 while the list keeps its size.
  QMessageBox::information(this, tr("Information"),
                           found.empty() ? tr("Could not find retouched tile.")
                                         : tr("%1 retouched tile(s) found.").arg(found.size()));
}

// Keeps at most one record per tile name over both levels. Adding "Tile_0" at level 2 after level
// 1 overwrites its record, which moves it to the other table. If one scan finds the same name
// twice, the later folder wins.
void Dlg_importRetouchedTiles::addRetouchedTiles(const std::vector<RetouchedTile>& found) {
  for (const RetouchedTile& tile : found) {
    auto listed = std::find_if(tiles_.begin(), tiles_.end(),
                               [&](const RetouchedTile& t) { return t.tileName == tile.tileName; });
    if (listed != tiles_.end())
      *listed = tile;
    else
      tiles_.push_back(tile);
  }
  updateTables();
}

// Rebuilds both tables from nothing, so the selection, the current cell and any item pointer taken
// earlier are lost.
void Dlg_importRetouchedTiles::updateTables() {
  QTableWidget* tables[2] = {ui_->pTableWidgetRetouchedTiles_geometry,
                             ui_->pTableWidgetRetouchedTiles_textureAndGeometry};
  for (QTableWidget* table : tables) {
    // Sorting must be off while rows are filled: otherwise setting the name in column 0 could move
    // the row at once, and the path and time would land in another tile's row.
    table->setSortingEnabled(false);
    table->setRowCount(0);
  }
  const QLocale locale = QLocale::system();
  for (const RetouchedTile& tile : tiles_) {
    QTableWidget* table = tables[tile.level == 1 ? 0 : 1];
    const int row = table->rowCount();
    table->insertRow(row);
    auto* name = new QTableWidgetItem(tile.tileName);
    auto* path = new QTableWidgetItem(tile.path);
    path->setToolTip(tile.path);
    auto* time = new QTableWidgetItem(locale.toString(tile.lastModified, QLocale::ShortFormat));
    // The flags leave out Qt::ItemIsEditable, so a double click opens the viewer rather than a
    // cell editor.
    for (QTableWidgetItem* item : {name, path, time}) {
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      item->setData(kNameRole, tile.tileName);
    }
    table->setItem(row, 0, name);
    table->setItem(row, 1, path);
    table->setItem(row, 2, time);
  }
  // Switching sorting back on sorts at once by the column and order the header shows.
  for (QTableWidget* table : tables) table->setSortingEnabled(true);
  updateTileListInfo();
}

void Dlg_importRetouchedTiles::updateTileListInfo() {
  ui_->plblTileListInfo->setText(tr("%1/%2 retouched tile(s).")
                                     .arg(tiles_.size())
                                     .arg(reconstruction_ ? reconstruction_->tileCount() : 0));
  ui_->ppbImport->setEnabled(!tiles_.empty());
}

// The pointer returned refers to an element of tiles_ and is valid until that element is erased.
// Callers that change the list copy the name first.
const Dlg_importRetouchedTiles::RetouchedTile* Dlg_importRetouchedTiles::recordOf(
    QTableWidget* table, int row) const {
  // Row -1, which Qt gives for no current cell or a click below the last row, yields null.
  const QTableWidgetItem* item = row >= 0 ? table->item(row, 0) : nullptr;
  if (!item) return nullptr;
  const QString name = item->data(kNameRole).toString();
  for (const RetouchedTile& tile : tiles_)
    if (tile.tileName == name) return &tile;
  return nullptr;
}

// Remembers each added folder as the default directory handed to the next folder dialog; dropEvent
// updates the same setting.
void Dlg_importRetouchedTiles::showAdd(int level) {
  for (const QString& folder : askDirectoryAsList(this, tr("Add tile directory"),
                                                  DefaultDirs::instance().retouchedTilesDir)) {
    addTileDirectory(folder, level, true);
    DefaultDirs::instance().retouchedTilesDir = folder;
  }
}

void Dlg_importRetouchedTiles::showAddTouchupTileDir_geometry() { showAdd(1); }

void Dlg_importRetouchedTiles::showAddTouchupTileDir_textureAndGeometry() { showAdd(2); }

void Dlg_importRetouchedTiles::removeSelected(QTableWidget* table) {
  // The loop erases from tiles_ alone. The table keeps its rows and selection until updateTables
  // runs afterwards, so row numbers stay right throughout.
  for (int row = table->rowCount() - 1; row >= 0; --row) {
    const QTableWidgetItem* item = table->item(row, 0);
    if (!item || !item->isSelected()) continue;
    const QString name = item->text();
    auto listed = std::find_if(tiles_.begin(), tiles_.end(),
                               [&](const RetouchedTile& t) { return t.tileName == name; });
    if (listed != tiles_.end()) tiles_.erase(listed);
  }
  updateTables();
}

void Dlg_importRetouchedTiles::removeSelectedTouchupTiles_geometry() {
  removeSelected(ui_->pTableWidgetRetouchedTiles_geometry);
}

void Dlg_importRetouchedTiles::removeSelectedTouchupTiles_textureAndGeometry() {
  removeSelected(ui_->pTableWidgetRetouchedTiles_textureAndGeometry);
}

void Dlg_importRetouchedTiles::removeCurrent(QTableWidget* table) {
  const RetouchedTile* record = recordOf(table, table->currentRow());
  if (!record) return;
  // A copy, because remove_if destroys the record while the predicate still needs the name.
  const QString name = record->tileName;
  tiles_.remove_if([&](const RetouchedTile& t) { return t.tileName == name; });
  updateTables();
}

void Dlg_importRetouchedTiles::removeCurrentTouchupTiles_geometry() {
  removeCurrent(ui_->pTableWidgetRetouchedTiles_geometry);
}

void Dlg_importRetouchedTiles::removeCurrentTouchupTiles_textureAndGeometry() {
  removeCurrent(ui_->pTableWidgetRetouchedTiles_textureAndGeometry);
}

void Dlg_importRetouchedTiles::contextMenu(QTableWidget* table, const QPoint& position) {
  const QModelIndex index = table->indexAt(position);
  const RetouchedTile* record = recordOf(table, index.row());
  if (!record) return;
  // The actions act on the row under the pointer, whatever happens before one is chosen.
  const QString name = record->tileName;
  QMenu menu(table);
  QAction* open = menu.addAction(
      tr("Open retouched tile with %1").arg(QString::fromStdString(KVT::viewerProgramName())));
  menu.setDefaultAction(open);
  menu.addSeparator();
  QAction* remove = menu.addAction(tr("Remove"));
  QAction* chosen = menu.exec(table->viewport()->mapToGlobal(position));
  // The menu runs its own event loop, during which the list may change, so the record is looked up
  // again rather than used through the earlier pointer. A dismissed menu returns null and matches
  // neither action.
  const auto listed = std::find_if(tiles_.begin(), tiles_.end(),
                                   [&](const RetouchedTile& t) { return t.tileName == name; });
  if (listed == tiles_.end()) return;
  if (chosen == open) {
    openWithViewer(*listed);
  } else if (chosen == remove) {
    tiles_.erase(listed);
    updateTables();
  }
}

void Dlg_importRetouchedTiles::retouchedTilesGeometryContextMenu(const QPoint& position) {
  contextMenu(ui_->pTableWidgetRetouchedTiles_geometry, position);
}

void Dlg_importRetouchedTiles::retouchedTilesTextureAndGeometryContextMenu(const QPoint& position) {
  contextMenu(ui_->pTableWidgetRetouchedTiles_textureAndGeometry, position);
}

void Dlg_importRetouchedTiles::openCurrentRetouchedTilesGeometryWithViewer() {
  QTableWidget* table = ui_->pTableWidgetRetouchedTiles_geometry;
  if (const RetouchedTile* record = recordOf(table, table->currentRow())) openWithViewer(*record);
}

void Dlg_importRetouchedTiles::openCurrentRetouchedTilesTextureAndGeometryWithViewer() {
  QTableWidget* table = ui_->pTableWidgetRetouchedTiles_textureAndGeometry;
  if (const RetouchedTile* record = recordOf(table, table->currentRow())) openWithViewer(*record);
}

// Shows the retouched OBJ beside the tile's own model of the same kind. At level 1 the arguments
// are the OBJ path, "--second_model" with the geometry path, then "--texture OFF". If the tile has
// no such model, the retouched file is opened without a second one.
void Dlg_importRetouchedTiles::openWithViewer(const RetouchedTile& record) {
  MasterKernel::InternalTile* tile =
      reconstruction_ ? reconstruction_->findTile(record.tileName.toStdString()) : nullptr;
  if (!tile) return;
  QStringList arguments{record.path};
  if (record.level == 2) {
    if (tile->hasTexturedGeometry())
      arguments << "--second_model"
                << QString::fromStdString(tile->texturedGeometryPath().string());
  } else {
    if (tile->hasGeometry())
      arguments << "--second_model" << QString::fromStdString(tile->geometryPath().string());
    arguments << "--texture"
              << "OFF";
  }
  startViewerProgram(this, QString::fromStdString(MasterKernel::viewerProgramPath().string()),
                     arguments);
}

// Accepts URLs over the whole dialog; whether the place is suitable is decided on release, in
// dropEvent.
void Dlg_importRetouchedTiles::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Dlg_importRetouchedTiles::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Dlg_importRetouchedTiles::dropEvent(QDropEvent* event) {
  // Event positions are in dialog coordinates, so the table's corner is mapped to them first. A
  // table at (20, 60) of size 300 x 200 takes a drop at (100, 100). The visibility test keeps a
  // hidden table, which still has a geometry, from claiming the drop.
  const auto over = [&](const QWidget* table) {
    return table->isVisible() &&
           QRect(table->mapTo(this, QPoint(0, 0)), table->size()).contains(event->pos());
  };
  const int level = over(ui_->pTableWidgetRetouchedTiles_geometry)             ? 1
                    : over(ui_->pTableWidgetRetouchedTiles_textureAndGeometry) ? 2
                                                                               : 0;
  if (level == 0) return;
  event->acceptProposedAction();
  // Each dropped folder is added by itself and reports its own result; passing false suppresses
  // the subdirectory question.
  for (const QUrl& url : event->mimeData()->urls()) {
    const QString path = url.toLocalFile();
    addTileDirectory(path, level, false);
    DefaultDirs::instance().retouchedTilesDir = path;
  }
}

}  // namespace lvx::master
