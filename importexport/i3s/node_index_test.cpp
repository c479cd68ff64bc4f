/*
 * Checks paths, references, index records and neighbour searches on small layouts worked by hand,
 * then on a jittered layout against CGAL's box intersection. Layouts become trees through
 * I3STopTree, whose root feeds the index walk and the search; TileNodes supplies the
 * level-of-detail nodes of a tile. Expected spheres come from boundingSphere with the same
 * kIdentity, so they check which box was chosen and not the sphere's own arithmetic. Neighbours
 * are compared by address, since two nodes may have equal boxes.
 */
#include "importexport/i3s/node_index.h"

#include <gtest/gtest.h>

#include <CGAL/Box_intersection_d/Box_with_info_d.h>
#include <CGAL/box_intersection_d.h>

#include <map>
#include <random>
#include <set>

#include "geodesy/box_utils.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/tile_model.h"
#include "testing/capture.h"

using namespace lvx::i3s;

namespace {

using KVT::Box3;
using KVT::makeBox3;

const KVT::SRSTransformation kIdentity;

// Row by row with x running fastest. Nine tiles are one more than a node may keep as leaves, so
// the root has to be split.
std::vector<Box3> nineCells() {
  std::vector<Box3> boxes;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) boxes.push_back(makeBox3(x, y, 0, x + 1, y + 1, 1));
  return boxes;
}

std::vector<std::int64_t> ids(const std::vector<I3SNodeReference>& references) {
  std::vector<std::int64_t> result;
  for (const auto& reference : references) result.push_back(reference.id);
  return result;
}

std::vector<I3SNodeIndexRecord> walk(const I3STopTree& tree) {
  std::vector<I3SNodeIndexRecord> records;
  EXPECT_TRUE(writeI3STopTreeIndex(tree.root(), kIdentity,
                                   [&](const I3SNodeIndexRecord& r) { records.push_back(r); }));
  return records;
}

KVT::Region box3DRegion(const Box3& box) {
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  region.cuboid = box;
  return region;
}

TEST(I3SNodePathText, WrittenAndReadWithOneSeparator) {
  EXPECT_EQ(i3sNodePathText({}), "");
  EXPECT_EQ(i3sNodePathText({1, 4}), "1/4");
  for (const auto& [text, path] : std::vector<std::pair<std::string, I3SNodePath>>{
           {"", {}}, {"1", {1}}, {"1/4", {1, 4}}, {"3/1/5", {3, 1, 5}}}) {
    ASSERT_TRUE(parseI3SNodePath(text)) << text;
    EXPECT_EQ(*parseI3SNodePath(text), path);
  }
  // Each text breaks a rule: a foreign separator, an empty component, a letter, a sign, a space,
  // or a number too large for an int.
  for (const std::string bad : {"1\\4", "/1", "1/", "1//4", "a", "-1", "+1", "1 ", "99999999999"})
    EXPECT_FALSE(parseI3SNodePath(bad)) << bad;
}

