// The model under the tile boxes of the tile inspection dialog: a production in the suite's own
// model format, loaded tile by tile with its outdated tiles in grey, or the block's AT point
// cloud; the viewpoint is carried across a change of the scene's frame.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>

#include <osg/Switch>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>

#include <filesystem>

#include "data/calib.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "ui_dlg_internalTiles3dView.h"
#include "ui_w_busy.h"
#include "viewer/camera_manipulator.h"
#include "viewer/rendering_manipulator.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/scene_helpers.h"
#include "viewer/scene_hud.h"
#include "viewer/viewer_scene.h"
#include "viewer/viewer_settings.h"

namespace lvx::master {

namespace {

// A viewpoint carried through a change of the scene's frame.
struct CameraView {
  // Points in the coordinates of the current scene frame, except that up is a direction. Two carry
  // calls move them to another frame: true before the frame changes, false after it.
  osg::Vec3d centre, eye, up;

  // Turns a mapper result into an osg point and passes on an empty optional, so that carry can
  // tell a failed conversion from a real position.
  static std::optional<osg::Vec3d> map(const std::optional<KVT::Vec3>& p) {
    if (!p) return std::nullopt;
    return osg::Vec3d((*p)[0], (*p)[1], (*p)[2]);
  }
  static KVT::Vec3 vec(const osg::Vec3d& p) { return {p.x(), p.y(), p.z()}; }

