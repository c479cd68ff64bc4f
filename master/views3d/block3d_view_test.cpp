// The block's 3D view as a user meets it: herz-jesus-p8's surveyed block in a window under the
// virtual X server, clicked and hovered with the mouse.
#include "master/views3d/block3d_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <osg/Geode>
#include <osg/Geometry>

#include <filesystem>
#include <fstream>
#include <functional>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/project/block.h"
#include "kernel/project/control_points.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "master/viewer/viewer_widget.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;

// Drives the view with synthetic mouse and key events and checks what it selects, reads out, draws
// and signals. Each test gets its own project and window from SetUp, so it may edit or delete
// photos freely. Helpers project scene points to widget pixels and look for a camera or tie point
// that stands apart, so that a click there can only mean that one. Projections use the camera of
// the last rendered frame, so frames() must follow a change of viewpoint, and setBlock must follow
// a change to the photos made behind the view's back. Later fixtures repeat this on a
// georeferenced block and on small damaged ones.
class Block3dView : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // placed_ already has its final value here, because GoogleTest constructs the whole fixture
    // before it calls SetUp.
    project_ = lvx::testing::HerzJesusProject::make(placed_);
    if (!project_) GTEST_SKIP() << "the photo sets are not here";
    view_ = std::make_unique<W_block3dView>();
    view_->resize(900, 640);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    view_->setBlock(&block());
    frames();
  }

  // Looks down on the row of cameras (from the side their symbols are drawn on), so that no
  // camera hides another; `distance` in lengths of the row.
  void lookDownOnTheCameras(double distance = 1.2) {
    // All four start at zero, as the sums need. Every photo must have a pose, since the loop
    // dereferences both optionals.
    osg::Vec3d first, last, centre, axis;
    const auto all = photos();
    for (std::size_t k = 0; k < all.size(); ++k) {
      const KVT::Vec3& c = *all[k]->poseCenter;
      const osg::Vec3d p(c[0], c[1], c[2]);
      if (k == 0) first = p;
      last = p;
      centre += p / double(all.size());
      const KVT::Matrix_3& r = *all[k]->poseRotation;
      axis += osg::Vec3d(r(2, 0), r(2, 1), r(2, 2));
    }
    osg::Vec3d row = last - first;
    axis.normalize();
    // The cross product gives the direction at right angles to both the row and the mean of the
    // rotations' third rows. Its sign depends on the order of the operands, so swapping them would
    // look from the other side.
    osg::Vec3d side = row ^ axis;
    side.normalize();
    // The distance scales with the row: cameras spread over 10 units with distance 1.2 are seen
    // from 12 units away, so the framing does not depend on the block's scale.
    const osg::Vec3d eye = centre + side * row.length() * distance;
    viewer().scene()->cameraManipulator()->setTransformation(eye, centre, axis);
    frames();
  }
  void TearDown() override {
    // The view works on the project's block, so it is destroyed first; project_ lives on until the
    // fixture itself is destroyed.
    view_.reset();
    GuiTest::TearDown();
  }

  MasterKernel::Block& block() { return *project_->prepared->block; }
  // Returns a snapshot of plain pointers in group order. A list taken before a deletion keeps its
  // indices, but its entry for the deleted photo must not be dereferenced any more.
  std::vector<MasterKernel::Photo*> photos() {
    std::vector<MasterKernel::Photo*> all;
    for (const auto& group : block().photogroups().list())
      for (const auto& photo : group->photos()) all.push_back(photo.get());
    return all;
  }
  viewer::LVXViewerWidget& viewer() { return *view_->viewerWidget(); }
  QWidget* gl() { return viewer().glWidget(); }
  void frames(int n = 3) {
    for (int k = 0; k < n; ++k) viewer().renderFrame();
  }

  // Where a scene point shows, in widget pixels (y down).
  QPoint onScreen(const osg::Vec3d& point) {
    const osg::Camera& camera = *viewer().scene()->view()->getCamera();
    // The point is a row vector, so the matrices apply from left to right, and multiplying by the
    // projection includes the perspective division.
    const osg::Vec3d window = point * camera.getViewMatrix() * camera.getProjectionMatrix() *
                              camera.getViewport()->computeWindowMatrix();
    return {int(std::lround(window.x())), gl()->height() - int(std::lround(window.y()))};
  }
  QPoint centreOf(const MasterKernel::Photo& photo) {
    const KVT::Vec3& c = *photo.poseCenter;
    return onScreen({c[0], c[1], c[2]});
  }
  // With two different positions this is a drag: a move with the left button held comes between
  // press and release. With equal positions no move is sent at all. The frames in between let the
  // viewer handle each event before the next arrives.
  void click(const QPoint& press, const QPoint& release) {
    QTest::mousePress(gl(), Qt::LeftButton, Qt::NoModifier, press);
    frames(1);
    if (press != release) {
      QMouseEvent drag(QEvent::MouseMove, release, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(gl(), &drag);
      frames(1);
    }
    QTest::mouseRelease(gl(), Qt::LeftButton, Qt::NoModifier, release);
    frames(2);
  }
  void hover(const QPoint& at) {
    // Moves the real cursor as well as sending the event, so that the global cursor position and
    // the event's position agree.
    QCursor::setPos(gl()->mapToGlobal(at));
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(gl(), &move);
    frames(1);
  }
  // The photo whose camera shows inside the view, farthest from every other camera's.
  MasterKernel::Photo* loneCamera() {
    const QRect inside = gl()->rect().adjusted(20, 20, -20, -20);
    MasterKernel::Photo* best = nullptr;
    // Below any real distance, so the first camera inside the margin is accepted even when another
    // one covers it. The result is null only if no camera lies inside.
    double bestDistance = -1;
    for (MasterKernel::Photo* photo : photos()) {
      if (!inside.contains(centreOf(*photo))) continue;
      double nearest = 1e9;
      for (MasterKernel::Photo* other : photos())
        if (other != photo)
          nearest =
              std::min(nearest, double((centreOf(*photo) - centreOf(*other)).manhattanLength()));
      // Keeps the camera whose nearest neighbour is farthest: with nearest distances of 12 and 30
      // pixels the second wins. On a tie the earlier photo stays.
      if (nearest > bestDistance) {
        bestDistance = nearest;
        best = photo;
      }
    }
    return best;
  }
  QImage picture() {
    frames(2);
    return viewer().glWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
  // Whether the tool tip shows once the mouse has rested long enough.
  bool toolTipShows() {
    // Waits for the timer to run out, then reads the label. If no timer is running, the wait ends
    // at once and the answer is the label's present state.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->toolTipTimer()->isActive(); }));
    return view_->toolTipLabel()->isVisible();
  }

  // Where a point of the block's AT (earth-centred when the block is georeferenced) lies in the
  // scene.
  osg::Vec3d inScene(const KVT::Vec3& point) {
    // The mapper links the scene's reference to earth-centred coordinates. When it is not valid,
    // the point is taken to be in scene coordinates already and passes through unchanged.
    const viewer::SceneCoordMapper mapper(viewer().scene()->reference(), "EPSG:4978");
    const KVT::Vec3 p = mapper.valid() ? *mapper.fromTarget(point) : point;
    return {p[0], p[1], p[2]};
  }
  // A tie point that shows well apart from every camera and every other point, and where.
  const KVT::CalibPoint* loneTiePoint(const KVT::Calib& at, QPoint& where) {
    const QRect inside = gl()->rect().adjusted(20, 20, -20, -20);
    std::vector<QPoint> shown;
    for (const auto& point : at.tiePoints) shown.push_back(onScreen(inScene(point.position)));
    // Cameras and points are projected once, ahead of the search, which may compare each point
    // with all the others.
    std::vector<QPoint> cameras;
    for (MasterKernel::Photo* photo : photos())
      cameras.push_back(onScreen(inScene(*photo->poseCenter)));
    for (std::size_t k = 0; k < shown.size(); ++k) {
      if (!inside.contains(shown[k])) continue;
      bool apart = true;
      // The gap to a camera is larger than that between points, 40 pixels against 12, because a
      // camera is drawn as a symbol with an extent of its own.
      for (const QPoint& c : cameras) apart = apart && (c - shown[k]).manhattanLength() > 40;
      for (std::size_t j = 0; j < shown.size() && apart; ++j)
        apart = j == k || (shown[j] - shown[k]).manhattanLength() > 12;
      if (apart) {
        where = shown[k];
        // The pointer leads into the caller's at, which must outlive it and stay unchanged. The
        // position in where is written only on success.
        return &at.tiePoints[k];
      }
    }
    return nullptr;
  }

  bool placed_ = false;
  std::unique_ptr<lvx::testing::HerzJesusProject> project_;
  std::unique_ptr<W_block3dView> view_;
};

// The same block placed on the globe: georeferenced, its AT in earth-centred coordinates.
class GeoreferencedBlock3dView : public Block3dView {
 protected:
  // Set in the constructor because SetUp reads it; a value given in a test body would come too
  // late.
  GeoreferencedBlock3dView() { placed_ = true; }
};

TEST_F(Block3dView, ShowsEveryCameraAndEveryTiePoint) {
  KVT::Calib at;
  ASSERT_TRUE(block().atData(at, false));
  ASSERT_EQ(view_->pointsGroup()->getNumChildren(), 2u);
  const osg::Group* cloud = view_->pointsGroup()->getChild(0)->asGroup();
  // The cloud keeps its tie points in a single geometry, so the length of that vertex array is the
  // number of points drawn.
  const auto* points = cloud->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
  EXPECT_EQ(points->getVertexArray()->getNumElements(), at.tiePoints.size());
  EXPECT_EQ(cloud->getNodeMask(), kPointsMask);

  const QImage shown = picture();
  saveScreenshot(view_.get(), "herz-jesus-block");
  // The same view without the block: what lies behind it.
  view_->blockRoot()->setNodeMask(0);
  // Taken with the camera unmoved, so the comparison below isolates the block's own pixels from
  // the background.
  const QImage behind = picture();
  view_->blockRoot()->setNodeMask(~0u);
  int cameras = 0;
  for (MasterKernel::Photo* photo : photos()) {
    const QPoint at = centreOf(*photo);
    ASSERT_TRUE(shown.rect().contains(at)) << photo->imagePath;
    if (shown.pixel(at) != behind.pixel(at)) ++cameras;
  }
  EXPECT_EQ(cameras, 8);
  long drawn = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) drawn += shown.pixel(x, y) != behind.pixel(x, y);
  EXPECT_GT(drawn, 2000) << "tie points are drawn";

  // From where no tie point hides them, every camera's centre shows in the main component's
  // yellow.
  lookDownOnTheCameras(2.5);
  const QImage above = picture();
  saveScreenshot(view_.get(), "cameras-from-above");
  for (MasterKernel::Photo* photo : photos())
    EXPECT_TRUE(lvx::testing::showsColourNear(above, centreOf(*photo), qRgb(255, 255, 0)))
        << photo->imagePath;
}

