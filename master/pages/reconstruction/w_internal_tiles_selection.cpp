/*
 * Keeps a set of chosen tiles and shows it as check marks in a tile list. The truth is the flag in
 * each entry: the check mark cells point at these flags, so the selection tools change flags
 * directly and then call selectionChanged, which repaints the view, rewrites the count and emits
 * one signal. A click on a check mark goes the other way, through the model's dataChanged into
 * tilesDataChanged. The highlighted rows of the view are a separate notion, here called the
 * current tiles, and affect the flags only on request.
 */
#include "master/pages/reconstruction/w_internal_tiles_selection.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <set>
#include <unordered_set>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "master/toolkit/gui_helpers.h"
#include "master/views3d/tile_inspection.h"
#include "ui_w_internalTilesSelection.h"
#include "viewer/tag_icon.h"

namespace lvx::master {

using MasterKernel::InternalTile;

W_internalTilesSelection::W_internalTilesSelection(QWidget* parent,
                                                   MasterKernel::Reconstruction* reconstruction,
                                                   Qt::WindowFlags flags)
    : QWidget(parent, flags),
      ui_(std::make_unique<Ui::w_internalTilesSelection>()),
      reconstruction_(reconstruction) {
  ui_->setupUi(this);
  ui_->pTreeViewTiles->setContextMenuPolicy(Qt::CustomContextMenu);
  // Every row is one line: the view need not measure thousands of rows after a change.
  ui_->pTreeViewTiles->setUniformRowHeights(true);
  // Comes before the signal connections and the first refresh, which need the model and the
  // entries.
  buildTileModel();
  tagMenu_ = new QMenu(ui_->ppbAddTaggedTiles);
  ui_->ppbAddTaggedTiles->setMenu(tagMenu_);

  connect(ui_->pTreeViewTiles, &QWidget::customContextMenuRequested, this,
          &W_internalTilesSelection::tilesContextMenu);
  // The tag menu is filled each time it opens, so it reflects the tags the tiles have at that
  // moment.
  connect(tagMenu_, &QMenu::aboutToShow, this, &W_internalTilesSelection::showMenuSelectByTag);
  connect(ui_->ppbSelectAllTiles, &QPushButton::clicked, this,
          &W_internalTilesSelection::selectAllTiles);
  connect(ui_->ppbUnselectAllTiles, &QPushButton::clicked, this,
          &W_internalTilesSelection::unselectAllTiles);
  connect(ui_->ppbInvertSelection, &QPushButton::clicked, this,
          &W_internalTilesSelection::invertSelection);
  connect(ui_->ppbSelectTilesFromKML, &QPushButton::clicked, this,
          &W_internalTilesSelection::selectTilesFromKML);
  connect(ui_->ppbSelectIn3D, &QPushButton::clicked, this,
          &W_internalTilesSelection::selectTilesIn3D);
  connect(ui_->ppbLoadSelection, &QPushButton::clicked, this,
          &W_internalTilesSelection::loadSelection);
  connect(ui_->ppbSaveSelection, &QPushButton::clicked, this,
          &W_internalTilesSelection::saveSelection);
  connect(model_, &QStandardItemModel::dataChanged, this,
          &W_internalTilesSelection::tilesDataChanged);

  // The KML choice is offered only for a georeferenced block; a missing reconstruction or parent
  // block also disables it.
  ui_->ppbSelectTilesFromKML->setEnabled(reconstruction_ && reconstruction_->parentBlock() &&
                                         reconstruction_->parentBlock()->isGeoreferenced());
  // Writes the first count without emitting tileSelectionChanged.
  refreshTileList();
}

W_internalTilesSelection::~W_internalTilesSelection() = default;

namespace {

// The check mark of a tile's row, which reads and writes the selection flag of its entry: a
// selection tool changes flags only, and the view is told once.
class TileCheckItem : public QStandardItem {
 public:
  // The flag is not owned and must stay at the same address as long as the cell is used.
  explicit TileCheckItem(bool* selected) : selected_(selected) {}
  QVariant data(int role) const override {
    if (role == Qt::CheckStateRole)
      return static_cast<int>(*selected_ ? Qt::Checked : Qt::Unchecked);
    return QStandardItem::data(role);
  }
  void setData(const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole) {
      QStandardItem::setData(value, role);
      return;
    }
    const bool selected = value.toInt() == Qt::Checked;
    // An unchanged value sends no notice, so listeners are not told of a selection change that did
    // not happen.
    if (selected == *selected_) return;
    *selected_ = selected;
    // The base class does not see this write, so the view and tilesDataChanged must be notified
    // explicitly.
    emitDataChanged();
  }

