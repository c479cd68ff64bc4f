#pragma once

// The tile inspection dialog's working copy of a reconstruction's tiles: per tile whether it is
// selected, its tag and its description, in layout order. Tags and descriptions reach the tiles
// only when saved, and the selection goes back to the caller in layout order.

#include <QString>

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "jobs/optional_box.h"

namespace MasterKernel {
class InternalTile;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

struct TileEditEntry {
  MasterKernel::InternalTile* tile = nullptr;
  bool selected = false;
  QString tag;
  QString description;
};

class TileEditState {
 public:
  // One entry per tile of the reconstruction's current layout, copied from the tiles.
  void reset(MasterKernel::Reconstruction& reconstruction);
  void clear();

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::vector<TileEditEntry>& entries() { return entries_; }
  const std::vector<TileEditEntry>& entries() const { return entries_; }
  // Null for a tile of another layout.
  TileEditEntry* find(const MasterKernel::InternalTile* tile);
  const TileEditEntry* find(const MasterKernel::InternalTile* tile) const;
  // The layout position of the tile; -1 when it has no entry.
  int indexOf(const MasterKernel::InternalTile* tile) const;

  std::vector<MasterKernel::InternalTile*> selectedTiles() const;
  // Writes every entry's tag and description into its tile.
  void applyToTiles() const;

 private:
  std::vector<TileEditEntry> entries_;
  std::unordered_map<const MasterKernel::InternalTile*, std::size_t> index_;
};

// The block of a Shift click: per axis from the smaller minimum of the two boxes to the maximum
// of the box that owns the larger minimum. None unless both boxes have all six bounds.
std::optional<MasterKernel::OptionalBox> blockBetween(const MasterKernel::OptionalBox& anchor,
                                                      const MasterKernel::OptionalBox& hovered);
// A box with all six bounds inside the range (bounds included).
bool boxInside(const MasterKernel::OptionalBox& box, const MasterKernel::OptionalBox& range);

}  // namespace lvx::master