TEST(I3STopTreeIndex, NineCellsGiveTheInnerNodesInPreOrder) {
  const I3STopTree tree(nineCells());
  const std::vector<I3SNodeIndexRecord> records = walk(tree);
  std::vector<std::int64_t> order;
  for (const auto& record : records) order.push_back(record.id);
  // Leaves such as 11 and 12 are absent because a node without children gets no record; they
  // appear as references in their parent's record.
  EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));

  const I3SNodeIndexRecord& root = records[0];
  EXPECT_EQ(root.level, 1);
  EXPECT_FALSE(root.parentNode);
  EXPECT_TRUE(root.neighbors.empty());
  EXPECT_EQ(ids(root.children), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(root.mbs, boundingSphere(makeBox3(0, 0, 0, 3, 3, 1), kIdentity));
  EXPECT_EQ(root.precision, 0.0);
  EXPECT_TRUE(root.created.empty() && root.expires.empty() && root.version.empty());
  EXPECT_TRUE(root.features.empty() && root.featureData.empty() && root.geometryData.empty() &&
              root.textureData.empty() && !root.sharedResource);

  const I3SNodeIndexRecord& node1 = records[1];
  EXPECT_EQ(node1.level, 2);
  ASSERT_TRUE(node1.parentNode);
  EXPECT_EQ(node1.parentNode->id, 0);
  EXPECT_EQ(node1.parentNode->href, "../0");
  EXPECT_EQ(node1.parentNode->mbs, root.mbs);
  EXPECT_EQ(ids(node1.children), (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(node1.children[1].href, "../12");
  // Node 1 holds x 0 to 1, y 0 to 2; nodes 2 to 4 overlap its grown box, nodes 5 and 6 start
  // at x = 2.
  EXPECT_EQ(ids(node1.neighbors), (std::vector<std::int64_t>{2, 3, 4}));
  // The part cut for node 2 starts at x = 0.75, a quarter of the root's width of 3, while its
  // cells cover x 1 to 2 and y 0 to 2. Growing joins both, so the box keeps the 0.75.
  EXPECT_EQ(node1.neighbors[0].mbs, boundingSphere(makeBox3(0.75, 0, 0, 2, 2, 1), kIdentity));
}

TEST(I3STopTreeNeighbours, GrownQueryBoxThresholds) {
  struct Case {
    Box3 other;
    bool neighbour;
  };
  // Grown by 5 % on each side, the query covers -0.5 to 10.5 on each axis: a box from 10.4 meets
  // it, one from 10.6 misses, and one ending at -0.6 misses on the other side.
  const Box3 query = makeBox3(0, 0, 0, 10, 10, 10);
  for (const Case& c : {
           Case{makeBox3(10.4, 2, 2, 20, 8, 8), true}, Case{makeBox3(10.6, 2, 2, 20, 8, 8), false},
           Case{makeBox3(10, 0, 0, 20, 10, 10), true},          // a face
           Case{makeBox3(10, 10, 0, 20, 20, 10), true},         // an edge
           Case{makeBox3(10.5, 10.5, 10.5, 20, 20, 20), true},  // a grown corner
           Case{makeBox3(-20, -20, -20, -0.6, 5, 5), false},
           Case{query, true},  // an identical box is another node
       }) {
    SCOPED_TRACE(testing::PrintToString(c.other));
    // Two tiles fit under the root without a split, so both leaves are on level 2 and the root, on
    // level 1, cannot match.
    const I3STopTree tree({query, c.other});
    const I3STopTreeNode* first = tree.findLeaf(0);
    std::vector<const I3STopTreeNode*> found;
    collectI3STopNeighbours(tree.root(), *first, found);
    ASSERT_EQ(found.size(), c.neighbour ? 1u : 0u);
    if (c.neighbour) {
      EXPECT_EQ(found[0], tree.findLeaf(1));
    }
  }
}

// A tile's level-of-detail tree: a root covering (0,0,0)-(20,10,10) and two children, the
// second's bounding box given per case.
struct TileNodes {
  KVT::LODNode root;
  // The root gets both regions, the children a bounding region alone. The order of the addChild
  // calls makes children[0] the fixed box and children[1] the one given.
  TileNodes(const Box3& second) {
    root.level = 0;
    root.region = box3DRegion(makeBox3(0, 0, 0, 20, 10, 10));
    root.boundingRegion = root.region;
    KVT::LODNode& a = root.addChild();
    a.boundingRegion = box3DRegion(makeBox3(0, 0, 0, 10, 10, 10));
    a.outputPath = "1";
    KVT::LODNode& b = root.addChild();
    b.boundingRegion = box3DRegion(second);
    b.outputPath = "2";
  }
};

TEST(I3STileNodeNeighbours, BothBoxesGrownAndOnlyWithinTheTile) {
  // Child a ends at 10 and grows to 10.5. A box from 10.6 to 20 grows by 0.47 and then starts at
  // 10.13, so the two meet, though 10.6 itself lies outside; one from 11.2 grows by 0.44 to 10.76
  // and misses.
  for (const auto& [start, neighbour] :
       std::vector<std::pair<double, bool>>{{10.6, true}, {11.2, false}}) {
    SCOPED_TRACE(start);
    TileNodes tile(makeBox3(start, 0, 0, 20, 10, 10));
    const KVT::LODNode& a = *tile.root.children[0];
    std::vector<const KVT::LODNode*> found;
    collectTileNodeNeighbours(found, tile.root, a);
    ASSERT_EQ(found.size(), neighbour ? 1u : 0u);
    if (neighbour) {
      EXPECT_EQ(found[0], tile.root.children[1].get());
    }
    found.clear();
    collectTileNodeNeighbours(found, tile.root, tile.root);
    EXPECT_TRUE(found.empty());
  }
  // Nodes of another tile are not reached from this tile's root.
  TileNodes tile(makeBox3(10, 0, 0, 20, 10, 10));
  TileNodes other(makeBox3(10, 0, 0, 20, 10, 10));
  std::vector<const KVT::LODNode*> found;
  collectTileNodeNeighbours(found, tile.root, *other.root.children[0]);
  // The query is not among this tile's nodes, so none is left out as the query itself: the child
  // with the same box and the one touching it at x = 10 both count.
  ASSERT_EQ(found.size(), 2u);
  for (const KVT::LODNode* node : found) EXPECT_EQ(&node->root(), &tile.root);
}

TEST(I3SNodeReference, FromPathsTreeNodesAndTileNodes) {
  const std::optional<I3SNodeReference> root = i3sNodeReferenceFromPath({});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->id, 0);
  EXPECT_EQ(root->href, "../0");
  EXPECT_EQ(root->mbs, (I3SSphere{0, 0, 0, 10000000.0}));
  EXPECT_EQ(root->featureCount, 0);

  TileNodes tile(makeBox3(10, 0, 0, 20, 10, 10));
  KVT::LODNode& grandchild = tile.root.children[1]->addChild();
  grandchild.outputPath = std::filesystem::path("2") / "3";
  grandchild.boundingRegion = box3DRegion(makeBox3(10, 0, 0, 12, 2, 2));
  const std::optional<I3SNodeReference> deep =
      i3sTileNodeReference({1, 4}, kIdentity, grandchild, "v");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->id, 1423);
  EXPECT_EQ(deep->href, "../1423");
  EXPECT_EQ(deep->version, "v");
  EXPECT_EQ(deep->mbs, boundingSphere(makeBox3(10, 0, 0, 12, 2, 2), kIdentity));
  // The tile's root sits at the tile path and is described by its region.
  tile.root.boundingRegion = box3DRegion(makeBox3(0, 0, 0, 1, 1, 1));
  const std::optional<I3SNodeReference> top =
      i3sTileNodeReference({1, 4}, kIdentity, tile.root, "");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->id, 14);
  // The bounding region was just set to a unit box, so this sphere can match only if the region
  // was used.
  EXPECT_EQ(top->mbs, boundingSphere(makeBox3(0, 0, 0, 20, 10, 10), kIdentity));

  // Beyond 15 digits a node has no reference, after the id's line.
  const auto printed = lvx::testing::capture(
      [&] { EXPECT_FALSE(i3sTileNodeReference(I3SNodePath(14, 1), kIdentity, grandchild, "")); });
  // Fourteen ones followed by 2 and 3 make 16 digits, one above the limit.
  EXPECT_EQ(printed.err, "Failed to process i3s node id for path: 1111111111111123\n");
  // A relative path that is no list of child numbers has none either.
  grandchild.outputPath = "x";
  EXPECT_FALSE(i3sTileNodeReference({1}, kIdentity, grandchild, ""));
}