 private:
  bool* selected_;
};

}  // namespace

void W_internalTilesSelection::buildTileModel() {
  model_ = new QStandardItemModel(this);
  model_->setHorizontalHeaderLabels({tr("Tile"), tr("Status"), tr("Retouching"), tr("Tag"),
                                     tr("Description"), tr("Last modified")});
  // Without a reconstruction the list has its headers and no rows.
  const int count = reconstruction_ ? reconstruction_->tileCount() : 0;
  // The entries are not moved again: the check marks point at their flags.
  entries_.reserve(count);
  for (int i = 0; i < count; ++i) {
    InternalTile& tile = reconstruction_->tile(i);
    entryIndex_[&tile] = entries_.size();
    // Each tile starts selected. The tag and description are remembered as shown, so that a later
    // refresh can detect a change without reading the cells.
    entries_.push_back({&tile, true, nullptr, nullptr, tile.tag(), tile.description()});
    Entry& entry = entries_.back();
    QList<QStandardItem*> row = tileRow(tile, new TileCheckItem(&entry.selected));
    // Must follow tileRow, which sets the flags of the cell without the checkable one. The mark
    // already returns a valid state, so Qt does not reset it to unchecked here.
    row[0]->setCheckable(true);
    // The model owns the cells; the entry keeps plain pointers to them to rewrite their text
    // without a lookup by row.
    entry.tag = row[3];
    entry.description = row[4];
    model_->appendRow(row);
  }
  // Given to the view once filled, which spares it one notice per row.
  ui_->pTreeViewTiles->setModel(model_);
  for (int column = 0; column < 6; ++column) ui_->pTreeViewTiles->setColumnWidth(column, 120);
}

// Looks the tile up by address. An index that carries no tile gives a null address, which is not
// in the map, and so a null entry.
W_internalTilesSelection::Entry* W_internalTilesSelection::entryOf(const QModelIndex& index) {
  const auto* tile = static_cast<const InternalTile*>(index.data(kTileRole).value<void*>());
  const auto found = entryIndex_.find(tile);
  return found == entryIndex_.end() ? nullptr : &entries_[found->second];
}

void W_internalTilesSelection::refreshTileList() {
  // The check marks show the flags already and the tags and descriptions are written with the
  // model silent: the view only paints again what it shows. Telling it of every row would cost
  // more than the change.
  {
    // Silencing the model also keeps tilesDataChanged from running, and from emitting a selection
    // change, for each rewritten cell.
    const QSignalBlocker silent(model_);
    for (Entry& entry : entries_) {
      if (entry.shownTag != entry.tile->tag()) {
        entry.shownTag = entry.tile->tag();
        entry.tag->setText(QString::fromStdString(entry.shownTag));
      }
      if (entry.shownDescription != entry.tile->description()) {
        entry.shownDescription = entry.tile->description();
        entry.description->setText(QString::fromStdString(entry.shownDescription));
      }
    }
  }
  // Needed because the silent model told the view nothing: this repaints the visible rows with the
  // new marks and texts.
  ui_->pTreeViewTiles->viewport()->update();
  updateSelectionCount();
}

// Counts afresh on each call, so no running total can drift from the flags. With three entries and
// two flags set, the label reads "2/3 tile(s) selected".
void W_internalTilesSelection::updateSelectionCount() {
  std::size_t selected = 0;
  for (const Entry& entry : entries_) selected += entry.selected ? 1 : 0;
  ui_->plblTileListInfo->setText(tr("%1/%2 tile(s) selected").arg(selected).arg(entries_.size()));
}

