// The embedded viewer as a user meets it: a window under the virtual X server showing the
// façade tiles of real photos, driven by keys and the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <osg/Depth>
#include <osg/Geometry>
#include <osg/Light>
#include <osg/PagedLOD>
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
#include "viewer/picking.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_log_testing.h"
#include "viewer/viewer_settings.h"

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

  // Moves the pointer over the view (delivered at once, not through the X server).
  void pointAt(const QPoint& at) {
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget_->glWidget(), &move);
    widget_->renderFrame();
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

// The share of the picture's pixels that the predicate holds for.
template <class Predicate>
double share(const QImage& image, Predicate holds) {
  long count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += holds(image.pixel(x, y)) ? 1 : 0;
  return double(count) / (double(image.width()) * image.height());
}

bool isClear(QRgb p) {
  return std::abs(qRed(p) - 51) + std::abs(qGreen(p) - 51) + std::abs(qBlue(p) - 153) < 6;
}

// The white of the head-up texts: the bars behind them are dark.
int whitePixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      count += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200 ? 1 : 0;
    }
  return count;
}

TEST_F(ViewerWidgetTest, ALargeWindowIsDrawnWholeAndHeadUpDisplayed) {
  LVXProject project;
  project.models = {tile(0)};
  project.title = "Façade";
  project.localOrigin = "49.0 8.4";
  ASSERT_TRUE(scene().setup(project));
  widget_->zoomHome();
  widget_->resize(1600, 1000);
  QTest::qWait(50);
  settle(20);
  const osg::Viewport* viewport = scene().view()->getCamera()->getViewport();
  EXPECT_EQ(viewport->width(), 1600);
  EXPECT_EQ(viewport->height(), 1000);
  const QImage shown = picture();
  lvx::testing::saveScreenshot(widget_.get(), "large-window");
  ASSERT_EQ(shown.width(), 1600);
  // Every corner shows the sky, none is left black.
  for (const QPoint corner : {QPoint(5, 40), QPoint(1594, 40), QPoint(5, 960), QPoint(1594, 960)})
    EXPECT_NE(shown.pixel(corner), qRgb(0, 0, 0)) << corner.x() << "," << corner.y();
  double fovy, aspect, zNear, zFar;
  scene().view()->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
  EXPECT_NEAR(aspect, 1.6, 1e-9);
  // The bars: the top one under the title, the bottom one with the altitude drawn in it.
  EXPECT_GT(whitePixels(shown, QRect(28, 976, 100, 24)), 50);  // the altitude, bottom left
  EXPECT_GT(whitePixels(shown, QRect(1450, 0, 146, 28)), 50);  // the bold title, top right
  EXPECT_TRUE(scene().hud()->elements()->getChildValue(scene().hud()->topBar()));
  EXPECT_EQ(scene().hud()->titleText()->getText().createUTF8EncodedString(), "Façade");
  EXPECT_EQ(
      scene().hud()->altitudeText()->getText().createUTF8EncodedString().rfind("Altitude: ", 0),
      0u);
}

