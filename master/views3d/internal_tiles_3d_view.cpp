/*
 * Runs a modal dialog in which the tiles of one reconstruction are viewed, tagged and picked. The
 * constructor builds the widgets, actions and empty scene groups once; selectTiles fills them for
 * a reconstruction, and accept or reject ends the session through releaseScene, which empties them
 * for the next one. The entries in edits_ point into the reconstruction's own tile list, so
 * checkLayout compares the two before the tiles are used. Cameras and constraints are built when
 * first shown and afterwards only switched on or off. The open_ flag keeps the viewer's pauses and
 * resumes paired.
 */
#include "master/views3d/internal_tiles_3d_view.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <osg/BlendFunc>
#include <osg/Depth>
#include <osg/Light>
#include <osg/LineWidth>
#include <osg/Material>
#include <osg/PolygonOffset>
#include <osg/TexEnvCombine>
#include <osgText/Text>

#include "kernel/production/formats/mesh_nodes.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "master/toolkit/delegates.h"
#include "master/toolkit/message_box.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/embedded_viewer.h"
#include "ui_dlg_internalTiles3dView.h"
#include "ui_w_busy.h"
#include "viewer/camera_draw.h"
#include "viewer/camera_manipulator.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/scene_helpers.h"
#include "viewer/scene_hud.h"
#include "viewer/tag_icon.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {

namespace {

// WGS 84 as earth-centred X, Y, Z in metres, the system given to geocentricMapper_.
constexpr char kEarthCentred[] = "EPSG:4978";

using DialogEvents = ViewEventRelay<Dlg_internalTiles3dView>;

// PROTECTED keeps the mode off even below a parent that sets it with OVERRIDE.
constexpr auto kProtectedOff = osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED;

// Takes out the children but keeps the group itself, so its place in the scene, its mask and its
// state stay valid. A null group is accepted.
void emptyGroup(osg::Group* group) {
  if (group) group->removeChildren(0, group->getNumChildren());
}

}  // namespace

// The order matters here: setupUi makes the frame that createViewer fills, buildActions connects
// to both viewer_ and cameraDraw_, and buildStateSets takes a shader program from the viewer's
// scene.
Dlg_internalTiles3dView::Dlg_internalTiles3dView(QWidget* parent, bool gpuCapable)
    : QDialog(parent,
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint),
      ui_(std::make_unique<Ui::dlg_internalTiles3dView>()),
      gpuCapable_(gpuCapable) {
  ui_->setupUi(this);
  setStyleSheet(styleSheet());
  setModal(true);

  tilesRoot_ = new osg::Group;
  pointCloudGroup_ = new osg::Group;
  constraintsGroup_ = new osg::Group;
  camerasGroup_ = new osg::Group;
  axesGroup_ = new osg::Group;
  overlaySwitch_ = new osg::Switch;

  createViewer();
  viewer::LVXViewerScene& scene = *viewer_->scene();
  reconstructionMapper_ = std::make_unique<viewer::SceneCoordMapper>(scene.reference(), "");
  geocentricMapper_ = std::make_unique<viewer::SceneCoordMapper>(scene.reference(), kEarthCentred);
  connect(viewer_.data(), &viewer::LVXViewerWidget::mouseLeave, this,
          &Dlg_internalTiles3dView::unsetTileMouseOver);

  cameraDraw_ = std::make_unique<viewer::CameraDraw>(gpuCapable_);
  buildActions();
  // The lower pane gets 120 pixels and the upper one the rest: a dialog 700 high asks for 580 and
  // 120.
  ui_->pSplitter->setSizes({height() - 120, 120});
  ui_->pFrame3d->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_->pFrame3d, &QWidget::customContextMenuRequested, this,
          &Dlg_internalTiles3dView::tileContextMenu);
  // With NoContextMenu Qt leaves the request to the parent widget, here pFrame3d, whose signal is
  // connected above. Another policy on the viewer could keep tileContextMenu from being called.
  viewer_->setContextMenuPolicy(Qt::NoContextMenu);

  setWhiteLight(scene, {0, 1, 1, 0});
  handler_ = new DialogEvents(this);
  scene.view()->addEventHandler(handler_.get());

  // Boxes, points, symbols and axes show in their own colours: the embedded view lights
  // everything, and lit they come out black. Models carry their own state below.
  for (osg::Group* group : {axesGroup_.get(), static_cast<osg::Group*>(overlaySwitch_.get())})
    group->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF |
                                                           osg::StateAttribute::OVERRIDE |
                                                           osg::StateAttribute::PROTECTED);
  axesGroup_->setNodeMask(kMaskOverlay);
  overlaySwitch_->setNodeMask(kMaskOverlay);
  // The tiles carry the visible, picking and navigation bits together, so one subtree can serve
  // drawing, tile picking and camera movement, each traversal testing its own bit.
  tilesRoot_->setNodeMask(kMaskVisible | kMaskModelPick | kMaskTilePick | kMaskNavigation);
  scene.root()->addChild(axesGroup_.get());
  scene.root()->addChild(overlaySwitch_.get());
  scene.root()->addChild(tilesRoot_.get());
  // Each overlay starts switched off. displayConstraints and displayCameras later change the value
  // of their own child, so the groups need not be added or removed.
  overlaySwitch_->addChild(pointCloudGroup_.get(), false);
  overlaySwitch_->addChild(constraintsGroup_.get(), false);
  overlaySwitch_->addChild(camerasGroup_.get(), false);
  // The camera draws just the nodes whose mask shares a bit with kMaskVisible, while the
  // manipulator's picks below go by kMaskNavigation. A node meant for both needs both bits.
  scene.view()->getCamera()->setCullMask(kMaskVisible);
  scene.cameraManipulator()->pickTraversalMask = kMaskNavigation;

  buildStateSets();
  constraintsGroup_->setStateSet(constraintsState_.get());

  // Filled before connectPanel(true): adding the first item changes the combo's current text,
  // which would otherwise call editTag while no tile is loaded.
  fillTagCombo();
  description_ = new TextEdit(this);
  description_->setObjectName("descriptionEditor");
  description_->setMaximumHeight(50);
  description_->setAcceptRichText(false);
  ui_->layoutDescriptionTextEdit->addWidget(description_);
  connectPanel(true);

  statusBar_ = new QStatusBar(this);
  statusBar_->setSizeGripEnabled(false);
  messageLabel_ = new QLabel(statusBar_);
  messageLabel_->setObjectName("messageLabel");
  countLabel_ = new QLabel(statusBar_);
  countLabel_->setObjectName("countLabel");
  // Stretch 1 gives the message the spare width; the count is a permanent widget, which stays at
  // the right and is not covered by temporary messages.
  statusBar_->addWidget(messageLabel_, 1);
  statusBar_->addPermanentWidget(countLabel_);
  ui_->statusBarLayout->addWidget(statusBar_);

  connect(ui_->pbbox, &QDialogButtonBox::accepted, this, &Dlg_internalTiles3dView::accept);
  connect(ui_->pbbox, &QDialogButtonBox::rejected, this, &Dlg_internalTiles3dView::reject);
  ui_->plblWarningProductionObsolete->hide();
  updateSelectionPanel();
}