TEST(I3STopTreeIndex, APathTooLongForAnIdStopsTheWalk) {
  // Ten tiles shrinking towards one corner make a deep chain of inner nodes.
  std::vector<Box3> boxes;
  for (int i = 0; i < 9; ++i) boxes.push_back(makeBox3(0, 0, 0, 1, 1, 1));
  boxes.push_back(makeBox3(1e6, 1e6, 1e6, 1e6 + 1, 1e6 + 1, 1e6 + 1));
  // The other eight boxes near the origin stay equal cubes. This one's different centre keeps the
  // nine from sharing one centre, which would end the splitting at once; they fall into the same
  // octant until the cuts come down to the unit cube. Halving a side of about 10^6 twenty times
  // gives 0.95, so the path passes 15 numbers before that.
  boxes[0] = makeBox3(0, 0, 0, 1e-30, 1e-30, 1e-30);
  const auto printed = lvx::testing::capture([&] {
    const I3STopTree tree(boxes);
    std::size_t handed = 0;
    EXPECT_FALSE(
        writeI3STopTreeIndex(tree.root(), kIdentity, [&](const I3SNodeIndexRecord&) { ++handed; }));
    // The root comes first and has a short id, so some records are handed over before the walk
    // stops.
    EXPECT_GT(handed, 0u);
  });
  EXPECT_NE(printed.err.find("Failed to process i3s node id for path: "), std::string::npos);
}