TEST_F(ViewerWidgetTest, KeysSwitchTexturesWireframePointsAndCulling) {
  LVXProject project;
  project.models = {tile(0)};
  project.secondModel = tile(1);
  ASSERT_TRUE(scene().setup(project));
  scene().hud()->setHidden(true);
  scene().renderingManipulator()->setEnvironmentVisible(false);
  widget_->zoomHome();
  settle();
  LVXViewerRenderingManipulator& views = *scene().renderingManipulator();
  const QImage textured = picture();
  const auto white = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; };
  const auto black = [](QRgb p) { return qRed(p) < 20 && qGreen(p) < 20 && qBlue(p) < 20; };
  const double model = share(textured, [](QRgb p) { return !isClear(p); });
  EXPECT_GT(model, 0.1);
  EXPECT_TRUE(views.hasFaceNormalShaders());
  key('t');
  const QImage untextured = picture();
  lvx::testing::saveScreenshot(widget_.get(), "untextured");
  EXPECT_TRUE(views.switchNode()->getValue(2));
  // White under the scene's light: grey, not the photos' colours (the façade, seen from above,
  // takes little of the light from above the eye).
  const double lit = share(untextured, [](QRgb p) {
    return !isClear(p) && std::abs(qRed(p) - qGreen(p)) < 4 && std::abs(qGreen(p) - qBlue(p)) < 4;
  });
  EXPECT_GT(lit, 0.9 * model);
  key('w');
  const QImage wireframe = picture();
  lvx::testing::saveScreenshot(widget_.get(), "wireframe");
  EXPECT_GT(share(wireframe, black), 0.002);
  key('p');
  const QImage points = picture();
  lvx::testing::saveScreenshot(widget_.get(), "points");
  EXPECT_GT(share(points, [](QRgb p) { return !isClear(p); }), 0.0001);
  EXPECT_LT(share(points, [](QRgb p) { return !isClear(p); }), 0.5 * model);
  key('p');
  EXPECT_TRUE(views.switchNode()->getValue(3));  // the overlay is back
  key('m');
  EXPECT_EQ(views.activeModel(), 1);
  EXPECT_TRUE(views.switchNode()->getValue(6) && views.switchNode()->getValue(7));
  key('m');
  key('w');
  key('t');
  EXPECT_TRUE(views.isBackFaceCullingOn());
  key('b');
  EXPECT_FALSE(views.isBackFaceCullingOn());
  key('e');
  EXPECT_TRUE(views.switchNode()->getValue(0));
  const QImage sky = picture();
  EXPECT_LT(share(sky, isClear), 0.01);  // the sky covers the clear colour
  (void)white;
}

TEST_F(ViewerWidgetTest, SpaceShowsTheRenderedSurfacePointUnderTheCursor) {
  LVXProject project;
  project.models = {tile(0)};
  ASSERT_TRUE(scene().setup(project));
  widget_->zoomHome();
  settle();
  const osg::Camera& camera = *scene().view()->getCamera();
  const osg::Matrixd toWindow = camera.getViewMatrix() * camera.getProjectionMatrix() *
                                camera.getViewport()->computeWindowMatrix();
  lvx::testing::SceneContents contents;
  osg::ref_ptr<osg::Node> facade = osgDB::readRefNodeFile(tile(0).string());
  facade->accept(contents);
  for (const QPoint at : {QPoint(400, 300), QPoint(350, 260), QPoint(450, 330)}) {
    pointAt(at);
    key(' ');
    ViewerPickHandler& pick = *scene().pickHandler();
    ASSERT_TRUE(pick.hasFirstPoint()) << at.x();
    const osg::Vec3d point = pick.firstPoint();
    // It projects back onto the cursor's pixel...
    const osg::Vec3d window = point * toWindow;
    EXPECT_NEAR(window.x(), at.x() + 0.5, 1.0);
    EXPECT_NEAR(window.y(), 600 - at.y() - 0.5, 1.0);
    // ...and lies on the façade's surface.
    double nearest = 1e9;
    for (const auto& t : contents.triangles) {
      const osg::Vec3d a(t.corners[0][0], t.corners[0][1], t.corners[0][2]);
      const osg::Vec3d b(t.corners[1][0], t.corners[1][1], t.corners[1][2]);
      const osg::Vec3d c(t.corners[2][0], t.corners[2][1], t.corners[2][2]);
      osg::Vec3d n = (b - a) ^ (c - a);
      if (n.normalize() == 0) continue;
      const double plane = std::abs((point - a) * n);
      const osg::Vec3d q = point - n * ((point - a) * n);
      const auto inside = [&](const osg::Vec3d& p0, const osg::Vec3d& p1) {
        return ((p1 - p0) ^ (q - p0)) * n >= -1e-6;
      };
      if (inside(a, b) && inside(b, c) && inside(c, a)) nearest = std::min(nearest, plane);
    }
    EXPECT_LT(nearest, 0.01) << at.x();
    EXPECT_EQ(scene().hud()->messageText()->getText().createUTF8EncodedString().rfind("XYZ = ", 0),
              0u);
  }
  // Shift+Space measures from the first point; Ctrl+Space names the tile.
  key(' ', Qt::ShiftModifier);
  EXPECT_EQ(scene().hud()->messageText()->getText().createUTF8EncodedString().rfind("Length: ", 0),
            0u);
  EXPECT_EQ(scene().pickHandler()->markerGeode()->getNumDrawables(), 4u);
  key(' ', Qt::ControlModifier);
  EXPECT_EQ(scene().hud()->messageText()->getText().createUTF8EncodedString(), "Tile_0");
}

