#pragma once

// The scene of one embedded viewer: the root of its view, the event handlers, the main and the
// secondary model, the head-up display, the sky or environment and the system the models are
// georeferenced in. Owners set it up with a viewer project each time a model, or nothing, is to
// be shown.

#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
#include <osg/Group>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgGA/CameraManipulator>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>
#include <osgViewer/ViewerEventHandlers>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "viewer/lvx_model.h"
#include "viewer/lvx_project.h"
#include "viewer/scene_coord_mapper.h"

namespace lvx::viewer {

class LVXViewerCameraManipulator;
class LVXViewerRenderingManipulator;
class SceneHUD;
class ViewerPickHandler;

// The node mask bit of screen elements (head-up display, sky, markers): pickers and the ground
// search leave them out.
constexpr unsigned kOverlayNodeMask = 0x80000000u;

// The set-up's progress: the fraction done and a text; false when the user cancels.
using SceneProgress = std::function<bool(double fraction, const std::string& text)>;

class LVXViewerScene {
 public:
  explicit LVXViewerScene(osgViewer::CompositeViewer* viewer);
  virtual ~LVXViewerScene();
  LVXViewerScene(const LVXViewerScene&) = delete;
  LVXViewerScene& operator=(const LVXViewerScene&) = delete;

  // Handlers, head-up display and resize policy; once, right after the constructor.
  void installHandlers();
  // Empties the scene and loads what the project names. Failures are reported through viewerLog
  // (levels 1, 4, 5); false when the scene is not ready.
  bool setup(const LVXProject& project, const SceneProgress& progress = nullptr);
  // The first part of the set-up; also returns to an empty scene after a cancelled one.
  void resetForProject(const LVXProject& project);

  bool isReady() const { return ready_; }
  bool isGeoreferenced() const { return georeferenced_; }
  osgViewer::GraphicsWindow* graphicsWindow() const;
  // The view's display settings, created when it has none.
  osg::DisplaySettings* displaySettings();
  void setStereo(bool on);
  // A relative local path joined to the base folder; anything else as it is.
  std::filesystem::path resolvePath(const std::filesystem::path& path) const;
  // Longitude, latitude (degrees) and ellipsoidal height; the point itself when it cannot be
  // mapped.
  osg::Vec3d toWGS84(const osg::Vec3d& point) const;
  // The main model's tile under a window position; null when none.
  const LVXModelTile* pickTile(float x, float y, unsigned mask) const;
  // What the scene's coordinates are, for a SceneCoordMapper.
  SceneReference reference() const;

  osgViewer::View* view() const { return view_; }
  osgViewer::CompositeViewer* viewer() const { return viewer_; }
  LVXViewerCameraManipulator* cameraManipulator() const { return cameraManipulator_.get(); }
  osgViewer::ScreenCaptureHandler* screenCaptureHandler() const { return capture_.get(); }
  LVXViewerRenderingManipulator* renderingManipulator() const {
    return renderingManipulator_.get();
  }
  ViewerPickHandler* pickHandler() const { return pickHandler_.get(); }
  osgViewer::LODScaleHandler* lodScaleHandler() const { return lodScaleHandler_.get(); }
  osg::Group* root() const { return root_.get(); }
  SceneHUD* hud() const { return hud_.get(); }
  LVXModel& mainModel() { return mainModel_; }
  LVXModel& secondaryModel() { return secondaryModel_; }
  const std::filesystem::path& baseFolder() const { return baseFolder_; }
  const std::filesystem::path& animationPath() const { return animationPath_; }
  const osg::Vec3d& origin() const { return origin_; }
  double fieldOfView() const { return fieldOfView_; }
  double lodScale() const { return lodScale_; }

 private:
  bool readLocalSettings(const std::string& text, std::string& definition);

  osgViewer::View* view_ = nullptr;
  osgViewer::CompositeViewer* viewer_ = nullptr;
  osg::ref_ptr<LVXViewerCameraManipulator> cameraManipulator_;
  osg::ref_ptr<osgViewer::ScreenCaptureHandler> capture_;
  osg::ref_ptr<LVXViewerRenderingManipulator> renderingManipulator_;
  osg::ref_ptr<ViewerPickHandler> pickHandler_;
  osg::ref_ptr<osgViewer::LODScaleHandler> lodScaleHandler_;
  osg::ref_ptr<osg::Group> root_;
  std::filesystem::path baseFolder_;
  LVXModel mainModel_;
  LVXModel secondaryModel_;
  std::filesystem::path animationPath_;
  bool georeferenced_ = false;
  KVT::SRS srs_;
  osg::Vec3d origin_;
  double heightFix_ = 0;
  double fieldOfView_ = 0;
  double lodScale_ = 0;
  const double* transform_ = nullptr;
  std::unique_ptr<SceneHUD> hud_;
  mutable std::unique_ptr<SceneCoordMapper> wgs84_;
  bool ready_ = false;
};

// Keeps the larger of the horizontal and the vertical field of view when the window is resized.
// A resize to no width or height is ignored.
class KeepMaxFovResizePolicy : public osg::GraphicsContext::ResizedCallback {
 public:
  void resizedImplementation(osg::GraphicsContext* context, int x, int y, int width,
                             int height) override;
};

// The camera manipulator's fixed frame, whatever the position.
class ConstantCoordinateFrameCallback : public osgGA::CameraManipulator::CoordinateFrameCallback {
 public:
  explicit ConstantCoordinateFrameCallback(const osg::Matrixd* frame) : frame_(frame) {}
  osg::CoordinateFrame getCoordinateFrame(const osg::Vec3d&) const override { return *frame_; }

 private:
  const osg::Matrixd* frame_;
};

}  // namespace lvx::viewer
