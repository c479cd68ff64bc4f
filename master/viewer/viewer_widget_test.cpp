// The embedded viewer as a user meets it: a window under the virtual X server showing the
// façade tiles of real photos, driven by keys and the mouse.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <osg/Depth>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <cmath>
#include <filesystem>
#include <memory>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "master/viewer/viewer_widget.h"
#include "testing/datasets.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"
#include "testing/scene_contents.h"
#include "viewer/camera_manipulator.h"
#include "viewer/curl_reader_writer.h"
#include "viewer/facade_production_testing.h"
#include "viewer/pick_handler.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_log_testing.h"

namespace lvx::viewer {
namespace {

namespace fs = std::filesystem;

class ViewerWidgetTest : public lvx::testing::GuiTest {
 protected:
  static void SetUpTestSuite() {
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) return;
    KVT::registerModelFormats();
    osg_curl::registerHttpModelReader();
    lvx::testing::HerzJesusFacade facade;
    ASSERT_EQ(facade.build(*datasets / "herz-jesus-p8"), "");
    production_ = std::make_unique<lvx::testing::ProductionFixture>("LVX", true);
    lvx::testing::ScopedKernelLog log;
    ASSERT_EQ(lvx::testing::writeFacadeProduction(*production_, facade), "");
  }
  static void TearDownTestSuite() { production_.reset(); }

  void SetUp() override {
    GuiTest::SetUp();
    if (!production_) GTEST_SKIP() << "the photo sets are not here";
    widget_ = std::make_unique<LVXViewerWidget>();
    widget_->resize(800, 600);
    widget_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
    createViewerScene(*widget_);
    ASSERT_NE(widget_->scene(), nullptr);
  }
  void TearDown() override {
    widget_.reset();
    GuiTest::TearDown();
  }

  static fs::path sceneFile() { return production_->production->sceneFilePath(); }
  static fs::path tile(int k) {
    const std::string name = "Tile_" + std::to_string(k);
    return sceneFile().parent_path() / "Data" / name / (name + ".lvx");
  }
  LVXViewerScene& scene() { return *widget_->scene(); }

  // Frames until the pager has nothing left to load or merge.
  void settle(int atLeast = 3) {
    osgDB::DatabasePager* pager = scene().view()->getDatabasePager();
    for (int frame = 0; frame < 600; ++frame) {
      widget_->renderFrame();
      QTest::qWait(5);
      if (frame >= atLeast && !pager->getRequestsInProgress() &&
          pager->getDataToMergeListSize() == 0)
        break;
    }
    widget_->renderFrame();
  }

  // The picture of the view as its framebuffer holds it.
  QImage picture() {
    return widget_->glWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }

  // Sends a key to the view and draws the frame that handles it.
  void key(char c, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget_->glWidget(), c, modifiers);
    widget_->renderFrame();
  }

  std::unique_ptr<LVXViewerWidget> widget_;
  static std::unique_ptr<lvx::testing::ProductionFixture> production_;
};

std::unique_ptr<lvx::testing::ProductionFixture> ViewerWidgetTest::production_;

// Reads the frame buffer of a plain viewer's window after its last frame.
struct ReadBack : osg::Camera::DrawCallback {
  mutable osg::ref_ptr<osg::Image> image;
  void operator()(osg::RenderInfo& info) const override {
    const osg::Viewport* viewport = info.getCurrentCamera()->getViewport();
    image = new osg::Image;
    image->readPixels(0, 0, int(viewport->width()), int(viewport->height()), GL_RGB,
                      GL_UNSIGNED_BYTE);
  }
};

// The same file drawn by a plain viewer of the library with the widget's camera.
QImage renderPlain(const fs::path& file, const osg::Camera& like, int width, int height) {
  osgViewer::Viewer viewer;
  viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
  viewer.setUpViewInWindow(0, 0, width, height);
  std::vector<std::string> files{file.string()};
  osg::ref_ptr<osg::Node> model = osgDB::readNodeFiles(files);
  if (!model) return {};
  osg::ref_ptr<osg::Group> root = new osg::Group;
  root->getOrCreateStateSet()->setMode(GL_LIGHTING,
                                       osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
  root->getOrCreateStateSet()->setMode(GL_CULL_FACE,
                                       osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
  root->addChild(model.get());
  viewer.setSceneData(root.get());
  viewer.realize();
  osg::Camera* camera = viewer.getCamera();
  camera->setClearColor(like.getClearColor());
  camera->setProjectionResizePolicy(osg::Camera::FIXED);
  camera->setProjectionMatrix(like.getProjectionMatrix());
  camera->setViewMatrix(like.getViewMatrix());
  osgDB::DatabasePager* pager = viewer.getDatabasePager();
  for (int frame = 0; frame < 600; ++frame) {
    viewer.frame();
    if (frame >= 3 && !pager->getRequestsInProgress() && pager->getDataToMergeListSize() == 0)
      break;
    QTest::qWait(5);
  }
  osg::ref_ptr<ReadBack> readBack = new ReadBack;
  camera->setFinalDrawCallback(readBack.get());
  viewer.frame();
  camera->setFinalDrawCallback(nullptr);
  if (!readBack->image) return {};
  QImage picture(readBack->image->data(), width, height, width * 3, QImage::Format_RGB888);
  return picture.mirrored().convertToFormat(QImage::Format_RGB32);
}

TEST_F(ViewerWidgetTest, FacadeTileLooksAsThePlainViewerDrawsIt) {
  LVXProject project;
  project.models = {tile(0)};
  lvx::testing::ViewerLogRecorder log;
  ASSERT_TRUE(scene().setup(project));
  EXPECT_TRUE(scene().isReady());
  scene().hud()->setHidden(true);
  scene().renderingManipulator()->setEnvironmentVisible(false);
  widget_->zoomHome();
  settle();
  const QImage shown = picture();
  const QString shot = lvx::testing::saveScreenshot(widget_.get(), "facade-in-the-widget");
  const osg::Camera& camera = *scene().view()->getCamera();
  ASSERT_EQ(shown.width(), 800);
  ASSERT_EQ(shown.height(), 600);
  const QImage plain = renderPlain(tile(0), camera, 800, 600);
  ASSERT_FALSE(plain.isNull());
  plain.save(QFileInfo(shot).dir().filePath("plain-viewer.png"));
  double sum = 0;
  long within = 0, modelPixels = 0;
  const QRgb clear = qRgb(51, 51, 153);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      const QRgb a = shown.pixel(x, y), b = plain.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
      sum += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
              std::abs(qBlue(a) - qBlue(b))) /
             3.0;
      if (d <= 8) ++within;
      if (a != clear) ++modelPixels;
    }
  EXPECT_LE(sum / (800.0 * 600.0), 2.0) << shot.toStdString();
  EXPECT_GE(within, long(0.99 * 800 * 600)) << shot.toStdString();
  // The façade fills a good part of the view.
  EXPECT_GT(modelPixels, 800 * 600 / 10);
}

}  // namespace
}  // namespace lvx::viewer
