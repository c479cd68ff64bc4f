/*
 * Runs a wizard that defines a production: purpose, format, reference system, extent and
 * destination are edited page by page and written straight into the Production the caller passed
 * in. The chosen purpose filters the registered drivers, the chosen driver brings its default
 * options, and later pages read and edit those options through resolvedDriverOptions() and
 * setDriverOptions(). On a page change the page being left is committed first, then the new one is
 * filled from the production and checked. purpose_, driver_, extentPolygons_ and currentPage_
 * carry state between these steps, so the order commit, fill, check has to be kept.
 */
#include "master/pages/production/production_definition_dialog.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/identity.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/driver_options.h"
#include "kernel/production/polygon_regions.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/production/production_destination.h"
#include "master/pages/reconstruction/w_internal_tiles_selection.h"
#include "master/toolkit/gui_helpers.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"
#include "ui_dlg_productionDefinition.h"
#include "ui_dlg_productionSRSOptions.h"

namespace lvx::master {
namespace {

using MasterKernel::Production;
using MasterKernel::ProductionDriver;

// Looks texts up under a fixed, unqualified context name, whatever class or namespace the caller
// sits in. Translation entries are keyed by this context and the exact English text, so changing
// either one drops the translation.
QString trWizard(const char* text) {
  return QCoreApplication::translate("Dlg_productionDefinition", text);
}

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Numbers the user types are read with the decimal point whatever the locale.
std::optional<double> readNumber(const QString& text) {
  bool ok = false;
  const double value = QLocale::c().toDouble(text.trimmed(), &ok);
  // Text such as "inf" or "nan" can parse as a number. It is refused here, so callers see one kind
  // of failure and take their own fallback.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Six significant digits, as the option fields show them.
QString numberText(double value) { return QLocale::c().toString(value, 'g', 6); }

// Options are stored as plain text.
std::string optionText(double value) { return QLocale::c().toString(value, 'g', 15).toStdString(); }

// A missing option and one whose text is no finite number both give the fallback, so callers need
// not tell the two apart.
double optionNumber(const KVT::ptree& options, const std::string& key, double fallback) {
  const auto text = options.get_optional<std::string>(key);
  if (!text) return fallback;
  return readNumber(fromStd(*text)).value_or(fallback);
}

// The fallback serves only when the option is absent. Once present, just "true" and "1" count as
// true: "True" or "yes" reads as false even with a fallback of true.
bool optionBool(const KVT::ptree& options, const std::string& key, bool fallback) {
  const auto text = options.get_optional<std::string>(key);
  if (!text) return fallback;
  return *text == "true" || *text == "1";
}

// An option that is present but empty comes back empty; the fallback replaces only a missing one.
std::string optionString(const KVT::ptree& options, const std::string& key,
                         const std::string& fallback) {
  return options.get<std::string>(key, fallback);
}

// A new QPixmap has undefined content, so it is filled even when the colour is invalid. That case
// gives a transparent icon, which leaves the button looking blank.
QIcon colorIcon(const QColor& color) {
  QPixmap pixmap(10, 10);
  pixmap.fill(color.isValid() ? color : QColor(Qt::transparent));
  return QIcon(pixmap);
}

// Pairs of the label shown and the value stored in LODType. The second column has to match the
// Item values that drivers declare, since optionHasItem() compares them literally. The row order
// is the order of the combo box.
const char* const kLODTypes[][2] = {{"Simple levels", "Unary"},
                                    {"Quadtree", "Quadtree"},
                                    {"Octree", "Octree"},
                                    {"Adaptive tree", "Adaptive"},
                                    {"Bing Maps Tile System", "BingMaps"}};

// Tells the tree types, whose nodes have a target size, from Unary and BingMaps. It decides both
// whether the size field is enabled and whether LODSize is stored, so a new sized type must be
// added here as well as in kLODTypes.
bool hasLODSize(const QString& type) {
  return type == "Quadtree" || type == "Octree" || type == "Adaptive";
}

// With no flags the row is greyed and cannot be selected, which keeps the user from jumping to a
// page that does not apply.
void setListItemEnabled(QListWidgetItem* item, bool enabled) {
  item->setFlags(enabled ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags);
}

// The combo box carries the driver as an untyped pointer that it does not own; the driver belongs
// to the ProductionDriverManager. QVariant hands it back only as the exact type put in, so readers
// must ask for void* and then cast to const ProductionDriver*.
QVariant driverData(const ProductionDriver* driver) {
  return QVariant::fromValue(static_cast<void*>(const_cast<ProductionDriver*>(driver)));
}

}  // namespace

// Looks among the direct children of the option's node for an Item with this Value. An undeclared
// option gives false, as does a declared one that lists no such item. Dots in the option name
// descend into nested nodes.
bool optionHasItem(const KVT::ptree& declarations, const std::string& option,
                   const std::string& value) {
  const auto node = declarations.get_child_optional(KVT::ptree::path_type(option, '.'));
  if (!node) return false;
  // An Item without a Value reads as a control character rather than as empty text, so it does not
  // match a caller that asks for an empty value.
  for (const auto& child : *node)
    if (child.first == "Item" && child.second.get<std::string>("Value", "\x01") == value)
      return true;
  return false;
}

// Host used when building default destinations. It is read from the desktop settings on each call,
// so a changed setting counts at the next default, and "localhost" stands in when nothing is set.
QString Dlg_productionDefinition::documentStoreHost() {
  return desktopSettings()
      .value(settingsKeyPrefix() + "/Master/I3SStoreHost", QStringLiteral("localhost"))
      .toString();
}

// The production is kept as a bare pointer, must outlive the dialog and must have a parent
// reconstruction. It is modified while the user works, before the dialog is accepted, so a caller
// that allows cancelling needs a production it can discard.
Dlg_productionDefinition::Dlg_productionDefinition(QWidget* parent, Production* production)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::dlg_productionDefinition>()),
      production_(production) {
  ui_->setupUi(this);
  MasterKernel::Reconstruction& recons = reconstruction();
  const QString program = fromStd(KVT::masterProgramName());

  // Descriptions that depend on the program and the tiling.
  const bool tiled = recons.tiling().mode != MasterKernel::TilingMode::NoTiling;
  ui_->plblPurpose_3dMeshForRetouchingInfo1->setText(
      (tiled ? trWizard(
                   "Produce a 3D model which can be edited in a third-party software then imported "
                   "back into %1 for later productions. An overlap between tiles is specially "
                   "included.")
             : trWizard(
                   "Produce a 3D model which can be edited in a third-party software then imported "
                   "back into %1 for later productions. A margin is specially included."))
          .arg(program));
  ui_->plblPurpose_reference3dModelInfo1->setText(
      trWizard(
          "Produce a 3D model which can be used only inside %1, for quality control and as a cache "
          "for later productions.")
          .arg(program) +
      "\n" + trWizard("The reference 3D model is needed for orthophoto/DSM productions."));

  // Done before the signals are connected: a page change at this point would otherwise commit
  // widgets that have not been filled yet into the production.
  ui_->pwListCategories->setCurrentRow(0);
  ui_->pwStackedCategories->setCurrentIndex(0);
  currentPage_ = ui_->pPageName;
  setStyleSheet(styleSheet());

  connect(ui_->ppbNext, &QPushButton::clicked, this, &Dlg_productionDefinition::next);
  connect(ui_->ppbBack, &QPushButton::clicked, this, &Dlg_productionDefinition::back);
  connect(ui_->pwStackedCategories, &QStackedWidget::currentChanged, this,
          &Dlg_productionDefinition::handleCurrentPageChange);
  for (QRadioButton* radio :
       {ui_->prbPurpose_3dMesh, ui_->prbPurpose_3dPointCloud, ui_->prbPurpose_orthoDSM,
        ui_->prbPurpose_3dMeshForRetouching, ui_->prbPurpose_reference3dModel})
    connect(radio, &QRadioButton::toggled, this, &Dlg_productionDefinition::purposeToggled);
  connect(ui_->pleName, &QLineEdit::textEdited, this, &Dlg_productionDefinition::acceptName);

  // Purposes for which a driver is registered.
  bool mesh = false, cloud = false, raster = false, touchup = false, internal = false;
  // One pass over the registered drivers finds out which purposes can be served. A purpose without
  // a matching driver is greyed out below together with its explanatory labels.
  for (const auto& driver : MasterKernel::ProductionDriverManager::instance().drivers()) {
    if (driver->name() == "Internal") internal = true;
    // Kind 0 serves point clouds, 1 meshes and 2 orthophoto/DSM. updateFormatList() tests the same
    // numbers, so the two places have to change together.
    switch (driver->productionKind()) {
      case 0:
        cloud = true;
        break;
      case 1:
        mesh = true;
        touchup = touchup || driver->hasCapability("Cap_touchup");
        break;
      case 2:
        raster = true;
        break;
    }
  }
  const auto enablePurpose = [](bool available, std::initializer_list<QWidget*> widgets) {
    for (QWidget* widget : widgets) widget->setEnabled(available);
  };
  enablePurpose(
      mesh, {ui_->prbPurpose_3dMesh, ui_->plblPurpose_3dMeshInfo1, ui_->plblPurpose_3dMeshInfo2});
  enablePurpose(cloud, {ui_->prbPurpose_3dPointCloud, ui_->plblPurpose_3dPointCloudInfo1,
                        ui_->plblPurpose_3dPointCloudInfo2});
  enablePurpose(raster, {ui_->prbPurpose_orthoDSM, ui_->plblPurpose_orthoDSMInfo1});
  enablePurpose(touchup,
                {ui_->prbPurpose_3dMeshForRetouching, ui_->plblPurpose_3dMeshForRetouchingInfo1,
                 ui_->plblPurpose_3dMeshForRetouchingInfo2});
  enablePurpose(internal,
                {ui_->prbPurpose_reference3dModel, ui_->plblPurpose_reference3dModelInfo1});

  // Format/Options page.
  for (const auto& [text, value] : {std::pair{"100% quality JPEG", 100},
                                    {"90% quality JPEG", 90},
                                    {"75% quality JPEG", 75},
                                    {"50% quality JPEG", 50}})
    ui_->pcbTextureCompression->addItem(tr(text), value);
  // Index 2 is the 75% entry, the same quality that commitFormatOptions() falls back to when the
  // box has no current item.
  ui_->pcbTextureCompression->setCurrentIndex(2);
  const char* const sizes[] = {"XL", "large", "medium", "small"};
  const int kilobytes[] = {140, 70, 35, 15};
  // These factors are what gets stored as LODSize. The labelled weight grows roughly with their
  // square: 1 goes with 35 kB, the square root of 2 with 70 kB and 2 with 140 kB.
  const QVariant sizeValues[] = {2, std::sqrt(2.0), 1, 1 / std::sqrt(2.0)};
  for (int i = 0; i < 4; ++i)
    ui_->pcbLODSize->addItem(tr(sizes[i]) + " (" + trWizard("~%1 kB/node").arg(kilobytes[i]) + ")",
                             sizeValues[i]);
  // Medium, factor 1, which is also the fallback when LODSize is committed.
  ui_->pcbLODSize->setCurrentIndex(2);
  ui_->ortho_pcbFormat->addItem(trWizard("TIFF/GeoTIFF"), "GeoTIFF");
  ui_->ortho_pcbFormat->addItem(trWizard("JPEG"), "JPEG");
  ui_->DSM_pcbFormat->addItem(trWizard("TIFF/GeoTIFF"), "GeoTIFF");
  ui_->DSM_pcbFormat->addItem(trWizard("ESRI ASCII raster/ASC"), "ASC");
  ui_->DSM_pcbFormat->addItem(trWizard("XYZ"), "XYZ");
  // The validators use the C locale because readNumber() does. With the user's locale a field
  // could accept a decimal comma that the commit then fails to read. They are children of the
  // dialog and are deleted with it.
  const auto doubleValidator = [this](double bottom) {
    auto* validator = new QDoubleValidator(bottom, 1e300, 12, this);
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::StandardNotation);
    return validator;
  };
  ui_->plePointSamplingDistance->setValidator(doubleValidator(1e-6));
  ui_->orthoDSM_pleSamplingDist->setValidator(doubleValidator(1e-8));
  auto* maxPart = new QIntValidator(this);
  maxPart->setBottom(256);
  ui_->orthoDSM_pleMaxImagePartDim->setValidator(maxPart);
  // These connections keep the dependent frames enabled in step with the check boxes while the
  // user clicks. Code that sets a box under a QSignalBlocker bypasses them and has to enable the
  // frame itself, as updateCurrentFormatOptionsFromModel() does.
  connect(ui_->pckIncludeTextureMaps, &QCheckBox::toggled, ui_->pFrameTextureCompression,
          &QWidget::setEnabled);
  connect(ui_->pckIncludeTextureMaps, &QCheckBox::toggled, ui_->pFrameOptionKeepUntexturedFaces,
          &QWidget::setEnabled);
  connect(ui_->pckKeepUntexturedFaces, &QCheckBox::toggled, ui_->pFrameOptionUntexturedFacesColor,
          &QWidget::setEnabled);
  connect(ui_->pckLOD, &QCheckBox::toggled, ui_->pFrameOptionLODDetails, &QWidget::setEnabled);
  connect(ui_->ortho_pckEnabled, &QCheckBox::toggled, ui_->frame_7, &QWidget::setEnabled);
  connect(ui_->DSM_pckEnabled, &QCheckBox::toggled, ui_->frame_8, &QWidget::setEnabled);
  // The activated signal comes from the user's choice and not from setCurrentIndex(). Code that
  // fills the combo boxes therefore calls the matching handler itself, as setFormatList() does
  // with formatChanged(0).
  connect(ui_->pcbFormat, qOverload<int>(&QComboBox::activated), this,
          &Dlg_productionDefinition::formatChanged);
  connect(ui_->pcbFormat, qOverload<int>(&QComboBox::highlighted), this,
          &Dlg_productionDefinition::showFormatInfo);
  connect(ui_->pcbLODType, qOverload<int>(&QComboBox::activated), this,
          &Dlg_productionDefinition::acceptLODTypeChange);
  connect(ui_->ppbUntexturedFacesColor, &QPushButton::clicked, this,
          &Dlg_productionDefinition::editUntexturedFacesColor);
  connect(ui_->ortho_ppbNoData, &QPushButton::clicked, this,
          &Dlg_productionDefinition::editOrthoNoDataColor);
  connect(ui_->pcbPointSamplingUnit, qOverload<int>(&QComboBox::activated), this,
          &Dlg_productionDefinition::setDefaultPointSamplingDistance);
  connect(ui_->ortho_pckEnabled, &QCheckBox::toggled, this,
          &Dlg_productionDefinition::updateCurrentPageWarningsFromModel);
  connect(ui_->DSM_pckEnabled, &QCheckBox::toggled, this,
          &Dlg_productionDefinition::updateCurrentPageWarningsFromModel);
  connect(ui_->ortho_pcbColorSource, qOverload<int>(&QComboBox::activated), this,
          &Dlg_productionDefinition::updateCurrentPageWarningsFromModel);

