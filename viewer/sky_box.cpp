/*
 * Builds a sky node that fills the screen with a cube map behind everything else. createSkyBox()
 * loads the six faces and sets up the quad, its state and its shaders. In each cull traversal a
 * callback then computes the inverse view and projection of the camera being drawn and stores it
 * in a uniform. From that matrix the fragment shader gets the direction with which it looks up the
 * cube map.
 */
#include "viewer/sky_box.h"

#include <osg/Depth>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Program>
#include <osg/Projection>
#include <osg/TextureCubeMap>
#include <osgDB/ReadFile>
#include <osgUtil/CullVisitor>

#include <iostream>
#include <string>

#include "viewer/scene_arguments.h"
#include "viewer/viewer_scene.h"

namespace lvx::viewer {

namespace {

// The corner (0, 0) goes to (-1, -1) and (1, 1) stays, so the quad covers the screen whatever the
// matrices hold. With z equal to w the depth is 1.
const char* const kVertexShader = R"(#version 120
varying vec4 clipPosition;
void main() {
  // The unit square onto the whole screen, on the far plane.
  clipPosition = vec4(gl_Vertex.xy * 2.0 - 1.0, 1.0, 1.0);
  gl_Position = clipPosition;
}
)";

// The direction needs no normalising, as a cube map lookup depends on the ratio of its components
// alone.
const char* const kFragmentShader = R"(#version 120
uniform samplerCube cubeMap;
uniform mat4 inverseModelViewProjMatrix;
varying vec4 clipPosition;
void main() {
  vec4 direction = inverseModelViewProjMatrix * clipPosition;
  gl_FragColor = textureCube(cubeMap, direction.xyz);
}
)";

// Draws one screen-covering quad of the unit square.
class SkyBoxDrawable : public osg::Drawable {
 public:
  SkyBoxDrawable() { setUseDisplayList(false); }
  SkyBoxDrawable(const SkyBoxDrawable& other, const osg::CopyOp& copy)
      : osg::Drawable(other, copy) {}
  META_Object(lvx, SkyBoxDrawable);