  // Converts in place, from the scene's frame to the mapper's target when toTarget is true and
  // back otherwise. A point the mapper cannot convert keeps its old value.
  void carry(bool toTarget, const viewer::SceneCoordMapper& mapper) {
    const auto apply = [&](const osg::Vec3d& p) {
      return map(toTarget ? mapper.toTarget(vec(p)) : mapper.fromTarget(vec(p)));
    };
    // A direction cannot go through a point mapping, so the tip of up is mapped as a point and the
    // new centre subtracted. With centre (10,0,0) and up (0,0,1) the tip is (10,0,1); a mapper
    // that adds 5 to x gives (15,0,0) and (15,0,1), and up stays (0,0,1). The tip must be taken
    // before centre is overwritten.
    const osg::Vec3d tip = centre + up;
    if (auto c = apply(centre)) centre = *c;
    if (auto t = apply(tip)) up = *t - centre;
    if (auto e = apply(eye)) eye = *e;
  }
};

CameraView currentView(viewer::LVXViewerCameraManipulator& manipulator) {
  CameraView view;
  manipulator.getTransformation(view.eye, view.centre, view.up);
  return view;
}

void warnPlain(QWidget* parent, const QString& title, const QString& text) {
  // Production names are the user's: shown as written, never as markup.
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// Reads back the raw pointer that offerProductions stored in the action. The action does not own
// the production, and the Point cloud action must not be passed here.
MasterKernel::Production* productionOf(const QAction* action) {
  return static_cast<MasterKernel::Production*>(action->data().value<void*>());
}

// A production whose options name no LODType counts as "None", which offerProductions leaves out
// of the menu.
std::string lodType(const MasterKernel::Production& production) {
  return production.resolvedDriverOptions().get<std::string>("LODType", "None");
}

}  // namespace

// Rebuilds the model menu from the reconstruction's productions, keeping the Point cloud action,
// then checks and displays the one with the most up-to-date tiles.
void Dlg_internalTiles3dView::offerProductions() {
  // QActionGroup::actions() returns a copy of the list, so removing actions inside the loop does
  // not disturb the iteration.
  for (QAction* action : modelGroup_->actions())
    if (action != pointCloudAction_) {
      modelGroup_->removeAction(action);
      modelMenu_->removeAction(action);
      delete action;
    }
  displayedProduction_ = nullptr;
  QAction* best = nullptr;
  int bestCount = 0;
  for (const auto& production : reconstruction_->productions()) {
    std::error_code error;
    const std::filesystem::path scene = production->sceneFilePath();
    // Listed are only productions of the "LVX" driver that have a level of detail type and whose
    // scene file is on disk. The error_code overload of exists reports a failing path as absent
    // instead of throwing.
    if (production->driverName() != "LVX" || scene.empty() ||
        !std::filesystem::exists(scene, error) || lodType(*production) == "None")
      continue;
    // Qt reads a single & in an action's text as a shortcut mark, so it is doubled: "A&B" is
    // stored as "A&&B" and shown as "A&B".
    QAction* action = modelMenu_->addAction(
        QString::fromStdString(production->name()).replace('&', QStringLiteral("&&")));
    action->setCheckable(true);
    action->setData(QVariant::fromValue<void*>(production));
    modelGroup_->addAction(action);
    const MasterKernel::ProductionJobCounts counts = production->jobStatusCounts();
    // Completed jobs include the obsolete ones, so these are taken off: 10 completed with 4
    // obsolete count as 6.
    const int count = counts.completed - counts.obsolete;
    // The strict comparison gives a tie to the production listed first, and one with no up-to-date
    // tile is never the default. If none qualifies, the point cloud is chosen.
    if (count > bestCount) {
      bestCount = count;
      best = action;
    }
  }
  if (!best) best = pointCloudAction_;
  best->setChecked(true);
  displayModel(best);
}

// Switches the view to the production behind the action, or to the point cloud. The viewpoint is
// taken to the mapper's target frame first, because clearModel and loadProduction may replace both
// the scene's frame and the mapper.
void Dlg_internalTiles3dView::displayModel(QAction* action) {
  if (!reconstruction_ || !action) return;
  viewer::LVXViewerScene& scene = *viewer_->scene();
  CameraView view = currentView(*scene.cameraManipulator());
  view.carry(true, *geocentricMapper_);
  bool frameChanged = false;
  if (action == pointCloudAction_) {
    overlaySwitch_->setChildValue(pointCloudGroup_.get(), true);
    const viewer::SceneReference before = scene.reference();
    clearModel();
    // A production's origin moves the frame as much as another SRS does.
    const viewer::SceneReference after = scene.reference();
    frameChanged = after.srs.definition != before.srs.definition || after.origin != before.origin;
    // Comes after clearModel, since the points are placed with the mapper that clearModel resets.
    // The cloud is built on first need, and again later if an earlier attempt left the group
    // empty.
    if (pointCloudGroup_->getNumChildren() == 0) fillPointCloud();
  } else {
    overlaySwitch_->setChildValue(pointCloudGroup_.get(), false);
    MasterKernel::Production* production = productionOf(action);
    const viewer::SceneReference before = scene.reference();
    clearModel();
    // clearModel sets displayedProduction_ to null, so it is assigned only afterwards;
    // loadProduction returns at once without it.
    displayedProduction_ = production;
    loadProduction();
    const viewer::SceneReference after = scene.reference();
    frameChanged = after.srs.definition != before.srs.definition || after.origin != before.origin;
  }
  // The overlays are rebuilt when the frame they were placed in is gone, or when the empty axes
  // group shows that they were not built yet.
  if (frameChanged || axesGroup_->getNumChildren() == 0) rebuildOverlayScene();
  updateTitleAndWarning();
  // In an unchanged frame the camera is left alone, so switching models keeps the exact viewpoint.
  if (frameChanged) {
    view.carry(false, *geocentricMapper_);
    viewer::LVXViewerCameraManipulator& manipulator = *scene.cameraManipulator();
    manipulator.setTransformation(view.eye, view.centre, view.up);
    manipulator.setHomeFromNode(tilesRoot_.get());
  }
}

// Adds the tie points and control points of the parent block to the point cloud group. Returns
// false, with nothing added, when there is no block or its calibration cannot be read. The busy
// window is a local object and disappears on each way out.
bool Dlg_internalTiles3dView::fillPointCloud() {
  MasterKernel::Block* block = reconstruction_->parentBlock();
  if (!block) return false;
  QWidget busy(this, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  Ui::w_busy form;
  form.setupUi(&busy);
  busy.setWindowTitle(QApplication::applicationName());
  const auto say = [&](const QString& text) {
    form.plblText->setText(text);
    busy.show();
    // Lets the busy window paint itself before the long work that follows. User input is held
    // back, so no click can start another action of the dialog in the middle of the loading.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  say(tr("Loading calibration..."));
  KVT::Calib at;
  if (!block->atData(at, false)) return false;
  say(tr("Creating 3D point cloud..."));
  pointCloudGroup_->addChild(viewer::createTiePointCloud(at, *geocentricMapper_).get());
  pointCloudGroup_->addChild(viewer::createControlPointSprites(*block, *geocentricMapper_).get());
  return true;
}

// Returns the scene to an empty project in the reconstruction's own SRS and takes the models off
// the tiles. It also forgets displayedProduction_, so callers must keep their own copy of the
// pointer if they still need it.
void Dlg_internalTiles3dView::clearModel() {
  viewer::LVXViewerScene& scene = *viewer_->scene();
  viewer::LVXProject project;
  if (reconstruction_) project.srs = reconstruction_->internalSRS();
  scene.setup(project);
  scene.hud()->setLogo(nullptr);
  setInfoText("");
  // Child 2 of a tile group is the model's slot. It receives an empty node instead of being
  // removed, because setChild and getChild elsewhere rely on index 2 being there.
  for (unsigned k = 0; k < tilesRoot_->getNumChildren(); ++k)
    tilesRoot_->getChild(k)->asGroup()->setChild(2, new osg::Node);
  resetMappers();
  // Drops the paging requests still queued for the model that has just been removed.
  if (osgDB::DatabasePager* pager = scene.view()->getDatabasePager()) pager->clear();
  textureAction_->setEnabled(false);
  wireframeAction_->setEnabled(false);
  displayedProduction_ = nullptr;
}

// Loads the tiles of displayedProduction_ into the tile groups, then sets the scene up with the
// rest of the project. On failure, cancellation or an empty production it clears the model and
// goes back to the point cloud, so displayedProduction_ may be null when it returns.
void Dlg_internalTiles3dView::loadProduction() {
  if (!displayedProduction_) return;
  MasterKernel::Production& production = *displayedProduction_;
  const QString name = QString::fromStdString(production.name());
  viewer::LVXViewerScene& scene = *viewer_->scene();

  QProgressDialog progress(this, Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  progress.setWindowTitle(QApplication::applicationName());
  progress.setLabelText(tr("Loading model..."));
  // The window appears only if the loading is expected to last longer than a second.
  progress.setMinimumDuration(1000);
  progress.setStyleSheet(
      "QProgressDialog{background-color: qlineargradient(spread:pad, x1:1, y1:0, x2:0, y2:1, "
      "stop:0 #ffffff, stop:0.5 #ffffff, stop:1 #dbdbdb);}");

  viewer::LVXProject project;
  const bool loaded = project.load(production.sceneFilePath());
  bool hasTiles = false;
  if (loaded) {
    for (const std::filesystem::path& model : project.models) {
      const std::filesystem::path path =
          model.is_absolute() ? model : project.baseDirectory / model;
      std::error_code error;
      if (!std::filesystem::exists(path, error)) continue;
      // A damaged tile file reads as no node: that tile is left out.
      osg::ref_ptr<osg::Node> node =
          osgDB::readRefNodeFile(path.string(), viewer::ViewerSettings::instance().readerOptions());
      if (!node) continue;
      hasTiles = true;
      // The file name without its extension is the key for both the tile and its job, so the two
      // lookups depend on model files being named after their tiles.
      const std::string stem = path.stem().string();
      MasterKernel::InternalTile* tile = reconstruction_->findTile(stem);
      osg::Group* group = tileGroup(tile);
      if (!group) continue;
      const MasterKernel::ProductionJob* job = production.job(stem);
      osg::ref_ptr<osg::Group> shown = new osg::Group;
      shown->addChild(node.get());
      if (tile->status() == MasterKernel::TileStatus::Unprocessed || (job && job->isObsolete())) {
        // Grey over the model's own state, which stays as it is for the wireframe.
        osg::ref_ptr<osg::Group> outdated = new osg::Group;
        outdated->setStateSet(outdatedState_.get());
        outdated->addChild(node.get());
        shown = outdated;
      }
      // Child 0 is the surface and child 1 the wires. toggleTexture and toggleWireframe address
      // them by these numbers, so the order must be kept.
      osg::ref_ptr<osg::Switch> modelSwitch = new osg::Switch;
      modelSwitch->setNodeMask(~kMaskTilePick);
      osg::ref_ptr<osg::Group> surface = new osg::Group;
      surface->setStateSet(textureAction_->isChecked() ? texturedState_.get()
                                                       : untexturedState_.get());
      surface->addChild(shown.get());
      osg::ref_ptr<osg::Group> wires = new osg::Group;
      wires->setStateSet(wireframeState_.get());
      // The same node hangs under the surface and under the wires, so the geometry is held once
      // and each parent draws it with its own state.
      wires->addChild(node.get());
      modelSwitch->addChild(surface.get(), true);
      modelSwitch->addChild(wires.get(), wireframeAction_->isChecked());
      group->setChild(2, modelSwitch.get());
    }
  }
  // The models already hang under their tile groups, so the list is emptied before the project
  // goes to the scene.
  project.models.clear();
  const bool sceneReady =
      loaded && scene.setup(project, [&progress](double fraction, const std::string& text) {
        progress.setValue(static_cast<int>(fraction * 100));
        const QString label = QString::fromStdString(text);
        if (progress.labelText() != label) progress.setLabelText(label);
        // Gives the Cancel button a chance to be handled; the returned false then tells setup to
        // stop.
        QApplication::processEvents();
        return !progress.wasCanceled();
      });
  scene.hud()->setLogo(nullptr);
  setInfoText("");

  // Kept apart from sceneReady, because a cancelled setup also reports failure and must not be
  // announced as a production that could not be opened.
  const bool cancelled = progress.wasCanceled();
  if (!loaded || (!sceneReady && !cancelled)) {
    warnPlain(this, tr("Error"),
              tr("Could not open production '%1'. It will be removed from the list.").arg(name));
    for (QAction* action : modelGroup_->actions())
      if (action != pointCloudAction_ && productionOf(action) == &production) {
        modelGroup_->removeAction(action);
        modelMenu_->removeAction(action);
        // Deletion waits for the event loop, since this action may be the one whose signal led
        // here through displayModel.
        action->deleteLater();
      }
  } else if (!hasTiles) {
    warnPlain(this, tr("Warning"),
              tr("Production '%1' contains no tiles for the moment.").arg(name));
  }
  if (cancelled || !hasTiles || !loaded || !sceneReady) {
    clearModel();
    showPointCloudAgain();
    return;
  }
  textureAction_->setEnabled(project.texture);
  // A production without texture also unchecks the action, and the value passed to the manipulator
  // is read after that.
  if (!project.texture) textureAction_->setChecked(false);
  scene.renderingManipulator()->setTextured(textureAction_->isChecked());
  wireframeAction_->setEnabled(true);
  scene.renderingManipulator()->setWireframeOverlay(wireframeAction_->isChecked());
  scene.mainModel().root()->setNodeMask(kMaskOverlay);
  resetMappers();
}

// Checks the Point cloud action and shows the cloud after a production could not be displayed. A
// cloud that already exists is only switched on, with the camera carried over if the frame
// differs.
void Dlg_internalTiles3dView::showPointCloudAgain() {
  viewer::LVXViewerScene& scene = *viewer_->scene();
  pointCloudAction_->setChecked(true);
  if (pointCloudGroup_->getNumChildren() == 0) {
    // Never shown in this opening: built as the Point cloud action builds it.
    displayModel(pointCloudAction_);
    return;
  }
  CameraView view = currentView(*scene.cameraManipulator());
  view.carry(true, *geocentricMapper_);
  overlaySwitch_->setChildValue(pointCloudGroup_.get(), true);
  const viewer::SceneReference before = scene.reference();
  clearModel();
  const viewer::SceneReference after = scene.reference();
  if (after.srs.definition != before.srs.definition || after.origin != before.origin) {
    rebuildOverlayScene();
    view.carry(false, *geocentricMapper_);
    scene.cameraManipulator()->setTransformation(view.eye, view.centre, view.up);
    scene.cameraManipulator()->setHomeFromNode(nullptr);
  }
}

// Composes the title from the mode, the reconstruction and the displayed model, and shows the
// warning bar when the production lags behind the tiles.
void Dlg_internalTiles3dView::updateTitleAndWarning() {
  if (!reconstruction_) return;
  QString title = (result_ ? tr("Selection from 3D view") : tr("Quality control")) +
                  QStringLiteral(" - ") + QString::fromStdString(reconstruction_->name());
  if (displayedProduction_)
    title += QStringLiteral(" - ") + QString::fromStdString(displayedProduction_->name());
  else if (pointCloudAction_->isChecked())
    title += QStringLiteral(" - ") + tr("Point cloud");
  setWindowTitle(title);
  // The new title has replaced the one that carried the mark, so the mark is put back.
  if (modified_) setTitleModifiedMark(this, true);

  QFrame* frame = ui_->plblWarningProductionObsolete;
  if (!displayedProduction_) {
    frame->hide();
    return;
  }
  const MasterKernel::ProductionJobCounts counts = displayedProduction_->jobStatusCounts();
  const int tiles = reconstruction_->tileCount();
  const int outdated = counts.obsolete;
  // Obsolete jobs are among the completed ones, so no tile is counted in both figures. With 20
  // tiles, 15 completed and 3 of these obsolete, the text reports 3 outdated and 5 missing. More
  // completed jobs than tiles gives a negative number, treated as none missing.
  const int missing = tiles - counts.completed;
  if (outdated == 0 && missing <= 0) {
    frame->hide();
    return;
  }
  QString text = QStringLiteral("<div><img src=:/LVXMaster/warning.png /> <span>") +
                 tr("The displayed production does not match the reference 3D model:") +
                 QStringLiteral(" ");
  if (outdated > 0)
    text += QStringLiteral("<b>") + tr("%1 tile(s) are outdated").arg(outdated) +
            QStringLiteral("</b>");
  if (missing > 0) {
    if (outdated > 0) text += QStringLiteral(", ");
    text +=
        QStringLiteral("<b>") + tr("%1 tile(s) are missing").arg(missing) + QStringLiteral("</b>");
  }
  text += QStringLiteral(".</span></div>");
  ui_->plblWarning->setText(text);
  frame->show();
}

// Acts on the tiles that have a model: the empty placeholder in slot 2 is not a Switch, so the
// cast skips it. Models loaded later take their setting from the action in loadProduction.
void Dlg_internalTiles3dView::toggleWireframe(bool on) {
  for (unsigned k = 0; k < tilesRoot_->getNumChildren(); ++k)
    if (auto* model = dynamic_cast<osg::Switch*>(tilesRoot_->getChild(k)->asGroup()->getChild(2)))
      model->setValue(1, on);
}

// Swaps the state of the surface group alone. The grey of an outdated tile sits on a group below
// it and the wires on a sibling, so both keep their own state.
void Dlg_internalTiles3dView::toggleTexture(bool on) {
  for (unsigned k = 0; k < tilesRoot_->getNumChildren(); ++k)
    if (auto* model = dynamic_cast<osg::Switch*>(tilesRoot_->getChild(k)->asGroup()->getChild(2)))
      model->getChild(0)->setStateSet(on ? texturedState_.get() : untexturedState_.get());
}

}  // namespace lvx::master
