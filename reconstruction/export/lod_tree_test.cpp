/*
 * Checks the type texts, the level arithmetic and the trees that LODTree::build makes, including
 * its refusals. The trees are built from a few facets, and where no coordinate system is set one
 * unit counts as one metre. An 800 unit square recurs: its root falls on level 12 with a texel of
 * 16, from which the expected regions, levels and file names follow. The OBJ driver supplies the
 * names, and the refusal test compares whole captured error messages.
 */
#include "reconstruction/export/lod_tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "geodesy/srs_transformation.h"
#include "kernel/production/production_driver.h"
#include "testing/capture.h"

namespace KVT {
namespace {

// The clamped tolerance is at least 1: a value of 3 is used for both, while 1e-30 is paired with
// 1.
FacetTolerance record(Point3 a, Point3 b, Point3 c, float tolerance) {
  return {{a, b, c}, tolerance, std::max(tolerance, 1.0f)};
}

// An 800 x 800 ground square of coarse facets, and a 2-unit facet at (10, 10) that needs
// `fine` as tolerance.
std::vector<FacetTolerance> groundWithDetail(float fine) {
  return {record({0, 0, 0}, {800, 0, 0}, {800, 800, 0}, 1000),
          record({0, 0, 0}, {800, 800, 0}, {0, 800, 0}, 1000),
          record({10, 10, 0}, {12, 10, 0}, {10, 12, 0}, fine)};
}

Region fullRegion() {
  Region region;
  region.kind = Region::Full;
  return region;
}

Region box3(double x0, double y0, double z0, double x1, double y1, double z1) {
  Region region;
  region.kind = Region::Box3D;
  region.cuboid = makeBox3(x0, y0, z0, x1, y1, z1);
  return region;
}

const MasterKernel::MeshProductionDriver* objDriver() {
  return MasterKernel::ProductionDriverManager::instance().driver("OBJ")->driver()->asMeshDriver();
}

// The Full roi together with an unset root region makes build derive the root box from the facets.
// Tests that need another root overwrite these fields.
LODTreeParams params(LODTreeType type, double lodSize = 1) {
  LODTreeParams p;
  p.type = type;
  p.roi = fullRegion();
  p.lodSize = lodSize;
  p.outputPath = "/out/Tile_+000_+000.obj";
  p.driver = objDriver();
  return p;
}

// file stem of every node, by level, in tree order
std::map<int, std::vector<std::string>> namesByLevel(const LODNode& node) {
  std::map<int, std::vector<std::string>> names;
  std::vector<const LODNode*> order{&node};
  // Goes by index because the body appends to `order`, which can invalidate iterators. The walk is
  // breadth first, so names within a level come in child order.
  for (std::size_t i = 0; i < order.size(); ++i) {
    names[order[i]->level].push_back(order[i]->outputPath.filename().string());
    for (const auto& child : order[i]->children) order.push_back(child.get());
  }
  return names;
}

TEST(LODTree, TypeTextsAreComparedExactly) {
  EXPECT_EQ(parseLODTreeType("None"), MasterKernel::kLodTreeNone);
  EXPECT_EQ(parseLODTreeType("Adaptive"), MasterKernel::kLodTreeAdaptive);
  EXPECT_EQ(parseLODTreeType("BingMaps"), MasterKernel::kLodTreeBingMaps);
  // Wrong case, a trailing space, an empty text and a number are refused alike.
  for (const char* text : {"quadtree", "Quadtree ", "", "6"})
    EXPECT_EQ(parseLODTreeType(text), std::nullopt) << text;
}

TEST(LODTree, LevelOfLengthRoundsHalvesUpwards) {
  // 16 is 2^4, so its level is 16 - 4 = 12. 1.4 lies just below 2^0.5 and rounds down to level 16,
  // while the square root of 2 rounds up to level 15. 0.25 gives n = -2 and level 18.
  const struct {
    double length;
    std::optional<int> level;
  } cases[] = {
      {16, 12}, {1, 16},   {std::sqrt(2.0), 15}, {1.4, 16}, {65536, 0}, {0.25, 18}, {0, {}},
      {-3, {}}, {NAN, {}}, {INFINITY, {}}};
  for (const auto& c : cases) EXPECT_EQ(levelOfLength(c.length), c.level) << c.length;
  EXPECT_EQ(texelSizeOfLevel(12), 16);
  EXPECT_EQ(texelSizeOfLevel(18), 0.25);
}

TEST(LODTree, FullRoiRootBoundsTheFacetsAtTheLevelOfItsExtent) {
  LODTree tree;
  // A node of level 12 splits for tolerances below 2^3.5 = 11.3; these facets have 1000.
  ASSERT_TRUE(tree.build(params(MasterKernel::kLodTreeQuadtree), groundWithDetail(1000)));
  const LODNode& root = *tree.root();
  EXPECT_EQ(root.level, 12);  // 800 / 50 = 16 = 2^4
  EXPECT_EQ(root.region.kind, Region::Box3D);
  EXPECT_EQ(root.region.cuboid, makeBox3(0, 0, 0, 800, 800, 0));
  // content box: the records grown by the texel size 16 on each side
  EXPECT_EQ(root.boundingRegion.cuboid, makeBox3(-16, -16, -16, 816, 816, 16));
  EXPECT_TRUE(root.children.empty());  // every facet is coarse enough at the root
  EXPECT_EQ(root.outputPath, "/out/Tile_+000_+000_L12.obj");
  const LODTree::Levels levels = tree.levels();
  EXPECT_EQ(levels.minLevel, 12);
  EXPECT_EQ(levels.maxLevel, 12);
  EXPECT_EQ(levels.nodeCount, 1);
  EXPECT_EQ(levels.leafCount, 1);
}

TEST(LODTree, NodesSplitByTypeUntilNoFacetNeedsAFinerTexel) {
  using Names = std::map<int, std::vector<std::string>>;
  const std::string t = "Tile_+000_+000";
  // The builder passes the same paths, 0 and then 00, for an only quadtree child and for a unary
  // one. The expected file names carry these digits for the quadtree alone, so the tree type in
  // the export context matters to the naming.
  const struct {
    LODTreeType type;
    double lodSize;
    Names names;
    // Nodes without children: in the second case three of level 13 and four of level 14 make 7.
    int leaves;
  } cases[] = {
      // 2^(15.5 - L) > 3 up to level 13: leaves at 14. lodSize 1: 800 <= 700 * 8 and 700 * 4.
      {MasterKernel::kLodTreeQuadtree,
       1,
       {{12, {t + "_L12.obj"}}, {13, {t + "_L13_0.obj"}}, {14, {t + "_L14_00.obj"}}},
       1},
      // lodSize 0.1: 800 > 70 * 8, quadrants; the detail lies in the first only.
      {MasterKernel::kLodTreeQuadtree,
       0.1,
       {{12, {t + "_L12.obj"}},
        {13, {t + "_L13_0.obj", t + "_L13_1.obj", t + "_L13_2.obj", t + "_L13_3.obj"}},
        {14, {t + "_L14_00.obj", t + "_L14_01.obj", t + "_L14_02.obj", t + "_L14_03.obj"}}},
       7},
      {MasterKernel::kLodTreeUnary,
       0.1,
       {{12, {t + "_L12.obj"}}, {13, {t + "_L13.obj"}}, {14, {t + "_L14.obj"}}},
       1},
  };
  for (const auto& c : cases) {
    LODTree tree;
    ASSERT_TRUE(tree.build(params(c.type, c.lodSize), groundWithDetail(3)));
    EXPECT_EQ(namesByLevel(*tree.root()), c.names) << c.type << " " << c.lodSize;
    EXPECT_EQ(tree.levels().leafCount, c.leaves);
  }
}

TEST(LODTree, QuadrantsComeInPlanOrderWithFullHeight) {
  std::vector<FacetTolerance> records = groundWithDetail(3);
  // The layer at z = 40 gives the root a height, so the octants divide at z = 20 while the
  // quadrants keep 0 to 40.
  records.push_back(record({0, 0, 40}, {800, 800, 40}, {0, 800, 40}, 1000));
  LODTree tree;
  ASSERT_TRUE(tree.build(params(MasterKernel::kLodTreeQuadtree, 0.1), records));
  const LODNode& root = *tree.root();
  ASSERT_EQ(root.children.size(), 4u);
  const Box3 expected[] = {makeBox3(0, 0, 0, 400, 400, 40), makeBox3(400, 0, 0, 800, 400, 40),
                           makeBox3(0, 400, 0, 400, 800, 40), makeBox3(400, 400, 0, 800, 800, 40)};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(root.children[j]->region.cuboid, expected[j]) << j;
    EXPECT_EQ(root.children[j]->parent, &root);
  }
  // Octants: bit 0 of the child's number takes the high x half, bit 1 y, bit 2 z.
  LODTree octree;
  ASSERT_TRUE(octree.build(params(MasterKernel::kLodTreeOctree, 0.1), records));
  ASSERT_EQ(octree.root()->children.size(), 8u);
  EXPECT_EQ(octree.root()->children[5]->region.cuboid, makeBox3(400, 0, 20, 800, 400, 40));
  EXPECT_EQ(octree.root()->children[2]->region.cuboid, makeBox3(0, 400, 0, 400, 800, 20));
}

TEST(LODTree, AdaptiveCutsTheContentAndFinishesRegionsWithoutDetail) {
  // 2000 x 200 strip with a detail near x = 0: halves across x, the coarse ones finished.
  const std::vector<FacetTolerance> records = {
      record({0, 0, 0}, {2000, 0, 0}, {2000, 200, 0}, 1000),
      record({0, 0, 0}, {2000, 200, 0}, {0, 200, 0}, 1000),
      record({10, 10, 0}, {12, 10, 0}, {10, 12, 0}, 3),
  };
  LODTree tree;
  ASSERT_TRUE(tree.build(params(MasterKernel::kLodTreeAdaptive, 0.1), records));
  const LODNode& root = *tree.root();
  EXPECT_EQ(root.level, 11);  // 2000 / 50 = 40, log2 5.3 -> 5
  // 2000 exceeds 70 x 16 (the texel of level 12), 1000 does not
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0]->region.cuboid, makeBox3(0, 0, 0, 1000, 200, 0));
  // The right half meets just the two facets of tolerance 1000, far above the level 11 limit of
  // 2^4.5 = 22.6. The detail ends at x = 12, well outside the half's margin of 16 units, so the
  // half becomes a leaf region and not a child.
  ASSERT_EQ(root.leafRegions.size(), 1u);
  EXPECT_EQ(root.leafRegions[0].cuboid, makeBox3(1000, 0, 0, 2000, 200, 0));
}