// The view may hold its own reference to the handler, so the handler can outlive the dialog. It is
// told to forget the dialog first; from then on its handle returns false instead of calling into a
// destroyed object.
Dlg_internalTiles3dView::~Dlg_internalTiles3dView() {
  static_cast<DialogEvents*>(handler_.get())->forget();
  // The viewer or its scene can be gone by now. If they remain, the handler and the three top
  // groups are detached, which also takes the overlay's children out of the scene.
  if (viewer_ && viewer_->scene()) {
    viewer::LVXViewerScene& scene = *viewer_->scene();
    scene.view()->removeEventHandler(handler_.get());
    scene.root()->removeChild(axesGroup_.get());
    scene.root()->removeChild(overlaySwitch_.get());
    scene.root()->removeChild(tilesRoot_.get());
  }
}

// Leaves the viewer embedded but paused once. The first selectTiles undoes that pause through
// activateRendering(true), so nothing is drawn before there is a reconstruction to show.
void Dlg_internalTiles3dView::createViewer() {
  viewer_ = embedViewer(ui_->pFrame3d);
  viewer::LVXViewerScene& scene = *viewer_->scene();
  viewer::LVXViewerRenderingManipulator* rendering = scene.renderingManipulator();
  // The w and t keys are shortcuts of the Wireframe and Texture actions in this dialog; handled by
  // the viewer too, one press could act twice.
  for (const int key : {'p', 'w', 't'}) rendering->disableKey(key);
  viewer::LVXViewerCameraManipulator* manipulator = scene.cameraManipulator();
  // OSG has separate bits for the left and right Ctrl keys, so both are named.
  manipulator->addIgnoredModifiers(osgGA::GUIEventAdapter::MODKEY_LEFT_CTRL |
                                   osgGA::GUIEventAdapter::MODKEY_RIGHT_CTRL);
  manipulator->updateCursor = true;
  pauseViewer(*viewer_, true);
}

viewer::LVXViewerWidget* Dlg_internalTiles3dView::viewerWidget() const { return viewer_; }

