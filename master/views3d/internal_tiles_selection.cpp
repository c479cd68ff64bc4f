// Tile boxes, hovering, clicks and the selection operations of the tile inspection dialog.
#include <QAction>
#include <QApplication>

#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgUtil/LineSegmentIntersector>
#include <osgUtil/PolytopeIntersector>

#include "kernel/production/production.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/viewer/viewer_widget.h"
#include "master/views3d/internal_tiles_3d_view.h"
#include "ui_dlg_internalTiles3dView.h"
#include "viewer/picking.h"
#include "viewer/scene_coord_mapper.h"
#include "viewer/scene_helpers.h"
#include "viewer/viewer_scene.h"

namespace lvx::master {

namespace {

using TileInfo = viewer::UserDataInfo<MasterKernel::InternalTile>;

// The outline mask leaves out these three bits, so an outline answers neither model picks, tile
// picks nor navigation. A tile is picked through its faces instead.
constexpr unsigned kBoxBits = kMaskModelPick | kMaskTilePick | kMaskNavigation;

// Returns null for a null child, for a plain node that has not been replaced by a geode, and for
// an empty geode, so callers can pass a child of a tile group without checking it first.
osg::Geometry* geometryOf(osg::Node* child) {
  osg::Geode* geode = child ? child->asGeode() : nullptr;
  return geode && geode->getNumDrawables() > 0 ? geode->getDrawable(0)->asGeometry() : nullptr;
}

// Expects a colour array that is an osg::Vec4Array with at least one element, as makeGeometry in
// buildTileBoxes() sets up. The cast is unchecked, so a geometry with another kind of colour array
// must not come here.
void setColour(osg::Geometry* geometry, const osg::Vec4& colour, bool displayLists) {
  if (!geometry) return;
  auto* colours = static_cast<osg::Vec4Array*>(geometry->getColorArray());
  (*colours)[0] = colour;
  // Changing the element is not enough: dirty() makes a buffer object upload the array again,
  // while a compiled display list keeps the old colour until it is dirtied too.
  colours->dirty();
  if (displayLists) geometry->dirtyDisplayList();
}

}  // namespace

// Adds one group per entry, in the order of edits_.entries(). tileGroup() relies on that order to
// find a group by the entry's index, so entries and groups have to stay parallel. Once tilesRoot_
// has children the call does nothing; a rebuild needs them removed first.
void Dlg_internalTiles3dView::buildTileGroups() {
  if (tilesRoot_->getNumChildren() > 0 || !reconstruction_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (TileEditEntry& entry : edits_.entries()) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    // Links the scene node back to its tile: updateTileMasks() and hoverAt() read the tile from
    // this user data.
    group->setUserData(new TileInfo(entry.tile));
    // Placeholders, because osg::Group::setChild() replaces an existing child but does not append
    // one. buildTileBoxes() later puts the outline in slot 0 and the faces in slot 1.
    for (int k = 0; k < 3; ++k) group->addChild(new osg::Node);
    tilesRoot_->addChild(group.get());
  }
  QApplication::restoreOverrideCursor();
}

// Null when the tile has no entry, or when the groups have not been built up to its index. The
// callers take null as "nothing to draw" and return or skip the tile.
osg::Group* Dlg_internalTiles3dView::tileGroup(const MasterKernel::InternalTile* tile) const {
  const int index = edits_.indexOf(tile);
  if (index < 0 || unsigned(index) >= tilesRoot_->getNumChildren()) return nullptr;
  return tilesRoot_->getChild(unsigned(index))->asGroup();
}

// Needs buildTileGroups() to have run, since an entry without a group is skipped. The two index
// lists and the face state are shared by all boxes; corners and colours belong to one tile.
void Dlg_internalTiles3dView::buildTileBoxes() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Corners 0 to 3 are the bottom ring and 4 to 7 the top one, each directly above its
  // counterpart. Thus 0-1 is a bottom edge, 0-4 a vertical one, and the first quad 3, 2, 1, 0 is
  // the bottom face. Changing the corner order below breaks both tables.
  static const GLuint edgeIndices[24] = {0, 1, 1, 5, 5, 4, 4, 0, 1, 2, 2, 6,
                                         6, 5, 6, 7, 7, 4, 3, 0, 2, 3, 3, 7};
  static const GLuint faceIndices[24] = {3, 2, 1, 0, 0, 1, 5, 4, 1, 2, 6, 5,
                                         6, 2, 3, 7, 0, 4, 7, 3, 4, 5, 6, 7};
  osg::ref_ptr<osg::DrawElementsUInt> edges = new osg::DrawElementsUInt(GL_LINES, 24, edgeIndices);
  osg::ref_ptr<osg::DrawElementsUInt> faces = new osg::DrawElementsUInt(GL_QUADS, 24, faceIndices);
  osg::ref_ptr<osg::StateSet> faceState = new osg::StateSet;
  // The translucent faces are sorted by depth, so that they blend from back to front.
  faceState->setRenderBinDetails(15, "DepthSortedBin");
  // Faces are tested against the depth buffer but do not write to it, so one face cannot hide
  // another drawn after it.
  faceState->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0, 1, false));
  faceState->merge(*blendState_);

  const auto makeGeometry = [&](osg::Array* corners, osg::PrimitiveSet* primitive) {
    osg::ref_ptr<osg::Geometry> geometry = gpuCapable_
                                               ? viewer::createDynamicGeometry()
                                               : osg::ref_ptr<osg::Geometry>(new osg::Geometry);
    if (!gpuCapable_) {
      geometry->setUseVertexBufferObjects(false);
      geometry->setUseDisplayList(true);
    }
    geometry->setVertexArray(corners);
    // A single colour for the whole geometry. It stays at zero until applyTileColors() fills it
    // in.
    geometry->setColorArray(new osg::Vec4Array(1), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(primitive);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
  };

  for (TileEditEntry& entry : edits_.entries()) {
    osg::Group* group = tileGroup(entry.tile);
    if (!group) continue;
    const MasterKernel::OptionalBox box = entry.tile->box();
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    // Bottom face then top face, counter-clockwise from the minimum corner.
    static const int order[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    // The numbering of corner() goes across the rectangle between 1 and 2; taking 3 before 2 makes
    // the walk go round it.
    for (const int k : order) {
      const std::optional<KVT::Vec3> corner = box.corner(k);
      const std::optional<KVT::Vec3> mapped =
          corner ? reconstructionMapper_->fromTarget(*corner) : std::nullopt;
      // A missing corner or a failed mapping ends the walk with fewer than eight corners. The size
      // check below then skips the tile, which keeps its placeholders and gets no box.
      if (!mapped) break;
      corners->push_back(osg::Vec3((*mapped)[0], (*mapped)[1], (*mapped)[2]));
    }
    if (corners->size() != 8) continue;
    // Outline and faces use the same corner array, so a change to it would move both.
    osg::ref_ptr<osg::Geode> outline = makeGeometry(corners.get(), edges.get());
    outline->setStateSet(thinLineState_.get());
    osg::ref_ptr<osg::Geode> faceGeode = makeGeometry(corners.get(), faces.get());
    faceGeode->setStateSet(faceState.get());
    group->setChild(0, outline.get());
    group->setChild(1, faceGeode.get());
    applyTileColors(entry.tile, *group);
    updateTileMasks(*group, true, true);
  }
  QApplication::restoreOverrideCursor();
}

bool Dlg_internalTiles3dView::isTileSelected(const MasterKernel::InternalTile* tile) const {
  const TileEditEntry* entry = edits_.find(tile);
  return entry && entry->selected;
}

std::vector<MasterKernel::InternalTile*> Dlg_internalTiles3dView::selectedTiles() const {
  return edits_.selectedTiles();
}

// The colours follow from four inputs: the tag, the selection, the hover and the tags switch. It
// has to be called again after any of them changes. A placeholder child has no geometry and is
// passed over.
void Dlg_internalTiles3dView::applyTileColors(MasterKernel::InternalTile* tile, osg::Group& group) {
  const TileEditEntry* entry = edits_.find(tile);
  if (!entry) return;
  const TileBoxColours colours =
      tileBoxColours(entry->tag, entry->selected, hovered_ == tile, tagsAction_->isChecked());
  setColour(geometryOf(group.getChild(0)), colours.edge, !gpuCapable_);
  setColour(geometryOf(group.getChild(1)), colours.face, !gpuCapable_);
}

// The flags tell which child to update. Tiling, tags, hover and selection decide on the outline,
// but only tags and selection on the faces. With tags on and tiling off, an untagged tile that is
// neither hovered nor selected shows its faces without an outline.
void Dlg_internalTiles3dView::updateTileMasks(osg::Group& group, bool outline, bool faces) {
  auto* info = dynamic_cast<TileInfo*>(group.getUserData());
  const TileEditEntry* entry = info ? edits_.find(info->object) : nullptr;
  if (!entry) return;
  const bool tags = tagsAction_->isChecked();
  if (outline) {
    const bool visible = tilingAction_->isChecked() || (!entry->tag.isEmpty() && tags) ||
                         hovered_ == entry->tile || entry->selected;
    group.getChild(0)->setNodeMask((~(kMaskVisible | kBoxBits)) | (visible ? kMaskVisible : 0));
  }
  if (faces) {
    const bool visible = tags || entry->selected;
    // Unlike the outline, the faces keep kMaskTilePick even when they are not visible. This is how
    // hoverAt() can find a tile whose box is not drawn.
    group.getChild(1)->setNodeMask((~(kMaskVisible | kMaskModelPick | kMaskNavigation)) |
                                   (visible ? kMaskVisible : 0));
  }
}

void Dlg_internalTiles3dView::refreshTileAppearance(bool outline, bool faces) {
  for (TileEditEntry& entry : edits_.entries())
    if (osg::Group* group = tileGroup(entry.tile)) {
      applyTileColors(entry.tile, *group);
      updateTileMasks(*group, outline, faces);
    }
}

// Does not refresh the selection panel, so that a batch of calls costs one update; the caller
// calls updateSelectionPanel() afterwards.
void Dlg_internalTiles3dView::selectTile(MasterKernel::InternalTile* tile) {
  osg::Group* group = tileGroup(tile);
  if (!group) return;
  // A group was found, so the tile has an entry and find() can be dereferenced here.
  edits_.find(tile)->selected = true;
  applyTileColors(tile, *group);
  updateTileMasks(*group, true, true);
  group->getChild(0)->setStateSet(thickLineState_.get());
}

void Dlg_internalTiles3dView::unselectTile(MasterKernel::InternalTile* tile) {
  osg::Group* group = tileGroup(tile);
  if (!group) return;
  edits_.find(tile)->selected = false;
  applyTileColors(tile, *group);
  updateTileMasks(*group, true, true);
  group->getChild(0)->setStateSet(thinLineState_.get());
  // An unselected tile no longer serves as the start of a block selection. Code that clears the
  // selection but still needs the anchor has to set it again, as selectBlock() does.
  if (anchor_ == tile) anchor_ = nullptr;
}

// An unknown tile returns before the old hover is touched, so the previous tile stays hovered.
void Dlg_internalTiles3dView::setTileMouseOver(MasterKernel::InternalTile* tile) {
  if (tile == hovered_) return;
  osg::Group* group = tileGroup(tile);
  if (!group) return;
  unsetTileMouseOver();
  hovered_ = tile;
  applyTileColors(tile, *group);
  // Only the outline is updated, since the visibility of the faces does not depend on the hover.
  updateTileMasks(*group, true, false);
  group->getChild(0)->setStateSet(thickLineState_.get());
}

void Dlg_internalTiles3dView::unsetTileMouseOver() {
  if (!hovered_) return;
  MasterKernel::InternalTile* tile = hovered_;
  // Cleared before the refresh because applyTileColors() and updateTileMasks() compare the tile
  // with hovered_; otherwise it would be drawn as hovered again.
  hovered_ = nullptr;
  osg::Group* group = tileGroup(tile);
  if (!group) return;
  applyTileColors(tile, *group);
  updateTileMasks(*group, true, false);
  // A selected tile keeps its thick outline when the mouse leaves it.
  if (!isTileSelected(tile)) group->getChild(0)->setStateSet(thinLineState_.get());
}

// The tiling switch affects neither the colours nor the faces, so updating the outline masks is
// enough.
void Dlg_internalTiles3dView::displayTiling() {
  for (TileEditEntry& entry : edits_.entries())
    if (osg::Group* group = tileGroup(entry.tile)) updateTileMasks(*group, true, false);
}

// The tags switch enters the colours and both masks, hence the full refresh.
void Dlg_internalTiles3dView::displayTags() {
  if (reconstruction_) refreshTileAppearance(true, true);
}

void Dlg_internalTiles3dView::selectAllTiles() {
  if (!reconstruction_) return;
  for (TileEditEntry& entry : edits_.entries()) selectTile(entry.tile);
  updateSelectionPanel();
}

void Dlg_internalTiles3dView::clearTileSelection(bool updatePanel) {
  for (TileEditEntry& entry : edits_.entries()) unselectTile(entry.tile);
  if (updatePanel) updateSelectionPanel();
}

void Dlg_internalTiles3dView::clearTileSelection() { clearTileSelection(true); }

void Dlg_internalTiles3dView::invertSelection() {
  for (TileEditEntry& entry : edits_.entries()) {
    if (entry.selected)
      unselectTile(entry.tile);
    else
      selectTile(entry.tile);
  }
  updateSelectionPanel();
}

// Jobs are matched to tiles by name. Without a displayed production, or without a job of that
// name, the tile counts as up to date.
bool Dlg_internalTiles3dView::isOutdated(const MasterKernel::InternalTile& tile) const {
  if (!displayedProduction_) return false;
  const MasterKernel::ProductionJob* job = displayedProduction_->job(tile.name());
  return job && job->isObsolete();
}

QString Dlg_internalTiles3dView::tileLabel(const MasterKernel::InternalTile& tile) const {
  QString text = QString::fromStdString(tile.name());
  if (isOutdated(tile)) text += QStringLiteral(" (") + tr("Outdated") + QStringLiteral(")");
  return text;
}

// Returns false in every case, so the camera manipulator and other handlers still receive the
// event. A click acts on hovered_, which the last move or scroll event determined, and not on the
// position of the click.
bool Dlg_internalTiles3dView::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&) {
  if (!reconstruction_ || !checkLayout()) return false;
  const float x = ea.getX(), y = ea.getY();
  const QWidget* frame = ui_->pFrame3d;
  if (x < 0 || y < 0 || x > frame->width() || y > frame->height()) return false;
  const auto type = ea.getEventType();
  const bool left = ea.getButton() == osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON;
  if (type == osgGA::GUIEventAdapter::PUSH && left) {
    pressX_ = int(x);
    pressY_ = int(y);
    pressed_ = true;
  } else if (type == osgGA::GUIEventAdapter::DOUBLECLICK && left) {
    // A double click takes back what its first click did. That click's release saved the selection
    // before changing it, and the second release is ignored because pressed_ is already false.
    selectSaved();
  } else if (type == osgGA::GUIEventAdapter::RELEASE && left && pressed_ &&
             std::abs(int(x) - pressX_) + std::abs(int(y) - pressY_) < 4) {
    pressed_ = false;
    // Has to be saved before the click changes anything, as selectSaved() restores it.
    savedSelection_ = edits_.selectedTiles();
    const unsigned mods = ea.getModKeyMask();
    const bool shift = mods & osgGA::GUIEventAdapter::MODKEY_SHIFT;
    const bool ctrl = mods & osgGA::GUIEventAdapter::MODKEY_CTRL;
    // Shift selects a block, and ctrl keeps the existing selection. A click beside the tiles
    // clears the selection only without modifiers, so a missed ctrl or shift click loses nothing.
    if (hovered_ && shift) {
      selectBlock(ctrl);
    } else if (hovered_) {
      clickTile(hovered_, ctrl);
      // Set after clickTile(), which may unselect tiles and so reset the anchor.
      anchor_ = hovered_;
    } else if (!ctrl && !shift) {
      clearTileSelection(false);
    }
    updateSelectionPanel();
  } else if (type == osgGA::GUIEventAdapter::MOVE || type == osgGA::GUIEventAdapter::SCROLL) {
    // MOVE comes with no button held, so a press left over from a drag is dropped here and cannot
    // turn into a click later.
    pressed_ = false;
    hoverAt(x, y);
  }
  return false;
}