TEST_F(Block3dView, AClickSelectsACameraAndASecondOneReadsThePoint) {
  lookDownOnTheCameras();
  // Not the photo at index 2 but whichever camera stands most apart from this viewpoint, so that
  // the click cannot hit a neighbour.
  MasterKernel::Photo* third = loneCamera();
  ASSERT_NE(third, nullptr);
  const QPoint at = centreOf(*third);
  click(at, at);
  EXPECT_EQ(view_->selectedPhoto(), third);
  EXPECT_NE(view_->cameraDraw().viewFrustum(), nullptr);
  saveScreenshot(view_.get(), "photo-selected");

  click(at, at);
  EXPECT_EQ(view_->selectedPhoto(), nullptr);
  const QString readout = QString::fromStdString(view_->readout());
  // Three numbers with exactly six decimals, such as "12.345678, -0.500000, 3.000000". The anchors
  // reject any text before or after them.
  const QRegularExpression number("^(-?\\d+\\.\\d{6}), (-?\\d+\\.\\d{6}), (-?\\d+\\.\\d{6})$");
  const auto match = number.match(readout);
  ASSERT_TRUE(match.hasMatch()) << readout.toStdString();
  const KVT::Vec3& c = *third->poseCenter;
  const double size = view_->cameraDraw().cameraSize();
  // The point read lies on the camera's symbol, somewhere near the centre, so the allowed
  // difference is twice the symbol size.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(match.captured(k + 1).toDouble(), c[k], 2 * size) << k;
  saveScreenshot(view_.get(), "point-read");
}

