/*
 * Steers an OpenSceneGraph orbit camera from mouse, wheel and keyboard. handle takes double
 * clicks, resizes and playback frames itself; other events go to the base manipulator, which calls
 * back into the handlers and performMovement. Movements change _center, _distance and _rotation,
 * then call constrainCurrentView. centerValid tells whether the orbit centre was already picked
 * for this view: panning clears it, and the next zoom or new rotation drag picks again. While
 * eyeCentred_ is set the centre sits on the eye with distance 0, so leaveEyeCentredMode must run
 * before _distance is used. _thrown keeps both flicked drags and held keys moving every frame.
 */
#include "viewer/camera_manipulator.h"

#include <osg/AutoTransform>
#include <osg/Notify>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgViewer/View>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/environment.h"
#include "viewer/geometry_builders.h"
#include "viewer/picking.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/viewer_log.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

namespace {

using Event = osgGA::GUIEventAdapter;
constexpr int kShift = Event::MODKEY_SHIFT;
constexpr int kCtrl = Event::MODKEY_CTRL;
constexpr int kAlt = Event::MODKEY_ALT;
constexpr int kNavigationKeys[] = {Event::KEY_Left, Event::KEY_Up,      Event::KEY_Right,
                                   Event::KEY_Down, Event::KEY_Page_Up, Event::KEY_Page_Down};

double sign(double v) { return v < 0 ? -1.0 : (v > 0 ? 1.0 : 0.0); }
double cube(double v) { return v * v * v; }

// The base's throw scale, 1 when no time passed (never a division by zero).
float throwScaleOf(bool thrown, double frameTime, double eventTimeDelta) {
  // Turns the motion of one mouse step into the motion for one frame. After a drag step of 0.01 s,
  // a frame of 0.02 s gives 2, so the frame moves twice as far and the speed stays the same.
  return thrown && eventTimeDelta > 0 ? static_cast<float>(frameTime / eventTimeDelta) : 1.0f;
}

}  // namespace

// Hides the focus marker once its time is up.
class LVXViewerCameraManipulatorUpdateCallback : public osg::NodeCallback {
 public:
  explicit LVXViewerCameraManipulatorUpdateCallback(LVXViewerCameraManipulator* manipulator)
      : manipulator_(manipulator) {}
  void operator()(osg::Node* node, osg::NodeVisitor* visitor) override {
    manipulator_->updateMarkers();
    // A node callback replaces the default traversal, so without this call the update visitor
    // would not reach the children.
    traverse(node, visitor);
  }

 private:
  // Not owned, so the manipulator has to outlive the node that carries this callback.
  LVXViewerCameraManipulator* manipulator_;
};

LVXViewerCameraManipulator::LVXViewerCameraManipulator(LVXViewerScene* scene)
    : osgGA::OrbitManipulator(UPDATE_MODEL_SIZE | PROCESS_MOUSE_WHEEL),
      scene_(scene),
      animationPath_(new osg::AnimationPath) {
  // Being present in keyStates_ is what marks a key as a navigation key: handleKeyDown and
  // handleKeyUp look keys up here, and the value tells whether the key is held.
  for (int key : kNavigationKeys) keyStates_[key] = false;
  // The animation methods static_cast _animationData to LVXViewerCameraAnimationData, so the
  // object created here has to be of that type.
  allocAnimationData();
  setAnimationTime(0.5);
  // The false makes the minimum an absolute distance and not a fraction of the model size.
  setMinimumDistance(0, false);
  setVerticalAxisFixed(true);
  // Flips the wheel direction of the base class; handleMouseWheel passes the factor as is for
  // scrolling up and negated for scrolling down.
  setWheelZoomFactor(-getWheelZoomFactor());
  animationPath_->setLoopMode(osg::AnimationPath::NO_LOOPING);
}

int LVXViewerCameraManipulator::modifiersOf(const Event& ea) const {
  const int mask = static_cast<int>(ea.getModKeyMask());
  // One ignored modifier cancels the whole mask, so the event then counts as having no modifier at
  // all.
  return (mask & ignoredModifiers) ? 0 : mask;
}

void LVXViewerCameraManipulator::perspective(double& fovy, double& aspect) const {
  // These values stay in force when there is no camera, and also when its projection is not a
  // perspective one, because the query then leaves its arguments untouched.
  fovy = 30;
  aspect = 1;
  double zNear = 1, zFar = 10000;
  if (scene_ && scene_->view() && scene_->view()->getCamera())
    scene_->view()->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
}

bool LVXViewerCameraManipulator::handle(const Event& ea, osgGA::GUIActionAdapter& us) {
  if (updateCursor && scene_ && scene_->graphicsWindow())
    scene_->graphicsWindow()->setCursor(handNavigation
                                            ? osgViewer::GraphicsWindow::HandCursor
                                            : osgViewer::GraphicsWindow::LeftArrowCursor);
  switch (ea.getEventType()) {
    case Event::DOUBLECLICK:
      centerOnPointer(ea, us);
      return true;
    case Event::RESIZE:
      // A new window size can change the projection, so the view is constrained again even though
      // the camera did not move.
      constrainCurrentView();
      return true;
    case Event::FRAME:
      // During playback the frame event stops here, so the base does not run throws or animations
      // that would compete with the recorded path.
      if (playing) {
        playbackStep();
        return true;
      }
      break;
    default:
      break;
  }
  return osgGA::StandardManipulator::handle(ea, us);
}

