/*
 * Builds small OpenSceneGraph drawables in layers. A bare textured quad gets its image and render
 * state, then a geode, then a transform that keeps it facing the screen. Both styled lines start
 * from the same plain segment and differ only in the state set they add: width, stipple, depth
 * test and render bin. Whatever a function sets goes on the new object it returns, so pieces can
 * be changed one by one. The box is the exception in its input, because it keeps the caller's
 * corner array.
 */
#include "viewer/geometry_builders.h"

#include <osg/Depth>
#include <osg/LineStipple>
#include <osg/LineWidth>
#include <osg/Material>
#include <osg/Point>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osgUtil/SmoothingVisitor>

#include <cmath>

namespace lvx::viewer {

// The corners run counter-clockwise from the lower left, and the texture coordinates below follow
// the same order, so changing one list means changing the other. A width of 4 and a height of 2
// around (10, 5, 0) give half sizes 2 and 1 and the corners (8, 4), (12, 4), (12, 6), (8, 6).
osg::ref_ptr<osg::Geometry> createTexturedQuadGeometry(const osg::Vec3& centre, double width,
                                                       double height, const osg::Vec4& colour) {
  const float w = float(width / 2), h = float(height / 2);
  osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  vertices->push_back(centre + osg::Vec3(-w, -h, 0));
  vertices->push_back(centre + osg::Vec3(w, -h, 0));
  vertices->push_back(centre + osg::Vec3(w, h, 0));
  vertices->push_back(centre + osg::Vec3(-w, h, 0));
  quad->setVertexArray(vertices.get());
  osg::ref_ptr<osg::Vec2Array> uvs = new osg::Vec2Array;
  uvs->push_back({0, 0});
  uvs->push_back({1, 0});
  uvs->push_back({1, 1});
  uvs->push_back({0, 1});
  quad->setTexCoordArray(0, uvs.get());
  // X cross Y gives (0, 0, 1), the side from which the corners turn counter-clockwise, so the
  // normal agrees with the front face.
  osg::Vec3 normal = osg::Vec3(1, 0, 0) ^ osg::Vec3(0, 1, 0);
  normal.normalize();
  // The array constructor copies one element from the address, so pointing at a local or a
  // parameter is fine. The overall binding lets that single value serve all four vertices.
  quad->setNormalArray(new osg::Vec3Array(1, &normal), osg::Array::BIND_OVERALL);
  quad->setColorArray(new osg::Vec4Array(1, &colour), osg::Array::BIND_OVERALL);
  quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  return quad;
}

osg::ref_ptr<osg::Geometry> createTexturedQuad(osg::ref_ptr<osg::Image> image, int width,
                                               int height, const osg::Vec3& centre) {
  osg::ref_ptr<osg::Geometry> quad =
      createTexturedQuadGeometry(centre, width, height, osg::Vec4(1, 1, 1, 1));
  osg::StateSet* state = quad->getOrCreateStateSet();
  if (image) {
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    // Clamping keeps linear filtering at the border from blending in texels of the opposite edge,
    // which would show as a fringe around the image.
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    // The texture drops its reference to the image once it has been uploaded, so the pixels stay
    // in memory afterwards only while someone else holds the image.
    texture->setUnRefImageDataAfterApply(true);
    state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
  } else {
    // With the texture unit off the quad shows its plain white vertex colour.
    state->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF);
  }
  // REPLACE takes the texel as it is instead of multiplying it by the vertex colour. PROTECTED
  // keeps an overriding state further up the scene graph from changing that.
  state->setTextureAttributeAndModes(0, new osg::TexEnv(osg::TexEnv::REPLACE),
                                     osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
  state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  state->setMode(GL_BLEND, osg::StateAttribute::ON);
  // Blended surfaces have to come after the opaque ones and from back to front, and the
  // transparent bin sorts them that way.
  state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setColorMode(osg::Material::OFF);
  state->setAttributeAndModes(material.get(), osg::StateAttribute::ON);
  return quad;
}

osg::ref_ptr<osg::Geode> createTexturedQuadGeode(osg::ref_ptr<osg::Image> image, int width,
                                                 int height, const osg::Vec3& centre) {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(createTexturedQuad(std::move(image), width, height, centre).get());
  return geode;
}

// Width and height become pixels here, since the automatic scaling cancels the distance to the
// eye.
osg::ref_ptr<osg::AutoTransform> createScreenIcon(osg::ref_ptr<osg::Image> image, int width,
                                                  int height, bool onTop, const osg::Vec3& position,
                                                  osg::Referenced* userData) {
  osg::ref_ptr<osg::AutoTransform> icon = new osg::AutoTransform;
  icon->setAutoRotateMode(osg::AutoTransform::ROTATE_TO_SCREEN);
  icon->setAutoScaleToScreen(true);
  if (userData) icon->setUserData(userData);
  // The quad is centred on the transform's own origin and the position goes on the transform.
  // Rotation and scaling then pivot on the icon's centre; a quad built at the position itself
  // would swing away from it.
  icon->addChild(createTexturedQuadGeode(std::move(image), width, height, {0, 0, 0}).get());
  icon->setPosition(position);
  if (onTop) {
    osg::StateSet* state = icon->getOrCreateStateSet();
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    // Set without its modes on purpose: Depth is tied to GL_DEPTH_TEST, and setAttributeAndModes
    // would switch the test just disabled back on.
    state->setAttribute(new osg::Depth(osg::Depth::ALWAYS, 0.0, 1.0, true));
  }
  return icon;
}

// The end points are rounded to single precision. Near 5400000 neighbouring floats lie 0.5 apart,
// so fine detail survives only for coordinates close to the origin. No state is set, which leaves
// width, lighting and depth to the functions that build on this one.
osg::ref_ptr<osg::Geometry> createLineGeometry(const osg::Vec3d& a, const osg::Vec3d& b,
                                               const osg::Vec4& colour) {
  osg::ref_ptr<osg::Geometry> line = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  vertices->push_back(osg::Vec3(a));
  vertices->push_back(osg::Vec3(b));
  line->setVertexArray(vertices.get());
  osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
  // The per-vertex binding needs one normal for each of the two end points.
  normals->push_back({0, 0, 1});
  normals->push_back({0, 0, 1});
  line->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
  line->setColorArray(new osg::Vec4Array(1, &colour), osg::Array::BIND_OVERALL);
  line->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 2));
  return line;
}