  // Extent and destination pages.
  tileSelection_ = new W_internalTilesSelection(ui_->pFrameROI, &recons);
  if (!ui_->pFrameROI->layout()) new QHBoxLayout(ui_->pFrameROI);
  ui_->pFrameROI->layout()->addWidget(tileSelection_);
  connect(tileSelection_, &W_internalTilesSelection::tileSelectionChanged, this,
          &Dlg_productionDefinition::handleTileSelectionChange);
  for (QLineEdit* edit :
       {ui_->extent_pleXmin, ui_->extent_pleYmin, ui_->extent_pleXmax, ui_->extent_pleYmax})
    connect(edit, &QLineEdit::textEdited, this, &Dlg_productionDefinition::acceptExtentRectChange);
  connect(ui_->extent_ppbImportFromKML, &QPushButton::clicked, this,
          &Dlg_productionDefinition::importExtentFromKML);
  connect(ui_->extent_ppbRestore, &QPushButton::clicked, this,
          &Dlg_productionDefinition::restoreDefaultExtent);
  // KML coordinates are geographic, so they can be placed only when the reconstruction has a known
  // reference system.
  ui_->extent_ppbImportFromKML->setEnabled(recons.isGeoreferenced());
  // textEdited is not emitted by setText(), so filling the destination page does not come back
  // through this connection; only typing does.
  connect(ui_->pleOuputDir, &QLineEdit::textEdited, this, &Dlg_productionDefinition::setOutputDir);
  connect(ui_->pleOutputDB, &QLineEdit::textEdited, this, &Dlg_productionDefinition::setOutputDir);
  connect(ui_->ppbBrowseOutputDir, &QPushButton::clicked, this,
          &Dlg_productionDefinition::browseOutputDir);

  // Spatial reference system page.
  srsChooser_ = new W_SRSRecentOrOther(ui_->pfSRS, this);
  if (!ui_->pfSRS->layout()) new QVBoxLayout(ui_->pfSRS);
  ui_->pfSRS->layout()->setContentsMargins(0, 0, 0, 0);
  ui_->pfSRS->layout()->addWidget(srsChooser_);
  if (MasterKernel::Project* project = production_->project())
    SRSHandler::instance()->setProjectDirectory(fromStd(project->directory().string()));
  connect(srsChooser_, &W_SRSRecentOrOther::currentSRSChanged, this,
          &Dlg_productionDefinition::srsChanged);
  // With external links on, QLabel would hand the link to the desktop and never emit
  // linkActivated, and the options dialog would not open.
  ui_->plblSRSAdvancedOptions->setOpenExternalLinks(false);
  connect(ui_->plblSRSAdvancedOptions, &QLabel::linkActivated, this,
          &Dlg_productionDefinition::showSRSAdvancedOptions);

