/*
 * Checks how level-of-detail tile nodes are written, mostly by writing them to a temporary folder,
 * reading the files back through the scene-graph library and comparing the result with the tile's
 * own facets, boxes and pictures. The fixture holds one tile, its options, its frame and the last
 * captured messages. A test builds the node tree first, since the output paths live in the nodes,
 * then adjusts options or frame, then writes. The last two tests hold the joint writer to the
 * results of single writes, using three threads.
 */
#include "kernel/production/formats/tile_scene.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Material>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <omp.h>

#include <cmath>
#include <set>

#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/tile_testing.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

using lvx::kernel::I3SNodeFrame;

namespace {

using lvx::testing::capture;
using lvx::testing::contentsOf;
using lvx::testing::TempDir;

// Bare names of the folder's direct entries. The directory iterator promises no order, so a set
// makes two listings comparable.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Google Test builds a new fixture for every test, so changes to the tile, the options or the
// frame do not reach the next one. tile.root is null until makeTree has run, so a test that uses
// nodes calls that first.
class TileSceneTest : public lvx::testing::ModelFormatsTest {
 protected:
  // Writes one node of the fixture's tree with the node's own facets.
  bool write(const KVT::LODNode& node, bool textured,
             const std::vector<KVT::TileFacet>* facets = nullptr) {
    // A caller's list replaces the node's own facets, which lets a test leave children or leaf
    // regions empty. The lists are locals of this function so that they outlive the write below.
    const std::vector<KVT::TileFacet> own = facets ? *facets : tile.facetsOf(node);
    const std::vector<KVT::Image<KVT::RGB<unsigned char>>> none;
    // The texture records of the facets are passed either way; the empty picture list is what
    // makes a model untextured.
    const KVT::TileModel model{own,  tile.textured, textured ? tile.images : none,
                               node, frame,         options};
    bool ok = false;
    printed = capture([&] { return ok = KVT::writeTileScene(model); });
    return ok;
  }
  // EXPECT rather than ASSERT, because ASSERT works only in functions that return void. A failed
  // read marks the test as failed and still returns null, so callers that dereference the result
  // at once first assert that the write succeeded.
  osg::ref_ptr<osg::Node> readBack(const std::filesystem::path& path) {
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(path.string());
    EXPECT_TRUE(node) << path;
    return node;
  }