// The last step of each selection tool. The flags must be final before this call, as listeners
// read selectedTiles() from the signal.
void W_internalTilesSelection::selectionChanged() {
  refreshTileList();
  emit tileSelectionChanged();
}

// Runs for a mark the user toggles. It does not call refreshTileList, since the model has already
// told the view which cell to paint.
void W_internalTilesSelection::tilesDataChanged(const QModelIndex& topLeft, const QModelIndex&) {
  Entry* entry = entryOf(topLeft);
  if (!entry) return;
  if (topLeft.column() == 0) entry->selected = topLeft.data(Qt::CheckStateRole) == Qt::Checked;
  updateSelectionCount();
  emit tileSelectionChanged();
}

// The result follows the order of the reconstruction's tiles, whatever order they were selected
// in.
std::vector<InternalTile*> W_internalTilesSelection::selectedTiles() const {
  std::vector<InternalTile*> tiles;
  for (const Entry& entry : entries_)
    if (entry.selected) tiles.push_back(entry.tile);
  return tiles;
}

// Replaces the selection rather than adding to it. Tiles that are not in the list are ignored and
// duplicates have no effect. It changes flags only, so the caller must refresh the view
// afterwards.
void W_internalTilesSelection::selectExactly(const std::vector<InternalTile*>& tiles) {
  const std::unordered_set<const InternalTile*> chosen(tiles.begin(), tiles.end());
  for (Entry& entry : entries_) entry.selected = chosen.count(entry.tile) > 0;
}

// For callers that set the selection from code: the view is updated but no signal is emitted,
// unlike with the selection tools.
void W_internalTilesSelection::setSelectedTiles(const std::vector<InternalTile*>& tiles) {
  selectExactly(tiles);
  refreshTileList();
}

void W_internalTilesSelection::selectAllTiles() {
  for (Entry& entry : entries_) entry.selected = true;
  selectionChanged();
}

void W_internalTilesSelection::unselectAllTiles() {
  for (Entry& entry : entries_) entry.selected = false;
  selectionChanged();
}

void W_internalTilesSelection::invertSelection() {
  for (Entry& entry : entries_) entry.selected = !entry.selected;
  selectionChanged();
}

// The highlighted rows, independent of their check marks. Column 0 yields one index per row, so a
// tile is not returned once for each of its cells.
std::vector<InternalTile*> W_internalTilesSelection::currentTiles() const {
  std::vector<InternalTile*> tiles;
  for (const QModelIndex& index : ui_->pTreeViewTiles->selectionModel()->selectedRows(0))
    tiles.push_back(static_cast<InternalTile*>(index.data(kTileRole).value<void*>()));
  return tiles;
}

void W_internalTilesSelection::selectCurrentTiles() {
  const std::vector<InternalTile*> current = currentTiles();
  // With no row highlighted nothing changes, and listeners get no signal.
  if (current.empty()) return;
  for (InternalTile* tile : current) {
    const auto found = entryIndex_.find(tile);
    if (found != entryIndex_.end()) entries_[found->second].selected = true;
  }
  selectionChanged();
}

// The counterpart of selectCurrentTiles: it clears the flags of the highlighted tiles and leaves
// the others as they are.
void W_internalTilesSelection::unselectCurrentTiles() {
  const std::vector<InternalTile*> current = currentTiles();
  if (current.empty()) return;
  for (InternalTile* tile : current) {
    const auto found = entryIndex_.find(tile);
    if (found != entryIndex_.end()) entries_[found->second].selected = false;
  }
  selectionChanged();
}

void W_internalTilesSelection::useCurrentTilesAsSelection() {
  const std::vector<InternalTile*> current = currentTiles();
  // Without this return, an empty highlight would clear the whole selection.
  if (current.empty()) return;
  selectExactly(current);
  selectionChanged();
}