// The display actions connect to triggered, which Qt emits for a user's choice but not for
// setChecked. This lets releaseScene clear the check marks without running the display slots on a
// scene already emptied.
void Dlg_internalTiles3dView::buildActions() {
  QMenuBar* menuBar = new QMenuBar(this);
  // At least 20 pixels: a fixed 20 hides the menus behind the overflow arrow in this style.
  menuBar->setMinimumHeight(20);
  // A QDialog has no menu bar of its own; its layout reserves the space above the contents.
  layout()->setMenuBar(menuBar);

  QMenu* file = menuBar->addMenu(tr("File"));
  saveAction_ = file->addAction(QIcon(":/LVXMaster/save.png"), tr("Save"));
  saveAction_->setShortcut(QKeySequence(tr("Ctrl+S")));
  saveAction_->setEnabled(false);
  connect(saveAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::saveTagsModifications);
  file->addSeparator();
  QAction* exit = file->addAction(tr("Exit"));
  exit->setShortcut(QKeySequence(tr("Ctrl+Q")));
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* select = menuBar->addMenu(tr("Select"));
  QAction* all = select->addAction(tr("Select all"));
  all->setShortcut(QKeySequence(tr("Ctrl+A")));
  connect(all, &QAction::triggered, this, &Dlg_internalTiles3dView::selectAllTiles);
  QAction* none = select->addAction(tr("Deselect"));
  none->setShortcut(QKeySequence(tr("Ctrl+D")));
  // clearTileSelection is overloaded, and the empty qOverload picks the version without arguments.
  connect(none, &QAction::triggered, this,
          qOverload<>(&Dlg_internalTiles3dView::clearTileSelection));
  connect(select->addAction(tr("Invert selection")), &QAction::triggered, this,
          &Dlg_internalTiles3dView::invertSelection);
  select->addSeparator();
  tagsMenu_ = select->addMenu(tr("Add tagged tiles to selection"));
  // No entries are added here: the slot runs each time the menu is about to open, as does the one
  // for the retouching levels below.
  connect(tagsMenu_, &QMenu::aboutToShow, this, &Dlg_internalTiles3dView::showMenuSelectByTags);
  retouchingMenu_ = select->addMenu(tr("Add retouching level to selection"));
  connect(retouchingMenu_, &QMenu::aboutToShow, this,
          &Dlg_internalTiles3dView::showMenuSelectByRetouchingLevel);
  QMenu* load = select->addMenu(tr("Load selection"));
  loadKmlAction_ = load->addAction(tr("Load from KML file..."));
  connect(loadKmlAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::selectTilesFromKML);
  connect(load->addAction(tr("Load from tile selection file...")), &QAction::triggered, this,
          &Dlg_internalTiles3dView::selectTilesFromTxt);
  QMenu* save = select->addMenu(tr("Save selection"));
  saveKmlAction_ = save->addAction(tr("Save to KML file..."));
  connect(saveKmlAction_, &QAction::triggered, this,
          &Dlg_internalTiles3dView::exportTilesSelectionToKML);
  connect(save->addAction(tr("Save to tile selection file...")), &QAction::triggered, this,
          &Dlg_internalTiles3dView::exportTilesSelectionToTxt);

  QMenu* display = menuBar->addMenu(tr("Display"));
  tagsAction_ = display->addAction(QIcon(":/LVXMaster/tags.png"), tr("Tags"));
  tagsAction_->setCheckable(true);
  connect(tagsAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::displayTags);
  tilingAction_ = display->addAction(QIcon(":/LVXMaster/tileSelection.png"), tr("Tiling"));
  tilingAction_->setCheckable(true);
  connect(tilingAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::displayTiling);
  constraintsAction_ = display->addAction(QIcon(":/LVXMaster/surfaceConstraints.png"),
                                          tr("Reconstruction constraints"));
  constraintsAction_->setCheckable(true);
  connect(constraintsAction_, &QAction::triggered, this,
          &Dlg_internalTiles3dView::displayConstraints);
  camerasAction_ = display->addAction(QIcon(":/LVXMaster/camera_more.png"), tr("Cameras"));
  camerasAction_->setCheckable(true);
  connect(camerasAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::displayCameras);
  display->addSeparator();
  modelMenu_ = display->addMenu(tr("3D model"));
  modelGroup_ = new QActionGroup(this);
  // One model at a time: checking an action of this group unchecks the one checked before, and
  // displayModel receives the one chosen.
  modelGroup_->setExclusive(true);
  pointCloudAction_ = modelMenu_->addAction(tr("Point cloud"));
  pointCloudAction_->setCheckable(true);
  modelGroup_->addAction(pointCloudAction_);
  connect(modelGroup_, &QActionGroup::triggered, this, &Dlg_internalTiles3dView::displayModel);
  display->addSeparator();
  textureAction_ = display->addAction(QIcon(":/LVXMaster/texture.png"), tr("Texture"));
  textureAction_->setShortcut(QKeySequence(tr("t")));
  textureAction_->setCheckable(true);
  // Texture starts on, the same default that releaseScene restores between sessions.
  textureAction_->setChecked(true);
  connect(textureAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::toggleTexture);
  wireframeAction_ = display->addAction(QIcon(":/LVXMaster/wireframe.png"), tr("Wireframe"));
  wireframeAction_->setShortcut(QKeySequence(tr("w")));
  wireframeAction_->setCheckable(true);
  connect(wireframeAction_, &QAction::triggered, this, &Dlg_internalTiles3dView::toggleWireframe);
  display->addSeparator();
  connect(display->addAction(tr("Tag statistics...")), &QAction::triggered, this,
          &Dlg_internalTiles3dView::showStats);

  QToolBar* toolBar = new QToolBar(ui_->pfToolBar);
  ui_->pfToolBar->layout()->addWidget(toolBar);
  QAction* home = toolBar->addAction(QIcon(":/LVXMaster/viewer/home.png"), tr("Home"));
  home->setShortcut(QKeySequence(tr("Home")));
  connect(home, &QAction::triggered, viewer_.data(), &viewer::LVXViewerWidget::zoomHome);
  toolBar->addSeparator();
  // A QActionGroup is exclusive by default, so orbit and hand act as a pair of radio buttons.
  QActionGroup* navigation = new QActionGroup(this);
  orbitAction_ = toolBar->addAction(QIcon(":/LVXMaster/viewer/orbit.png"), tr("Orbit navigation"));
  orbitAction_->setCheckable(true);
  orbitAction_->setChecked(true);
  handAction_ = toolBar->addAction(QIcon(":/LVXMaster/viewer/hand.png"), tr("Hand navigation"));
  handAction_->setCheckable(true);
  navigation->addAction(orbitAction_);
  navigation->addAction(handAction_);
  connect(navigation, &QActionGroup::triggered, this,
          &Dlg_internalTiles3dView::navigationModeChanged);
  toolBar->addSeparator();
  // The very same action objects as in the Display menu, so the check marks and enabled states of
  // menu and tool bar cannot differ.
  toolBar->addAction(textureAction_);
  toolBar->addAction(wireframeAction_);
  toolBar->addSeparator();
  toolBar->addAction(tagsAction_);
  toolBar->addAction(tilingAction_);
  toolBar->addSeparator();
  toolBar->addAction(constraintsAction_);
  toolBar->addSeparator();
  toolBar->addWidget(new QLabel(tr("Camera size"), toolBar));
  reduceCameraAction_ =
      toolBar->addAction(QIcon(":/LVXMaster/camera_less.png"), tr("Reduce camera size"));
  // Camera sizes can be changed only while cameras are shown; displayCameras enables and disables
  // both buttons.
  reduceCameraAction_->setEnabled(false);
  connect(reduceCameraAction_, &QAction::triggered, cameraDraw_.get(),
          &viewer::CameraDraw::reduceCameraSize);
  increaseCameraAction_ =
      toolBar->addAction(QIcon(":/LVXMaster/camera_more.png"), tr("Increase camera size"));
  increaseCameraAction_->setEnabled(false);
  connect(increaseCameraAction_, &QAction::triggered, cameraDraw_.get(),
          &viewer::CameraDraw::increaseCameraSize);
}

