/*
 * Shows a reconstruction in an embedded 3D viewer: tie points, cameras and control points, the
 * axes of its SRS, and, on demand, its region, tiling and surface constraints. setReconstruction()
 * rebinds the scene and its coordinate mappers, then runs the builders, each of which fills its
 * own group. The region, tiling and constraint builders work only while their control selects them
 * and their "built" flag is unset, so switching the control builds what is missing. refresh()
 * clears those flags. Mouse events reach the widget through a relay handler and start a timer that
 * shows tile names.
 */
#include "master/views3d/reconstruction3d_view.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Light>
#include <osg/LightModel>
#include <osg/PolygonOffset>
#include <osgUtil/SmoothingVisitor>
#include <osgUtil/Tessellator>

#include <cmath>

#include "kernel/production/formats/mesh_nodes.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "master/toolkit/wait_cursor.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/embedded_viewer.h"
#include "ui_w_busy.h"
#include "ui_w_reconstruction3dView.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/geometry_builders.h"
#include "viewer/picking.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/scene_helpers.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {

namespace {

// The WGS 84 geocentric system, in which the tie points, cameras and control points are handed to
// the viewer.
constexpr char kEarthCentred[] = "EPSG:4978";
// These three values are compared with the current index of pcbSelectRoiOrTiling, so they must
// follow the order of its items.
constexpr int kRegionItem = 0;
constexpr int kTilingItem = 1;
constexpr int kNoOverlayItem = 2;

using ViewEvents = ViewEventRelay<W_reconstruction3dView>;

osg::Vec3 inScene(const MasterKernel::Reconstruction& reconstruction, double x, double y,
                  double z) {
  // The point is transformed in double precision and only then narrowed: a float keeps about seven
  // significant digits, too few for large map coordinates.
  const KVT::Vec3 p = reconstruction.transformPoint({x, y, z});
  return osg::Vec3(float(p[0]), float(p[1]), float(p[2]));
}

// One extruded polygon: bottom and top faces, closed side walls, both outlines and the vertical
// edges; null for a polygon the view leaves out (no height range, or too few corners).
osg::ref_ptr<osg::Geode> extrudedPolygonGeode(const MasterKernel::Reconstruction& reconstruction,
                                              const MasterKernel::ExtrudedPolygon2d& polygon) {
  if (!polygon.zMin || !polygon.zMax) return nullptr;
  const MasterKernel::Ring& ring = polygon.polygon.outer;
  const auto n = static_cast<unsigned>(ring.size());
  if (n < 3) return nullptr;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  // Vertices 0 to n-1 form the bottom ring and n to 2n-1 the top one. With four corners, 0 to 3
  // are below and 4 to 7 above, and i and n + i share a vertical edge. The index lists below
  // depend on this.
  for (const double z : {*polygon.zMin, *polygon.zMax})
    for (const KVT::Vec2& p : ring) vertices->push_back(inScene(reconstruction, p[0], p[1], z));
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  geometry->setVertexArray(vertices.get());
  geometry->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, 0, int(n)));
  geometry->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, int(n), int(n)));
  // GL_POLYGON is only reliable for convex rings, so both faces are tessellated. This happens
  // before the walls and lines are added, when the geometry holds just the two polygons.
  osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;
  tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_POLYGONS);
  tessellator->setWindingType(osgUtil::Tessellator::TESS_WINDING_ODD);
  tessellator->setTessellationNormal(osg::Vec3(0, 0, 1));
  tessellator->retessellatePolygons(*geometry);

  osg::ref_ptr<osg::DrawElementsUInt> walls = new osg::DrawElementsUInt(GL_TRIANGLE_STRIP);
  // Running to n inclusive closes the strip through i % n. For n = 4 it is 0, 4, 1, 5, 2, 6, 3, 7,
  // 0, 4.
  for (unsigned i = 0; i <= n; ++i) {
    walls->push_back(i % n);
    walls->push_back(n + i % n);
  }
  osg::ref_ptr<osg::DrawElementsUInt> outlines = new osg::DrawElementsUInt(GL_LINE_STRIP);
  // Both rings go into one line strip. For n = 4 it reads 0, 1, 2, 3, 0, 4, 5, 6, 7, 4, and the
  // step from 0 to 4 draws the vertical edge of corner 0.
  for (unsigned i = 0; i <= n; ++i) outlines->push_back(i % n);
  for (unsigned i = 0; i <= n; ++i) outlines->push_back(n + i % n);
  osg::ref_ptr<osg::DrawElementsUInt> edges = new osg::DrawElementsUInt(GL_LINES);
  // Starts at 1 because the outline strip has already drawn the edge at corner 0.
  for (unsigned j = 1; j < n; ++j) {
    edges->push_back(j);
    edges->push_back(n + j);
  }
  geometry->addPrimitiveSet(walls.get());
  geometry->addPrimitiveSet(outlines.get());
  geometry->addPrimitiveSet(edges.get());

  // The faces (as many primitive sets as the tessellation made, and the walls) in the light
  // colour, the two sets of lines in the strong one.
  osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
  // Counted only now, because the number of face sets depends on the tessellation. The outlines
  // and the vertical edges must remain the last two sets: with five sets, 0 to 2 get the light
  // colour, 3 and 4 the strong one.
  const unsigned sets = geometry->getNumPrimitiveSets();
  for (unsigned k = 0; k < sets; ++k)
    colours->push_back(k + 2 < sets ? osg::Vec4(0.95f, 1, 0, 0.2f) : osg::Vec4(0.7f, 1, 0, 0.5f));
  geometry->setColorArray(colours.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
  osgUtil::SmoothingVisitor::smooth(*geometry, osg::PI);
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(geometry.get());
  return geode;
}

}  // namespace

