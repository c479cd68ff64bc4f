/*
 * Checks how a path of child numbers becomes a node id and a level, and how a list of boxes
 * becomes a tree of nodes. The tree tests build an I3STopTree from small hand-made boxes, then
 * compare the leaf that findLeaf returns for an index into that list with the nodes reached
 * through the root's children. Ids read as the digits of the path: {1, 2} is id 12 at level 3,
 * because the root with its empty path is level 1.
 */
#include "importexport/i3s/node_tree.h"

#include <gtest/gtest.h>

#include <functional>

#include "geodesy/box_utils.h"
#include "testing/capture.h"

using namespace lvx::i3s;

namespace {

using KVT::Box3;
using KVT::makeBox3;

// Each id is dereferenced unchecked, so this is for shallow nodes; a path of 16 steps has no id.
std::vector<std::int64_t> childIds(const I3STopTreeNode& node) {
  std::vector<std::int64_t> ids;
  for (const auto& child : node.children) ids.push_back(*i3sNodeIdAndLevel(child->path).id);
  return ids;
}

// Unit cells of a 3 x 3 grid, row by row from (0, 0).
std::vector<Box3> nineCells() {
  std::vector<Box3> boxes;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) boxes.push_back(makeBox3(x, y, 0, x + 1, y + 1, 1));
  return boxes;
}

TEST(I3SNodeIdAndLevel, DigitsOfThePathAndTheirCount) {
  struct Case {
    I3SNodePath path;
    std::int64_t id;
    int level;
  };
  // The parentheses matter: I3SNodePath(15, 8) is fifteen eights, the longest path here that still
  // has an id, while {8, 8} is a path of two steps.
  for (const Case& c : {Case{{}, 0, 1}, Case{{8, 8}, 88, 3}, Case{{3, 1, 5}, 315, 4},
                        Case{I3SNodePath(15, 8), 888888888888888, 16}}) {
    const I3SNodeIdAndLevel result = i3sNodeIdAndLevel(c.path);
    ASSERT_TRUE(result.id);
    EXPECT_EQ(*result.id, c.id);
    EXPECT_EQ(result.level, c.level);
  }
  // Beyond what a JSON double holds exactly: no id, still the level.
  const auto printed = lvx::testing::capture([] {
    const I3SNodeIdAndLevel result = i3sNodeIdAndLevel(I3SNodePath(16, 1));
    EXPECT_FALSE(result.id);
    EXPECT_EQ(result.level, 17);
  });
  EXPECT_EQ(printed.err, "Failed to process i3s node id for path: 1111111111111111\n");
}

TEST(I3STopTree, EightTilesOrFewerAreLeavesOfTheRoot) {
  // Eight is the largest count that still hangs straight under the root.
  for (const std::size_t count : {5u, 8u}) {
    SCOPED_TRACE(count);
    std::vector<Box3> boxes;
    for (std::size_t i = 0; i < count; ++i) boxes.push_back(makeBox3(i, 0, 0, i + 1, 1, 1));
    const I3STopTree tree(boxes);
    const I3STopTreeNode& root = tree.root();
    EXPECT_EQ(root.root, &root);
    EXPECT_EQ(*i3sNodeIdAndLevel(root.path).id, 0);
    EXPECT_EQ(root.box, makeBox3(0, 0, 0, count, 1, 1));
    ASSERT_EQ(root.children.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const I3STopTreeNode* leaf = tree.findLeaf(i);
      ASSERT_EQ(leaf, root.children[i].get());
      // Child numbers start at 1, so box 0 has path {1}, and id 0 is left to the root.
      EXPECT_EQ(leaf->path, I3SNodePath{int(i) + 1});
      EXPECT_EQ(leaf->level, 2);
      EXPECT_EQ(leaf->box, boxes[i]);
      EXPECT_EQ(leaf->parent, &root);
      EXPECT_EQ(leaf->root, &root);
    }
  }
}