TEST_F(Block3dView, OnlyAPressAndReleaseCloseTogetherSelect) {
  lookDownOnTheCameras();
  MasterKernel::Photo* third = loneCamera();
  ASSERT_NE(third, nullptr);
  const QPoint at = centreOf(*third);
  // Horizontal and vertical pixels are added: (2, 1) makes 3 and still counts as a click, while
  // (2, 2) below makes 4 and no longer does.
  click(at, at + QPoint(2, 1));
  EXPECT_EQ(view_->selectedPhoto(), third) << "3 pixels apart is a click";
  // Clears the first click's selection, which would otherwise make the check after the drag fail.
  view_->setSelectedPhoto(nullptr);
  click(at, at + QPoint(2, 2));
  EXPECT_EQ(view_->selectedPhoto(), nullptr) << "4 pixels apart is a drag";
}

TEST_F(Block3dView, TheToolTipNamesThePhotoUnderTheMouse) {
  lookDownOnTheCameras();
  MasterKernel::Photo* third = loneCamera();
  ASSERT_NE(third, nullptr);
  const QPoint at = centreOf(*third);
  hover(at);
  // The tip waits for its timer, so it must not be there right after the move.
  EXPECT_FALSE(view_->toolTipLabel()->isVisible());
  ASSERT_TRUE(toolTipShows());
  EXPECT_EQ(view_->toolTipLabel()->text().toStdString(), third->imagePath.filename().string());
  saveScreenshot(view_.get(), "tool-tip");
  hover({5, 5});
  // Moving away hides the tip at once; the next line then waits to see that the new position
  // brings up none.
  EXPECT_FALSE(view_->toolTipLabel()->isVisible());
  EXPECT_FALSE(toolTipShows()) << "nothing under the mouse";
}

