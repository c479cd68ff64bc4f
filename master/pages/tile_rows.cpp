/*
 * Turns a tile into a row of six items for a tile list, and converts the known tag types into the
 * form the tag policy widget takes. Every item of a row carries the tile's address, so any column
 * leads back to the tile.
 */
#include "master/pages/tile_rows.h"

#include <QBrush>
#include <QCoreApplication>
#include <QIcon>
#include <QStandardItem>

#include "kernel/reconstruction/internal_tile.h"
#include "master/toolkit/gui_helpers.h"
#include "master/views3d/tile_tags.h"

namespace lvx::master {

using MasterKernel::TileStatus;

QList<QStandardItem*> tileRow(MasterKernel::InternalTile& tile) {
  // A free function has no tr(), so the texts are looked up in the translation context of
  // ReconstructionUi.
  const auto text = [](const char* source) {
    return QCoreApplication::translate("ReconstructionUi", source);
  };
  const TileStatus status = tile.status();
  const QString statusText = status == TileStatus::Completed           ? text("Completed")
                             : status == TileStatus::GeometryProcessed ? text("Processed geometry")
                                                                       : text("Unprocessed");
  QList<QStandardItem*> row{
      new QStandardItem(QString::fromStdString(tile.name())),
      new QStandardItem(statusText),
      new QStandardItem(retouchingLevelName(static_cast<int>(tile.touchupLevel()))),
      new QStandardItem(QString::fromStdString(tile.tag())),
      new QStandardItem(QString::fromStdString(tile.description())),
      new QStandardItem()};
  // Stored as a date and time, not as text, so that sorting the column compares moments and not
  // characters.
  row[5]->setData(toQDateTime(tile.modificationTime()), Qt::DisplayRole);
  if (status == TileStatus::Completed) row[1]->setIcon(QIcon(":/LVXMaster/valid.png"));
  const QBrush colour(status == TileStatus::Completed ? QColor("#005500") : QColor(Qt::black));
  // Stored as void*, so readers must take it out as void* and cast it back. The row does not own
  // the tile, which must outlive it.
  const QVariant address = QVariant::fromValue(static_cast<void*>(&tile));
  for (QStandardItem* item : row) {
    // Without the editable flag the cells cannot be changed in place.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setForeground(colour);
    item->setData(address, kTileRole);
  }
  return row;
}

// Keeps the order of the types, which matters because the tag policy widget skips the first.
TagTypes tagPolicyTypes() {
  TagTypes types;
  for (const TileTagType& type : tileTagTypes())
    types.emplace_back(type.name.toStdString(), type.colour);
  return types;
}

}  // namespace lvx::master
