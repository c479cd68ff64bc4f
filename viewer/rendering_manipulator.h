#pragma once

// How the viewer draws its models: textured, untextured (white, one normal per triangle or the
// mesh's own normals), with a wireframe overlay or as points; back-face culling; the environment;
// which of two models is shown. Each model sits four times under one switch, each time below a
// group whose state overrides the model's own.

#include <osg/Group>
#include <osg/Program>
#include <osg/StateSet>
#include <osg/Switch>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

#include <set>

namespace lvx::viewer {

class LVXViewerScene;

class LVXViewerRenderingManipulator : public osgGA::GUIEventHandler {
 public:
  explicit LVXViewerRenderingManipulator(LVXViewerScene* scene);

  osg::Switch* switchNode() const { return viewSwitch_.get(); }
  // Rebuilds the switch: the environment, then the four views of each model; textured shown.
  void setModels(osg::Node* main, osg::Node* second);
  void setEnvironment(osg::Node* node);
  void setEnvironmentVisible(bool visible);
  void setTextured(bool on);
  void setWireframeOverlay(bool on);
  void setPointCloud(bool on);
  void switchModel();
  void toggleBackFaceCulling();
  // Culling on or off in both models' own state.
  void setBackFaceCulling(bool on);
  bool isBackFaceCullingOn() const;
  void disableKey(int key) { disabledKeys_.insert(key); }
  bool isKeyEnabled(int key) const { return disabledKeys_.count(key) == 0; }
  osg::Program* faceNormalProgram();
  bool hasFaceNormalShaders();
  int activeModel() const { return activeModel_; }
  bool smoothNormals() const { return smoothNormals_; }

  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
  void getUsage(osg::ApplicationUsage& usage) const override;

 private:
  bool value(int child) const { return viewSwitch_->getValue(child); }
  void setValue(int child, bool on) { viewSwitch_->setValue(child, on); }
  osg::Group* addModelViews(osg::Node* model, bool shown);
  void applyNormalProgram();

  osg::ref_ptr<osg::Group> environmentGroup_;
  osg::ref_ptr<osg::Switch> viewSwitch_;
  osg::ref_ptr<osg::Node> mainModel_;
  osg::ref_ptr<osg::Node> secondModel_;
  bool smoothNormals_ = false;
  bool hasSecondModel_ = false;
  int activeModel_ = 0;
  osg::ref_ptr<osg::Group> mainUntexturedGroup_;
  osg::ref_ptr<osg::Group> secondUntexturedGroup_;
  osg::ref_ptr<osg::Program> emptyProgram_;
  osg::ref_ptr<osg::Program> faceNormals_;
  std::set<int> disabledKeys_;
  LVXViewerScene* scene_;
  bool rememberedTextured_ = true;
  bool rememberedWireframe_ = false;
};

// Culling of back faces off when on, else on and overriding; nothing for null.
void toggleCullFace(osg::Node* node);
// The program that shades each triangle with its face normal, made for the scene's context: the
// geometry-shader extension's program, else a GLSL 1.50 one where the context is 3.2 or newer,
// else an empty program (the mesh normals then shade).
osg::ref_ptr<osg::Program> createFaceNormalProgram(LVXViewerScene* scene);
// Untextured white, overriding.
void applyUntexturedState(osg::StateSet& state);
// Black lines drawn just in front of the surface, overriding.
void applyWireframeOverlayState(osg::StateSet& state);

}  // namespace lvx::viewer
