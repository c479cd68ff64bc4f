#include "master/viewer/viewer_widget.h"

#include <QOpenGLContext>

#include <QCursor>
#include <QHBoxLayout>
#include <QTimerEvent>

#include <osg/Material>

#include <cmath>

#include "viewer/camera_manipulator.h"
#include "viewer/qt_events.h"
#include "viewer/viewer_settings.h"

namespace lvx::viewer {

namespace {

// The view's window: an embedded one whose cursor and pointer are the OpenGL widget's.
class WidgetGraphicsWindow : public osgViewer::GraphicsWindowEmbedded {
 public:
  WidgetGraphicsWindow(osg::GraphicsContext::Traits* traits, QWidget* widget)
      : osgViewer::GraphicsWindowEmbedded(traits), widget_(widget) {}

  void setCursor(MouseCursor cursor) override {
    if (!widget_) return;
    switch (cursor) {
      case HandCursor:
        widget_->setCursor(Qt::OpenHandCursor);
        break;
      case NoCursor:
        widget_->setCursor(Qt::BlankCursor);
        break;
      default:
        widget_->setCursor(Qt::ArrowCursor);
    }
  }
  void requestWarpPointer(float x, float y) override {
    if (!widget_) return;
    const double ratio = widget_->devicePixelRatioF();
    QCursor::setPos(widget_->mapToGlobal(
        QPoint(static_cast<int>(std::lround(x / ratio)),
               static_cast<int>(std::lround((getTraits()->height - y) / ratio)))));
    getEventQueue()->mouseWarped(x, y);
  }
  void forget() { widget_ = nullptr; }

  // Current only while a context of the widget is: the library sets up its GL entry points for
  // this context number the first time it is made current, and a view that is dropped without
  // ever having drawn (a page never shown) would leave entry points read without a context to
  // the next view given the same number.
  bool makeCurrentImplementation() override { return QOpenGLContext::currentContext() != nullptr; }

 private:
  QWidget* widget_;
};

// The desktop draws with the same context between frames (composing, grabbing): the library's
// record of what is bound and enabled no longer holds. Every attribute is applied anew, and every
// mode the library has a record of is set in the context to that record. (The library's own way
// to dirty modes inverts each record, after which a mode that must change is taken as already set
// and never reaches the context: lighting and light 0 stayed off and lit geometry came out black.)
void forgetForeignState(osgViewer::CompositeViewer& viewer, osg::State& state) {
  if (!viewer.isRealized()) return;
  const auto apply = [](const osg::State::ModeMap& modes) {
    for (const auto& [mode, stack] : modes) {
      if (stack.last_applied_value)
        glEnable(mode);
      else
        glDisable(mode);
    }
  };
  apply(state.getModeMap());
  const osg::State::TextureModeMapList& units = state.getTextureModeMapList();
  for (unsigned unit = 0; unit < units.size(); ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    apply(units[unit]);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0 + state.getActiveTextureUnit());
  state.dirtyAllAttributes();
  // Errors of modes this context does not know are not the frame's.
  for (int k = 0; k < 16 && glGetError() != GL_NO_ERROR; ++k) {
  }
}

}  // namespace

// Draws the viewer's frames into its framebuffer and hands it the desktop's input.
class ViewerGLWidget : public QOpenGLWidget {
 public:
  ViewerGLWidget(LVXViewerWidget* viewer, QWidget* parent)
      : QOpenGLWidget(parent), viewer_(viewer) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
  }
  void forget() { viewer_ = nullptr; }

 protected:
  void paintGL() override {
    if (!viewer_ || !viewer_->graphicsWindow()) return;
    // The view draws into this widget's framebuffer, never the window's back buffer.
    viewer_->graphicsWindow()->setDefaultFboId(defaultFramebufferObject());
    forgetForeignState(*viewer_, *viewer_->graphicsWindow()->getState());
    viewer_->frame();
  }
  void resizeGL(int width, int height) override {
    if (!viewer_ || !viewer_->graphicsWindow() || width <= 0 || height <= 0) return;
    const double ratio = devicePixelRatioF();
    const int w = static_cast<int>(std::lround(width * ratio));
    const int h = static_cast<int>(std::lround(height * ratio));
    viewer_->graphicsWindow()->resized(0, 0, w, h);
    viewer_->graphicsWindow()->getEventQueue()->windowResize(0, 0, w, h);
  }
  bool event(QEvent* event) override {
    if (viewer_ && viewer_->graphicsWindow()) {
      const int height = static_cast<int>(std::lround(this->height() * devicePixelRatioF()));
      if (forwardEvent(*event, *viewer_->graphicsWindow()->getEventQueue(), devicePixelRatioF(),
                       height)) {
        update();
        event->accept();
        return true;
      }
    }
    return QOpenGLWidget::event(event);
  }

