/*
 * Draws each model through one osg::Switch and changes the picture by turning the switch's
 * children on and off. Child 0 holds the environment, children 1 to 4 the textured, untextured,
 * wireframe and point views of the main model, and 5 to 8 those of a second one. setModels builds
 * this layout and has to run first: until then the view setters find too few children and return.
 * Key presses arrive in handle, which calls those same setters. The face-normal program is made on
 * first use and shared by the untextured views of both models.
 */
#include "viewer/rendering_manipulator.h"

#include <osg/CullFace>
#include <osg/GLExtensions>
#include <osg/Material>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osgViewer/View>

#include <iostream>

#include "viewer/viewer_scene.h"

namespace lvx::viewer {

namespace {

// OVERRIDE lets a view group's state win over what the model below it sets. Without it a model's
// own texture or material would show through in the views meant to replace them.
constexpr auto kOverride = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;
constexpr auto kOffOverride = osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE;

// One normal per triangle, from the triangle's corners in eye space; lit by light 0 with the
// material of the untextured view, both sides.
const char* const kFragment120 = R"(#version 120
varying vec3 faceNormal;
varying vec3 eyePosition;
void main() {
  vec3 n = normalize(faceNormal);
  if (dot(n, -eyePosition) < 0.0) n = -n;
  vec4 light = gl_LightSource[0].position;
  vec3 l = normalize(light.w == 0.0 ? light.xyz : light.xyz - eyePosition);
  float diffuse = max(dot(n, l), 0.0);
  vec4 colour = gl_FrontMaterial.ambient * (gl_LightModel.ambient + gl_LightSource[0].ambient) +
                gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse * diffuse;
  gl_FragColor = vec4(colour.rgb, 1.0);
}
)";

// This stage stops in eye space. The geometry stage needs eye-space corners for its cross product
// and applies the projection itself, so projecting here as well would do it twice.
const char* const kVertex120 = R"(#version 120
void main() {
  gl_Position = gl_ModelViewMatrix * gl_Vertex;
}
)";

// All three emitted vertices carry the same normal, so interpolation leaves it constant over the
// triangle. Eye-space corners (0,0,-5), (1,0,-5) and (0,1,-5) give edges (1,0,0) and (0,1,0),
// whose cross product (0,0,1) points at the viewer. The opposite winding gives (0,0,-1), which the
// fragment stage flips back.
const char* const kGeometry120 = R"(#version 120
#extension GL_EXT_geometry_shader4 : enable
varying out vec3 faceNormal;
varying out vec3 eyePosition;
void main() {
  vec3 a = gl_PositionIn[0].xyz;
  vec3 n = normalize(cross(gl_PositionIn[1].xyz - a, gl_PositionIn[2].xyz - a));
  for (int i = 0; i < 3; ++i) {
    faceNormal = n;
    eyePosition = gl_PositionIn[i].xyz;
    gl_Position = gl_ProjectionMatrix * gl_PositionIn[i];
    EmitVertex();
  }
  EndPrimitive();
}
)";

// The eye-space position travels in its own varying while gl_Position is already projected, unlike
// in the 1.20 pair, so the geometry stage only has to copy gl_Position.
const char* const kVertex150 = R"(#version 150 compatibility
out vec3 vertexEye;
void main() {
  vertexEye = (gl_ModelViewMatrix * gl_Vertex).xyz;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// The layout lines fix the input, output and vertex count in the source. The array vertexEye must
// keep the name the vertex stage writes, as the stages are linked by name.
const char* const kGeometry150 = R"(#version 150 compatibility
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 vertexEye[];
out vec3 faceNormal;
out vec3 eyePosition;
void main() {
  vec3 n = normalize(cross(vertexEye[1] - vertexEye[0], vertexEye[2] - vertexEye[0]));
  for (int i = 0; i < 3; ++i) {
    faceNormal = n;
    eyePosition = vertexEye[i];
    gl_Position = gl_in[i].gl_Position;
    EmitVertex();
  }
  EndPrimitive();
}
)";

