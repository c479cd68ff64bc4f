#pragma once

// The node tree of a production: its tiles (those a job covers, each once) taken in the
// reconstruction's layout order, so that every build, in any process, gives each tile the same
// leaf. Tiles whose box is incomplete or not finite get no leaf, with a line saying so.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "importexport/i3s/node_tree.h"

namespace MasterKernel {
class Production;
class InternalTile;
}  // namespace MasterKernel

namespace lvx::i3s {

class I3SProductionTree {
 public:
  // Built from the tiles with a complete, finite box; the others are named on the error stream.
  explicit I3SProductionTree(const MasterKernel::Production& production);

  const I3STopTree& tree() const { return *tree_; }
  const I3STopTreeNode& root() const { return tree_->root(); }
  // The tiles with a place in the tree, in layout order.
  const std::vector<const MasterKernel::InternalTile*>& tiles() const { return tiles_; }
  // The leaf of the tile of that name; null when the production has no such tile in the tree.
  const I3STopTreeNode* findLeaf(const std::string& tileName) const;

 private:
  std::vector<const MasterKernel::InternalTile*> tiles_;
  std::unordered_map<std::string, std::size_t> tileIndex_;
  std::unique_ptr<I3STopTree> tree_;
};

std::unique_ptr<I3SProductionTree> buildI3STopTree(const MasterKernel::Production& production);

}  // namespace lvx::i3s