  TempDir dir;
  lvx::testing::TileFixture tile;
  KVT::TileExportOptions options;
  I3SNodeFrame frame;
  lvx::testing::Printed printed;
};

TEST_F(TileSceneTest, EachFormatLeavesExactlyItsFiles) {
  struct Case {
    const char* extension;
    const char* rootExtension;
    bool texturesStay;
  };
  // The tree has 1 + 4 + 4 + 4 + 2 = 15 nodes, so .osgb and .kvt must leave 15 files and .dae 45,
  // with two texture files beside each node. In the .kvt tree the root alone takes another
  // extension.
  for (const Case& c :
       {Case{".osgb", "", false}, Case{".kvt", ".lvx", false}, Case{".dae", "", true}}) {
    SCOPED_TRACE(c.extension);
    const std::filesystem::path folder = dir / (std::string("out") + c.extension);
    tile.makeTree(folder, c.extension, c.rootExtension);
    std::set<std::string> expected;
    for (const KVT::LODNode* node : tile.nodes()) {
      ASSERT_TRUE(write(*node, true)) << node->outputPath << printed.err;
      const std::string name = node->outputPath.filename().string();
      expected.insert(name);
      if (c.texturesStay)
        for (int k = 0; k < 2; ++k) expected.insert(KVT::textureFileName(name, k).string());
    }
    // Comparing whole sets catches a missing file as well as a texture file that should have gone.
    EXPECT_EQ(filesIn(folder), expected);
    // printed holds the last write only, hence the name of the last node. Picture 1 is the
    // fixture's 16 wide and 32 high one, and its message is expected even where the texture file
    // does not remain.
    EXPECT_NE(printed.out.find("Saving a 16x32 texture map to \"" +
                               KVT::textureFileName(tile.nodes().back()->outputPath, 1).string() +
                               "\"... OK"),
              std::string::npos)
        << printed.out;
  }
}

TEST_F(TileSceneTest, SceneShapesFollowTheNodes) {
  tile.makeTree(dir.path(), ".osgb");
  const KVT::LODNode& quadrant0 = *tile.root->children[0];
  const KVT::LODNode& quadrant2 = *tile.root->children[2];
  const KVT::LODNode& leaf = *quadrant0.children[0];

  // A node without children is its geometry alone, with no group around it.
  ASSERT_TRUE(write(leaf, false));
  EXPECT_NE(readBack(leaf.outputPath)->asGeode(), nullptr);

  const std::vector<KVT::TileFacet> none;
  // Without facets there is no geometry to store, yet the write succeeds with an empty group, so
  // the file that a parent's switch names exists.
  ASSERT_TRUE(write(leaf, false, &none));
  osg::ref_ptr<osg::Node> empty = readBack(leaf.outputPath);
  ASSERT_NE(empty->asGroup(), nullptr);
  EXPECT_EQ(empty->asGroup()->getNumChildren(), 0u);

  // Two children and a leaf region: a group of two switches and the leaf region's geometry.
  ASSERT_TRUE(write(quadrant2, false));
  osg::ref_ptr<osg::Node> inner = readBack(quadrant2.outputPath);
  ASSERT_EQ(inner->asGroup()->getNumChildren(), 3u);
  EXPECT_NE(dynamic_cast<osg::PagedLOD*>(inner->asGroup()->getChild(0)), nullptr);
  EXPECT_NE(dynamic_cast<osg::PagedLOD*>(inner->asGroup()->getChild(1)), nullptr);
  EXPECT_NE(inner->asGroup()->getChild(2)->asGeode(), nullptr);
  // Facets in the leaf region are those of the upper half, and nothing else is drawn there.
  std::vector<KVT::TileFacet> upper;
  // Quadrant 2 spans y from 4 to 8: its children cover 4 to 6 and its leaf region 6 to 8, so the
  // two shares do not overlap.
  KVT::facetsInRegion(tile.facets, quadrant2.leafRegions[0], upper);
  EXPECT_EQ(contentsOf(*inner->asGroup()->getChild(2)).triangles.size(), upper.size());

  // One child and nothing in leaf regions: the switch alone.
  KVT::LODNode single;
  single.level = 15;
  single.region = quadrant0.region;
  single.outputPath = dir / "single.osgb";
  KVT::LODNode& only = single.addChild();
  only.region = quadrant0.children[0]->region;
  only.outputPath = dir / "single_L16_0.osgb";
  // The whole grid is passed, but facets outside the only child's region belong to no leaf region
  // either. They are not drawn, and no extra geometry turns the result into a group.
  ASSERT_TRUE(write(single, false, &tile.facets));
  EXPECT_NE(dynamic_cast<osg::PagedLOD*>(readBack(single.outputPath).get()), nullptr);
}

TEST_F(TileSceneTest, SwitchesShowCoarseGeometryThenLoadTheChildFile) {
  tile.makeTree(dir.path(), ".osgb");
  frame.setOrigin({100, 200, 0});
  // Only the three lower rows of cells: nothing falls into the upper quadrants, whose switches
  // are placed by their regions' boxes.
  std::vector<KVT::TileFacet> facets;
  KVT::facetsInRegion(tile.facets, lvx::testing::boxRegion(0, 0, -1, 8, 2.5, 1), facets);
  ASSERT_TRUE(write(*tile.root, false, &facets));
  // Kept in a reference of its own: the one returned by readBack ends with this statement, and
  // root then keeps the children alive for the loop.
  osg::ref_ptr<osg::Group> root = readBack(tile.root->outputPath)->asGroup();
  ASSERT_EQ(root->getNumChildren(), 4u);
  for (unsigned q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    auto* lod = dynamic_cast<osg::PagedLOD*>(root->getChild(q));
    ASSERT_NE(lod, nullptr);
    const KVT::LODNode& child = *tile.root->children[q];
    std::vector<KVT::TileFacet> inside;
    KVT::facetsInRegion(facets, child.region, inside);
    // Facets take precedence over the region, so a partly filled child gets a tighter box than its
    // region's.
    const KVT::Box3 box = inside.empty() ? *child.region.box3D() : KVT::facetsBoundingBox(inside);
    const osg::Vec3f lo(box.xmin(), box.ymin(), box.zmin()), hi(box.xmax(), box.ymax(), box.zmax());
    const float radius = (hi - lo).length() * 0.5f;
    // The switch value is the box's diagonal divided by 2^(16 - level). Quadrant 2 has a box of 4
    // x 4 x 2, so its radius is sqrt(16 + 16 + 4) / 2 = 3 and B = 6 / 4 = 1.5.
    const float B = 2 * radius / 4;  // level 14: 2^(16 - 14)
    EXPECT_EQ(lod->getRangeMode(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
    EXPECT_EQ(lod->getCenterMode(), osg::LOD::USER_DEFINED_CENTER);
    // The centre moves with the frame's origin; the radius does not, as a shift keeps lengths.
    const osg::Vec3f centre = (lo + hi) * 0.5f - osg::Vec3f(100, 200, 0);
    EXPECT_EQ(lod->getCenter(), centre);
    EXPECT_FLOAT_EQ(lod->getRadius(), radius);
    // Ranges are sizes on screen, so the far view comes first: below B pixels the coarse geometry
    // is shown, from B on the child's file. Both ranges share the bound B, so no size falls into a
    // gap.
    ASSERT_EQ(lod->getNumRanges(), 2u);
    EXPECT_FLOAT_EQ(lod->getMinRange(0), 0);
    EXPECT_FLOAT_EQ(lod->getMaxRange(0), B);
    EXPECT_FLOAT_EQ(lod->getMinRange(1), B);
    EXPECT_FLOAT_EQ(lod->getMaxRange(1), 1e30f);
    // The name carries no folder, so the child is looked up beside its parent and the tile's
    // folder can be moved as a whole. Range 0 has no name because its geometry is stored in this
    // very file.
    EXPECT_EQ(lod->getFileName(1), "T_L15_" + std::to_string(q) + ".osgb");
    EXPECT_EQ(lod->getFileName(0), "");
    // The coarse geometry: this node's facets in the child's region, moved by the frame.
    const auto contents = contentsOf(*lod);
    EXPECT_EQ(contents.triangles.size(), inside.size());
    for (const auto& t : contents.triangles)
      for (const auto& p : t.corners) {
        // Adding the origin back gives tile coordinates. Floats near 200 lie about 0.000015 apart,
        // so 1e-4 leaves room for the rounding of the shift.
        EXPECT_GE(p[0] + 100, box.xmin() - 1e-4);
        EXPECT_LE(p[1] + 200, box.ymax() + 1e-4);
      }
  }
  // The upper quadrants in plain numbers: quadrant 2 runs from (0, 4, -1) to (4, 8, 1), so its
  // centre is (2, 6, 0) before the shift.
  EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(root->getChild(2))->getCenter(),
            osg::Vec3f(2 - 100, 6 - 200, 0));
  EXPECT_FLOAT_EQ(dynamic_cast<osg::PagedLOD*>(root->getChild(3))->getRadius(), 3);
}

TEST_F(TileSceneTest, SwitchValueDoublesPerLevel) {
  tile.makeTree(dir.path(), ".osgb");
  KVT::LODNode& quadrant = *tile.root->children[0];
  std::vector<float> values;
  // Region and facets stay the same, so the radius r is constant and the level alone moves the
  // value: 2r / 2^(16 - level) is r at 15, 2r at 16 and 4r at 17.
  for (int level : {15, 16, 17}) {
    quadrant.level = level;
    ASSERT_TRUE(write(quadrant, false));
    osg::ref_ptr<osg::Node> scene = readBack(quadrant.outputPath);
    auto* lod = dynamic_cast<osg::PagedLOD*>(scene->asGroup()->getChild(0));
    ASSERT_NE(lod, nullptr);
    values.push_back(lod->getMaxRange(0));
    if (level == 16) {
      EXPECT_FLOAT_EQ(lod->getMaxRange(0), 2 * lod->getRadius());
    }
  }
  EXPECT_FLOAT_EQ(values[1], 2 * values[0]);
  EXPECT_FLOAT_EQ(values[2], 2 * values[1]);
}

TEST_F(TileSceneTest, OnlyTheRootsTexturesAreMipmapped) {
  tile.makeTree(dir.path(), ".osgb");
  const auto filterOf = [&](const KVT::LODNode& node) {
    std::set<int> filters;
    // Visiting all children also enters ranges that a view would not select, so the coarse
    // geometry under the root's switches is found too. Textures are taken from unit 0 of the
    // drawables' own state sets.
    struct Textures : osg::NodeVisitor {
      Textures() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
      void apply(osg::Drawable& d) override {
        if (!d.getStateSet()) return;
        if (auto* t = dynamic_cast<osg::Texture2D*>(
                d.getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE))) {
          found.insert(t->getFilter(osg::Texture::MIN_FILTER));
          // A .osgb write leaves no texture files behind, so the picture must come from the scene
          // file itself.
          EXPECT_NE(t->getImage(), nullptr);
        }
      }
      std::set<int> found;
    } textures;
    readBack(node.outputPath)->accept(textures);
    return textures.found;
  };
  ASSERT_TRUE(write(*tile.root, true));
  ASSERT_TRUE(write(*tile.root->children[3], true));
  // Equality with a set of one demands that some texture was found and that those found share one
  // filter.
  EXPECT_EQ(filterOf(*tile.root), std::set<int>{osg::Texture::LINEAR_MIPMAP_LINEAR});
  EXPECT_EQ(filterOf(*tile.root->children[3]), std::set<int>{osg::Texture::LINEAR});
}

TEST_F(TileSceneTest, FacesWithoutTextureFollowTheColourOptions) {
  tile.makeTree(dir.path(), ".osgb");
  const KVT::LODNode& leaf = *tile.root->children[3];  // holds untextured cells of the top row
  const std::vector<KVT::TileFacet> facets = tile.facetsOf(leaf);
  const std::size_t all = facets.size();
  // Cells (3, 7) and (4, 7) have no texture, and only the second lies in quadrant 3, which starts
  // at x = 4. The records cover the whole grid, so each is matched against the leaf's facets.
  std::size_t plain = 0;
  for (const KVT::FacetTexture& record : tile.textured.facetTextures)
    if (record.texture < 0 && std::find(facets.begin(), facets.end(), record.facet) != facets.end())
      ++plain;
  // If this were zero, all and all - plain would be equal and the cases could not tell dropped
  // faces from kept ones.
  ASSERT_GT(plain, 0u);
  struct Case {
    bool textured;
    const char* keep;    // null: absent
    const char* colour;  // null: absent
    std::size_t triangles;
    std::set<std::array<int, 3>> colours;
  };
  const std::set<std::array<int, 3>> white{{255, 255, 255}};
  // A textured model drops its plain faces unless they are to be kept and the colour has three
  // numbers; "12 34" drops them again. An untextured model draws every face, in white when the
  // colour is absent or incomplete. A component of 256 comes out as 0, as it does when cut to one
  // byte.
  const Case cases[] = {
      {true, nullptr, nullptr, all - plain, {white}},
      {true, "false", "200 100 50", all - plain, {white}},
      {true, "true", "200 100 50", all, {{200, 100, 50}, {255, 255, 255}}},
      {true, "true", "12 34", all - plain, {white}},
      {false, nullptr, nullptr, all, {white}},
      {false, "true", "256 0 0", all, {{0, 0, 0}}},
      {false, "true", "9 8", all, {white}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.textured ? "textured " : "untextured ") + (c.keep ? c.keep : "-") +
                 " " + (c.colour ? c.colour : "-"));
    // The options belong to the fixture, so an entry left by the previous case would reach one
    // that expects it to be absent.
    options.driverOptions.clear();
    if (c.keep) options.driverOptions.put("KeepUntexturedFaces", c.keep);
    if (c.colour) options.driverOptions.put("UntexturedFacesColor", c.colour);
    ASSERT_TRUE(write(leaf, c.textured)) << printed.err;
    const auto contents = contentsOf(*readBack(leaf.outputPath));
    EXPECT_EQ(contents.triangles.size(), c.triangles);
    EXPECT_EQ(contents.colours, c.colours);
  }
}