void LVXViewerCameraManipulator::getUsage(osg::ApplicationUsage& usage) const {
  static const char* const kHelp[][2] = {
      {"Home", "Move to home position."},
      {"Home+Shift", "Update home position."},
      {"Mouse left btn", "Rotate around center."},
      {"Mouse dlb click", "Update rotation center."},
      {"Mouse mid button", "Move along camera plane."},
      {"Mouse mid+Shift", "Move along the horizontal plane."},
      {"Mouse mid+Ctrl", "Move along vertical and lateral axes."},
      {"Mouse right/wheel", "Change distance."},
      {"Arrows", "Move along camera plane."},
      {"Arrows+Shift", "Move along the horizontal plane."},
      {"Arrows+Ctrl", "Rotate camera"},
      {"Arrows+Alt", "Rotate around center."},
      {"PageUp/PageDown", "Change zoom or Z"},
      {"Tab", "Increase speed of keyboard motion."},
      {"Tab+Shift", "Decrease speed of keyboard motion."},
      {"P", "Start/stop demo mode"},
      {"k", "Add animation key point."},
      {"K", "Remove last animation key point."},
      {"a", "Start/stop animation."},
      {"A", "Start/stop animation with screen capture."},
      {"v", "Lock/Unlock vertical axis."},
      {"V", "Update and lock vertical axis."},
  };
  for (const auto& entry : kHelp) usage.addKeyboardMouseBinding(entry[0], entry[1]);
}

void LVXViewerCameraManipulator::computeHomePosition(const osg::Camera* camera,
                                                     bool useBoundingBox) {
  osgGA::OrbitManipulator::computeHomePosition(camera, useBoundingBox);
  osg::Vec3d eye, center, up;
  getHomePosition(eye, center, up);
  // The home position is written back just when the constraints report true. The auto-compute flag
  // is passed through unchanged so that this correction does not switch it off.
  if (applyMotionConstraints(eye, center, up, true))
    setHomePosition(eye, center, up, getAutoComputeHomePosition());
}

// Places the home eye on a slanted line from the bounding sphere's centre, far enough away for the
// sphere to fit the view. A null node means the manipulator's own node; an empty or non-finite
// bound leaves the home position as it was.
void LVXViewerCameraManipulator::setHomeFromNode(const osg::Node* node) {
  if (!node) node = getNode();
  if (!node) return;
  const osg::BoundingSphere bound = node->getBound();
  if (!bound.valid() || !std::isfinite(bound.radius())) return;
  const osg::Vec3f c = bound.center();
  const float r = bound.radius();
  // Fallback distance for a missing view or a projection that is neither a frustum nor
  // orthographic.
  double distance = 3.5 * r;
  if (scene_ && scene_->view()) {
    const osg::Matrixd& projection = scene_->view()->getCamera()->getProjectionMatrix();
    double left, right, bottom, top, zNear, zFar;
    if (projection.getFrustum(left, right, bottom, top, zNear, zFar)) {
      // tx and ty are the tangents of the half opening angles. The smaller one decides, so the
      // sphere fits in both directions: with a half angle of 15 degrees the distance is r /
      // sin(15°), about 3.86 r.
      const double tx = std::abs(right - left) / zNear * 0.5;
      const double ty = std::abs(top - bottom) / zNear * 0.5;
      distance = r / std::sin(std::atan2(std::min(tx, ty), 1.0));
    } else if (projection.getOrtho(left, right, bottom, top, zNear, zFar)) {
      distance = std::abs(zFar - zNear) * 0.5;
    }
  }
  // The tilt is measured from the vertical, so 0 would look straight down and a smaller permitted
  // deviation pulls the eye closer to the zenith.
  double tilt = 36.0;
  if (constraintsEnabled && maxVerticalDeviationEnabled && maxVerticalDeviation < tilt)
    tilt = maxVerticalDeviation;
  const float theta = static_cast<float>(osg::DegreesToRadians(tilt));
  const float d = static_cast<float>(distance);
  // Dividing by the square root of two splits the horizontal part evenly between x and y and keeps
  // the direction at unit length. At 36 degrees it is about (-0.416, -0.416, 0.809).
  const float s = std::sin(theta) / std::sqrt(2.0f);
  osg::Vec3d eye = osg::Vec3f(c + osg::Vec3f(-s, -s, std::cos(theta)) * d);
  const osg::Vec3d center = c;
  const osg::Vec3d up(0, 0, 1);
  lastEyeHeight = std::numeric_limits<double>::infinity();
  applyMotionConstraints(eye, center, up, true);
  // The false turns automatic computation off, otherwise the base could replace this home position
  // with its own.
  setHomePosition(eye, center, up, false);
}

// --- Event handlers -------------------------------------------------------------------------