TEST_F(ViewerWidgetTest, TheCKeyWritesNumberedPicturesBesideTheProject) {
  LVXProject project;
  project.models = {tile(0)};
  project.baseDirectory = folders().temp;
  ASSERT_TRUE(scene().setup(project));
  widget_->zoomHome();
  settle();
  key('c');
  widget_->renderFrame();
  key('c');
  widget_->renderFrame();
  ASSERT_TRUE(scene().setup(project));  // a new set-up numbers on
  key('c');
  widget_->renderFrame();
  for (int n = 0; n < 3; ++n) {
    const fs::path shot = folders().temp / ("screen_shot_0_" + std::to_string(n) + ".jpg");
    ASSERT_TRUE(fs::is_regular_file(shot)) << shot;
    const QImage written(QString::fromStdString(shot.string()));
    EXPECT_EQ(written.size(), QSize(800, 600));
    EXPECT_GT(share(written, [](QRgb p) { return !isClear(p); }), 0.1) << shot;
  }
}

TEST_F(ViewerWidgetTest, ACaptureRunWritesOnePicturePerStep) {
  LVXProject project;
  project.models = {tile(0)};
  project.baseDirectory = folders().temp;
  ASSERT_TRUE(scene().setup(project));
  widget_->zoomHome();
  settle();
  LVXViewerCameraManipulator& camera = *scene().cameraManipulator();
  camera.keySpacing = 3;
  key('k');
  camera.setDistance(camera.getDistance() * 0.8);
  key('k');
  key('A');
  EXPECT_TRUE(scene().hud()->isHidden());
  for (int frame = 0; frame < 200 && camera.playing; ++frame) widget_->renderFrame();
  EXPECT_FALSE(camera.playing);
  EXPECT_FALSE(scene().hud()->isHidden());
  int written = 0;
  for (const auto& entry : fs::directory_iterator(folders().temp))
    if (entry.path().filename().string().rfind("screen_shot_0_", 0) == 0) ++written;
  EXPECT_EQ(written, 4);  // key times 0 and 3: the steps 0, 1, 2 and 3
}

TEST_F(ViewerWidgetTest, TheSkyShowsEachFaceInItsDirection) {
  // A cube of six solid colours.
  const fs::path sky = folders().temp / "sky";
  fs::create_directories(sky);
  const QColor colours[6] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};
  for (int i = 0; i < 6; ++i) {
    QImage face(16, 16, QImage::Format_RGB32);
    face.fill(colours[i]);
    ASSERT_TRUE(
        face.save(QString::fromStdString((sky / ("sky_" + std::to_string(i) + ".jpg")).string())));
  }
  LVXProject project;
  project.skyDirectory = sky;
  ASSERT_TRUE(scene().setup(project));
  scene().hud()->setHidden(true);
  LVXViewerCameraManipulator& camera = *scene().cameraManipulator();
  const osg::Vec3d directions[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    const osg::Vec3d up = i >= 4 ? osg::Vec3d(0, 1, 0) : osg::Vec3d(0, 0, 1);
    camera.setTransformation(osg::Vec3d(), directions[i], up);
    widget_->renderFrame();
    const QRgb seen = picture().pixel(400, 300);
    EXPECT_LT(std::abs(qRed(seen) - colours[i].red()) +
                  std::abs(qGreen(seen) - colours[i].green()) +
                  std::abs(qBlue(seen) - colours[i].blue()),
              40)
        << "face " << i;
  }
}