 private:
  LVXViewerWidget* viewer_;
};

LVXViewerWidget::LVXViewerWidget(QWidget* parent) : QWidget(parent) {
  setKeyEventSetsDone(0);
  setQuitEventSetsDone(false);
  setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
  ViewerSettings::instance();
  osg::DisplaySettings* display = osg::DisplaySettings::instance().get();
  osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
  traits->windowName = "";
  traits->windowDecoration = false;
  traits->x = 0;
  traits->y = 0;
  traits->width = 100;
  traits->height = 100;
  traits->doubleBuffer = true;
  traits->alpha = display->getMinimumNumAlphaBits();
  const int mode = display->getStereoMode();
  traits->stencil = (mode == osg::DisplaySettings::HORIZONTAL_INTERLACE ||
                     mode == osg::DisplaySettings::VERTICAL_INTERLACE ||
                     mode == osg::DisplaySettings::CHECKERBOARD)
                        ? 8
                        : display->getMinimumNumStencilBits();
  traits->sampleBuffers = display->getNumMultiSamples() != 0 ? 1 : 0;
  traits->samples = display->getNumMultiSamples();
  traits->quadBufferStereo = mode == osg::DisplaySettings::QUAD_BUFFER;

  glWidget_ = new ViewerGLWidget(this, this);
  graphicsWindow_ = new WidgetGraphicsWindow(traits.get(), glWidget_);
  // The events this window gathers come from the desktop, in pixels with y growing upwards.
  graphicsWindow_->getEventQueue()->getCurrentEventState()->setMouseYOrientation(
      osgGA::GUIEventAdapter::Y_INCREASING_UPWARDS);
  graphicsWindow_->getEventQueue()->windowResize(0, 0, traits->width, traits->height);

  osg::ref_ptr<osg::Camera> camera = new osg::Camera;
  // What a view gives the camera it makes: depth test, and a material that takes the vertex
  // colours, without which lit geometry loses its colours.
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
  camera->getOrCreateStateSet()->setAttributeAndModes(material.get(), osg::StateAttribute::ON);
  camera->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
  camera->setGraphicsContext(graphicsWindow_.get());
  camera->setClearColor(osg::Vec4(0.9f, 0.9f, 0.9f, 1.0f));
  camera->setViewport(new osg::Viewport(0, 0, traits->width, traits->height));
  camera->setProjectionMatrixAsPerspective(
      30.0, static_cast<double>(traits->width) / static_cast<double>(traits->height), 1.0, 10000.0);
  osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
  view->setCamera(camera.get());
  addView(view.get());

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(glWidget_);
  timerId_ = startTimer(17);
}

LVXViewerWidget::~LVXViewerWidget() {
  if (timerId_) killTimer(timerId_);
  glWidget_->forget();
  static_cast<WidgetGraphicsWindow*>(graphicsWindow_.get())->forget();
  // GL objects are released with this widget's context current.
  if (glWidget_->isValid()) glWidget_->makeCurrent();
  scene_.reset();
}

QOpenGLWidget* LVXViewerWidget::glWidget() const { return glWidget_; }

void LVXViewerWidget::renderFrame() {
  if (!glWidget_->isValid()) return;
  glWidget_->makeCurrent();
  graphicsWindow_->setDefaultFboId(glWidget_->defaultFramebufferObject());
  forgetForeignState(*this, *graphicsWindow_->getState());
  frame();
  glWidget_->doneCurrent();
  glWidget_->update();
}

void LVXViewerWidget::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timerId_ && pauseCount == 0) {
    glWidget_->update();
    event->accept();
  }
  QWidget::timerEvent(event);
}

void LVXViewerWidget::enterEvent(QEvent* event) {
  if (scene_) scene_->cameraManipulator()->updateCursor = true;
  emit mouseEnter();
  QWidget::enterEvent(event);
}

void LVXViewerWidget::leaveEvent(QEvent* event) {
  if (scene_) scene_->cameraManipulator()->updateCursor = false;
  emit mouseLeave();
  QWidget::leaveEvent(event);
}

void LVXViewerWidget::toggleStereo(bool on) {
  if (scene_) scene_->setStereo(on);
}

void LVXViewerWidget::zoomHome() {
  if (!scene_) return;
  getView(0)->home();
  scene_->cameraManipulator()->centerValid = false;
}

void createViewerScene(LVXViewerWidget& widget) {
  widget.scene_ = std::make_unique<LVXViewerScene>(&widget);
  widget.renderFrame();
  widget.scene_->installHandlers();
}

}  // namespace lvx::viewer