bool LVXViewerCameraManipulator::handleKeyDown(const Event& ea, osgGA::GUIActionAdapter& us) {
  if (!dynamic_cast<osgViewer::View*>(&us)) return false;
  keyModifiers_ = modifiersOf(ea);
  const int key = ea.getKey();
  if (key == Event::KEY_Return) return centerOnPointer(ea, us), true;
  if (keyStates_.count(key)) {
    // Forgetting the recorded mouse events ends any mouse throw and also keeps decayThrow from
    // damping keyboard motion: with no _ga_t0 it returns true at once, although _thrown is set
    // below.
    flushMouseEventStack();
    // Auto-repeat sends further key-down events while a key is held. They are swallowed, since the
    // frame loop already drives the motion.
    if (keyStates_[key]) return true;
    keyStates_[key] = true;
    if (performMovement()) us.requestRedraw();
    us.requestContinuousUpdate(true);
    // The base calls performMovement on each frame while _thrown is set, which is how a held key
    // keeps moving the camera.
    _thrown = true;
    return true;
  }
  switch (key) {
    case Event::KEY_Home:
      flushMouseEventStack();
      _thrown = false;
      if (keyModifiers_ & kShift) {
        osg::Vec3d eye, center, up;
        getTransformation(eye, center, up);
        setHomePosition(eye, center, up, false);
      } else {
        home(ea, us);
        // The jump home changes what lies at the middle of the screen, so the next zoom or new
        // rotation drag has to pick a centre again.
        centerValid = false;
      }
      return true;
    case 'v':
      toggleVerticalAxis();
      us.requestRedraw();
      return true;
    case 'V':
      setVerticalAxisFromCamera();
      us.requestRedraw();
      return true;
    case '<':
      // The factors 0.8 and 1.25 are reciprocal, so one press of each key restores the former
      // speed.
      keyboardSpeed *= 0.8;
      return true;
    case '>':
      keyboardSpeed *= 1.25;
      return true;
    case 'k':
      addKeyPoint();
      return true;
    case 'K':
      removeLastKeyPoint();
      return true;
    case 'a':
    case 1:  // Ctrl+a
    case 'A':
      startPlayback(key, (keyModifiers_ & kCtrl) != 0);
      return true;
    default:
      return false;
  }
}

bool LVXViewerCameraManipulator::handleKeyUp(const Event& ea, osgGA::GUIActionAdapter& us) {
  keyModifiers_ = modifiersOf(ea);
  const auto held = keyStates_.find(ea.getKey());
  if (held == keyStates_.end()) return false;
  flushMouseEventStack();
  held->second = false;
  // Motion goes on until the last navigation key is up; letting go of one of two held keys must
  // not stop the other.
  if (std::none_of(keyStates_.begin(), keyStates_.end(), [](const auto& k) { return k.second; })) {
    us.requestContinuousUpdate(false);
    _thrown = false;
  }
  return true;
}

bool LVXViewerCameraManipulator::handleMouseRelease(const Event& ea, osgGA::GUIActionAdapter& us) {
  hideCenterMarker();
  return osgGA::StandardManipulator::handleMouseRelease(ea, us);
}

bool LVXViewerCameraManipulator::handleMouseWheel(const Event& ea, osgGA::GUIActionAdapter& us) {
  // Zooming scales _distance, which is 0 in eye-centred mode, so the orbit distance has to be
  // restored first.
  leaveEyeCentredMode();
  switch (ea.getScrollingMotion()) {
    case Event::SCROLL_UP:
      zoomModel(static_cast<float>(_wheelZoomFactor), true);
      break;
    case Event::SCROLL_DOWN:
      zoomModel(static_cast<float>(-_wheelZoomFactor), true);
      break;
    default:
      return false;
  }
  showFocusMarker(_center, 1);
  us.requestRedraw();
  if ((_animationData && _animationData->_isAnimating) || _thrown) us.requestContinuousUpdate(true);
  constrainCurrentView();
  return true;
}

// --- Movements ------------------------------------------------------------------------------

bool LVXViewerCameraManipulator::performMovement() {
  // Held navigation keys take precedence: while one is down, mouse movement is not evaluated.
  if (std::any_of(keyStates_.begin(), keyStates_.end(), [](const auto& k) { return k.second; }))
    return keyboardMotion();
  if (!_ga_t0 || !_ga_t1) return false;
  double eventTimeDelta = _ga_t0->getTime() - _ga_t1->getTime();
  // Events can share a timestamp. A small positive step stands in, because the speed limit below
  // would otherwise be zero or negative.
  if (eventTimeDelta <= 0) {
    OSG_WARN << "Manipulator warning: eventTimeDelta = " << eventTimeDelta << std::endl;
    eventTimeDelta = 0.01;
  }
  double dx = _ga_t0->getXnormalized() - _ga_t1->getXnormalized();
  double dy = _ga_t0->getYnormalized() - _ga_t1->getYnormalized();
  const double width = _ga_t0->getWindowWidth(), height = _ga_t0->getWindowHeight();
  double px = width * dx, py = height * dy;
  const double length = std::sqrt(px * px + py * py), limit = eventTimeDelta * 10000;
  // Caps the speed of a single step while keeping its direction. With 0.01 s between events the
  // limit is 100: a dx of 0.4 in a window 1000 wide gives px = 400, which is cut to 100, so dx
  // becomes 0.1.
  if (length > limit) {
    px *= limit / length;
    py *= limit / length;
    if (width > 0) dx = px / width;
    if (height > 0) dy = py / height;
  }
  if (dx == 0 && dy == 0) return false;
  // Buttons and modifiers come from the older of the two events, so a step is handled in the mode
  // in which it began.
  const unsigned buttons = _ga_t1->getButtonMask();
  const int modifiers = modifiersOf(*_ga_t1);
  switch (buttons) {
    case Event::LEFT_MOUSE_BUTTON:
      if (modifiers & kShift) return performMovementSecondaryButton(eventTimeDelta, dx, dy);
      if (modifiers & kCtrl) return rotateCameraInPlace(eventTimeDelta, dx, dy);
      return performMovementLeftMouseButton(eventTimeDelta, dx, dy);
    case Event::MIDDLE_MOUSE_BUTTON:
    case Event::LEFT_MOUSE_BUTTON | Event::RIGHT_MOUSE_BUTTON:
      return performMovementSecondaryButton(eventTimeDelta, dx, dy);
    case Event::RIGHT_MOUSE_BUTTON:
      return performMovementRightMouseButton(eventTimeDelta, dx, dy);
    default:
      return false;
  }
}