void Dlg_internalTiles3dView::selectSaved() {
  clearTileSelection(false);
  for (MasterKernel::InternalTile* tile : savedSelection_) selectTile(tile);
  updateSelectionPanel();
}

// Tries the model first, within a window of 5 by 5 pixels, and the tile boxes only if no model is
// hit. The visible surface thus decides on the tile, even when the box of another tile lies in
// front of it.
void Dlg_internalTiles3dView::hoverAt(float x, float y) {
  osgViewer::View* view = viewer_->scene()->view();
  osgUtil::PolytopeIntersector::Intersections modelHits;
  if (viewer::computePolytopeIntersections(view, x - 2.5f, y - 2.5f, x + 2.5f, y + 2.5f, modelHits,
                                           kMaskModelPick) &&
      !modelHits.empty()) {
    const auto& hit = *modelHits.begin();
    osg::Vec3d point = hit.localIntersectionPoint;
    // The hit is given in the local coordinates of the node; the matrix takes it to the scene
    // before it is mapped to the reconstruction's SRS.
    if (hit.matrix.valid()) point = point * (*hit.matrix);
    const viewer::SceneCoordMapper mapper(viewer_->scene()->reference(), reconstruction_->srs());
    const std::optional<KVT::Vec3> inSrs = mapper.toTarget({point.x(), point.y(), point.z()});
    MasterKernel::InternalTile* tile = inSrs ? reconstruction_->tileContaining(*inSrs) : nullptr;
    if (tile && edits_.find(tile)) {
      setTileMouseOver(tile);
      setInfoText(tileLabel(*tile));
    }
    // A model hit ends the search even if its point lies in no known tile; the previous hover and
    // text then stay.
    return;
  }
  osgUtil::LineSegmentIntersector::Intersections boxHits;
  if (!viewer::intersectCamera(view->getCamera(), x, y, boxHits, kMaskTilePick) ||
      boxHits.empty()) {
    unsetTileMouseOver();
    setInfoText("");
    return;
  }
  osg::Node* node = viewer::findInternalTileNode(boxHits.begin()->nodePath);
  auto* info = node ? dynamic_cast<TileInfo*>(node->getUserData()) : nullptr;
  if (!info || !edits_.find(info->object)) return;
  setTileMouseOver(info->object);
  setInfoText(tileLabel(*info->object));
}