TEST_F(Block3dView, ATiePointHasNoToolTipAndAClickReadsItsCoordinates) {
  lookDownOnTheCameras();
  KVT::Calib at;
  ASSERT_TRUE(block().atData(at, false));
  QPoint where;
  const KVT::CalibPoint* lone = loneTiePoint(at, where);
  ASSERT_NE(lone, nullptr);
  hover(where);
  EXPECT_FALSE(toolTipShows());

  click(where, where);
  const QStringList values = QString::fromStdString(view_->readout()).split(", ");
  ASSERT_EQ(values.size(), 3) << view_->readout();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(values[k].toDouble(), lone->position[k], 1e-3) << k;
}

TEST_F(Block3dView, TheComponentFilterHidesAndRestoresTheSelection) {
  const auto all = photos();
  // Component 0 means outside the main component, so photos 0 and 1 are outside and the other six
  // are in it.
  for (std::size_t k = 0; k < all.size(); ++k) all[k]->component = k < 2 ? 0 : 1;
  view_->setBlock(&block());
  auto* combo = view_->findChild<QComboBox*>("pcbSelectComponent");
  EXPECT_TRUE(combo->isEnabled());
  EXPECT_EQ(combo->currentIndex(), 0);
  view_->setSelectedPhoto(all[0]);
  // Index 0 of the combo box shows all photos, 1 those of the main component and 2 those outside
  // it. Index 1 therefore hides all[0], and the selection is set aside until index 0 shows the
  // photo again.
  combo->setCurrentIndex(1);
  EXPECT_EQ(view_->selectedPhoto(), nullptr) << "outside the main component";
  combo->setCurrentIndex(0);
  EXPECT_EQ(view_->selectedPhoto(), all[0]);

  struct Case {
    int outside;
    int index;
  };
  // When all photos are on one side there is nothing to choose, so the box is disabled on the
  // matching entry: 0 photos outside gives index 1, all 8 outside gives index 2.
  for (const Case c : {Case{0, 1}, Case{8, 2}}) {
    for (std::size_t k = 0; k < all.size(); ++k) all[k]->component = int(k) < c.outside ? 0 : 1;
    view_->setBlock(&block());
    EXPECT_FALSE(combo->isEnabled()) << c.outside;
    EXPECT_EQ(combo->currentIndex(), c.index) << c.outside;
  }
}