bool LVXViewerCameraManipulator::performMovementLeftMouseButton(double eventTimeDelta, double dx,
                                                                double dy) {
  // handNavigation swaps the roles of the buttons: the left one then drags the ground, and the
  // secondary one rotates in place of panning.
  return handNavigation ? moveOnHorizontalPlane(eventTimeDelta, dx, dy)
                        : rotateAboutCenter(eventTimeDelta, dx, dy);
}

bool LVXViewerCameraManipulator::performMovementSecondaryButton(double eventTimeDelta, double dx,
                                                                double dy) {
  if (handNavigation) return rotateAboutCenter(eventTimeDelta, dx, dy);
  leaveEyeCentredMode();
  return panInCameraPlane(eventTimeDelta, dx, dy);
}

bool LVXViewerCameraManipulator::performMovementRightMouseButton(double eventTimeDelta, double dx,
                                                                 double dy) {
  const bool moved = changeDistance(eventTimeDelta, dx, dy);
  showFocusMarker(_center, 1);
  return moved;
}

// Turns the held keys into one step per frame. Opposite keys cancel out, and each amount is speed
// times frame time, so the pace does not depend on the frame rate.
bool LVXViewerCameraManipulator::keyboardMotion() {
  const double s = keyboardSpeed, dt = _delta_frame_time;
  const auto held = [this](int key) { return keyStates_[key]; };
  const double h = (held(Event::KEY_Left) ? s : 0) - (held(Event::KEY_Right) ? s : 0);
  const double v = (held(Event::KEY_Down) ? s : 0) - (held(Event::KEY_Up) ? s : 0);
  const double z = (held(Event::KEY_Page_Down) ? s : 0) - (held(Event::KEY_Page_Up) ? s : 0);
  // Alt is tested before Ctrl and therefore wins when both are held.
  if (keyModifiers_ & kAlt) {
    leaveEyeCentredMode();
    if (h != 0 || v != 0) {
      rotateWithFixedVertical(static_cast<float>(dt * h), static_cast<float>(dt * v));
      constrainCurrentView();
    }
    if (z != 0) changeDistance(dt, 0, dt * z);
  } else if (keyModifiers_ & kCtrl) {
    // dt is passed as the event time too, so in the movement methods that use throwScaleOf the
    // ratio of frame time to event time is 1 and keyboard steps are not scaled twice.
    if (h != 0 || v != 0) rotateCameraInPlace(dt, -dt * h, -dt * v);
  } else if (handNavigation) {
    if (h != 0 || v != 0) moveOnHorizontalPlane(dt, dt * h, dt * v);
    if (z != 0) moveVertically(dt, dt * z);
  } else {
    if (h != 0 || z != 0) {
      leaveEyeCentredMode();
      panInCameraPlane(dt, dt * h, dt * z);
    }
    if (v != 0) changeDistance(dt, 0, dt * v);
  }
  return h != 0 || v != 0 || z != 0;
}

// Seconds from the last recorded mouse event to the current frame, or 0 when there is no event or
// frame stamp to measure from.
double LVXViewerCameraManipulator::throwAge() const {
  if (!_ga_t0 || !scene_ || !scene_->view() || !scene_->view()->getFrameStamp()) return 0;
  return scene_->view()->getFrameStamp()->getReferenceTime() - _ga_t0->getTime();
}

// Fades a flicked movement by scaling dx and dy in place. It returns false once the throw is over,
// and the caller must then not move; outside a throw it returns true and changes nothing.
bool LVXViewerCameraManipulator::decayThrow(double& dx, double& dy) {
  if (!_thrown || !_ga_t0) return true;
  const double t = throwAge();
  if (t >= 1) {
    _thrown = false;
    return false;
  }
  // This reduces to (1 - t) cubed: full speed at t = 0, 0.125 at half a second and nothing at one
  // second.
  const float factor = 1.0f - (static_cast<float>(cube(t - 1)) + 1.0f);
  dx *= factor;
  dy *= factor;
  if (dx == 0 && dy == 0) {
    _thrown = false;
    return false;
  }
  return true;
}