W_reconstruction3dView::W_reconstruction3dView(QWidget* parent, bool vertexBuffers)
    : QWidget(parent), ui_(std::make_unique<Ui::w_reconstruction3dView>()) {
  tiling_ = new osg::Group;
  region_ = new osg::Group;
  atContent_ = new osg::Group;
  axes_ = new osg::Group;
  constraints_ = new osg::Group;
  switch_ = new osg::Switch;
  ui_->setupUi(this);
  setStyleSheet(styleSheet());

  // Comes first, as the mappers, the scene and the signal connections below all need the viewer.
  createViewer();
  viewer::LVXViewerScene& scene = *viewer_->scene();
  srsMapper_ = std::make_unique<viewer::SceneCoordMapper>(scene.reference(), "");
  earthMapper_ = std::make_unique<viewer::SceneCoordMapper>(scene.reference(), kEarthCentred);
  connect(viewer_.data(), &viewer::LVXViewerWidget::mouseLeave, this,
          &W_reconstruction3dView::hideTileNameToolTip);
  // No events are processed here: the OpenGL view needs none before it is shown, and the view is
  // built inside the main window's construction, where they would polish the half-made window.

  setUpScene();
  // Calibration content and axes hang directly under the root and stay shown; the region, the
  // tiling and the constraints are switched on and off by switch_.
  scene.root()->addChild(atContent_.get());
  scene.root()->addChild(axes_.get());
  scene.root()->addChild(switch_.get());
  switch_->addChild(region_.get(), true);
  switch_->addChild(tiling_.get(), false);
  switch_->addChild(constraints_.get(), false);
  // Set before the signal is connected, so that it does not call showHideConstraint() during
  // construction.
  ui_->pcbShowConstraint->setChecked(false);
  connect(ui_->pcbShowConstraint, &QCheckBox::stateChanged, this,
          &W_reconstruction3dView::showHideConstraint);
  // Kept because resizeEvent() removes the text in a narrow window and has to put it back.
  constraintText_ = ui_->pcbShowConstraint->text();
  ui_->pcbSelectRoiOrTiling->setToolTip(ui_->plblSelectRoiOrTiling->text());
  ui_->pcbShowConstraint->setToolTip(constraintText_);

  // The region and the tiles are see-through: blended, drawn after the opaque content and
  // without writing depth, so that they hide nothing. The framebuffer's alpha stays opaque: the
  // desktop composes the view with it, and a blended alpha let what lies behind the window show
  // through where overlays pile up.
  osg::ref_ptr<osg::StateSet> overlays = new osg::StateSet;
  // The second pair of factors applies to alpha: drawing 0.2 over an opaque 1 gives 0.2 + 1 * (1 -
  // 0.2) = 1.
  overlays->setAttributeAndModes(
      new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
  overlays->setRenderBinDetails(14, "RenderBin");
  overlays->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0, 1, false));
  overlays->setAttributeAndModes(new osg::PolygonOffset(1, 1));
  // Region and tiling share one state set, so a later change to it affects both.
  region_->setStateSet(overlays.get());
  tiling_->setStateSet(overlays.get());

  setWhiteLight(scene, {0, 0, 1, 0});

  osg::StateSet* constraintState = constraints_->getOrCreateStateSet();
  constraintState->setMode(GL_LIGHTING, osg::StateAttribute::PROTECTED);
  osg::ref_ptr<osg::LightModel> twoSided = new osg::LightModel;
  twoSided->setTwoSided(true);
  constraintState->setAttribute(twoSided.get());

  connect(ui_->ppbHome, &QPushButton::clicked, viewer_.data(), &viewer::LVXViewerWidget::zoomHome);
  cameraDraw_ = std::make_unique<viewer::CameraDraw>(vertexBuffers);
  connect(ui_->ppbCameraLess, &QPushButton::pressed, cameraDraw_.get(),
          &viewer::CameraDraw::reduceCameraSize);
  connect(ui_->ppbCameraMore, &QPushButton::pressed, cameraDraw_.get(),
          &viewer::CameraDraw::increaseCameraSize);
  connect(ui_->pcbSelectRoiOrTiling, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &W_reconstruction3dView::showRoiOrTiling);

  // The masks separate solid content from translucent overlays. Picks can then skip one kind: the
  // camera manipulator ignores the overlays, and the search for a tile name ignores the solid
  // content.
  atContent_->setNodeMask(kSolidContentMask);
  axes_->setNodeMask(kSolidContentMask);
  constraints_->setNodeMask(kSolidContentMask);
  region_->setNodeMask(kTranslucentOverlayMask);
  tiling_->setNodeMask(kTranslucentOverlayMask);
  // Navigation picks go through the region and tile boxes to the content behind them.
  scene.cameraManipulator()->pickTraversalMask = ~kTranslucentOverlayMask;

  toolTipTimer_ = new QTimer(viewer_);
  toolTipTimer_->setSingleShot(true);
  connect(toolTipTimer_, &QTimer::timeout, this, &W_reconstruction3dView::displayTileNameToolTip);
  // Tile names are shown as written.
  toolTip_ = createViewerToolTip(viewer_, Qt::PlainText);

  handler_ = new ViewEvents(this);
  scene.view()->addEventHandler(handler_.get());
}

