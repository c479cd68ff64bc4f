#pragma once

// Intersections of a view's scene at window positions, with split-screen stereo taken into
// account: a position inside one eye's half is intersected with that eye's camera.

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/Viewport>
#include <osg/ref_ptr>
#include <osgUtil/LineSegmentIntersector>
#include <osgUtil/PolytopeIntersector>
#include <osgViewer/View>

namespace lvx::viewer {

// False, with `out` emptied, when nothing lies under the position.
bool computeIntersectionsStereo(osgViewer::View* view, float x, float y,
                                osgUtil::LineSegmentIntersector::Intersections& out, unsigned mask);
bool intersectCamera(osg::Camera* camera, float x, float y,
                     osgUtil::LineSegmentIntersector::Intersections& out, unsigned mask);
bool computePolytopeIntersections(osgViewer::View* view, float xMin, float yMin, float xMax,
                                  float yMax, osgUtil::PolytopeIntersector::Intersections& out,
                                  unsigned mask);
// The viewport (an eye's in split stereo) under the position; null when none.
osg::ref_ptr<osg::Viewport> viewportAt(osgViewer::View* view, float x, float y);
osg::ref_ptr<osg::Viewport> leftEyeViewport(const osg::DisplaySettings& settings,
                                            const osg::Viewport& viewport);
osg::ref_ptr<osg::Viewport> rightEyeViewport(const osg::DisplaySettings& settings,
                                             const osg::Viewport& viewport);

}  // namespace lvx::viewer