bool LVXViewerCameraManipulator::rotateAboutCenter(double eventTimeDelta, double dx, double dy) {
  // The older event is a button press just for the first step of a drag. The centre is picked then
  // and stays fixed, so the pivot does not wander during the rotation.
  if (_ga_t1 && _ga_t1->getEventType() == Event::PUSH) {
    leaveEyeCentredMode();
    recenterOnScreenCenter();
    showCenterMarker(_center);
    hideFocusMarker();
  }
  const float throwScale = throwScaleOf(_thrown, _delta_frame_time, eventTimeDelta);
  if (_thrown && _ga_t0 && _ga_t0->getWindowWidth() > 0) {
    const double t = throwAge();
    const double w = _ga_t0->getWindowWidth();
    // The threshold for a fast throw is a speed scaled to the window: with 0.01 s between events
    // and a width of 1000, a dx above 0.05 counts as fast.
    if (std::abs(dx) > eventTimeDelta * 5000 / w) {
      // A fast horizontal throw settles to a constant spin.
      const double step = throwScale * eventTimeDelta * 0.03 * 2 * osg::PI;
      const double s = sign(dx);
      // Blends from the flick speed down to the constant spin within one second. From then on dx
      // stays at the spin value, so the rotation does not end by itself.
      dx = t < 1 ? (dx - s * step) * cube(1 - t) + s * step : s * step;
    } else {
      dx = t < 1 ? dx * cube(1 - t) : 0;
    }
    // Vertical motion dies out in half the time, so a lasting spin turns level: at t = 0.25 the
    // factor is already 0.125.
    dy = t < 0.5 ? dy * cube(1 - 2 * t) : 0;
    if (dx == 0 && dy == 0) {
      _thrown = false;
      return false;
    }
  }
  if (getVerticalAxisFixed())
    rotateWithFixedVertical(static_cast<float>(dx), static_cast<float>(dy));
  else if (_ga_t0 && _ga_t1)
    rotateTrackball(_ga_t0->getXnormalized(), _ga_t0->getYnormalized(), _ga_t1->getXnormalized(),
                    _ga_t1->getYnormalized(), throwScale);
  constrainCurrentView();
  return true;
}

bool LVXViewerCameraManipulator::panInCameraPlane(double eventTimeDelta, double dx, double dy) {
  leaveEyeCentredMode();
  if (!decayThrow(dx, dy)) return false;
  double fovy, aspect;
  perspective(fovy, aspect);
  const double scale = throwScaleOf(_thrown, _delta_frame_time, eventTimeDelta);
  // Scales the step with the orbit distance and opening angle, so that the scene roughly follows
  // the pointer. With fovy 30, aspect 1 and distance 10, a dx of 0.1 moves by 0.5 * -0.5 * 10 *
  // 0.1 = -0.25. The minus moves the camera against the drag.
  const double panX =
      scale * std::sin(osg::DegreesToRadians(fovy * aspect)) * -0.5 * _distance * dx;
  const double panY = scale * std::sin(osg::DegreesToRadians(fovy)) * -0.5 * _distance * dy;
  panModel(static_cast<float>(panX), static_cast<float>(panY), 0);
  constrainCurrentView();
  // After a pan the old centre no longer marks the surface in the middle of the screen.
  centerValid = false;
  return true;
}

bool LVXViewerCameraManipulator::moveOnHorizontalPlane(double eventTimeDelta, double dx,
                                                       double dy) {
  leaveEyeCentredMode();
  double fovy, aspect;
  perspective(fovy, aspect);
  const double scale = throwScaleOf(_thrown, _delta_frame_time, eventTimeDelta);
  const double sx = scale * std::sin(osg::DegreesToRadians(fovy * aspect)) * -0.5 * _distance;
  const double sy = scale * std::sin(osg::DegreesToRadians(fovy)) * -0.5 * _distance;
  if (!decayThrow(dx, dy)) return false;
  const osg::Matrixd rotation(_rotation);
  const osg::Vec3d right(rotation(0, 0), rotation(0, 1), rotation(0, 2));
  const osg::Vec3d up = getUpVector(getCoordinateFrame(_center));
  // Cross products with the local up vector remove the camera's pitch. For up (0,0,1) and right
  // (1,0,0), forward is (0,1,0) and side is (1,0,0), whatever angle the camera looks down at.
  osg::Vec3d forward = up ^ right;
  osg::Vec3d side = (up ^ right) ^ up;
  // If right is parallel to up, both vectors are zero and the centre stays where it is.
  if (forward.length() > 0) forward.normalize();
  if (side.length() > 0) side.normalize();
  _center += side * (dx * sx) + forward * (dy * sy);
  if (getNode()) {
    const osg::Vec3d newUp = getUpVector(getCoordinateFrame(_center));
    // Where the coordinate frame changes with position, the camera is turned along with the local
    // up vector, so it keeps its tilt to the ground.
    if (newUp != up) {
      osg::Quat turn;
      turn.makeRotate(up, newUp);
      if (!turn.zeroRotation()) _rotation = _rotation * turn;
    }
  }
  constrainCurrentView();
  centerValid = false;
  return true;
}