// The viewer and the tool tip may already be gone, hence the checks. The handler is told to forget
// this widget before it is removed from the view, so that it does not call back into a
// half-destroyed object.
W_reconstruction3dView::~W_reconstruction3dView() {
  if (toolTip_) toolTip_->hide();
  static_cast<ViewEvents*>(handler_.get())->forget();
  if (viewer_ && viewer_->scene()) {
    viewer_->scene()->view()->removeEventHandler(handler_.get());
    osg::Group* root = viewer_->scene()->root();
    root->removeChild(atContent_.get());
    root->removeChild(axes_.get());
    root->removeChild(switch_.get());
  }
}

void W_reconstruction3dView::createViewer() {
  // Does nothing when there is no viewer yet. What was bound to an old viewer, such as the
  // mappers, the handler and the timer, is set up by the constructor and not here.
  delete viewer_.data();
  viewer_ = embedViewer(ui_->pFrame3d);
  viewer_->scene()->cameraManipulator()->updateCursor = false;
}

void W_reconstruction3dView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The tool bar's width with its texts, taken while they show (they do at first).
  if (fullToolBarWidth_ == 0) fullToolBarWidth_ = ui_->frame_2->layout()->sizeHint().width();
  const bool narrow = ui_->frame_2->width() < fullToolBarWidth_;
  // Whether a label is hidden tells the present state, so nothing is done unless the width crosses
  // the limit. isHidden() reports an explicit hide and so also works before the window is shown.
  if (narrow == ui_->plblCamerasize->isHidden()) return;
  ui_->plblSelectRoiOrTiling->setHidden(narrow);
  ui_->plblCamerasize->setHidden(narrow);
  ui_->pcbShowConstraint->setText(narrow ? QString() : constraintText_);
}

viewer::LVXViewerWidget* W_reconstruction3dView::viewerWidget() const { return viewer_; }