// Prepares the shared states once, so that many nodes can use one object. baseState_ comes first
// because the others merge it, directly or through blendState_, to stay unlit.
void Dlg_internalTiles3dView::buildStateSets() {
  baseState_ = new osg::StateSet;
  baseState_->setMode(GL_LIGHTING, kProtectedOff);

  constraintsState_ = new osg::StateSet;
  // The negative factor moves faces that slope away from the eye nearer in depth, so constraints
  // show over a model surface lying in the same place.
  constraintsState_->setAttributeAndModes(new osg::PolygonOffset(-5, 1));
  constraintsState_->merge(*baseState_);

  blendState_ = new osg::StateSet;
  blendState_->setMode(GL_BLEND, osg::StateAttribute::ON);
  // The same factors serve colour and alpha: a source with alpha 0.25 gives a quarter of itself
  // plus three quarters of what is already drawn.
  blendState_->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                                       GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
  // Bin 14 comes after OSG's usual opaque bin 0 and transparent bin 10, and draws from back to
  // front, as blending needs.
  blendState_->setRenderBinDetails(14, "DepthSortedBin");
  blendState_->merge(*baseState_);

  // Thin and thick lines differ just in width, 1 against 2 pixels; blending and the unlit mode
  // come from blendState_.
  thinLineState_ = new osg::StateSet;
  thinLineState_->setAttributeAndModes(new osg::LineWidth(1));
  thinLineState_->merge(*blendState_);
  thickLineState_ = new osg::StateSet;
  thickLineState_->setAttributeAndModes(new osg::LineWidth(2));
  thickLineState_->merge(*blendState_);

  untexturedState_ = new osg::StateSet;
  viewer::applyUntexturedState(*untexturedState_);
  // The program belongs to the viewer's rendering manipulator and is shared here, so this needs
  // the scene that createViewer made.
  untexturedState_->setAttributeAndModes(
      viewer_->scene()->renderingManipulator()->faceNormalProgram(), osg::StateAttribute::ON);
  texturedState_ = new osg::StateSet;
  texturedState_->merge(*baseState_);
  wireframeState_ = new osg::StateSet;
  viewer::applyWireframeOverlayState(*wireframeState_);

  // Outdated tiles are grey. Models are drawn unlit, where a material alone changes nothing: the
  // texture is also mixed three quarters into the same grey. Both win over the surface's own
  // textured or untextured state above them.
  constexpr auto kForced =
      osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
  outdatedState_ = new osg::StateSet;
  osg::ref_ptr<osg::Material> grey = new osg::Material;
  grey->setAmbient(osg::Material::FRONT_AND_BACK, {0.5f, 0.5f, 0.5f, 1});
  grey->setDiffuse(osg::Material::FRONT_AND_BACK, {0.5f, 0.5f, 0.5f, 1});
  outdatedState_->setAttributeAndModes(grey.get(), kForced);
  osg::ref_ptr<osg::TexEnvCombine> mix = new osg::TexEnvCombine;
  // One constant holds both the grey and, in its alpha, the weight of the mix.
  mix->setConstantColor({0.5f, 0.5f, 0.5f, 0.75f});
  // INTERPOLATE computes source0 * weight + source1 * (1 - weight). A texture value of 0.9 becomes
  // 0.5 * 0.75 + 0.9 * 0.25 = 0.6; white ends at 0.625 and black at 0.375, so the picture stays
  // faintly readable.
  mix->setCombine_RGB(osg::TexEnvCombine::INTERPOLATE);
  mix->setSource0_RGB(osg::TexEnvCombine::CONSTANT);
  mix->setSource1_RGB(osg::TexEnvCombine::TEXTURE);
  mix->setSource2_RGB(osg::TexEnvCombine::CONSTANT);
  mix->setOperand2_RGB(osg::TexEnvCombine::SRC_ALPHA);
  outdatedState_->setTextureAttribute(0, mix.get(), kForced);
  outdatedState_->merge(*blendState_);
}