// Per tile, how many children of its paged nodes are loaded from their files.
int loadedChildren(osg::Node& tile) {
  struct Count : osg::NodeVisitor {
    Count() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& lod) override {
      for (unsigned i = 0; i < lod.getNumChildren(); ++i)
        if (i < lod.getNumFileNames() && !lod.getFileName(i).empty()) ++loaded;
      traverse(lod);
    }
    int loaded = 0;
  } count;
  tile.accept(count);
  return count.loaded;
}

TEST_F(ViewerWidgetTest, TheSceneFilePagesTheTileInFrontOfTheCamera) {
  LVXProject project;
  ASSERT_TRUE(project.load(sceneFile()));
  // The test tiles refine from a few pixels on: a coarser scale keeps them coarse at home.
  project.lodScale = 300;
  lvx::testing::ViewerLogRecorder log;
  ASSERT_TRUE(scene().setup(project));
  ASSERT_EQ(scene().mainModel().tiles().size(), 4u);
  EXPECT_TRUE(scene().isGeoreferenced());
  widget_->zoomHome();
  settle();
  lvx::testing::saveScreenshot(widget_.get(), "production-at-home");
  const auto loaded = [&](int k) { return loadedChildren(*scene().mainModel().tiles()[k].node()); };
  for (int k = 0; k < 4; ++k) EXPECT_EQ(loaded(k), 0) << "tile " << k << " at home";

  // Close to one tile, looking across the row of tiles (they stand side by side along x), so
  // that the others are out of sight.
  LVXViewerCameraManipulator& camera = *scene().cameraManipulator();
  const auto flyTo = [&](int k) {
    const osg::BoundingSphere bound = scene().mainModel().tiles()[k].node()->getBound();
    camera.setTransformation(osg::Vec3d(bound.center()) - osg::Vec3d(0, 0.6 * bound.radius(), 0),
                             bound.center(), osg::Vec3d(0, 0, 1));
    settle(10);
  };
  flyTo(0);
  lvx::testing::saveScreenshot(widget_.get(), "close-to-tile-0");
  EXPECT_GT(loaded(0), 0);
  EXPECT_EQ(loaded(3), 0);  // the far end of the row stays coarse
  flyTo(3);
  EXPECT_GT(loaded(3), 0);
  // Back home the pager keeps what it loaded while the scene's limit allows, and releases it
  // once the limit is below the paged nodes held.
  widget_->zoomHome();
  settle(30);
  EXPECT_GT(loaded(0) + loaded(3), 0);
  scene().view()->getDatabasePager()->setTargetMaximumNumberOfPageLOD(1);
  settle(30);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(loaded(k), 0) << "tile " << k << " released";
}

TEST_F(ViewerWidgetTest, PausedWidgetsDrawNoFramesAndTheWindowFollowsTheStereoMode) {
  EXPECT_EQ(widget_->qt_metacast("osgViewer::CompositeViewer"),
            static_cast<osgViewer::CompositeViewer*>(widget_.get()));
  const auto frames = [&] { return widget_->getViewerFrameStamp()->getFrameNumber(); };
  widget_->pauseCount = 2;
  QTest::qWait(50);
  const auto paused = frames();
  QTest::qWait(100);
  EXPECT_EQ(frames(), paused);
  --widget_->pauseCount;
  QTest::qWait(100);
  EXPECT_EQ(frames(), paused);
  --widget_->pauseCount;
  QTest::qWait(200);
  EXPECT_GT(frames(), paused);

  ViewerSettings& settings = ViewerSettings::instance();
  const int mode = settings.stereoMode;
  for (const int stereo : {7, 0}) {
    settings.stereoMode = stereo;
    settings.apply(nullptr);
    LVXViewerWidget other;
    EXPECT_EQ(other.graphicsWindow()->getTraits()->stencil, stereo == 7 ? 8u : 0u);
    EXPECT_EQ(other.graphicsWindow()->getTraits()->quadBufferStereo, stereo == 0);
  }
  settings.stereoMode = mode;
  settings.apply(nullptr);
}

