// The reference picture of the desktop walk's model view: the scene-graph library alone reads the
// production's tile files (through the plug-ins it finds on OSG_LIBRARY_PATH) and renders them,
// unlit and textured, off screen from the view and projection given, with every paged level the
// view asks for loaded, then writes the colour buffer. The background is cleared to transparent,
// so that the model's pixels are those with alpha.
//
//   plain_osg_render <out.png> <width> <height> <LOD scale> <model matrix: 16 numbers>
//                    <view matrix: 16> <projection matrix: 16> <tile file>...
//
// Matrices are in the library's order (row by row of osg::Matrixd).

#include <OpenThreads/Thread>
#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

osg::Matrixd readMatrix(char** argv) {
  double values[16];
  for (int k = 0; k < 16; ++k) values[k] = std::strtod(argv[k], nullptr);
  return osg::Matrixd(values);
}

// Reads the colour buffer once the frame is drawn.
struct ReadBack : osg::Camera::DrawCallback {
  explicit ReadBack(osg::Image* image) : image_(image) {}
  void operator()(osg::RenderInfo& info) const override {
    const osg::Viewport* viewport = info.getCurrentCamera()->getViewport();
    image_->readPixels(0, 0, static_cast<int>(viewport->width()),
                       static_cast<int>(viewport->height()), GL_RGBA, GL_UNSIGNED_BYTE);
  }
  osg::ref_ptr<osg::Image> image_;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr int kFixed = 5 + 3 * 16;
  if (argc < kFixed + 1) {
    std::fprintf(stderr,
                 "usage: %s out.png width height lodscale model(16) view(16) proj(16) "
                 "files...\n",
                 argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const double lodScale = std::strtod(argv[4], nullptr);
  const osg::Matrixd model = readMatrix(argv + 5);
  const osg::Matrixd view = readMatrix(argv + 21);
  const osg::Matrixd projection = readMatrix(argv + 37);

  osg::ref_ptr<osg::MatrixTransform> root = new osg::MatrixTransform(model);
  for (int k = kFixed; k < argc; ++k) {
    osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(argv[k]);
    if (!tile) {
      std::fprintf(stderr, "cannot read %s\n", argv[k]);
      return 1;
    }
    root->addChild(tile.get());
  }
  root->getOrCreateStateSet()->setMode(GL_LIGHTING,
                                       osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);

  osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
  traits->readDISPLAY();
  traits->setUndefinedScreenDetailsToDefaultScreen();
  traits->width = width;
  traits->height = height;
  traits->pbuffer = true;
  traits->alpha = 8;
  traits->depth = 24;
  traits->doubleBuffer = false;
  osg::ref_ptr<osg::GraphicsContext> context =
      osg::GraphicsContext::createGraphicsContext(traits.get());
  if (!context) {
    std::fprintf(stderr, "no off-screen context\n");
    return 1;
  }
  osgViewer::Viewer viewer;
  viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
  osg::Camera* camera = viewer.getCamera();
  camera->setGraphicsContext(context.get());
  camera->setViewport(0, 0, width, height);
  camera->setDrawBuffer(GL_FRONT);
  camera->setReadBuffer(GL_FRONT);
  camera->setClearColor(osg::Vec4(0, 0, 0, 0));
  camera->setViewMatrix(view);
  camera->setProjectionMatrix(projection);
  camera->setProjectionResizePolicy(osg::Camera::FIXED);
  camera->setLODScale(static_cast<float>(lodScale));
  osg::ref_ptr<osg::Image> image = new osg::Image;
  camera->setFinalDrawCallback(new ReadBack(image.get()));
  viewer.setSceneData(root.get());
  viewer.realize();
  if (!viewer.isRealized()) return 1;

  // Frames until the pager has had nothing to load for a few of them.
  osgDB::DatabasePager* pager = viewer.getDatabasePager();
  for (int frame = 0, quiet = 0; frame < 5000 && quiet < 5; ++frame) {
    viewer.frame();
    const bool busy = pager && (pager->getRequestsInProgress() || pager->getFileRequestListSize() ||
                                pager->getDataToMergeListSize());
    quiet = busy ? 0 : quiet + 1;
    if (busy) OpenThreads::Thread::microSleep(10000);
  }
  if (!osgDB::writeImageFile(*image, out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
