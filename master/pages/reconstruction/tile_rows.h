#pragma once

// The cells that the tile lists of the reconstruction page and of the tile selection widget show
// for one tile, and the tag types those lists offer.

#include <QList>

#include "master/pages/reconstruction/w_reset_tags.h"

class QStandardItem;
class QStandardItemModel;

namespace MasterKernel {
class InternalTile;
}  // namespace MasterKernel

namespace lvx::master {

// The role under which every cell of a tile row carries the tile's address.
constexpr int kTileRole = Qt::UserRole + 1;

// "Tile", "Status", "Retouching", "Tag", "Description", "Last modified": selectable, enabled, not
// editable, each with the tile; the row's colour follows the status (completed rows green, with
// the valid icon). The modification time is a date, so that the column sorts by date.
// `name` becomes the first cell when given (a cell of the caller's own kind).
QList<QStandardItem*> tileRow(MasterKernel::InternalTile& tile, QStandardItem* name = nullptr);
// Brings the cells of a row made by tileRow up to the tile's state, writing only what changed;
// the bits of the columns that changed (bit c for column c).
int refreshTileRow(QStandardItemModel& model, int row, MasterKernel::InternalTile& tile);

// The tile tag table (master/views3d/tile_tags.h) as the tag policy widgets take it: names and
// colours, "No tag" first.
TagTypes tagPolicyTypes();

}  // namespace lvx::master