// The lighting is the same as in kFragment120, with "in" for "varying". A change to one belongs in
// the other too, or the untextured view looks different depending on the context.
const char* const kFragment150 = R"(#version 150 compatibility
in vec3 faceNormal;
in vec3 eyePosition;
void main() {
  vec3 n = normalize(faceNormal);
  if (dot(n, -eyePosition) < 0.0) n = -n;
  vec4 light = gl_LightSource[0].position;
  vec3 l = normalize(light.w == 0.0 ? light.xyz : light.xyz - eyePosition);
  float diffuse = max(dot(n, l), 0.0);
  vec4 colour = gl_FrontMaterial.ambient * (gl_LightModel.ambient + gl_LightSource[0].ambient) +
                gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse * diffuse;
  gl_FragColor = vec4(colour.rgb, 1.0);
}
)";

// The program takes a reference to each shader, which keeps the objects created here alive.
bool addShaders(osg::Program& program, const char* vertex, const char* geometry,
                const char* fragment) {
  // The chain stops at the first shader that is refused and can leave the program partly filled,
  // so the caller discards it on false.
  return program.addShader(new osg::Shader(osg::Shader::VERTEX, vertex)) &&
         program.addShader(new osg::Shader(osg::Shader::GEOMETRY, geometry)) &&
         program.addShader(new osg::Shader(osg::Shader::FRAGMENT, fragment));
}

// Corners are drawn as points by changing the polygon mode, so the model's geometry is used as it
// is and no separate point geometry is built.
void applyPointState(osg::StateSet& state) {
  state.setAttributeAndModes(
      new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::POINT), kOverride);
  state.setTextureMode(0, GL_TEXTURE_2D, kOffOverride);
  state.setMode(GL_LIGHTING, kOffOverride);
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  state.setAttributeAndModes(material.get(), kOverride);
}

}  // namespace

// White ambient and diffuse colours matter to both ways of shading: the face-normal shaders read
// them from gl_FrontMaterial, and fixed-function lighting uses them when the mesh normals shade.
void applyUntexturedState(osg::StateSet& state) {
  state.setTextureMode(0, GL_TEXTURE_2D, kOffOverride);
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
  // Without a specular part no highlight is added, which matches the shaders, since they compute
  // only ambient and diffuse light.
  material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 0));
  material->setShininess(osg::Material::FRONT_AND_BACK, 0);
  state.setAttributeAndModes(material.get(), kOverride);
}

// The wireframe is a second drawing of the same model on top of the filled one, so it needs its
// own depth offset as well as its own colour.
void applyWireframeOverlayState(osg::StateSet& state) {
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
  state.setAttributeAndModes(material.get(), kOverride);
  state.setAttributeAndModes(
      new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE), kOverride);
  state.setTextureMode(0, GL_TEXTURE_2D, kOffOverride);
  state.setMode(GL_LIGHTING, kOffOverride);
  // Both values are negative, which moves the lines towards the viewer. At equal depth lines and
  // surface would compete for the same pixels and the overlay would look broken up.
  state.setAttributeAndModes(new osg::PolygonOffset(-1.1f, -4.0f), kOverride);
  // OpenGL has a separate switch for the offset of polygons drawn as lines; the one for filled
  // polygons does not affect them.
  state.setMode(GL_POLYGON_OFFSET_LINE, kOverride);
}

// The state belongs to the node itself. A model hangs below all four of its view groups, so one
// call changes culling in each of its views.
void toggleCullFace(osg::Node* node) {
  if (!node) return;
  osg::StateSet* state = node->getOrCreateStateSet();
  // A node that has no entry for the mode reports INHERIT, which lacks the ON bit, and so counts
  // as off and is switched on. ON with OVERRIDE still contains the ON bit, so the next call
  // switches it off.
  if (state->getMode(GL_CULL_FACE) & osg::StateAttribute::ON)
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
  else
    state->setMode(GL_CULL_FACE, kOverride);
}