bool LVXViewerCameraManipulator::moveVertically(double eventTimeDelta, double dz) {
  leaveEyeCentredMode();
  double fovy, aspect;
  perspective(fovy, aspect);
  const double g = throwScaleOf(_thrown, _delta_frame_time, eventTimeDelta) *
                   std::sin(osg::DegreesToRadians(fovy * aspect)) * -0.5 * _distance;
  osg::Vec3d eye, center, up;
  getTransformation(eye, center, up);
  // Eye and centre get the same world z offset, so viewing direction and orbit distance stay
  // unchanged.
  eye.z() += dz * g;
  center.z() += dz * g;
  setTransformation(eye, center, up);
  constrainCurrentView();
  centerValid = false;
  return true;
}

bool LVXViewerCameraManipulator::changeDistance(double eventTimeDelta, double dx, double dy) {
  leaveEyeCentredMode();
  if (!decayThrow(dx, dy)) return false;
  // Just dy changes the distance; dx matters only for deciding when a throw has ended. The false
  // stops the zoom at the minimum distance and does not push the centre forward, as the wheel
  // does.
  zoomModel(throwScaleOf(_thrown, _delta_frame_time, eventTimeDelta) * static_cast<float>(dy),
            false);
  constrainCurrentView();
  return true;
}

void LVXViewerCameraManipulator::zoomModel(float dy, bool pushForwardIfNeeded) {
  // Picks the centre before the distance is scaled, so wheel and drag zoom both approach the
  // surface seen in the middle of the screen.
  recenterOnScreenCenter();
  osgGA::OrbitManipulator::zoomModel(dy, pushForwardIfNeeded);
}

bool LVXViewerCameraManipulator::rotateCameraInPlace(double, double dx, double dy) {
  // With the centre on the eye and a distance of 0, changing _rotation turns the camera on the
  // spot and does not swing it around the model.
  enterEyeCentredMode();
  rotateYawPitch(_rotation, dx, dy, osg::Vec3d(0, 0, 1));
  constrainCurrentView();
  centerValid = false;
  return true;
}

void LVXViewerCameraManipulator::enterEyeCentredMode() {
  // A second entry must do nothing, since it would overwrite savedDistance_ with the 0 set below.
  if (eyeCentred_) return;
  osg::Vec3d eye, center, up;
  getTransformation(eye, center, up);
  savedDistance_ = _distance;
  _center = eye;
  _distance = 0;
  eyeCentred_ = true;
}

void LVXViewerCameraManipulator::leaveEyeCentredMode() {
  if (!eyeCentred_) return;
  const osg::Vec3d eye = _center;
  _distance = savedDistance_;
  // Reverses eye = centre + rotation * (0, 0, distance), so the eye does not move. With no
  // rotation, an eye at (0,0,10) and a saved distance of 10, the centre returns to (0,0,0).
  // Turning in between puts it on the new line of sight.
  _center = eye - _rotation * osg::Vec3d(0, 0, savedDistance_);
  eyeCentred_ = false;
}

// --- Picking and re-centring ----------------------------------------------------------------

bool LVXViewerCameraManipulator::nearestFrontFacingHit(
    const osgUtil::LineSegmentIntersector::Intersections& hits, osg::Vec3d& point) const {
  osg::Vec3d eye, center, up;
  getTransformation(eye, center, up);
  const bool culling = scene_ && scene_->renderingManipulator() &&
                       scene_->renderingManipulator()->isBackFaceCullingOn();
  bool found = false;
  double nearest = 0;
  for (const auto& hit : hits) {
    if (!hit.drawable || std::strcmp(hit.drawable->className(), "Geometry") != 0) continue;
    const osg::Vec3d p = hit.getWorldIntersectPoint();
    // With back-face culling on, a surface whose normal points away from the eye is not drawn and
    // must not be picked. For an eye at z = 10, a point at z = 0 and normal (0,0,-1) the product
    // is -10, so the hit is skipped.
    if (culling && (eye - p) * hit.getWorldIntersectNormal() < 0) continue;
    const double d = (p - eye).length2();
    if (!found || d < nearest) {
      found = true;
      nearest = d;
      point = p;
    }
  }
  return found;
}

bool LVXViewerCameraManipulator::pickSurfacePoint(float x, float y, osg::Vec3d& point) const {
  if (!scene_ || !scene_->view()) return false;
  osgViewer::View* view = scene_->view();
  // Removes the overlay bits, so nodes that carry no other mask bit are not hit.
  const unsigned mask = pickTraversalMask & ~kOverlayNodeMask;
  if (usePolytopePicking) {
    osgUtil::PolytopeIntersector::Intersections hits;
    // The picked area is a square centred on the pointer: a polytopeSize of 6 reaches 3 units to
    // each side.
    const float half = polytopeSize / 2;
    if (!computePolytopeIntersections(view, x - half, y - half, x + half, y + half, hits, mask))
      return false;
    const auto& first = *hits.begin();
    // The point is stored in the drawable's local coordinates, and the matrix, if there is one,
    // takes it to world space.
    point = first.matrix.valid() ? first.localIntersectionPoint * (*first.matrix)
                                 : first.localIntersectionPoint;
    return true;
  }
  osgUtil::LineSegmentIntersector::Intersections hits;
  if (!computeIntersectionsStereo(view, x, y, hits, mask)) return false;
  return nearestFrontFacingHit(hits, point);
}