TEST(LODTree, NoneGivesTheRootAloneNamedAsTheTile) {
  LODTree tree;
  LODTreeParams p = params(MasterKernel::kLodTreeNone);
  p.roi = box3(0, 0, 0, 1, 1, 1);
  // No facets are needed, because build returns for this type before it looks for a root box.
  ASSERT_TRUE(tree.build(p, {}));
  EXPECT_EQ(tree.root()->level, 0);
  EXPECT_EQ(tree.root()->outputPath, p.outputPath);
  EXPECT_TRUE(tree.root()->children.empty());
}

TEST(LODTree, ABoxRoiThatNoFacetMeetsGivesAnEmptyTree) {
  LODTree tree;
  LODTreeParams p = params(MasterKernel::kLodTreeQuadtree);
  // The roi itself becomes the root, at level 12 with a margin of 16, and the ground ends at 800,
  // far from 5000. This is a success without a message, unlike a Full roi with no facets to bound.
  p.roi = box3(5000, 5000, 0, 5800, 5800, 10);
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { return tree.build(p, groundWithDetail(3)); });
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(tree.root(), nullptr);
  const LODTree::Levels levels = tree.levels();
  EXPECT_EQ(levels.minLevel, INT_MAX);
  EXPECT_EQ(levels.maxLevel, INT_MIN);
  EXPECT_EQ(levels.nodeCount, 0);
}