// Rows and tag types are not numbered alike: type 0 is row 0, the separator takes row 1, and type
// k from 1 on is row k + 1, so type 1 is row 2. The list of types must hold at least one.
void Dlg_internalTiles3dView::fillTagCombo() {
  QComboBox* combo = ui_->pcbTagEdition;
  const auto& types = tileTagTypes();
  combo->addItem(types[0].name);
  combo->insertSeparator(1);
  for (std::size_t k = 1; k < types.size(); ++k)
    combo->addItem(viewer::tagIcon(types[k].colour), types[k].name);
  combo->setFixedWidth(100);
  // setItemDelegate does not take ownership, so the combo is also made the delegate's parent and
  // deletes it.
  combo->setItemDelegate(new CustomSeparatorComboBoxDelegate(combo));
}

// Calls must alternate between on and off. Connecting twice would run each edit twice, since Qt
// keeps duplicate connections. While off, code can change the panel's widgets without that
// counting as an edit of the tiles.
void Dlg_internalTiles3dView::connectPanel(bool on) {
  if (on) {
    connect(ui_->pcbTagEdition, &QComboBox::currentTextChanged, this,
            qOverload<const QString&>(&Dlg_internalTiles3dView::editTag));
    connect(description_, &TextEdit::editionFinished, this,
            &Dlg_internalTiles3dView::editDescription);
  } else {
    // The signal and the overload must match those connected above, or the connection stays.
    disconnect(ui_->pcbTagEdition, &QComboBox::currentTextChanged, this,
               qOverload<const QString&>(&Dlg_internalTiles3dView::editTag));
    disconnect(description_, &TextEdit::editionFinished, this,
               &Dlg_internalTiles3dView::editDescription);
  }
}