  // Called directly because no radio button has changed yet. It derives the purpose from the
  // checked button, rebuilds the jobs and selects the first format, which also loads that driver's
  // default options and destination. It has to come after the widgets above exist, and before the
  // first page is filled from the production.
  purposeToggled(true);
  updateCurrentPageFromModel();
}

// Defined here, where the generated Ui class is complete, because the unique_ptr needs the full
// type to delete it.
Dlg_productionDefinition::~Dlg_productionDefinition() = default;

// There is no null check: a production without a parent reconstruction must not reach this dialog.
MasterKernel::Reconstruction& Dlg_productionDefinition::reconstruction() const {
  return *production_->parentReconstruction();
}

// Asks the driver afresh which options it knows. Without a driver the tree is empty, so the option
// frames that depend on a declaration stay hidden.
KVT::ptree Dlg_productionDefinition::declaredOptions() const {
  KVT::ptree declarations;
  if (driver_) driver_->declareOptions(declarations);
  return declarations;
}

// Changes one option by storing the whole resolved set again, so options that held only a resolved
// default become explicit ones. Callers holding an older copy of the options must not store it
// afterwards, or this change is lost.
void Dlg_productionDefinition::writeOption(const std::string& key, const KVT::ptree& value) {
  KVT::ptree resolved = production_->resolvedDriverOptions();
  // The key is split at dots, so "DSM.Enabled" addresses Enabled inside DSM. The whole node is
  // replaced along with its children, as lists such as Extent require.
  resolved.put_child(KVT::ptree::path_type(key, '.'), value);
  production_->setDriverOptions(resolved);
}

QWidget* Dlg_productionDefinition::page(Page index) const {
  return ui_->pwStackedCategories->widget(index);
}

// Goes by currentPage_ and not by the stack's visible widget. During a page change the two differ,
// and acceptCurrentPage() relies on getting the page being left.
int Dlg_productionDefinition::currentPage() const {
  return ui_->pwStackedCategories->indexOf(currentPage_);
}

// The page widget and its row in the category list are switched together. Navigation looks at the
// widget's state while the user sees the row, so setting only one would let them disagree.
void Dlg_productionDefinition::setPageEnabled(Page index, bool enabled) {
  page(index)->setEnabled(enabled);
  setListItemEnabled(ui_->pwListCategories->item(index), enabled);
}

// Searches backwards for the page where the wizard ends. If the destination page is disabled, as
// for a reference model, an earlier page becomes the last one and offers the OK button. The name
// page is the answer when no later page is enabled.
int Dlg_productionDefinition::lastEnabledPage() const {
  for (int index = PageDestination; index > PageName; --index)
    if (page(static_cast<Page>(index))->isEnabled()) return index;
  return PageName;
}

// ---- Frame ----

void Dlg_productionDefinition::accept() {
  // The page showing is committed before the caller reads the production.
  QDialog::accept();
  acceptCurrentPage();
}

void Dlg_productionDefinition::next() {
  const int count = ui_->pwListCategories->count();
  for (int row = ui_->pwListCategories->currentRow() + 1; row < count; ++row)
    if (page(static_cast<Page>(row))->isEnabled()) {
      ui_->pwListCategories->setCurrentRow(row);
      return;
    }
  // Past the last page Next submits, and only a definition that passes the page's check.
  updateCurrentPageWarningsFromModel();
  if (pageValid_) accept();
}

void Dlg_productionDefinition::back() {
  // Disabled pages are skipped, and nothing happens when there is none before this one. The page's
  // validity is not asked for, so the user can go back from a page that still shows an error.
  for (int row = ui_->pwListCategories->currentRow() - 1; row >= 0; --row)
    if (page(static_cast<Page>(row))->isEnabled()) {
      ui_->pwListCategories->setCurrentRow(row);
      return;
    }
}

void Dlg_productionDefinition::handleCurrentPageChange() {
  // The stack already shows the new page, but currentPage_ still points to the old one, whose
  // fields must be saved. Moving the assignment above this call would commit the new page's stale
  // widgets and lose the edits of the old page.
  acceptCurrentPage();
  currentPage_ = ui_->pwStackedCategories->currentWidget();
  updateCurrentPageFromModel();
}

// Refills the visible page from the production, overwriting what its widgets show. Edits not yet
// committed are lost, so callers that stay on the same page first call acceptCurrentPage() or
// write their change to the production.
void Dlg_productionDefinition::updateCurrentPageFromModel() {
  currentPage_ = ui_->pwStackedCategories->currentWidget();
  const int row = currentPage();
  ui_->ppbBack->setEnabled(row != 0);
  const bool last = row == lastEnabledPage();
  ui_->ppbOk->setStyleSheet(last ? "font:bold" : "");
  ui_->ppbOk->setIcon(last ? QIcon(":/LVXMaster/next.png") : QIcon());

  const KVT::ptree resolved = production_->resolvedDriverOptions();
  switch (row) {
    case PagePurpose: {
      // Indexed by purpose_, so the order here must follow the values of the Purpose enumeration.
      QRadioButton* radios[] = {ui_->prbPurpose_3dMesh, ui_->prbPurpose_3dPointCloud,
                                ui_->prbPurpose_orthoDSM, ui_->prbPurpose_3dMeshForRetouching,
                                ui_->prbPurpose_reference3dModel};
      radios[purpose_]->setChecked(true);
      break;
    }
    case PageName:
      ui_->pleName->setText(fromStd(production_->name()));
      ui_->pTextEditDescription->setPlainText(fromStd(production_->description()));
      // The label renders markup, so the ID is escaped to keep characters such as < from being
      // read as tags.
      ui_->plblId->setText(trWizard("ID:") + " <b>" + fromStd(production_->id()).toHtmlEscaped() +
                           "</b>");
      break;
    case PageFormat:
      updateCurrentFormatOptionsFromModel();
      break;
    case PageSRS:
      fillSrsPage(resolved);
      break;
    case PageExtent:
      if (purpose_ == Purpose_orthoDSM)
        fillExtentRegion(resolved);
      else
        fillTileList();
      break;
    case PageDestination:
      fillDestinationPage();
      break;
  }
  // Comes last because the checks read some of the widgets just filled, such as the orthophoto and
  // DSM boxes.
  updateCurrentPageWarningsFromModel();
}

// Saves what is held only in widgets or in extentPolygons_. The name, reference system, tile
// selection and destination need no case here, because their handlers write to the production as
// the user edits.
void Dlg_productionDefinition::acceptCurrentPage() {
  switch (currentPage()) {
    case PageName:
      production_->setDescription(ui_->pTextEditDescription->toPlainText().toStdString());
      break;
    case PageFormat:
      commitFormatOptions();
      break;
    case PageExtent:
      if (purpose_ == Purpose_orthoDSM) commitExtentRegion();
      break;
    default:
      break;
  }
}

void Dlg_productionDefinition::acceptName() {
  production_->setName(ui_->pleName->text().toStdString());
  // The default destination is computed again once the new name is stored, on each keystroke. A
  // destination entered before the name is changed gets replaced.
  setDefaultDestination();
  updateCurrentPageWarningsFromModel();
}

void Dlg_productionDefinition::showWarning(const QString& text, bool warning) {
  ui_->plblWarning->setText(text);
  ui_->plblWarningIcon->setPixmap(
      QPixmap(warning ? ":/LVXMaster/warning.png" : ":/LVXMaster/information.png"));
  ui_->pFrameWarning->show();
}

