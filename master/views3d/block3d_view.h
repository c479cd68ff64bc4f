#pragma once

// The 3D tab of the block page: the block as the aerotriangulation left it (a camera per
// positioned photo, the tie points, the control points and axes) in an embedded viewer, where
// the user picks photos, reads point coordinates, gets photo names as tool tips and filters the
// photos by AT component.

#include <QPointer>
#include <QWidget>

#include <osg/BoundingBox>
#include <osg/Group>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>
#include <osgUtil/PolytopeIntersector>

#include <functional>
#include <memory>
#include <string>

#include "master/toolkit/srs_definition.h"

class QLabel;
class QTimer;

namespace MasterKernel {
class Block;
class Photo;
}  // namespace MasterKernel

namespace Ui {
class w_block3dView;
}  // namespace Ui

namespace lvx::viewer {
class CameraDraw;
class LVXViewerWidget;
class SceneCoordMapper;
}  // namespace lvx::viewer

namespace lvx::master {

// Node masks of the view: the clouds (tie points, control points) and the selected photo's frustum.
constexpr unsigned kPointsMask = 1;
constexpr unsigned kFrustumMask = 2;

class W_block3dView : public QWidget {
  Q_OBJECT

 public:
  // `vertexBuffers`: the camera symbols are drawn from vertex buffers (a capable graphics card).
  explicit W_block3dView(QWidget* parent = nullptr, bool vertexBuffers = true);
  ~W_block3dView() override;

  // Shows the block (not owned), or nothing.
  void setBlock(MasterKernel::Block* block);
  MasterKernel::Block* block() const { return block_; }
  // The block page's selection; a photo without a position stays selected without a symbol.
  void setSelectedPhoto(MasterKernel::Photo* photo);
  MasterKernel::Photo* selectedPhoto() const { return selected_; }
  // Deletes the selected photo from an editable block (after a confirmation when control points
  // measure it); the Delete key in the view does the same.
  void deleteSelectedPhoto();
  // Rebuilds what the outdated flags name. A camera rebuild first forgets the selected, hidden or
  // hovered photo when it is no longer in the block (deleted from the photos table). A block that
  // had nothing to draw when it was set is set again whole.
  void refreshScene();
  // Calls must be paired: resuming once after suspending twice stays paused.
  void suspendRendering(bool suspend);
  bool isRenderingSuspended() const { return suspended_; }

  // The block page's photo details panel, shown beside the 3D frame; the view takes it into its
  // splitter. The page connects the panel to the signals below (the photo and block it shows,
  // whether it may edit) and the panel's edits to acceptPhotoDetailChange and
  // acceptCurrentSRSChanged; `currentSRS` gives the system the panel shows coordinates in, in which
  // a clicked point of a georeferenced block is read out.
  void setPhotoDetailsPanel(QWidget* panel, std::function<SRSDefinition()> currentSRS);
  QWidget* photoDetailsPanel() const { return panel_; }

  viewer::LVXViewerWidget* viewerWidget() const;
  viewer::CameraDraw& cameraDraw() const { return *cameraDraw_; }
  osg::Group* blockRoot() const { return blockRoot_.get(); }
  osg::Group* pointsGroup() const { return pointsGroup_.get(); }
  QLabel* toolTipLabel() const { return toolTip_; }
  // Runs from the mouse's last move until the tool tip is due.
  QTimer* toolTipTimer() const { return toolTipTimer_; }
  // The coordinates read out by the last click on a point, as the HUD shows them.
  std::string readout() const;

  // Set by the block page when photos or their properties changed.
  bool camerasOutdated = false;
  bool pointsOutdated = false;

  // The viewer's events; always lets them through to the other handlers.
  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa);

 signals:
  void photosChanged();
  void photosRemoved();
  // What the photo details panel shows: a photo or none, the block, and whether it is read-only.
  void detailsPhotoChanged(MasterKernel::Photo* photo);
  void detailsBlockChanged(MasterKernel::Block* block);
  void detailsReadOnlyChanged(bool readOnly);

 public slots:
  void displayNameToolTip();
  void showPhotosBasedOnComponent(int choice);
  // The panel's edits: 4 focal length, 8 sensor size, 16 principal point, 32 distortion, 64 a
  // photo's pose.
  void acceptPhotoDetailChange(int fields);
  void acceptCurrentSRSChanged(const SRSDefinition& srs);

 private:
  void createViewer();
  void loadScene();
  osg::BoundingBox loadPointsAndControlPoints(QWidget* busy, class QLabel* busyText);
  void updateComponentSelector();
  void photoPicked(MasterKernel::Photo* photo);
  void clearPhotoSelection();
  void forgetDeletedPhotos();
  void showReadout(const osgUtil::PolytopeIntersector::Intersection& hit);
  void setInfoText(const std::string& text);
  bool pick(float x, float y, unsigned mask, osgUtil::PolytopeIntersector::Intersection& out);
  QString pickedItemName(const osg::NodePath& path) const;

  std::unique_ptr<Ui::w_block3dView> ui_;
  MasterKernel::Block* block_ = nullptr;
  osg::ref_ptr<osg::Group> blockRoot_;
  osg::ref_ptr<osg::Group> camerasNode_;
  osg::ref_ptr<osg::Group> pointsGroup_;
  std::unique_ptr<viewer::CameraDraw> cameraDraw_;
  QPointer<viewer::LVXViewerWidget> viewer_;
  std::unique_ptr<viewer::SceneCoordMapper> mapper_;
  osg::ref_ptr<osgGA::GUIEventHandler> handler_;
  QLabel* toolTip_ = nullptr;
  QTimer* toolTipTimer_ = nullptr;
  int pressX_ = 0, pressY_ = 0;
  bool pressed_ = false;
  MasterKernel::Photo* selected_ = nullptr;
  int selectedComponent_ = 0;
  MasterKernel::Photo* hiddenSelection_ = nullptr;
  QPointer<QWidget> panel_;
  std::function<SRSDefinition()> panelSRS_;
  bool suspended_ = false;
};

}  // namespace lvx::master
