// The reconstruction's 3D view as a user meets it: herz-jesus-p8's georeferenced reconstruction
// with a region of interest, a 3 x 3 tiling and a surface constraint, in a window under the
// virtual X server.
#include "master/views3d/reconstruction3d_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QOpenGLWidget>
#include <QTest>
#include <QTimer>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgText/Text>

#include <set>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/point_cloud_testing.h"
#include "testing/capture.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"
#include "viewer/camera_manipulator.h"
#include "viewer/scene_helpers.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;
using MasterKernel::ExtrudedPolygon2d;
using MasterKernel::Reconstruction;

// Side of a tile in metres. The square measures 3 * kTile = 6, so tile borders fall at offsets 0,
// 2, 4 and 6 from its corner, and offset 3 is the centre of the middle column or row.
constexpr double kTile = 2;

// The ring runs counter-clockwise from the lowest x and y and does not repeat its first corner.
// Heights are passed on as given, so std::nullopt makes a polygon without heights.
ExtrudedPolygon2d square(double x, double y, double side, std::optional<double> zMin,
                         std::optional<double> zMax) {
  ExtrudedPolygon2d polygon;
  polygon.polygon.outer = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  polygon.zMin = zMin;
  polygon.zMax = zMax;
  return polygon;
}

// The project and its two reconstructions are built once and shared by the tests; the view is new
// for each test. Tests only read constrained_ but do edit plain_, so a test using plain_ must set
// what it relies on and not count on what an earlier one left.
class Reconstruction3dView : public lvx::testing::GuiTest {
 protected:
  static void SetUpTestSuite() {
    // The suite holds the project through a raw pointer, deleted in TearDownTestSuite. When make()
    // returns null, project_ stays null and SetUp skips the tests.
    project_ = lvx::testing::HerzJesusProject::make(true).release();
    if (!project_) return;
    MasterKernel::Block* block = project_->prepared->block;
    lvx::testing::capture([&] {
      constrained_ = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
      EXPECT_TRUE(constrained_->setSrs("EPSG:32632"));
      const MasterKernel::OptionalBox box = constrained_->defaultROI().boundingBox();
      // One metre inside the lower corner of the default region's box, so that the square lies
      // over the block's own content.
      x0_ = *box.XMin + 1;
      y0_ = *box.YMin + 1;
      z_ = {*box.ZMin, *box.ZMax};
      // A 6 m square cut into 3 x 3 tiles of 2 m; a second polygon without heights and a third
      // of two corners, which the view leaves out.
      MasterKernel::ROI roi;
      // The second polygon also matters for the axes: a single polygon without heights is enough
      // to leave the whole region's box without them.
      roi.polygons = {square(x0_, y0_, 3 * kTile, z_[0], z_[1]),
                      square(x0_ + 1, y0_ + 1, 1, std::nullopt, std::nullopt),
                      square(x0_, y0_, 1, z_[0], z_[1])};
      roi.polygons.back().polygon.outer.resize(2);
      constrained_->setROI(roi);
      MasterKernel::TilingSettings tiling = constrained_->tiling();
      tiling.mode = MasterKernel::TilingMode::RegularPlanarGrid;
      tiling.tileSize = kTile;
      // The grid has to start at the square's corner for its borders to match the square's sides.
      // With an origin elsewhere, the 6 m could be spread over four tiles a side instead of three.
      tiling.autoOrigin = false;
      tiling.customOrigin = {x0_, y0_, z_[0]};
      // Keeps the count at nine whatever part of the block each tile covers.
      tiling.discardEmptyTiles = false;
      constrained_->setTiling(tiling);
      // Comes after the region and the tiling are set, since the layout is computed from both.
      constrained_->updateLayout();

      // A constraint of two triangles across the square, half-way up, in the local frame.
      auto mesh = std::make_unique<KVT::Mesh>();
      for (const auto& [x, y] : {std::pair{0.0, 0.0}, {6.0, 0.0}, {6.0, 6.0}, {0.0, 6.0}}) {
        const KVT::Vec3 p = constrained_->transformPoint({x0_ + x, y0_ + y, (z_[0] + z_[1]) / 2});
        mesh->positions.push_back({p[0], p[1], p[2]});
      }
      // The two triangles share the diagonal from corner 0 to corner 2 and so cover the whole
      // square.
      mesh->faces = {{0, 1, 2}, {0, 2, 3}};
      auto constraint = std::make_unique<MasterKernel::SurfaceConstraint>();
      constraint->name = "ground";
      constraint->meshes.emplace_back();
      constraint->meshes.back().setMesh(std::move(mesh));
      constrained_->importConstraint(std::move(constraint));

      // Has no constraint and starts with its default region, the counterpart for tests that edit
      // a region or change the system.
      plain_ = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
      EXPECT_TRUE(plain_->setSrs("EPSG:32632"));
      plain_->updateLayout();
    });
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
  }