osg::ref_ptr<osg::Program> createFaceNormalProgram(LVXViewerScene* scene) {
  osg::ref_ptr<osg::Program> program = new osg::Program;
  program->setName("Compute face normals");
  const osg::GraphicsContext* context =
      scene && scene->view() ? scene->view()->getCamera()->getGraphicsContext() : nullptr;
  // The id selects the extension table of one context; 0 is used while the context has no state.
  const unsigned id = context && context->getState() ? context->getState()->getContextID() : 0;
  // The extension set is known once the context has drawn a frame.
  const osg::GLExtensions* extensions = context ? osg::GLExtensions::Get(id, false) : nullptr;
  // Stays false when there is no context, no extension table yet, or neither kind of geometry
  // shader, and also when a shader is refused. All of these end in the same fallback.
  bool added = false;
  if (extensions && osg::isGLExtensionSupported(id, "GL_EXT_geometry_shader4"))
    added = addShaders(*program, kVertex120, kGeometry120, kFragment120);
  else if (extensions && extensions->glVersion >= 3.2f && extensions->glslLanguageVersion >= 1.5f)
    added = addShaders(*program, kVertex150, kGeometry150, kFragment150);
  // A fresh program replaces the first one so that no partial set of shaders is left.
  // hasFaceNormalShaders recognises the fallback by its shader count of 0.
  if (!added) {
    std::cout << "GLSL 1.20 required: disabling untextured model" << std::endl;
    program = new osg::Program;
  }
  // With the EXT extension the number of emitted vertices is a program parameter and not part of
  // the source; kGeometry120 emits 3. The 1.50 shader states its own max_vertices.
  program->setParameter(GL_GEOMETRY_VERTICES_OUT_EXT, 3);
  return program;
}

// The switch starts without children, which is why methods that use a child index check the count
// first. The scene is held as a plain pointer, not owned, and is read when the face-normal program
// is made.
LVXViewerRenderingManipulator::LVXViewerRenderingManipulator(LVXViewerScene* scene)
    : environmentGroup_(new osg::Group),
      viewSwitch_(new osg::Switch),
      emptyProgram_(new osg::Program),
      scene_(scene) {}

// The first call decides: its result is kept even if it is the empty fallback, and nothing here
// makes it again. setModels already triggers that call, so the context should have drawn a frame
// before then.
osg::Program* LVXViewerRenderingManipulator::faceNormalProgram() {
  if (!faceNormals_) faceNormals_ = createFaceNormalProgram(scene_);
  return faceNormals_.get();
}

bool LVXViewerRenderingManipulator::hasFaceNormalShaders() {
  return faceNormalProgram()->getNumShaders() > 0;
}

// The order of the list in the loop is the index layout the rest of the class relies on: textured,
// untextured, wireframe and points land at offsets 1 to 4 of the model's block. The model is
// shared by the four groups, not copied. The returned pointer stays valid after the local
// references go because the switch holds the group.
osg::Group* LVXViewerRenderingManipulator::addModelViews(osg::Node* model, bool shown) {
  osg::ref_ptr<osg::Group> textured = new osg::Group, untextured = new osg::Group,
                           wireframe = new osg::Group, points = new osg::Group;
  // The textured view shows the texture's own colours, so lighting is forced off.
  textured->getOrCreateStateSet()->setMode(GL_LIGHTING, kOffOverride);
  osg::StateSet* plain = untextured->getOrCreateStateSet();
  applyUntexturedState(*plain);
  plain->setAttributeAndModes(faceNormalProgram(), osg::StateAttribute::ON);
  applyWireframeOverlayState(*wireframe->getOrCreateStateSet());
  applyPointState(*points->getOrCreateStateSet());
  for (osg::Group* group : {textured.get(), untextured.get(), wireframe.get(), points.get()}) {
    group->addChild(model);
    viewSwitch_->addChild(group, group == textured.get() && shown);
  }
  return untextured.get();
}

