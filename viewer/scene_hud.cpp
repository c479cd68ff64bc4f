/*
 * Draws the viewer's overlay as a projection subtree under the scene's root, laid out anew in
 * every frame. An update callback on that subtree calls update(), which reads the camera's
 * viewport, sets a pixel projection and places the bars, texts, icons and logo through their
 * transforms. The setters change texts and switch values between frames; for the compass and the
 * logo update() then decides visibility again from the scene's state. The callback points to the
 * display, and the display to the scene, without owning it, so the scene must outlive the display.
 */
#include "viewer/scene_hud.h"

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Geode>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgViewer/View>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/environment.h"
#include "viewer/geometry_builders.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

namespace {

// Debian has no Arial: Liberation Sans has its metrics, regular and bold.
std::string fontFile(const std::string& name) {
  if (name == "fonts/arial.ttf")
    return "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
  if (name == "fonts/ariblk.ttf")
    return "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf";
  return name;
}

osg::ref_ptr<osg::Image> resourceImage(const char* name) {
  return osgDB::readRefImageFile(KVT::resourcePath(name).string(),
                                 osgDB::Registry::instance()->getOptions());
}

osg::ref_ptr<osgText::Text> createHudText(float size, const char* font) {
  osg::ref_ptr<osgText::Text> text = new osgText::Text;
  text->setCharacterSize(size);
  text->setFont(fontFile(font));
  text->setColor(osg::Vec4(1, 1, 1, 1));
  text->setBackdropType(osgText::Text::OUTLINE);
  text->setBackdropColor(osg::Vec4(0, 0, 0, 1));
  // Dividing by the size makes the offset a fraction of the character: 0.0875 for size 16 and 0.07
  // for size 20, the same outline width for both.
  text->setBackdropOffset(1.4f / size, 1.4f / size);
  text->setText("");
  // The text changes while the viewer runs; DYNAMIC keeps a threaded viewer from starting the next
  // update before this text has been drawn.
  text->setDataVariance(osg::Object::DYNAMIC);
  return text;
}

// The separate alpha factors keep an opaque target opaque: a bar of alpha 0.5 over alpha 1 gives
// 0.5 * 1 + 1 * 0.5 = 1, where GL_SRC_ALPHA would give 0.75.
void applyHudStateSet(osg::StateSet& state, int bin) {
  // The bars let the scene show through; the framebuffer stays opaque, as the desktop composes
  // the view with its alpha. Without its own function the blending took whatever the context
  // was left with, and the bars were drawn solid now and then.
  state.setAttributeAndModes(
      new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA),
      osg::StateAttribute::ON);
  state.setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
  // Set without its mode, as setAttributeAndModes would turn the depth test on again.
  state.setAttribute(new osg::Depth(osg::Depth::ALWAYS, 0, 1, false));
  state.setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  state.setRenderBinDetails(bin, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
}

// Scale (width, height) then translation (x, y): the unit quad covers the rectangle.
void place(osg::MatrixTransform& bar, int x, int y, int width, int height) {
  // Row vectors take the left matrix first. For the rectangle 0, 1052, 1920, 28 the corner (1, 1)
  // becomes (1920, 28) and then (1920, 1080); the other order would scale the offset too.
  bar.setMatrix(osg::Matrixd::scale(width, height, 1) * osg::Matrixd::translate(x, y, 0));
}

class SceneHUDUpdateCallback : public osg::NodeCallback {
 public:
  explicit SceneHUDUpdateCallback(SceneHUD* hud) : hud_(hud) {}
  void operator()(osg::Node* node, osg::NodeVisitor* visitor) override {
    // Layout comes before the traversal, so the children are visited with this frame's matrices
    // and switch values.
    hud_->update();
    traverse(node, visitor);
  }

 private:
  SceneHUD* hud_;
};

// Busy means a request, a queued file, data waiting to be compiled or merged, or a working thread.
// A missing view or pager counts as idle.
bool pagerBusy(osgViewer::View* view) {
  const osgDB::DatabasePager* pager = view ? view->getDatabasePager() : nullptr;
  if (!pager) return false;
  if (pager->getRequestsInProgress()) return true;
  if (pager->getFileRequestListSize() > 0 || pager->getDataToCompileListSize() > 0 ||
      pager->getDataToMergeListSize() > 0)
    return true;
  for (unsigned i = 0; i < pager->getNumDatabaseThreads(); ++i)
    if (pager->getDatabaseThread(i)->getActive()) return true;
  return false;
}

}  // namespace