  void SetUp() override {
    GuiTest::SetUp();
    // Skipping returns from SetUp here, so view_ is still null when TearDown resets it.
    if (!project_) GTEST_SKIP() << "the photo sets are not here";
    view_ = std::make_unique<W_reconstruction3dView>();
    view_->resize(900, 640);
    view_->show();
    // The window must be on screen before frames are drawn and grabbed from its OpenGL widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    lvx::testing::capture([&] { view_->setReconstruction(constrained_); });
    frames();
  }
  void TearDown() override {
    // The view goes before the base class tears down the environment its widgets live in. It does
    // not own the reconstruction, which stays for the next test.
    view_.reset();
    GuiTest::TearDown();
  }

  viewer::LVXViewerWidget& viewer() { return *view_->viewerWidget(); }
  QOpenGLWidget* gl() { return viewer().glWidget(); }
  QComboBox* overlay() { return view_->findChild<QComboBox*>("pcbSelectRoiOrTiling"); }
  QCheckBox* constraintBox() { return view_->findChild<QCheckBox*>("pcbShowConstraint"); }
  void frames(int n = 3) {
    for (int k = 0; k < n; ++k) viewer().renderFrame();
  }
  // The conversion to RGB32 makes alpha opaque, so comparing two pictures compares colours alone.
  QImage picture() {
    frames(2);
    return gl()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
  // Reads the overlay's switch value, not its content: an empty group can count as shown. A group
  // that is not a child of the switch reads as hidden.
  bool shown(osg::Node* group) {
    const osg::Switch& overlays = *view_->overlaySwitch();
    return overlays.getChildValue(group);
  }
  // Where a point of the reconstruction's system shows, in widget pixels (y down).
  QPoint onScreen(double x, double y, double z) {
    const KVT::Vec3 p = constrained_->transformPoint({x, y, z});
    const osg::Camera& camera = *viewer().scene()->view()->getCamera();
    // OSG multiplies row vectors from the left, hence the order view, projection, window. The
    // window's y runs up from the bottom while the widget's runs down: in a widget 600 pixels
    // high, window y 150 becomes 450.
    const osg::Vec3d window = osg::Vec3d(p[0], p[1], p[2]) * camera.getViewMatrix() *
                              camera.getProjectionMatrix() *
                              camera.getViewport()->computeWindowMatrix();
    return {int(std::lround(window.x())), gl()->height() - int(std::lround(window.y()))};
  }
  // Looks straight down on the square from above, north up.
  void lookDown() {
    // North is found by transforming a second point one metre further along y, because the local
    // frame's y axis need not point north. The eye stands 20 units above the square's top, and the
    // frames drawn afterwards bring the camera's matrices up to date for onScreen().
    const KVT::Vec3 centre = constrained_->transformPoint({x0_ + 3, y0_ + 3, z_[1]});
    const KVT::Vec3 north = constrained_->transformPoint({x0_ + 3, y0_ + 4, z_[1]});
    const osg::Vec3d c(centre[0], centre[1], centre[2]);
    const osg::Vec3d up = osg::Vec3d(north[0], north[1], north[2]) - c;
    viewer().scene()->cameraManipulator()->setTransformation(c + osg::Vec3d(0, 0, 20), c, up);
    frames();
  }
  // Moves the actual cursor as well as sending the event, so that code asking either one finds the
  // same place. The frame afterwards lets the viewer hand the queued event to its handlers.
  void hover(const QPoint& at) {
    QCursor::setPos(gl()->mapToGlobal(at));
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(gl(), &move);
    frames(1);
  }
  // Whether the tool tip shows once the mouse has rested long enough.
  bool toolTipShows() {
    // The wait runs the event loop, which the timer needs to fire. A timer that is not running
    // satisfies it at once, so hover() has to come first for the label's state to mean anything.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->toolTipTimer()->isActive(); }));
    return view_->toolTipLabel()->isVisible();
  }

  static lvx::testing::HerzJesusProject* project_;
  static Reconstruction* constrained_;
  static Reconstruction* plain_;
  static double x0_, y0_;
  static std::array<double, 2> z_;
  std::unique_ptr<W_reconstruction3dView> view_;
};

lvx::testing::HerzJesusProject* Reconstruction3dView::project_ = nullptr;
Reconstruction* Reconstruction3dView::constrained_ = nullptr;
Reconstruction* Reconstruction3dView::plain_ = nullptr;
double Reconstruction3dView::x0_ = 0;
double Reconstruction3dView::y0_ = 0;
std::array<double, 2> Reconstruction3dView::z_{};

TEST_F(Reconstruction3dView, OpensOnTheRegionWithTheBlockAndBuildsNothingElse) {
  EXPECT_EQ(overlay()->currentIndex(), 0);
  EXPECT_TRUE(constraintBox()->isEnabled());
  EXPECT_FALSE(constraintBox()->isChecked());
  // Tie points, cameras, control points.
  ASSERT_EQ(view_->atContentGroup()->getNumChildren(), 3u);
  KVT::Calib at;
  // The view's cloud is checked against the block's own data, so the expected number of points is
  // not fixed here.
  ASSERT_TRUE(constrained_->parentBlock()->atData(at, true));
  const auto* cloud = view_->atContentGroup()->getChild(0)->asGroup();
  EXPECT_EQ(tiePointsDrawn(*cloud), at.tiePoints.size());
  // Only the square with both heights: 4 corners at the bottom, 4 at the top.
  ASSERT_EQ(view_->regionGroup()->getNumChildren(), 1u);
  const osg::Geometry* walls =
      view_->regionGroup()->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
  EXPECT_EQ(walls->getVertexArray()->getNumElements(), 8u);
  EXPECT_TRUE(shown(view_->regionGroup()));
  EXPECT_FALSE(shown(view_->tilingGroup()));
  EXPECT_EQ(view_->tilingGroup()->getNumChildren(), 0u) << "the tiling is built when shown";
  EXPECT_EQ(view_->constraintsGroup()->getNumChildren(), 0u);
  // A polygon without heights leaves the region's box without heights: no axes.
  EXPECT_EQ(view_->axesGroup()->getNumChildren(), 0u);

  lookDown();
  const QImage withRegion = picture();
  saveScreenshot(view_.get(), "reconstruction-region");
  view_->showRoiOrTiling(2);
  const QImage without = picture();
  // Offset 4.5 lies inside the 6 m square but outside the small second polygon, which spans
  // offsets 1 to 2. The camera is the same in both pictures, so the region alone can change this
  // pixel.
  const QPoint middle = onScreen(x0_ + 4.5, y0_ + 4.5, z_[1]);
  ASSERT_TRUE(withRegion.rect().contains(middle));
  EXPECT_NE(withRegion.pixel(middle), without.pixel(middle)) << "the region is drawn over";
}

// Goes through the combo box first and the slot later, to check that either way switches the
// overlays and that both stay in step.
TEST_F(Reconstruction3dView, EachOverlayShowsAloneAndIsBuiltOnce) {
  overlay()->setCurrentIndex(1);
  EXPECT_FALSE(shown(view_->regionGroup()));
  EXPECT_TRUE(shown(view_->tilingGroup()));
  ASSERT_EQ(view_->tilingGroup()->getNumChildren(), 9u);
  std::set<std::string> names;
  for (unsigned k = 0; k < 9; ++k) {
    // A tile's node carries its tile as user data, which is where the name for the tool tip can be
    // found.
    auto* info = dynamic_cast<viewer::UserDataInfo<MasterKernel::InternalTile>*>(
        view_->tilingGroup()->getChild(k)->getUserData());
    ASSERT_NE(info, nullptr);
    names.insert(info->object->name());
  }
  EXPECT_EQ(names.size(), 9u);
  lookDown();
  saveScreenshot(view_.get(), "reconstruction-tiling");
  // Where tiles pile up the view stays opaque: the desktop composes it with its alpha.
  frames();
  const QImage framebuffer = gl()->grabFramebuffer();
  // Offset 2 is the border between the first two columns, where the walls of neighbouring tiles
  // overlap; offset 3 is the centre of the middle tile. The image is not converted to RGB32 here,
  // since that would make alpha 255 everywhere.
  for (const QPoint at : {onScreen(x0_ + 2, y0_ + 3, z_[1]), onScreen(x0_ + 3, y0_ + 3, z_[1])})
    EXPECT_EQ(qAlpha(framebuffer.pixel(at)), 255) << at.x() << "," << at.y();
  const osg::Node* firstTile = view_->tilingGroup()->getChild(0);

  view_->showRoiOrTiling(2);
  EXPECT_EQ(overlay()->currentIndex(), 2) << "the combo box follows";
  EXPECT_FALSE(shown(view_->regionGroup()));
  EXPECT_FALSE(shown(view_->tilingGroup()));
  view_->showRoiOrTiling(1);
  EXPECT_EQ(view_->tilingGroup()->getChild(0), firstTile) << "switching back reuses the tiles";

  constraintBox()->setChecked(true);
  EXPECT_EQ(view_->constraintsGroup()->getNumChildren(), 1u);
  EXPECT_TRUE(shown(view_->constraintsGroup()));
  view_->showRoiOrTiling(2);
  saveScreenshot(view_.get(), "reconstruction-constraint");
  constraintBox()->setChecked(false);
  EXPECT_FALSE(shown(view_->constraintsGroup()));
}

TEST_F(Reconstruction3dView, NoneHidesBothOverlaysAndBuildsNothing) {
  // The node's address stands for the built overlay: a rebuild would put another node in its
  // place.
  const osg::Node* builtRegion = view_->regionGroup()->getChild(0);
  view_->showRoiOrTiling(2);
  lvx::testing::capture([&] { view_->refresh(); });
  EXPECT_FALSE(shown(view_->regionGroup()));
  EXPECT_FALSE(shown(view_->tilingGroup()));
  EXPECT_EQ(view_->tilingGroup()->getNumChildren(), 0u);
  ASSERT_EQ(view_->regionGroup()->getNumChildren(), 1u);
  EXPECT_EQ(view_->regionGroup()->getChild(0), builtRegion) << "not rebuilt while hidden";
}

TEST_F(Reconstruction3dView, TheTileNameShowsBesideTheMouseOnlyOverTilesInTilingMode) {
  lookDown();
  const QPoint centre = onScreen(x0_ + 3, y0_ + 3, z_[1]);
  // No tool tip while the region is shown, even over it.
  hover(centre);
  EXPECT_FALSE(toolTipShows());

  overlay()->setCurrentIndex(1);
  // The same spot as before, now with the tiling shown. The label must stay hidden until the timer
  // runs out, hence one check before the wait and one after.
  hover(centre);
  EXPECT_FALSE(view_->toolTipLabel()->isVisible());
  ASSERT_TRUE(toolTipShows());
  // Half-way up is used because the picked point at z_[1] lies on the tile's top face. Seen from
  // straight above, both points belong to the same tile.
  const MasterKernel::InternalTile* middle =
      constrained_->tileContaining({x0_ + 3, y0_ + 3, (z_[0] + z_[1]) / 2});
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(view_->toolTipLabel()->text().toStdString(), middle->name());
  // A label's position is relative to its parent, which is not the OpenGL widget, so the point
  // goes through global coordinates. The tool tip then sits 15 pixels right of the mouse and 5
  // below it.
  const QPoint inFrame =
      view_->toolTipLabel()->parentWidget()->mapFromGlobal(gl()->mapToGlobal(centre));
  EXPECT_EQ(view_->toolTipLabel()->pos(), inFrame + QPoint(15, 5));
  saveScreenshot(view_.get(), "reconstruction-tile-name");

  hover(centre + QPoint(3, 0));
  EXPECT_FALSE(view_->toolTipLabel()->isVisible()) << "a move hides it";
  EXPECT_TRUE(toolTipShows());
  emit viewer().mouseLeave();
  EXPECT_FALSE(view_->toolTipLabel()->isVisible()) << "leaving the viewer hides it";

  hover({4, 4});
  EXPECT_FALSE(toolTipShows()) << "nothing under the mouse";
}

TEST_F(Reconstruction3dView, ARefreshShowsTheEditedRegionAndTiling) {
  lvx::testing::capture([&] { view_->setReconstruction(plain_); });
  EXPECT_FALSE(view_->findChild<QWidget*>("pfShowConstraint")->isEnabled());
  // Read from the reconstruction, as the default region's number of polygons is not fixed here.
  const std::size_t defaultPolygons = plain_->roi().polygons.size();
  EXPECT_EQ(view_->regionGroup()->getNumChildren(), defaultPolygons);
  EXPECT_EQ(view_->axesGroup()->getNumChildren(), 1u) << "the default region has heights";

  MasterKernel::ROI two;
  two.polygons = {square(x0_, y0_, 2, z_[0], z_[1]), square(x0_ + 3, y0_, 2, z_[0], z_[1])};
  plain_->setROI(two);
  // A refresh rebuilds only what is shown, so the region has to be selected before it.
  view_->showRoiOrTiling(0);
  lvx::testing::capture([&] { view_->refresh(); });
  EXPECT_EQ(view_->regionGroup()->getNumChildren(), 2u);

  // A region that holds no tile: the tiling shows nothing.
  MasterKernel::ROI none;
  plain_->setROI(none);
  view_->showRoiOrTiling(1);
  lvx::testing::capture([&] { view_->refresh(); });
  EXPECT_EQ(plain_->tileCount(), 0);
  EXPECT_EQ(view_->tilingGroup()->getNumChildren(), 0u);
  // An overlay without content is still the selected one: its switch stays on and only its group
  // is empty.
  EXPECT_TRUE(shown(view_->tilingGroup()));
}

TEST_F(Reconstruction3dView, ASystemChangeRenamesTheAxesAtTheNextRefresh) {
  // An earlier test may have left plain_ with an empty region. The default region has heights,
  // without which there would be no axes to compare.
  plain_->setROI(plain_->defaultROI());
  lvx::testing::capture([&] { view_->setReconstruction(plain_); });
  // An axis is a geode whose second drawable is its text. The names are copied out, so those taken
  // before the change outlive the nodes they came from.
  const auto labels = [&] {
    std::vector<std::string> names;
    if (view_->axesGroup()->getNumChildren() == 0) return names;
    const osg::Group* axes = view_->axesGroup()->getChild(0)->asGroup();
    for (unsigned k = 0; k < axes->getNumChildren(); ++k)
      names.push_back(
          static_cast<const osgText::Text*>(axes->getChild(k)->asGeode()->getDrawable(1))
              ->getText()
              .createUTF8EncodedString());
    return names;
  };
  const std::vector<std::string> before = labels();
  ASSERT_EQ(before.size(), 3u);
  const osg::Node* cloud = view_->atContentGroup()->getChild(0);

  ASSERT_TRUE(plain_->setSrs("EPSG:4326"));
  view_->onSrsChanged();
  EXPECT_EQ(labels(), before) << "nothing is rebuilt before the refresh";
  lvx::testing::capture([&] { view_->refresh(); });
  const std::vector<std::string> after = labels();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after, before);
  // A label shows the first three characters of the axis name.
  EXPECT_EQ(after[0], plain_->srsXAxisName().substr(0, 3));
  EXPECT_NE(view_->atContentGroup()->getChild(0), cloud) << "the block is drawn again";
  EXPECT_EQ(view_->atContentGroup()->getNumChildren(), 3u);

