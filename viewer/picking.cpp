/*
 * Finds what lies under a window position by intersecting the scene from the camera that draws
 * there. Each query first resolves the camera and the position within it, then the display
 * settings that apply to it. With stereo on, the position is matched against the left and then the
 * right eye's viewport, and a temporary camera with that eye's matrices does the pick. Otherwise
 * the camera is used as it stands. viewportAt() makes the same choice but returns the viewport
 * instead of hits.
 */
#include "viewer/picking.h"

#include <osgUtil/IntersectionVisitor>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>

namespace lvx::viewer {

namespace {

// The camera under the position and the position in its window; the view's camera and the
// position itself when none holds it.
osg::Camera* cameraAt(osgViewer::View* view, float& x, float& y) {
  // x and y are both input and output, so callers must go on with the changed values. They are
  // written only when a camera was found. The const_cast is needed because the view hands out a
  // const camera, while accept() takes a mutable one.
  float localX = x, localY = y;
  const osg::Camera* camera = view->getCameraContainingPosition(x, y, localX, localY);
  if (!camera) return view->getCamera();
  x = localX;
  y = localY;
  return const_cast<osg::Camera*>(camera);
}

// The most specific settings win: the camera's own, then the view's, then the global instance.
const osg::DisplaySettings* displaySettingsOf(osgViewer::View* view, const osg::Camera* camera) {
  if (camera->getDisplaySettings()) return camera->getDisplaySettings();
  if (view->getDisplaySettings()) return view->getDisplaySettings();
  return osg::DisplaySettings::instance().get();
}

// Null when the camera has no renderer or one of another type. Callers then treat the view as not
// stereo.
osgUtil::SceneView* sceneViewOf(osg::Camera* camera) {
  auto* renderer = dynamic_cast<osgViewer::Renderer*>(camera->getRenderer());
  return renderer ? renderer->getSceneView(0) : nullptr;
}

// The lower edges belong to the viewport and the upper ones do not, so two viewports that touch
// never both claim a position. With x = 0 and width 800, 799.5 is inside and 800 is outside.
bool contains(const osg::Viewport& viewport, float x, float y) {
  return x >= viewport.x() && x < viewport.x() + viewport.width() && y >= viewport.y() &&
         y < viewport.y() + viewport.height();
}

}  // namespace

// Works on a copy, so the viewport passed in stays unchanged. The separation is a gap in the
// middle, taken half from each eye: with w = 1000 and s = 20 the left part covers 0 to 490 and the
// right part 510 to 1000. Modes other than the two splits give the whole viewport.
osg::ref_ptr<osg::Viewport> leftEyeViewport(const osg::DisplaySettings& settings,
                                            const osg::Viewport& viewport) {
  osg::ref_ptr<osg::Viewport> eye = new osg::Viewport(viewport);
  const double x = viewport.x(), y = viewport.y(), w = viewport.width(), h = viewport.height();
  switch (settings.getStereoMode()) {
    case osg::DisplaySettings::HORIZONTAL_SPLIT: {
      const double s = settings.getSplitStereoHorizontalSeparation();
      if (settings.getSplitStereoHorizontalEyeMapping() ==
          osg::DisplaySettings::LEFT_EYE_LEFT_VIEWPORT)
        eye->setViewport(x, y, (w - s) / 2, h);
      else
        eye->setViewport(x + (w + s) / 2, y, w - (w + s) / 2, h);
      break;
    }
    case osg::DisplaySettings::VERTICAL_SPLIT: {
      const double s = settings.getSplitStereoVerticalSeparation();
      // Window y grows upwards, so the top half is the one with the larger y offset.
      if (settings.getSplitStereoVerticalEyeMapping() ==
          osg::DisplaySettings::LEFT_EYE_TOP_VIEWPORT)
        eye->setViewport(x, y + (h + s) / 2, w, h - (h + s) / 2);
      else
        eye->setViewport(x, y, w, (h - s) / 2);
      break;
    }
    default:
      break;
  }
  return eye;
}

// Mirrors leftEyeViewport(): for the same settings it takes the half the left eye leaves. With h =
// 600 and s = 10 the halves are 0 to 295 and 305 to 600. A change to the split here must be made
// there too, or the eyes overlap.
osg::ref_ptr<osg::Viewport> rightEyeViewport(const osg::DisplaySettings& settings,
                                             const osg::Viewport& viewport) {
  osg::ref_ptr<osg::Viewport> eye = new osg::Viewport(viewport);
  const double x = viewport.x(), y = viewport.y(), w = viewport.width(), h = viewport.height();
  switch (settings.getStereoMode()) {
    case osg::DisplaySettings::HORIZONTAL_SPLIT: {
      const double s = settings.getSplitStereoHorizontalSeparation();
      if (settings.getSplitStereoHorizontalEyeMapping() ==
          osg::DisplaySettings::LEFT_EYE_LEFT_VIEWPORT)
        eye->setViewport(x + (w + s) / 2, y, w - (w + s) / 2, h);
      else
        eye->setViewport(x, y, (w - s) / 2, h);
      break;
    }
    case osg::DisplaySettings::VERTICAL_SPLIT: {
      const double s = settings.getSplitStereoVerticalSeparation();
      if (settings.getSplitStereoVerticalEyeMapping() ==
          osg::DisplaySettings::LEFT_EYE_TOP_VIEWPORT)
        eye->setViewport(x, y, w, (h - s) / 2);
      else
        eye->setViewport(x, y + (h + s) / 2, w, h - (h + s) / 2);
      break;
    }
    default:
      break;
  }
  return eye;
}

bool intersectCamera(osg::Camera* camera, float x, float y,
                     osgUtil::LineSegmentIntersector::Intersections& out, unsigned mask) {
  // With a viewport, x and y are window pixels. Without one there is nothing to map pixels by, so
  // they are read as projection coordinates from -1 to 1.
  osg::ref_ptr<osgUtil::LineSegmentIntersector> picker = new osgUtil::LineSegmentIntersector(
      camera->getViewport() ? osgUtil::Intersector::WINDOW : osgUtil::Intersector::PROJECTION, x,
      y);
  osgUtil::IntersectionVisitor visitor(picker.get());
  // Nodes that share no bit with the mask are skipped together with their subtrees.
  visitor.setTraversalMask(mask);
  camera->accept(visitor);
  if (picker->containsIntersections()) {
    out = picker->getIntersections();
    return true;
  }
  out.clear();
  return false;
}

bool computeIntersectionsStereo(osgViewer::View* view, float x, float y,
                                osgUtil::LineSegmentIntersector::Intersections& out,
                                unsigned mask) {
  if (!view || !view->getCamera()) return false;
  osg::Camera* camera = cameraAt(view, x, y);
  const osg::DisplaySettings* settings = displaySettingsOf(view, camera);
  osgUtil::SceneView* sceneView = sceneViewOf(camera);
  // Without stereo, or without a scene view to supply the eye matrices, the camera's own matrices
  // serve.
  if (!settings || !settings->getStereo() || !sceneView || !sceneView->getViewport())
    return intersectCamera(camera, x, y, out, mask);
  const osg::Viewport& viewport = *sceneView->getViewport();
  // The left eye is tried first. In stereo modes that do not split the window both viewports are
  // the whole one, so the left eye's camera is used.
  for (const bool left : {true, false}) {
    osg::ref_ptr<osg::Viewport> eye =
        left ? leftEyeViewport(*settings, viewport) : rightEyeViewport(*settings, viewport);
    if (!contains(*eye, x, y)) continue;
    // The pick needs other matrices and another viewport than the live camera has. The shallow
    // copy shares the scene below it, and setting these on the copy leaves the view's camera
    // untouched.
    osg::ref_ptr<osg::Camera> copy = new osg::Camera(*camera, osg::CopyOp::SHALLOW_COPY);
    copy->setViewport(eye.get());
    copy->setViewMatrix(left ? sceneView->computeLeftEyeView(camera->getViewMatrix())
                             : sceneView->computeRightEyeView(camera->getViewMatrix()));
    copy->setProjectionMatrix(
        left ? sceneView->computeLeftEyeProjection(camera->getProjectionMatrix())
             : sceneView->computeRightEyeProjection(camera->getProjectionMatrix()));
    return intersectCamera(copy.get(), x, y, out, mask);
  }
  // Reached when the position is in neither eye's part, for example in the gap between the halves.
  out.clear();
  return false;
}

bool computePolytopeIntersections(osgViewer::View* view, float xMin, float yMin, float xMax,
                                  float yMax, osgUtil::PolytopeIntersector::Intersections& out,
                                  unsigned mask) {
  if (!view || !view->getCamera()) return false;
  // The minimum corner selects the camera for the whole rectangle. Copies are passed because
  // cameraAt() overwrites its arguments.
  float x = xMin, y = yMin;
  osg::Camera* camera = cameraAt(view, x, y);
  osg::ref_ptr<osgUtil::PolytopeIntersector> picker = new osgUtil::PolytopeIntersector(
      camera->getViewport() ? osgUtil::Intersector::WINDOW : osgUtil::Intersector::PROJECTION, x, y,
      xMax, yMax);
  osgUtil::IntersectionVisitor visitor(picker.get());
  visitor.setTraversalMask(mask);
  camera->accept(visitor);
  if (picker->containsIntersections()) {
    out = picker->getIntersections();
    return true;
  }
  out.clear();
  return false;
}

// Follows the same tests as computeIntersectionsStereo(), so the two should change together. An
// eye's viewport is a new object, but the result without stereo is the camera's own, and writing
// to it would alter the camera.
osg::ref_ptr<osg::Viewport> viewportAt(osgViewer::View* view, float x, float y) {
  if (!view || !view->getCamera()) return nullptr;
  osg::Camera* camera = cameraAt(view, x, y);
  const osg::DisplaySettings* settings = displaySettingsOf(view, camera);
  osgUtil::SceneView* sceneView = sceneViewOf(camera);
  if (settings && settings->getStereo() && sceneView && sceneView->getViewport()) {
    for (const bool left : {true, false}) {
      osg::ref_ptr<osg::Viewport> eye =
          left ? leftEyeViewport(*settings, *sceneView->getViewport())
               : rightEyeViewport(*settings, *sceneView->getViewport());
      if (contains(*eye, x, y)) return eye;
    }
    // The gap between the halves belongs to no eye.
    return nullptr;
  }
  return camera->getViewport();
}

}  // namespace lvx::viewer
