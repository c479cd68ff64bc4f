#pragma once

// The tile inspection dialog: a reconstruction's tiles as boxes over its produced model or its
// AT point cloud, where the user picks tiles to produce or reset, tags and describes them for
// quality control, loads and saves selections, and compares a production with the reference
// model. The main window owns one instance and opens it on a reconstruction, modally to pick
// tiles or modelessly for inspection.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <osg/Group>
#include <osg/StateSet>
#include <osg/Switch>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

#include <memory>
#include <vector>

#include "master/views3d/tile_edit_state.h"
#include "master/views3d/tile_tags.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QStatusBar;

namespace MasterKernel {
class InternalTile;
class Production;
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class dlg_internalTiles3dView;
}  // namespace Ui

namespace lvx::viewer {
class CameraDraw;
class LVXViewerWidget;
class SceneCoordMapper;
}  // namespace lvx::viewer

namespace lvx::master {

class TextEdit;

// Node masks of the dialog's scene.
constexpr unsigned kMaskVisible = 1;     // the main camera draws these
constexpr unsigned kMaskModelPick = 2;   // tile models, hovered with a polytope pick
constexpr unsigned kMaskTilePick = 4;    // tile box faces, hovered with a line pick
constexpr unsigned kMaskNavigation = 8;  // what the camera manipulator intersects
constexpr unsigned kMaskOverlay = ~(kMaskModelPick | kMaskTilePick);

class Dlg_internalTiles3dView : public QDialog {
  Q_OBJECT

 public:
  // `gpuCapable`: boxes and cameras are drawn from vertex buffers.
  Dlg_internalTiles3dView(QWidget* parent, bool gpuCapable);
  ~Dlg_internalTiles3dView() override;

  // Opens on the reconstruction (nothing without one) with the listed tiles selected. With a
  // result list, accepting fills it with the selected tiles in layout order.
  void selectTiles(MasterKernel::Reconstruction* reconstruction,
                   const std::vector<MasterKernel::InternalTile*>& tilesToSelect,
                   std::vector<MasterKernel::InternalTile*>* result);

  // The tag table, the same for every instance.
  static const std::vector<TileTagType>& tagTypes() { return tileTagTypes(); }

  // The viewer's events; always lets them through to the camera manipulator.
  bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa);

  // State for the pages and the tests.
  MasterKernel::Reconstruction* reconstruction() const { return reconstruction_; }
  MasterKernel::Production* displayedProduction() const { return displayedProduction_; }
  bool isTileSelected(const MasterKernel::InternalTile* tile) const;
  std::vector<MasterKernel::InternalTile*> selectedTiles() const;
  MasterKernel::InternalTile* hoveredTile() const { return hovered_; }
  QString editedTag(const MasterKernel::InternalTile* tile) const;
  QString editedDescription(const MasterKernel::InternalTile* tile) const;
  bool isModified() const { return modified_; }
  osg::Group* tileGroup(const MasterKernel::InternalTile* tile) const;
  osg::Group* tilesRoot() const { return tilesRoot_.get(); }
  osg::Group* pointCloudGroup() const { return pointCloudGroup_.get(); }
  osg::Group* constraintsGroup() const { return constraintsGroup_.get(); }
  const viewer::CameraDraw& cameraDrawing() const { return *cameraDraw_; }
  viewer::LVXViewerWidget* viewerWidget() const;
  Ui::dlg_internalTiles3dView& form() const { return *ui_; }
  QLabel* countLabel() const { return countLabel_; }
  TextEdit* descriptionEditor() const { return description_; }
  QMenu* modelMenu() const { return modelMenu_; }
  // The text under the head-up display's message line.
  QString infoText() const;
  QAction* action(const QString& text) const;
  // Whether the Point cloud action is the checked model.
  bool showsPointCloud() const;

 public slots:
  void navigationModeChanged(QAction* action);
  void toggleWireframe(bool on);
  void toggleTexture(bool on);
  void saveTagsModifications();
  void accept() override;
  void reject() override;
  void displayCameras(bool show);
  void displayTiling();
  void displayTags();
  void displayModel(QAction* action);
  void displayConstraints(bool show);
  void unsetTileMouseOver();
  void tileContextMenu(const QPoint& at);
  void showStats();
  void selectAllTiles();
  void invertSelection();
  void selectByTag();
  void selectByTouchUpLevel();
  void clearTileSelection(bool updatePanel);
  void clearTileSelection();
  void selectTilesFromKML();
  void selectTilesFromTxt();
  void exportTilesSelectionToKML();
  void exportTilesSelectionToTxt();
  void editTag(const QString& text);
  void editTag();
  void editDescription();
  void showMenuSelectByTags();
  void showMenuSelectByRetouchingLevel();
  void activateRendering(bool on);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Construction.
  void createViewer();
  void buildActions();
  void buildStateSets();
  void fillTagCombo();
  void connectPanel(bool on);