// Works out the message and the validity of the current page, then sets the buttons from them. It
// also runs after single edits, so it must not refill fields: that would disturb the text being
// typed.
void Dlg_productionDefinition::updateCurrentPageWarningsFromModel() {
  ui_->pFrameWarning->hide();
  bool valid = true;
  switch (currentPage()) {
    case PageName:
      if (production_->name().empty()) {
        showWarning(trWizard("Please enter a valid production name."), true);
        valid = false;
      } else if (production_->hasSiblingWithSameName()) {
        showWarning(trWizard("'%1' already exists in the reconstruction, please choose a new name.")
                        .arg(fromStd(production_->name())),
                    true);
      }
      break;
    case PageFormat:
      if (purpose_ != Purpose_orthoDSM) break;
      if (!ui_->ortho_pckEnabled->isChecked() && !ui_->DSM_pckEnabled->isChecked()) {
        showWarning(trWizard("Please select at least Orthophoto or DSM."), true);
        valid = false;
      } else if (ui_->ortho_pckEnabled->isChecked() &&
                 ui_->ortho_pcbColorSource->currentIndex() == 1) {
        showWarning(trWizard("Reference 3D model textured geometry is needed for this production. "
                             "Please ensure the availability of data before submitting."),
                    false);
      } else {
        showWarning(trWizard("Reference 3D model geometry is needed for this production. Please "
                             "ensure the availability of data before submitting."),
                    false);
      }
      break;
    case PageExtent:
      if (purpose_ == Purpose_orthoDSM) {
        std::vector<MasterKernel::Polygon2d> reconstructionExtent;
        MasterKernel::readPolygon2dList(production_->defaultDriverOption("Extent"),
                                        reconstructionExtent, nullptr);
        // Compares bounding boxes only, the selected one against that of the default extent. Two
        // shapes whose boxes overlap pass even if the polygons themselves do not touch.
        if (!MasterKernel::polygonsBoundingBox(extentPolygons_)
                 .intersects(MasterKernel::polygonsBoundingBox(reconstructionExtent))) {
          showWarning(trWizard("The selected extent does not intersect the reconstruction."), true);
          valid = false;
        }
      } else if (production_->jobs().empty()) {
        showWarning(trWizard("Please select at least one tile."), true);
        valid = false;
      }
      break;
    case PageDestination:
      // An empty destination would write into the program's working folder.
      if (!production_->isDefinitionComplete()) {
        showWarning(trWizard("3D model definition is incomplete. Please fill out the necessary "
                             "information before proceeding."),
                    true);
        valid = false;
      }
      break;
    default:
      break;
  }
  pageValid_ = valid;
  // Next and OK are never enabled together: the last enabled page offers OK and the others offer
  // Next, in both cases only while the page is valid.
  const bool last = currentPage() == lastEnabledPage();
  ui_->ppbOk->setEnabled(last && valid);
  ui_->ppbNext->setEnabled(!last && valid);
}

// ---- Purpose ----

void Dlg_productionDefinition::purposeToggled(bool checked) {
  // Choosing another radio button emits the signal twice, once for the button going off and once
  // for the one going on. Only the second is handled, or the jobs and options would be rebuilt
  // twice.
  if (!checked) return;
  if (ui_->prbPurpose_3dPointCloud->isChecked())
    purpose_ = Purpose_3dPointCloud;
  else if (ui_->prbPurpose_orthoDSM->isChecked())
    purpose_ = Purpose_orthoDSM;
  else if (ui_->prbPurpose_3dMeshForRetouching->isChecked())
    purpose_ = Purpose_3dMeshForRetouching;
  else if (ui_->prbPurpose_reference3dModel->isChecked())
    purpose_ = Purpose_reference3dModel;
  else
    purpose_ = Purpose_3dMesh;

  const bool ortho = purpose_ == Purpose_orthoDSM;
  // The format and extent pages each hold two layouts, one for orthophoto/DSM and one for the
  // other purposes. Code that fills or commits those pages tests purpose_ in the same way, so the
  // visible layout and the options written stay in agreement.
  ui_->pwStackedFormat->setCurrentWidget(ortho ? ui_->format_pPageOrthoDSM
                                               : ui_->format_pPageGeneric);
  ui_->pwStackedExent->setCurrentWidget(ortho ? ui_->extent_pPageRegion
                                              : ui_->extent_pPageTileSelection);
  // A reference model is given neither a destination nor a reference system by the user. For the
  // other purposes the SRS page also needs a georeferenced reconstruction.
  setPageEnabled(PageDestination, purpose_ != Purpose_reference3dModel);
  setPageEnabled(PageSRS,
                 purpose_ != Purpose_reference3dModel && reconstruction().isGeoreferenced());

  // Jobs of the previous purpose are dropped first because rebuildAllTileJobs() only adds. An
  // orthophoto/DSM production gets no tile jobs here; its area comes from the Extent option. The
  // others start with the whole set of tiles selected.
  production_->clearJobs();
  if (!ortho) rebuildAllTileJobs();
  updateFormatList();
}

void Dlg_productionDefinition::rebuildAllTileJobs() {
  MasterKernel::Reconstruction& recons = reconstruction();
  // Existing jobs are kept, so a caller that wants exactly one job per tile has to clear them
  // beforehand.
  const int count = recons.tileCount();
  for (int i = 0; i < count; ++i)
    production_->addJob(
        std::make_unique<MasterKernel::TileProductionJob>(production_, recons.tile(i).name()));
  production_->sortJobsByDistance();
}

// ---- Format/Options ----

void Dlg_productionDefinition::updateFormatList() {
  // The driver named "Internal" is reserved for the reference model and is filtered out of the
  // mesh and retouching lists. Retouching goes by the Cap_touchup capability instead of the kind,
  // so one driver can appear under both mesh purposes.
  std::vector<const ProductionDriver*> drivers;
  const auto& manager = MasterKernel::ProductionDriverManager::instance();
  if (purpose_ == Purpose_reference3dModel) {
    if (const ProductionDriver* internal = manager.driver("Internal")) drivers.push_back(internal);
  } else {
    for (const auto& driver : manager.drivers()) {
      const bool internal = driver->name() == "Internal";
      const int kind = driver->productionKind();
      const bool keep = (purpose_ == Purpose_3dMesh && !internal && kind == 1) ||
                        (purpose_ == Purpose_3dPointCloud && kind == 0) ||
                        (purpose_ == Purpose_orthoDSM && kind == 2) ||
                        (purpose_ == Purpose_3dMeshForRetouching && !internal &&
                         driver->hasCapability("Cap_touchup"));
      if (keep) drivers.push_back(driver.get());
    }
  }
  setFormatList(drivers);
  // With a single tile there is nothing to choose, and its job was already added when the purpose
  // was set, so the extent page is disabled. Orthophoto/DSM keeps the page because its region can
  // be edited freely.
  setPageEnabled(PageExtent, purpose_ == Purpose_orthoDSM || reconstruction().tileCount() > 1);
}

// Selects the first driver and applies it at once. If the list is empty, the item data is invalid,
// the pointer read from it is null and driver_ stays null, so the option page shows nothing that
// depends on a driver.
void Dlg_productionDefinition::setFormatList(const std::vector<const ProductionDriver*>& drivers) {
  ui_->pcbFormat->clear();
  driver_ = nullptr;
  for (const ProductionDriver* driver : drivers)
    ui_->pcbFormat->addItem(fromStd(driver->displayName()), driverData(driver));
  ui_->pcbFormat->setCurrentIndex(0);
  showFormatInfo(0);
  formatChanged(0);
}

void Dlg_productionDefinition::showFormatInfo(int index) {
  // Also called while the user merely moves over the open list, so it touches the description only
  // and leaves the production alone. An index without data gives a null pointer and an empty text.
  const auto* driver =
      static_cast<const ProductionDriver*>(ui_->pcbFormat->itemData(index).value<void*>());
  ui_->plblFormatInfo->setText(driver ? fromStd(driver->description()) : QString());
}

void Dlg_productionDefinition::formatChanged(int index) {
  // A format chosen with the keys is never highlighted: its description follows the choice too.
  showFormatInfo(index);
  changeOutputFormat(
      static_cast<const ProductionDriver*>(ui_->pcbFormat->itemData(index).value<void*>()));
}

// Switches the production to another driver and starts from that driver's defaults, so options set
// for the previous format are discarded. The steps build on each other: name, defaults,
// destination, sampling distance, extent, and the widgets last.
void Dlg_productionDefinition::changeOutputFormat(const ProductionDriver* driver) {
  if (!driver) return;
  driver_ = driver;
  // The production has to name the driver before it is asked for default options and a default
  // destination on the lines below.
  production_->setDriverName(driver->name());
  const KVT::ptree defaults = production_->defaultDriverOptions();
  production_->setDriverOptions(defaults);
  setDefaultDestination();
  if (purpose_ == Purpose_orthoDSM) setDefaultSamplingDistance();
  // For orthophoto/DSM this mainly reloads the default extent into extentPolygons_. The system
  // passed is the one just stored, so as long as it resolves unchanged the units agree and the
  // sampling distance is not rescaled.
  followSRSChange(defaults.get<std::string>("SRS", ""));
  updateCurrentFormatOptionsFromModel();
}

void Dlg_productionDefinition::setDefaultDestination() {
  production_->setDestination(
      defaultProductionDestination(*production_, documentStoreHost()).toStdString());
}

