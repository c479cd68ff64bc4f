// The block's 3D view on what a real aerotriangulation made: herz-jesus-p8's photos oriented by
// the built engine and AT worker, the result shown and clicked as a user would.
#include <gtest/gtest.h>

#include <QLabel>
#include <QOpenGLWidget>
#include <QTest>

#include <osg/ComputeBoundsVisitor>
#include <osg/Geode>
#include <osg/Geometry>

#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/block3d_view.h"
#include "master/views3d/point_cloud_testing.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {
namespace {

using lvx::testing::saveScreenshot;

// Runs one real aerotriangulation per suite and lets each test open a fresh view on its result.
// SetUpTestSuite builds the project, runs the worker and leaves the finished block in static
// members; SetUp then shows that block in a new window. The tests turn scene points into widget
// pixels with onScreen, click there, and compare the view's selection, readout and drawn pixels
// with the stored poses and tie points. The helpers read the viewer's camera as it stands, so
// frames must be rendered after a camera move and before a projection. The block is shared, so a
// test must leave it unchanged.
class AerotriangulatedBlock3dView : public lvx::testing::GuiTest {
 protected:
  // One AT for the suite: the engine runs the built AT worker on the eight photos.
  static void SetUpTestSuite() {
    lvx::testing::SurveyedBlockOptions options;
    options.sharedCamera = true;
    const auto survey = lvx::testing::herzJesusBlock(options);
    // Leaving here keeps projectDir_ null, which SetUp takes as the sign to skip every test
    // instead of failing it.
    if (!survey) return;
    // The project outlives the engine's world, whose settings (the install's folder above all)
    // end with it.
    projectDir_ = new lvx::testing::TempDir;
    auto* world = new lvx::testing::EngineWorld;
    model_ = new lvx::testing::ModelProject(*projectDir_ / "HerzJesus.lvp");
    MasterKernel::Block& input = model_->addBlock("Herz-Jesus");
    lvx::testing::addHerzJesusPhotos(input, *survey, survey->folder / "images");
    MasterKernel::AT& at =
        model_->addATBlock(input, MasterKernel::PositioningMode::AutomaticVertical);
    // An ASSERT that fails here returns from this function only. The tests still start, and it is
    // the null block_ that makes SetUp stop them.
    ASSERT_EQ(at.submitNew(world->queue()), 0);
    const lvx::testing::EngineRun run =
        world->run({world->queue().string(), "--type", "AT"}, std::chrono::seconds(600));
    delete world;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    lvx::testing::expectCompletedAT(at, 8);
    // Set last, so that a block_ that is not null means the worker ran and exited with 0.
    block_ = at.block();
  }
  static void TearDownTestSuite() {
    // The model goes before the directory that holds its project file. After a skipped suite both
    // pointers are null, and deleting them does nothing.
    delete model_;
    delete projectDir_;
    model_ = nullptr;
    projectDir_ = nullptr;
    block_ = nullptr;
  }

  void SetUp() override {
    GuiTest::SetUp();
    if (!projectDir_) GTEST_SKIP() << "the photo sets are not here";
    ASSERT_NE(block_, nullptr) << "the AT failed";
    view_ = std::make_unique<W_block3dView>();
    view_->resize(900, 640);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    view_->setBlock(block_);
    frames();
  }
  void TearDown() override {
    view_.reset();
    GuiTest::TearDown();
  }

