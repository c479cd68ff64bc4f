// Recorded camera key points and their playback, with a capture of every played step.
#include <osgDB/DatabasePager>
#include <osgViewer/View>

#include <string>

#include "viewer/camera_manipulator.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_log.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

// Adds to the key points already there; clearAnimationPath comes first where they are to be
// replaced. The viewing distance has no place of its own in a control point, so it travels in the
// scale, from which playbackStep takes it back. Reading ends at the first record that is
// incomplete or not numeric.
void LVXViewerCameraManipulator::readAnimationPath(std::istream& in) {
  double time, x, y, z, qx, qy, qz, qw, distance;
  // A last record without a separator after it is kept too.
  while (in >> time >> x >> y >> z >> qx >> qy >> qz >> qw >> distance)
    animationPath_->insert(
        time, osg::AnimationPath::ControlPoint(osg::Vec3d(x, y, z), osg::Quat(qx, qy, qz, qw),
                                               osg::Vec3d(distance, distance, distance)));
}

void LVXViewerCameraManipulator::clearAnimationPath() {
  animationPath_->getTimeControlPointMap().clear();
}

void LVXViewerCameraManipulator::reportKeyPoints() const {
  viewerInfo("Animation path has " +
             std::to_string(animationPath_->getTimeControlPointMap().size()) + " key points");
}

void LVXViewerCameraManipulator::addKeyPoint() {
  if (playing) return;
  auto& points = animationPath_->getTimeControlPointMap();
  // The first key point is at time 0 and each later one keySpacing after the last, so removing the
  // last one frees its time for the next.
  const double time = points.empty() ? 0.0 : points.rbegin()->first + keySpacing;
  animationPath_->insert(
      time, osg::AnimationPath::ControlPoint(_center, _rotation,
                                             osg::Vec3d(_distance, _distance, _distance)));
  reportKeyPoints();
}

void LVXViewerCameraManipulator::removeLastKeyPoint() {
  if (playing) return;
  auto& points = animationPath_->getTimeControlPointMap();
  if (!points.empty()) points.erase(std::prev(points.end()));
  reportKeyPoints();
}

// A toggle: the same call starts playback and stops a running one, and either way the next run
// begins at step 0. Key 'A' captures and never loops; with another key `withCtrl` decides about
// looping.
void LVXViewerCameraManipulator::startPlayback(int key, bool withCtrl) {
  if (animationPath_->empty()) return;
  // Must be read before `playing` and `captureFrames` change below, or a stopped capture would
  // leave the display hidden.
  const bool wasCapturing = playing && captureFrames;
  flushMouseEventStack();
  _thrown = false;
  playbackFrame = 0;
  playing = !playing;
  if (scene_ && scene_->screenCaptureHandler())
    scene_->screenCaptureHandler()->setFramesToCapture(0);
  capturePending = false;
  if (key == 'A') {
    captureFrames = true;
    loopPlayback = false;
  } else {
    captureFrames = false;
    loopPlayback = withCtrl;
  }
  SceneHUD* hud = scene_ ? scene_->hud() : nullptr;
  if (!hud) return;
  // The display is hidden while frames are captured, and back whenever a capture run stops.
  if (playing && captureFrames)
    hud->setHidden(true);
  else if (wasCapturing)
    hud->setHidden(false);
}

// With capture on, a step takes several calls: one moves the camera and sets capturePending, later
// ones wait for the pager and then ask for one frame, and the camera moves again only when that
// frame is done.
void LVXViewerCameraManipulator::playbackStep() {
  osgViewer::ScreenCaptureHandler* capture = scene_ ? scene_->screenCaptureHandler() : nullptr;
  if (captureFrames && capture) {
    if (capturePending) {
      osgDB::DatabasePager* pager = scene_->view()->getDatabasePager();
      // Tiles still being loaded would be missing from the picture, so the pose is held until the
      // pager is idle.
      if (pager && pager->getRequestsInProgress()) return;
      capture->setFramesToCapture(1);
      capture->captureNextFrame(*scene_->viewer());
      capturePending = false;
      return;
    }
    if (capture->getFramesToCapture() > 0) return;
  }
  const auto& points = animationPath_->getTimeControlPointMap();
  const double last = points.empty() ? 0.0 : points.rbegin()->first;
  // With a last key time of 2, steps 0, 1 and 2 are played, and the run ends here at 3.
  if (captureFrames && playbackFrame > last) {
    // The last step has been captured too.
    playing = false;
    if (scene_ && scene_->hud()) scene_->hud()->setHidden(false);
    return;
  }
  osg::AnimationPath::ControlPoint point;
  if (!animationPath_->getInterpolatedControlPoint(playbackFrame, point))
    point = osg::AnimationPath::ControlPoint();
  setCenter(point.getPosition());
  setRotation(point.getRotation());
  setDistance(point.getScale().x());
  ++playbackFrame;
  if (playbackFrame > last) {
    if (captureFrames)
      capturePending = true;
    else if (loopPlayback)
      playbackFrame = 0;
  } else {
    capturePending = true;
  }
}

}  // namespace lvx::viewer