TEST_F(Block3dView, DeleteRemovesTheSelectedPhotoAfterAskingWhenControlPointsSeeIt) {
  auto all = photos();
  MasterKernel::ControlPoint point;
  point.name = "GCP 1";
  // One measurement on all[1] is enough to make its deletion ask first.
  point.measurements.push_back({all[1]->id, {100, 100}});
  block().controlPoints().points.push_back(point);
  ASSERT_TRUE(block().isEditable());
  QSignalSpy removed(view_.get(), &W_block3dView::photosRemoved);
  {
    // The driver must know its answer before the deletion starts, because a modal box holds up the
    // call until someone answers it.
    lvx::testing::ModalDialogDriver driver;
    driver.expectMessageBox("Confirm the deletion of photo", "referenced in control points",
                            "Abort");
    view_->setSelectedPhoto(all[1]);
    view_->deleteSelectedPhoto();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(photos().size(), 8u);
  EXPECT_EQ(removed.count(), 0);
  // An aborted deletion keeps the selection, and the next block relies on that: it deletes again
  // without selecting anew.
  EXPECT_EQ(view_->selectedPhoto(), all[1]);

  {
    lvx::testing::ModalDialogDriver driver;
    driver.expectMessageBox("Confirm the deletion of photo", "referenced in control points", "Yes");
    view_->deleteSelectedPhoto();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(photos().size(), 7u);
  EXPECT_TRUE(block().controlPoints().points.back().measurements.empty())
      << "the measurement on the deleted photo goes with it";

  // Without control points on it, the Delete key removes the photo at once.
  view_->setSelectedPhoto(all[2]);
  QTest::keyClick(gl(), Qt::Key_Delete);
  frames(2);
  // The key press reaches the view through its event handling, so the test waits for the second
  // signal instead of expecting it at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return removed.count() == 2; }));
  EXPECT_EQ(photos().size(), 6u);
  EXPECT_EQ(view_->selectedPhoto(), nullptr);
  // The deletion has to bring the drawing up to date itself and leave no rebuild pending.
  EXPECT_FALSE(view_->pointsOutdated);
  saveScreenshot(view_.get(), "photo-deleted");
}

TEST_F(Block3dView, PhotosDeletedElsewhereLeaveNoSelectionBehind) {
  const auto all = photos();
  for (std::size_t k = 0; k < all.size(); ++k) all[k]->component = k < 2 ? 0 : 1;
  view_->setBlock(&block());
  auto* combo = view_->findChild<QComboBox*>("pcbSelectComponent");
  // One photo selected and shown, another selected then hidden by the filter.
  view_->setSelectedPhoto(all[0]);
  // Hides all[0], so the view now remembers it as a set-aside selection while all[5] becomes the
  // visible one. Both kinds of reference must be dropped when the photos go.
  combo->setCurrentIndex(1);
  ASSERT_EQ(view_->selectedPhoto(), nullptr);
  view_->setSelectedPhoto(all[5]);
  // The photos table deletes both, then has the view rebuilt.
  for (MasterKernel::Photo* photo : {all[0], all[5]}) photo->owner->removePhoto(photo);
  // The flags say which parts are stale, so they are set before refreshScene is called.
  view_->camerasOutdated = true;
  view_->pointsOutdated = true;
  view_->refreshScene();
  frames();
  EXPECT_EQ(view_->selectedPhoto(), nullptr);
  // The rebuilt drawing keeps to the combo box's filter: the photo left outside stays hidden.
  const osg::Switch* outside = view_->cameraDraw().otherSwitch();
  // Two photos were outside the main component and all[0] was one of them, which leaves one.
  ASSERT_EQ(outside->getNumChildren(), 1u);
  EXPECT_FALSE(outside->getValue(0));
  // Showing all photos is the moment a set-aside selection would return, here as a pointer to a
  // deleted photo.
  combo->setCurrentIndex(0);
  EXPECT_EQ(view_->selectedPhoto(), nullptr) << "the hidden selection went with its photo";
  frames();
}

TEST_F(Block3dView, TheSizeButtonsGrowAndShrinkTheCameras) {
  const double start = view_->cameraDraw().cameraSize();
  ASSERT_GT(start, 0);
  QTest::mouseClick(view_->findChild<QPushButton*>("ppbCameraMore"), Qt::LeftButton);
  const double larger = view_->cameraDraw().cameraSize();
  EXPECT_GT(larger, start);
  QTest::mouseClick(view_->findChild<QPushButton*>("ppbCameraLess"), Qt::LeftButton);
  // Compared with the enlarged size, not with start: a step down need not undo a step up exactly.
  EXPECT_LT(view_->cameraDraw().cameraSize(), larger);
}

TEST_F(Block3dView, RenderingStaysPausedUntilEverySuspensionIsUndone) {
  view_->suspendRendering(true);
  view_->suspendRendering(true);
  view_->suspendRendering(false);
  // Two suspensions and one resumption must leave the viewer paused. A plain on/off flag would
  // already have started it again here.
  EXPECT_EQ(viewer().pauseCount, 1);
  view_->suspendRendering(false);
  EXPECT_EQ(viewer().pauseCount, 0);
  EXPECT_TRUE(viewer().isVisible());
}

TEST_F(Block3dView, NoBlockLeavesAnEmptySceneAndNoChoice) {
  view_->setBlock(nullptr);
  frames();
  EXPECT_EQ(view_->blockRoot()->getNumChildren(), 0u);
  EXPECT_FALSE(view_->findChild<QWidget*>("pcbSelectComponent")->isEnabled());
  // With no block, a click must find nothing to pick and still go through without harm.
  click({100, 100}, {100, 100});
  EXPECT_EQ(view_->selectedPhoto(), nullptr);
}

}  // namespace
}  // namespace lvx::master