  // The projection stack is left as it was found, with the matrix mode back at GL_MODELVIEW for
  // the drawing that follows.
  void drawImplementation(osg::RenderInfo&) const override {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glOrtho(0, 1, 0, 1, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(1, 1);
    glVertex2f(0, 1);
    glVertex2f(0, 0);
    glVertex2f(1, 0);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
};

class SkyBoxUpdateViewCallback : public osg::NodeCallback {
 public:
  SkyBoxUpdateViewCallback(osg::Uniform* uniform,
                           osgGA::CameraManipulator::CoordinateFrameCallback* frame)
      : uniform_(uniform), frame_(frame) {}

  void operator()(osg::Node* node, osg::NodeVisitor* visitor) override {
    // The geode's drawables are its children here: the traversal goes on to draw them.
    auto* cull = dynamic_cast<osgUtil::CullVisitor*>(visitor);
    // The render stage's camera is the one being culled for, so the sky follows the view it is
    // drawn in.
    if (cull && cull->getCurrentRenderStage() && cull->getCurrentRenderStage()->getCamera())
      update(*cull->getCurrentRenderStage()->getCamera());
    traverse(node, visitor);
  }

 private:
  void update(const osg::Camera& camera) {
    osg::Matrixd frame;
    const osg::Matrixd* framePointer = nullptr;
    // With a frame callback the sky is oriented by the local frame at the eye; without one it
    // keeps the world's axes.
    if (frame_) {
      osg::Vec3d eye, centre, up;
      camera.getViewMatrixAsLookAt(eye, centre, up, 1);
      frame = frame_->getCoordinateFrame(eye);
      framePointer = &frame;
    }
    // The library's row-vector matrices reach GLSL so that matrix * vector there equals vector *
    // matrix here; no transposing is needed.
    uniform_->set(osg::Matrixf(skyInverseViewProjection(
        camera.getViewMatrix(), camera.getProjectionMatrix(), framePointer)));
  }

  osg::ref_ptr<osg::Uniform> uniform_;
  osg::ref_ptr<osgGA::CameraManipulator::CoordinateFrameCallback> frame_;
};

}  // namespace

osg::Matrixd skyInverseViewProjection(const osg::Matrixd& view, const osg::Matrixd& projection,
                                      const osg::Matrixd* frame) {
  const osg::Matrixd v = frame ? *frame * view : view;
  osg::Matrixd inverseProjection;
  // A last column of 0, 0, 0, 1 marks an affine projection such as an orthographic one. A
  // perspective one has -1 at (2, 3) and 0 at (3, 3) and needs the full 4 x 4 inverse.
  if (projection(0, 3) != 0 || projection(1, 3) != 0 || projection(2, 3) != 0 ||
      projection(3, 3) != 1)
    inverseProjection.invert_4x4(projection);
  else
    inverseProjection.invert(projection);
  // A far-plane point then maps to a direction, which the inverse view only turns.
  inverseProjection(3, 3) = -inverseProjection(2, 3);
  return inverseProjection * osg::Matrixd::inverse(v);
}

osg::ref_ptr<osg::Node> createSkyBox(const std::filesystem::path& folder,
                                     osgGA::CameraManipulator::CoordinateFrameCallback* frame) {
  osg::ref_ptr<osg::TextureCubeMap> cubeMap = new osg::TextureCubeMap;
  // Clamping keeps filtering at a face's border from wrapping round to its opposite edge, which
  // would show as seams.
  cubeMap->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
  cubeMap->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
  cubeMap->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
  cubeMap->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
  cubeMap->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
  // The images are released from main memory once they have been uploaded.
  cubeMap->setUnRefImageDataAfterApply(true);
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
  const std::string base = folder.string();
  if (isServerAddress(base)) options->setPluginStringData("CurlReaderWriter", "AcceptNonKVT");
  // The index is the library's face number, so "sky_3.jpg" is the -Y face. One unreadable image
  // gives up the whole sky, since a cube map needs all six faces.
  for (int i = 0; i < 6; ++i) {
    const std::string path = base + "/sky_" + std::to_string(i) + ".jpg";
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path, options.get());
    if (!image) {
      std::cerr << "Could not load skybox texture from \"" << path << "\"" << std::endl;
      return nullptr;
    }
    cubeMap->setImage(static_cast<osg::TextureCubeMap::Face>(i), image.get());
  }
  cubeMap->dirtyTextureObject();

  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  osg::ref_ptr<SkyBoxDrawable> quad = new SkyBoxDrawable;
  // The drawable computes no bound of its own and fills the screen anyway, so culling by bounds
  // must not drop it.
  quad->setCullingActive(false);
  geode->addDrawable(quad.get());
  geode->setCullingActive(false);
  osg::StateSet* state = geode->getOrCreateStateSet();
  state->setTextureAttributeAndModes(0, cubeMap.get(),
                                     osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
  // The quad passes every depth test and writes the farthest depth, so whatever is drawn later
  // covers it.
  state->setAttributeAndModes(new osg::Depth(osg::Depth::ALWAYS, 1, 1, true));
  state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  state->setMode(GL_FOG, osg::StateAttribute::OFF);
  state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
  // Negative bins are drawn before the default bin 0, ahead of the ordinary geometry.
  state->setRenderBinDetails(-2, "RenderBin");
  osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
  transform->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
  transform->setMatrix(osg::Matrixd::identity());
  transform->addChild(geode.get());
  osg::ref_ptr<osg::Projection> projection =
      new osg::Projection(osg::Matrixd::ortho(0, 1, 0, 1, -1, 1));
  projection->addChild(transform.get());
  osg::ref_ptr<osg::Group> group = new osg::Group;
  group->addChild(projection.get());
  group->setNodeMask(kOverlayNodeMask);

  osg::ref_ptr<osg::Program> program = new osg::Program;
  program->setName("SkyBox cube map fragment shader");
  if (!program->addShader(new osg::Shader(osg::Shader::VERTEX, kVertexShader))) return nullptr;
  if (!program->addShader(new osg::Shader(osg::Shader::FRAGMENT, kFragmentShader))) return nullptr;
  state->addUniform(new osg::Uniform(osg::Uniform::SAMPLER_CUBE, "cubeMap"));
  // Texture unit 0, where the cube map was bound above.
  state->getUniform("cubeMap")->set(0);
  osg::ref_ptr<osg::Uniform> inverse =
      new osg::Uniform(osg::Uniform::FLOAT_MAT4, "inverseModelViewProjMatrix");
  state->addUniform(inverse.get());
  state->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
  geode->setCullCallback(new SkyBoxUpdateViewCallback(inverse.get(), frame));
  return group;
}

}  // namespace lvx::viewer