// Adapts the options that depend on the reference system, and does so only for orthophoto/DSM. The
// new system must already be stored, while Extent must still hold the coordinates of the previous
// one, because the conversion is measured at its centre.
void Dlg_productionDefinition::followSRSChange(const std::string& previousSrs) {
  if (purpose_ != Purpose_orthoDSM) return;
  KVT::ptree resolved = production_->resolvedDriverOptions();
  const std::string current = resolved.get<std::string>("SRS", "");
  const KVT::SRS previous(previousSrs), next(current);
  // The distance is converted only if the X unit changes, say from metres to degrees. Between two
  // systems with the same unit the user's value is kept as it is.
  if (previous.unitX != next.unitX) {
    std::vector<MasterKernel::Polygon2d> polygons;
    if (const auto extent = resolved.get_child_optional("Extent"))
      MasterKernel::readPolygon2dList(*extent, polygons, nullptr);
    const auto center = MasterKernel::polygonsBoundingBox(polygons).center();
    KVT::SRSTransformation transformation;
    if (center && transformation.set(previous, next)) {
      // The scale depends on the place, notably between degrees and metres, so it is taken at the
      // centre of the old extent. With a scale of 3.28 a distance of 0.1 becomes 0.328. Without a
      // centre, a working transformation or a positive finite scale, the distance stays unchanged.
      const double scale = transformation.scaleX({(*center)[0], (*center)[1], 0});
      const double distance = optionNumber(resolved, "SamplingDistance", 1);
      if (std::isfinite(scale) && scale > 0)
        resolved.put("SamplingDistance", optionText(scale * distance));
    }
  }
  // The old extent is not transformed but replaced by the default one, so a region the user typed
  // or imported is given up. The member and the option are set together to keep the extent page
  // and the production in agreement.
  const KVT::ptree extent = production_->defaultDriverOption("Extent");
  MasterKernel::readPolygon2dList(extent, extentPolygons_, nullptr);
  resolved.put_child("Extent", extent);
  production_->setDriverOptions(resolved);
}

void Dlg_productionDefinition::setDefaultSamplingDistance() {
  const KVT::ptree proposal = production_->defaultDriverOption("SamplingDistance");
  // A proposal that is missing or unreadable becomes 0.1, so the option ends up holding a number
  // in either case.
  const double value = readNumber(fromStd(proposal.get_value<std::string>(""))).value_or(0.1);
  KVT::ptree node;
  node.put_value(optionText(value));
  writeOption("SamplingDistance", node);
}

void Dlg_productionDefinition::setDefaultPointSamplingDistance() {
  // Stores the newly chosen unit first. Otherwise the refill at the end would read the old unit
  // from the options and undo the user's choice. The commit also saves the old distance, which the
  // write below then replaces.
  acceptCurrentPage();
  double distance = 1;
  // Index 0 means pixels, where the default is one point per pixel. For meters or units the median
  // resolution of the block is proposed.
  if (ui_->pcbPointSamplingUnit->currentIndex() != 0) {
    double minimum = 0, median = 0, maximum = 0;
    if (MasterKernel::Block* block = production_->block())
      block->resolutions(minimum, median, maximum);
    distance = median;
  }
  KVT::ptree node;
  node.put_value(optionText(distance));
  writeOption("PointSamplingDistance", node);
  updateCurrentPageFromModel();
}

// Fills the format page from two sources: the driver's declarations decide which fields are shown,
// the resolved options decide what they contain. Generic and orthophoto/DSM fields are both
// filled, so switching the layout does not reveal old values.
void Dlg_productionDefinition::updateCurrentFormatOptionsFromModel() {
  const KVT::ptree declared = declaredOptions();
  const KVT::ptree resolved = production_->resolvedDriverOptions();
  const auto declares = [&](const char* key) {
    return MasterKernel::declaresOption(declared, key);
  };
  const bool georeferenced = reconstruction().isGeoreferenced();

  // Point sampling.
  ui_->pFrameOptionPointSampling->setVisible(declares("PointSamplingUnit"));
  {
    const QSignalBlocker blocker(ui_->pcbPointSamplingUnit);
    ui_->pcbPointSamplingUnit->clear();
    ui_->pcbPointSamplingUnit->addItem(trWizard("pixels"));
    ui_->pcbPointSamplingUnit->addItem(georeferenced ? trWizard("meters") : trWizard("units"));
    // Anything but "pixel" selects the second entry, so the stored values "meter" and "unit" share
    // one index. Which of them is stored is decided again at commit time by whether the
    // reconstruction is georeferenced.
    ui_->pcbPointSamplingUnit->setCurrentIndex(
        optionString(resolved, "PointSamplingUnit", "pixel") == "pixel" ? 0 : 1);
  }
  ui_->plePointSamplingDistance->setText(
      numberText(optionNumber(resolved, "PointSamplingDistance", 1)));

  // Texture.
  ui_->pFrameOptionTextureMaps->setVisible(declares("TextureEnabled"));
  ui_->pFrameTextureCompression->setVisible(declares("TextureCompressionQuality"));
  ui_->pFrameOptionKeepUntexturedFaces->setVisible(declares("KeepUntexturedFaces"));
  // Without a stored TextureEnabled, the box starts checked for a driver that can switch textures
  // off, and unchecked and locked for one that cannot.
  const bool canDisableTexture = driver_ && driver_->hasCapability("Cap_disableTexture");
  const bool texture = optionBool(resolved, "TextureEnabled", canDisableTexture);
  {
    const QSignalBlocker blocker(ui_->pckIncludeTextureMaps);
    ui_->pckIncludeTextureMaps->setEnabled(canDisableTexture);
    ui_->pckIncludeTextureMaps->setChecked(texture);
  }
  ui_->pFrameTextureCompression->setEnabled(texture && declares("TextureCompressionQuality"));
  // Where textures can be switched off, keeping untextured faces makes sense only while they are
  // on. For other drivers the box above says nothing, so only the declaration counts.
  ui_->pFrameOptionKeepUntexturedFaces->setEnabled(canDisableTexture
                                                       ? texture && declares("KeepUntexturedFaces")
                                                       : declares("KeepUntexturedFaces"));

  // Level of detail.
  const bool showLOD = driver_ && driver_->hasCapability("Cap_LOD") && purpose_ == Purpose_3dMesh;
  ui_->pFrameOptionLOD->setVisible(showLOD);
  const std::string type = optionString(resolved, "LODType", "None");
  {
    const QSignalBlocker blocker(ui_->pckLOD);
    ui_->pckLOD->setChecked(type != "None");
  }
  ui_->pFrameOptionLODDetails->setEnabled(showLOD && type != "None");
  ui_->pcbLODType->clear();
  // A prefix test: rfind with start 0 can match only at the beginning. The BingMaps entry is
  // offered only if the reconstruction's own system starts this way, even when the driver declares
  // it.
  const bool bingMaps = reconstruction().srs().rfind("BINGMAPS:", 0) == 0;
  int enabledCount = 0, firstEnabled = -1;
  for (const auto& entry : kLODTypes) {
    ui_->pcbLODType->addItem(tr(entry[0]), QString(entry[1]));
    const int index = ui_->pcbLODType->count() - 1;
    bool enabled = optionHasItem(declared, "LODType", entry[1]);
    if (QString(entry[1]) == "BingMaps" && !bingMaps) enabled = false;
    // Types that do not apply stay in the list greyed out, which needs the item model QComboBox
    // uses by default. With any other model the cast gives null and the entries simply stay
    // enabled.
    auto* model = qobject_cast<QStandardItemModel*>(ui_->pcbLODType->model());
    if (model) model->item(index)->setEnabled(enabled);
    if (enabled) {
      ++enabledCount;
      if (firstEnabled < 0) firstEnabled = index;
    }
  }
  // Overrides the visibility set above: a driver may claim the capability and still have no type
  // usable here, in which case the whole section goes.
  if (enabledCount == 0) ui_->pFrameOptionLOD->setVisible(false);
  ui_->pFrameLODType->setEnabled(enabledCount > 1);
  // The stored type comes first, then the driver's declared default, then the first enabled entry.
  // For example, LODType "None" with a declared default of "Octree" preselects Octree while the
  // check box stays off. With no default and no enabled entry the index is -1, which clears the
  // selection.
  const std::string wanted =
      type != "None" ? type : optionString(declared, "LODType.Default", "None");
  if (wanted != "None")
    ui_->pcbLODType->setCurrentIndex(ui_->pcbLODType->findData(fromStd(wanted)));
  else
    ui_->pcbLODType->setCurrentIndex(firstEnabled);
  // Setting the index from code emits no activated signal, so the size field is brought into line
  // by hand.
  acceptLODTypeChange();

  ui_->pckDoublePrecision->setVisible(declares("DoublePrecision"));
  ui_->pckDoublePrecision->setChecked(optionBool(resolved, "DoublePrecision", false));

  {
    const QSignalBlocker blocker(ui_->pckKeepUntexturedFaces);
    // For purposes other than mesh and point cloud the box is checked and locked, whatever the
    // options say. The commit for a retouching or reference model then stores KeepUntexturedFaces
    // as true.
    const bool editable = purpose_ == Purpose_3dMesh || purpose_ == Purpose_3dPointCloud;
    ui_->pckKeepUntexturedFaces->setEnabled(editable);
    ui_->pckKeepUntexturedFaces->setChecked(
        editable ? optionBool(resolved, "KeepUntexturedFaces", false) : true);
    // The blocker above stops the toggled signal that normally enables this frame, so it is set
    // directly here.
    ui_->pFrameOptionUntexturedFacesColor->setEnabled(ui_->pckKeepUntexturedFaces->isChecked());
  }
  setUntexturedFacesColor(parseColor(fromStd(optionString(resolved, "UntexturedFacesColor", ""))));

  // The orthophoto/DSM layout, whatever the purpose.
  const KVT::SRS srs(optionString(resolved, "SRS", ""));
  ui_->orthoDSM_plblSamplingDistance->setText(
      trWizard("Sampling distance (%1):").arg(unitDisplayName(srs.unitX)));
  ui_->orthoDSM_pleSamplingDist->setText(numberText(optionNumber(resolved, "SamplingDistance", 1)));
  ui_->orthoDSM_pleMaxImagePartDim->setText(
      numberText(optionNumber(resolved, "MaxImagePartDimension", 4096)));
  ui_->orthoDSM_pcbProjectionMode->setCurrentIndex(
      optionString(resolved, "ProjectionMode", "HighestPoint") == "HighestPoint" ? 0 : 1);
  {
    // Without the blockers, each toggle would run the page check while the second box still shows
    // its old value, which could flash a wrong warning. The two frames that follow these boxes are
    // therefore enabled by hand.
    const QSignalBlocker orthoBlocker(ui_->ortho_pckEnabled);
    const QSignalBlocker dsmBlocker(ui_->DSM_pckEnabled);
    ui_->ortho_pckEnabled->setChecked(optionBool(resolved, "Orthophoto.Enabled", true));
    ui_->DSM_pckEnabled->setChecked(optionBool(resolved, "DSM.Enabled", true));
    ui_->frame_7->setEnabled(ui_->ortho_pckEnabled->isChecked());
    ui_->frame_8->setEnabled(ui_->DSM_pckEnabled->isChecked());
  }
  // Index 1 stands for the textured reference model. commitFormatOptions() and the page warning
  // both rely on these two positions.
  ui_->ortho_pcbColorSource->setCurrentIndex(
      optionString(resolved, "Orthophoto.ColorSource", "OptimizedComputation") ==
              "OptimizedComputation"
          ? 0
          : 1);
  setOrthoNoDataColor(parseColor(fromStd(optionString(resolved, "Orthophoto.NoDataValue", ""))));
  ui_->DSM_pleNoData->setText(numberText(optionNumber(resolved, "DSM.NoDataValue", 0)));
}

