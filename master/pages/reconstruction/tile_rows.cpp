/*
 * Turns a tile into six list cells and later brings those cells up to date. Beside the visible
 * text, the status, retouching and time cells keep the raw value they were made from under private
 * roles, and refreshTileRow compares those values with the tile to decide what to write. Both
 * functions share the helpers that write the status look and the time, so a new row and a
 * refreshed one look the same. Each cell also carries the tile's address, so the tile must outlive
 * the row.
 */
#include "master/pages/reconstruction/tile_rows.h"

#include <QBrush>
#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QStandardItem>
#include <QStandardItemModel>

#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/internal_tile.h"
#include "master/toolkit/gui_helpers.h"
#include "master/views3d/tile_tags.h"

namespace lvx::master {

using MasterKernel::TileStatus;

namespace {

// Under which the cells keep what they were written from, so that a refresh compares numbers
// rather than texts and dates made again.
constexpr int kStatusRole = Qt::UserRole + 2;
constexpr int kTouchupRole = Qt::UserRole + 3;
constexpr int kModifiedRole = Qt::UserRole + 4;

// A status other than the two named ones reads as "Unprocessed".
QString statusText(TileStatus status) {
  const char* source = status == TileStatus::Completed           ? "Completed"
                       : status == TileStatus::GeometryProcessed ? "Processed geometry"
                                                                 : "Unprocessed";
  return QCoreApplication::translate("ReconstructionUi", source);
}

// The row's look by status: completed rows green with the valid icon.
void setStatusLook(const QList<QStandardItem*>& row, TileStatus status) {
  // Built on the first call and then shared by all rows, instead of loading the picture for each.
  static const QIcon valid(":/LVXMaster/valid.png");
  const bool completed = status == TileStatus::Completed;
  const QBrush colour(completed ? QColor("#005500") : QColor(Qt::black));
  for (QStandardItem* item : row) item->setForeground(colour);
  row[1]->setIcon(completed ? valid : QIcon());
  row[1]->setText(statusText(status));
  // Stored together with the look, as refreshTileRow skips the row's colours while this number
  // matches the status.
  row[1]->setData(static_cast<int>(status), kStatusRole);
}

// Whole seconds: two changes within the same second compare as equal and cause no refresh.
qint64 secondsOf(const MasterKernel::InternalTile& tile) {
  return static_cast<qint64>(KVT::secondsSinceEpoch(tile.modificationTime()));
}

// The modification time: shown as a local date and time, sorted as a date. The local date is
// made when asked for (the rows on screen), as making one costs microseconds and a list holds
// tens of thousands.
class ModificationTimeItem : public QStandardItem {
 public:
  QVariant data(int role) const override {
    if (role == Qt::DisplayRole || role == Qt::EditRole)
      return QDateTime::fromSecsSinceEpoch(seconds(), Qt::LocalTime);
    return QStandardItem::data(role);
  }
  // Compares the stored seconds, so sorting makes no dates. A cell without a stored time counts as
  // 0 and sorts before later times.
  bool operator<(const QStandardItem& other) const override {
    return seconds() < other.data(kModifiedRole).toLongLong();
  }
  // Without this override a cloned cell would be a plain QStandardItem and lose the date display
  // and the sort order.
  QStandardItem* clone() const override { return new ModificationTimeItem(*this); }

 private:
  qint64 seconds() const { return QStandardItem::data(kModifiedRole).toLongLong(); }
};

void setModified(QStandardItem* item, const MasterKernel::InternalTile& tile) {
  item->setData(secondsOf(tile), kModifiedRole);
}

// Sets the column's bit only when the text is really written; column 3, for example, adds 8.
void setIfDifferent(QStandardItem* item, const std::string& text, int column, int& changed) {
  const QString value = QString::fromStdString(text);
  if (item->text() == value) return;
  item->setText(value);
  changed |= 1 << column;
}

}  // namespace

QList<QStandardItem*> tileRow(MasterKernel::InternalTile& tile, QStandardItem* name) {
  if (!name) name = new QStandardItem;
  name->setText(QString::fromStdString(tile.name()));
  QList<QStandardItem*> row{
      name,
      new QStandardItem(),
      new QStandardItem(retouchingLevelName(static_cast<int>(tile.touchupLevel()))),
      new QStandardItem(QString::fromStdString(tile.tag())),
      new QStandardItem(QString::fromStdString(tile.description())),
      new ModificationTimeItem()};
  row[2]->setData(static_cast<int>(tile.touchupLevel()), kTouchupRole);
  setModified(row[5], tile);
  const QVariant address = QVariant::fromValue(static_cast<void*>(&tile));
  for (QStandardItem* item : row) {
    // Replaces all flags, including the default editable one. A caller that wants a check mark
    // must therefore make the cell checkable after this function returns.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(address, kTileRole);
  }
  setStatusLook(row, tile.status());
  return row;
}

// The row must hold all six cells, as they are used without a check. If the tag and the
// modification time changed, the result is 8 + 32 = 40; an unchanged row gives 0.
int refreshTileRow(QStandardItemModel& model, int row, MasterKernel::InternalTile& tile) {
  QList<QStandardItem*> cells;
  for (int column = 0; column < 6; ++column) cells << model.item(row, column);
  int changed = 0;
  setIfDifferent(cells[0], tile.name(), 0, changed);
  if (cells[1]->data(kStatusRole).toInt() != static_cast<int>(tile.status())) {
    setStatusLook(cells, tile.status());
    changed |= 1 << 1;
  }
  const int level = static_cast<int>(tile.touchupLevel());
  if (cells[2]->data(kTouchupRole).toInt() != level) {
    cells[2]->setText(retouchingLevelName(level));
    cells[2]->setData(level, kTouchupRole);
    changed |= 1 << 2;
  }
  setIfDifferent(cells[3], tile.tag(), 3, changed);
  setIfDifferent(cells[4], tile.description(), 4, changed);
  if (cells[5]->data(kModifiedRole).toLongLong() != secondsOf(tile)) {
    setModified(cells[5], tile);
    changed |= 1 << 5;
  }
  return changed;
}

// Keeps the order of the table, because callers treat the first entry as the one for tiles without
// a tag.
TagTypes tagPolicyTypes() {
  TagTypes types;
  for (const TileTagType& type : tileTagTypes())
    types.emplace_back(type.name.toStdString(), type.colour);
  return types;
}

}  // namespace lvx::master