TEST(LODTree, BingMapsRootIsTheCellAroundTheRoiCentreAtTheSystemsLevel) {
  // The roi and the root region must share their transformations, or build refuses them before it
  // picks a level. The 15 in the definition becomes the root level, whatever the extent.
  auto toTarget = std::make_shared<SRSTransformation>("BINGMAPS:15", "BINGMAPS:15");
  LODTreeParams p = params(MasterKernel::kLodTreeBingMaps);
  p.roi = box3(300, 530, -5, 420, 700, 25);
  p.roi.shareTransformations(toTarget, toTarget);
  p.rootRegion.shareTransformations(toTarget, toTarget);
  std::vector<FacetTolerance> records = {record({300, 530, 0}, {420, 530, 0}, {420, 700, 0}, 1)};
  LODTree tree;
  ASSERT_TRUE(tree.build(p, records));
  EXPECT_EQ(tree.root()->level, 15);
  // The roi's centre (360, 615), taken down to multiples of 256, gives the corner (256, 512). The
  // height comes from the roi.
  EXPECT_EQ(tree.root()->region.cuboid, makeBox3(256, 512, -5, 512, 768, 25));
  ASSERT_EQ(tree.root()->children.size(), 4u);  // 2^0.5 > 1: always quadrants
  // The last child's path is 3, which this naming appends to the tile name without a level.
  EXPECT_EQ(tree.root()->children[3]->outputPath.filename(), "Tile_+000_+0003.obj");
}