  std::vector<MasterKernel::Photo*> photos() {
    std::vector<MasterKernel::Photo*> all;
    for (const auto& group : block_->photogroups().list())
      for (const auto& photo : group->photos()) all.push_back(photo.get());
    return all;
  }
  viewer::LVXViewerWidget& viewer() { return *view_->viewerWidget(); }
  QOpenGLWidget* gl() { return viewer().glWidget(); }
  void frames(int n = 3) {
    for (int k = 0; k < n; ++k) viewer().renderFrame();
  }
  QImage picture() {
    frames(2);
    return gl()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
  // OSG multiplies row vectors from the left, so the point passes through view, projection and
  // window matrices in reading order. OSG counts y upwards and Qt downwards, hence the flip: in a
  // widget 600 pixels high, window y 150 becomes 450.
  QPoint onScreen(const KVT::Vec3& p) {
    const osg::Camera& camera = *viewer().scene()->view()->getCamera();
    const osg::Vec3d window = osg::Vec3d(p[0], p[1], p[2]) * camera.getViewMatrix() *
                              camera.getProjectionMatrix() *
                              camera.getViewport()->computeWindowMatrix();
    return {int(std::lround(window.x())), gl()->height() - int(std::lround(window.y()))};
  }
  void click(const QPoint& at) {
    QTest::mousePress(gl(), Qt::LeftButton, Qt::NoModifier, at);
    // A frame between press and release lets the viewer process them as two separate events.
    frames(1);
    QTest::mouseRelease(gl(), Qt::LeftButton, Qt::NoModifier, at);
    frames(2);
  }
  // Looks at the row of cameras from the side their symbols face, so that none hides another;
  // `distance` in lengths of the row.
  void lookAtTheCameras(double distance = 1.2) {
    // Vec3d starts at zero, which the sums for centre and axis below rely on.
    osg::Vec3d first, last, centre, axis;
    const auto all = photos();
    for (std::size_t k = 0; k < all.size(); ++k) {
      const KVT::Vec3& c = *all[k]->poseCenter;
      const osg::Vec3d p(c[0], c[1], c[2]);
      if (k == 0) first = p;
      last = p;
      centre += p / double(all.size());
      const KVT::Matrix_3& r = *all[k]->poseRotation;
      // Adds up the third rows of the rotations. Normalised, the sum is the mean direction that
      // serves below both as a factor of the cross product and as the up vector.
      axis += osg::Vec3d(r(2, 0), r(2, 1), r(2, 2));
    }
    axis.normalize();
    // In OSG ^ is the cross product, so side is perpendicular to both the row and the mean axis. A
    // row along x with an axis along z gives -y; swapping the operands would put the eye on the
    // opposite side.
    osg::Vec3d side = (last - first) ^ axis;
    side.normalize();
    viewer().scene()->cameraManipulator()->setTransformation(
        centre + side * (last - first).length() * distance, centre, axis);
    frames();
  }

  static lvx::testing::TempDir* projectDir_;
  static lvx::testing::ModelProject* model_;
  static MasterKernel::Block* block_;
  std::unique_ptr<W_block3dView> view_;
};

lvx::testing::TempDir* AerotriangulatedBlock3dView::projectDir_ = nullptr;
lvx::testing::ModelProject* AerotriangulatedBlock3dView::model_ = nullptr;
MasterKernel::Block* AerotriangulatedBlock3dView::block_ = nullptr;

TEST_F(AerotriangulatedBlock3dView, ShowsTheEightCamerasAndEveryTiePointOfTheResult) {
  KVT::Calib at;
  ASSERT_TRUE(block_->atData(at, false));
  // Guards the count below: with an empty result, 0 drawn points would equal 0 expected ones and
  // prove nothing.
  ASSERT_GT(at.tiePoints.size(), 100u);
  const osg::Group* cloud = view_->pointsGroup()->getChild(0)->asGroup();
  EXPECT_EQ(tiePointsDrawn(*cloud), at.tiePoints.size());

  const QImage shown = picture();
  saveScreenshot(view_.get(), "aerotriangulated-block");
  // A node mask of 0 hides the block without changing the camera, so any pixel that differs
  // between the two pictures comes from the block.
  view_->blockRoot()->setNodeMask(0);
  const QImage behind = picture();
  view_->blockRoot()->setNodeMask(~0u);
  int cameras = 0;
  for (MasterKernel::Photo* photo : photos()) {
    const QPoint at = onScreen(*photo->poseCenter);
    // Has to stop the test, because reading a pixel outside the image is not valid.
    ASSERT_TRUE(shown.rect().contains(at)) << photo->imagePath;
    cameras += shown.pixel(at) != behind.pixel(at);
  }
  EXPECT_EQ(cameras, 8);
  long drawn = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) drawn += shown.pixel(x, y) != behind.pixel(x, y);
  EXPECT_GT(drawn, 2000) << "tie points are drawn";

  // From where no tie point hides them, every camera's centre shows in the main component's
  // yellow.
  lookAtTheCameras(2.5);
  const QImage above = picture();
  saveScreenshot(view_.get(), "cameras-in-front");
  for (MasterKernel::Photo* photo : photos())
    EXPECT_TRUE(
        lvx::testing::showsColourNear(above, onScreen(*photo->poseCenter), qRgb(255, 255, 0)))
        << photo->imagePath;
}

TEST_F(AerotriangulatedBlock3dView, ClicksPickTheThirdCameraThenReadItsPoint) {
  lookAtTheCameras();
  MasterKernel::Photo* third = photos()[2];
  const QPoint at = onScreen(*third->poseCenter);
  ASSERT_TRUE(gl()->rect().contains(at)) << "the third camera shows in the window";
  click(at);
  ASSERT_EQ(view_->selectedPhoto(), third);
  EXPECT_NE(view_->cameraDraw().viewFrustum(), nullptr);
  saveScreenshot(view_.get(), "third-camera-selected");
  // The same spot again: with the camera already selected, this click clears the selection and
  // reads the point under the mouse.
  click(at);
  EXPECT_EQ(view_->selectedPhoto(), nullptr);
  const QStringList values = QString::fromStdString(view_->readout()).split(", ");
  ASSERT_EQ(values.size(), 3) << view_->readout();
  // The click meets the camera's symbol, not the exact pose centre, so the tolerance grows with
  // the symbol's size.
  const double size = view_->cameraDraw().cameraSize();
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(values[k].toDouble(), (*third->poseCenter)[k], 2 * size) << k;

  // A tie point that shows apart from every camera and every other point reads its own
  // coordinates.
  view_->viewerWidget()->zoomHome();
  frames();
  KVT::Calib result;
  ASSERT_TRUE(block_->atData(result, false));
  std::vector<QPoint> shown;
  for (const auto& point : result.tiePoints) shown.push_back(onScreen(point.position));
  // A margin of 20 pixels keeps the chosen point away from the window's edge.
  const QRect inside = gl()->rect().adjusted(20, 20, -20, -20);
  const KVT::CalibPoint* lone = nullptr;
  QPoint where;
  for (std::size_t k = 0; k < shown.size() && !lone; ++k) {
    bool apart = inside.contains(shown[k]);
    for (MasterKernel::Photo* photo : photos())
      apart = apart && (onScreen(*photo->poseCenter) - shown[k]).manhattanLength() > 40;
    // Distances are sums of horizontal and vertical pixels: a neighbour at (7, 6) is 13 away and
    // passes, one at (6, 6) is 12 and rules the point out. The test j == k keeps a point from
    // ruling out itself.
    for (std::size_t j = 0; j < shown.size() && apart; ++j)
      apart = j == k || (shown[j] - shown[k]).manhattanLength() > 12;
    if (apart) {
      // Points into result, which must stay unchanged until the last comparison.
      lone = &result.tiePoints[k];
      where = shown[k];
    }
  }
  ASSERT_NE(lone, nullptr);
  click(where);
  const QStringList point = QString::fromStdString(view_->readout()).split(", ");
  ASSERT_EQ(point.size(), 3) << view_->readout();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k].toDouble(), lone->position[k], 1e-3) << k;
}

}  // namespace
}  // namespace lvx::master
