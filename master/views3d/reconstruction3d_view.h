#pragma once

// The 3D tab of the reconstruction page: the reconstruction's block as the aerotriangulation left
// it (tie points, cameras, control points), axes named after the reconstruction's system at its
// region of interest and, on the user's choice, the region as extruded polygons, the tiling as
// translucent boxes named in a tool tip, and the surface constraints. Overlays are built only when
// shown, once until the reconstruction changes.

#include <QPointer>
#include <QWidget>

#include <osg/Group>
#include <osg/Switch>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

#include <memory>

class QLabel;
class QTimer;

namespace MasterKernel {
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class w_reconstruction3dView;
}  // namespace Ui

namespace lvx::viewer {
class CameraDraw;
class LVXViewerWidget;
class SceneCoordMapper;
}  // namespace lvx::viewer

namespace lvx::master {

// Node masks: what the pivot picking may land on, and the translucent region and tiles, which
// only the tool tip picks.
constexpr unsigned kSolidContentMask = 1;
constexpr unsigned kTranslucentOverlayMask = 2;

class W_reconstruction3dView : public QWidget {
  Q_OBJECT

 public:
  // `vertexBuffers`: the camera symbols are drawn from vertex buffers.
  explicit W_reconstruction3dView(QWidget* parent = nullptr, bool vertexBuffers = true);
  ~W_reconstruction3dView() override;

  // Shows the reconstruction (not owned) from scratch, on "Region of interest"; none empties it.
  void setReconstruction(MasterKernel::Reconstruction* reconstruction);
  MasterKernel::Reconstruction* reconstruction() const { return reconstruction_; }
  // Rebuilds the shown overlays after the page edited the reconstruction.
  void refresh();
  // The reconstruction's system changed: the next refresh rebuilds the axes and the AT content.
  void onSrsChanged();
  // Calls must be paired: resuming once after suspending twice stays paused.
  void suspendRendering(bool suspend);
  bool isRenderingSuspended() const { return suspended_; }

  viewer::LVXViewerWidget* viewerWidget() const;
  viewer::CameraDraw& cameraDraw() const { return *cameraDraw_; }
  osg::Group* atContentGroup() const { return atContent_.get(); }
  osg::Group* axesGroup() const { return axes_.get(); }
  osg::Group* regionGroup() const { return region_.get(); }
  osg::Group* tilingGroup() const { return tiling_.get(); }
  osg::Group* constraintsGroup() const { return constraints_.get(); }
  osg::Switch* overlaySwitch() const { return switch_.get(); }
  QLabel* toolTipLabel() const { return toolTip_; }
  // Runs from the mouse's last move until the tool tip is due.
  QTimer* toolTipTimer() const { return toolTipTimer_; }

  // The viewer's events; never consumes one.
  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa);

 public slots:
  // 0 the region of interest, 1 the tiling, 2 neither.
  void showRoiOrTiling(int index);
  void displayTileNameToolTip();
  void hideTileNameToolTip();
  // Qt::Checked shows the constraints.
  void showHideConstraint(int state);

 protected:
  // A view narrower than its tool bar's texts shows the tool bar without them (tool tips keep
  // them), so that every control stays whole beside a wide settings panel.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createViewer();
  void setUpScene();
  void buildAtContent();
  void buildRoi();
  void buildTiling();
  void buildConstraints();
  void buildSrsAxes();
  void goHome();

  std::unique_ptr<Ui::w_reconstruction3dView> ui_;
  MasterKernel::Reconstruction* reconstruction_ = nullptr;
  osg::ref_ptr<osg::Group> tiling_, region_, atContent_, axes_, constraints_;
  osg::ref_ptr<osg::Switch> switch_;
  QTimer* toolTipTimer_ = nullptr;
  QLabel* toolTip_ = nullptr;
  QPointer<viewer::LVXViewerWidget> viewer_;
  std::unique_ptr<viewer::SceneCoordMapper> srsMapper_;
  std::unique_ptr<viewer::SceneCoordMapper> earthMapper_;
  bool roiBuilt_ = false;
  bool tilingBuilt_ = false;
  bool constraintsBuilt_ = false;
  std::unique_ptr<viewer::CameraDraw> cameraDraw_;
  osg::ref_ptr<osgGA::GUIEventHandler> handler_;
  bool suspended_ = false;
  bool srsChanged_ = false;
  QString constraintText_;
  int fullToolBarWidth_ = 0;
};

}  // namespace lvx::master
