#pragma once

// Scene-graph pieces that the viewer and the desktop 3D views draw besides the models. Each call
// returns a new object that the caller owns through its reference.

#include <osg/AutoTransform>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Referenced>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/ref_ptr>

namespace lvx::viewer {

// A quad of the size centred on the point in the plane z = centre.z, texture coordinates (0, 0)
// to (1, 1) from its lower left corner, normal (0, 0, 1), the colour; no state.
osg::ref_ptr<osg::Geometry> createTexturedQuadGeometry(const osg::Vec3& centre, double width,
                                                       double height, const osg::Vec4& colour);
// The quad in white, showing the image (untextured without one), unlit and blended.
osg::ref_ptr<osg::Geometry> createTexturedQuad(osg::ref_ptr<osg::Image> image, int width,
                                               int height, const osg::Vec3& centre);
osg::ref_ptr<osg::Geode> createTexturedQuadGeode(osg::ref_ptr<osg::Image> image, int width,
                                                 int height, const osg::Vec3& centre);
// The image quad at a position, facing the screen at a constant size in pixels; with `onTop`
// drawn over everything. The user data, when given, is set on the transform.
osg::ref_ptr<osg::AutoTransform> createScreenIcon(osg::ref_ptr<osg::Image> image, int width,
                                                  int height, bool onTop, const osg::Vec3& position,
                                                  osg::Referenced* userData = nullptr);
// One GL_LINES segment from a to b in the colour, normals (0, 0, 1).
osg::ref_ptr<osg::Geometry> createLineGeometry(const osg::Vec3d& a, const osg::Vec3d& b,
                                               const osg::Vec4& colour);
// One point of the size in the colour, unlit.
osg::ref_ptr<osg::Geometry> createPointGeometry(const osg::Vec3d& position, const osg::Vec4& colour,
                                                float size);
// The line drawn over everything (render bin 11), stippled with the pattern.
osg::ref_ptr<osg::Geometry> createStippledLineOnTop(const osg::Vec3d& a, const osg::Vec3d& b,
                                                    const osg::Vec4& colour, float width,
                                                    unsigned short pattern);
// The line in the scene (render bin 12), depth tested; stippled unless the pattern is 0xFFFF.
osg::ref_ptr<osg::Geometry> createDepthTestedLine(const osg::Vec3d& a, const osg::Vec3d& b,
                                                  const osg::Vec4& colour, float width,
                                                  unsigned short pattern);
// A box of eight corners (0 to 3 around one face, corner i + 4 joined to corner i; the array is
// shared): faces in the colour, edges in the colour with its alpha raised by 0.4, smoothed
// normals.
osg::ref_ptr<osg::Geode> createBoxGeode(osg::Vec3Array* corners, const osg::Vec4& colour);

}  // namespace lvx::viewer