  // A refresh without a change keeps the axes.
  const osg::Node* axes = view_->axesGroup()->getChild(0);
  lvx::testing::capture([&] { view_->refresh(); });
  EXPECT_EQ(view_->axesGroup()->getChild(0), axes);
  // Puts the shared reconstruction back in the system the suite gave it.
  ASSERT_TRUE(plain_->setSrs("EPSG:32632"));
}

// The viewer counts suspensions, here 2, then 1, then 0, while isRenderingSuspended() only
// reflects the last call. It therefore returns false although one pause is still pending.
TEST_F(Reconstruction3dView, RenderingStaysPausedUntilEverySuspensionIsUndone) {
  view_->suspendRendering(true);
  view_->suspendRendering(true);
  view_->suspendRendering(false);
  EXPECT_FALSE(view_->isRenderingSuspended());
  EXPECT_EQ(viewer().pauseCount, 1);
  view_->suspendRendering(false);
  EXPECT_EQ(viewer().pauseCount, 0);
  EXPECT_TRUE(viewer().isVisible());
}

TEST_F(Reconstruction3dView, NoReconstructionEmptiesTheView) {
  view_->setReconstruction(nullptr);
  frames();
  for (osg::Group* group : {view_->atContentGroup(), view_->axesGroup(), view_->regionGroup(),
                            view_->tilingGroup(), view_->constraintsGroup()})
    EXPECT_EQ(group->getNumChildren(), 0u);
  // Without a reconstruction, refreshing and choosing an overlay must both be harmless and build
  // nothing.
  view_->refresh();
  view_->showRoiOrTiling(1);
  EXPECT_EQ(view_->tilingGroup()->getNumChildren(), 0u);
}

}  // namespace
}  // namespace lvx::master
