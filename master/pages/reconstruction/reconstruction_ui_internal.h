#pragma once

// The widgets of the reconstruction page's form, found once by their object names, and what the
// page's source files share.

#include <QString>
#include <QStringList>

#include <array>

#include "master/pages/reconstruction/reconstruction_ui.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/wait_cursor.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeView;

namespace lvx::master {

// Translated in the page's context.
QString pageText(const char* text);

// Holds the main window's auto-update lock for the life of the object, when there is a main
// window: the page's own modal flows must not see their lists rebuilt underneath.
class ScopedAutoUpdateLock {
 public:
  ScopedAutoUpdateLock() : services_(MainWindowServices::instance()) {
    if (services_) services_->lockAutoUpdate();
  }
  ~ScopedAutoUpdateLock() {
    if (services_) services_->unlockAutoUpdate();
  }
  ScopedAutoUpdateLock(const ScopedAutoUpdateLock&) = delete;
  ScopedAutoUpdateLock& operator=(const ScopedAutoUpdateLock&) = delete;

 private:
  MainWindowServices* services_;
};

struct ReconstructionUi::Widgets {
  QTabWidget* tabs;
  QWidget* tabGeneral;
  QWidget* tabSpatialFramework;
  QWidget* tabReference3dModel;
  QLabel* headerTitle;
  QLabel* description;
  QPushButton* editDescription;
  QLabel* headerHelp;
  QLabel* icon;
  QLabel* mainInstruction;
  QLabel* info;
  QWidget* reportFrame;
  QLabel* report;
  QLabel* propertiesCol1;
  QLabel* propertiesCol2;
  QWidget* newProductionFrame;
  QWidget* srsFrame;
  std::array<QLabel*, 3> roiLabels;
  std::array<QLineEdit*, 6> roiFields;
  QLabel* roiDimensions;
  QPushButton* importROI;
  QPushButton* restoreROI;
  QLabel* tilingConstraint;
  QWidget* tilingModeFrame;
  QComboBox* tilingMode;
  QLabel* tilingModeInfo;
  QGroupBox* tilingOptions;
  QWidget* tileSizeFrame;
  QLineEdit* tileSize;
  QLabel* tileSizeUnit;
  QLabel* tileSizeInfo;
  QCheckBox* discardEmptyTiles;
  QLabel* advancedTilingOptions;
  QLabel* tilingPreview;
  QWidget* frame3dView;
  QWidget* addConstraintFromKMLFrame;
  QTreeView* constraints;
  QComboBox* preset;
  QGroupBox* presetGroup;
  QPushButton* loadPreset;
  QPushButton* savePreset;
  QComboBox* geometricPrecision;
  QLabel* geometricPrecisionInfo;
  QComboBox* pairSelection;
  QComboBox* holeFilling;
  QWidget* advancedSettingsFrame;
  QLabel* advancedSettingsName;
  QLabel* advancedSettingsSummary;
  QPushButton* removeAdvancedSettings;
  QTableView* tiles;
  QLabel* tilesInfo;
  QWidget* resetFrame;
};

}  // namespace lvx::master
