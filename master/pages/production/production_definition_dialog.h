#pragma once

// The wizard in which the user defines a new production of a reconstruction: name, purpose,
// format and options, spatial reference system, extent and destination. The production exists
// before the wizard opens; every page writes its values into it, so that the caller submits the
// production as it stands when the user presses Submit, or removes it after Cancel.

#include <QColor>
#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

#include "core/property_tree.h"
#include "kernel/reconstruction/polygon.h"
#include "master/toolkit/srs_definition.h"

class QWidget;

namespace MasterKernel {
class Production;
class ProductionDriver;
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class dlg_productionDefinition;
}  // namespace Ui

namespace lvx::master {

class W_SRSRecentOrOther;
class W_internalTilesSelection;

// Whether the declarations have an "Item" with that "Value" under the option.
bool optionHasItem(const KVT::ptree& declarations, const std::string& option,
                   const std::string& value);

class Dlg_productionDefinition : public QDialog {
  Q_OBJECT

 public:
  enum Purpose {
    Purpose_3dMesh = 0,
    Purpose_3dPointCloud = 1,
    Purpose_orthoDSM = 2,
    Purpose_3dMeshForRetouching = 3,
    Purpose_reference3dModel = 4,
  };
  enum Page { PageName, PagePurpose, PageFormat, PageSRS, PageExtent, PageDestination };

  // The production must belong to its reconstruction already.
  Dlg_productionDefinition(QWidget* parent, MasterKernel::Production* production);
  ~Dlg_productionDefinition() override;

  Purpose purpose() const { return purpose_; }
  const MasterKernel::ProductionDriver* currentDriver() const { return driver_; }
  Ui::dlg_productionDefinition& form() { return *ui_; }
  W_SRSRecentOrOther* srsChooser() const { return srsChooser_; }
  W_internalTilesSelection* tileSelection() const { return tileSelection_; }
  // The page whose values the last fill showed.
  int currentPage() const;
  // Whether the current page's check passed at its last run.
  bool currentPageValid() const { return pageValid_; }

  void setUntexturedFacesColor(const QColor& color);
  void setOrthoNoDataColor(const QColor& color);

  // The host of the document store proposed for scene layers (setting "/Master/I3SStoreHost").
  static QString documentStoreHost();

 public slots:
  // Closes with the accepted result, then commits the page showing.
  void accept() override;
  void back();
  void next();
  void handleCurrentPageChange();
  void acceptCurrentPage();
  void updateCurrentPageWarningsFromModel();
  void updateCurrentPageFromModel();
  void updateCurrentFormatOptionsFromModel();
  void browseOutputDir();
  void handleTileSelectionChange();
  void acceptName();
  void setOutputDir(const QString& directory);
  void formatChanged(int index);
  void purposeToggled(bool checked);
  void changeOutputFormat(const MasterKernel::ProductionDriver* driver);
  void editUntexturedFacesColor();
  void editOrthoNoDataColor();
  void showSRSAdvancedOptions();
  void srsChanged(const SRSDefinition& srs);
  void acceptLODTypeChange();
  void setDefaultPointSamplingDistance();
  void setDefaultSamplingDistance();
  void showFormatInfo(int index);
  void acceptExtentRectChange();
  void updateExtentInfo();
  void importExtentFromKML();
  void restoreDefaultExtent();

 private:
  QWidget* page(Page page) const;
  void setPageEnabled(Page page, bool enabled);
  int lastEnabledPage() const;
  void updateFormatList();
  void setFormatList(const std::vector<const MasterKernel::ProductionDriver*>& drivers);
  void setDefaultDestination();
  void followSRSChange(const std::string& previousSrs);
  void rebuildAllTileJobs();
  void fillTileList();
  void fillSrsPage(const KVT::ptree& resolved);
  void fillExtentRegion(const KVT::ptree& resolved);
  void fillDestinationPage();
  void commitFormatOptions();
  void commitExtentRegion();
  // Shows the message under the page (icon ":/LVXMaster/warning.png" or "information.png").
  void showWarning(const QString& text, bool warning);
  SRSDefinition defaultSRS() const;
  SRSDefinition currentSRS() const;
  SRSDefinition namedSRS(const std::string& definition) const;
  MasterKernel::Reconstruction& reconstruction() const;
  KVT::ptree declaredOptions() const;
  // Puts one value into the resolved options and stores them as the production's options.
  void writeOption(const std::string& key, const KVT::ptree& value);

  std::unique_ptr<Ui::dlg_productionDefinition> ui_;
  MasterKernel::Production* production_;
  QWidget* currentPage_ = nullptr;
  W_internalTilesSelection* tileSelection_ = nullptr;
  W_SRSRecentOrOther* srsChooser_ = nullptr;
  const MasterKernel::ProductionDriver* driver_ = nullptr;
  Purpose purpose_ = Purpose_3dMesh;
  QColor untexturedFacesColor_;
  QColor orthoNoDataColor_;
  std::vector<MasterKernel::Polygon2d> extentPolygons_;
  bool pageValid_ = true;
  bool fillingTiles_ = false;
};

}  // namespace lvx::master