namespace lvx::master {
namespace {

// What the panel beside the view is told, as the block page's connections would pass it on.
struct PanelRecord {
  // The lambdas capture this, so a record must stay where it was built and not be copied or moved
  // while the view can still emit.
  explicit PanelRecord(W_block3dView& view) {
    QObject::connect(&view, &W_block3dView::detailsPhotoChanged,
                     [this](MasterKernel::Photo* p) { photos.push_back(p); });
    QObject::connect(&view, &W_block3dView::detailsBlockChanged,
                     [this](MasterKernel::Block* b) { block = b; });
    QObject::connect(&view, &W_block3dView::detailsReadOnlyChanged,
                     [this](bool r) { readOnly = r; });
  }
  // Keeps each photo announced, in order, with null for a cleared panel; back() is what the panel
  // shows now.
  std::vector<MasterKernel::Photo*> photos;
  MasterKernel::Block* block = nullptr;
  // Optional, so that "never told" differs from "told false"; a plain bool would pass the editable
  // check without any signal.
  std::optional<bool> readOnly;
};

TEST_F(Block3dView, ThePanelBesideTheViewShowsThePickedPhoto) {
  // Connected before the panel is set, because setting it is what must announce the block and its
  // read-only state.
  PanelRecord record(*view_);
  auto* panel = new QLabel("details");
  view_->setPhotoDetailsPanel(panel, [] { return SRSDefinition(); });
  auto* splitter = view_->findChild<QSplitter*>("pSplitter");
  // Inserting the label into the splitter also makes the splitter its parent, so the test does not
  // delete it.
  ASSERT_EQ(splitter->indexOf(panel), 1) << "after the 3D frame";
  EXPECT_EQ(record.block, &block());
  EXPECT_EQ(record.readOnly, false) << "the block can be edited";

  lookDownOnTheCameras();
  MasterKernel::Photo* third = loneCamera();
  ASSERT_NE(third, nullptr);
  click(centreOf(*third), centreOf(*third));
  ASSERT_FALSE(record.photos.empty());
  EXPECT_EQ(record.photos.back(), third);
  saveScreenshot(view_.get(), "panel-beside");
  click(centreOf(*third), centreOf(*third));
  EXPECT_EQ(record.photos.back(), nullptr) << "the second click deselects";

  // The panel's edit of a photo's pose that takes it out of the main component.
  view_->setSelectedPhoto(third);
  QSignalSpy changed(view_.get(), &W_block3dView::photosChanged);
  // One photo outside and seven inside is a real choice again, which is why the filter must become
  // enabled below.
  third->component = 0;
  view_->acceptPhotoDetailChange(64);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(view_->findChild<QComboBox*>("pcbSelectComponent")->isEnabled());

  view_->setBlock(nullptr);
  EXPECT_EQ(record.photos.back(), nullptr);
  EXPECT_EQ(record.block, nullptr);
}

// The panel's edits of a camera (focal length 4, sensor size 8, principal point 16, distortion
// 32) put the photos of its photogroup out of the main component: their symbols follow them.
TEST_F(Block3dView, ACameraEditInThePanelMovesItsPhotosOutOfTheMainComponent) {
  // One field at a time, so that each kind of camera edit has to trigger the update by itself.
  for (const int fields : {4, 8, 16, 32}) {
    SCOPED_TRACE(fields);
    // The previous round left all photos outside, so each round first puts them back and rebuilds
    // the view.
    for (MasterKernel::Photo* photo : photos()) photo->component = 1;
    view_->setBlock(&block());
    auto* combo = view_->findChild<QComboBox*>("pcbSelectComponent");
    ASSERT_EQ(combo->currentIndex(), 1);
    const viewer::CameraDraw& cameras = view_->cameraDraw();
    ASSERT_EQ(cameras.mainSwitch()->getNumChildren(), 8u);
    QSignalSpy changed(view_.get(), &W_block3dView::photosChanged);
    // The test changes the components itself, as the panel's edit would; the call after it only
    // tells the view which field changed. All eight symbols must then move from the main switch to
    // the other one.
    for (MasterKernel::Photo* photo : photos()) photo->component = 0;
    view_->acceptPhotoDetailChange(fields);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cameras.mainSwitch()->getNumChildren(), 0u);
    EXPECT_EQ(cameras.otherSwitch()->getNumChildren(), 8u);
    EXPECT_EQ(combo->currentIndex(), 2) << "every photo is outside the main component";
  }
}

TEST_F(Block3dView, APhotoWithoutPositionEmptiesThePanelYetDeleteRemovesIt) {
  MasterKernel::Photo* lost = photos()[4];
  // Both halves of the pose go, and the view is then rebuilt, so this photo has no symbol that
  // could be clicked; it is selected by call instead.
  lost->poseCenter.reset();
  lost->poseRotation.reset();
  view_->setBlock(&block());
  PanelRecord record(*view_);
  view_->setSelectedPhoto(lost);
  // The panel is told null although the photo is selected: the selection and what the panel shows
  // differ for a photo without a pose, and deletion follows the selection.
  EXPECT_EQ(record.photos.back(), nullptr);
  EXPECT_EQ(view_->selectedPhoto(), lost);
  view_->deleteSelectedPhoto();
  EXPECT_EQ(photos().size(), 7u);
  EXPECT_EQ(view_->selectedPhoto(), nullptr);
}

TEST_F(GeoreferencedBlock3dView, AClickedTiePointReadsInThePanelsSystem) {
  ASSERT_TRUE(block().isGeoreferenced());
  std::string system;
  // The lambda captures system by reference, so assigning it in the loop below changes the answer
  // at the next request without setting the panel again.
  view_->setPhotoDetailsPanel(new QLabel("details"), [&] {
    return SRSDefinition(QString::fromStdString(system), QString::fromStdString(system));
  });
  // Wide enough that the cloud, beside the panel, still shows points apart from the others.
  const int narrow = gl()->width();
  view_->resize(1500, 900);
  // The resize reaches the GL widget through the layout, and projecting before that would use the
  // old size.
  ASSERT_TRUE(QTest::qWaitFor([&] { return gl()->width() > narrow; }));
  viewer().zoomHome();
  frames();
  KVT::Calib at;
  ASSERT_TRUE(block().atData(at, false));
  QPoint where;
  const KVT::CalibPoint* lone = loneTiePoint(at, where);
  ASSERT_NE(lone, nullptr);
  // Earth-centred coordinates are those the AT is stored in, so they check the plain path; UTM
  // zone 31 north needs a real conversion. Both are in metres, so 1e-3 is a millimetre.
  for (const char* panelSystem : {"EPSG:4978", "EPSG:32631"}) {
    SCOPED_TRACE(panelSystem);
    system = panelSystem;
    click(where, where);
    const QStringList values = QString::fromStdString(view_->readout()).split(", ");
    ASSERT_EQ(values.size(), 3) << view_->readout();
    KVT::SRSTransformation toPanel("EPSG:4978", system);
    KVT::SRS ecef, panel;
    ASSERT_TRUE(ecef.setDefinition("EPSG:4978"));
    ASSERT_TRUE(panel.setDefinition(system));
    ASSERT_TRUE(toPanel.set(ecef, panel));
    // Computed from the stored position and not from the scene, so an error on the way into the
    // scene or back out of it would show.
    const std::optional<KVT::Vec3> expected = toPanel.transform(lone->position);
    ASSERT_TRUE(expected);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(values[k].toDouble(), (*expected)[k], 1e-3) << k;
  }
  saveScreenshot(view_.get(), "georeferenced-point-read");
}

TEST_F(GeoreferencedBlock3dView, DeletingTheLastPositionedPhotoMakesTheBlockRelative) {
  auto all = photos();
  // Starts at 1, so that all[0] is the only photo left with a pose.
  for (std::size_t k = 1; k < all.size(); ++k) {
    all[k]->poseCenter.reset();
    all[k]->poseRotation.reset();
  }
  view_->setBlock(&block());
  // Shows that a single positioned photo still keeps the block from being relative, so the change
  // checked at the end is due to the deletion.
  ASSERT_NE(block().positioningLevel(), MasterKernel::PositioningLevel::Relative);
  view_->setSelectedPhoto(all[0]);
  view_->deleteSelectedPhoto();
  EXPECT_EQ(block().positioningLevel(), MasterKernel::PositioningLevel::Relative);
}

}  // namespace
}  // namespace lvx::master

