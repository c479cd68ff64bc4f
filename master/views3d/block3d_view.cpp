/*
 * Draws one block in an embedded OSG viewer and turns clicks, hovers and the Delete key into photo
 * selection, coordinate readouts, name tool tips and photo removal. setBlock drops the former
 * drawing and selection, sets the scene's frame, then loads points before cameras, because the
 * camera drawing takes its scene box from the cloud. Later changes arrive through the outdated
 * flags and refreshScene, which rebuilds just the flagged parts. Viewer events come in through a
 * relay to handle, which picks a node path and lets CameraDraw say whether it belongs to a photo.
 * selected_ and hiddenSelection_ are borrowed pointers into the block, so they must be dropped
 * before or when their photo goes.
 */
#include "master/views3d/block3d_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <osg/ComputeBoundsVisitor>
#include <osg/Light>
#include <osgViewer/ViewerEventHandlers>

#include <cstdio>
#include <set>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/project/control_points.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/embedded_viewer.h"
#include "ui_w_block3dView.h"
#include "ui_w_busy.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/picking.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/scene_helpers.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {

namespace {

// WGS 84 geocentric coordinates; the mapper converts between this system and the scene's
// reference.
constexpr char kEarthCentred[] = "EPSG:4978";

using ViewEvents = ViewEventRelay<W_block3dView>;

// Walks from the root towards the hit node and returns the first attached object of type T. Nodes
// without user data are skipped, since dynamic_cast of null gives null.
template <class T>
T* objectOnPath(const osg::NodePath& path) {
  for (osg::Node* node : path)
    if (auto* info = dynamic_cast<viewer::UserDataInfo<T>*>(node->getUserData()))
      return info->object;
  return nullptr;
}

// A default-constructed osg box has its minimum above its maximum and fails here, which is how
// "nothing measured" is recognised. The comparisons are >=, so a box around a single point is
// still valid.
bool isValid(const osg::BoundingBox& box) {
  return box.xMax() >= box.xMin() && box.yMax() >= box.yMin() && box.zMax() >= box.zMin();
}

}  // namespace

// The order matters: the viewer is embedded in a frame that setupUi creates, the mapper needs the
// viewer's scene, and the combo box is connected once cameraDraw_ exists because its slot uses it.
W_block3dView::W_block3dView(QWidget* parent, bool vertexBuffers)
    : QWidget(parent), ui_(std::make_unique<Ui::w_block3dView>()) {
  ui_->setupUi(this);
  setStyleSheet(styleSheet());
  blockRoot_ = new osg::Group;
  pointsGroup_ = new osg::Group;
  createViewer();
  viewer::LVXViewerScene& scene = *viewer_->scene();
  mapper_ = std::make_unique<viewer::SceneCoordMapper>(scene.reference(), kEarthCentred);

  scene.setup(viewer::LVXProject{});
  scene.root()->addChild(blockRoot_.get());
  scene.hud()->setLogo(nullptr);
  setInfoText("");

  setWhiteLight(scene, {0, 0, -1, 0});

  connect(ui_->ppbHome, &QPushButton::clicked, viewer_.data(), &viewer::LVXViewerWidget::zoomHome);
  cameraDraw_ = std::make_unique<viewer::CameraDraw>(vertexBuffers);
  connect(ui_->ppbCameraLess, &QPushButton::pressed, cameraDraw_.get(),
          &viewer::CameraDraw::reduceCameraSize);
  connect(ui_->ppbCameraMore, &QPushButton::pressed, cameraDraw_.get(),
          &viewer::CameraDraw::increaseCameraSize);
  connect(ui_->pcbSelectComponent, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &W_block3dView::showPhotosBasedOnComponent);

  // Names are escaped and shown as rich text, so that "&" or "<" in a file name show as written.
  toolTip_ = createViewerToolTip(viewer_, Qt::RichText);
  // The timer is a child of the viewer widget and is deleted with it. Being single shot, it fires
  // once per start, and starting it again while it runs begins the delay anew.
  toolTipTimer_ = new QTimer(viewer_);
  toolTipTimer_->setSingleShot(true);
  connect(toolTipTimer_, &QTimer::timeout, this, &W_block3dView::displayNameToolTip);

  handler_ = new ViewEvents(this);
  scene.view()->addEventHandler(handler_.get());
}