void LVXViewerCameraManipulator::recenterOnScreenCenter() {
  if (centerValid) return;
  if (scene_ && scene_->view() && scene_->view()->getCamera()->getViewport()) {
    const osg::Viewport* viewport = scene_->view()->getCamera()->getViewport();
    osg::Vec3d hit;
    if (pickSurfacePoint(static_cast<float>(viewport->x() + viewport->width() / 2),
                         static_cast<float>(viewport->y() + viewport->height() / 2), hit)) {
      osg::Vec3d eye, center, up;
      getTransformation(eye, center, up);
      // The eye stays in place and the hit lies on the line of sight, so the picture does not
      // change; just the orbit distance does.
      setTransformation(eye, hit, up);
    }
  }
  // Set even when nothing was hit. The old centre is then kept, and an empty view is not picked
  // again at every step.
  centerValid = true;
}

bool LVXViewerCameraManipulator::setCenterByMousePointerIntersection(const Event& ea,
                                                                     osgGA::GUIActionAdapter& us) {
  if (!dynamic_cast<osgViewer::View*>(&us)) return false;
  osg::Vec3d hit;
  if (!pickSurfacePoint(ea.getX(), ea.getY(), hit)) return false;
  osg::Vec3d eye, center, up;
  getTransformation(eye, center, up);
  if (getVerticalAxisFixed()) {
    osg::Vec3d levelled;
    // Looking at the new point can tilt the horizon, so the up vector is recomputed against the
    // local vertical before it is applied.
    fixVerticalAxis(hit - eye, up, levelled, getUpVector(getCoordinateFrame(hit)), false);
    up = levelled;
  }
  setTransformation(eye, hit, up);
  centerValid = true;
  return true;
}

bool LVXViewerCameraManipulator::startAnimationByMousePointerIntersection(
    const Event& ea, osgGA::GUIActionAdapter& us) {
  osg::Vec3d eye, center, up;
  getTransformation(eye, center, up);
  // Moves the camera to the picked point just to learn the target; the old view is restored below,
  // and the animation then covers the difference.
  if (!setCenterByMousePointerIntersection(ea, us)) return false;
  auto* data = static_cast<LVXViewerCameraAnimationData*>(_animationData.get());
  const osg::Vec3d picked = _center;
  // The eye ends at three quarters of the old distance from the picked point, with the same
  // viewing direction. With the eye at (0,0,10), the centre at the origin and a pick at (4,0,0),
  // it ends at (4,0,7.5), a movement of (4,0,-2.5).
  data->eyeMovement = picked - (center - eye) * 0.75 - eye;
  data->centerMovement = picked - center;
  data->start(ea.getTime());
  setTransformation(eye, center, up);
  return true;
}

void LVXViewerCameraManipulator::applyAnimationStep(double currentProgress, double prevProgress) {
  const auto* data = static_cast<LVXViewerCameraAnimationData*>(_animationData.get());
  // Just the share since the previous step is added, so progress from 0.25 to 0.75 adds half the
  // movement. Other camera changes made during the animation are kept and not overwritten.
  const double a = currentProgress - prevProgress;
  osg::Vec3d eye, center, up;
  getTransformation(eye, center, up);
  eye += data->eyeMovement * a;
  center += data->centerMovement * a;
  if (getVerticalAxisFixed()) {
    osg::Vec3d levelled;
    fixVerticalAxis(center - eye, up, levelled, getUpVector(getCoordinateFrame(center)), false);
    up = levelled;
  }
  setTransformation(eye, center, up);
  constrainCurrentView();
}

bool LVXViewerCameraManipulator::centerOnPointer(const Event& ea, osgGA::GUIActionAdapter& us) {
  leaveEyeCentredMode();
  bool moved;
  if (_animationData->_animationTime <= 0) {
    moved = setCenterByMousePointerIntersection(ea, us);
  } else {
    // A new target during a running animation is refused, as it would overwrite the movement
    // vectors halfway.
    if (_animationData->_isAnimating) return false;
    moved = startAnimationByMousePointerIntersection(ea, us);
  }
  if (moved) {
    osg::Vec3d at = _center;
    if (_animationData->_animationTime > 0)
      at += static_cast<LVXViewerCameraAnimationData*>(_animationData.get())->centerMovement;
    showFocusMarker(at, 1);
  }
  return moved;
}

void LVXViewerCameraManipulator::centerMousePointer(const Event& ea, osgGA::GUIActionAdapter& us) {
  osg::ref_ptr<osg::Viewport> viewport;
  if (auto* view = dynamic_cast<osgViewer::View*>(&us))
    viewport = viewportAt(view, ea.getX(), ea.getY());
  // The centre of the viewport under the pointer is preferred, as a window can hold several; the
  // window's own centre is the fallback.
  if (viewport) {
    _mouseCenterX = static_cast<float>(viewport->x() + viewport->width() / 2);
    _mouseCenterY = static_cast<float>(viewport->y() + viewport->height() / 2);
  } else {
    _mouseCenterX = (ea.getXmin() + ea.getXmax()) / 2.0f;
    _mouseCenterY = (ea.getYmin() + ea.getYmax()) / 2.0f;
  }
  us.requestWarpPointer(_mouseCenterX, _mouseCenterY);
}