std::string formatFixed(double value, unsigned integerDigits, unsigned decimals) {
  char text[400];
  // The width counts the decimals and one more place, so 4 and 0 give "%5.0f" and 123.4 becomes "
  // 123". The largest double has 309 integer digits, which fit the buffer with a sign, a point and
  // up to 88 decimals.
  std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(integerDigits + decimals + 1),
                static_cast<int>(decimals), value);
  return text;
}

double compassAngle(double dx, double dy) {
  const double length = std::sqrt(dx * dx + dy * dy);
  // A zero direction, as when looking straight down, is left undivided; acos(0) then gives pi/2
  // instead of a NaN.
  if (length > 0) dx /= length, dy /= length;
  // Rounding can push a unit component just past 1, where acos has no value. It yields 0 to pi,
  // and the sign of dx tells east from west: (-1, 0) gives pi/2, then -pi/2.
  double angle = std::acos(std::clamp(dy, -1.0, 1.0));
  if (dx < 0) angle = -angle;
  return angle;
}

// The longer side becomes 614.4 units and the other keeps the aspect: 200 x 100 gives 614.4 x
// 307.2. Both image sizes must be positive, as each may be a divisor.
void logoQuadSize(int imageWidth, int imageHeight, double& width, double& height) {
  const double side = 0.6 * 1024;
  if (double(imageHeight) / imageWidth > 1) {
    height = side;
    width = imageWidth * side / imageHeight;
  } else {
    width = side;
    height = imageHeight * side / imageWidth;
  }
}

// The logo has no node until setLogo() makes one, which is why update() tests logo_.
SceneHUD::SceneHUD(LVXViewerScene* scene)
    : projection_(new osg::Projection),
      scene_(scene),
      elements_(new osg::Switch),
      messageText_(createHudText(16, "fonts/arial.ttf")),
      altitudeText_(createHudText(16, "fonts/arial.ttf")),
      titleText_(createHudText(20, "fonts/ariblk.ttf")),
      loadingStatus_(new osg::MatrixTransform),
      loadingIcons_(new osg::Switch),
      compass_(new osg::MatrixTransform),
      bottomBar_(new osg::MatrixTransform),
      topBar_(new osg::MatrixTransform),
      textGeode_(new osg::Geode) {
  osg::ref_ptr<osg::MatrixTransform> absolute = new osg::MatrixTransform;
  // An absolute frame drops the camera's view matrix, so positions below are plain units of the
  // projection, whatever the camera does.
  absolute->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
  absolute->setMatrix(osg::Matrixd::identity());
  absolute->addChild(elements_.get());
  projection_->addChild(absolute.get());

  messageText_->setAlignment(osgText::Text::CENTER_CENTER);
  altitudeText_->setAlignment(osgText::Text::LEFT_CENTER);
  altitudeText_->setPosition(osg::Vec3(28, 12, 0));
  titleText_->setAlignment(osgText::Text::RIGHT_TOP);
  textGeode_->addDrawable(messageText_.get());
  textGeode_->addDrawable(altitudeText_.get());
  textGeode_->addDrawable(titleText_.get());

  // The order matters: updateLoadingStatus() addresses the idle icon as child 0 and the busy one
  // as child 1.
  loadingIcons_->addChild(createTexturedQuadGeode(resourceImage("loading_off.png"), 16, 16, {}));
  loadingIcons_->addChild(createTexturedQuadGeode(resourceImage("loading_on.png"), 16, 16, {}));
  loadingStatus_->addChild(loadingIcons_.get());
  compass_->addChild(createTexturedQuadGeode(resourceImage("compass.png"), 16, 16, {}).get());
  // Centred on (0.5, 0.5), the quad spans 0 to 1 on both axes, as place() expects. The icons stay
  // centred on the origin so that they turn in place.
  topBar_->addChild(createTexturedQuadGeode(resourceImage("bg1.png"), 1, 1, {0.5f, 0.5f, 0}));
  bottomBar_->addChild(createTexturedQuadGeode(resourceImage("bg2.png"), 1, 1, {0.5f, 0.5f, 0}));

  for (osg::Node* node : std::vector<osg::Node*>{textGeode_.get(), loadingStatus_.get(),
                                                 compass_.get(), topBar_.get(), bottomBar_.get()})
    applyHudStateSet(*node->getOrCreateStateSet(), 100);
  for (osg::Node* bar : {topBar_.get(), bottomBar_.get()})
    bar->getOrCreateStateSet()->setRenderBinDetails(99, "RenderBin",
                                                    osg::StateSet::USE_RENDERBIN_DETAILS);
  // The texts ask for the transparent bin themselves; they are drawn over the bars all the same.
  textGeode_->getOrCreateStateSet()->setRenderBinDetails(100, "RenderBin",
                                                         osg::StateSet::OVERRIDE_RENDERBIN_DETAILS);
  elements_->addChild(textGeode_.get(), true);
  elements_->addChild(loadingStatus_.get(), true);
  elements_->addChild(compass_.get(), true);
  // Off at first because the title is still empty; setTitle() switches it on.
  elements_->addChild(topBar_.get(), false);
  elements_->addChild(bottomBar_.get(), true);

  // Screen elements are neither surfaces to pick nor part of the scene's bound.
  projection_->setNodeMask(kOverlayNodeMask);
  projection_->setUpdateCallback(new SceneHUDUpdateCallback(this));
  if (scene_ && scene_->root()) scene_->root()->addChild(projection_.get());
}