// Searches all descendants and returns the first action whose text is equal, or null when there is
// none. The texts are translated, so the caller has to pass the translated form.
QAction* Dlg_internalTiles3dView::action(const QString& text) const {
  for (QAction* a : findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

bool Dlg_internalTiles3dView::showsPointCloud() const { return pointCloudAction_->isChecked(); }

// Other keys end here, as the base class is not called. QDialog turns close() into reject(), so
// unsaved changes are still asked about, and the dialog stays open if that is refused.
void Dlg_internalTiles3dView::keyPressEvent(QKeyEvent* event) {
  // Return must not press OK: only Escape reaches the dialog, and it closes through close().
  if (event->key() == Qt::Key_Escape) close();
}

// Each call adds or removes one pause, so callers must pair them; selectTiles and releaseScene do
// so through open_.
void Dlg_internalTiles3dView::activateRendering(bool on) {
  if (!viewer_) return;
  // repaint() paints at once, unlike update(), so the frame is drawn before the viewer appears
  // over it.
  if (on) ui_->pFrame3d->repaint();
  pauseViewer(*viewer_, !on);
}

// Both buttons drive one flag: hand checked sets it to true, orbit checked to !true, that is
// false. Any other action leaves it alone.
void Dlg_internalTiles3dView::navigationModeChanged(QAction* action) {
  viewer::LVXViewerCameraManipulator* manipulator = viewer_->scene()->cameraManipulator();
  if (action == handAction_)
    manipulator->handNavigation = action->isChecked();
  else if (action == orbitAction_)
    manipulator->handNavigation = !action->isChecked();
}

// Starts a session, or refreshes one already open on the same reconstruction. result may be null;
// otherwise it is kept until the dialog ends and must live that long, as accept writes to it. A
// null reconstruction changes nothing.
void Dlg_internalTiles3dView::selectTiles(
    MasterKernel::Reconstruction* reconstruction,
    const std::vector<MasterKernel::InternalTile*>& tilesToSelect,
    std::vector<MasterKernel::InternalTile*>* result) {
  if (!reconstruction) return;
  // A different reconstruction needs a full release first. It must come before the assignments
  // below, because releaseScene clears reconstruction_ and result_.
  if (reconstruction_ && reconstruction_ != reconstruction) releaseScene();
  reconstruction_ = reconstruction;
  // Nothing kept from an earlier layout: its tiles may be gone.
  hovered_ = nullptr;
  anchor_ = nullptr;
  savedSelection_.clear();
  edits_.reset(*reconstruction);
  setModified(false);
  // Runs after the reset, which makes the entries searched here. A tile without an entry in this
  // reconstruction is skipped.
  for (MasterKernel::InternalTile* tile : tilesToSelect)
    if (TileEditEntry* entry = edits_.find(tile)) entry->selected = true;
  result_ = result;

  // A layout can have just one parent, so each is added only if it is not there yet; this makes
  // repeated openings harmless.
  if (ui_->statusBarLayout->parent() != ui_->layoutStatusAndBbox)
    ui_->layoutStatusAndBbox->addLayout(ui_->statusBarLayout, 0, 0);
  if (ui_->layoutpbbox->parent() != ui_->layoutStatusAndBbox)
    ui_->layoutStatusAndBbox->addLayout(ui_->layoutpbbox, 0, 1);
  ui_->pbbox->show();
  // Opened for quality control (no tiles asked for), the dialog says what it shows.
  messageLabel_->setText(
      result_ ? tr("Select 3D model tiles and click OK to validate")
              : tr("Inspect the 3D model named in the title; tag or describe its tiles"));

  // KML holds longitudes and latitudes, which a reconstruction without georeference cannot supply.
  const bool georeferenced = reconstruction->isGeoreferenced();
  loadKmlAction_->setEnabled(georeferenced);
  saveKmlAction_->setEnabled(georeferenced);
  constraintsAction_->setEnabled(!reconstruction->constraints().empty());

  // Opened again while open: the groups may point to tiles of an earlier layout, so the tiles
  // and the overlay are built anew.
  emptyGroup(tilesRoot_.get());
  emptyGroup(axesGroup_.get());
  buildTileGroups();
  offerProductions();

  if (!georeferenced && pointCloudAction_->isChecked())
    viewer_->scene()->cameraManipulator()->setHomeFromNode(tilesRoot_.get());
  // Goes last among the camera steps: the home position may have just been set from the tile
  // nodes, which buildTileGroups had to create first.
  viewer_->zoomHome();
  updateTitleAndWarning();
  updateSelectionPanel();
  ui_->pFrame3d->setFocus();
  // When already open, the viewer is running; a second resume would upset the pairing with the
  // single pause in releaseScene.
  if (!open_) {
    open_ = true;
    activateRendering(true);
  }
}

// Returns true if the entries still point at the current tiles. On false the caller must stop at
// once: the entries are gone and a reopening is queued. Without a reconstruction there is nothing
// to be out of date.
bool Dlg_internalTiles3dView::checkLayout() {
  if (!reconstruction_) return true;
  const std::vector<MasterKernel::InternalTile>& tiles = reconstruction_->d().layout.tiles;
  // Sizes are compared first, which keeps k within both lists. Then just addresses are compared,
  // never followed, since an old tile may no longer exist. Equal counts are not enough: a rebuilt
  // list of 3 tiles can lie elsewhere in memory.
  bool current = tiles.size() == edits_.size();
  for (std::size_t k = 0; current && k < tiles.size(); ++k)
    current = edits_.entries()[k].tile == &tiles[k];
  if (current) return true;
  // Without entries no operation reaches a tile: groups are found through them, and the tiles'
  // user data only through them too.
  edits_.clear();
  hovered_ = nullptr;
  anchor_ = nullptr;
  savedSelection_.clear();
  setModified(false);
  // Several calls can fail before the event loop runs again; the flag lets them share one
  // reopening.
  if (!reopenPending_) {
    reopenPending_ = true;
    // The delay of 0 lets the caller return before the scene is rebuilt. With this as context, Qt
    // drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] {
      reopenPending_ = false;
      // The session may have ended meanwhile, hence the test. No tiles are passed, so the old
      // selection is not restored, but the caller's result list is kept.
      if (reconstruction_) selectTiles(reconstruction_, {}, result_);
    });
  }
  return false;
}