// --- Vertical axis ----------------------------------------------------------------------------

void LVXViewerCameraManipulator::toggleVerticalAxis() {
  setVerticalAxisFixed(!getVerticalAxisFixed());
  // With the axis already marked as fixed, setting the current matrix again makes the base level
  // the camera immediately. Before the flag changes it would have no effect.
  if (getVerticalAxisFixed()) setByMatrix(getMatrix());
  viewerInfo(getVerticalAxisFixed() ? "Vertical axis fixed" : "Vertical axis unfixed");
}

void LVXViewerCameraManipulator::setVerticalAxisFromCamera() {
  const osg::Matrixd r(_rotation);
  // Builds a right-handed frame from the camera axes: right becomes x, the viewing direction
  // (minus the camera's z) becomes y, and the camera's up becomes z. Without rotation the rows are
  // (1,0,0), (0,0,-1), (0,1,0), so world y is the new vertical.
  verticalFrame.set(r(0, 0), r(0, 1), r(0, 2), 0,     //
                    -r(2, 0), -r(2, 1), -r(2, 2), 0,  //
                    r(1, 0), r(1, 1), r(1, 2), 0,     //
                    0, 0, 0, 1);
  setVerticalAxisFixed(true);
  // The logged matrix is the inverse, which takes world coordinates into the new frame and so puts
  // the chosen up direction on z.
  const osg::Matrixd inverse = osg::Matrixd::inverse(verticalFrame);
  std::ostringstream text;
  text << "New transformation set :  ";
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) text << inverse(i, j) << ' ';
  viewerInfo(text.str());
  viewerInfo("Vertical axis fixed");
}

// --- Markers ----------------------------------------------------------------------------------

osg::Node* LVXViewerCameraManipulator::marker(osg::ref_ptr<osg::Node>& slot, const char* picture) {
  // Markers are built at first use and kept in the slot. The switch is created before any slot is
  // filled, so a set slot implies that markerSwitch_ exists; the hide and update methods rely on
  // this.
  if (slot) return slot.get();
  if (!markerSwitch_) {
    markerSwitch_ = new osg::Switch;
    markerSwitch_->setNodeMask(~kOverlayNodeMask);
    if (scene_ && scene_->root()) scene_->root()->addChild(markerSwitch_.get());
    markerSwitch_->setUpdateCallback(new LVXViewerCameraManipulatorUpdateCallback(this));
  }
  osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(
      KVT::resourcePath(picture).string(), osgDB::Registry::instance()->getOptions());
  osg::ref_ptr<osg::AutoTransform> icon = createScreenIcon(image, 32, 32, true, {0, 0, 0});
  // Render bins are drawn in ascending order, so the high number draws the icon after
  // lower-numbered bins.
  icon->getOrCreateStateSet()->setRenderBinDetails(99, "RenderBin",
                                                   osg::StateSet::USE_RENDERBIN_DETAILS);
  // Added switched off; the show methods turn it on after setting its position.
  markerSwitch_->addChild(icon.get(), false);
  slot = icon;
  return slot.get();
}

void LVXViewerCameraManipulator::showFocusMarker(const osg::Vec3d& position, double seconds) {
  osg::Node* node = marker(focusMarker_, "focus.png");
  static_cast<osg::AutoTransform*>(node)->setPosition(osg::Vec3f(position));
  markerSwitch_->setChildValue(node, true);
  // Zero stands for no practical limit: 500000 seconds is more than five days.
  if (seconds == 0) seconds = 500000;
  const osg::Timer* timer = osg::Timer::instance();
  const osg::Timer_t deadline =
      timer->tick() + static_cast<osg::Timer_t>(seconds / timer->getSecondsPerTick());
  // The deadline can only move later, so a one-second request does not shorten a longer one that
  // is still running.
  if (deadline > focusMarkerDeadline_) focusMarkerDeadline_ = deadline;
}

void LVXViewerCameraManipulator::showCenterMarker(const osg::Vec3d& position) {
  osg::Node* node = marker(centerMarker_, "center.png");
  static_cast<osg::AutoTransform*>(node)->setPosition(osg::Vec3f(position));
  markerSwitch_->setChildValue(node, true);
}

void LVXViewerCameraManipulator::hideFocusMarker() {
  if (focusMarker_) markerSwitch_->setChildValue(focusMarker_.get(), false);
  // Clearing the deadline lets the next request set its own time, even if it is shorter than the
  // one cancelled here.
  focusMarkerDeadline_ = 0;
}

void LVXViewerCameraManipulator::hideCenterMarker() {
  if (centerMarker_) markerSwitch_->setChildValue(centerMarker_.get(), false);
}

void LVXViewerCameraManipulator::hideMarkers() {
  if (focusMarker_) markerSwitch_->setChildValue(focusMarker_.get(), false);
  hideCenterMarker();
}

// Runs in the update traversal through the switch's callback and hides the focus marker at the
// first update after its deadline.
void LVXViewerCameraManipulator::updateMarkers() {
  if (focusMarker_ && markerSwitch_->getChildValue(focusMarker_.get()) &&
      osg::Timer::instance()->tick() > focusMarkerDeadline_)
    markerSwitch_->setChildValue(focusMarker_.get(), false);
}

}  // namespace lvx::viewer