  // Tile groups, boxes and selection.
  void buildTileGroups();
  void buildTileBoxes();
  void selectTile(MasterKernel::InternalTile* tile);
  void unselectTile(MasterKernel::InternalTile* tile);
  void applyTileColors(MasterKernel::InternalTile* tile, osg::Group& group);
  void updateTileMasks(osg::Group& group, bool outline, bool faces);
  void refreshTileAppearance(bool outline, bool faces);
  void setTileMouseOver(MasterKernel::InternalTile* tile);
  void clickTile(MasterKernel::InternalTile* tile, bool ctrl);
  void selectBlock(bool ctrl);
  void selectSaved();
  void hoverAt(float x, float y);
  bool isOutdated(const MasterKernel::InternalTile& tile) const;
  QString tileLabel(const MasterKernel::InternalTile& tile) const;

  // The tiles are the reconstruction's current layout; when they are not, everything that
  // points to them is dropped at once and the dialog opens again on the new layout.
  bool checkLayout();

  // Panel, tags, files.
  void updateSelectionPanel();
  void setModified(bool modified);
  bool askSaveChanges();
  QString projectFolder() const;

  // Overlay scene and model.
  void rebuildOverlayScene();
  void addSrsAxes();
  void releaseScene();
  void offerProductions();
  void clearModel();
  void loadProduction();
  void showPointCloudAgain();
  bool fillPointCloud();
  void updateTitleAndWarning();
  void setInfoText(const QString& text);
  void resetMappers();

  std::unique_ptr<Ui::dlg_internalTiles3dView> ui_;
  QPointer<viewer::LVXViewerWidget> viewer_;
  osg::ref_ptr<osgGA::GUIEventHandler> handler_;
  std::unique_ptr<viewer::SceneCoordMapper> reconstructionMapper_;
  std::unique_ptr<viewer::SceneCoordMapper> geocentricMapper_;
  std::unique_ptr<viewer::CameraDraw> cameraDraw_;
  bool gpuCapable_;

  QAction* saveAction_ = nullptr;
  QAction* textureAction_ = nullptr;
  QAction* wireframeAction_ = nullptr;
  QAction* orbitAction_ = nullptr;
  QAction* handAction_ = nullptr;
  QAction* tagsAction_ = nullptr;
  QAction* tilingAction_ = nullptr;
  QAction* constraintsAction_ = nullptr;
  QAction* camerasAction_ = nullptr;
  QAction* pointCloudAction_ = nullptr;
  QAction* reduceCameraAction_ = nullptr;
  QAction* increaseCameraAction_ = nullptr;
  QAction* loadKmlAction_ = nullptr;
  QAction* saveKmlAction_ = nullptr;
  QMenu* modelMenu_ = nullptr;
  QActionGroup* modelGroup_ = nullptr;
  QMenu* tagsMenu_ = nullptr;
  QMenu* retouchingMenu_ = nullptr;
  TextEdit* description_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;

  osg::ref_ptr<osg::Group> tilesRoot_;
  osg::ref_ptr<osg::Group> pointCloudGroup_;
  osg::ref_ptr<osg::Group> constraintsGroup_;
  osg::ref_ptr<osg::Group> camerasGroup_;
  osg::ref_ptr<osg::Group> axesGroup_;
  osg::ref_ptr<osg::Switch> overlaySwitch_;
  osg::ref_ptr<osg::StateSet> baseState_, constraintsState_, blendState_, thinLineState_,
      thickLineState_, untexturedState_, texturedState_, wireframeState_, outdatedState_;

  TileEditState edits_;
  bool modified_ = false;
  MasterKernel::InternalTile* hovered_ = nullptr;
  MasterKernel::InternalTile* anchor_ = nullptr;
  std::vector<MasterKernel::InternalTile*> savedSelection_;
  int pressX_ = 0, pressY_ = 0;
  bool pressed_ = false;
  std::vector<MasterKernel::InternalTile*>* result_ = nullptr;
  MasterKernel::Reconstruction* reconstruction_ = nullptr;
  MasterKernel::Production* displayedProduction_ = nullptr;
  // Opening lowers the viewer's pause count once; the release raises it again.
  bool open_ = false;
  bool reopenPending_ = false;
};

}  // namespace lvx::master
