#pragma once

// The embedded 3D viewer: a widget that is also the scene-graph library's composite viewer, with
// one view drawn into an OpenGL child widget on the GUI thread, a frame every 17 ms while shown.

#include <QOpenGLWidget>
#include <QWidget>

#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>

#include <memory>

#include "viewer/viewer_scene.h"

namespace lvx::viewer {

class ViewerGLWidget;

class LVXViewerWidget : public QWidget, public osgViewer::CompositeViewer {
  Q_OBJECT

 public:
  explicit LVXViewerWidget(QWidget* parent = nullptr);
  ~LVXViewerWidget() override;

  // Null until createViewerScene.
  LVXViewerScene* scene() const { return scene_.get(); }
  osgViewer::GraphicsWindow* graphicsWindow() const { return graphicsWindow_.get(); }
  // The OpenGL child the view draws into; its framebuffer holds what is shown.
  QOpenGLWidget* glWidget() const;
  // Draws one frame now when the OpenGL context exists.
  void renderFrame();

  // Rendering is suspended while above 0: owners raise it when they hide the widget.
  int pauseCount = 0;

 signals:
  void mouseLeave();
  void mouseEnter();

 public slots:
  void toggleStereo(bool on);
  void zoomHome();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  friend void createViewerScene(LVXViewerWidget& widget);
  int timerId_ = 0;
  std::unique_ptr<LVXViewerScene> scene_;
  osg::ref_ptr<osgViewer::GraphicsWindow> graphicsWindow_;
  ViewerGLWidget* glWidget_ = nullptr;
};

// Creates the widget's scene, draws one frame and installs the scene's handlers. Once, after the
// widget is shown.
void createViewerScene(LVXViewerWidget& widget);

}  // namespace lvx::viewer
