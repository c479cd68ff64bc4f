#pragma once

// The camera manipulator of the embedded viewer: orbit and hand navigation, held-key motion, a
// rotation centre re-picked on the model, throws that decay in a fixed time, animated
// re-centring, screen markers, a home position from a node's bound, a user-defined vertical
// axis, motion constraints and recorded animation paths.

#include <osg/AnimationPath>
#include <osg/Switch>
#include <osg/Timer>
#include <osgGA/OrbitManipulator>
#include <osgUtil/LineSegmentIntersector>

#include <istream>
#include <limits>
#include <map>
#include <string>

namespace lvx::viewer {

class LVXViewerScene;

class LVXViewerCameraManipulator : public osgGA::OrbitManipulator {
 public:
  explicit LVXViewerCameraManipulator(LVXViewerScene* scene);

  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
  void getUsage(osg::ApplicationUsage& usage) const override;
  // The base computation, then the motion constraints on the home eye.
  void computeHomePosition(const osg::Camera* camera = nullptr,
                           bool useBoundingBox = false) override;

  // Home from the node's bound (null: the manipulator's node), looking from the south-west;
  // nothing for no node or an invalid bound. The camera does not move until `home`.
  void setHomeFromNode(const osg::Node* node);
  // Re-centres on the surface point under the pointer (double-click, Return).
  virtual bool centerOnPointer(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us);
  // The hit on a "Geometry" nearest the eye, skipping faces turned away while culling is on.
  bool nearestFrontFacingHit(const osgUtil::LineSegmentIntersector::Intersections& hits,
                             osg::Vec3d& point) const;
  void addIgnoredModifiers(int mask) { ignoredModifiers |= mask; }

  void showFocusMarker(const osg::Vec3d& position, double seconds);
  void showCenterMarker(const osg::Vec3d& position);
  void hideFocusMarker();
  void hideCenterMarker();
  void hideMarkers();
  osg::Switch* markerSwitch() const { return markerSwitch_.get(); }

  // Motion constraints: adjusts the eye for the centre and up; true when it changed it.
  bool applyMotionConstraints(osg::Vec3d& eye, const osg::Vec3d& center, const osg::Vec3d& up,
                              bool forHome);
  void constrainCurrentView();
  // The highest surface height of the scene under (x, y).
  double groundHeightAt(double x, double y, bool& found) const;

  // Animation key points: time, centre, rotation (x, y, z, w), distance per record.
  void readAnimationPath(std::istream& in);
  osg::AnimationPath* animationPath() const { return animationPath_.get(); }
  void clearAnimationPath();
  // One playback step; what a frame event does while playing.
  void playbackStep();

  bool isEyeCentred() const { return eyeCentred_; }
  bool isThrown() const { return _thrown; }
  double keyboardSpeed = 0.5;
  osg::Matrixd verticalFrame;
  int keySpacing = 150;
  int playbackFrame = 0;
  bool playing = false;
  bool captureFrames = false;
  bool capturePending = false;
  bool loopPlayback = false;
  bool handNavigation = false;
  int ignoredModifiers = 0;
  bool centerValid = false;
  bool updateCursor = true;
  bool usePolytopePicking = false;
  float polytopeSize = 5.0f;
  unsigned pickTraversalMask = 0xffffffffu;

  bool constraintsEnabled = false;
  bool minHeightEnabled = false;
  double minHeight = 0;
  bool minHeightRelative = false;
  bool maxHeightEnabled = false;
  double maxHeight = 10000;
  bool maxHeightRelative = false;
  bool maxVerticalDeviationEnabled = false;
  double maxVerticalDeviation = 45;
  bool motionConstraintsEnabled = false;
  std::string motionConstraints;
  double lastEyeHeight = std::numeric_limits<double>::infinity();
  bool adaptiveTilt = true;

  class LVXViewerCameraAnimationData : public osgGA::StandardManipulator::AnimationData {
   public:
    osg::Vec3d eyeMovement;
    osg::Vec3d centerMovement;
  };

 protected:
  bool handleMouseRelease(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
  bool handleKeyDown(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
  bool handleKeyUp(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
  bool handleMouseWheel(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
  bool performMovement() override;
  bool performMovementLeftMouseButton(double eventTimeDelta, double dx, double dy) override;
  bool performMovementRightMouseButton(double eventTimeDelta, double dx, double dy) override;
  void applyAnimationStep(double currentProgress, double prevProgress) override;
  void centerMousePointer(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& us) override;
  bool setCenterByMousePointerIntersection(const osgGA::GUIEventAdapter& ea,
                                           osgGA::GUIActionAdapter& us) override;
  bool startAnimationByMousePointerIntersection(const osgGA::GUIEventAdapter& ea,
                                                osgGA::GUIActionAdapter& us) override;
  void allocAnimationData() override { _animationData = new LVXViewerCameraAnimationData; }
  void zoomModel(float dy, bool pushForwardIfNeeded = true) override;
  virtual bool performMovementSecondaryButton(double eventTimeDelta, double dx, double dy);

 private:
  friend class CameraManipulatorProbe;
  bool keyboardMotion();
  bool rotateAboutCenter(double eventTimeDelta, double dx, double dy);
  bool panInCameraPlane(double eventTimeDelta, double dx, double dy);
  bool moveOnHorizontalPlane(double eventTimeDelta, double dx, double dy);
  bool moveVertically(double eventTimeDelta, double dz);
  bool changeDistance(double eventTimeDelta, double dx, double dy);
  bool rotateCameraInPlace(double eventTimeDelta, double dx, double dy);
  // Multiplies the inputs by the throw decay; false when the throw stops.
  bool decayThrow(double& dx, double& dy);
  // Seconds since the latest mouse event, at the view's frame time.
  double throwAge() const;
  void enterEyeCentredMode();
  void leaveEyeCentredMode();
  void recenterOnScreenCenter();
  bool pickSurfacePoint(float x, float y, osg::Vec3d& point) const;
  void toggleVerticalAxis();
  void setVerticalAxisFromCamera();
  void startPlayback(int key, bool withCtrl);
  void addKeyPoint();
  void removeLastKeyPoint();
  void reportKeyPoints() const;
  osg::Node* marker(osg::ref_ptr<osg::Node>& slot, const char* picture);
  void updateMarkers();
  int modifiersOf(const osgGA::GUIEventAdapter& ea) const;
  void perspective(double& fovy, double& aspect) const;

  friend class LVXViewerCameraManipulatorUpdateCallback;
  LVXViewerScene* scene_;
  std::map<int, bool> keyStates_;
  int keyModifiers_ = 0;
  osg::ref_ptr<osg::AnimationPath> animationPath_;
  osg::ref_ptr<osg::Switch> markerSwitch_;
  osg::ref_ptr<osg::Node> focusMarker_;
  osg::ref_ptr<osg::Node> centerMarker_;
  osg::Timer_t focusMarkerDeadline_ = 0;
  bool eyeCentred_ = false;
  double savedDistance_ = 0;
};

}  // namespace lvx::viewer