SceneHUD::~SceneHUD() {
  // Other references can keep the node alive after this object, and its callback would then call
  // update() through a dangling pointer.
  projection_->setUpdateCallback(nullptr);
  if (scene_ && scene_->root()) scene_->root()->removeChild(projection_.get());
}

void SceneHUD::update() {
  const osg::Viewport* viewport =
      scene_ && scene_->view() ? scene_->view()->getCamera()->getViewport() : nullptr;
  // Past this check the scene and its view are known to exist, and the helpers below use both
  // without testing again. Without a viewport the last layout stays.
  if (!viewport) return;
  viewportWidth_ = viewport->width();
  viewportHeight_ = viewport->height();
  // One unit is one pixel, and the depth range of -1 to 1 holds the elements, which lie at z = 0.
  projection_->setMatrix(osg::Matrixd::ortho(viewport->x(), viewport->x() + viewport->width(),
                                             viewport->y(), viewport->y() + viewport->height(), -1,
                                             1));
  updateLoadingStatus();
  updateCompass();
  if (logo_) updateLogo();
  const int width = static_cast<int>(viewportWidth_);
  place(*bottomBar_, 0, 0, width, 24);
  messageText_->setPosition(osg::Vec3(float(viewportWidth_ * 0.5), 12, 0));
  updateAltitude();
  place(*topBar_, 0, static_cast<int>(viewportHeight_) - 28, width, 28);
  titleText_->setPosition(osg::Vec3(float(viewportWidth_ - 4), float(viewportHeight_ - 4), 0));
}

void SceneHUD::updateLoadingStatus() {
  const bool ready = scene_->isReady();
  const bool busy = ready && pagerBusy(scene_->view());
  // Until the scene is ready both icons are off; afterwards exactly one is on.
  loadingIcons_->setValue(0, ready && !busy);
  loadingIcons_->setValue(1, ready && busy);
  if (!ready) return;
  osg::Matrixd matrix = osg::Matrixd::translate(12, 12, 0);
  if (busy) {
    const osg::FrameStamp* stamp = scene_->view()->getFrameStamp();
    const double t = stamp ? stamp->getReferenceTime() : 0;
    // Rotating before the translation spins the icon about its own centre, one clockwise turn per
    // second: t = 0.25 gives -90 degrees.
    matrix = osg::Matrixd::rotate(-2 * osg::PI * t, osg::Vec3d(0, 0, 1)) * matrix;
  }
  loadingStatus_->setMatrix(matrix);
}