void Dlg_productionDefinition::acceptLODTypeChange() {
  // With no current entry the data is an empty text, which counts as a type without a size, so the
  // field is disabled.
  ui_->pFrameOptionLODSize->setEnabled(hasLODSize(ui_->pcbLODType->currentData().toString()));
}

// Starts from the resolved options and changes only the keys of this page, so SRS, Extent and
// other settings survive. The set is stored once at the end. Several keys are written only if the
// driver declares them, which keeps hidden widgets from leaving options it does not know.
void Dlg_productionDefinition::commitFormatOptions() {
  KVT::ptree resolved = production_->resolvedDriverOptions();
  const KVT::ptree declared = declaredOptions();
  const auto declares = [&](const char* key) {
    return MasterKernel::declaresOption(declared, key);
  };
  const auto putBool = [&](const char* key, bool value) {
    resolved.put(key, value ? "true" : "false");
  };
  // A field whose text is no usable number keeps the value it had: a distance of 0 would make
  // jobs that cannot run.
  const auto putNumber = [&](const char* key, const QLineEdit* edit, bool positive) {
    // For SamplingDistance "0.05" is stored, while "0", "-2" and "abc" leave the old value in
    // place. The positive flag is off for values that may be zero or below.
    const auto value = readNumber(edit->text());
    if (value && (!positive || *value > 0)) resolved.put(key, optionText(*value));
  };

  // No branch sets this back to false. Leaving the retouching purpose applies a driver of the new
  // purpose, and with it a fresh set of default options.
  if (purpose_ == Purpose_3dMeshForRetouching) resolved.put("TouchupEnabled", "true");
  if (purpose_ != Purpose_orthoDSM) {
    if (declares("TextureEnabled"))
      putBool("TextureEnabled", ui_->pckIncludeTextureMaps->isChecked());
    if (declares("TextureCompressionQuality")) {
      const QVariant quality = ui_->pcbTextureCompression->currentData();
      resolved.put("TextureCompressionQuality",
                   std::to_string(quality.isValid() ? quality.toInt() : 75));
    }
    if (driver_ && driver_->hasCapability("Cap_LOD")) {
      // An unchecked box is stored as the type "None"; there is no separate on/off option. This is
      // the value updateCurrentFormatOptionsFromModel() tests to restore the box.
      const QString type =
          ui_->pckLOD->isChecked() ? ui_->pcbLODType->currentData().toString() : "None";
      resolved.put("LODType", type.toStdString());
      if (hasLODSize(type)) {
        const QVariant size = ui_->pcbLODSize->currentData();
        resolved.put("LODSize", optionText(size.isValid() ? size.toDouble() : 1));
      }
    }
    if (declares("DoublePrecision"))
      putBool("DoublePrecision", ui_->pckDoublePrecision->isChecked());
    putBool("KeepUntexturedFaces", ui_->pckKeepUntexturedFaces->isChecked());
    resolved.put("UntexturedFacesColor", colorToText(untexturedFacesColor_).toStdString());
  }
  if (purpose_ == Purpose_3dPointCloud && declares("PointSamplingUnit")) {
    // Stores the fixed words that the options use, not the translated labels of the combo box.
    resolved.put("PointSamplingUnit",
                 ui_->pcbPointSamplingUnit->currentIndex() == 0
                     ? "pixel"
                     : (reconstruction().isGeoreferenced() ? "meter" : "unit"));
    putNumber("PointSamplingDistance", ui_->plePointSamplingDistance, true);
  }
  if (purpose_ == Purpose_orthoDSM) {
    putNumber("SamplingDistance", ui_->orthoDSM_pleSamplingDist, true);
    putNumber("MaxImagePartDimension", ui_->orthoDSM_pleMaxImagePartDim, true);
    resolved.put("ProjectionMode", ui_->orthoDSM_pcbProjectionMode->currentIndex() == 0
                                       ? "HighestPoint"
                                       : "LowestPoint");
    putBool("Orthophoto.Enabled", ui_->ortho_pckEnabled->isChecked());
    resolved.put("Orthophoto.ColorSource", ui_->ortho_pcbColorSource->currentIndex() == 0
                                               ? "OptimizedComputation"
                                               : "Reference3dModelTexture");
    resolved.put("Orthophoto.Format", ui_->ortho_pcbFormat->currentData().toString().toStdString());
    resolved.put("Orthophoto.NoDataValue", colorToText(orthoNoDataColor_).toStdString());
    putBool("DSM.Enabled", ui_->DSM_pckEnabled->isChecked());
    resolved.put("DSM.Format", ui_->DSM_pcbFormat->currentData().toString().toStdString());
    // A no-data value may be zero or negative, for example -9999, so the sign is not checked here.
    putNumber("DSM.NoDataValue", ui_->DSM_pleNoData, false);
  }
  production_->setDriverOptions(resolved);
}

// The colour lives only in the member and the icon until commitFormatOptions() writes it. The
// button's text is cleared because the icon alone shows the choice.
void Dlg_productionDefinition::setUntexturedFacesColor(const QColor& color) {
  untexturedFacesColor_ = color;
  ui_->ppbUntexturedFacesColor->setIcon(colorIcon(color));
  ui_->ppbUntexturedFacesColor->setText(QString());
}

void Dlg_productionDefinition::setOrthoNoDataColor(const QColor& color) {
  orthoNoDataColor_ = color;
  ui_->ortho_ppbNoData->setIcon(colorIcon(color));
  ui_->ortho_ppbNoData->setText(QString());
}

void Dlg_productionDefinition::editUntexturedFacesColor() {
  // Cancelling the colour dialog returns an invalid colour, which must not replace the current
  // one.
  const QColor color = QColorDialog::getColor(untexturedFacesColor_, this);
  if (color.isValid()) setUntexturedFacesColor(color);
}

void Dlg_productionDefinition::editOrthoNoDataColor() {
  const QColor color = QColorDialog::getColor(orthoNoDataColor_, this);
  if (color.isValid()) setOrthoNoDataColor(color);
}

// ---- Spatial reference system ----

SRSDefinition Dlg_productionDefinition::namedSRS(const std::string& definition) const {
  // Names a system with the project's own list first and turns to the general handler if there is
  // no project or the list has no name. The definition is passed on unchanged, so only the label
  // depends on this lookup.
  QString name;
  if (MasterKernel::Project* project = production_->project())
    name = fromStd(project->spatialReferenceSystems().displayName(definition));
  if (name.isEmpty()) name = SRSHandler::displayName(fromStd(definition));
  return SRSDefinition(name, fromStd(definition));
}

