// The embedded viewer beside a plain viewer of the library on the same production of façade
// tiles with every level loaded: the time of a fixed 300-frame camera path, the set-up time
// against the library's own reading of the tiles, and each side's peak memory, each side in a
// process of its own under the virtual X server, over three rounds:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/master/viewer/viewer_widget_bench
#include <QApplication>
#include <QOpenGLWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/median.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "master/viewer/viewer_widget.h"
#include "testing/datasets.h"
#include "viewer/camera_manipulator.h"
#include "viewer/facade_production_testing.h"
#include "viewer/scene_hud.h"

namespace {

using Clock = std::chrono::steady_clock;
// kFrames is both the number of steps drawn and the divisor of the angle in pathView, so changing
// it still gives one full turn, in finer or coarser steps.
constexpr int kWidth = 1280, kHeight = 720, kFrames = 300, kRounds = 3;

using KVT::median;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Takes the process's peak resident memory from the kernel's status file. The six characters of
// "VmHWM:" are cut off; stol then skips the blanks and stops before the unit. The mark never falls
// while the process lives, so it covers set-up as well as the path. Without such a line the result
// is 0.
long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The camera of path step i: once around the scene's centre, slightly from above.
osg::Matrixd pathView(const osg::BoundingSphere& bound, int i) {
  // Step 75 of 300 gives a quarter turn; step 300 would repeat step 0.
  const double a = 2 * osg::PI * i / kFrames;
  const osg::Vec3d centre = bound.center();
  // The offset is about 1.17 long before scaling, so the eye stays some 1.4 radii from the centre,
  // about 31 degrees above the horizontal.
  const osg::Vec3d eye =
      centre + osg::Vec3d(std::cos(a), std::sin(a), 0.6) * (1.2 * bound.radius());
  return osg::Matrixd::lookAt(eye, centre, osg::Vec3d(0, 0, 1));
}

// Frames until the pager is idle.
template <class Frame>
void settle(osgDB::DatabasePager* pager, Frame frame) {
  for (int i = 0; i < 3000; ++i) {
    frame();
    // An idle pager means little in the first frames, since requests arise from drawing, so at
    // least five frames are drawn. Without a pager, or with one that stays busy, the loop ends
    // after 3000 frames and the caller carries on.
    if (i > 3 && pager && !pager->getRequestsInProgress() && pager->getDataToMergeListSize() == 0)
      break;
  }
}

int runWidget(const std::string& sceneFile) {
  using namespace lvx::viewer;
  LVXViewerWidget widget;
  widget.resize(kWidth, kHeight);
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget)) return 1;
  createViewerScene(widget);
  // The clock starts once the window and the scene object exist, so the set-up time holds only
  // loading the project and setting up its models.
  const auto start = Clock::now();
  LVXProject project;
  if (!project.load(sceneFile) || !widget.scene()->setup(project)) return 1;
  const double setup = seconds(start);
  LVXViewerScene& scene = *widget.scene();
  scene.hud()->setHidden(true);
  scene.view()->getCamera()->setLODScale(1e-4f);  // every level
  osgViewer::View& view = *scene.view();
  // A manipulator would write its own view matrix in every frame and override the one from
  // pathView.
  view.setCameraManipulator(nullptr, false);
  const osg::BoundingSphere bound = scene.mainModel().root()->getBound();
  view.getCamera()->setViewMatrix(pathView(bound, 0));
  settle(view.getDatabasePager(), [&] { widget.renderFrame(); });
  // Each frame as the desktop shows it: painted, composed into the window and swapped, as the
  // plain viewer's frames are swapped into its window.
  QSignalSpy swapped(widget.glWidget(), &QOpenGLWidget::frameSwapped);
  const auto path = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    view.getCamera()->setViewMatrix(pathView(bound, i));
    // update() only schedules a paint; the wait below runs the event loop until the swap, so each
    // step is finished before the next one moves the camera.
    widget.glWidget()->update();
    if (!swapped.wait(10000)) return 1;
  }
  // runSide reads these figures in this order: seconds per frame, seconds of set-up, peak in
  // kilobytes.
  std::cout << seconds(path) / kFrames << " " << setup << " " << peakKilobytes() << std::endl;
  return 0;
}

