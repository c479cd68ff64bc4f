/*
 * Holds the selection, tags and descriptions of a reconstruction's tiles as a working copy, so
 * that edits reach the tiles only when applied. Resetting fills a list in layout order and an
 * index from tile address to list position, which the lookups use. Both refer to the tiles by
 * pointer, so the state must be reset once the layout is replaced. Two free functions compare
 * boxes for selecting a block of tiles.
 */
#include "master/views3d/tile_edit_state.h"

#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace lvx::master {

void TileEditState::reset(MasterKernel::Reconstruction& reconstruction) {
  clear();
  const int count = reconstruction.tileCount();
  entries_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    MasterKernel::InternalTile& tile = reconstruction.tile(k);
    entries_.push_back({&tile, false, QString::fromStdString(tile.tag()),
                        QString::fromStdString(tile.description())});
    // The index stores positions, not entry pointers, so it does not depend on where the list
    // keeps its entries.
    index_[&tile] = entries_.size() - 1;
  }
}

void TileEditState::clear() {
  entries_.clear();
  index_.clear();
}

// The returned entry may be edited in place; the pointer holds until the next reset() or clear().
// Unknown tiles give null.
TileEditEntry* TileEditState::find(const MasterKernel::InternalTile* tile) {
  const auto it = index_.find(tile);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

const TileEditEntry* TileEditState::find(const MasterKernel::InternalTile* tile) const {
  const auto it = index_.find(tile);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

int TileEditState::indexOf(const MasterKernel::InternalTile* tile) const {
  const auto it = index_.find(tile);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

std::vector<MasterKernel::InternalTile*> TileEditState::selectedTiles() const {
  std::vector<MasterKernel::InternalTile*> tiles;
  for (const TileEditEntry& entry : entries_)
    if (entry.selected) tiles.push_back(entry.tile);
  return tiles;
}

// Writes every entry back, edited or not.
void TileEditState::applyToTiles() const {
  for (const TileEditEntry& entry : entries_) {
    entry.tile->setTag(entry.tag.toStdString());
    entry.tile->setDescription(entry.description.toStdString());
  }
}

std::optional<MasterKernel::OptionalBox> blockBetween(const MasterKernel::OptionalBox& anchor,
                                                      const MasterKernel::OptionalBox& hovered) {
  if (!anchor.isComplete() || !hovered.isComplete()) return std::nullopt;
  const auto range = [](double aMin, double aMax, double hMin, double hMax) {
    // Along one axis, an anchor of 2 to 4 gives 0 to 4 with a hovered box of 0 to 2, and 2 to 6
    // with one of 4 to 6.
    return aMin > hMin ? std::make_pair(hMin, aMax) : std::make_pair(aMin, hMax);
  };
  const auto x = range(*anchor.XMin, *anchor.XMax, *hovered.XMin, *hovered.XMax);
  const auto y = range(*anchor.YMin, *anchor.YMax, *hovered.YMin, *hovered.YMax);
  const auto z = range(*anchor.ZMin, *anchor.ZMax, *hovered.ZMin, *hovered.ZMax);
  return MasterKernel::OptionalBox(x.first, x.second, y.first, y.second, z.first, z.second);
}

// Touching borders count as inside; an incomplete box on either side gives false.
bool boxInside(const MasterKernel::OptionalBox& box, const MasterKernel::OptionalBox& range) {
  if (!box.isComplete() || !range.isComplete()) return false;
  return *box.XMin >= *range.XMin && *box.XMax <= *range.XMax && *box.YMin >= *range.YMin &&
         *box.YMax <= *range.YMax && *box.ZMin >= *range.ZMin && *box.ZMax <= *range.ZMax;
}

}  // namespace lvx::master