SRSDefinition Dlg_productionDefinition::defaultSRS() const {
  // Reads the default options, not the resolved ones, so this remains the proposal even after the
  // user has chosen another system.
  return namedSRS(production_->defaultDriverOptions().get<std::string>("SRS", ""));
}

SRSDefinition Dlg_productionDefinition::currentSRS() const {
  return namedSRS(production_->resolvedDriverOptions().get<std::string>("SRS", ""));
}

void Dlg_productionDefinition::fillSrsPage(const KVT::ptree& resolved) {
  MasterKernel::Reconstruction& recons = reconstruction();
  // Returns early, before the code below that works with the reconstruction's coordinates.
  // purposeToggled() disables the page in this case.
  if (!recons.isGeoreferenced()) {
    srsChooser_->setEnabled(true);
    srsChooser_->setComboEnabled(true);
    srsChooser_->setWarning(true,
                            "<i>" + trWizard("This production is not georeferenced.") + "</i>");
    ui_->plblSRSAdvancedOptions->hide();
    ui_->plblSRSWarning->hide();
    return;
  }
  // These two purposes keep the production's system whatever the driver could do, so the chooser
  // only displays it.
  const bool fixed =
      purpose_ == Purpose_3dMeshForRetouching || purpose_ == Purpose_reference3dModel;
  if (driver_ && driver_->hasCapability("Cap_SRS") && !fixed) {
    srsChooser_->setComboEnabled(true);
    srsChooser_->setEnabled(true);
    srsChooser_->setWarning(false);
    srsChooser_->setPreferredSRS(defaultSRS());
    ui_->plblSRSAdvancedOptions->setVisible(
        MasterKernel::declaresOption(declaredOptions(), "SRSOrigin"));
    ui_->plblSRSWarning->hide();
    const KVT::SRS srs(optionString(resolved, "SRS", ""));
    // One axis in another unit, such as degrees, is enough. The text depends on the driver's name,
    // and drivers other than the three named here get no warning.
    if (srs.unitX != "meter" || srs.unitY != "meter" || srs.unitZ != "meter") {
      const std::string key = driver_->name();
      if (key == "LVX") {
        ui_->plblSRSWarning->setText(
            trWizard(
                "Warning: the coordinates in this SRS are inappropriate for 3D visualization. %1 "
                "will need to reproject all coordinates. Performances will be affected.")
                .arg(fromStd(KVT::viewerProgramName())));
        ui_->plblSRSWarning->show();
      } else if (key == "OSGB" || key == "OBJ") {
        ui_->plblSRSWarning->setText(trWizard(
            "Warning: the coordinates in this SRS are inappropriate for 3D visualization. This "
            "may hamper the use of the output 3D model."));
        ui_->plblSRSWarning->show();
      }
    }
    const MasterKernel::OptionalBox box = recons.roi().boundingBox();
    // The centre needs both bounds on all three axes. With X from 500 to 700 it lies at 600. If a
    // bound is missing, the chooser's default position is cleared instead.
    if (box.XMin && box.XMax && box.YMin && box.YMax && box.ZMin && box.ZMax) {
      const KVT::Vec3 center{(*box.XMin + *box.XMax) / 2, (*box.YMin + *box.YMax) / 2,
                             (*box.ZMin + *box.ZMax) / 2};
      KVT::SRSTransformation toWgs84;
      const KVT::SRS source(recons.srs());
      std::optional<KVT::Vec3> geographic;
      if (toWgs84.set(source, KVT::wgs84SRS())) geographic = toWgs84.transform(center);
      if (geographic) {
        // The transformed point holds longitude first, whereas the calls below take latitude
        // first. Swapping them would propose the UTM zone of a different place. If the
        // transformation fails, no UTM suggestion is made.
        const double longitude = (*geographic)[0], latitude = (*geographic)[1];
        const std::string utm = KVT::utmDefinition(latitude, longitude);
        srsChooser_->setExtraSRS(
            SRSDefinition(SRSHandler::displayName(fromStd(utm)), fromStd(utm)));
        srsChooser_->setDefaultSRS(latitude, longitude);
      }
    } else {
      srsChooser_->setDefaultSRS(std::nullopt, std::nullopt);
    }
  } else {
    ui_->plblSRSWarning->hide();
    srsChooser_->setComboEnabled(false);
    srsChooser_->setEnabled(false);
    srsChooser_->setDefaultSRS(std::nullopt, std::nullopt);
    srsChooser_->setWarning(false);
    ui_->plblSRSAdvancedOptions->hide();
  }
  // Showing the production's system is no choice of the user.
  const QSignalBlocker blocker(srsChooser_);
  // Without the blocker, showing the page would run srsChanged(), which resets the origin and, for
  // orthophoto/DSM, replaces the user's extent by the default.
  srsChooser_->setCurrentSRS(currentSRS());
}

// Stores a system the user picked and brings the dependent options into line. An invalid
// definition is reported and leaves the production untouched. The order matters: the old system is
// read, the new one stored, then the origin and extent follow it.
void Dlg_productionDefinition::srsChanged(const SRSDefinition& srs) {
  const std::string definition = srs.definition.toStdString();
  if (!KVT::SRS::isValidDefinition(definition)) {
    QMessageBox::warning(this, trWizard("Error"), trWizard("Invalid SRS."), QMessageBox::Ok);
    return;
  }
  // Has to be read before the write below, since followSRSChange() compares the old unit with the
  // new one and converts from the old system.
  const std::string previous = production_->resolvedDriverOptions().get<std::string>("SRS", "");
  KVT::ptree node;
  node.put_value(definition);
  writeOption("SRS", node);
  // An origin is a point in the coordinates of its system, so the old one means nothing in the new
  // system. The default is asked for only after the new SRS is stored.
  writeOption("SRSOrigin", production_->defaultDriverOption("SRSOrigin"));
  followSRSChange(previous);
  if (MasterKernel::Project* project = production_->project())
    project->spatialReferenceSystems().findOrAdd(definition, srs.name.toStdString());
  acceptCurrentPage();
  updateCurrentPageFromModel();
}

// Lets the user choose between the proposed origin and three coordinates of their own. Cancelling
// leaves the options alone.
void Dlg_productionDefinition::showSRSAdvancedOptions() {
  const KVT::ptree resolved = production_->resolvedDriverOptions();
  const KVT::SRS srs(optionString(resolved, "SRS", ""));
  if (srs.definition.empty()) return;  // no system could be built
  // Splits "x,y,z" into three numbers. Missing or unreadable parts become 0 and extra ones are
  // ignored: "500000,4649000" gives 500000, 4649000 and 0.
  const auto readOrigin = [](const std::string& text) {
    const QStringList parts = fromStd(text).split(',');
    std::array<double, 3> origin{0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i)
      origin[static_cast<std::size_t>(i)] = readNumber(parts[i]).value_or(0);
    return origin;
  };
  const std::string proposalText =
      production_->defaultDriverOption("SRSOrigin").get_value<std::string>("");
  const auto proposal = readOrigin(proposalText);
  const auto origin = readOrigin(optionString(resolved, "SRSOrigin", ""));
  const QString axes[] = {QCoreApplication::translate("QObject", srs.axisX.c_str()),
                          QCoreApplication::translate("QObject", srs.axisY.c_str()),
                          QCoreApplication::translate("QObject", srs.axisZ.c_str())};

  QDialog dialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  Ui::dlg_productionSRSOptions form;
  form.setupUi(&dialog);
  // There is no stored flag for a custom origin: it is custom if its numbers differ from the
  // proposal. Typing exactly the proposed values therefore shows up as automatic the next time.
  const bool custom = origin != proposal;
  form.prbCustomOrigin->setChecked(custom);
  form.prbAutoOrigin->setChecked(!custom);
  form.frame_3->setEnabled(!custom);
  form.frame->setEnabled(custom);
  const auto text = [](double value) { return optionalDoubleToText(value, 6); };
  form.plblAutoOrigin->setText(
      QStringLiteral("%1 %2 ; %3 %4 ; %5 %6")
          .arg(axes[0], text(proposal[0]), axes[1], text(proposal[1]), axes[2], text(proposal[2])));
  form.plblOriginX->setText(axes[0]);
  form.plblOriginY->setText(axes[1]);
  form.plblOriginZ->setText(axes[2]);
  form.pleOriginX->setText(text(origin[0]));
  form.pleOriginY->setText(text(origin[1]));
  form.pleOriginZ->setText(text(origin[2]));
  if (dialog.exec() != QDialog::Accepted) return;
  KVT::ptree node;
  // The proposal is stored as its original text rather than from the formatted label, so it
  // compares equal to the proposal when the dialog is opened again.
  if (form.prbAutoOrigin->isChecked())
    node.put_value(proposalText);
  else
    node.put_value(MasterKernel::originText({toDoubleOrZero(form.pleOriginX->text()),
                                             toDoubleOrZero(form.pleOriginY->text()),
                                             toDoubleOrZero(form.pleOriginZ->text())}));
  writeOption("SRSOrigin", node);
  acceptCurrentPage();
  updateCurrentPageFromModel();
}

