#pragma once

// The scene-graph drawing of a block's photos for the desktop 3D views: a camera symbol (a small
// pyramid, or a point when tiny on screen) for each photo with a complete pose, a point for one
// with a position only, coloured by component, with hover, selection, the selected photo's view
// frustum and symbols resized in place.

#include <QObject>

#include <osg/BoundingBox>
#include <osg/Geode>
#include <osg/Group>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/StateSet>
#include <osg/Switch>
#include <osg/ref_ptr>

#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "viewer/scene_coord_mapper.h"

namespace MasterKernel {
class Block;
class Photo;
class Photogroup;
}  // namespace MasterKernel

namespace lvx::viewer {

enum CameraDrawMode { ByComponent = 0, Uniform = 1 };
enum SymbolState { Normal = 0, Highlighted = 1, Selected = 2 };

class CameraDraw : public QObject {
  Q_OBJECT

 public:
  // With `vertexBuffers`, the near geometries of camera symbols are drawn from vertex buffers.
  explicit CameraDraw(bool vertexBuffers);

  // Starts over with the block, the mapper from earth-centred coordinates into the scene, and the
  // mode. Neither is owned.
  void setBlock(MasterKernel::Block* block, const SceneCoordMapper* mapper, CameraDrawMode mode);
  void reset();
  // The tie-point cloud's box in scene coordinates, used for the frustum depth (not in Uniform).
  void setSceneBox(const std::optional<osg::BoundingBox>& box);

  osg::ref_ptr<osg::Group> buildScene();
  // A new root with the same settings; the selected photo is selected again.
  osg::ref_ptr<osg::Group> rebuildScene();

  void highlightPath(const osg::NodePath& path);
  void clearHighlight();
  // True, with the photo, when the path leads to a photo that is now selected.
  bool selectPath(const osg::NodePath& path, MasterKernel::Photo*& photo);
  void selectPhoto(MasterKernel::Photo* photo);
  void clearSelection();
  // Drops every node of the photo and every hover or selection that refers to it.
  void removePhoto(MasterKernel::Photo* photo);
  void moveSelectedOutOfMainComponent();

  // Placement and symbols of a photo (camera frame: x along rows, y down, z the view direction).
  osg::ref_ptr<osg::MatrixTransform> makePhotoTransform(const MasterKernel::Photo& photo) const;
  osg::ref_ptr<osg::Geode> makePositionSymbol(const MasterKernel::Photo& photo,
                                              SymbolState state) const;
  osg::ref_ptr<osg::LOD> makeCameraSymbol(const MasterKernel::Photo& photo,
                                          SymbolState state) const;
  // Null when the photo's image size or its photogroup's focal length is unknown.
  osg::ref_ptr<osg::Geode> makeViewFrustum(const MasterKernel::Photo& photo) const;
  // Half extents of the camera symbol's base for the photo.
  std::pair<float, float> baseHalfExtents(const MasterKernel::Photo& photo) const;

  osg::Switch* componentSwitch(const MasterKernel::Photo& photo) const;
  osg::MatrixTransform* findPhotoNode(const MasterKernel::Photo& photo, osg::Switch* group) const;

  double cameraSize() const { return cameraSize_; }
  osg::MatrixTransform* viewFrustum() const { return viewFrustum_.get(); }
  osg::MatrixTransform* selectionCopy() const { return selectionCopy_.get(); }
  osg::MatrixTransform* highlightCopy() const { return highlightCopy_.get(); }
  osg::Switch* mainSwitch() const { return mainSwitch_.get(); }
  osg::Switch* otherSwitch() const { return otherSwitch_.get(); }

 public slots:
  void increaseCameraSize();
  void reduceCameraSize();
  void showPhotosBasedOnComponent(int choice);
  void updatePhotoRepresentation();
  void updatePhotoGroupRepresentation(bool refreshFrustum);

 private:
  void computeDefaultCameraSize();
  void computeMinImageSize();
  void setUpStates(osg::Group& root);
  void applyCameraSize();
  void updateCameraGeometry(osg::LOD& symbol) const;
  // A new symbol; camera symbols join the list that resizing updates.
  osg::ref_ptr<osg::Node> makeSymbol(const MasterKernel::Photo& photo, SymbolState state);
  bool drawsCamera(const MasterKernel::Photo& photo) const;
  void addViewFrustum(const MasterKernel::Photo& photo, const osg::Matrixd& matrix,
                      osg::Group& parent);
  void refreshViewFrustum();
  void dropViewFrustum();
  void selectNode(osg::MatrixTransform* node, osg::Group* parent);
  void rebuildPhotoNode(osg::MatrixTransform* node, SymbolState state);
  osg::ref_ptr<osg::MatrixTransform> copyOf(const osg::MatrixTransform& node,
                                            SymbolState state) const;

  MasterKernel::Block* block_ = nullptr;
  const SceneCoordMapper* mapper_ = nullptr;
  CameraDrawMode mode_ = ByComponent;
  double cameraSize_ = -1.0;
  std::optional<osg::BoundingBox> sceneBox_;
  int minImageWidth_ = INT_MAX;
  int minImageHeight_ = INT_MAX;
  std::vector<osg::ref_ptr<osg::LOD>> cameraSymbols_;
  osg::ref_ptr<osg::MatrixTransform> hovered_, highlightCopy_;
  osg::ref_ptr<osg::MatrixTransform> selected_, selectionCopy_;
  bool selectionCompletePose_ = false;
  osg::ref_ptr<osg::MatrixTransform> viewFrustum_;
  osg::ref_ptr<osg::Switch> mainSwitch_, otherSwitch_;
  osg::ref_ptr<osg::StateSet> axisState_, topEdgeState_, frustumState_;
  osg::ref_ptr<osg::StateSet> rootState_;
  bool vertexBuffers_ = false;
};

// The photo of the first node from the root down that carries one.
MasterKernel::Photo* photoOfNode(const osg::Node* node);
osg::MatrixTransform* photoNodeOnPath(const osg::NodePath& path);

}  // namespace lvx::viewer