void SceneHUD::updateCompass() {
  // Decided again in every frame, so a compass that setHidden(false) switches on goes off at the
  // next update if the scene has no georeference.
  const bool shown = scene_->isReady() && scene_->isGeoreferenced() && !hidden_;
  elements_->setChildValue(compass_.get(), shown);
  if (!shown) return;
  osg::Vec3d eye, centre, up;
  scene_->view()->getCamera()->getViewMatrixAsLookAt(eye, centre, up, 1);
  const double angle = compassAngle(centre.x() - eye.x(), centre.y() - eye.y());
  // The altitude text is set later in update(), so these bounds are those of the text set before.
  // With no valid box the text's anchor at x = 28 serves, which puts the compass at 44.
  const double xMax = altitudeText_->getBoundingBox().valid()
                          ? altitudeText_->getBoundingBox().xMax()
                          : altitudeText_->getPosition().x();
  // Half the icon's 16 pixels plus a gap of 8 follow the text. A positive angle turns
  // counterclockwise: looking east, north points left.
  compass_->setMatrix(osg::Matrixd::rotate(angle, osg::Vec3d(0, 0, 1)) *
                      osg::Matrixd::translate(xMax + 8 + 8, 12, 0));
}

void SceneHUD::updateLogo() {
  elements_->setChildValue(logo_.get(), scene_->isReady());
  const int width = static_cast<int>(viewportWidth_);
  // The 1024-unit area takes a quarter of the viewport's width but at least 256 pixels: a width of
  // 1920 gives 480 / 1024 = 0.46875, one of 800 gives 0.25.
  const double scale = std::max(256, static_cast<int>(0.25 * width)) / 1024.0;
  // The logo's x runs from negative values to 0, so moving it by the width puts its right edge on
  // the viewport's.
  logo_->setMatrix(osg::Matrixd::scale(scale, scale, scale) * osg::Matrixd::translate(width, 0, 0));
}

void SceneHUD::updateAltitude() {
  if (!scene_->isReady() || !scene_->isGeoreferenced()) {
    altitudeText_->setText("");
    return;
  }
  osg::Vec3d eye, centre, up;
  scene_->view()->getCamera()->getViewMatrixAsLookAt(eye, centre, up, 1);
  const double altitude = scene_->toWGS84(eye).z();
  altitudeText_->setText("Altitude: " + formatFixed(altitude, 4, 0) + "m");
}

void SceneHUD::setMessage(const std::string& text) {
  messageText_->setText(text, osgText::String::ENCODING_ASCII);
}

void SceneHUD::setTitle(const std::string& text) {
  titleText_->setText(text, osgText::String::ENCODING_UTF8);
  // A title set while hidden is still stored, and setHidden(false) brings its bar back.
  elements_->setChildValue(topBar_.get(), !text.empty() && !hidden_);
}

void SceneHUD::setLogo(osg::ref_ptr<osg::Image> image) {
  if (logo_) elements_->removeChild(logo_.get());
  logo_ = new osg::MatrixTransform;
  applyHudStateSet(*logo_->getOrCreateStateSet(), 100);
  // Without a usable image the new transform stays empty and draws nothing. The size test also
  // keeps zeros out of logoQuadSize()'s divisions.
  if (image && image->s() > 0 && image->t() > 0) {
    double width, height;
    logoQuadSize(image->s(), image->t(), width, height);
    // The quad's right edge lies at x = 0 and its bottom 110 units up, which at the smallest scale
    // of 0.25 is 27.5 pixels and clears the 24-pixel bottom bar.
    logo_->addChild(
        createTexturedQuadGeode(image, static_cast<int>(width), static_cast<int>(height),
                                osg::Vec3(float(-width / 2), float(height / 2 + 110), 0)));
  }
  elements_->addChild(logo_.get(), true);
}

void SceneHUD::setHidden(bool hide) {
  // Kept beside the switch values because setTitle() and updateCompass() consult it when they set
  // theirs.
  hidden_ = hide;
  elements_->setChildValue(loadingStatus_.get(), !hide);
  elements_->setChildValue(textGeode_.get(), !hide);
  elements_->setChildValue(compass_.get(), !hide);
  elements_->setChildValue(bottomBar_.get(), !hide);
  elements_->setChildValue(topBar_.get(), !hide && !titleText_->getText().empty());
}

}  // namespace lvx::viewer
