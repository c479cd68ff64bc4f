// The block's 3D view on a large block (1,000 cameras in 10 photogroups, one selected with its
// view frustum, 10^6 tie points) beside a plain viewer of the library showing the same geometry in
// a window of the same size: the median frame time over a fixed 200-frame camera path, the time
// from setBlock to the first frame drawn, and each side's peak memory, each side in a process of
// its own under the virtual X server:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/master/views3d/block3d_view_bench
#include <QApplication>
#include <QProcess>
#include <QTest>

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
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

#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/block3d_view.h"
#include "testing/temp_dir.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kFrames = 200;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The camera of path step i: once around the block, from above.
osg::Matrixd pathView(const osg::BoundingSphere& bound, int i) {
  const double a = 2 * osg::PI * i / kFrames;
  const osg::Vec3d centre = bound.center();
  const osg::Vec3d eye =
      centre + osg::Vec3d(std::cos(a), std::sin(a), 0.8) * (1.5 * bound.radius());
  return osg::Matrixd::lookAt(eye, centre, osg::Vec3d(0, 0, 1));
}

template <class Frame>
double medianFrame(osg::Camera& camera, const osg::BoundingSphere& bound, Frame frame) {
  for (int i = 0; i < 5; ++i) frame();
  std::vector<double> times;
  for (int i = 0; i < kFrames; ++i) {
    camera.setViewMatrix(pathView(bound, i));
    const auto start = Clock::now();
    frame();
    times.push_back(seconds(start));
  }
  std::nth_element(times.begin(), times.begin() + kFrames / 2, times.end());
  return times[kFrames / 2];
}

// 20 strips of 50 photos on 10 cameras, 10^6 tie points.
lvx::testing::SyntheticBlockOptions largeBlock() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 20;
  options.photosPerStrip = 50;
  options.cameras = 10;
  options.tiePoints = 1000000;
  return options;
}

// The view on the block; its drawing is written to `drawing` for the other side.
int runView(const std::string& drawing) {
  lvx::testing::PreparedProject project(false, largeBlock());
  lvx::master::W_block3dView view;
  view.resize(kWidth, kHeight);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) return 1;
  lvx::viewer::LVXViewerWidget& widget = *view.viewerWidget();
  widget.scene()->hud()->setHidden(true);
  const long before = peakKilobytes();
  const auto start = Clock::now();
  view.setBlock(project.block);
  view.setSelectedPhoto(project.block->photogroups().list().front()->photos().front().get());
  widget.renderFrame();
  const double first = seconds(start);
  if (!osgDB::writeNodeFile(*view.blockRoot(), drawing)) return 1;
  osgViewer::View& scene = *widget.scene()->view();
  scene.setCameraManipulator(nullptr, false);
  const osg::BoundingSphere bound = view.blockRoot()->getBound();
  const double frame = medianFrame(*scene.getCamera(), bound, [&] { widget.renderFrame(); });
  std::cout << frame << " " << first << " " << peakKilobytes() << " " << before << std::endl;
  return 0;
}

int runPlain(const std::string& drawing) {
  osgViewer::Viewer viewer;
  viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
  viewer.setUpViewInWindow(0, 0, kWidth, kHeight);
  const auto start = Clock::now();
  osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(drawing);
  if (!node) return 1;
  viewer.setSceneData(node.get());
  viewer.realize();
  viewer.frame();
  const double first = seconds(start);
  const osg::BoundingSphere bound = node->getBound();
  const double frame = medianFrame(*viewer.getCamera(), bound, [&] { viewer.frame(); });
  std::cout << frame << " " << first << " " << peakKilobytes() << std::endl;
  return 0;
}

struct Side {
  double frame = 0, first = 0;
  long peak = 0;
  long beforeView = 0;  // the view's side: the peak once the test block was made
};

bool runSide(const QString& program, const QStringList& arguments, Side& side) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(1800 * 1000) || process.exitCode() != 0) {
    std::cerr << process.readAllStandardError().toStdString();
    return false;
  }
  std::istringstream out(process.readAllStandardOutput().toStdString());
  std::string line, last;
  while (std::getline(out, line))
    if (!line.empty()) last = line;
  std::istringstream figures(last);
  if (!(figures >> side.frame >> side.first >> side.peak)) return false;
  figures >> side.beforeView;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() >= 3 && arguments[1] == "view") return runView(arguments[2].toStdString());
  if (arguments.size() >= 3 && arguments[1] == "plain") return runPlain(arguments[2].toStdString());
  lvx::testing::TempDir dir;
  const QString drawing = QString::fromStdString((dir / "block.osgb").string());
  Side view, plain;
  if (!runSide(arguments[0], {"view", drawing}, view) ||
      !runSide(arguments[0], {"plain", drawing}, plain)) {
    std::cerr << "a side failed" << std::endl;
    return 1;
  }
  std::printf(
      "frame time (median of %d): view %.2f ms, plain viewer %.2f ms, ratio %.2f (aim <= "
      "1.3)\n",
      kFrames, view.frame * 1000, plain.frame * 1000, view.frame / plain.frame);
  std::printf("setBlock to first frame: %.3f s (plain viewer, reading the drawing: %.3f s)\n",
              view.first, plain.first);
  std::printf(
      "peak memory: view %.1f MiB (%.1f MiB of it before setBlock, making the test block), "
      "plain viewer %.1f MiB\n",
      view.peak / 1024.0, view.beforeView / 1024.0, plain.peak / 1024.0);
  return 0;
}
