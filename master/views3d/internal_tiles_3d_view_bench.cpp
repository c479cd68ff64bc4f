// The tile inspection dialog on 10,000 tiles (100 x 100, every third one tagged, tags shown)
// beside a plain viewer of the library drawing the same boxes: the median frame time of a fixed
// 300-frame camera path, the time from opening to the first frame, one hover pick, and each
// side's peak memory, each side in a process of its own under the virtual X server:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/master/views3d/internal_tiles_3d_view_bench
#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QTest>

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osgGA/GUIEventAdapter>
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

#include "kernel/production/drivers/driver_testing.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "viewer/viewer_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kFrames = 300, kSide = 100;
constexpr double kTile = 10;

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

// Once around the tiles, from above.
osg::Matrixd pathView(int i) {
  const double a = 2 * osg::PI * i / kFrames;
  const osg::Vec3d centre(kSide * kTile / 2, kSide * kTile / 2, 0);
  const osg::Vec3d eye = centre + osg::Vec3d(std::cos(a), std::sin(a), 1.0) * (kSide * kTile);
  return osg::Matrixd::lookAt(eye, centre, osg::Vec3d(0, 0, 1));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Frame>
double medianFrame(osg::Camera& camera, Frame frame) {
  std::vector<double> times;
  for (int i = 0; i < kFrames; ++i) {
    camera.setViewMatrix(pathView(i));
    const auto start = Clock::now();
    frame();
    times.push_back(seconds(start));
  }
  return median(times);
}

std::string tagOf(int k) { return k % 3 == 0 ? "Type " + std::to_string(1 + k / 3 % 5) : ""; }

int runDialog() {
  lvx::testing::ProductionFixture f("LVX");
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      MasterKernel::InternalTile& tile =
          f.addTile("Tile_" + std::to_string(x) + "_" + std::to_string(y),
                    {x * kTile, y * kTile, 0, (x + 1) * kTile, (y + 1) * kTile, 5}, false);
      tile.setTag(tagOf(y * kSide + x));
    }
  lvx::master::Dlg_internalTiles3dView dialog(nullptr, true);
  dialog.resize(kWidth, kHeight);
  dialog.setModal(false);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
  lvx::viewer::LVXViewerWidget& widget = *dialog.viewerWidget();
  const auto start = Clock::now();
  dialog.selectTiles(f.recons, {}, nullptr);
  widget.renderFrame();
  const double opening = seconds(start);
  dialog.action("Tags")->trigger();
  osgViewer::View& view = *widget.scene()->view();
  view.setCameraManipulator(nullptr, false);
  for (int i = 0; i < 5; ++i) widget.renderFrame();
  const double frame = medianFrame(*view.getCamera(), [&] { widget.renderFrame(); });
  // One hover over the middle of the view: the polytope pick of models, then the line pick.
  view.getCamera()->setViewMatrix(pathView(0));
  widget.renderFrame();
  osg::ref_ptr<osgGA::GUIEventAdapter> move = new osgGA::GUIEventAdapter;
  move->setEventType(osgGA::GUIEventAdapter::MOVE);
  move->setX(widget.width() / 2.0f);
  move->setY(widget.height() / 2.0f);
  const auto pick = Clock::now();
  dialog.handle(*move, view);
  const double hover = seconds(pick);
  if (!dialog.hoveredTile()) std::cerr << "the hover found no tile" << std::endl;
  std::cout << frame << " " << opening << " " << hover << " " << peakKilobytes() << std::endl;
  return 0;
}