// The environment goes in first because index 0 is reserved for it. Its group outlives the
// rebuild, so contents given to setEnvironment earlier are kept, though the environment starts
// hidden.
void LVXViewerRenderingManipulator::setModels(osg::Node* main, osg::Node* second) {
  activeModel_ = 0;
  // Must agree with addModelViews, which attaches the face-normal program to the new untextured
  // groups.
  smoothNormals_ = false;
  viewSwitch_->removeChildren(0, viewSwitch_->getNumChildren());
  viewSwitch_->addChild(environmentGroup_.get(), false);
  mainModel_ = main;
  mainUntexturedGroup_ = addModelViews(main, true);
  hasSecondModel_ = second != nullptr;
  secondModel_ = second;
  secondUntexturedGroup_ = second ? addModelViews(second, false) : nullptr;
  // The remembered pair is reset to the state the new switch starts in, so nothing from earlier
  // models comes back when a point view is left.
  rememberedTextured_ = true;
  rememberedWireframe_ = false;
}

void LVXViewerRenderingManipulator::setEnvironment(osg::Node* node) {
  environmentGroup_->removeChildren(0, environmentGroup_->getNumChildren());
  if (node) environmentGroup_->addChild(node);
}

// Before setModels there is no child 0, and the request is dropped, not stored.
void LVXViewerRenderingManipulator::setEnvironmentVisible(bool visible) {
  if (viewSwitch_->getNumChildren() > 0 && value(0) != visible) setValue(0, visible);
}

void LVXViewerRenderingManipulator::setTextured(bool on) {
  const int a = 4 * activeModel_;
  // The last child of the active block is a + 4, so a + 5 children are needed: 5 for the main
  // model (environment plus four views) and 9 for the second.
  if (viewSwitch_->getNumChildren() < unsigned(a + 5)) return;
  // While points are shown the request is ignored, since leaving the point view restores the
  // remembered pair and filled views must not appear alongside it.
  if (on == value(a + 1) || value(a + 4)) return;
  setValue(a + 1, on);
  setValue(a + 2, !on);
  setValue(a + 4, false);
}

// The overlay is independent of the choice between textured and untextured and can lie over
// either. Like setTextured it does nothing while points are shown.
void LVXViewerRenderingManipulator::setWireframeOverlay(bool on) {
  const int a = 4 * activeModel_;
  if (viewSwitch_->getNumChildren() < unsigned(a + 5)) return;
  if (!value(a + 4) && on != value(a + 3)) {
    setValue(a + 3, on);
    setValue(a + 4, false);
  }
}

// Points exclude the other three views. Starting from untextured with wireframe, children 1 to 4
// are 0,1,1,0; turning points on makes them 0,0,0,1, and turning points off gives 0,1,1,0 again.
void LVXViewerRenderingManipulator::setPointCloud(bool on) {
  const int a = 4 * activeModel_;
  if (viewSwitch_->getNumChildren() < unsigned(a + 5)) return;
  if (on == value(a + 4)) return;
  if (on) {
    // Saved before the views are cleared below, or only false values would be remembered.
    rememberedTextured_ = value(a + 1);
    rememberedWireframe_ = value(a + 3);
    setValue(a + 1, false);
    setValue(a + 2, false);
    setValue(a + 3, false);
    setValue(a + 4, true);
  } else {
    setValue(a + 1, rememberedTextured_);
    // The untextured flag is not stored, because outside the point view it is the opposite of the
    // textured one.
    setValue(a + 2, !rememberedTextured_);
    setValue(a + 3, rememberedWireframe_);
    setValue(a + 4, false);
  }
}

// The new model appears in the same mode as the old one. With the main model active, flags 1 to 4
// move to 5 to 8 and the old ones are cleared; the next call moves them back. The remembered pair
// is shared by both models, so a switch made in the point view still returns to the earlier mode.
void LVXViewerRenderingManipulator::switchModel() {
  if (!hasSecondModel_) return;
  const int a = activeModel_;
  for (int k = 1; k <= 4; ++k) {
    setValue(4 * (1 - a) + k, value(4 * a + k));
    setValue(4 * a + k, false);
  }
  activeModel_ = 1 - a;
}