W_block3dView::~W_block3dView() {
  if (toolTip_) toolTip_->hide();
  // The relay is reference counted and may outlive this widget, so it is told to forget the view
  // before anything else is taken apart.
  static_cast<ViewEvents*>(handler_.get())->forget();
  if (viewer_ && viewer_->scene()) {
    viewer_->scene()->view()->removeEventHandler(handler_.get());
    viewer_->scene()->root()->removeChild(blockRoot_.get());
  }
}

void W_block3dView::createViewer() {
  delete viewer_.data();
  viewer_ = embedViewer(ui_->pFrame3d);
  viewer_->scene()->view()->addEventHandler(new osgViewer::HelpHandler);
}

viewer::LVXViewerWidget* W_block3dView::viewerWidget() const { return viewer_; }

void W_block3dView::setPhotoDetailsPanel(QWidget* panel,
                                         std::function<SRSDefinition()> currentSRS) {
  panel_ = panel;
  panelSRS_ = std::move(currentSRS);
  if (!panel) return;
  // The panel goes directly to the right of the 3D frame, and the splitter becomes its parent.
  // Sizes are split three to one: a width of 1000 gives 750 for the frame and 250 for the panel.
  ui_->pSplitter->insertWidget(ui_->pSplitter->indexOf(ui_->pFrame3d) + 1, panel);
  const int w = width();
  ui_->pSplitter->setSizes({int(w * 0.25 * 3), int(w * 0.25)});
  // Brings a panel that is attached after setBlock or a selection up to date with the current
  // state. A selected photo without a position is sent as none, as in setSelectedPhoto.
  emit detailsBlockChanged(block_);
  emit detailsReadOnlyChanged(!block_ || !block_->isEditable());
  emit detailsPhotoChanged(selected_ && selected_->hasPoseCenter() ? selected_ : nullptr);
}

void W_block3dView::setInfoText(const std::string& text) {
  viewer_->scene()->hud()->setMessage(text);
}

// Reads the text back from the HUD and keeps no copy, so it is empty again after each setInfoText
// with an empty string, for example after a photo is picked.
std::string W_block3dView::readout() const {
  return viewer_->scene()->hud()->messageText()->getText().createUTF8EncodedString();
}

void W_block3dView::setBlock(MasterKernel::Block* block) {
  // Everything that refers to the former block is dropped before block_ changes and before the
  // signals go out, so that no slot meets an old photo through this view. Clearing selected_ also
  // keeps the combo box change further down from moving an old photo into hiddenSelection_.
  cameraDraw_->reset();
  blockRoot_->removeChildren(0, blockRoot_->getNumChildren());
  camerasNode_ = nullptr;
  selected_ = nullptr;
  hiddenSelection_ = nullptr;
  camerasOutdated = false;
  pointsOutdated = false;
  block_ = block;
  emit detailsPhotoChanged(nullptr);
  emit detailsBlockChanged(block);
  if (!block) {
    ui_->pcbSelectComponent->setEnabled(false);
    ui_->plblSelectComponent->setEnabled(false);
    return;
  }
  viewer::LVXProject project;
  double latitude = 0, longitude = 0;
  // The origin is asked for only when the block or its control points are georeferenced. When none
  // is found, project.srs keeps its default and no local east-north-up frame is set.
  if ((block->isGeoreferenced() || block->hasGeoreferencedControlPoints()) &&
      block->defaultENUOrigin(latitude, longitude))
    project.srs = KVT::makeENUDefinition(latitude, longitude);
  viewer::LVXViewerScene& scene = *viewer_->scene();
  scene.setup(project);
  scene.hud()->setLogo(nullptr);
  setInfoText("");
  // Must follow scene.setup, since the mapper takes the scene's new reference; points mapped with
  // the former one would land in the wrong place.
  mapper_->reset(scene.reference(), kEarthCentred);
  emit detailsReadOnlyChanged(!block->isEditable());
  updateComponentSelector();
  const bool posed = block->photogroups().numPhotosWithPose() >= 1;
  ui_->plblCamerasize->setEnabled(posed);
  ui_->ppbCameraLess->setEnabled(posed);
  ui_->ppbCameraMore->setEnabled(posed);
  // Control points alone are enough to draw. With neither them nor a photo centre, camerasNode_
  // stays null, which refreshScene takes as the sign to run setBlock again.
  if (block->photogroups().numPhotosWithCenter() >= 1 || !block->controlPoints().points.empty()) {
    // loadScene processes pending events while it shows its busy window; hiding the viewer keeps
    // it from being painted with a half-built scene.
    viewer_->hide();
    loadScene();
    viewer_->show();
  }
}