// The same boxes as plain geodes: outline and translucent faces per tile, shared primitives.
int runPlain() {
  osgViewer::Viewer viewer;
  viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
  viewer.setUpViewInWindow(0, 0, kWidth, kHeight);
  const auto start = Clock::now();
  static const GLuint edgeIndices[24] = {0, 1, 1, 5, 5, 4, 4, 0, 1, 2, 2, 6,
                                         6, 5, 6, 7, 7, 4, 3, 0, 2, 3, 3, 7};
  static const GLuint faceIndices[24] = {3, 2, 1, 0, 0, 1, 5, 4, 1, 2, 6, 5,
                                         6, 2, 3, 7, 0, 4, 7, 3, 4, 5, 6, 7};
  osg::ref_ptr<osg::DrawElementsUInt> edges = new osg::DrawElementsUInt(GL_LINES, 24, edgeIndices);
  osg::ref_ptr<osg::DrawElementsUInt> faces = new osg::DrawElementsUInt(GL_QUADS, 24, faceIndices);
  osg::ref_ptr<osg::StateSet> lines = new osg::StateSet;
  lines->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  lines->setMode(GL_BLEND, osg::StateAttribute::ON);
  lines->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
  lines->setAttributeAndModes(new osg::LineWidth(1));
  lines->setRenderBinDetails(14, "DepthSortedBin");
  osg::ref_ptr<osg::StateSet> quads = new osg::StateSet(*lines, osg::CopyOp::SHALLOW_COPY);
  quads->setRenderBinDetails(15, "DepthSortedBin");
  quads->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0, 1, false));
  osg::ref_ptr<osg::Group> root = new osg::Group;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
      for (int k = 0; k < 8; ++k)
        corners->push_back(
            osg::Vec3((x + ((k + 1) / 2 % 2)) * kTile, (y + (k / 2 % 2)) * kTile, k < 4 ? 0 : 5));
      const bool tagged = !tagOf(y * kSide + x).empty();
      osg::ref_ptr<osg::Group> group = new osg::Group;
      for (const bool face : {false, true}) {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        geometry->setDataVariance(osg::Object::DYNAMIC);
        geometry->setVertexArray(corners.get());
        osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array;
        colour->push_back(osg::Vec4(1, 0.5f, 0.5f, face ? (tagged ? 0.4f : 0.0f) : 0.8f));
        geometry->setColorArray(colour.get(), osg::Array::BIND_OVERALL);
        geometry->addPrimitiveSet(face ? static_cast<osg::PrimitiveSet*>(faces.get())
                                       : static_cast<osg::PrimitiveSet*>(edges.get()));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(geometry.get());
        geode->setStateSet(face ? quads.get() : lines.get());
        group->addChild(geode.get());
      }
      root->addChild(group.get());
    }
  viewer.setSceneData(root.get());
  viewer.realize();
  viewer.frame();
  const double opening = seconds(start);
  for (int i = 0; i < 5; ++i) viewer.frame();
  const double frame = medianFrame(*viewer.getCamera(), [&] { viewer.frame(); });
  std::cout << frame << " " << opening << " 0 " << peakKilobytes() << std::endl;
  return 0;
}

struct Side {
  double frame = 0, opening = 0, hover = 0;
  long peak = 0;
};

bool runSide(const QString& program, const QString& mode, Side& side) {
  QProcess process;
  process.start(program, {mode});
  if (!process.waitForFinished(1800 * 1000) || process.exitCode() != 0) {
    std::cerr << process.readAllStandardError().toStdString();
    return false;
  }
  std::istringstream out(process.readAllStandardOutput().toStdString());
  std::string line, last;
  while (std::getline(out, line))
    if (!line.empty()) last = line;
  std::istringstream figures(last);
  return static_cast<bool>(figures >> side.frame >> side.opening >> side.hover >> side.peak);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() >= 2 && arguments[1] == "dialog") return runDialog();
  if (arguments.size() >= 2 && arguments[1] == "plain") return runPlain();
  Side dialog, plain;
  if (!runSide(arguments[0], "dialog", dialog) || !runSide(arguments[0], "plain", plain)) {
    std::cerr << "a side failed" << std::endl;
    return 1;
  }
  std::printf(
      "median frame, %d tiles, tags shown: dialog %.2f ms, plain viewer %.2f ms, ratio "
      "%.2f (aim <= 1.5)\n",
      kSide * kSide, dialog.frame * 1000, plain.frame * 1000, dialog.frame / plain.frame);
  std::printf("opening to first frame: dialog %.3f s (plain viewer building its boxes %.3f s)\n",
              dialog.opening, plain.opening);
  std::printf("one hover pick: %.2f ms\n", dialog.hover * 1000);
  std::printf("peak memory: dialog %.1f MiB, plain viewer %.1f MiB\n", dialog.peak / 1024.0,
              plain.peak / 1024.0);
  return 0;
}