// ---- Extent ----

void Dlg_productionDefinition::fillExtentRegion(const KVT::ptree& resolved) {
  const KVT::SRS srs(optionString(resolved, "SRS", ""));
  const auto axisLabel = [](const std::string& axis, const std::string& unit) {
    return QCoreApplication::translate("QObject", axis.c_str()) + " (" + unitDisplayName(unit) +
           ")";
  };
  ui_->extent_plblX->setText(axisLabel(srs.axisX, srs.unitX));
  ui_->extent_plblY->setText(axisLabel(srs.axisY, srs.unitY));
  // Cleared first, so a production without an Extent option does not keep the polygons of an
  // earlier fill.
  extentPolygons_.clear();
  if (const auto extent = resolved.get_child_optional("Extent"))
    MasterKernel::readPolygon2dList(*extent, extentPolygons_, nullptr);
  // The fields show only the box around the polygons. The polygons themselves remain in
  // extentPolygons_, so merely viewing an imported outline does not turn it into a rectangle.
  const MasterKernel::Extent2d box = MasterKernel::polygonsBoundingBox(extentPolygons_);
  if (box.xMin && box.xMax && box.yMin && box.yMax) {
    ui_->extent_pleXmin->setText(optionalDoubleToText(box.xMin, 6));
    ui_->extent_pleYmin->setText(optionalDoubleToText(box.yMin, 6));
    ui_->extent_pleXmax->setText(optionalDoubleToText(box.xMax, 6));
    ui_->extent_pleYmax->setText(optionalDoubleToText(box.yMax, 6));
  }
  updateExtentInfo();
}

void Dlg_productionDefinition::updateExtentInfo() {
  // Shows the size of the bounding box, each side in the unit of its own axis. X from 100 to 350.5
  // reads as 250.500000. A missing side makes the size undefined. The page is checked again here,
  // so callers that changed the polygons need not do it.
  const MasterKernel::Extent2d box = MasterKernel::polygonsBoundingBox(extentPolygons_);
  if (!(box.xMin && box.xMax && box.yMin && box.yMax)) {
    ui_->extent_plblDimensions->setText(trWizard("Undefined"));
  } else {
    const KVT::SRS srs(production_->resolvedDriverOptions().get<std::string>("SRS", ""));
    ui_->extent_plblDimensions->setText(
        QStringLiteral("%1 %2 x %3 %4")
            .arg(QString::number(*box.xMax - *box.xMin, 'f', 6), unitDisplayName(srs.unitX),
                 QString::number(*box.yMax - *box.yMin, 'f', 6), unitDisplayName(srs.unitY)));
  }
  updateCurrentPageWarningsFromModel();
}

// Typing in one of the four fields makes the extent the rectangle they describe, in place of an
// imported outline. The fields are not rewritten, which would disturb the typing, and the option
// itself is stored only when the page is committed.
void Dlg_productionDefinition::acceptExtentRectChange() {
  MasterKernel::Extent2d extent;
  extent.xMin = toDoubleOrZero(ui_->extent_pleXmin->text());
  extent.yMin = toDoubleOrZero(ui_->extent_pleYmin->text());
  extent.xMax = toDoubleOrZero(ui_->extent_pleXmax->text());
  extent.yMax = toDoubleOrZero(ui_->extent_pleYmax->text());
  MasterKernel::setPolygonsFromExtent(extentPolygons_, extent);
  updateExtentInfo();
}

void Dlg_productionDefinition::commitExtentRegion() {
  // Writes the polygons and not the four fields, so an imported shape keeps its outline.
  KVT::ptree extent;
  MasterKernel::writePolygon2dList(extent, extentPolygons_);
  writeOption("Extent", extent);
}

void Dlg_productionDefinition::importExtentFromKML() {
  QString start;
  if (MasterKernel::Project* project = production_->project())
    start = fromStd(project->directory().string());
  const QString path = QFileDialog::getOpenFileName(this, trWizard("Open KML file"), start,
                                                    trWizard("KML file") + " (*.kml)");
  if (path.isEmpty()) return;
  std::vector<MasterKernel::Polygon2d> polygons;
  // The import is told the production's system, since the extent is stored in those coordinates
  // and not in the geographic ones of the KML file.
  const std::string srs = production_->resolvedDriverOptions().get<std::string>("SRS", "");
  if (!MasterKernel::importPolygonsFromKml(polygons, path.toStdString(), srs)) {
    QMessageBox::warning(this, trWizard("Error"), trWizard("Could not load KML file."),
                         QMessageBox::Ok);
    return;
  }
  // Replaced only after a successful import, so a file that cannot be loaded leaves the current
  // extent as it was.
  extentPolygons_ = std::move(polygons);
  // Has to precede the refill: fillExtentRegion() reads extentPolygons_ back from the options, and
  // without this write the imported polygons would be overwritten by the old extent.
  commitExtentRegion();
  updateCurrentPageFromModel();
}

// Drops the user's region in favour of the production's default. The option is written before the
// page is refilled, because the refill reads it.
void Dlg_productionDefinition::restoreDefaultExtent() {
  const KVT::ptree extent = production_->defaultDriverOption("Extent");
  MasterKernel::readPolygon2dList(extent, extentPolygons_, nullptr);
  writeOption("Extent", extent);
  updateCurrentPageFromModel();
}

void Dlg_productionDefinition::fillTileList() {
  // The flag marks the selection change as coming from the code, so handleTileSelectionChange()
  // ignores it. This works because the signal is handled within the setSelectedTiles() call; a
  // queued connection would arrive after the flag is cleared.
  fillingTiles_ = true;
  tileSelection_->setSelectedTiles(production_->tiles());
  fillingTiles_ = false;
}

void Dlg_productionDefinition::handleTileSelectionChange() {
  // A refill of the list is no choice of the user: the jobs already are the production's.
  if (fillingTiles_) return;
  // The jobs are rebuilt from the whole selection instead of being compared with the old ones. An
  // empty selection leaves no jobs, which the page check reports as invalid.
  production_->clearJobs();
  for (MasterKernel::InternalTile* tile : tileSelection_->selectedTiles())
    production_->addJob(
        std::make_unique<MasterKernel::TileProductionJob>(production_, tile->name()));
  production_->sortJobsByDistance();
  updateCurrentPageWarningsFromModel();
}

// ---- Destination ----

void Dlg_productionDefinition::fillDestinationPage() {
  const QString destination = fromStd(production_->destination());
  // Both fields get the same text, but only one group is visible: the database field for the
  // driver named "ESRI i3s", the directory field for the others.
  ui_->pleOuputDir->setText(destination);
  ui_->pleOutputDB->setText(destination);
  const bool store = driver_ && driver_->name() == "ESRI i3s";
  ui_->pgbOutputDirectory->setVisible(!store);
  ui_->pgbOutputDB->setVisible(store);
  // Writes the same destination back; the call is made for its side effects, choosing the hint
  // below the field and checking the page.
  setOutputDir(destination);
}

// Runs on each keystroke in either destination field, so the production follows the text and OK is
// enabled or disabled at once. It leaves the fields themselves alone; a caller that got the path
// elsewhere must refill the page.
void Dlg_productionDefinition::setOutputDir(const QString& directory) {
  production_->setDestination(directory.toStdString());
  MasterKernel::Project* project = production_->project();
  // The UNC hint needs a project that asks for it. It is advice only and does not make the page
  // invalid.
  if (project && project->warnNonUNCPathEnabled &&
      !MasterKernel::isUNCPath(directory.toStdString()))
    ui_->plblWarningOutputDir->setText(trWizard(
        "Output directory is not a UNC path. The production from another computer will not "
        "work."));
  else
    ui_->plblWarningOutputDir->setText(
        trWizard("We recommend you to select an empty directory to "
                 "avoid overwriting existing production results."));
  updateCurrentPageWarningsFromModel();
}

void Dlg_productionDefinition::browseOutputDir() {
  const QString directory = QFileDialog::getExistingDirectory(
      this, trWizard("Choose the output directory"), fromStd(production_->destination()),
      QFileDialog::ShowDirsOnly);
  if (directory.isEmpty()) return;
  setOutputDir(directory);
  // Puts the chosen folder into the line edits, which setOutputDir() does not touch.
  updateCurrentPageFromModel();
  updateCurrentPageWarningsFromModel();
}

}  // namespace lvx::master
