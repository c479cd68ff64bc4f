/*
 * Builds the tree in one recursive pass and derives ids from node paths. The constructor joins the
 * tiles' boxes into the root's, then buildSubtree shares the tiles out by their centres, and
 * addChild links each new node. Splitting uses a node's box before it grows, so buildSubtree calls
 * growBoxToChildren after its recursion. The pointers in leaves_ refer to nodes owned by the tree.
 */
#include "importexport/i3s/node_tree.h"

#include <array>
#include <iostream>
#include <string>

#include "geodesy/box_utils.h"

namespace lvx::i3s {

namespace {

// Integers up to 2^53 survive the documents' doubles: at most 15 digits.
constexpr std::size_t kMaxIdDigits = 15;

KVT::Point3 centreOf(const KVT::Box3& box) {
  return KVT::Point3((box.xmin() + box.xmax()) / 2, (box.ymin() + box.ymax()) / 2,
                     (box.zmin() + box.zmax()) / 2);
}

// A centre on a face shared by two parts passes for both; buildSubtree takes the tile off its list
// at the first, so it gets one leaf.
bool inClosedBox(const KVT::Point3& p, const KVT::Box3& box) {
  return p.x() >= box.xmin() && p.x() <= box.xmax() && p.y() >= box.ymin() && p.y() <= box.ymax() &&
         p.z() >= box.zmin() && p.z() <= box.zmax();
}

// Links the child to its root and parent by address, which holds because unique_ptr keeps a node
// in place while the children vector grows. The count before the insertion gives the number: the
// third child of 1/4 gets 1/4/3.
I3STopTreeNode& addChild(I3STopTreeNode& node, const KVT::Box3& box) {
  auto child = std::make_unique<I3STopTreeNode>();
  child->root = node.root;
  child->parent = &node;
  child->path = node.path;
  child->path.push_back(static_cast<int>(node.children.size()) + 1);
  child->box = box;
  child->level = node.level + 1;
  node.children.push_back(std::move(child));
  return *node.children.back();
}

}  // namespace

I3SNodeIdAndLevel i3sNodeIdAndLevel(const I3SNodePath& path) {
  std::string digits;
  for (int element : path) digits += std::to_string(element);
  I3SNodeIdAndLevel result;
  result.level = static_cast<std::int32_t>(digits.size()) + 1;
  if (digits.size() > kMaxIdDigits || digits.find('-') != std::string::npos) {
    std::cerr << "Failed to process i3s node id for path: " << digits << std::endl;
    return result;
  }
  // stoll throws on an empty text, so the root's empty path is answered apart.
  result.id = digits.empty() ? 0 : std::stoll(digits);
  return result;
}

void I3STopTreeNode::growBoxToChildren() {
  for (auto& child : children) {
    child->growBoxToChildren();
    box = KVT::unionBox(box, child->box);
  }
}

I3STopTree::I3STopTree(const std::vector<KVT::Box3>& tileBoxes)
    : root_(std::make_unique<I3STopTreeNode>()), leaves_(tileBoxes.size()) {
  root_->root = root_.get();
  if (tileBoxes.empty()) return;
  root_->box = tileBoxes.front();
  for (const KVT::Box3& box : tileBoxes) root_->box = KVT::unionBox(root_->box, box);
  std::vector<std::size_t> all(tileBoxes.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  buildSubtree(*root_, all, tileBoxes);
}

const I3STopTreeNode* I3STopTree::findLeaf(std::size_t tile) const {
  return tile < leaves_.size() ? leaves_[tile] : nullptr;
}

void I3STopTree::buildSubtree(I3STopTreeNode& node, const std::vector<std::size_t>& tiles,
                              const std::vector<KVT::Box3>& boxes) {
  if (tiles.size() <= 8) {
    for (std::size_t tile : tiles) {
      I3STopTreeNode& leaf = addChild(node, boxes[tile]);
      leaf.tile = tile;
      leaves_[tile] = &leaf;
    }
    node.growBoxToChildren();
    return;
  }
  std::vector<std::size_t> remaining = tiles;
  // Tiles sharing one centre would fall into one octant for ever.
  bool oneCentre = true;
  for (std::size_t tile : tiles)
    oneCentre = oneCentre && centreOf(boxes[tile]) == centreOf(boxes[tiles.front()]);
  if (!oneCentre) {
    std::array<KVT::Box3, 8> parts;
    KVT::splitBoxInOctants(node.box, parts);
    for (const KVT::Box3& part : parts) {
      std::vector<std::size_t> collected, left;
      for (std::size_t tile : remaining)
        (inClosedBox(centreOf(boxes[tile]), part) ? collected : left).push_back(tile);
      if (collected.empty()) continue;
      // The part's box, not yet grown, is what the recursion cuts; a single collected tile still
      // gives an inner node with one leaf under it.
      buildSubtree(addChild(node, part), collected, boxes);
      remaining.swap(left);
    }
  }
  node.growBoxToChildren();
  if (!remaining.empty()) std::cerr << "Error: remaining tiles in LOD tree creation" << std::endl;
}

}  // namespace lvx::i3s