int runPlain(const std::vector<std::string>& tiles) {
  osgViewer::Viewer viewer;
  // Culling and drawing stay in the calling thread, as the widget draws on the GUI thread.
  viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
  viewer.setUpViewInWindow(0, 0, kWidth, kHeight);
  const auto start = Clock::now();
  // readNodeFiles takes a non-const list, hence the copy.
  std::vector<std::string> files = tiles;
  osg::ref_ptr<osg::Node> model = osgDB::readNodeFiles(files);
  const double setup = seconds(start);
  if (!model) return 1;
  viewer.setSceneData(model.get());
  // The window is opened after the set-up time was taken, so its cost is in neither figure.
  viewer.realize();
  viewer.getCamera()->setLODScale(1e-4f);
  const osg::BoundingSphere bound = model->getBound();
  viewer.getCamera()->setViewMatrix(pathView(bound, 0));
  settle(viewer.getDatabasePager(), [&] { viewer.frame(); });
  const auto path = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    // This matrix holds because frame(), unlike run(), does not install a default manipulator.
    viewer.getCamera()->setViewMatrix(pathView(bound, i));
    viewer.frame();
  }
  std::cout << seconds(path) / kFrames << " " << setup << " " << peakKilobytes() << std::endl;
  return 0;
}

struct Side {
  double frame = 0, setup = 0;
  long peak = 0;
};

// Runs one side to its end and parses its figures. A program that does not start, runs over 30
// minutes or exits with another code than 0 gives false.
bool runSide(const QString& program, const QStringList& arguments, Side& side) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(1800 * 1000) || process.exitCode() != 0) {
    std::cerr << process.readAllStandardError().toStdString();
    return false;
  }
  std::istringstream out(process.readAllStandardOutput().toStdString());
  // Only the last non-empty line counts, so anything printed before the figures is ignored.
  std::string line, last;
  while (std::getline(out, line))
    if (!line.empty()) last = line;
  std::istringstream figures(last);
  return static_cast<bool>(figures >> side.frame >> side.setup >> side.peak);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Done before the branches below, because each child process needs the formats registered for
  // itself.
  KVT::registerModelFormats();
  const QStringList arguments = application.arguments();
  if (arguments.size() >= 3 && arguments[1] == "widget")
    return runWidget(arguments[2].toStdString());
  if (arguments.size() >= 3 && arguments[1] == "plain") {
    std::vector<std::string> tiles;
    for (int i = 2; i < arguments.size(); ++i) tiles.push_back(arguments[i].toStdString());
    return runPlain(tiles);
  }
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) {
    std::cout << "skipped: the photo sets are not here" << std::endl;
    return 0;
  }
  lvx::testing::HerzJesusFacade facade;
  if (const std::string why = facade.build(*datasets / "herz-jesus-p8"); !why.empty()) {
    std::cerr << why << std::endl;
    return 1;
  }
  lvx::testing::ProductionFixture production("LVX", true);
  {
    lvx::testing::ScopedKernelLog log;
    if (const std::string why = lvx::testing::writeFacadeProduction(production, facade);
        !why.empty()) {
      std::cerr << why << std::endl;
      return 1;
    }
  }
  const std::filesystem::path scene = production.production->sceneFilePath();
  QStringList plainArguments{"plain"};
  // The plain side gets the tile files themselves, while the widget side gets the scene file.
  for (int k = 0; k < 4; ++k) {
    const std::string name = "Tile_" + std::to_string(k);
    plainArguments << QString::fromStdString(
        (scene.parent_path() / "Data" / name / (name + ".lvx")).string());
  }
  // The sides take turns so that both meet the same load of the machine; the ratios are the
  // medians of the rounds'.
  std::vector<double> frameRatios, setupRatios;
  long widgetPeak = 0, plainPeak = 0;
  for (int round = 1; round <= kRounds; ++round) {
    Side widget, plain;
    // The program starts itself again for each side, one after the other, so neither side's peak
    // includes the other's memory or the building of the tiles above.
    if (!runSide(arguments[0], {"widget", QString::fromStdString(scene.string())}, widget) ||
        !runSide(arguments[0], plainArguments, plain)) {
      std::cerr << "a side failed" << std::endl;
      return 1;
    }
    std::printf(
        "round %d: frame widget %.2f ms, plain viewer %.2f ms; set-up widget %.3f s, "
        "readNodeFiles %.3f s\n",
        round, widget.frame * 1000, plain.frame * 1000, widget.setup, plain.setup);
    // Ratios are taken within a round: 5 ms against 4 ms gives 1.25. With rounds of 1.1, 1.2 and
    // 3.0 the median is 1.2, so one disturbed round does not decide the result.
    frameRatios.push_back(widget.frame / plain.frame);
    setupRatios.push_back(widget.setup / plain.setup);
    // Peaks are not averaged: the highest of the rounds is reported.
    widgetPeak = std::max(widgetPeak, widget.peak);
    plainPeak = std::max(plainPeak, plain.peak);
  }
  // The aims are only printed; a ratio above them does not change the exit code.
  std::printf("frame time ratio %.2f (aim <= 1.25)\n", median(frameRatios));
  std::printf("set-up ratio %.2f (aim <= 1.3)\n", median(setupRatios));
  std::printf("peak memory: widget %.1f MiB, plain viewer %.1f MiB\n", widgetPeak / 1024.0,
              plainPeak / 1024.0);
  return 0;
}