TEST_F(TileSceneTest, PositionsGoThroughTheFrameAndNormalsDoNot) {
  tile.makeTree(dir.path(), ".osgb");
  options.vertexNormals = true;
  const KVT::LODNode& leaf = *tile.root->children[0]->children[0];
  const std::vector<KVT::TileFacet> facets = tile.facetsOf(leaf);
  // Vertex (1, 0, 0.25) with origin (-3, 5, 0.5) becomes (4, -5, -0.25). Such quarters are exact
  // in a float, so the positions are compared without a tolerance.
  for (const KVT::Vec3 origin : {KVT::Vec3{0, 0, 0}, KVT::Vec3{-3, 5, 0.5}}) {
    SCOPED_TRACE(origin[0]);
    frame.setOrigin(origin);
    ASSERT_TRUE(write(leaf, false));
    osg::ref_ptr<osg::Node> node = readBack(leaf.outputPath);
    // geometry and the arrays are plain pointers into the scene, valid only while node holds it.
    const osg::Geometry* geometry = node->asGeode()->getDrawable(0)->asGeometry();
    const auto* vertices = static_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    const auto* normals = static_cast<const osg::Vec3Array*>(geometry->getNormalArray());
    ASSERT_NE(normals, nullptr);
    // Vertices shared per polyhedron vertex in order of first use.
    std::vector<KVT::TileVertexHandle> order;
    // The two triangles of a cell share two corners, so a cell gives four entries instead of six.
    // The file must hold the same vertices in the same sequence.
    for (KVT::TileFacet f : facets)
      for (KVT::TileVertexHandle v : KVT::facetCorners(f))
        if (std::find(order.begin(), order.end(), v) == order.end()) order.push_back(v);
    ASSERT_EQ(vertices->size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& p = order[i]->point();
      EXPECT_EQ((*vertices)[i],
                osg::Vec3f(p.x() - origin[0], p.y() - origin[1], p.z() - origin[2]));
      // A normal is a direction, so moving the origin must leave it unchanged.
      const auto& n = order[i]->normal;
      EXPECT_EQ((*normals)[i], osg::Vec3f(n.x(), n.y(), n.z()));
    }
  }
}