TEST_F(ViewerWidgetTest, SplitStereoPicksWithTheEyeUnderThePointer) {
  LVXProject project;
  project.models = {tile(0)};
  ASSERT_TRUE(scene().setup(project));
  widget_->zoomHome();
  osg::DisplaySettings& display = *scene().displaySettings();
  display.setStereoMode(osg::DisplaySettings::HORIZONTAL_SPLIT);
  display.setSplitStereoHorizontalEyeMapping(osg::DisplaySettings::LEFT_EYE_LEFT_VIEWPORT);
  display.setSplitStereoHorizontalSeparation(0);
  widget_->toggleStereo(true);
  settle();
  lvx::testing::saveScreenshot(widget_.get(), "split-stereo");
  // Each eye shows the façade in its half: the middle of either half lies on it.
  for (const int x : {200, 600}) {
    osg::ref_ptr<osg::Viewport> eye = viewportAt(scene().view(), x + 0.5f, 300.5f);
    ASSERT_TRUE(eye) << x;
    EXPECT_EQ(eye->x(), x < 400 ? 0 : 400);
    EXPECT_EQ(eye->width(), 400);
    scene().pickHandler()->clear();
    pointAt(QPoint(x, 300));
    key(' ');
    EXPECT_TRUE(scene().pickHandler()->hasFirstPoint()) << x;
  }
  widget_->toggleStereo(false);
  EXPECT_FALSE(ViewerSettings::instance().stereo);
}

using ViewerWidgetContext = lvx::testing::GuiTest;

TEST_F(ViewerWidgetContext, NoFrameIsDrawnBeforeTheWidgetHasItsContext) {
  LVXViewerWidget widget;
  widget.resize(300, 200);
  createViewerScene(widget);
  ASSERT_TRUE(widget.scene()->setup(LVXProject{}));
  widget.renderFrame();
  widget.zoomHome();
  EXPECT_FALSE(widget.glWidget()->isValid());
  EXPECT_EQ(widget.getViewerFrameStamp()->getFrameNumber(), 0u);
  // Shown, it draws on its own.
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return widget.getViewerFrameStamp()->getFrameNumber() > 0; }, 5000));
}

// Drawing that needs no photo set: a widget with an empty scene (the sky behind) and what a 3D view
// adds to it.
class EmbeddedDrawing : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    widget_ = std::make_unique<LVXViewerWidget>();
    widget_->resize(300, 300);
    widget_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
    createViewerScene(*widget_);
    ASSERT_TRUE(widget_->scene()->setup(LVXProject{}));
  }
  void TearDown() override {
    widget_.reset();
    GuiTest::TearDown();
  }
  void lookAtTheOrigin(double distance) {
    widget_->scene()->cameraManipulator()->setTransformation({0, 0, distance}, {0, 0, 0},
                                                             {0, 1, 0});
  }
  QImage frame() {
    widget_->renderFrame();
    return widget_->glWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
  std::unique_ptr<LVXViewerWidget> widget_;
};

// A red square facing the camera, coloured by its vertices, lit.
osg::ref_ptr<osg::Geode> litRedSquare() {
  osg::ref_ptr<osg::Geometry> square = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
  for (const osg::Vec3 c : {osg::Vec3(-1, -1, 0), {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}})
    corners->push_back(c);
  square->setVertexArray(corners.get());
  const osg::Vec4 red(1, 0, 0, 1);
  const osg::Vec3 up(0, 0, 1);
  square->setColorArray(new osg::Vec4Array(1, &red), osg::Array::BIND_OVERALL);
  square->setNormalArray(new osg::Vec3Array(1, &up), osg::Array::BIND_OVERALL);
  square->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(square.get());
  return geode;
}