void W_block3dView::loadScene() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QWidget busy(this, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  Ui::w_busy busyForm;
  busyForm.setupUi(&busy);
  busy.setWindowTitle(QApplication::applicationName());
  cameraDraw_->setBlock(block_, mapper_.get(), viewer::ByComponent);
  const osg::BoundingBox box = loadPointsAndControlPoints(&busy, busyForm.plblText);
  // An invalid box, from a block without calibration data or with an empty cloud, is passed as no
  // box at all.
  cameraDraw_->setSceneBox(isValid(box) ? std::optional<osg::BoundingBox>(box) : std::nullopt);
  camerasNode_ = cameraDraw_->buildScene();
  blockRoot_->addChild(camerasNode_.get());
  // Visits all children, so parts that are switched off count towards the axes' extent too. The
  // axes are added after the measurement and do not enlarge it.
  osg::ComputeBoundsVisitor bounds(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
  blockRoot_->accept(bounds);
  if (isValid(bounds.getBoundingBox()))
    blockRoot_->addChild(viewer::createBoxAxes(bounds.getBoundingBox()).get());
  viewer_->scene()->cameraManipulator()->computeHomePosition(nullptr);
  viewer_->zoomHome();
  QApplication::restoreOverrideCursor();
}

// Replaces the content of pointsGroup_ and returns the extent of the tie points alone, as the
// control points are added after it is measured. If the calibration can't be read it returns an
// invalid box and leaves the group as it was. A null busy means no progress messages, and then
// busyText isn't used.
osg::BoundingBox W_block3dView::loadPointsAndControlPoints(QWidget* busy, QLabel* busyText) {
  const auto say = [&](const QString& text) {
    if (!busy) return;
    busyText->setText(text);
    busy->show();
    // Lets the busy window paint between the long steps. User input is held back so that a click
    // or key can't re-enter the view during loading.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  say(tr("Loading calibration..."));
  KVT::Calib at;
  if (!block_->atData(at, false)) return {};
  say(tr("Creating 3D point cloud..."));
  pointsGroup_->removeChildren(0, pointsGroup_->getNumChildren());
  blockRoot_->removeChild(pointsGroup_.get());
  osg::ref_ptr<osg::Group> cloud = viewer::createTiePointCloud(at, *mapper_);
  cloud->setNodeMask(kPointsMask);
  osg::ComputeBoundsVisitor bounds;
  cloud->accept(bounds);
  pointsGroup_->addChild(cloud.get());
  osg::ref_ptr<osg::Group> controls = viewer::createControlPointSprites(*block_, *mapper_);
  controls->setNodeMask(kPointsMask);
  pointsGroup_->addChild(controls.get());
  blockRoot_->addChild(pointsGroup_.get());
  return bounds.getBoundingBox();
}

void W_block3dView::refreshScene() {
  if (!block_) return;
  // A block taken while it had nothing to draw has no drawing yet, nor the frame its new
  // positions may give it: it is taken again whole.
  if (!camerasNode_) {
    setBlock(block_);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  osg::BoundingBox box;
  // Points come first because their box feeds the camera rebuild. When only the cameras are
  // outdated, box stays invalid and cameraDraw_ keeps the scene box it was given before.
  if (pointsOutdated) {
    box = loadPointsAndControlPoints(nullptr, nullptr);
    pointsOutdated = false;
  }
  if (camerasOutdated) {
    forgetDeletedPhotos();
    blockRoot_->removeChild(camerasNode_.get());
    if (isValid(box)) cameraDraw_->setSceneBox(box);
    camerasNode_ = cameraDraw_->rebuildScene();
    blockRoot_->addChild(camerasNode_.get());
    camerasOutdated = false;
    // The rebuilt drawing shows every photo: the combo box's filter holds again.
    cameraDraw_->showPhotosBasedOnComponent(ui_->pcbSelectComponent->currentIndex());
  }
  QApplication::restoreOverrideCursor();
}

// Gathers the photos still in the block and compares addresses only: the kept pointers may refer
// to destroyed photos and must not be dereferenced here. It has to run before the camera drawing
// is rebuilt.
void W_block3dView::forgetDeletedPhotos() {
  std::set<const MasterKernel::Photo*> photos;
  for (const auto& group : block_->photogroups().list())
    for (const auto& photo : group->photos()) photos.insert(photo.get());
  cameraDraw_->clearHighlight();
  if (hiddenSelection_ && !photos.count(hiddenSelection_)) hiddenSelection_ = nullptr;
  if (selected_ && !photos.count(selected_)) clearPhotoSelection();
}

// Tests a square of 5 by 5 pixels around the position, so thin symbols and single points can be
// hit. x and y are in the viewer's window coordinates, with y growing upwards. The hits are
// ordered by distance, so the first is the nearest; out is left alone when nothing is hit.
bool W_block3dView::pick(float x, float y, unsigned mask,
                         osgUtil::PolytopeIntersector::Intersection& out) {
  osgUtil::PolytopeIntersector::Intersections hits;
  if (!viewer::computePolytopeIntersections(viewer_->scene()->view(), x - 2.5f, y - 2.5f, x + 2.5f,
                                            y + 2.5f, hits, mask) ||
      hits.empty())
    return false;
  out = *hits.begin();
  return true;
}

bool W_block3dView::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&) {
  if (!block_) return false;
  const auto type = ea.getEventType();
  const bool left = ea.getButton() == osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON;
  if (type == osgGA::GUIEventAdapter::PUSH && left) {
    pressX_ = int(ea.getX());
    pressY_ = int(ea.getY());
    pressed_ = true;
  }
  // A release counts as a click only if the pointer moved less than 4 pixels in x and y together.
  // Pressing at (100, 100) and releasing at (102, 101) gives 3 and picks; releasing at (102, 102)
  // gives 4 and is taken as a drag of the camera.
  if (pressed_ && type == osgGA::GUIEventAdapter::RELEASE && left &&
      std::abs(int(ea.getX()) - pressX_) + std::abs(int(ea.getY()) - pressY_) < 4) {
    pressed_ = false;
    osgUtil::PolytopeIntersector::Intersection hit;
    MasterKernel::Photo* photo = nullptr;
    // The selected photo's frustum is masked out, so that it doesn't catch clicks meant for the
    // cameras and points behind it.
    if (!pick(ea.getX(), ea.getY(), ~kFrustumMask, hit)) {
      clearPhotoSelection();
      setInfoText("");
    } else if (cameraDraw_->selectPath(hit.nodePath, photo)) {
      photoPicked(photo);
    } else {
      clearPhotoSelection();
      showReadout(hit);
    }
  }
  if (type == osgGA::GUIEventAdapter::KEYDOWN &&
      ea.getKey() == osgGA::GUIEventAdapter::KEY_Delete) {
    // Deleting asks and rebuilds outside the viewer's event traversal.
    QTimer::singleShot(0, this, &W_block3dView::deleteSelectedPhoto);
  }
  if (type == osgGA::GUIEventAdapter::MOVE || type == osgGA::GUIEventAdapter::SCROLL) {
    pressed_ = false;
    osgUtil::PolytopeIntersector::Intersection hit;
    // Hovering leaves out the clouds as well, as only camera symbols are highlighted; a point in
    // front of a camera doesn't block it.
    if (pick(ea.getX(), ea.getY(), ~(kPointsMask | kFrustumMask), hit))
      cameraDraw_->highlightPath(hit.nodePath);
    else
      cameraDraw_->clearHighlight();
    // Each move or scroll hides the tip and restarts the wait, so a name appears once the pointer
    // has rested for 300 ms.
    toolTipTimer_->start(300);
    toolTip_->hide();
  }
  return false;
}

void W_block3dView::showReadout(const osgUtil::PolytopeIntersector::Intersection& hit) {
  osg::Vec3d point = hit.localIntersectionPoint;
  // The hit is in the coordinates of the drawable; its matrix brings it into the scene's frame.
  if (hit.matrix.valid()) point = point * (*hit.matrix);
  KVT::Vec3 shown{point.x(), point.y(), point.z()};
  if (block_->isGeoreferenced() || block_->hasGeoreferencedControlPoints()) {
    const std::string target = panelSRS_ ? panelSRS_().definition.toStdString() : std::string();
    const viewer::SceneCoordMapper readout(viewer_->scene()->reference(), target);
    // If the conversion gives no result, the scene coordinates are shown instead.
    if (auto target = readout.toTarget(shown)) shown = *target;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%.6f, %.6f, %.6f", shown[0], shown[1], shown[2]);
  setInfoText(text);
}

void W_block3dView::displayNameToolTip() {
  if (!block_) return;
  const QPoint at = ui_->pFrame3d->mapFromGlobal(QCursor::pos());
  osgUtil::PolytopeIntersector::Intersection hit;
  // Qt counts y from the top of the frame and the viewer from the bottom: in a frame 600 high, a
  // cursor at y 100 is picked at 500. The full mask lets control points be named as well as
  // photos.
  if (!pick(at.x(), ui_->pFrame3d->height() - at.y(), ~0u, hit)) return;
  const QString text = pickedItemName(hit.nodePath);
  if (text.isEmpty()) return;
  toolTip_->setText(text.toHtmlEscaped());
  toolTip_->move(at.x() + 15, at.y() + 5);
  const QFontMetrics metrics(toolTip_->font());
  // The width is measured on the unescaped text, because that is what the label displays: "&"
  // takes one character there, not the five of its escaped form.
  toolTip_->resize(metrics.horizontalAdvance(text) + 13, metrics.height() + 10);
  toolTip_->raise();
  toolTip_->show();
}

QString W_block3dView::pickedItemName(const osg::NodePath& path) const {
  if (auto* photo = objectOnPath<MasterKernel::Photo>(path))
    return QString::fromStdString(photo->imagePath.filename().string());
  if (auto* point = objectOnPath<MasterKernel::ControlPoint>(path))
    return QString::fromStdString(point->name);
  return {};
}

// Choice 0 shows every photo, 1 those of component 1 and 2 those of component 0. A selected photo
// that the filter hides is parked in hiddenSelection_ and the panel emptied; it is selected again
// when a later choice shows it and nothing else is selected. For example, a selected photo of
// component 1 is parked by choice 2 and comes back with 0 or 1.
void W_block3dView::showPhotosBasedOnComponent(int choice) {
  if (selected_) {
    if ((selected_->component == 1 && choice == 2) || (selected_->component == 0 && choice == 1)) {
      hiddenSelection_ = selected_;
      selected_ = nullptr;
      cameraDraw_->clearSelection();
      emit detailsPhotoChanged(nullptr);
    }
  } else if (hiddenSelection_) {
    const int component = hiddenSelection_->component;
    if (choice == 0 || (component == 1 && choice == 1) || (component == 0 && choice == 2)) {
      selected_ = hiddenSelection_;
      selectedComponent_ = component;
      cameraDraw_->selectPhoto(selected_);
      hiddenSelection_ = nullptr;
      emit detailsPhotoChanged(selected_);
    }
  }
  cameraDraw_->showPhotosBasedOnComponent(choice);
}

// The box can be used only when both components hold positioned photos, and each call then puts it
// back to 0, all photos. Otherwise it is fixed on the one that has any: 5 photos in component 0
// and none in 1 give index 2, the reverse gives 1, none at all gives 0. A changed index runs
// showPhotosBasedOnComponent through the signal.
void W_block3dView::updateComponentSelector() {
  const auto& groups = block_->photogroups();
  const std::size_t c0 = groups.numPhotosWithCenterInComponent(0);
  const std::size_t c1 = groups.numPhotosWithCenterInComponent(1);
  const bool choice = groups.componentCount() > 1 && c0 > 0 && c1 > 0;
  if (choice)
    ui_->pcbSelectComponent->setCurrentIndex(0);
  else
    ui_->pcbSelectComponent->setCurrentIndex(c0 > 0 ? 2 : c1 > 0 ? 1 : 0);
  ui_->pcbSelectComponent->setEnabled(choice);
  ui_->plblSelectComponent->setEnabled(choice);
}

void W_block3dView::acceptPhotoDetailChange(int fields) {
  if (!block_) return;
  if (fields & (4 | 16)) {
    cameraDraw_->updatePhotoGroupRepresentation(true);
  } else if (fields & (8 | 32)) {
    cameraDraw_->updatePhotoGroupRepresentation(false);
  } else if (fields & 64) {
    cameraDraw_->updatePhotoRepresentation();
    // The photo already carries its new component here, so selectedComponent_, noted at selection,
    // is what reveals a move from 1 to 0. It is updated afterwards so that the next edit doesn't
    // report the same move again.
    if (selected_ && selectedComponent_ == 1 && selected_->component == 0) {
      cameraDraw_->moveSelectedOutOfMainComponent();
      selectedComponent_ = 0;
    }
  }
  updateComponentSelector();
  emit photosChanged();
}

void W_block3dView::acceptCurrentSRSChanged(const SRSDefinition&) {
  // The read-out was in the former system.
  setInfoText("");
}

void W_block3dView::setSelectedPhoto(MasterKernel::Photo* photo) {
  if (!photo) {
    clearPhotoSelection();
    return;
  }
  selected_ = photo;
  selectedComponent_ = photo->component;
  // A photo without a position stays selected (Delete still removes it) with an empty panel.
  emit detailsPhotoChanged(photo->hasPoseCenter() ? photo : nullptr);
  cameraDraw_->selectPhoto(photo->hasPoseCenter() ? photo : nullptr);
}

// Called after CameraDraw::selectPath has found the photo, so only the view's own state and the
// panel are brought in line here; setSelectedPhoto is the way in for selections made outside the
// viewer.
void W_block3dView::photoPicked(MasterKernel::Photo* photo) {
  selected_ = photo;
  selectedComponent_ = photo->component;
  emit detailsPhotoChanged(photo);
  setInfoText("");
}

void W_block3dView::clearPhotoSelection() {
  selected_ = nullptr;
  cameraDraw_->clearSelection();
  emit detailsPhotoChanged(nullptr);
}

void W_block3dView::deleteSelectedPhoto() {
  if (!selected_ || !block_ || !block_->isEditable()) return;
  if (block_->controlPoints().hasMeasurementOnPhoto(selected_->id) &&
      QMessageBox::warning(this, tr("Confirm the deletion of photo"),
                           tr("This photo is referenced in control points.\nDo you really want "
                              "to remove it ?"),
                           QMessageBox::Yes | QMessageBox::Abort) != QMessageBox::Yes)
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The view's pointers are cleared and the symbol removed while the photo still exists. Its owner
  // removes it last, and the pointer must not be used after that.
  MasterKernel::Photo* photo = selected_;
  selected_ = nullptr;
  if (hiddenSelection_ == photo) hiddenSelection_ = nullptr;
  cameraDraw_->removePhoto(photo);
  photo->owner->removePhoto(photo);
  block_->photogroups().removeEmptyPhotogroups();
  block_->cleanTiePoints();
  block_->cleanControlPoints();
  if (block_->photogroups().numPhotosWithCenter() == 0)
    block_->setPositioningLevel(MasterKernel::PositioningLevel::Relative);
  // Removing the photo also cleaned tie points and control points, so the clouds are reloaded. The
  // camera drawing has already lost its symbol through removePhoto and needs no rebuild for it.
  pointsOutdated = true;
  refreshScene();
  emit detailsPhotoChanged(nullptr);
  // Override cursors stack in Qt: refreshScene sets and restores its own, and this restores the
  // one set above. A return added in between would leave the wait cursor on.
  QApplication::restoreOverrideCursor();
  emit photosRemoved();
}

void W_block3dView::suspendRendering(bool suspend) {
  suspended_ = suspend;
  // repaint paints at once instead of queuing, so the frame is redrawn before pauseViewer is told
  // to resume.
  if (!suspend) ui_->pFrame3d->repaint();
  pauseViewer(*viewer_, suspend);
}

}  // namespace lvx::master
