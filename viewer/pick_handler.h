#pragma once

// Space shows the coordinates of the model point under the mouse, Shift+Space the distance from
// that point, Ctrl+Space the tile file under the mouse; texts go to the head-up display's
// message, markers into the scene.

#include <osg/Geode>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

#include <string>

namespace lvx::viewer {

class LVXViewerScene;

class ViewerPickHandler : public osgGA::GUIEventHandler {
 public:
  explicit ViewerPickHandler(LVXViewerScene* scene);
  const char* className() const override { return "ViewerPickHandler"; }
  const char* libraryName() const override { return "osgGA"; }

  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
  void getUsage(osg::ApplicationUsage& usage) const override;

  void clear();
  void showCoordinates(const osg::Vec3d& point);
  void showDistance(const osg::Vec3d& point);
  osg::Geode* markerGeode() const { return markers_.get(); }
  bool hasFirstPoint() const { return hasFirstPoint_; }
  const osg::Vec3d& firstPoint() const { return firstPoint_; }

 private:
  osg::ref_ptr<osg::Geode> markers_;
  bool hasFirstPoint_ = false;
  osg::Vec3d firstPoint_;
  LVXViewerScene* scene_ = nullptr;
};

// The distance in km above 10000, in cm below 1, else in m: "%8.2f" and the unit.
std::string formatDistance(double metres);
// "GPS = " latitude and longitude "%11.7f" with their hemispheres, height "%7.2f" "m", a new line.
std::string formatGeographic(double longitude, double latitude, double height);

}  // namespace lvx::viewer
