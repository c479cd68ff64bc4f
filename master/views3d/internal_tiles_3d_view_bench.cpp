// The tile inspection dialog on 10,000 tiles (100 x 100, every third one tagged, tags shown)
// beside a plain viewer of the library drawing the same boxes through the same viewport and
// projection: the median frame time of a fixed 300-frame camera path, the time from opening to
// the first frame, one hover pick, and each side's peak memory, each side in a process of its own
// under the virtual X server. The sides take turns over three rounds so that both meet the same
// load of the machine; the ratio is the median of the rounds':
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

#include "core/median.h"
#include "kernel/production/drivers/driver_testing.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "viewer/viewer_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kFrames = 300, kSide = 100, kRounds = 3;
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

using KVT::median;

// The camera at step i of the path. The projection is set every frame: a near and far plane
// computed from an unlucky view would otherwise stay in the camera (the plain viewer's first
// frame, looking from the origin, left it not a number and drew nothing).
void aim(osg::Camera& camera, double fovy, int i) {
  const osg::Viewport& viewport = *camera.getViewport();
  camera.setProjectionMatrixAsPerspective(fovy, viewport.width() / viewport.height(), 1, 10000);
  camera.setViewMatrix(pathView(i));
}

template <class Frame>
double medianFrame(osg::Camera& camera, double fovy, Frame frame) {
  std::vector<double> times;
  for (int i = 0; i < kFrames; ++i) {
    aim(camera, fovy, i);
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
  // The plain viewer draws through the same viewport and field of view.
  const osg::Viewport& viewport = *view.getCamera()->getViewport();
  double fovy = 0, aspect = 0, zNear = 0, zFar = 0;
  view.getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
  for (int i = 0; i < 5; ++i) {
    aim(*view.getCamera(), fovy, 0);
    widget.renderFrame();
  }
  const double frame = medianFrame(*view.getCamera(), fovy, [&] { widget.renderFrame(); });
  // One hover over the middle of the view: the polytope pick of models, then the line pick.
  aim(*view.getCamera(), fovy, 0);
  widget.renderFrame();
  osg::ref_ptr<osgGA::GUIEventAdapter> move = new osgGA::GUIEventAdapter;
  move->setEventType(osgGA::GUIEventAdapter::MOVE);
  move->setX(widget.width() / 2.0f);
  move->setY(widget.height() / 2.0f);
  const auto pick = Clock::now();
  dialog.handle(*move, view);
  const double hover = seconds(pick);
  if (!dialog.hoveredTile()) std::cerr << "the hover found no tile" << std::endl;
  std::cout << frame << " " << opening << " " << hover << " " << peakKilobytes() << " "
            << viewport.width() << " " << viewport.height() << " " << fovy << std::endl;
  return 0;
}

// The same boxes as plain geodes, drawn as the dialog draws them with tags shown and the tiling
// hidden: faces for every tile (translucent when tagged, else clear), outlines for the tagged
// tiles; shared primitives.
int runPlain(int width, int height, double fovy) {
  osgViewer::Viewer viewer;
  viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
  viewer.setUpViewInWindow(0, 0, width, height);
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
        if (!face && !tagged) continue;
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
  aim(*viewer.getCamera(), fovy, 0);
  viewer.frame();
  const double opening = seconds(start);
  for (int i = 0; i < 5; ++i) {
    aim(*viewer.getCamera(), fovy, 0);
    viewer.frame();
  }
  const double frame = medianFrame(*viewer.getCamera(), fovy, [&] { viewer.frame(); });
  std::cout << frame << " " << opening << " 0 " << peakKilobytes() << " " << width << " " << height
            << " " << fovy << std::endl;
  return 0;
}

struct Side {
  double frame = 0, opening = 0, hover = 0;
  long peak = 0;
  int width = 0, height = 0;
  double fovy = 0;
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
  return static_cast<bool>(figures >> side.frame >> side.opening >> side.hover >> side.peak >>
                           side.width >> side.height >> side.fovy);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() >= 2 && arguments[1] == "dialog") return runDialog();
  if (arguments.size() >= 5 && arguments[1] == "plain")
    return runPlain(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toDouble());
  std::vector<Side> dialogs, plains;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    Side dialog, plain;
    if (!runSide(arguments[0], {"dialog"}, dialog) ||
        !runSide(arguments[0],
                 {"plain", QString::number(dialog.width), QString::number(dialog.height),
                  QString::number(dialog.fovy, 'g', 17)},
                 plain)) {
      std::cerr << "a side failed" << std::endl;
      return 1;
    }
    std::printf("round %d: dialog %.2f ms, plain viewer %.2f ms, ratio %.2f\n", round + 1,
                dialog.frame * 1000, plain.frame * 1000, dialog.frame / plain.frame);
    std::fflush(stdout);
    dialogs.push_back(dialog);
    plains.push_back(plain);
    ratios.push_back(dialog.frame / plain.frame);
  }
  const auto medianOf = [](const std::vector<Side>& sides, double Side::*field) {
    std::vector<double> values;
    for (const Side& side : sides) values.push_back(side.*field);
    return median(values);
  };
  long dialogPeak = 0, plainPeak = 0;
  for (const Side& side : dialogs) dialogPeak = std::max(dialogPeak, side.peak);
  for (const Side& side : plains) plainPeak = std::max(plainPeak, side.peak);
  std::printf(
      "median frame, %d tiles, tags shown, %dx%d pixels: dialog %.2f ms, plain viewer %.2f ms, "
      "ratio %.2f (aim <= 1.5)\n",
      kSide * kSide, dialogs[0].width, dialogs[0].height, medianOf(dialogs, &Side::frame) * 1000,
      medianOf(plains, &Side::frame) * 1000, median(ratios));
  std::printf("opening to first frame: dialog %.3f s (plain viewer building its boxes %.3f s)\n",
              medianOf(dialogs, &Side::opening), medianOf(plains, &Side::opening));
  std::printf("one hover pick: %.2f ms\n", medianOf(dialogs, &Side::hover) * 1000);
  std::printf("peak memory: dialog %.1f MiB, plain viewer %.1f MiB\n", dialogPeak / 1024.0,
              plainPeak / 1024.0);
  return 0;
}