TEST_F(TileSceneTest, GeodesBuiltInTileCoordinatesCanBeMovedAfterwards) {
  options.vertexNormals = true;
  osg::ref_ptr<osg::Geode> geode = KVT::makeUntexturedGeode(tile.facets, true, nullptr);
  // The last argument also sets the fixture's frame to origin (1, 2, 3). transformGeode below uses
  // that same frame, so this build has to come first; the geode above was made without a frame and
  // is still in tile coordinates.
  osg::ref_ptr<osg::Geode> mapped = KVT::makeUntexturedGeode(
      tile.facets, true, nullptr, &(frame = I3SNodeFrame(nullptr, {1, 2, 3})));
  KVT::transformGeode(*geode, frame);
  const auto* moved = static_cast<const osg::Geometry*>(geode->getDrawable(0));
  const auto* direct = static_cast<const osg::Geometry*>(mapped->getDrawable(0));
  EXPECT_EQ(*static_cast<const osg::Vec3Array*>(moved->getVertexArray()),
            *static_cast<const osg::Vec3Array*>(direct->getVertexArray()));
  EXPECT_EQ(*static_cast<const osg::Vec3Array*>(moved->getNormalArray()),
            *static_cast<const osg::Vec3Array*>(direct->getNormalArray()));
}

TEST_F(TileSceneTest, TileCentreWritesEveryNodeAroundTheCentreOfTheTile) {
  tile.makeTree(dir.path(), ".osgb");
  const KVT::LODNode& leaf = *tile.root->children[0]->children[0];
  const std::vector<KVT::TileFacet> facets = tile.facetsOf(leaf);
  const std::vector<KVT::Image<KVT::RGB<unsigned char>>> none;
  const KVT::Vec3 centre{4, 4, 0};  // of the root's box, not of the leaf's
  // Earth-centred coordinates run to millions of metres, where neighbouring floats can lie half a
  // metre apart. Subtracting the tile's centre before storing floats keeps the vertices precise.
  auto toEcef = std::make_shared<KVT::SRSTransformation>("ENU:48.85,2.35", "EPSG:4978");
  struct Case {
    std::string name;
    I3SNodeFrame frame;
    KVT::Vec3 origin;
    double tolerance;
  };
  // The frame's own origin gives way to the centre, so (100, 0, 0) and (1, 2, 3) must leave no
  // trace. With the identity, vertex (0, 0, 0) is stored as (-4, -4, 0). In the last case the
  // centre itself is first taken to the target system.
  const std::vector<Case> cases = {
      {"identity", I3SNodeFrame(), centre, 0},
      {"origin given", I3SNodeFrame(nullptr, {100, 0, 0}), centre, 0},
      {"local to ECEF", I3SNodeFrame(toEcef, {1, 2, 3}), toEcef->transformOrKeep(centre), 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KVT::TileModel model{facets, tile.textured, none, leaf, c.frame, options};
    bool ok = false;
    printed = capture([&] { return ok = KVT::writeTileSceneAtTileCentre(model); });
    ASSERT_TRUE(ok) << printed.err;
    osg::ref_ptr<osg::Node> node = readBack(leaf.outputPath);
    const auto* vertices = static_cast<const osg::Vec3Array*>(
        node->asGeode()->getDrawable(0)->asGeometry()->getVertexArray());
    I3SNodeFrame expected = c.frame;
    expected.setOrigin(c.origin);
    // Vertices are stored in order of first use, so entry 0 is the first corner of the first
    // facet.
    const auto& p = KVT::facetCorners(facets.front())[0]->point();
    const KVT::Vec3 mapped = expected.map({p.x(), p.y(), p.z()});
    for (int a = 0; a < 3; ++a) EXPECT_NEAR((*vertices)[0][a], mapped[a], c.tolerance) << a;
  }

  // Refused systems and a root without a box write nothing.
  auto refused = std::make_shared<KVT::SRSTransformation>();
  tile.root->children[0]->children[0]->region.shareTransformations(refused, refused);
  // The last case left a file here; unless it is removed, the final check could not show that
  // neither refused call wrote one.
  std::filesystem::remove(leaf.outputPath);
  const I3SNodeFrame active(toEcef);
  const KVT::TileModel model{facets, tile.textured, none, leaf, active, options};
  EXPECT_FALSE(capture([&] { return KVT::writeTileSceneAtTileCentre(model); }).ok);
  // Cleared again so that the second refusal can come only from the root's region, which then has
  // no 3D box to take a centre from.
  tile.root->children[0]->children[0]->region.shareTransformations(nullptr, nullptr);
  tile.root->region.kind = KVT::Region::Box2D;
  const lvx::testing::Printed noBox =
      capture([&] { return KVT::writeTileSceneAtTileCentre(model); });
  EXPECT_FALSE(noBox.ok);
  EXPECT_NE(noBox.err.find("Error: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(leaf.outputPath));
}

TEST_F(TileSceneTest, FailuresReportAndKeepTheTextures) {
  tile.makeTree(dir.path(), ".xyz");
  const KVT::LODNode& leaf = *tile.root->children[3];
  // The missing writer shows only after the textures were saved, so both stay on disk.
  EXPECT_FALSE(write(leaf, true));
  EXPECT_EQ(printed.err, "Unsupported output format\n");
  EXPECT_TRUE(std::filesystem::exists(KVT::textureFileName(leaf.outputPath, 0)));
  EXPECT_TRUE(std::filesystem::exists(KVT::textureFileName(leaf.outputPath, 1)));

  // A child without facets and without a 3D box cannot be placed.
  tile.makeTree(dir.path(), ".osgb");
  tile.root->children[3]->region.kind = KVT::Region::None;
  std::vector<KVT::TileFacet> facets;
  // The facets come from quadrant 0 alone, so quadrant 3 cannot be placed by facets, nor by a box
  // with its region's kind set to None.
  KVT::facetsInRegion(tile.facets, tile.root->children[0]->region, facets);
  EXPECT_FALSE(write(*tile.root, false, &facets));
  EXPECT_NE(printed.err.find("Error: "), std::string::npos) << printed.err;
  EXPECT_FALSE(std::filesystem::exists(tile.root->outputPath));

  // A folder that cannot be made.
  lvx::testing::writeFile(dir / "file", "");
  // A regular file cannot hold a folder, so "sub" cannot be created below it.
  tile.makeTree(dir / "file" / "sub", ".osgb");
  EXPECT_FALSE(write(*tile.root, false));
}

TEST_F(TileSceneTest, NativeTileFilesCarryStreamVersion91) {
  tile.makeTree(dir.path(), ".osgb");
  ASSERT_TRUE(write(*tile.root->children[3], true));
  // The raw bytes are checked because a scene read back would not tell its version. Two header
  // words and a type word come first, which puts the version at byte 12.
  const std::string bytes = lvx::testing::readFile(tile.root->children[3]->outputPath);
  EXPECT_EQ(lvx::testing::wordAt(bytes, 0), KVT::kBinaryHeaderLow);
  EXPECT_EQ(lvx::testing::wordAt(bytes, 12), 91u);
}

// Nodes written together give the very files and the messages of the nodes written one after the
// other, over several sets of side-by-side optimizations.
TEST_F(TileSceneTest, NodesWrittenTogetherAreTheNodesWrittenInTurn) {
  const int threads = omp_get_max_threads();
  // Three threads make sets of three, so the 15 nodes take five sets. The setting would outlast
  // the test, so the old number is put back at the end.
  omp_set_num_threads(3);
  for (const bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "textured" : "untextured");
    tile.makeTree(dir / (textured ? "textured" : "untextured"), ".osgb");
    const std::vector<const KVT::LODNode*> nodes = tile.nodes();
    std::vector<std::vector<KVT::TileFacet>> facets;
    for (const KVT::LODNode* node : nodes) facets.push_back(tile.facetsOf(*node));
    // Each node's maps of its own colours, so that a map saved for another node shows.
    std::vector<std::vector<KVT::Image<KVT::RGB<unsigned char>>>> images(nodes.size());
    for (std::size_t i = 0; i < nodes.size() && textured; ++i)
      for (const auto& map : tile.images) {
        KVT::Image<KVT::RGB<unsigned char>> own(map.width(), map.height());
        for (int y = 0; y < map.height(); ++y)
          for (int x = 0; x < map.width(); ++x) {
            const KVT::RGB<unsigned char> c = map(x, y);
            // images[i].size() is the index of the map being made, 0 or 1: map 1 of node 2 gets
            // red + 74 and blue + 11. Sums past 255 wrap, but 37 is odd, so the red shifts of the
            // 15 nodes stay different.
            own(x, y) = {static_cast<unsigned char>(c.r + 37 * i), c.g,
                         static_cast<unsigned char>(c.b + 11 * images[i].size())};
          }
        images[i].push_back(own);
      }
    std::vector<KVT::TileModel> models;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      models.push_back({facets[i], tile.textured, images[i], *nodes[i], frame, options});
    // Pointers are taken only once models is complete, since growing the vector could move its
    // elements and leave earlier pointers dangling.
    std::vector<const KVT::TileModel*> set;
    for (const KVT::TileModel& model : models) set.push_back(&model);
    ASSERT_GT(set.size(), 6u);  // more than two sets

    std::string inTurn;
    std::vector<std::string> bytes;
    for (const KVT::TileModel& model : models) {
      printed = capture([&] { return KVT::writeTileScene(model); });
      ASSERT_TRUE(printed.ok) << printed.err;
      // Collected in node order, which the joint call must keep whichever thread finishes first.
      inTurn += printed.out + printed.err;
    }
    const std::set<std::string> files = filesIn(tile.root->outputPath.parent_path());
    for (const KVT::LODNode* node : nodes) {
      bytes.push_back(lvx::testing::readFile(node->outputPath));
      // Removed so that the joint call has to create each file; otherwise the comparison would
      // read the files of the first round.
      std::filesystem::remove(node->outputPath);
    }
    std::size_t written = 0;
    printed = capture([&] { written = KVT::writeTileScenes(set); });
    EXPECT_EQ(written, set.size());
    EXPECT_EQ(printed.out + printed.err, inTurn);
    EXPECT_EQ(filesIn(tile.root->outputPath.parent_path()), files);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      EXPECT_EQ(lvx::testing::readFile(nodes[i]->outputPath), bytes[i]) << nodes[i]->outputPath;
  }
  omp_set_num_threads(threads);
}

// The first node that cannot be written ends the call: the nodes before it are written, those
// after it are not, and the texture files of the nodes prepared ahead of their turn are gone.
TEST_F(TileSceneTest, NodesWrittenTogetherStopAtTheFirstFailure) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(3);
  tile.makeTree(dir.path(), ".osgb");
  const std::vector<const KVT::LODNode*> nodes = tile.nodes();
  // A folder in the way of node 4, the second of the second set of three.
  std::filesystem::create_directory(nodes[4]->outputPath);
  std::vector<std::vector<KVT::TileFacet>> facets;
  for (const KVT::LODNode* node : nodes) facets.push_back(tile.facetsOf(*node));
  std::vector<KVT::TileModel> models;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    models.push_back({facets[i], tile.textured, tile.images, *nodes[i], frame, options});
  std::vector<const KVT::TileModel*> set;
  for (const KVT::TileModel& model : models) set.push_back(&model);
  std::size_t written = 0;
  printed = capture([&] { written = KVT::writeTileScenes(set); });
  // Nodes 0 to 2 form the first set and node 3 precedes the failing one in the second, which makes
  // four.
  EXPECT_EQ(written, 4u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    // A folder stands at node 4's path, so plain existence would not do as a check. Node 5 shares
    // the set of node 4 and must leave neither a scene nor textures.
    EXPECT_EQ(std::filesystem::is_regular_file(nodes[i]->outputPath), i < 4);
    // The failed node keeps its textures, as a write on its own does.
    EXPECT_EQ(std::filesystem::exists(KVT::textureFileName(nodes[i]->outputPath, 0)), i == 4);
  }
  omp_set_num_threads(threads);
}

}  // namespace