TEST_F(EmbeddedDrawing, LitGeometryKeepsItsVertexColoursFrameAfterFrame) {
  widget_->scene()->root()->addChild(litRedSquare().get());
  lookAtTheOrigin(5);
  // The scene's light, from (0, 1, 1) in the eye's frame: 0.8 cos 45 degrees of diffuse over the
  // light model's ambient 0.1. A light with full ambient gives the vertex colour itself.
  osg::ref_ptr<osg::Light> ambient = new osg::Light(0);
  ambient->setAmbient({1, 1, 1, 1});
  ambient->setDiffuse({1, 1, 1, 0});
  ambient->setPosition({0, 0, -1, 0});
  const struct {
    const char* what;
    osg::ref_ptr<osg::Light> light;
    int red;
  } cases[] = {{"the scene's light", nullptr, 170}, {"full ambient", ambient, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.light) widget_->scene()->view()->setLight(c.light.get());
    // The sky is drawn unlit before the square in every frame; each frame must light it alike.
    for (int k = 0; k < 4; ++k) {
      const QImage shown = frame();
      const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
      EXPECT_NEAR(qRed(centre), c.red, 3) << "frame " << k;
      EXPECT_LE(qGreen(centre), 3) << "frame " << k;
      EXPECT_LE(qBlue(centre), 3) << "frame " << k;
    }
  }
  lvx::testing::saveScreenshot(widget_.get(), "lit-square");
}

TEST_F(EmbeddedDrawing, HeadUpTextsAreDrawnOverTheirBars) {
  widget_->resize(600, 300);
  QTest::qWait(50);
  LVXProject project;
  project.title = "Façade";
  ASSERT_TRUE(widget_->scene()->setup(project));
  SceneHUD& hud = *widget_->scene()->hud();
  const QImage bare = frame();
  EXPECT_EQ(whitePixels(bare, QRect(200, 276, 200, 24)), 0);
  hud.setMessage("XYZ = 1 2 3");
  const QImage shown = frame();
  lvx::testing::saveScreenshot(widget_.get(), "texts");
  ASSERT_EQ(shown.size(), QSize(600, 300));
  EXPECT_GT(whitePixels(shown, QRect(450, 0, 146, 28)), 50);  // the title, top right
  // The message, bottom centre: thin strokes blended over the bar, lighter than the bar alone.
  int lighter = 0;
  for (int y = 276; y < 300; ++y)
    for (int x = 200; x < 400; ++x)
      lighter += qGray(shown.pixel(x, y)) - qGray(bare.pixel(x, y)) > 60 ? 1 : 0;
  EXPECT_GT(lighter, 50);
  // Blended over the scene, the bars and texts leave the framebuffer opaque: the desktop composes
  // the view with its alpha.
  const QImage withAlpha = widget_->glWidget()->grabFramebuffer();
  for (const QRect& bar : {QRect(0, 0, 600, 28), QRect(0, 276, 600, 24)}) {
    int translucent = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y)
      for (int x = bar.left(); x <= bar.right(); ++x)
        translucent += qAlpha(withAlpha.pixel(x, y)) < 255 ? 1 : 0;
    EXPECT_EQ(translucent, 0) << bar.y();
  }
  // The bars are see-through: the sky behind gives them another colour than the clear colour.
  const QPoint topBar(300, 5);
  widget_->scene()->renderingManipulator()->setEnvironmentVisible(false);
  const QImage overClear = frame();
  widget_->scene()->renderingManipulator()->setEnvironmentVisible(true);
  EXPECT_NE(overClear.pixel(topBar), frame().pixel(topBar));
  // Hidden, neither is drawn.
  hud.setHidden(true);
  const QImage hidden = frame();
  EXPECT_EQ(whitePixels(hidden, QRect(450, 0, 146, 28)), 0);
  EXPECT_EQ(whitePixels(hidden, QRect(200, 276, 200, 24)), 0);
}

}  // namespace
}  // namespace lvx::viewer