namespace lvx::master {
namespace {

// A synthetic block of ten photos in two strips (no image file), part of whose AT a case takes
// away before the view opens it.
class PartialBlock3dView : public lvx::testing::GuiTest {};

TEST_F(PartialBlock3dView, OpensWhatIsLeftOfTheBlock) {
  struct Case {
    const char* what;
    std::function<void(MasterKernel::Block&)> spoil;
    unsigned cameras;
    // Zero and none are different results: zero is a cloud node without points, none means the
    // node is not attached to the block's root.
    std::optional<unsigned> tiePoints;  // none: no cloud at all
  };
  const auto unplace = [](MasterKernel::Block& block, std::size_t keep) {
    std::size_t k = 0;
    for (const auto& group : block.photogroups().list())
      for (const auto& photo : group->photos())
        if (k++ >= keep) {
          photo->poseCenter.reset();
          photo->poseRotation.reset();
        }
  };
  const Case cases[] = {
      {"the whole block", [](MasterKernel::Block&) {}, 10, 600},
      {"no tie points",
       [](MasterKernel::Block& block) {
         // The cache is cleared after the file is gone, since AT data loaded earlier could
         // otherwise still be served. A missing file still gives a cloud, only an empty one.
         std::filesystem::remove(block.atFilePath());
         block.clearATCache();
       },
       10, 0},
      {"a damaged AT file",
       [](MasterKernel::Block& block) {
         // Truncating leaves a file that exists but cannot be read as an AT. Unlike a missing
         // file, this must give no cloud at all, while the ten cameras still show.
         std::ofstream(block.atFilePath(), std::ios::trunc) << "not an AT file";
         block.clearATCache();
       },
       10, std::nullopt},
      {"four photos without position", [&](MasterKernel::Block& block) { unplace(block, 6); }, 6,
       600},
      {"no photo with a position", [&](MasterKernel::Block& block) { unplace(block, 0); }, 0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each case, so that no damage carries over. It is declared before the view
    // and therefore destroyed after it.
    lvx::testing::PreparedProject project;
    c.spoil(*project.block);
    W_block3dView view;
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setBlock(project.block);
    viewer::LVXViewerWidget& widget = *view.viewerWidget();
    widget.renderFrame();

    const viewer::CameraDraw& cameras = view.cameraDraw();
    // The switches can be null when there is no camera to draw, which counts as 0. Otherwise both
    // are added, since a photo sits under one or the other depending on its component.
    const unsigned drawn = cameras.mainSwitch() ? cameras.mainSwitch()->getNumChildren() +
                                                      cameras.otherSwitch()->getNumChildren()
                                                : 0;
    EXPECT_EQ(drawn, c.cameras);
    const bool cloud = view.blockRoot()->containsNode(view.pointsGroup());
    ASSERT_EQ(cloud, c.tiePoints.has_value());
    if (cloud) {
      const auto* points = view.pointsGroup()->getChild(0)->asGroup();
      unsigned count = 0;
      // An empty cloud has no child to look into, so count keeps its 0.
      if (points->getNumChildren() > 0)
        count = points->getChild(0)
                    ->asGeode()
                    ->getDrawable(0)
                    ->asGeometry()
                    ->getVertexArray()
                    ->getNumElements();
      EXPECT_EQ(count, *c.tiePoints);
    }
    EXPECT_EQ(view.findChild<QWidget*>("ppbCameraMore")->isEnabled(), c.cameras > 0);
    if (c.cameras == 0) {
      // Without a positioned photo the root stays empty, even though the AT file with its tie
      // points is still there.
      EXPECT_EQ(view.blockRoot()->getNumChildren(), 0u);
    }

    // A click in the middle selects a photo or reads a point, or clears both; nothing breaks.
    QWidget* gl = widget.glWidget();
    QTest::mouseClick(gl, Qt::LeftButton, Qt::NoModifier, gl->rect().center());
    widget.renderFrame();
  }
}

}  // namespace
}  // namespace lvx::master
