/*
 * Runs the reconstruction page: it looks up the form's widgets by object name, fills them from the
 * current reconstruction and connects their signals to the handlers. setReconstruction() swaps the
 * reconstruction and calls refresh(), which updates the layout, fills the page and starts the
 * auto-update timer. Timer ticks and tab changes lead to updateStatus(), which reads tile and job
 * states again for the tab that is showing. The flags productionsUpToDate_ and tilesUpToDate_ join
 * these paths: a table is rebuilt when its flag is down and its tab is current. A null
 * reconstruction is a valid state, in which the timer stays stopped.
 */
#include "master/pages/reconstruction/reconstruction_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "jobs/reconstruction_settings.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/project/project_ui.h"
#include "master/pages/reconstruction/productions_list.h"
#include "master/pages/reconstruction/reconstruction_ui_internal.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/html.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/text_elision.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"
#include "master/views3d/reconstruction3d_view.h"

namespace lvx::master {

using MasterKernel::InternalTile;
using MasterKernel::Reconstruction;
using MasterKernel::TileStatus;
using MasterKernel::TilingMode;

namespace {

// The name and the type must both match: a widget of that name but another class is not found
// either. qFatal ends the program, so the pointers stored by the constructor are not null.
template <typename T>
T* find(QWidget* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("ReconstructionUi: the main window has no widget '%s'", name);
  return found;
}

// In milliseconds; without main window services the page falls back to one second.
int autoUpdateInterval() {
  MainWindowServices* services = MainWindowServices::instance();
  return services ? services->autoUpdateInterval() : 1000;
}

// The largest tile texture in megapixels: a tile (or, untiled, the region) at the block's finest
// ground resolution.
double expectedTextureMegapixels(Reconstruction& reconstruction,
                                 const MasterKernel::OptionalBox& box, double minResolution) {
  const MasterKernel::TilingSettings& tiling = reconstruction.tiling();
  double width = 0;
  double height = 0;
  // A tile is square, so its size gives both sides. Without tiling the region itself is the one
  // tile, and a side it does not define counts as 0, which makes the result 0.
  if (tiling.mode != TilingMode::NoTiling) {
    width = height = tiling.tileSize;
  } else {
    width = box.sizeX().value_or(0);
    height = box.sizeY().value_or(0);
  }
  // A tile reaching beyond the region is cut to it: size 100 in a region of 60 by 200 counts as 60
  // by 100. An undefined side cuts nothing.
  if (box.sizeX() && *box.sizeX() < width) width = *box.sizeX();
  if (box.sizeY() && *box.sizeY() < height) height = *box.sizeY();
  // Zero means that no resolution is known, as for a reconstruction without a parent block; it
  // would otherwise be a divisor below.
  if (minResolution == 0) return 0;
  const double scale = reconstruction.srsScaleFactor();
  // Area over pixel area, in millions. A tile of 100 by 100 at resolution 0.01 with scale 1 gives
  // 10,000 / 0.0001 = 100,000,000 pixels, so 100 megapixels; with scale 2 it is a quarter of that,
  // 25.
  return width * height / (minResolution * minResolution) / (scale * scale) / 1e6;
}

}  // namespace

// Looks the text up in the translation context "ReconstructionUi"; a text without a translation
// comes back as it is.
QString pageText(const char* text) { return QCoreApplication::translate("ReconstructionUi", text); }

// The timers and models are children of this object and go with it, while the widgets belong to
// the window. The steps run in order: find the widgets, set up models and fixed contents, and
// connect the handlers near the end, so that setting up does not run them.
ReconstructionUi::ReconstructionUi(QWidget* window)
    : QObject(nullptr),
      window_(window),
      w_(std::make_unique<Widgets>()),
      autoUpdateTimer_(new QTimer(this)),
      tilingTimer_(new QTimer(this)),
      roiTimer_(new QTimer(this)),
      tileModel_(new QStandardItemModel(this)),
      constraintModel_(new QStandardItemModel(this)),
      settings_(std::make_unique<MasterKernel::ReconstructionSettings>()) {
  Widgets& w = *w_;
  w.tabs = find<QTabWidget>(window, "reconstruction_pTabWidget");
  w.tabGeneral = find<QWidget>(window, "reconstruction_pTabGeneral");
  w.tabSpatialFramework = find<QWidget>(window, "reconstruction_pTabSpatialFramework");
  w.tabReference3dModel = find<QWidget>(window, "reconstruction_pTabReference3dModel");
  w.headerTitle = find<QLabel>(window, "reconstruction_plblHeaderTitle");
  w.description = find<QLabel>(window, "reconstruction_plblDescription");
  w.editDescription = find<QPushButton>(window, "reconstruction_ppbEditDescription");
  w.headerHelp = find<QLabel>(window, "reconstruction_plblHeaderHelp");
  w.icon = find<QLabel>(window, "reconstruction_plblIcon");
  w.mainInstruction = find<QLabel>(window, "reconstruction_plblMainInstruction");
  w.info = find<QLabel>(window, "reconstruction_plblInfo");
  w.reportFrame = find<QWidget>(window, "reconstruction_pFrameReport");
  w.report = find<QLabel>(window, "reconstruction_plblReport");
  w.propertiesCol1 = find<QLabel>(window, "reconstruction_plblPropertiesCol1");
  w.propertiesCol2 = find<QLabel>(window, "reconstruction_plblPropertiesCol2");
  w.newProductionFrame = find<QWidget>(window, "reconstruction_pFrameNewProduction");
  w.srsFrame = find<QWidget>(window, "reconstruction_pFrameSRS");
  w.roiLabels = {find<QLabel>(window, "reconstruction_plblROIX"),
                 find<QLabel>(window, "reconstruction_plblROIY"),
                 find<QLabel>(window, "reconstruction_plblROIZ")};
  // Order of OptionalBox: XMin, XMax, YMin, YMax, ZMin, ZMax.
  w.roiFields = {find<QLineEdit>(window, "reconstruction_pleROIXmin"),
                 find<QLineEdit>(window, "reconstruction_pleROIXmax"),
                 find<QLineEdit>(window, "reconstruction_pleROIYmin"),
                 find<QLineEdit>(window, "reconstruction_pleROIYmax"),
                 find<QLineEdit>(window, "reconstruction_pleROIZmin"),
                 find<QLineEdit>(window, "reconstruction_pleROIZmax")};
  w.roiDimensions = find<QLabel>(window, "reconstruction_plblROIDimensions");
  w.importROI = find<QPushButton>(window, "reconstruction_ppbImportROIFromKML");
  w.restoreROI = find<QPushButton>(window, "reconstruction_ppbRestoreROI");
  w.tilingConstraint = find<QLabel>(window, "reconstruction_plblTilingConstraint");
  w.tilingModeFrame = find<QWidget>(window, "reconstruction_pFrameTilingMode");
  w.tilingMode = find<QComboBox>(window, "reconstruction_pcbTilingMode");
  w.tilingModeInfo = find<QLabel>(window, "reconstruction_plblTilingModeInfo");
  w.tilingOptions = find<QGroupBox>(window, "reconstruction_pgbTilingOptions");
  w.tileSizeFrame = find<QWidget>(window, "reconstruction_pFrameTileSize");
  w.tileSize = find<QLineEdit>(window, "reconstruction_pleTileSize");
  w.tileSizeUnit = find<QLabel>(window, "reconstruction_plblTileSizeUnit");
  w.tileSizeInfo = find<QLabel>(window, "reconstruction_pplblTileSizeInfo");
  w.discardEmptyTiles = find<QCheckBox>(window, "reconstruction_pckDiscardEmptyTiles");
  w.advancedTilingOptions = find<QLabel>(window, "reconstruction_pblbAdvancedTilingOptions");
  w.tilingPreview = find<QLabel>(window, "reconstruction_pblbTilingPreview");
  w.frame3dView = find<QWidget>(window, "reconstruction_pFrame3dView");
  w.addConstraintFromKMLFrame = find<QWidget>(window, "reconstruction_pFrameAddConstraintFromKML");
  w.constraints = find<QTreeView>(window, "reconstruction_pTreeViewConstraints");
  w.preset = find<QComboBox>(window, "reconstruction_pcbPreset");
  w.presetGroup = find<QGroupBox>(window, "reconstruction_pgbPreset");
  w.loadPreset = find<QPushButton>(window, "reconstruction_ppbLoadPreset");
  w.savePreset = find<QPushButton>(window, "reconstruction_ppbSavePreset");
  w.geometricPrecision = find<QComboBox>(window, "reconstruction_pcbGeometricPrecision");
  w.geometricPrecisionInfo = find<QLabel>(window, "reconstruction_plblGeometricPrecisionInfo");
  w.pairSelection = find<QComboBox>(window, "reconstruction_pcbSelectionOfMatchingPairs");
  w.holeFilling = find<QComboBox>(window, "reconstruction_pcbHoleFillingMode");
  w.advancedSettingsFrame = find<QWidget>(window, "reconstruction_pFrameAdvancedSettings");
  w.advancedSettingsName = find<QLabel>(window, "reconstruction_plblAdvancedSettingsName");
  w.advancedSettingsSummary = find<QLabel>(window, "reconstruction_plblAdvancedSettingsSummary");
  w.removeAdvancedSettings = find<QPushButton>(window, "reconstruction_ppbRemoveAdvancedSettings");
  w.tiles = find<QTableView>(window, "reconstruction_pTableViewInternalTiles");
  w.tilesInfo = find<QLabel>(window, "reconstruction_plblInternalTilesInfo");
  w.resetFrame = find<QWidget>(window, "reconstruction_pFrameReset");

  // Done before currentChanged is connected, so tabChanged() does not run on a half-built page.
  w.tabs->setCurrentIndex(0);
  // The list looks up its own widgets under the same window. As a child of this object it needs no
  // delete.
  productions_ = new ProductionsList(window, this);
  connect(productions_, &ProductionsList::refreshRequested, this, &ReconstructionUi::refresh);

  w.constraints->setModel(constraintModel_);
  w.tiles->setModel(tileModel_);
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(w.constraints), static_cast<QAbstractItemView*>(w.tiles)}) {
    // With this policy the views emit customContextMenuRequested instead of handling the menu
    // themselves.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Otherwise a view scrolls by itself whenever its current item changes.
    view->setAutoScroll(false);
  }
  tileModel_->setColumnCount(6);
  tileModel_->setHorizontalHeaderLabels({pageText("Tile"), pageText("Status"),
                                         pageText("Retouching"), pageText("Tag"),
                                         pageText("Description"), pageText("Last modified")});
  // The header has sections to size because the model is already set on the view and has its six
  // columns.
  for (int column = 0; column < 6; ++column) w.tiles->setColumnWidth(column, 120);
  w.tiles->setSortingEnabled(true);
  w.tiles->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);

  srsPicker_ = new W_SRSRecentOrOther(w.srsFrame, window);
  // Long system names must not widen the main window.
  srsPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  srsPicker_->setMinimumWidth(150);
  // A widget takes one layout, and Qt refuses a second with a warning, so a layout from the form
  // is kept and used.
  if (!w.srsFrame->layout()) {
    auto* layout = new QVBoxLayout(w.srsFrame);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  w.srsFrame->layout()->addWidget(srsPicker_);
  for (QLineEdit* field : w.roiFields) {
    // Wide enough for a projected coordinate written with its 6 decimals.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance("-00000000.000000") + 10);
    // The validator is a child of its field and is deleted with it.
    auto* validator = new QDoubleValidator(field);
    // The C locale makes the point the decimal separator whatever the system's language is.
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::ScientificNotation);
    field->setValidator(validator);
  }

  // These two widgets are optional: plain findChild() is used, so a form without them does not end
  // the program as find() would.
  if (auto* stack =
          window->findChild<QStackedWidget*>("reconstructionReference3DModel_pStackedWidget"))
    if (auto* normal = window->findChild<QWidget*>("reconstructionReference3DModel_pPageNormal"))
      stack->setCurrentWidget(normal);

  w.geometricPrecision->clear();
  const char* precisions[] = {"Medium", "High", "Highest", "Ultra"};
  // An item carries its mode as data, equal to its position: "Medium" is 0 and "Ultra" is 3.
  // Inserting a text in the middle would renumber the modes after it.
  for (int mode = 0; mode < 4; ++mode)
    w.geometricPrecision->addItem(pageText(precisions[mode]), mode);
  // These items carry no data, so their position alone tells the modes apart; keep their order.
  w.holeFilling->clear();
  w.holeFilling->addItem(pageText("Fill small holes only"));
  w.holeFilling->addItem(pageText("Fill all holes except at tile boundaries"));

  // No margins or spacing, so the 3D view can fill its frame. A layout that is already there is
  // left as it is.
  if (!w.frame3dView->layout()) {
    auto* layout = new QHBoxLayout(w.frame3dView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  createView3d();
  // The splitter is optional too. Without it splitter_ stays unset, no event filter is installed
  // and the automatic fitting does not run.
  if (auto* splitter = window->findChild<QSplitter*>("pSplitterSpatialFramework")) {
    splitter->setChildrenCollapsible(false);
    // The settings take the width they need; the 3D view the rest.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter_ = splitter;
    splitter->installEventFilter(this);
    // A drag by the user ends the automatic fitting for the life of the page. setSizes() does not
    // emit splitterMoved, so the fitting does not switch itself off.
    connect(splitter, &QSplitter::splitterMoved, this, [this] { splitterMovedByUser_ = true; });
  }

  // All three timers repeat until they are stopped; their intervals are given where they are
  // started.
  autoUpdateTimer_->setSingleShot(false);
  tilingTimer_->setSingleShot(false);
  roiTimer_->setSingleShot(false);

  connect(w.editDescription, &QPushButton::clicked, this, &ReconstructionUi::editDescription);
  connect(w.tabs, &QTabWidget::currentChanged, this, &ReconstructionUi::tabChanged);
  connect(autoUpdateTimer_, &QTimer::timeout, this, &ReconstructionUi::autoUpdateStatus);
  connect(srsPicker_, &W_SRSRecentOrOther::currentSRSChanged, this, &ReconstructionUi::srsChanged);
  connect(w.importROI, &QPushButton::clicked, this, &ReconstructionUi::importROIFromKML);
  connect(w.restoreROI, &QPushButton::clicked, this, &ReconstructionUi::restoreDefaultROI);
  // The six fields and the timer below share one handler, so acceptROIBox() can run for a finished
  // edit as well as for a tick.
  for (QLineEdit* field : w.roiFields)
    connect(field, &QLineEdit::editingFinished, this, &ReconstructionUi::acceptROIBox);
  connect(roiTimer_, &QTimer::timeout, this, &ReconstructionUi::acceptROIBox);
  connect(tilingTimer_, &QTimer::timeout, this, &ReconstructionUi::acceptTiling);
  // activated is emitted for the user's choice and not when code sets the index, so filling the
  // combo boxes from the reconstruction does not come back as an edit. highlighted lets the
  // explanation follow the entry under the cursor before it is chosen.
  connect(w.tilingMode, QOverload<int>::of(&QComboBox::activated), this,
          &ReconstructionUi::tilingModeChanged);
  connect(w.tilingMode, QOverload<int>::of(&QComboBox::highlighted), this,
          &ReconstructionUi::showTilingModeInfo);
  connect(w.tileSize, &QLineEdit::editingFinished, this, &ReconstructionUi::tileSizeChanged);
  // Unlike activated, toggled is also emitted when code changes the check mark, so code that sets
  // this box reaches the handler unless it blocks the signal.
  connect(w.discardEmptyTiles, &QCheckBox::toggled, this,
          &ReconstructionUi::discardEmptyTilesToggled);
  connect(w.advancedTilingOptions, &QLabel::linkActivated, this,
          &ReconstructionUi::showAdvancedTilingOptions);
  // A label that opens links itself does not emit linkActivated, and the connection above would
  // stay silent.
  w.advancedTilingOptions->setOpenExternalLinks(false);
  connect(w.loadPreset, &QPushButton::clicked, this, &ReconstructionUi::showLoadPreset);
  connect(w.savePreset, &QPushButton::clicked, this, &ReconstructionUi::showSavePreset);
  connect(w.preset, QOverload<int>::of(&QComboBox::activated), this,
          &ReconstructionUi::activatePreset);
  connect(w.removeAdvancedSettings, &QPushButton::clicked, this,
          &ReconstructionUi::removeAdvancedSettings);
  connect(w.geometricPrecision, QOverload<int>::of(&QComboBox::activated), this,
          &ReconstructionUi::geometricPrecisionChanged);
  connect(w.geometricPrecision, QOverload<int>::of(&QComboBox::highlighted), this,
          &ReconstructionUi::showGeometricPrecisionInfo);
  connect(w.pairSelection, QOverload<int>::of(&QComboBox::activated), this,
          &ReconstructionUi::selectionOfMatchingPairsChanged);
  connect(w.holeFilling, QOverload<int>::of(&QComboBox::activated), this,
          &ReconstructionUi::holeFillingModeChanged);
  connectConstraintsAndTiles(window);
}

// Defined here because the unique_ptr members need the complete types of what they delete.
ReconstructionUi::~ReconstructionUi() = default;

QWidget* ReconstructionUi::dialogParent() const { return window_; }

bool ReconstructionUi::isCurrentTab(const QWidget* tab) const {
  return w_->tabs->currentWidget() == tab;
}

// Accepts null, which leaves the page without a reconstruction. The order matters: the focus is
// cleared while reconstruction_ still points to the old one, and the productions list is switched
// before refresh() can update it.
void ReconstructionUi::setReconstruction(Reconstruction* reconstruction) {
  // A field losing the focus finishes its edit, which goes to the reconstruction being left.
  for (QLineEdit* field : w_->roiFields) field->clearFocus();
  w_->tileSize->clearFocus();
  // Both tables still hold rows of the previous reconstruction, so both flags go down and the rows
  // are rebuilt when their tab shows.
  productionsUpToDate_ = false;
  tilesUpToDate_ = false;
  reconstruction_ = reconstruction;
  productions_->setReconstruction(reconstruction);
  // Without a project the directory set earlier stays in use.
  if (reconstruction_ && reconstruction_->project())
    SRSHandler::instance()->setProjectDirectory(
        QString::fromStdString(reconstruction_->project()->directory().string()));
  refresh();
}

// Fills the whole page again from the reconstruction. The timer is stopped first and started again
// at the end, so it stays off when there is no reconstruction.
void ReconstructionUi::refresh() {
  Widgets& w = *w_;
  autoUpdateTimer_->stop();
  w.description->setToolTip(QString());
  w.description->setText(QString());
  // Drops a pending acceptTiling(), which would otherwise run after the fields have been filled
  // again.
  tilingTimer_->stop();
  // The productions list is not emptied here; setReconstruction() has already passed the null on
  // to it.
  if (!reconstruction_) {
    view3dRefresh();
    tileModel_->removeRows(0, tileModel_->rowCount());
    constraintModel_->removeRows(0, constraintModel_->rowCount());
    return;
  }
  Reconstruction& r = *reconstruction_;
  {
    // The braces limit the wait cursor to the layout update. The tile count, the summary and the
    // 3D view below rely on that update.
    WaitCursor wait;
    r.updateLayout();
  }
  view3dRefresh();
  const bool editable = r.isEditable();
  // The zeros remain when there is no parent block; the expected texture size is then 0 and no
  // warning appears.
  double minResolution = 0, medianResolution = 0, maxResolution = 0;
  if (r.parentBlock()) r.parentBlock()->resolutions(minResolution, medianResolution, maxResolution);
  const MasterKernel::OptionalBox box = r.roi().boundingBox();
  const double megapixels = expectedTextureMegapixels(r, box, minResolution);

  // Names and descriptions are the user's text. As plain text, a name such as "<b>" shows as typed
  // instead of being read as markup.
  w.headerTitle->setTextFormat(Qt::PlainText);
  w.headerTitle->setText(pageText("Reconstruction") + " - " + QString::fromStdString(r.name()));
  const QString description = QString::fromStdString(r.description());
  if (!description.isEmpty()) {
    bool cut = false;
    w.description->setTextFormat(Qt::PlainText);
    w.description->setText(firstLineElided(description, &cut));
    // The label shows the first line, perhaps shortened; the tooltip gives the full text just when
    // something was cut.
    if (cut) w.description->setToolTip(plainToolTip(description));
  } else {
    // The placeholder is HTML, so the format set for a user's description has to be switched back.
    w.description->setTextFormat(Qt::RichText);
    w.description->setText(descriptionPlaceholderHtml());
  }
  w.headerHelp->setTextFormat(Qt::PlainText);
  w.headerHelp->setText(tilesSummary(r).join(", "));

  QString warning;
  // Exactly 100 gives no warning, 100.1 does.
  if (megapixels > 100)
    warning = r.tiling().mode == TilingMode::NoTiling
                  ? pageText(
                        "Warning: expected texture size exceeds %1 Mpixels. It is strongly "
                        "advised to use a tiling.")
                        .arg(100)
                  : pageText(
                        "Warning: expected texture size exceeds %1 Mpixels. It is advised "
                        "to use smaller tiles.")
                        .arg(100);
  const int tiles = r.tileCount();
  // The texture warning replaces the valid picture, and the error picture replaces both when an
  // editable reconstruction has no tiles. A reconstruction in production keeps the valid or the
  // warning picture.
  QString picture = warning.isEmpty() ? ":/LVXMaster/valid32.png" : ":/LVXMaster/obsolete32.png";
  if (editable && tiles == 0) {
    picture = ":/LVXMaster/error32.png";
    w.mainInstruction->setText(pageText("Invalid spatial framework"));
    w.info->setText(pageText("Please adjust parameters in the 'Spatial framework' tab."));
  } else if (editable) {
    w.mainInstruction->setText(pageText("Ready for production"));
    w.info->setText(
        pageText("You can modify the spatial framework and processing settings "
                 "before starting production."));
  } else {
    w.mainInstruction->setText(pageText("In production"));
    w.info->setText(pageText("Spatial framework and processing settings are fixed."));
  }
  w.icon->setPixmap(QPixmap(picture));
  w.reportFrame->setVisible(!warning.isEmpty());
  // Rich text is fine here, since the warning is made of the page's own texts and a number and
  // holds nothing typed by the user.
  if (!warning.isEmpty()) w.report->setText("<b>" + warning + "</b>");
  if (w.tabGeneral->layout()) w.tabGeneral->layout()->update();
  // A production needs something to produce, so the frame is disabled while the tiling has no
  // tiles.
  w.newProductionFrame->setEnabled(tiles >= 1);

  refreshSpatialFramework();

  // One decimal: 24.96 is shown as 25.0. The warning above compares the unrounded value.
  w.tilingPreview->setText(
      pageText("The tiling contains <b>%1 tile(s)</b>").arg(tiles) + "<br>" +
      pageText("Expected maximum tile texture size: <b>%1 Mpixels</b>").arg(megapixels, 0, 'f', 1));

  // KML gives geographic coordinates, which cannot be placed in a reconstruction without
  // georeferencing.
  w.addConstraintFromKMLFrame->setEnabled(r.isGeoreferenced());
  updateConstraints();

  w.preset->setEnabled(editable);
  w.presetGroup->setEnabled(editable);
  w.loadPreset->setEnabled(editable);
  updatePresets();

  const int interval = autoUpdateInterval();
  // Started before updateStatus(), which restarts the timer just when it finds it active.
  autoUpdateTimer_->start(interval);
  updateStatus(interval);
}

// Reads the states behind the current tab again and rebuilds what that tab shows. On other tabs
// nothing is read, and the flags keep what is still to be rebuilt until its tab comes up.
void ReconstructionUi::updateStatus(int) {
  if (!reconstruction_) return;
  const bool general = isCurrentTab(w_->tabGeneral);
  const bool reference = isCurrentTab(w_->tabReference3dModel);
  if (general || reference) {
    for (int i = 0; i < reconstruction_->tileCount(); ++i)
      reconstruction_->tile(i).syncStatusFromMonitor();
    // Tile states appear in the general information and in the tile table. Both flags go down
    // although one tab is showing, so the other catches up when the user switches to it.
    productionsUpToDate_ = false;
    tilesUpToDate_ = false;
  }
  if (general) {
    // Job states are read on the general tab alone, because the productions list is there. This
    // comes before the rebuild, which shows the combined states.
    for (const auto& production : reconstruction_->productions()) production->syncJobStatuses();
    productionsUpToDate_ = false;
  }
  if (general && !productionsUpToDate_) {
    updateGeneralInformation();
    productions_->updateProductions();
    productionsUpToDate_ = true;
  }
  if (reference && !tilesUpToDate_) {
    updateInternalTiles();
    tilesUpToDate_ = true;
  }
  // Counts a full interval from the end of this update: at 1000 ms, an update that took 300 ms
  // puts the next tick 1300 ms after this one began. It also picks up a changed interval, and
  // leaves a stopped timer stopped.
  if (autoUpdateTimer_->isActive()) autoUpdateTimer_->start(autoUpdateInterval());
}

// Null, or an item without a production, clears the current row of the list.
void ReconstructionUi::selectItem(MasterKernel::MasterItem* item) {
  productions_->selectProduction(item ? item->production() : nullptr);
}

// While a lock is held the tick is skipped but the timer runs on, so updates resume with the first
// tick after the last lock is released.
void ReconstructionUi::autoUpdateStatus() {
  MainWindowServices* services = MainWindowServices::instance();
  if (services && services->autoUpdateLockCount() > 0) return;
  updateStatus(autoUpdateInterval());
}

// Updates at once instead of waiting for the next tick, and does so even while automatic updates
// are locked. The 3D view is told on every change whether its tab is the current one.
void ReconstructionUi::tabChanged(int) {
  updateStatus(autoUpdateInterval());
  view3dShown(isCurrentTab(w_->tabSpatialFramework));
}

void ReconstructionUi::editDescription() {
  if (reconstruction_) emit descriptionEditRequested(reconstruction_);
}

// Counts tiles from the states held in memory; updateStatus() has synchronized them just before it
// calls this.
void ReconstructionUi::updateGeneralInformation() {
  if (!reconstruction_) return;
  Reconstruction& r = *reconstruction_;
  int completed = 0;
  int retouched = 0;
  const int count = r.tileCount();
  for (int i = 0; i < count; ++i) {
    const InternalTile& tile = r.tile(i);
    if (tile.status() == TileStatus::Completed) ++completed;
    if (tile.touchupLevel() != MasterKernel::TouchupLevel::None) ++retouched;
  }
  QStringList lines{tilingDescription(r)};
  if (r.tiling().mode != TilingMode::NoTiling) {
    lines << pageText("%1 tile(s)").arg(count)
          << pageText("%1 tile(s) completed, %2 tile(s) retouched").arg(completed).arg(retouched);
  } else {
    // Without tiling the model is a single tile, so one completed tile means that the whole model
    // is complete.
    QString line = completed == 1 ? pageText("Completed reference 3D model")
                                  : pageText("Incomplete reference 3D model");
    if (retouched > 0) line += ", " + pageText("with retouches");
    lines << line;
  }
  lines << geometricPrecisionName(r);
  // The lines are joined with line breaks, which plain text keeps and rich text would run
  // together.
  w_->propertiesCol1->setTextFormat(Qt::PlainText);
  w_->propertiesCol1->setText(lines.join('\n'));
  const QLocale locale = QLocale::system();
  w_->propertiesCol2->setTextFormat(Qt::PlainText);
  w_->propertiesCol2->setText(
      QStringList{pageText("Reconstruction ID:") + " " + QString::fromStdString(r.id()),
                  pageText("Created:") + " " +
                      locale.toString(toQDateTime(r.createdDateTime()), QLocale::ShortFormat),
                  pageText("Last modified:") + " " +
                      locale.toString(toQDateTime(r.lastModifiedDateTime()), QLocale::ShortFormat)}
          .join('\n'));
}

// Watches the splitter's resizing and puts off the fitting with a zero timer until control is back
// in the event loop, when the panes have their new sizes.
bool ReconstructionUi::eventFilter(QObject* watched, QEvent* event) {
  // The splitter lays its children out in its own resize handling, after this.
  if (watched == splitter_ && event->type() == QEvent::Resize && !splitterMovedByUser_)
    QTimer::singleShot(0, this, &ReconstructionUi::fitSpatialFrameworkSplitter);
  // The event is passed on and not consumed, so the splitter still handles its own resize.
  return QObject::eventFilter(watched, event);
}

// Reached from the event filter, which lets it through just for an existing splitter_. It leaves
// the sizes alone unless there are two panes and the first is a scroll area with a widget.
void ReconstructionUi::fitSpatialFrameworkSplitter() {
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2) return;
  // The width shared by the two panes, without the handle, so the new sizes add up to what is
  // there now.
  const int total = sizes[0] + sizes[1];
  // The settings whole, beside their vertical scroll bar, as far as the 3D view keeps its own
  // minimum; the view takes the rest.
  auto* area = qobject_cast<QScrollArea*>(splitter_->widget(0));
  if (!area || !area->widget()) return;
  const int settings = area->widget()->minimumSizeHint().width() +
                       area->verticalScrollBar()->sizeHint().width() + 2 * area->frameWidth();
  // With settings of 420 and a total of 1000, a view minimum of 300 leaves 700, so the settings
  // get their 420 and the view 580. A view minimum of 700 leaves just 300 for the settings, which
  // then scroll.
  const int wanted = std::min(settings, total - splitter_->widget(1)->minimumSizeHint().width());
  // A value of zero or less means that the view's minimum already takes the whole width; the sizes
  // then stay as they are. Equal sizes are not set again, which spares a needless layout.
  if (wanted > 0 && sizes[0] != wanted) splitter_->setSizes({wanted, total - wanted});
}

}  // namespace lvx::master