TEST(LODTree, RefusalsLeaveNoTree) {
  auto other = std::make_shared<SRSTransformation>("ENU:48,2", "ENU:48,2");
  // The roi keeps no transformation, so the two regions differ.
  const auto differentSystems = [&] {
    LODTreeParams p = params(MasterKernel::kLodTreeQuadtree);
    p.rootRegion.shareTransformations(other, other);
    return p;
  };
  const auto bingOnPlainRoi = [] { return params(MasterKernel::kLodTreeBingMaps); };
  const auto zeroSize = [] { return params(MasterKernel::kLodTreeQuadtree, 0); };
  // The Full roi set by params has no height to give to the flat root.
  const auto roiOf2DRoot = [] {
    LODTreeParams p = params(MasterKernel::kLodTreeQuadtree);
    p.rootRegion.kind = Region::Box2D;
    p.rootRegion.rectangle = makeBox2(0, 0, 800, 800);
    return p;
  };
  const std::vector<FacetTolerance> ground = groundWithDetail(3);
  // The corners coincide, so a box exists but its extent is 0 and yields no level.
  const std::vector<FacetTolerance> point = {record({1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1)};
  // The raw tolerance stays below the limit even at level 99, where that is 2^-83.5 or about
  // 7e-26; the clamped value of 1 does not stop the splitting. The unary type keeps the tree a
  // single chain on the way down.
  const std::vector<FacetTolerance> tiny = groundWithDetail(1e-30f);
  const struct {
    const char* what;
    std::function<LODTreeParams()> params;
    // Held by reference, so the named record lists must outlive the table.
    const std::vector<FacetTolerance>& records;
    std::string message;
  } cases[] = {
      {"systems", differentSystems, ground,
       "Error: the root region and ROI must have the same SRS transformations\n"},
      {"bing", bingOnPlainRoi, ground,
       "Error: for a Bing Maps LOD tree, the root region and ROI must have a Bing Maps SRS\n"},
      {"no facet",
       [] { return params(MasterKernel::kLodTreeQuadtree); },
       {},
       "Error: failed to define a 3D box as the root region\n"},
      {"one point", [] { return params(MasterKernel::kLodTreeOctree); }, point,
       "Error: failed to define a 3D box as the root region\n"},
      {"2D root, Full roi", roiOf2DRoot, ground,
       "Error: failed to define a 3D box as the root region\n"},
      {"lod size", zeroSize, ground, "Error: the LOD size must be a positive number\n"},
      {"depth", [] { return params(MasterKernel::kLodTreeUnary); }, tiny,
       "Error: the LOD tree would need levels deeper than 99\n"},
  };
  for (const auto& c : cases) {
    LODTree tree;
    const LODTreeParams p = c.params();
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { return tree.build(p, c.records); });
    EXPECT_FALSE(printed.ok) << c.what;
    EXPECT_EQ(printed.err, c.message) << c.what;
    EXPECT_EQ(tree.root(), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace KVT