// With ctrl the tile is toggled and the others stay. Without ctrl, a click on an unselected tile
// selects it alone, and a click on a selected one clears the whole selection, even if several
// tiles were selected.
void Dlg_internalTiles3dView::clickTile(MasterKernel::InternalTile* tile, bool ctrl) {
  if (isTileSelected(tile)) {
    if (ctrl)
      unselectTile(tile);
    else
      clearTileSelection(false);
    return;
  }
  if (!ctrl) clearTileSelection(false);
  selectTile(tile);
}

// Selects the tiles whose boxes lie inside the range spanned by the anchor and the hovered tile.
// The anchor does not move, so further shift clicks start from the same tile. Without an anchor
// nothing changes.
void Dlg_internalTiles3dView::selectBlock(bool ctrl) {
  if (!anchor_ || !hovered_) return;
  // Kept in a local, because clearing the selection resets anchor_ when the anchor tile was
  // selected.
  MasterKernel::InternalTile* anchor = anchor_;
  if (!ctrl) {
    clearTileSelection(false);
    anchor_ = anchor;
  }
  const std::optional<MasterKernel::OptionalBox> range =
      blockBetween(anchor->box(), hovered_->box());
  if (!range) return;
  for (TileEditEntry& entry : edits_.entries())
    if (boxInside(entry.tile->box(), *range)) selectTile(entry.tile);
}

}  // namespace lvx::master
