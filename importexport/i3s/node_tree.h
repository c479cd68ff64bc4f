#pragma once

// The upper part of a scene layer's node tree, built from the 3D boxes of a production's tiles: a
// node holding more than 8 tiles is cut into octants (geodesy/box_utils.h splitBoxInOctants) and
// each octant holding tile centres becomes a child, numbered from 1 without gaps; a node of 8
// tiles or fewer gets one leaf per tile, with the tile's box. Boxes then grow to hold their
// children. The same tiles in the same order always give the same tree, which is what lets the
// jobs of one production and its finalization agree on node ids without storing the tree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "geodesy/box_types.h"

namespace lvx::i3s {

// A node's path from the layer's root: its child numbers (1 to 8), the root's path empty.
using I3SNodePath = std::vector<int>;

struct I3SNodeIdAndLevel {
  // The path's numbers written one after another and read as a decimal number (3/1/5 gives 315,
  // the root 0); nothing when that exceeds the integers a JSON double holds exactly (2^53).
  std::optional<std::int64_t> id;
  std::int32_t level = 1;  // the count of those digits plus one
};

// Prints "Failed to process i3s node id for path: <digits>" on the error stream for an id it
// cannot give.
I3SNodeIdAndLevel i3sNodeIdAndLevel(const I3SNodePath& path);

class I3STopTreeNode {
 public:
  const I3STopTreeNode* root = nullptr;    // the tree's root; the root itself for the root
  const I3STopTreeNode* parent = nullptr;  // none for the root
  I3SNodePath path;
  KVT::Box3 box;
  std::vector<std::unique_ptr<I3STopTreeNode>> children;
  std::int32_t level = 1;
  std::optional<std::size_t> tile;  // a leaf's tile: its position in the tile list

  const I3SNodePath& relativePath() const { return path; }
  // Every box of the subtree, bottom-up, becomes the union of its own and its children's boxes.
  void growBoxToChildren();
};

class I3STopTree {
 public:
  // The tree of the tiles with these boxes, in this order. Tiles left without a leaf (more than
  // 8 sharing one centre, which no tile layout makes) are named by "Error: remaining tiles in LOD
  // tree creation" on the error stream. No tiles give a root with an empty box and no child.
  explicit I3STopTree(const std::vector<KVT::Box3>& tileBoxes);

  const I3STopTreeNode& root() const { return *root_; }
  // The leaf of the tile at this position of the list; null for a tile without one.
  const I3STopTreeNode* findLeaf(std::size_t tile) const;

 private:
  void buildSubtree(I3STopTreeNode& node, const std::vector<std::size_t>& tiles,
                    const std::vector<KVT::Box3>& boxes);

  std::unique_ptr<I3STopTreeNode> root_;
  std::vector<const I3STopTreeNode*> leaves_;
};

}  // namespace lvx::i3s