// The layout is checked first because the selection consists of tile pointers. A false from
// checkLayout or askSaveChanges leaves the dialog open with nothing delivered.
void Dlg_internalTiles3dView::accept() {
  if (!checkLayout()) return;
  // Leaving the editor commits a description being typed.
  if (description_->hasFocus()) ui_->pFrame3d->setFocus();
  if (!askSaveChanges()) return;
  if (result_) {
    const auto selected = edits_.selectedTiles();
    // Appends to the caller's list and keeps what it held. This must happen before releaseScene,
    // which clears both edits_ and result_.
    result_->insert(result_->end(), selected.begin(), selected.end());
  }
  QDialog::accept();
  releaseScene();
}

// Cancels without touching the caller's list. No layout check is made here, as no tile is handed
// out.
void Dlg_internalTiles3dView::reject() {
  if (description_->hasFocus()) ui_->pFrame3d->setFocus();
  if (!askSaveChanges()) return;
  QDialog::reject();
  releaseScene();
}

// Brings the dialog back to its state between sessions. It can run twice in a row: open_ keeps the
// second call from adding another pause, and emptying an empty group does nothing.
void Dlg_internalTiles3dView::releaseScene() {
  if (open_) {
    open_ = false;
    activateRendering(false);
  }
  // Drops the nodes of this session. The groups stay attached to the scene for the dialog's whole
  // life and are filled again by the next one.
  for (osg::Group* group : {pointCloudGroup_.get(), tilesRoot_.get(), constraintsGroup_.get(),
                            camerasGroup_.get(), axesGroup_.get()})
    emptyGroup(group);
  cameraDraw_->reset();
  viewer::LVXViewerScene& scene = *viewer_->scene();
  // An empty project replaces the one the scene was set up with.
  scene.setup(viewer::LVXProject{});
  scene.hud()->setLogo(nullptr);
  setInfoText("");
  hovered_ = nullptr;
  anchor_ = nullptr;
  savedSelection_.clear();
  edits_.clear();
  displayedProduction_ = nullptr;
  reconstruction_ = nullptr;
  result_ = nullptr;
  // setChecked emits no triggered signal, so none of the display slots runs here.
  for (QAction* a :
       {tagsAction_, tilingAction_, constraintsAction_, camerasAction_, wireframeAction_})
    a->setChecked(false);
  textureAction_->setChecked(true);
  reduceCameraAction_->setEnabled(false);
  increaseCameraAction_->setEnabled(false);
}

