/*
 * Builds the node tree from a production's tiles and finds a tile's leaf by its name. Tiles
 * without a finite box are dropped first; for the others, tiles_, the numbers in tileIndex_ and
 * the boxes given to I3STopTree must keep the same positions, since findLeaf goes from name to
 * position to leaf.
 */
#include "importexport/i3s/production_tree.h"

#include <cmath>
#include <iostream>

#include "geodesy/box_types.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/reconstruction.h"

namespace lvx::i3s {

namespace {

std::optional<KVT::Box3> finiteBox(const MasterKernel::OptionalBox& box) {
  // Must come first, because the loop below dereferences all six bounds.
  if (!box.isComplete()) return std::nullopt;
  for (const double bound : {*box.XMin, *box.YMin, *box.ZMin, *box.XMax, *box.YMax, *box.ZMax})
    if (!std::isfinite(bound)) return std::nullopt;
  return KVT::makeBox3(*box.XMin, *box.YMin, *box.ZMin, *box.XMax, *box.YMax, *box.ZMax);
}

}  // namespace

I3SProductionTree::I3SProductionTree(const MasterKernel::Production& production) {
  std::vector<KVT::Box3> boxes;
  for (const MasterKernel::InternalTile* tile : production.tiles()) {
    const std::optional<KVT::Box3> box = finiteBox(tile->box());
    if (!box) {
      std::cerr << "Error: tile " << tile->name()
                << " has no finite 3D box; it gets no node in the scene layer." << std::endl;
      continue;
    }
    // The size is read before the push, so it is this tile's position. Skipped tiles take none.
    tileIndex_.emplace(tile->name(), tiles_.size());
    tiles_.push_back(tile);
    boxes.push_back(*box);
  }
  tree_ = std::make_unique<I3STopTree>(boxes);
}

const I3STopTreeNode* I3SProductionTree::findLeaf(const std::string& tileName) const {
  const auto found = tileIndex_.find(tileName);
  return found == tileIndex_.end() ? nullptr : tree_->findLeaf(found->second);
}

std::unique_ptr<I3SProductionTree> buildI3STopTree(const MasterKernel::Production& production) {
  return std::make_unique<I3SProductionTree>(production);
}

}  // namespace lvx::i3s
