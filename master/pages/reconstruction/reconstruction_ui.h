#pragma once

// The reconstruction page: a reconstruction's identity and state, its spatial framework (SRS,
// region of interest, tiling), its processing settings and presets, its surface constraints and
// the tiles of its reference 3D model. The widgets belong to the main window's form; the page
// finds them by their object names and owns only its item models, its timers, the SRS picker
// and the 3D view it places into frames of the form. Every edit goes to the model at once and
// ends with the full refresh.

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QMenu;
class QModelIndex;
class QPoint;
class QStandardItemModel;
class QTimer;
class QWidget;

namespace MasterKernel {
class InternalTile;
class MasterItem;
class Reconstruction;
class ReconstructionSettings;
class SurfaceConstraint;
}  // namespace MasterKernel

class QSplitter;

namespace lvx::master {

class ProductionsList;
class SRSDefinition;
class W_SRSRecentOrOther;
class W_reconstruction3dView;

class ReconstructionUi : public QObject {
  Q_OBJECT

 public:
  // `window` is the main window holding the page's widgets; the page's boxes are modal over it.
  explicit ReconstructionUi(QWidget* window);
  ~ReconstructionUi() override;

  // Shows a reconstruction, or none (which stops the timer). An edit still open in a bound or
  // tile size field is applied to the reconstruction being left.
  void setReconstruction(MasterKernel::Reconstruction* reconstruction);
  MasterKernel::Reconstruction* reconstruction() const { return reconstruction_; }
  void refresh();
  // Makes the production's row of the productions list current.
  void selectItem(MasterKernel::MasterItem* item);
  // Loads a preset file into the settings (replacing or merging when a preset is already set);
  // refused while the reconstruction is not editable. True when the settings changed.
  bool loadPresetFile(const QString& path);

  void updateConstraints();
  void updateInternalTiles();
  void updateGeneralInformation();

  // The tile's menu (the caller runs it); its actions find the tile again by name when chosen.
  std::unique_ptr<QMenu> tileContextMenu(MasterKernel::InternalTile& tile);

  QStandardItemModel* tileModel() const { return tileModel_; }
  QStandardItemModel* constraintModel() const { return constraintModel_; }
  QTimer* autoUpdateTimer() const { return autoUpdateTimer_; }
  W_SRSRecentOrOther* srsPicker() const { return srsPicker_; }
  ProductionsList* productionsList() const { return productions_; }
  W_reconstruction3dView* view3d() const { return view3d_; }
  const MasterKernel::ReconstructionSettings& workingSettings() const { return *settings_; }

 signals:
  // Asks the main window to edit the item's description (and show the item again).
  void descriptionEditRequested(MasterKernel::MasterItem* item);

 public slots:
  void updateStatus(int interval = 0);
  void autoUpdateStatus();
  void tabChanged(int index);
  void editDescription();

  // Spatial framework.
  void srsChanged(const SRSDefinition& srs);
  void importROIFromKML();
  void restoreDefaultROI();
  void acceptROIBox();
  void acceptROIBox_delayed();
  void tilingModeChanged(int index);
  void showTilingModeInfo(int index);
  void tileSizeChanged();
  void discardEmptyTilesToggled(bool discard);
  void showAdvancedTilingOptions();
  void acceptTiling();
  void acceptTiling_delayed();

  // Processing settings.
  void showLoadPreset();
  void showSavePreset();
  void activatePreset(int index);
  void setCustomPreset();
  void removeAdvancedSettings();
  void geometricPrecisionChanged(int index);
  void showGeometricPrecisionInfo(int index);
  void selectionOfMatchingPairsChanged(int index);
  void holeFillingModeChanged(int index);

  // Surface constraints.
  void addConstraintFromKML();
  void addConstraintFromOBJ();
  void deleteConstraint();
  void constraintsDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
  void surfaceConstraintContextMenu(const QPoint& position);
  void showSurfaceConstraintOptions();

  // Reference 3D model.
  void openInternalTile3dview();
  void showImportRetouchesDialog();
  void showResetDialog();
  void internalTileContextMenu(const QPoint& position);
  void openCurrentInternalTileWithViewer();
  void resetCurrentInternalTile();
  void resetCurrentInternalTileTextureOnly();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whenever the spatial framework changes width, until the user moves its splitter: the 3D view
  // gets its whole tool bar when the settings beside it keep a usable width (they scroll).
  void fitSpatialFrameworkSplitter();
  struct Widgets;
  void connectConstraintsAndTiles(QWidget* window);
  // The 3D view shows the reconstruction and renders only while its tab is current.
  void view3dShown(bool shown);
  void createView3d();
  // Redraws the reconstruction on the "Spatial framework" tab; elsewhere the view holds none.
  void view3dRefresh();
  void view3dShowRoiOrTiling(int what);
  void view3dSrsChanged();
  bool isCurrentTab(const QWidget* tab) const;
  void refreshSpatialFramework();
  void updatePresets();
  void updateSettings();
  void applySettings(const MasterKernel::ReconstructionSettings& settings);
  void addConstraint(std::unique_ptr<MasterKernel::SurfaceConstraint> constraint);
  // The constraint or tile a row shows, when the reconstruction still has it.
  MasterKernel::SurfaceConstraint* constraintOf(const QModelIndex& index) const;
  MasterKernel::InternalTile* tileOf(const QModelIndex& index) const;
  MasterKernel::InternalTile* currentTile() const;
  void openTileWithViewer(MasterKernel::InternalTile* tile);
  std::unique_ptr<QMenu> constraintContextMenu(MasterKernel::SurfaceConstraint& constraint);
  void resetTile(MasterKernel::InternalTile* tile, int parts);
  QWidget* dialogParent() const;

  QWidget* window_;
  std::unique_ptr<Widgets> w_;
  MasterKernel::Reconstruction* reconstruction_ = nullptr;
  QTimer* autoUpdateTimer_;
  QTimer* tilingTimer_;
  QTimer* roiTimer_;
  QStandardItemModel* tileModel_;
  QStandardItemModel* constraintModel_;
  std::unique_ptr<MasterKernel::ReconstructionSettings> settings_;
  W_SRSRecentOrOther* srsPicker_ = nullptr;
  ProductionsList* productions_ = nullptr;
  W_reconstruction3dView* view3d_ = nullptr;
  QSplitter* splitter_ = nullptr;
  bool splitterMovedByUser_ = false;
  bool productionsUpToDate_ = false;
  bool tilesUpToDate_ = false;
};

}  // namespace lvx::master