// A jittered planar grid of tiles with a few tall ones, in layout order.
std::vector<Box3> jitteredGrid(int side, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-3.0, 3.0);
  std::vector<Box3> boxes;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Adjacent tiles can overlap by up to 9 or leave a gap of up to 9, while growing adds
      // roughly 5 on a side, so both hits and near misses can occur.
      const double x0 = x * 100 + jitter(random), y0 = y * 100 + jitter(random);
      const double top = (x * 7 + y * 3) % 97 == 0 ? 400 : 40 + jitter(random);
      boxes.push_back(makeBox3(x0, y0, jitter(random), x0 + 100 + jitter(random),
                               y0 + 100 + jitter(random), top));
    }
  return boxes;
}

void collectLevels(const I3STopTreeNode& node,
                   std::map<int, std::vector<const I3STopTreeNode*>>& levels) {
  levels[node.level].push_back(&node);
  for (const auto& child : node.children) collectLevels(*child, levels);
}

TEST(I3STopTreeNeighbours, EqualTheClosedBoxIntersectionsOfEachLevel) {
  const I3STopTree tree(jitteredGrid(100, 7));
  std::map<int, std::vector<const I3STopTreeNode*>> levels;
  collectLevels(tree.root(), levels);
  ASSERT_GE(levels.size(), 4u);
  using CgalBox = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::size_t>;
  std::size_t pairsSeen = 0;
  for (const auto& [level, nodes] : levels) {
    std::vector<CgalBox> grown, plain;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Box3 g = KVT::scaleBox(nodes[i]->box, 0.1);
      double lo[3] = {g.xmin(), g.ymin(), g.zmin()}, hi[3] = {g.xmax(), g.ymax(), g.zmax()};
      grown.emplace_back(lo, hi, i);
      const Box3& p = nodes[i]->box;
      double plo[3] = {p.xmin(), p.ymin(), p.zmin()}, phi[3] = {p.xmax(), p.ymax(), p.zmax()};
      plain.emplace_back(plo, phi, i);
    }
    std::set<std::pair<std::size_t, std::size_t>> expected;
    CGAL::box_intersection_d(
        grown.begin(), grown.end(), plain.begin(), plain.end(),
        [&](const CgalBox& query, const CgalBox& other) {
          // A grown box meets its own plain box, so that pair is dropped. The rest are ordered
          // pairs: across a gap of 1, a box 100 wide grows by 5 and reaches one 10 wide, which
          // grows by 0.5 and does not reach back.
          if (query.info() != other.info()) expected.emplace(query.info(), other.info());
        },
        std::ptrdiff_t(10), CGAL::Box_intersection_d::CLOSED);
    std::set<std::pair<std::size_t, std::size_t>> found;
    std::map<const I3STopTreeNode*, std::size_t> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) index[nodes[i]] = i;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      std::vector<const I3STopTreeNode*> neighbours;
      collectI3STopNeighbours(tree.root(), *nodes[i], neighbours);
      // A failed insertion would mean that the walk gave one node twice for the same query.
      for (const I3STopTreeNode* n : neighbours) EXPECT_TRUE(found.emplace(i, index.at(n)).second);
    }
    EXPECT_EQ(found, expected) << "level " << level;
    pairsSeen += found.size();
  }
  // More than four neighbours per tile on average, which keeps the equality above from holding
  // merely because both sets are nearly empty.
  EXPECT_GT(pairsSeen, 10000u * 4);
}

}  // namespace
