/*
 * Builds small blocks in memory, draws them with CameraDraw and checks the resulting scene graph
 * by its nodes, vertices and colours, without opening a viewer. A test first sets up its photos,
 * then calls setBlock and buildScene, and only then looks up nodes, makes symbols or moves the
 * hover and selection. The helpers rely on the layout of the graph: a photo's transform has its
 * symbol as child 0, and a camera symbol has its far point as child 0 and its near geometry as
 * child 1. A change to that layout has to be carried into the helpers too.
 */
#include "viewer/camera_draw.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"
#include "viewer/osgconv_testing.h"
#include "viewer/scene_helpers.h"

namespace lvx::viewer {
namespace {

using MasterKernel::Photo;

// A block of one or more photogroups of posed photos, without any file.
struct BlockFixture {
  // The project takes ownership of the block, and the raw pointer kept here is valid as long as
  // the fixture is.
  BlockFixture() { block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B")); }
  // Group ids count up from 1 in the order of the calls. Each photo gets a complete pose in
  // component 1, centred at x = its id and looking along +z, so tests take away or change only
  // what they are about.
  MasterKernel::Photogroup* addGroup(double width, double height, std::vector<int> ids,
                                     std::optional<double> focal = 4000) {
    MasterKernel::Photogroup* group = lvx::testing::addPhotogroup(
        *block, int(block->photogroups().list().size()) + 1, MasterKernel::ImageSize{width, height},
        focal, {ids.begin(), ids.end()});
    // Pixel centres lie at whole numbers, so the middle of a 4000 pixel row is 1999.5, equally far
    // from pixel 0 and pixel 3999.
    group->principalPoint = KVT::Vec2{(width - 1) / 2, (height - 1) / 2};
    for (const auto& photo : group->photos()) {
      photo->component = 1;
      photo->poseCenter = KVT::Vec3{double(photo->id), 0, 0};
      photo->poseRotation = KVT::Matrix_3::identity();
    }
    return group;
  }
  // Both arguments are positions in the lists, counted from 0, and not ids: photo(0, 0) of a group
  // made with {1, 2} is the photo with id 1. Neither is checked against the list's length.
  Photo& photo(int group, int index) {
    return *block->photogroups().list()[group]->photos()[index];
  }

  MasterKernel::Project project;
  MasterKernel::Block* block = nullptr;
};

// The vertices of the first geometry of a geode.
std::vector<osg::Vec3> verticesOf(const osg::Geode& geode, unsigned drawable = 0) {
  const auto* vertices = static_cast<const osg::Vec3Array*>(
      geode.getDrawable(drawable)->asGeometry()->getVertexArray());
  return {vertices->begin(), vertices->end()};
}

// Only for camera symbols: the cast is unchecked, and a position symbol is a geode with no such
// child.
osg::Geode& nearGeode(osg::Node& symbol) {
  return *static_cast<osg::LOD&>(symbol).getChild(1)->asGeode();
}

TEST(CameraDraw, ViewFrustumReachesTheImageCornersAtTheFarDepth) {
  BlockFixture f;
  f.addGroup(4000, 3000, {1});
  Photo& photo = f.photo(0, 0);
  // The scene box set below reaches 200 in front of the photo, so this far depth lies within the
  // bound and is used as it is.
  photo.depth.far = 100;
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  draw.buildScene();
  draw.setSceneBox(osg::BoundingBox(-200, -200, -200, 200, 200, 200));
  osg::ref_ptr<osg::Geode> frustum = draw.makeViewFrustum(photo);
  ASSERT_TRUE(frustum);
  const std::vector<osg::Vec3> corners = verticesOf(*frustum, 1);
  ASSERT_EQ(corners.size(), 5u);
  EXPECT_EQ(corners[0], osg::Vec3(0, 0, 0));
  // A corner is its pixel's offset from the principal point, divided by the focal length and
  // multiplied by the depth: (0 - 1999.5) / 4000 * 100 = -49.9875 across and (0 - 1499.5) / 4000 *
  // 100 = -37.4875 down. The order is top left, top right, bottom right, bottom left, since y
  // points down.
  const float expected[4][2] = {
      {-49.9875f, -37.4875f}, {49.9875f, -37.4875f}, {49.9875f, 37.4875f}, {-49.9875f, 37.4875f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(corners[k + 1].x(), expected[k][0], 1e-4) << k;
    EXPECT_NEAR(corners[k + 1].y(), expected[k][1], 1e-4) << k;
    EXPECT_FLOAT_EQ(corners[k + 1].z(), 100) << k;
  }
  // Faces: six triangles over the same five points.
  const std::vector<osg::Vec3> faces = verticesOf(*frustum, 0);
  // The search below compares exactly, so the faces have to use the very same coordinates as the
  // corner points, not ones that are merely close.
  ASSERT_EQ(faces.size(), 18u);
  for (const osg::Vec3& v : faces)
    EXPECT_TRUE(std::find(corners.begin(), corners.end(), v) != corners.end());
}

TEST(CameraDraw, FrustumDepthByTheRules) {
  struct Case {
    const char* name;
    std::optional<double> far;
    std::optional<osg::BoundingBox> box;
    double depth;
  };
  // The photo at (1, 0, 0) looks along +z; the box's deepest corner lies 10 in front.
  const osg::BoundingBox box(-2, -2, 4, 2, 2, 10);
  // With a box, the bound is 1.06 times the depth of its deepest corner, here 1.06 * 10 = 10.6. A
  // far depth of 5 is below it and stays, while one of 1e6 is cut to 10.6.
  const std::vector<Case> cases = {
      {"no box: 100 camera sizes", 100, std::nullopt, 100},  // size 1: one posed photo
      {"far depth within the bound", 5, box, 5},
      {"far depth beyond the bound", 1e6, box, 1.06 * 10},
      {"no far depth", std::nullopt, box, 1.06 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture f;
    f.addGroup(400, 300, {1});
    // A missing far depth is stored as 0, so the last case shows that 0 counts as unknown and
    // gives the bound instead of a frustum of no depth.
    f.photo(0, 0).depth.far = c.far.value_or(0);
    CameraDraw draw(false);
    draw.setBlock(f.block, nullptr, ByComponent);
    draw.buildScene();
    draw.setSceneBox(c.box);
    osg::ref_ptr<osg::Geode> frustum = draw.makeViewFrustum(f.photo(0, 0));
    ASSERT_TRUE(frustum);
    // Point 0 is the camera centre and point 1 a far corner, whose z in the camera frame is the
    // frustum's depth.
    EXPECT_NEAR(verticesOf(*frustum, 1)[1].z(), c.depth, 1e-4);
  }
}

TEST(CameraDraw, CameraSizeFromThePosedCentres) {
  struct Case {
    const char* name;
    int photos;
    double spacing;  // along x; the diagonal is (photos - 1) * spacing
    double size;
  };
  // The diagonal is 3000 in both large cases. With 900 photos it is divided by 30, which gives
  // 100; with 901 it is divided by 180.2, which is 901 / 5, so one more photo drops the size to
  // about 16.65. A single photo has no diagonal and gets 1, while two at one place get 0.
  const std::vector<Case> cases = {{"one photo", 1, 0, 1},
                                   {"two at one place", 2, 0, 0},
                                   {"900 over 3000 m", 900, 3000.0 / 899, 100},
                                   {"901 over 3000 m", 901, 3000.0 / 900, 3000 / 180.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture f;
    std::vector<int> ids;
    for (int i = 0; i < c.photos; ++i) ids.push_back(i + 1);
    MasterKernel::Photogroup* group = f.addGroup(400, 300, ids);
    // These centres replace the fixture's, which are one unit apart, and must be in place before
    // the drawing is built. The last of 900 photos ends up at 899 * 3000 / 899 = 3000.
    for (const auto& photo : group->photos())
      photo->poseCenter = KVT::Vec3{(photo->id - 1) * c.spacing, 0, 0};
    CameraDraw draw(false);
    draw.setBlock(f.block, nullptr, ByComponent);
    draw.buildScene();
    // The tolerance is relative for sizes above 1 and absolute below, so that the expected size 0
    // can be tested too.
    EXPECT_NEAR(draw.cameraSize(), c.size, 1e-9 * std::max(1.0, c.size));
  }

  BlockFixture f;
  f.addGroup(400, 300, {1, 2, 3});
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  osg::ref_ptr<osg::Group> root = draw.buildScene();
  const double start = draw.cameraSize();
  const std::vector<osg::Vec3> before =
      verticesOf(nearGeode(*draw.mainSwitch()->getChild(0)->asGroup()->getChild(0)));
  for (int i = 0; i < 3; ++i) draw.increaseCameraSize();
  EXPECT_NEAR(draw.cameraSize(), start * 1.2 * 1.2 * 1.2, 1e-12);
  // The scene is read again without a rebuild, so this holds only if resizing changes the geometry
  // already in the graph. Three steps scale it by 1.2 * 1.2 * 1.2 = 1.728.
  const std::vector<osg::Vec3> larger =
      verticesOf(nearGeode(*draw.mainSwitch()->getChild(0)->asGroup()->getChild(0)));
  EXPECT_NEAR(larger[1].x(), before[1].x() * 1.728f, 1e-5);
  // Reducing must divide by 1.2 to undo an increase. A factor of 0.8 would leave 0.512 * 1.728,
  // about 0.88 of the start.
  for (int i = 0; i < 3; ++i) draw.reduceCameraSize();
  EXPECT_NEAR(draw.cameraSize(), start, 1e-12);
}

TEST(CameraDraw, BaseHalfExtentsFollowTheImageSize) {
  BlockFixture f;
  f.addGroup(400, 300, {1});
  f.addGroup(800, 600, {2});
  f.addGroup(300, 400, {3});
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  draw.buildScene();
  // The expected values share one scale, s for 400 pixels: 800 pixels give 2 s and 300 give 3/4 s,
  // whichever side of the image they measure.
  const double s = draw.cameraSize();
  const auto small = draw.baseHalfExtents(f.photo(0, 0));
  EXPECT_FLOAT_EQ(small.first, float(s));
  EXPECT_FLOAT_EQ(small.second, float(s * 3 / 4));
  const auto large = draw.baseHalfExtents(f.photo(1, 0));
  EXPECT_FLOAT_EQ(large.first, 2 * small.first);
  EXPECT_FLOAT_EQ(large.second, 2 * small.second);
  const auto portrait = draw.baseHalfExtents(f.photo(2, 0));
  EXPECT_FLOAT_EQ(portrait.first, float(s * 3 / 4));
  EXPECT_FLOAT_EQ(portrait.second, float(s));
}

// The colour of a point symbol (a geode) or of the far point of a camera symbol.
osg::Vec4 pointColour(osg::Node& symbol) {
  // asGeode gives null for a camera symbol, which is an LOD; its far child then holds the point.
  osg::Geode* geode = symbol.asGeode();
  if (!geode) geode = static_cast<osg::LOD&>(symbol).getChild(0)->asGeode();
  return (
      *static_cast<const osg::Vec4Array*>(geode->getDrawable(0)->asGeometry()->getColorArray()))[0];
}

TEST(CameraDraw, PalettesByComponentStateAndMode) {
  BlockFixture f;
  f.addGroup(400, 300, {1, 2});
  Photo& main = f.photo(0, 0);
  Photo& other = f.photo(0, 1);
  other.component = 2;
  // This photo is not in the photogroup's list, so buildScene does not draw it. It borrows the
  // owner so that its symbol can be made directly, and has no rotation.
  Photo positionOnly;
  positionOnly.owner = main.owner;
  positionOnly.component = 1;
  positionOnly.poseCenter = KVT::Vec3{0, 0, 0};

  struct Case {
    CameraDrawMode mode;
    const Photo* photo;
    SymbolState state;
    const char* point;
    const char* front;  // none for a point symbol
  };
  // Uniform gives cameras one palette whatever their component and state, but a photo with a
  // position only keeps its component's point colour in that mode as well.
  const std::vector<Case> cases = {
      {ByComponent, &main, Normal, "FFFF00", "D6F5FA"},
      {ByComponent, &main, Highlighted, "FF6600", "70C4D3"},
      {ByComponent, &main, Selected, "FF3300", "C9667F"},
      {ByComponent, &other, Normal, "FF831F", "D6B040"},
      {ByComponent, &other, Selected, "63004C", "FC7E3A"},
      {Uniform, &main, Normal, "E8E8E8", "B2B2B2"},
      {Uniform, &other, Selected, "E8E8E8", "B2B2B2"},
      {Uniform, &positionOnly, Normal, "FFFF00", nullptr},
      {ByComponent, &positionOnly, Selected, "FF3300", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.state));
    CameraDraw draw(false);
    draw.setBlock(f.block, nullptr, c.mode);
    draw.buildScene();
    // The symbol is made directly instead of being looked up in the scene, so each state can be
    // tested without hovering or selecting. The casts give both branches one type.
    osg::ref_ptr<osg::Node> symbol =
        c.front ? osg::ref_ptr<osg::Node>(draw.makeCameraSymbol(*c.photo, c.state))
                : osg::ref_ptr<osg::Node>(draw.makePositionSymbol(*c.photo, c.state));
    EXPECT_EQ(pointColour(*symbol), colourOf(c.point, 1));
    if (!c.front) continue;
    osg::Geode& near = nearGeode(*symbol);
    const auto* base =
        static_cast<const osg::Vec4Array*>(near.getDrawable(0)->asGeometry()->getColorArray());
    // Cameras of the main component are more opaque, at 0.8, than those of other components or of
    // the Uniform mode, at 0.6.
    const float alpha = c.mode == Uniform || c.photo == &other ? 0.6f : 0.8f;
    EXPECT_EQ((*base)[0], colourOf(c.front, alpha));
    // The optical axis line is left out of the selected symbol.
    EXPECT_EQ(near.getDrawable(1)->asGeometry()->getNumPrimitiveSets(),
              c.state == Selected ? 1u : 2u);
  }
}

TEST(CameraDraw, SymbolsAreSharedPerPhotogroupSwitchAndKind) {
  BlockFixture f;
  f.addGroup(400, 300, {1, 2, 3, 4, 5});
  f.addGroup(400, 300, {6});
  f.photo(0, 2).component = 2;
  f.photo(0, 3).poseRotation.reset();
  f.photo(0, 4).poseCenter.reset();  // not drawn
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  osg::ref_ptr<osg::Group> root = draw.buildScene();
  osg::Switch* main = draw.mainSwitch();
  ASSERT_EQ(main->getNumChildren(), 4u);  // photos 1, 2, 4 and 6
  ASSERT_EQ(draw.otherSwitch()->getNumChildren(), 1u);
  // Compares nodes by address. A shared symbol hangs below several transforms, so recolouring it
  // in place would recolour all the photos that use it. The photo must be drawn, since the
  // lookup's result is used without a null check.
  const auto symbolOf = [&](const Photo& photo) {
    return draw.findPhotoNode(photo, draw.componentSwitch(photo))->getChild(0);
  };
  EXPECT_EQ(symbolOf(f.photo(0, 0)), symbolOf(f.photo(0, 1)));
  EXPECT_NE(symbolOf(f.photo(0, 0)), symbolOf(f.photo(0, 2)));  // other switch
  EXPECT_NE(symbolOf(f.photo(0, 0)), symbolOf(f.photo(0, 3)));  // position only
  EXPECT_TRUE(symbolOf(f.photo(0, 3))->asGeode());
  EXPECT_NE(symbolOf(f.photo(0, 0)), symbolOf(f.photo(1, 0)));  // other photogroup
  EXPECT_EQ(draw.findPhotoNode(f.photo(0, 4), main), nullptr);

  // Uniform leaves out the photos outside every component.
  f.photo(0, 1).component = 0;
  draw.setBlock(f.block, nullptr, Uniform);
  root = draw.buildScene();
  EXPECT_EQ(draw.findPhotoNode(f.photo(0, 1), draw.componentSwitch(f.photo(0, 1))), nullptr);
}

TEST(CameraDraw, PhotosWithoutAnImageSizeGetAPointAndNoFrustum) {
  BlockFixture f;
  MasterKernel::Photogroup* group = f.addGroup(400, 300, {1, 2});
  f.photo(0, 0).imageDimensions.reset();  // the photogroup's size stands in
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  osg::ref_ptr<osg::Group> root = draw.buildScene();
  EXPECT_TRUE(
      dynamic_cast<osg::LOD*>(draw.findPhotoNode(f.photo(0, 0), draw.mainSwitch())->getChild(0)));
  EXPECT_TRUE(draw.makeViewFrustum(f.photo(0, 0)));

  group->imageDimensions.reset();  // neither: a point, no frustum, nothing divided by it
  // The rebuild is needed because the nodes already in the scene keep the symbols made while the
  // size was known.
  root = draw.rebuildScene();
  EXPECT_TRUE(draw.findPhotoNode(f.photo(0, 0), draw.mainSwitch())->getChild(0)->asGeode());
  EXPECT_FALSE(draw.makeViewFrustum(f.photo(0, 0)));
  // Selecting still works without a frustum, so code that follows a selection has to allow for a
  // null viewFrustum.
  draw.selectPhoto(&f.photo(0, 0));
  EXPECT_NE(draw.selectionCopy(), nullptr);
  EXPECT_EQ(draw.viewFrustum(), nullptr);
  // Still a camera with its own size.
  EXPECT_TRUE(
      dynamic_cast<osg::LOD*>(draw.findPhotoNode(f.photo(0, 1), draw.mainSwitch())->getChild(0)));
}

// The scene path from the root to a photo's node.
osg::NodePath pathTo(osg::Group* root, osg::Switch* group, osg::Node* node) {
  return {root, group, node};
}

TEST(CameraDraw, HoverAndSelectionTransitions) {
  BlockFixture f;
  f.addGroup(400, 300, {1, 2, 3});
  Photo& a = f.photo(0, 0);
  Photo& b = f.photo(0, 1);
  Photo& outside = f.photo(0, 2);
  outside.component = 2;
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  osg::ref_ptr<osg::Group> root = draw.buildScene();
  osg::Switch* main = draw.mainSwitch();
  // The node is looked up anew each time because hovering and selecting put a copy in its place; a
  // pointer kept from before would name a node that is no longer in the switch.
  const auto nodeOf = [&](Photo& photo) {
    return draw.findPhotoNode(photo, draw.componentSwitch(photo));
  };

  // Hover a, then click its highlight: a is selected, the highlight is gone.
  draw.highlightPath(pathTo(root, main, nodeOf(a)));
  ASSERT_NE(draw.highlightCopy(), nullptr);
  EXPECT_EQ(nodeOf(a), draw.highlightCopy());
  Photo* picked = nullptr;
  // The path ends in the highlight copy, not the photo's first node, so the copy too has to lead
  // back to the photo.
  EXPECT_TRUE(draw.selectPath(pathTo(root, main, draw.highlightCopy()), picked));
  EXPECT_EQ(picked, &a);
  EXPECT_EQ(draw.highlightCopy(), nullptr);
  EXPECT_EQ(nodeOf(a), draw.selectionCopy());
  ASSERT_NE(draw.viewFrustum(), nullptr);
  // A traversal visits a node only if the two masks share a bit, so one with mask 1, for instance,
  // passes over the frustum.
  EXPECT_EQ(draw.viewFrustum()->getNodeMask(), 2u);
  EXPECT_EQ(main->getNumChildren(), 3u);  // a's copy, b and the frustum

  // Hovering the selected photo changes nothing; a second click on it selects nothing new.
  draw.highlightPath(pathTo(root, main, draw.selectionCopy()));
  EXPECT_EQ(draw.highlightCopy(), nullptr);
  EXPECT_FALSE(draw.selectPath(pathTo(root, main, draw.selectionCopy()), picked));

  // Clicking a photo of the other switch while b is highlighted: the clicked one is selected.
  draw.highlightPath(pathTo(root, main, nodeOf(b)));
  EXPECT_TRUE(draw.selectPath(pathTo(root, draw.otherSwitch(), nodeOf(outside)), picked));
  EXPECT_EQ(picked, &outside);
  EXPECT_EQ(draw.highlightCopy(), nullptr);
  EXPECT_EQ(draw.selectionCopy()->getParent(0), draw.otherSwitch());
  draw.selectPhoto(&a);

  // Selecting from the table while b is highlighted: the asked photo, no highlight left.
  draw.highlightPath(pathTo(root, main, nodeOf(b)));
  draw.selectPhoto(&outside);
  EXPECT_EQ(draw.highlightCopy(), nullptr);
  EXPECT_EQ(photoOfNode(draw.selectionCopy()), &outside);
  // Only the plain nodes of a and b are left: the earlier selection copy, its frustum and the
  // highlight are all gone.
  EXPECT_EQ(main->getNumChildren(), 2u);
  EXPECT_EQ(draw.viewFrustum()->getParent(0), draw.otherSwitch());

  // Filter 1 hides the other switch: the selected photo and its frustum with it.
  draw.showPhotosBasedOnComponent(1);
  // A switch keeps one value per child, so the selection copy and the frustum, added after the
  // build, have to be turned off as well.
  for (unsigned i = 0; i < draw.otherSwitch()->getNumChildren(); ++i)
    EXPECT_FALSE(draw.otherSwitch()->getValue(i));
  for (unsigned i = 0; i < main->getNumChildren(); ++i) EXPECT_TRUE(main->getValue(i));
  draw.showPhotosBasedOnComponent(0);

  // A rebuild keeps the selection.
  root = draw.rebuildScene();
  EXPECT_EQ(photoOfNode(draw.selectionCopy()), &outside);
  ASSERT_NE(draw.viewFrustum(), nullptr);

  // Removing the selected photo drops its nodes, its frustum and every reference to it.
  draw.removePhoto(&outside);
  EXPECT_EQ(draw.selectionCopy(), nullptr);
  EXPECT_EQ(draw.viewFrustum(), nullptr);
  EXPECT_EQ(draw.otherSwitch()->getNumChildren(), 0u);
  // The switch is asked for again, since main was taken before the rebuild made a new root.
  draw.highlightPath(pathTo(root, draw.mainSwitch(), nodeOf(a)));
  draw.removePhoto(&a);
  EXPECT_EQ(draw.highlightCopy(), nullptr);
  EXPECT_EQ(nodeOf(a), nullptr);
  // Only b is left. Removal touches the drawing and not the block, so a can still be passed to the
  // lookup above.
  EXPECT_EQ(draw.mainSwitch()->getNumChildren(), 1u);
}

TEST(CameraDraw, EditingTheSelectedRotationMovesItOutOfTheMainComponent) {
  BlockFixture f;
  f.addGroup(400, 300, {1, 2, 3});
  Photo& edited = f.photo(0, 0);
  f.photo(0, 2).component = 2;
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  osg::ref_ptr<osg::Group> root = draw.buildScene();
  draw.selectPhoto(&edited);
  ASSERT_NE(draw.viewFrustum(), nullptr);

  // A quarter turn about the view direction: the photo leaves the main component.
  edited.poseRotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  // Component 0 belongs with the other switch. It is set before the two calls below, which have to
  // find the edited photo in its new state.
  edited.component = 0;
  draw.updatePhotoRepresentation();
  draw.moveSelectedOutOfMainComponent();
  EXPECT_EQ(draw.findPhotoNode(edited, draw.mainSwitch()), nullptr);
  EXPECT_EQ(draw.findPhotoNode(edited, draw.otherSwitch()), draw.selectionCopy());
  ASSERT_NE(draw.viewFrustum(), nullptr);
  EXPECT_EQ(draw.viewFrustum()->getParent(0), draw.otherSwitch());
  // The frustum turned with the photo: its camera x axis now runs along the block's y axis.
  const osg::Vec3d xAxis = osg::Vec3d(1, 0, 0) * draw.viewFrustum()->getMatrix() -
                           osg::Vec3d(0, 0, 0) * draw.viewFrustum()->getMatrix();
  // The camera's x axis is the first row of the rotation, (0, -1, 0), hence -1. Subtracting the
  // transformed origin takes the photo's position out.
  EXPECT_NEAR(xAxis.y(), -1, 1e-12);
  EXPECT_EQ(pointColour(*draw.selectionCopy()->getChild(0)), colourOf("63004C", 1));
  // The photo's own node, back in place once deselected, wears the other palette.
  draw.clearSelection();
  // The selection copy is gone here, so this checks that the node hidden behind it was moved and
  // recoloured too.
  EXPECT_EQ(pointColour(*draw.findPhotoNode(edited, draw.otherSwitch())->getChild(0)),
            colourOf("FF831F", 1));
}

TEST(CameraDraw, BuiltGraphsReadBackWithTheLibrarysConverter) {
  BlockFixture f;
  f.addGroup(400, 300, {1, 2, 3});
  // One photo with a position only puts a point symbol beside the camera symbols, and the
  // selection below adds a copy and a frustum, so the converter meets each kind of node.
  f.photo(0, 1).poseRotation.reset();
  CameraDraw draw(false);
  draw.setBlock(f.block, nullptr, ByComponent);
  osg::ref_ptr<osg::Group> root = draw.buildScene();
  draw.selectPhoto(&f.photo(0, 0));
  lvx::testing::expectOsgconvReadsBack(*root, "cameras");
}

}  // namespace
}  // namespace lvx::viewer