// The scene for the reconstruction's local frame (none without a reconstruction), with the
// mappers bound to it again.
void W_reconstruction3dView::setUpScene() {
  viewer::LVXProject project;
  // Without a reconstruction the project keeps its default SRS and the mappers are left as they
  // are.
  if (reconstruction_) project.srs = reconstruction_->internalSRS();
  viewer::LVXViewerScene& scene = *viewer_->scene();
  scene.setup(project);
  scene.hud()->setLogo(nullptr);
  scene.hud()->setMessage("");
  if (!reconstruction_) return;
  // Has to follow setup(), so that the mappers take the reference the scene has now.
  srsMapper_->reset(scene.reference(), reconstruction_->srs());
  earthMapper_->reset(scene.reference(), kEarthCentred);
}

// Accepts null, which empties the view. The pointer is kept, not owned, so the reconstruction has
// to outlive its display here.
void W_reconstruction3dView::setReconstruction(MasterKernel::Reconstruction* reconstruction) {
  cameraDraw_->reset();
  for (osg::Group* group : {region_.get(), tiling_.get(), atContent_.get(), axes_.get()})
    group->removeChildren(0, group->getNumChildren());
  roiBuilt_ = tilingBuilt_ = constraintsBuilt_ = false;
  reconstruction_ = reconstruction;
  // Back to the region for each reconstruction. The tiling is then built only when the user
  // selects it.
  ui_->pcbSelectRoiOrTiling->setCurrentIndex(kRegionItem);
  if (!reconstruction) {
    constraints_->removeChildren(0, constraints_->getNumChildren());
    return;
  }
  setUpScene();
  // Hidden while the content is replaced: buildAtContent() processes events, and the viewer should
  // not be painted half filled.
  viewer_->hide();
  {
    WaitCursor wait;
    // Brings the tiles up to date before any builder reads them.
    reconstruction->updateLayout();
    ui_->pfShowConstraint->setEnabled(!reconstruction->constraints().empty());
    // With the box unchecked, buildConstraints() returns at once. Meshes of the previous
    // reconstruction may stay in the group, but the switch hides them, and the next build removes
    // them.
    ui_->pcbShowConstraint->setChecked(false);
    buildAtContent();
    buildRoi();
    buildTiling();
    buildConstraints();
    buildSrsAxes();
    // Last, because the home position is computed from what the scene contains.
    goHome();
  }
  viewer_->show();
}

void W_reconstruction3dView::goHome() {
  viewer_->scene()->cameraManipulator()->computeHomePosition(nullptr);
  viewer_->zoomHome();
}

// Rebuilds only the overlay now selected, and the constraints if they are shown. The others have
// lost their flag and are rebuilt when the user switches to them.
void W_reconstruction3dView::refresh() {
  roiBuilt_ = tilingBuilt_ = constraintsBuilt_ = false;
  if (reconstruction_) reconstruction_->updateLayout();
  buildRoi();
  buildTiling();
  buildConstraints();
  // The axes and the calibration content are positioned through the mappers, so after a change of
  // SRS they are built again, and the camera goes home because its old position no longer fits.
  if (srsChanged_ && reconstruction_) {
    srsMapper_->reset(viewer_->scene()->reference(), reconstruction_->srs());
    buildSrsAxes();
    buildAtContent();
    srsChanged_ = false;
    goHome();
  }
}

// Only the scene and the mappers change here. The content keeps its old coordinates until
// refresh() sees the flag and builds it again.
void W_reconstruction3dView::onSrsChanged() {
  srsChanged_ = true;
  if (reconstruction_ && viewer_) setUpScene();
}

void W_reconstruction3dView::showRoiOrTiling(int index) {
  switch (index) {
    case kRegionItem:
      // Built before it is switched on; this costs nothing when the region is already up to date.
      buildRoi();
      switch_->setChildValue(region_.get(), true);
      switch_->setChildValue(tiling_.get(), false);
      break;
    case kTilingItem:
      buildTiling();
      switch_->setChildValue(region_.get(), false);
      switch_->setChildValue(tiling_.get(), true);
      break;
    case kNoOverlayItem:
      switch_->setChildValue(region_.get(), false);
      switch_->setChildValue(tiling_.get(), false);
      break;
    default:
      break;
  }
  if (index >= kRegionItem && index <= kNoOverlayItem &&
      ui_->pcbSelectRoiOrTiling->currentIndex() != index) {
    // The signal is blocked because it would call this method a second time.
    const QSignalBlocker quiet(ui_->pcbSelectRoiOrTiling);
    ui_->pcbSelectRoiOrTiling->setCurrentIndex(index);
  }
}

