#pragma once

// The set-up that the desktop's 3D views share for their embedded viewer: the widget filling its
// frame with its scene and picking, the white light, the viewer's events passed to the view, the
// tool tip label over the view and the pause while it is hidden.

#include <QLabel>
#include <QWidget>

#include <osg/Vec4>
#include <osgGA/GUIEventHandler>

namespace lvx::viewer {
class LVXViewerScene;
class LVXViewerWidget;
}  // namespace lvx::viewer

namespace lvx::master {

// A shown viewer widget filling `frame` (whose layout, made when missing, has no margins), with
// its scene; the camera manipulator picks with a polytope of 20 pixels.
viewer::LVXViewerWidget* embedViewer(QWidget* frame);

// A white light (no diffuse alpha) from `position` (w = 0: a direction) for the scene's view.
void setWhiteLight(viewer::LVXViewerScene& scene, const osg::Vec4& position);

// The white, framed label that shows a tool tip over the viewer; hidden.
QLabel* createViewerToolTip(QWidget* viewer, Qt::TextFormat format);

// Hidden and not drawn while paused. The widget counts pauses: each resume undoes one, and one
// with no pause left changes nothing.
void pauseViewer(viewer::LVXViewerWidget& viewer, bool pause);

// Passes the viewer's events to a view without the scene graph counting the view's lifetime (the
// view belongs to its Qt parent); the view calls `forget` when it goes.
template <class View>
class ViewEventRelay : public osgGA::GUIEventHandler {
 public:
  explicit ViewEventRelay(View* view) : view_(view) {}
  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override {
    return view_ && view_->handle(ea, aa);
  }
  void forget() { view_ = nullptr; }

 private:
  View* view_;
};

}  // namespace lvx::master
