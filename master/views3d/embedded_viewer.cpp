/*
 * Puts a viewer widget into a host frame and adjusts its light, tool tip label and pausing.
 * embedViewer has to run first, because it creates the scene that setWhiteLight lights.
 */
#include "master/views3d/embedded_viewer.h"

#include <QHBoxLayout>
#include <QLayout>

#include <osg/Light>

#include "master/viewer/viewer_widget.h"
#include "viewer/camera_manipulator.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {

viewer::LVXViewerWidget* embedViewer(QWidget* frame) {
  QLayout* layout = frame->layout();
  // The frame becomes parent of a new layout as well as of the widget, so Qt deletes both with it.
  if (!layout) layout = new QHBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* widget = new viewer::LVXViewerWidget(frame);
  layout->addWidget(widget);
  widget->show();
  // Must precede scene() below, which hands out this scene's manipulator.
  viewer::createViewerScene(*widget);
  viewer::LVXViewerCameraManipulator* manipulator = widget->scene()->cameraManipulator();
  manipulator->usePolytopePicking = true;
  manipulator->polytopeSize = 20;
  return widget;
}

void setWhiteLight(viewer::LVXViewerScene& scene, const osg::Vec4& position) {
  osg::ref_ptr<osg::Light> light = new osg::Light(0);
  light->setAmbient({1, 1, 1, 1});
  light->setDiffuse({1, 1, 1, 0});
  light->setSpecular({1, 1, 1, 1});
  light->setPosition(position);
  scene.view()->setLight(light.get());
}

QLabel* createViewerToolTip(QWidget* viewer, Qt::TextFormat format) {
  auto* label = new QLabel(viewer);
  label->setObjectName("toolTipLabel");
  label->setTextFormat(format);
  label->setStyleSheet("background : white;border: 1px solid black;color: black;padding: 2px;");
  label->hide();
  return label;
}

void pauseViewer(viewer::LVXViewerWidget& viewer, bool pause) {
  if (pause) {
    viewer.hide();
    ++viewer.pauseCount;
  } else {
    // The test stops the count at 0: two pauses, then three resumes give 1, 2, 1, 0, 0.
    if (viewer.pauseCount > 0) --viewer.pauseCount;
    viewer.show();
  }
}

}  // namespace lvx::master