osg::ref_ptr<osg::Geometry> createPointGeometry(const osg::Vec3d& position, const osg::Vec4& colour,
                                                float size) {
  osg::ref_ptr<osg::Geometry> point = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  vertices->push_back(osg::Vec3(position));
  point->setVertexArray(vertices.get());
  const osg::Vec3 up(0, 0, 1);
  // With a single vertex, one normal satisfies the per-vertex binding.
  point->setNormalArray(new osg::Vec3Array(1, &up), osg::Array::BIND_PER_VERTEX);
  point->setColorArray(new osg::Vec4Array(1, &colour), osg::Array::BIND_OVERALL);
  point->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 1));
  osg::StateSet* state = point->getOrCreateStateSet();
  // The size is in pixels, so the point does not shrink with distance.
  state->setAttribute(new osg::Point(size));
  state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  return point;
}

osg::ref_ptr<osg::Geometry> createStippledLineOnTop(const osg::Vec3d& a, const osg::Vec3d& b,
                                                    const osg::Vec4& colour, float width,
                                                    unsigned short pattern) {
  osg::ref_ptr<osg::Geometry> line = createLineGeometry(a, b, colour);
  osg::StateSet* state = line->getOrCreateStateSet();
  state->setAttribute(new osg::LineWidth(width));
  // With a factor of 1 each bit of the pattern covers one pixel, starting at the lowest bit:
  // 0x00FF draws eight pixels and leaves out eight. The mode has to be enabled too, or the pattern
  // has no effect.
  state->setAttributeAndModes(new osg::LineStipple(1, pattern), osg::StateAttribute::ON);
  state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
  state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  // The transparent bin is number 10, so bin 11 draws after the blended surfaces. With the depth
  // test off, this order is what puts the line over them.
  state->setRenderBinDetails(11, "RenderBin");
  return line;
}

osg::ref_ptr<osg::Geometry> createDepthTestedLine(const osg::Vec3d& a, const osg::Vec3d& b,
                                                  const osg::Vec4& colour, float width,
                                                  unsigned short pattern) {
  osg::ref_ptr<osg::Geometry> line = createLineGeometry(a, b, colour);
  osg::StateSet* state = line->getOrCreateStateSet();
  state->setAttribute(new osg::LineWidth(width));
  // All sixteen bits set would give a solid line anyway, so stippling is not enabled for that
  // pattern.
  if (pattern != 0xFFFF)
    state->setAttributeAndModes(new osg::LineStipple(1, pattern), osg::StateAttribute::ON);
  state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  // Drawn after bin 11, yet the depth test stays as inherited, so nearer surfaces can still hide
  // the line.
  state->setRenderBinDetails(12, "RenderBin");
  return line;
}

// The index tables reach corner 7, so the array must hold at least eight points. It is referenced,
// not copied, and has to stay alive and keep its order with the box.
osg::ref_ptr<osg::Geode> createBoxGeode(osg::Vec3Array* corners, const osg::Vec4& colour) {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  osg::ref_ptr<osg::Geometry> box = new osg::Geometry;
  box->setVertexArray(corners);
  osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
  colours->push_back(colour);
  colours->push_back(osg::Vec4(colour.r(), colour.g(), colour.b(), colour.a() + 0.4f));
  // Colours pair with primitive sets by position: the first goes to the faces and the second to
  // the edges, so the two addPrimitiveSet calls below must keep their order. An alpha of 0.3 gives
  // edges of 0.7, and from 0.6 upwards the edges are opaque.
  box->setColorArray(colours.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
  // Each row of four winds outwards when corners 0 to 3 run counter-clockwise as seen from the
  // side of corners 4 to 7. The normals computed below depend on this winding.
  static const GLuint kFaces[24] = {3, 2, 1, 0, 0, 1, 5, 4, 1, 2, 6, 5,
                                    6, 2, 3, 7, 0, 4, 7, 3, 4, 5, 6, 7};
  // Twelve pairs, each edge of the box once.
  static const GLuint kEdges[24] = {0, 1, 1, 5, 5, 4, 4, 0, 1, 2, 2, 6,
                                    6, 5, 6, 7, 7, 4, 3, 0, 2, 3, 3, 7};
  box->addPrimitiveSet(new osg::DrawElementsUInt(GL_QUADS, 24, kFaces));
  box->addPrimitiveSet(new osg::DrawElementsUInt(GL_LINES, 24, kEdges));
  // This reads the faces, so it must follow the primitive sets. A crease angle of pi treats no
  // edge as sharp, so the eight corners stay shared and each gets one averaged normal.
  osgUtil::SmoothingVisitor::smooth(*box, osg::PI);
  geode->addDrawable(box.get());
  return geode;
}

}  // namespace lvx::viewer