// Unlike the overlays it has no "built" flag: each call loads and builds again, with a small
// window that reports progress. That window is a local, so it closes on every return.
void W_reconstruction3dView::buildAtContent() {
  atContent_->removeChildren(0, atContent_->getNumChildren());
  if (!reconstruction_) return;
  QWidget busy(this, Qt::Window | Qt::CustomizeWindowHint);
  Ui::w_busy busyForm;
  busyForm.setupUi(&busy);
  busy.setWindowTitle(QApplication::applicationName());
  busyForm.plblText->setText(tr("Loading calibration..."));
  busy.show();
  // Lets the busy window appear before the long load. User input is left out, so no click can
  // start another action in the middle of it.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  MasterKernel::Block* block = reconstruction_->parentBlock();
  KVT::Calib at;
  // Without a block or its calibration data the group simply stays empty.
  if (!block || !block->atData(at, true)) return;
  busyForm.plblText->setText(tr("Creating 3D point cloud..."));
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  atContent_->addChild(viewer::createTiePointCloud(at, *earthMapper_).get());
  // The block and the mapper have to be set before buildScene() creates the cameras from them.
  cameraDraw_->setBlock(block, earthMapper_.get(), viewer::Uniform);
  atContent_->addChild(cameraDraw_->buildScene().get());
  atContent_->addChild(viewer::createControlPointSprites(*block, *earthMapper_).get());
}

// Does its work only when the region is selected and not yet built. Without a reconstruction it
// empties the group instead, whatever the flag says.
void W_reconstruction3dView::buildRoi() {
  if (!reconstruction_) {
    region_->removeChildren(0, region_->getNumChildren());
    return;
  }
  if (roiBuilt_ || ui_->pcbSelectRoiOrTiling->currentIndex() != kRegionItem) return;
  WaitCursor wait;
  region_->removeChildren(0, region_->getNumChildren());
  // Polygons without a height range or with fewer than three corners yield null and are left out.
  for (const MasterKernel::ExtrudedPolygon2d& polygon : reconstruction_->roi().polygons)
    if (osg::ref_ptr<osg::Geode> geode = extrudedPolygonGeode(*reconstruction_, polygon))
      region_->addChild(geode.get());
  roiBuilt_ = true;
}

void W_reconstruction3dView::buildTiling() {
  if (!reconstruction_) {
    tiling_->removeChildren(0, tiling_->getNumChildren());
    return;
  }
  if (tilingBuilt_ || ui_->pcbSelectRoiOrTiling->currentIndex() != kTilingItem) return;
  WaitCursor wait;
  tiling_->removeChildren(0, tiling_->getNumChildren());
  const int count = reconstruction_->tileCount();
  for (int index = 0; index < count; ++index) {
    MasterKernel::InternalTile& tile = reconstruction_->tile(index);
    const MasterKernel::OptionalBox box = tile.box();
    // A box that lacks a limit cannot be drawn, and its limits must not be dereferenced below.
    if (!box.isComplete()) continue;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    // Four corners go round the bottom and then four round the top in the same direction, so
    // corner i + 4 lies above corner i.
    for (const double z : {*box.ZMin, *box.ZMax}) {
      corners->push_back(inScene(*reconstruction_, *box.XMin, *box.YMin, z));
      corners->push_back(inScene(*reconstruction_, *box.XMax, *box.YMin, z));
      corners->push_back(inScene(*reconstruction_, *box.XMax, *box.YMax, z));
      corners->push_back(inScene(*reconstruction_, *box.XMin, *box.YMax, z));
    }
    osg::ref_ptr<osg::Geode> geode = viewer::createBoxGeode(corners.get(), {1, 1, 1, 0.2f});
    // displayTileNameToolTip() finds the tile through this pointer. It refers to a tile of the
    // reconstruction, so the group must be emptied or rebuilt when the tiles are replaced.
    geode->setUserData(new viewer::UserDataInfo<MasterKernel::InternalTile>(&tile));
    tiling_->addChild(geode.get());
  }
  tilingBuilt_ = true;
}