void W_internalTilesSelection::showMenuSelectByTag() {
  tagMenu_->clear();
  const TagTypes types = tagPolicyTypes();
  std::set<std::string> tags;
  // Gathers the tags in use, to offer only the entries that would match a tile.
  for (const Entry& entry : entries_) tags.insert(entry.tile->tag());
  for (std::size_t i = 0; i < types.size(); ++i) {
    const QString name = QString::fromStdString(types[i].first);
    QAction* action = i == 0 ? tagMenu_->addAction(name)
                             : tagMenu_->addAction(viewer::tagIcon(types[i].second), name);
    // The first entry stands for tiles without a tag, whose tag is an empty string and not the
    // entry's name. If the tiles carry only "Type 1", that entry alone is enabled.
    action->setEnabled(tags.count(i == 0 ? std::string() : types[i].first) > 0);
    connect(action, &QAction::triggered, this, &W_internalTilesSelection::addTagToSelection);
    if (i == 0) tagMenu_->addSeparator();
  }
}

// One slot serves the whole menu and recovers the tag from the text of the action that fired. It
// returns at once when called other than by an action's signal.
void W_internalTilesSelection::addTagToSelection() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  const TagTypes types = tagPolicyTypes();
  std::string tag = action->text().toStdString();
  // Turns the name of the first entry back into the empty tag, matching how the menu was built.
  if (!types.empty() && tag == types.front().first) tag.clear();
  // Adds the matching tiles; those already selected stay selected.
  for (Entry& entry : entries_)
    if (entry.tile->tag() == tag) entry.selected = true;
  selectionChanged();
}

QString W_internalTilesSelection::startDirectory() const {
  MasterKernel::Project* project = reconstruction_ ? reconstruction_->project() : nullptr;
  return project ? QString::fromStdString(project->directory().string()) : QString();
}

void W_internalTilesSelection::selectTilesFromKML() {
  if (!reconstruction_) return;
  std::vector<InternalTile*> tiles;
  // The qualified name is needed, as the member function of the same name hides the free one.
  lvx::master::selectTilesFromKML(this, startDirectory(), *reconstruction_, tiles);
  // No tiles found leaves the present selection untouched.
  if (tiles.empty()) return;
  selectExactly(tiles);
  selectionChanged();
}

void W_internalTilesSelection::selectTilesIn3D() {
  if (!reconstruction_) return;
  std::vector<InternalTile*> chosen;
  // The present selection is passed in as the starting point. A false result keeps it, while a
  // true one replaces it even if no tile was chosen.
  if (!selectTilesIn3d(*reconstruction_, selectedTiles(), chosen)) return;
  selectExactly(chosen);
  selectionChanged();
}

void W_internalTilesSelection::loadSelection() {
  QStringList names;
  loadTileSelection(this, names, startDirectory());
  // An empty list of names keeps the selection as it was.
  if (names.isEmpty()) return;
  const std::set<std::string> wanted = [&] {
    std::set<std::string> set;
    for (const QString& name : names) set.insert(name.toStdString());
    return set;
  }();
  // Matches by name and replaces the selection. Names without a tile here are ignored, so a list
  // in which none matches unselects everything.
  for (Entry& entry : entries_) entry.selected = wanted.count(entry.tile->name()) > 0;
  selectionChanged();
}

// Stores names, not addresses, which is what loadSelection matches against.
void W_internalTilesSelection::saveSelection() {
  QStringList names;
  for (const Entry& entry : entries_)
    if (entry.selected) names << QString::fromStdString(entry.tile->name());
  saveTileSelection(this, names, startDirectory());
}

// Returns null when no row is highlighted, and the caller then shows no menu. Otherwise the caller
// owns the menu.
std::unique_ptr<QMenu> W_internalTilesSelection::makeContextMenu() {
  if (!ui_->pTreeViewTiles->selectionModel()->hasSelection()) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  connect(menu->addAction(tr("Use as selection")), &QAction::triggered, this,
          &W_internalTilesSelection::useCurrentTilesAsSelection);
  return menu;
}

// exec blocks until the menu closes, so the chosen action runs while the menu still exists. The
// position is relative to the viewport, not to the whole tree view with its header.
void W_internalTilesSelection::tilesContextMenu(const QPoint& position) {
  if (std::unique_ptr<QMenu> menu = makeContextMenu())
    menu->exec(ui_->pTreeViewTiles->viewport()->mapToGlobal(position));
}

}  // namespace lvx::master
