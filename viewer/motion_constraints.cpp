#include "viewer/motion_constraints.h"

#include <osgViewer/View>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <sstream>

#include "viewer/camera_manipulator.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

std::optional<MotionConstraintModel> parseMotionConstraints(const std::string& text, bool& valid) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  int off = 0;
  double g = 0, w = 0, s = 0;
  valid = static_cast<bool>(in >> off);
  if (!valid) return std::nullopt;
  if (off != 0) return std::nullopt;
  valid = static_cast<bool>(in >> g >> w >> s) && std::isfinite(g) && std::isfinite(w) &&
          std::isfinite(s) && s - w / 2 > 0;
  if (!valid) return std::nullopt;
  return MotionConstraintModel{g, s - w / 2};
}

namespace {

const osg::Vec3d kUp(0, 0, 1);

// acos in degrees, its argument clamped so that rounding never gives NaN.
double acosDegrees(double x) { return osg::RadiansToDegrees(std::acos(std::clamp(x, -1.0, 1.0))); }
double cosDegrees(double a) { return std::cos(osg::DegreesToRadians(a)); }

}  // namespace

double LVXViewerCameraManipulator::groundHeightAt(double x, double y, bool& found) const {
  found = false;
  if (!scene_ || !scene_->root()) return 0;
  const osg::BoundingSphere bound = scene_->root()->getBound();
  if (!bound.valid()) return 0;
  const osg::Vec3d c = bound.center();
  const double r = bound.radius();
  osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
      new osgUtil::LineSegmentIntersector(osg::Vec3d(x, y, c.z() + r), osg::Vec3d(x, y, c.z() - r));
  osgUtil::IntersectionVisitor visitor(intersector.get());
  visitor.setTraversalMask(~kOverlayNodeMask);
  scene_->root()->accept(visitor);
  if (!intersector->containsIntersections()) return 0;
  found = true;
  return static_cast<float>(intersector->getFirstIntersection().getWorldIntersectPoint().z());
}

bool LVXViewerCameraManipulator::applyMotionConstraints(osg::Vec3d& eye, const osg::Vec3d& center,
                                                        const osg::Vec3d& up, bool forHome) {
  if (!constraintsEnabled) return false;
  const osg::Vec3d before = eye;
  // Minimum.
  bool hasMin = false, groundFound = false;
  double minZ = 0, ground = 0;
  if (minHeightEnabled) {
    if (minHeightRelative) {
      ground = groundHeightAt(eye.x(), eye.y(), groundFound);
      if (groundFound) hasMin = true, minZ = ground + minHeight;
    } else {
      hasMin = true;
      minZ = minHeight;
    }
  }
  // Parameters of the deviation and maximum steps.
  bool deviationOn = false, maximumOn = false, maximumRelative = false;
  double deviation = 0, top = 0;
  if (motionConstraintsEnabled) {
    bool valid = false;
    if (const auto model = parseMotionConstraints(motionConstraints, valid)) {
      const double g = model->ground, range = model->range;
      double fovy, aspect;
      perspective(fovy, aspect);
      const double hfov = fovy * aspect;
      osg::Vec3d back = eye - center;
      const double length = back.normalize();
      const double tilt = std::max(length > 0 ? acosDegrees(back * kUp) : 0.0, 0.01);
      const bool descending = lastEyeHeight > eye.z();
      if (adaptiveTilt && !forHome && !descending) {
        const double zmax = g + range * cosDegrees(std::max(hfov / 2, fovy / 2 + 0.01));
        top = std::min(eye.z(), zmax);
        if (hasMin) top = std::max(top, minZ);
        deviation = std::max(acosDegrees((top - g) / range) - fovy / 2, 0.01);
      } else {
        const double start = adaptiveTilt ? std::min(90 - fovy / 2, tilt) : 50;
        top = g + range * cosDegrees(std::max(fovy / 2 + start, hfov / 2));
        bool raised = false;
        if (hasMin && minZ > top) top = minZ, raised = true;
        if (center.z() + 0.01 >= top) top = center.z() + 0.01, raised = true;
        deviation = raised || !descending
                        ? std::max(acosDegrees((top - g) / range) - fovy / 2, 0.01)
                        : start;
      }
      if (forHome) {
        const double target = hasMin ? (2 * top + minZ) / 3 : 2 * top / 3;
        if (center.z() != eye.z())
          eye -= (center - eye) * ((eye.z() - target) / (center.z() - eye.z()));
      }
      deviationOn = maximumOn = true;
    }
  } else {
    deviationOn = maxVerticalDeviationEnabled;
    deviation = maxVerticalDeviation;
    maximumOn = maxHeightEnabled;
    top = maxHeight;
    maximumRelative = maxHeightRelative;
  }
  // Minimum step: the eye rises vertically.
  if (hasMin && eye.z() < minZ) {
    eye.z() = minZ;
    if (minHeightRelative) _thrown = false;
  }
  // Deviation step: the eye swings up about the centre, same distance and heading.
  if (deviationOn) {
    const osg::Vec3d v = center - eye;
    const double length = v.length();
    if (v.z() > -cosDegrees(deviation) * length) {
      osg::Vec3d heading = kUp ^ (v ^ up);
      if (heading.normalize() > 0) {
        const double a = osg::DegreesToRadians(deviation);
        eye = center - (heading * std::sin(a) - kUp * std::cos(a)) * length;
      }
    }
  }
  // Maximum step: the eye slides along its line of sight.
  if (maximumOn) {
    bool apply = true;
    if (maximumRelative) {
      if (!groundFound) ground = groundHeightAt(eye.x(), eye.y(), groundFound);
      apply = groundFound;
      top += ground;
    }
    if (apply && eye.z() > top) {
      if (center.z() == eye.z())
        eye.z() = top;
      else
        eye -= (center - eye) * ((eye.z() - top) / (center.z() - eye.z()));
      if (maximumRelative) _thrown = true;
    }
  }
  lastEyeHeight = eye.z();
  return eye != before;
}

void LVXViewerCameraManipulator::constrainCurrentView() {
  if (!constraintsEnabled) return;
  if (!eyeCentred_) {
    osg::Vec3d eye, center, up;
    getTransformation(eye, center, up);
    if (applyMotionConstraints(eye, center, up, false)) setTransformation(eye, center, up);
    return;
  }
  // In-place rotation: only the tilt is limited.
  double limit = 0;
  bool limited = false;
  if (motionConstraintsEnabled) {
    bool valid = false;
    if (const auto model = parseMotionConstraints(motionConstraints, valid)) {
      double fovy, aspect;
      perspective(fovy, aspect);
      limit =
          adaptiveTilt
              ? std::max(acosDegrees((_center.z() - model->ground) / model->range) - fovy / 2, 0.01)
              : 50;
      limited = true;
    }
  } else if (maxVerticalDeviationEnabled) {
    limit = maxVerticalDeviation;
    limited = true;
  }
  if (!limited) return;
  const double x = (_rotation * kUp).z();
  if (cosDegrees(limit) > x)
    rotateYawPitch(_rotation, 0, osg::DegreesToRadians(limit) - std::acos(std::clamp(x, -1.0, 1.0)),
                   kUp);
}

}  // namespace lvx::viewer