// The meshes are loaded on demand, the first time the box is checked after a change. A mesh that
// does not load, or yields no node, is skipped without affecting the rest.
void W_reconstruction3dView::buildConstraints() {
  if (!reconstruction_) {
    constraints_->removeChildren(0, constraints_->getNumChildren());
    return;
  }
  if (constraintsBuilt_ || !ui_->pcbShowConstraint->isChecked()) return;
  WaitCursor wait;
  const osg::Vec4 front = viewer::colourOf("FF8F4A", 1);
  const osg::Vec4 back = viewer::colourOf("A84203", 1);
  constraints_->removeChildren(0, constraints_->getNumChildren());
  for (const auto& constraint : reconstruction_->constraints().items)
    for (MasterKernel::SurfaceConstraintMesh& mesh : constraint->meshes)
      if (const KVT::Mesh* loaded = mesh.mesh())
        if (osg::ref_ptr<osg::Geode> node = KVT::meshToNode(*loaded, front, back))
          constraints_->addChild(node.get());
  constraintsBuilt_ = true;
}

// The check box has its new state when the signal arrives, so checking it builds the meshes before
// they are shown, and unchecking it only hides them.
void W_reconstruction3dView::showHideConstraint(int state) {
  buildConstraints();
  switch_->setChildValue(constraints_.get(), state == Qt::Checked);
}

// The axes are laid out along the bounding box of the region, so there are none without polygons
// or with an incomplete box. srsMapper_ must already be bound to the current SRS.
void W_reconstruction3dView::buildSrsAxes() {
  axes_->removeChildren(0, axes_->getNumChildren());
  if (!reconstruction_) return;
  WaitCursor wait;
  const MasterKernel::ROI roi = reconstruction_->roi();
  if (!roi.hasPolygons()) return;
  const MasterKernel::OptionalBox box = roi.boundingBox();
  if (box.isComplete())
    axes_->addChild(viewer::createSrsAxes(*reconstruction_, box, *srsMapper_).get());
}

bool W_reconstruction3dView::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&) {
  const auto type = ea.getEventType();
  if ((type == osgGA::GUIEventAdapter::MOVE || type == osgGA::GUIEventAdapter::SCROLL) &&
      ui_->pcbSelectRoiOrTiling->currentIndex() == kTilingItem) {
    // Each move restarts the 300 ms, so a name appears only once the mouse has rested that long.
    toolTipTimer_->start(300);
    toolTip_->hide();
  }
  return false;
}

void W_reconstruction3dView::displayTileNameToolTip() {
  // Checked again, because the selection may have changed while the timer was running.
  if (ui_->pcbSelectRoiOrTiling->currentIndex() != kTilingItem) return;
  const QPoint at = ui_->pFrame3d->mapFromGlobal(QCursor::pos());
  osgUtil::LineSegmentIntersector::Intersections hits;
  // Qt counts y downwards from the top, the scene upwards from the bottom: in a frame 400 high, y
  // = 100 becomes 300. Solid content is masked out, so a tile is found even behind the model.
  if (!viewer::computeIntersectionsStereo(viewer_->scene()->view(), float(at.x()),
                                          float(ui_->pFrame3d->height() - at.y()), hits,
                                          ~kSolidContentMask) ||
      hits.empty())
    return;
  osg::Node* node = viewer::findInternalTileNode(hits.begin()->nodePath);
  if (!node) return;
  auto* info = dynamic_cast<viewer::UserDataInfo<MasterKernel::InternalTile>*>(node->getUserData());
  if (!info || !info->object) return;
  const QString name = QString::fromStdString(info->object->name());
  toolTip_->setText(name);
  toolTip_->move(at.x() + 15, at.y() + 5);
  const QFontMetrics metrics(toolTip_->font());
  // The size follows the text, with a margin: a name 80 wide and 16 high gives a tool tip of 93 by
  // 26.
  toolTip_->resize(metrics.horizontalAdvance(name) + 13, metrics.height() + 10);
  toolTip_->raise();
  toolTip_->show();
}

void W_reconstruction3dView::hideTileNameToolTip() { toolTip_->hide(); }

// Hides the tool tip when rendering stops, since it would otherwise stay over a still picture, and
// repaints the frame when rendering resumes.
void W_reconstruction3dView::suspendRendering(bool suspend) {
  suspended_ = suspend;
  if (suspend)
    toolTip_->hide();
  else
    ui_->pFrame3d->repaint();
  pauseViewer(*viewer_, suspend);
}

}  // namespace lvx::master