void LVXViewerRenderingManipulator::toggleBackFaceCulling() {
  toggleCullFace(mainModel_.get());
  if (hasSecondModel_) toggleCullFace(secondModel_.get());
}

void LVXViewerRenderingManipulator::setBackFaceCulling(bool on) {
  if (isBackFaceCullingOn() != on) toggleBackFaceCulling();
}

// The main model's state answers for both models; without a main model culling counts as off.
bool LVXViewerRenderingManipulator::isBackFaceCullingOn() const {
  if (!mainModel_) return false;
  return (mainModel_->getOrCreateStateSet()->getMode(GL_CULL_FACE) & osg::StateAttribute::ON) != 0;
}

// A state set holds one program, so setting another replaces it. The empty program has no shaders,
// which leaves shading to the fixed pipeline and the mesh's own normals. Both models are updated
// because smoothNormals_ is a single flag for the two.
void LVXViewerRenderingManipulator::applyNormalProgram() {
  osg::Program* program = smoothNormals_ ? emptyProgram_.get() : faceNormalProgram();
  if (mainUntexturedGroup_)
    mainUntexturedGroup_->getOrCreateStateSet()->setAttributeAndModes(program,
                                                                      osg::StateAttribute::ON);
  if (hasSecondModel_ && secondUntexturedGroup_)
    secondUntexturedGroup_->getOrCreateStateSet()->setAttributeAndModes(program,
                                                                        osg::StateAttribute::ON);
}

// True means the key was used here; false leaves the event to other handlers. Disabled and unknown
// keys therefore pass through.
bool LVXViewerRenderingManipulator::handle(const osgGA::GUIEventAdapter& ea,
                                           osgGA::GUIActionAdapter& aa) {
  if (ea.getHandled() || ea.getEventType() != osgGA::GUIEventAdapter::KEYDOWN) return false;
  const int key = ea.getKey();
  if (!isKeyEnabled(key)) return false;
  const int a = 4 * activeModel_;
  const bool hasViews = viewSwitch_->getNumChildren() >= unsigned(a + 5);
  switch (key) {
    case 't':
      // Without the shaders the key is consumed but the view stays as it is, and no redraw is
      // requested.
      if (!hasFaceNormalShaders()) return true;
      if (hasViews) setTextured(!value(a + 1));
      break;
    case 'w':
      if (hasViews) setWireframeOverlay(!value(a + 3));
      break;
    case 'p':
      if (hasViews) setPointCloud(!value(a + 4));
      break;
    case 'b':
      toggleBackFaceCulling();
      break;
    case 'n':
      // Normals make a difference only in the untextured view, so otherwise the key is left to
      // others and the flag stays unchanged.
      if (!hasViews || !value(a + 2)) return false;
      smoothNormals_ = !smoothNormals_;
      applyNormalProgram();
      break;
    case 'm':
      switchModel();
      break;
    case 'e':
      // The count is tested first so that child 0 is not read from an empty switch;
      // setEnvironmentVisible then does nothing.
      setEnvironmentVisible(viewSwitch_->getNumChildren() == 0 || !value(0));
      break;
    default:
      return false;
  }
  aa.requestRedraw();
  return true;
}

void LVXViewerRenderingManipulator::getUsage(osg::ApplicationUsage& usage) const {
  if (isKeyEnabled('t')) usage.addKeyboardMouseBinding("t", "Toggle texturing.");
  if (isKeyEnabled('w')) usage.addKeyboardMouseBinding("w", "Toggle wireframe overlay.");
  if (isKeyEnabled('p')) usage.addKeyboardMouseBinding("p", "Toggle point cloud.");
  usage.addKeyboardMouseBinding("b", "Toggle back-face culling.");
  usage.addKeyboardMouseBinding("n", "Toggle normal smoothing from mesh normals");
  // The entry appears only once setModels has received a second model, so usage text collected
  // before that lacks it.
  if (hasSecondModel_) usage.addKeyboardMouseBinding("m", "Toggle main / second model");
  usage.addKeyboardMouseBinding("e", "Toggle environment.");
}

}  // namespace lvx::viewer