TEST(I3STopTree, NineCellsAreCutIntoSixOctants) {
  const std::vector<Box3> boxes = nineCells();
  const I3STopTree tree(boxes);
  const I3STopTreeNode& root = tree.root();
  EXPECT_EQ(childIds(root), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  std::vector<std::size_t> held;
  for (const auto& child : root.children) held.push_back(child->children.size());
  // The counts add up to the nine cells. The child numbers above run from 1 to 6 without a gap,
  // although a node can have eight children.
  EXPECT_EQ(held, (std::vector<std::size_t>{2, 2, 1, 1, 2, 1}));
  // The cell centred on the cut y = 1.5 goes to the first part that holds it.
  EXPECT_EQ(tree.findLeaf(3)->parent, root.children[0].get());
  // Leaf 11 is cell 0, as the next line checks, so cell 3 is leaf 12.
  EXPECT_EQ(childIds(*root.children[0]), (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(*i3sNodeIdAndLevel(tree.findLeaf(0)->path).id, 11);
  for (std::size_t t = 0; t < boxes.size(); ++t) {
    const I3STopTreeNode* leaf = tree.findLeaf(t);
    ASSERT_NE(leaf, nullptr) << t;
    // A part with a single cell still has its own node above the leaf, so all nine leaves are at
    // level 3 and none at level 2.
    EXPECT_EQ(leaf->level, 3);
    EXPECT_EQ(leaf->box, boxes[t]);
    EXPECT_TRUE(leaf->children.empty());
  }
  // Every node holds its descendants' boxes, and the ids follow the levels.
  std::function<void(const I3STopTreeNode&)> check = [&](const I3STopTreeNode& node) {
    EXPECT_EQ(i3sNodeIdAndLevel(node.path).level, node.level);
    for (const auto& child : node.children) {
      // A union that leaves the node's box unchanged means that the child's box lies inside it.
      EXPECT_EQ(KVT::unionBox(node.box, child->box), node.box);
      check(*child);
    }
  };
  check(root);
}

TEST(I3STopTree, ATileBeyondItsPartGrowsItsAncestorsOnly) {
  const I3STopTree plain(nineCells());
  std::vector<Box3> boxes = nineCells();
  // The centre moves only from x = 0.5 to 0.625, so the cell stays in the same part, whose box
  // widens with it.
  boxes[0] = makeBox3(0, 0, 0, 1.25, 1, 1);  // the first cell reaches into the next part
  const I3STopTree tree(boxes);
  const I3STopTreeNode* parent = tree.findLeaf(0)->parent;
  EXPECT_EQ(plain.findLeaf(0)->parent->box.xmax(), 1);
  EXPECT_EQ(parent->box.xmax(), 1.25);
  // The root already reaches x = 3, so the wider cell adds nothing to it.
  EXPECT_EQ(tree.root().box, plain.root().box);
  for (std::size_t c = 1; c < tree.root().children.size(); ++c)
    EXPECT_EQ(tree.root().children[c]->box, plain.root().children[c]->box) << c;
}

TEST(I3STopTree, TilesWithEqualBoxesKeepTheirOwnLeaves) {
  std::vector<Box3> boxes = nineCells();
  // Index 9 repeats the box of index 4. Leaves are looked up by index, not by box, so both have
  // one, while index 10 lies past the end and gives null.
  boxes.push_back(boxes[4]);
  const I3STopTree tree(boxes);
  ASSERT_NE(tree.findLeaf(4), nullptr);
  ASSERT_NE(tree.findLeaf(9), nullptr);
  EXPECT_NE(tree.findLeaf(4), tree.findLeaf(9));
  EXPECT_NE(tree.findLeaf(4)->path, tree.findLeaf(9)->path);
  EXPECT_EQ(tree.findLeaf(10), nullptr);
}

TEST(I3STopTree, MoreThanEightTilesOfOneCentreEndTheSubdivision) {
  std::vector<Box3> boxes = nineCells();
  // No cut can separate boxes that share a centre, and nine are one more than a node can hold as
  // leaves. None of the nine gets a leaf, while the grid cells before them keep theirs.
  for (int i = 0; i < 9; ++i) boxes.push_back(makeBox3(10, 10, 0, 11, 11, 1));
  std::unique_ptr<I3STopTree> tree;
  // Held by pointer so that the tree built inside the capture can be queried after it.
  const auto printed = lvx::testing::capture([&] { tree = std::make_unique<I3STopTree>(boxes); });
  EXPECT_EQ(printed.err, "Error: remaining tiles in LOD tree creation\n");
  for (std::size_t t = 0; t < 9; ++t) EXPECT_NE(tree->findLeaf(t), nullptr) << t;
  for (std::size_t t = 9; t < boxes.size(); ++t) EXPECT_EQ(tree->findLeaf(t), nullptr) << t;
}

TEST(I3STopTree, NoTilesGiveARootAlone) {
  const I3STopTree tree({});
  EXPECT_TRUE(tree.root().children.empty());
  EXPECT_EQ(tree.findLeaf(0), nullptr);
}

}  // namespace