// Renews what is drawn around the models and keeps the models themselves. The groups are emptied
// first because addSrsAxes, displayConstraints and displayCameras build only into an empty group.
void Dlg_internalTiles3dView::rebuildOverlayScene() {
  emptyGroup(constraintsGroup_.get());
  emptyGroup(camerasGroup_.get());
  emptyGroup(axesGroup_.get());
  for (unsigned k = 0; k < tilesRoot_->getNumChildren(); ++k) {
    osg::Group* group = tilesRoot_->getChild(k)->asGroup();
    // Children 0 and 1 of a tile's group are places for overlay nodes. Empty nodes replace them,
    // since removing them would shift the indices of the children behind.
    group->setChild(0, new osg::Node);
    group->setChild(1, new osg::Node);
  }
  buildTileBoxes();
  displayTiling();
  displayTags();
  addSrsAxes();
  // Passing the present check mark rebuilds a shown overlay now; a hidden one stays empty until it
  // is next shown.
  displayConstraints(constraintsAction_->isChecked());
  displayCameras(camerasAction_->isChecked());
}

// Does nothing if the axes exist, so it can be called freely. An incomplete region box gives no
// axes and leaves the group empty, so a later call tries again.
void Dlg_internalTiles3dView::addSrsAxes() {
  if (axesGroup_->getNumChildren() > 0 || !reconstruction_) return;
  // Override cursors form a stack: each set needs its restore, so a return must not be added in
  // between.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const MasterKernel::OptionalBox box = reconstruction_->roi().boundingBox();
  if (box.isComplete())
    axesGroup_->addChild(
        viewer::createSrsAxes(*reconstruction_, box, *reconstructionMapper_).get());
  QApplication::restoreOverrideCursor();
}

// The first showing builds the camera nodes; later ones just flip the switch until releaseScene or
// rebuildOverlayScene empties the group.
void Dlg_internalTiles3dView::displayCameras(bool show) {
  if (!reconstruction_) return;
  overlaySwitch_->setChildValue(camerasGroup_.get(), show);
  reduceCameraAction_->setEnabled(show);
  increaseCameraAction_->setEnabled(show);
  if (!show || camerasGroup_->getNumChildren() > 0) return;
  // Lives on the stack, so the notice closes by itself when the method returns.
  QWidget busy(this, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  Ui::w_busy form;
  form.setupUi(&busy);
  busy.setWindowTitle(QApplication::applicationName());
  // Building blocks the event loop, so events are processed here to get the text painted. Clicks
  // and keys are held back, or the user could start another action in the middle of the build.
  const auto say = [&](const QString& text) {
    form.plblText->setText(text);
    busy.show();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  say(tr("Loading calibration..."));
  say(tr("Creating 3D cameras..."));
  // The photos the reconstruction is made of, all alike.
  cameraDraw_->setBlock(reconstruction_->parentBlock(), geocentricMapper_.get(), viewer::Uniform);
  camerasGroup_->addChild(cameraDraw_->buildScene().get());
}

// Works like displayCameras: the switch is set first, and meshes are loaded only for the first
// showing.
void Dlg_internalTiles3dView::displayConstraints(bool show) {
  if (!reconstruction_) return;
  overlaySwitch_->setChildValue(constraintsGroup_.get(), show);
  if (!show || constraintsGroup_->getNumChildren() > 0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A light orange front and a darker back let the two sides of a constraint be told apart.
  const osg::Vec4 front = viewer::colourOf("FF8F4A", 1);
  const osg::Vec4 back = viewer::colourOf("A84203", 1);
  // Meshes that give no data or no node are left out. If none gives a node, the group stays empty
  // and the next showing tries to load them again.
  for (const auto& constraint : reconstruction_->constraints().items)
    for (MasterKernel::SurfaceConstraintMesh& mesh : constraint->meshes)
      if (const KVT::Mesh* loaded = mesh.mesh())
        if (osg::ref_ptr<osg::Geode> node = KVT::meshToNode(*loaded, front, back))
          constraintsGroup_->addChild(node.get());
  QApplication::restoreOverrideCursor();
}

// Reads the text back from the HUD, so no second copy has to be kept in step. It passes through
// UTF-8 both here and in setInfoText, so accented letters survive.
QString Dlg_internalTiles3dView::infoText() const {
  return QString::fromStdString(
      viewer_->scene()->hud()->messageText()->getText().createUTF8EncodedString());
}

void Dlg_internalTiles3dView::setInfoText(const QString& text) {
  viewer_->scene()->hud()->setMessage(text.toStdString());
}

// Gives both mappers the scene's present reference, so call it after that reference or the
// reconstruction changes. The mapper objects are reset, not replaced, because displayCameras hands
// cameraDraw_ a plain pointer to one of them.
void Dlg_internalTiles3dView::resetMappers() {
  const viewer::SceneReference reference = viewer_->scene()->reference();
  reconstructionMapper_->reset(reference, reconstruction_ ? reconstruction_->srs() : "");
  geocentricMapper_->reset(reference, kEarthCentred);
}

}  // namespace lvx::master
