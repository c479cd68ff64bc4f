/*
 * Turns presses of the space key into picks on the model and reports each one as HUD text plus
 * marker drawables. handle() reads the modifiers, intersects the scene and passes the chosen hit
 * to showCoordinates() or showDistance(). These two share firstPoint_: a plain press sets it and
 * later Shift presses measure from it. The scene pointer is held raw, so the scene must outlive
 * its use here.
 */
#include "viewer/pick_handler.h"

#include <osgViewer/View>

#include <cmath>
#include <sstream>

#include "viewer/camera_manipulator.h"
#include "viewer/geometry_builders.h"
#include "viewer/picking.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

// The unit is chosen by magnitude and the sign is kept, so a drop of 0.25 m prints as -25.00cm.
// Exactly 10000 still prints in metres, and 12500 gives 12.50km.
std::string formatDistance(double metres) {
  const double size = std::abs(metres);
  if (size > 10000) return formatFixed(metres / 1000, 5, 2) + "km";
  if (size >= 1) return formatFixed(metres, 5, 2) + "m";
  return formatFixed(metres * 100, 5, 2) + "cm";
}

std::string formatGeographic(double longitude, double latitude, double height) {
  return "GPS = " + formatFixed(std::abs(latitude), 3, 7) + (latitude > 0 ? "N " : "S ") +
         formatFixed(std::abs(longitude), 3, 7) + (longitude > 0 ? "E " : "W ") +
         formatFixed(height, 4, 2) + "m\n";
}

ViewerPickHandler::ViewerPickHandler(LVXViewerScene* scene)
    : markers_(new osg::Geode), scene_(scene) {
  // Without this the cull traversal could reject the geode by its bound, which is tiny when it
  // holds a lone point.
  markers_->setCullingActive(false);
}

void ViewerPickHandler::getUsage(osg::ApplicationUsage& usage) const {
  usage.addKeyboardMouseBinding("Space", "Display 3D coordinates at mouse position.");
  usage.addKeyboardMouseBinding("Space + Shift", "Display distance at mouse position.");
  usage.addKeyboardMouseBinding("Space + Ctrl", "Display geometry file at mouse position.");
}

// Ctrl is tested first, so Ctrl+Shift+Space also asks for the tile. That branch takes the event
// even when no tile is hit, and the old message then stays.
bool ViewerPickHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) {
  if (ea.getEventType() != osgGA::GUIEventAdapter::KEYDOWN || ea.getKey() != ' ') return false;
  const int modifiers = static_cast<int>(ea.getModKeyMask());
  if (modifiers & osgGA::GUIEventAdapter::MODKEY_CTRL) {
    if (const LVXModelTile* tile =
            scene_->pickTile(std::trunc(ea.getX()), std::trunc(ea.getY()), 0xffffffffu))
      scene_->hud()->setMessage(tile->label());
    return true;
  }
  auto* view = dynamic_cast<osgViewer::View*>(&aa);
  if (!view) return false;
  const bool shift = (modifiers & osgGA::GUIEventAdapter::MODKEY_SHIFT) != 0;
  osgUtil::LineSegmentIntersector::Intersections hits;
  osg::Vec3d point;
  // The inverted mask keeps nodes that carry just the overlay bit out of the pick.
  if (computeIntersectionsStereo(view, ea.getX(), ea.getY(), hits, ~kOverlayNodeMask) &&
      scene_->cameraManipulator()->nearestFrontFacingHit(hits, point)) {
    if (shift)
      showDistance(point);
    else
      showCoordinates(point);
  } else if (!shift) {
    // A plain press that misses the model drops the measurement, while a Shift press that misses
    // keeps the first point for another try.
    clear();
  }
  return true;
}

void ViewerPickHandler::clear() {
  hasFirstPoint_ = false;
  markers_->removeDrawables(0, markers_->getNumDrawables());
  if (scene_ && scene_->hud()) scene_->hud()->setMessage("");
}

// clear() has to come first, since it resets hasFirstPoint_ and would undo the assignments below.
void ViewerPickHandler::showCoordinates(const osg::Vec3d& point) {
  clear();
  firstPoint_ = point;
  hasFirstPoint_ = true;
  markers_->addDrawable(createPointGeometry(point, osg::Vec4(1, 1, 0, 1), 6).get());
  std::string text;
  if (scene_->isGeoreferenced()) {
    const osg::Vec3d geographic = scene_->toWGS84(point);
    text = formatGeographic(geographic.x(), geographic.y(), geographic.z());
  } else {
    std::ostringstream out;
    out << "XYZ = " << point.x() << " " << point.y() << " " << point.z() << "\n";
    text = out.str();
  }
  scene_->hud()->setMessage(text);
}

// Does nothing until a first point is set. firstPoint_ is not moved, so repeated calls all measure
// from the same start.
void ViewerPickHandler::showDistance(const osg::Vec3d& point) {
  if (!hasFirstPoint_) return;
  markers_->removeDrawables(0, markers_->getNumDrawables());
  markers_->addDrawable(createPointGeometry(firstPoint_, osg::Vec4(1, 0, 0, 1), 6).get());
  markers_->addDrawable(createPointGeometry(point, osg::Vec4(0, 1, 0, 1), 6).get());
  markers_->addDrawable(
      createDepthTestedLine(point, firstPoint_, osg::Vec4(1, 1, 0, 1), 4, 0xFFFF).get());
  markers_->addDrawable(
      createStippledLineOnTop(point, firstPoint_, osg::Vec4(1, 0.41f, 0, 1), 2, 0xF0F0).get());
  const double d = (point - firstPoint_).length();
  std::string text;
  if (scene_->isGeoreferenced()) {
    // Positive when the second point is higher: from 100 m to 102.5 m the rise is 2.50m.
    const double rise = scene_->toWGS84(point).z() - scene_->toWGS84(firstPoint_).z();
    text = "Distance: " + formatDistance(d) + "  ;  " +
           "Height difference: " + formatDistance(rise) + "\n";
  } else {
    std::ostringstream out;
    out << "Length: " << d << "\n";
    text = out.str();
  }
  scene_->hud()->setMessage(text + "\n");
}

}  // namespace lvx::viewer
