// The "Spatial framework" and "Processing settings" tabs of the reconstruction page.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include <cmath>
#include <string>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "jobs/presets.h"
#include "jobs/reconstruction_settings.h"
#include "jobs/shipped_presets.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/project/load_preset_dialog.h"
#include "master/pages/reconstruction/reconstruction_ui_internal.h"
#include "master/toolkit/file_names.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/html.h"
#include "master/toolkit/main_window_services.h"
#include "master/toolkit/standard_boxes.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"
#include "ui_dlg_reconstructionTilingOptions.h"

namespace lvx::master {

using MasterKernel::Reconstruction;
using MasterKernel::ReconstructionSettings;
using MasterKernel::TilingMode;
using MasterKernel::TilingSettings;

namespace {

// Shows a reconstruction's coordinate system, region of interest, tiling and processing settings,
// and writes the user's edits back to it. Handlers that edit tiling or settings copy the stored
// value, change the edited part, hand the copy back through a setter and call refresh, so the
// widgets show what was stored. Processing settings pass through settings_, a working copy behind
// the "Custom" entry, which startEdit fills and setCustomPreset applies. Handlers that wait for a
// user's choice test reconstruction_ again afterwards, because a modal dialog runs its own event
// loop. The two delayed handlers only start timers with this interval, in milliseconds.
constexpr int kDelayMs = 500;
// Preset files are small parameter lists; anything far larger is not one.
constexpr qint64 kMaxPresetFileSize = 4 * 1024 * 1024;

// A reconstruction without a project gives a null string, and a Qt open dialog given that starts
// in the working directory.
QString projectDirectory(Reconstruction& reconstruction) {
  MasterKernel::Project* project = reconstruction.project();
  return project ? QString::fromStdString(project->directory().string()) : QString();
}

// Axis "X" with unit "m" gives "X (m):".
QString axisLabel(const QString& axis, const QString& unit) { return axis + " (" + unit + "):"; }

// "Dimensions:" extents; an axis without both bounds reads "Undefined".
QString extentText(const std::optional<double>& extent) {
  if (!extent) return pageText("Undefined");
  // Six significant digits, not six decimals: 1234.5678 reads 1234.57, and 1234567 reads
  // 1.23457e+06.
  return QString::number(*extent, 'g', 6);
}

// The local east-north-up system is built around the parent block's default origin, which
// defaultENUOrigin writes into the two variables. Without a parent block, or when the block has no
// such origin, the result is a default-constructed definition.
SRSDefinition localENUSRS(Reconstruction& reconstruction) {
  double latitude = 0;
  double longitude = 0;
  if (!reconstruction.parentBlock() ||
      !reconstruction.parentBlock()->defaultENUOrigin(latitude, longitude))
    return SRSDefinition();
  const QString definition = QString::fromStdString(KVT::makeENUDefinition(latitude, longitude));
  return SRSDefinition(SRSHandler::displayName(definition), definition);
}

// The project's own list of systems is asked for the name first, so a name that srsChanged
// registered there is shown again. SRSHandler derives one from the definition when there is no
// project or its list returns an empty name.
SRSDefinition reconstructionSRS(Reconstruction& reconstruction) {
  const QString definition = QString::fromStdString(reconstruction.srs());
  QString name;
  if (MasterKernel::Project* project = reconstruction.project())
    name = QString::fromStdString(
        project->spatialReferenceSystems().displayName(reconstruction.srs()));
  if (name.isEmpty()) name = SRSHandler::displayName(definition);
  return SRSDefinition(name, definition);
}

}  // namespace

// Rewrites the tab from the stored state and changes nothing in the reconstruction. It
// dereferences reconstruction_ without a test, so a caller must have one set. Widgets are enabled
// from two conditions: the reconstruction is still editable, and, for tiling mode and tile size,
// it isn't bound to a Bing Maps level.
void ReconstructionUi::refreshSpatialFramework() {
  Widgets& w = *w_;
  Reconstruction& r = *reconstruction_;
  const bool editable = r.isEditable();
  const bool bing = r.bingMapsLevel().has_value();
  const bool georeferenced = r.isGeoreferenced();
  const MasterKernel::OptionalBox box = r.roi().boundingBox();

  {
    // The picker is silenced while it is filled, so that writing the stored system isn't taken for
    // a choice by the user, which would set the system again and refresh once more.
    const QSignalBlocker blocker(srsPicker_);
    if (georeferenced) {
      srsPicker_->setPreferredSRS(localENUSRS(r));
      srsPicker_->setCurrentSRS(reconstructionSRS(r));
      srsPicker_->setWarning(false);
      srsPicker_->setComboEnabled(editable);
      // The six bounds are optional, and the centre below dereferences all of them, so it is
      // computed only when none is missing.
      if (box.isComplete()) {
        // The midpoint of each axis: XMin 100 and XMax 300 give 200.
        const KVT::Vec3 centre{(*box.XMin + *box.XMax) / 2, (*box.YMin + *box.YMax) / 2,
                               (*box.ZMin + *box.ZMax) / 2};
        KVT::SRSTransformation toWgs84;
        toWgs84.set(KVT::SRS(r.srs()), KVT::wgs84SRS());
        // The centre is carried into WGS 84 to find the UTM system that covers the region, which
        // the picker then offers as an extra choice. Both calls below take the second component
        // before the first.
        const KVT::Vec3 geographic = toWgs84.transformOrKeep(centre);
        const QString utm =
            QString::fromStdString(KVT::utmDefinition(geographic[1], geographic[0]));
        srsPicker_->setExtraSRS(SRSDefinition(SRSHandler::displayName(utm), utm));
        srsPicker_->setDefaultSRS(geographic[1], geographic[0]);
      } else {
        // With an incomplete box there is no centre to derive a default from, so one left by an
        // earlier refresh is cleared.
        srsPicker_->setDefaultSRS(std::nullopt, std::nullopt);
      }
    } else {
      srsPicker_->setDefaultSRS(std::nullopt, std::nullopt);
      srsPicker_->setWarning(
          true, "<i>" + pageText("This reconstruction is not georeferenced.") + "</i>");
    }
  }

  // This order, minimum before maximum for X, Y and then Z, is the order of roiFields.
  // acceptROIBox reads the fields back by the same indexes, so both must change together.
  const std::array<std::optional<double>, 6> bounds{box.XMin, box.XMax, box.YMin,
                                                    box.YMax, box.ZMin, box.ZMax};
  for (std::size_t i = 0; i < 6; ++i) {
    w.roiFields[i]->setText(optionalDoubleToText(bounds[i], 6));
    // acceptROIBox acts only if a field reports a modification, so the text written here must not
    // count as one. Otherwise the rounded display values could replace the exact stored bounds.
    w.roiFields[i]->setModified(false);
    w.roiFields[i]->setEnabled(editable);
  }
  const QString units[3] = {srsXUnitLabel(r), srsYUnitLabel(r), srsZUnitLabel(r)};
  w.roiLabels[0]->setText(axisLabel(srsXAxisLabel(r), units[0]));
  w.roiLabels[1]->setText(axisLabel(srsYAxisLabel(r), units[1]));
  w.roiLabels[2]->setText(axisLabel(srsZAxisLabel(r), units[2]));
  w.roiDimensions->setText(pageText("Dimensions:") + " " +
                           QStringLiteral("%1 %2 x %3 %4 x %5 %6")
                               .arg(extentText(box.sizeX()), units[0], extentText(box.sizeY()),
                                    units[1], extentText(box.sizeZ()), units[2]));
  // loadFromKml is given the reconstruction's own system to work with, hence the need for
  // georeferencing. Restoring the default region has no such need.
  w.importROI->setEnabled(georeferenced && editable);
  w.restoreROI->setEnabled(editable);

  w.tilingConstraint->setVisible(bing);
  w.discardEmptyTiles->setEnabled(editable);
  w.tilingModeFrame->setEnabled(editable && !bing);

  const TilingSettings& tiling = r.tiling();
  // The numeric value of the mode serves as the combo box index here, while tilingModeChanged maps
  // indexes to modes by name. The entries and the enumeration therefore have to stay in the same
  // order. Any value other than 1 or 2 is shown as entry 0, without tiling options.
  const int mode = static_cast<int>(tiling.mode);
  if (mode == 1 || mode == 2) {
    w.tilingMode->setCurrentIndex(mode);
    showTilingModeInfo(mode);
    w.tilingOptions->setEnabled(true);
    w.advancedTilingOptions->setText(
        htmlLink(pageText("Advanced options..."), QStringLiteral("CMD_TILING_OPTIONS")));
  } else {
    w.tilingMode->setCurrentIndex(0);
    showTilingModeInfo(0);
    w.tilingOptions->setEnabled(false);
    w.advancedTilingOptions->clear();
  }
  // Cubic tiles have one edge length for the three axes, which has a meaning only if the axes
  // share a unit. In a system with, say, degrees across and metres in height, the entry is greyed
  // out. The cast succeeds with the item model a combo box has by default.
  if (auto* model = qobject_cast<QStandardItemModel*>(w.tilingMode->model()))
    if (QStandardItem* volumetric = model->item(2)) volumetric->setEnabled(r.hasUniformSRSUnits());

  {
    // setChecked emits toggled when the state changes. Left unblocked, showing the stored value
    // could run discardEmptyTilesToggled, which stores the tiling and refreshes again.
    const QSignalBlocker blocker(w.discardEmptyTiles);
    w.discardEmptyTiles->setChecked(tiling.discardEmptyTiles);
  }
  w.tileSizeFrame->setEnabled(editable && !bing);
  double minimum = 0;
  double maximum = 0;
  r.recommendedTileSizeRange(minimum, maximum);
  // The limits are given in the X axis unit, as is the tile size itself. They are advice only:
  // tileSizeChanged doesn't compare the entered value with them.
  w.tileSizeInfo->setText(
      pageText("The tile size should be comprised between %1 and %2.")
          .arg(doubleToText(minimum) + " " + units[0], doubleToText(maximum) + " " + units[0]));
  w.tileSizeUnit->setText(units[0]);
  w.tileSize->setText(QString::number(tiling.tileSize, 'g', 6));
  w.tileSize->setModified(false);
}

void ReconstructionUi::srsChanged(const SRSDefinition& srs) {
  if (!reconstruction_) return;
  // setSrs refuses a definition by returning false. Only an accepted one is added to the project's
  // list, together with the name from the picker, where reconstructionSRS can look it up.
  if (reconstruction_->setSrs(srs.definition.toStdString())) {
    view3dSrsChanged();
    if (MasterKernel::Project* project = reconstruction_->project())
      project->spatialReferenceSystems().findOrAdd(srs.definition.toStdString(),
                                                   srs.name.toStdString());
  } else {
    QMessageBox::warning(dialogParent(), pageText("Error"), pageText("Invalid SRS."));
  }
  // Needed on both paths: after a refusal it puts the picker back to the system that is still in
  // force.
  refresh();
}

void ReconstructionUi::importROIFromKML() {
  if (!reconstruction_) return;
  const QString path = QFileDialog::getOpenFileName(dialogParent(), pageText("Open KML file"),
                                                    projectDirectory(*reconstruction_),
                                                    pageText("KML file") + " (*.kml)");
  // An empty path means the user cancelled. The reconstruction is tested again because it may have
  // been unset while the file dialog was running.
  if (path.isEmpty() || !reconstruction_) return;
  MasterKernel::ROI roi;
  // The file is read into a separate region, so a failed load leaves the current one as it was.
  if (!roi.loadFromKml(path.toStdString(), reconstruction_->srs())) {
    QMessageBox::warning(dialogParent(), pageText("Error"), pageText("Could not load KML file."));
    return;
  }
  const MasterKernel::OptionalBox defaults = reconstruction_->defaultROI().boundingBox();
  // The height range comes from the default region, not from the KML file.
  roi.setZRange(defaults.ZMin, defaults.ZMax);
  reconstruction_->setROI(roi);
  // Argument 0 follows changes to the region, and 1 follows changes to the tiling.
  view3dShowRoiOrTiling(0);
  refresh();
}

void ReconstructionUi::restoreDefaultROI() {
  if (!reconstruction_) return;
  reconstruction_->setROI(reconstruction_->defaultROI());
  view3dShowRoiOrTiling(0);
  refresh();
}

// Stores the six fields as the new region. It returns early unless a field was edited, so leaving
// a field untouched neither replaces a region that isn't a box nor triggers a refresh.
void ReconstructionUi::acceptROIBox() {
  if (!reconstruction_) return;
  Widgets& w = *w_;
  bool modified = false;
  for (QLineEdit* field : w.roiFields) modified = modified || field->isModified();
  if (!modified) return;
  // This call does the work of a pending delayed one, so the timer must not fire afterwards.
  roiTimer_->stop();
  std::array<std::optional<double>, 6> bounds;
  for (std::size_t i = 0; i < 6; ++i) bounds[i] = optionalDoubleFromText(w.roiFields[i]->text());
  MasterKernel::OptionalBox box(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
  box.normalize();
  // With a bound still missing there is no box to store. The refresh drops what was typed and
  // shows the stored bounds again.
  if (!box.isComplete()) {
    refresh();
    return;
  }
  // A height edit passes on only the Z bounds through setROIZRange. Without one, the whole region
  // is replaced by a plain box made from the six values.
  if (w.roiFields[4]->isModified() || w.roiFields[5]->isModified()) {
    reconstruction_->setROIZRange(box.ZMin, box.ZMax);
  } else {
    MasterKernel::ROI roi;
    roi.setBox(box);
    reconstruction_->setROI(roi);
  }
  view3dShowRoiOrTiling(0);
  refresh();
}

// Starting a running QTimer restarts it, so a series of quick edits is accepted once, 500 ms after
// the last of them.
void ReconstructionUi::acceptROIBox_delayed() { roiTimer_->start(kDelayMs); }

void ReconstructionUi::tilingModeChanged(int index) {
  if (!reconstruction_) return;
  // Working on a copy keeps the tile size, the origin and the empty tile option when only the mode
  // changes.
  TilingSettings tiling = reconstruction_->tiling();
  tiling.mode = index == 1   ? TilingMode::RegularPlanarGrid
                : index == 2 ? TilingMode::RegularVolumetricGrid
                             : TilingMode::NoTiling;
  reconstruction_->setTiling(tiling);
  view3dShowRoiOrTiling(1);
  refresh();
}

void ReconstructionUi::showTilingModeInfo(int index) {
  w_->tilingModeInfo->setText(index == 1   ? pageText("Divide reconstruction into square tiles "
                                                        "along the XY plane.")
                              : index == 2 ? pageText("Divide reconstruction into cubic tiles.")
                                           : pageText("Do not subdivide reconstruction."));
}

void ReconstructionUi::tileSizeChanged() {
  if (!reconstruction_) return;
  const std::optional<double> size = optionalDoubleFromText(w_->tileSize->text().trimmed());
  // Text that gives no number stores nothing, and the refresh below puts the stored size back in
  // the field.
  if (size) {
    TilingSettings tiling = reconstruction_->tiling();
    tiling.tileSize = *size;
    reconstruction_->setTiling(tiling);
    // The view is updated on the next line, so a pending acceptTiling would only repeat that work.
    tilingTimer_->stop();
    view3dShowRoiOrTiling(1);
  }
  refresh();
}

void ReconstructionUi::discardEmptyTilesToggled(bool discard) {
  if (!reconstruction_) return;
  TilingSettings tiling = reconstruction_->tiling();
  tiling.discardEmptyTiles = discard;
  reconstruction_->setTiling(tiling);
  tilingTimer_->stop();
  view3dShowRoiOrTiling(1);
  refresh();
}

void ReconstructionUi::showAdvancedTilingOptions() {
  if (!reconstruction_) return;
  Reconstruction& r = *reconstruction_;
  QDialog dialog(dialogParent(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  Ui::dlg_reconstructionTilingOptions form;
  form.setupUi(&dialog);
  // A reconstruction in production, or one on the Bing Maps grid, keeps its origin: the dialog
  // only shows it.
  const bool fixed = !r.isEditable() || r.bingMapsLevel().has_value();
  // The element type is spelled out because line edits and radio buttons have no common type that
  // could be deduced.
  for (QWidget* control :
       std::initializer_list<QWidget*>{form.pleOriginX, form.pleOriginY, form.pleOriginZ,
                                       form.prbAutoOrigin, form.prbCustomOrigin})
    control->setEnabled(!fixed);
  TilingSettings tiling = r.tiling();
  const QString labels[3] = {axisLabel(srsXAxisLabel(r), srsXUnitLabel(r)),
                             axisLabel(srsYAxisLabel(r), srsYUnitLabel(r)),
                             axisLabel(srsZAxisLabel(r), srsZUnitLabel(r))};
  // The automatic origin may not be known yet. It is displayed for information and isn't copied
  // into the custom origin.
  if (const auto origin = r.defaultTilingOrigin())
    form.plblAutoOrigin->setText(QStringLiteral("%1 %2 ; %3 %4 ; %5 %6")
                                     .arg(labels[0], optionalDoubleToText((*origin)[0], 6),
                                          labels[1], optionalDoubleToText((*origin)[1], 6),
                                          labels[2], optionalDoubleToText((*origin)[2], 6)));
  else
    form.plblAutoOrigin->setText("<i>" + pageText("Unknown") + "</i>");
  (tiling.autoOrigin ? form.prbAutoOrigin : form.prbCustomOrigin)->setChecked(true);
  form.plblOriginX->setText(labels[0]);
  form.plblOriginY->setText(labels[1]);
  form.plblOriginZ->setText(labels[2]);
  QLineEdit* fields[3] = {form.pleOriginX, form.pleOriginY, form.pleOriginZ};
  for (int i = 0; i < 3; ++i) {
    fields[i]->setText(optionalDoubleToText(tiling.customOrigin[i], 6));
    // The flag is read after the dialog closes to tell edited coordinates from untouched ones, so
    // it has to start out false.
    fields[i]->setModified(false);
  }
  {
    // The lock covers the dialog alone and is released before the tiling is stored and the page
    // refreshed. When the origin is fixed, even OK leaves without storing.
    const ScopedAutoUpdateLock lock;
    if (dialog.exec() != QDialog::Accepted || fixed || !reconstruction_) return;
  }
  tiling.autoOrigin = form.prbAutoOrigin->isChecked();
  // Only the coordinates the user edited change: the shown text is rounded to 6 decimals.
  for (int i = 0; i < 3; ++i)
    if (fields[i]->isModified()) tiling.customOrigin[i] = toDoubleOrZero(fields[i]->text());
  reconstruction_->setTiling(tiling);
  view3dShowRoiOrTiling(1);
  refresh();
}

// Stores nothing: it only redraws the tiling and refreshes the page. The tile size itself is
// stored by tileSizeChanged.
void ReconstructionUi::acceptTiling() {
  tilingTimer_->stop();
  view3dShowRoiOrTiling(1);
  refresh();
}

void ReconstructionUi::acceptTiling_delayed() { tilingTimer_->start(kDelayMs); }

// Processing settings.

void ReconstructionUi::updatePresets() {
  // Rebuilds the two entries and picks one by comparing the stored settings with
  // default-constructed ones. The working copy is brought into line in both cases, so a later
  // choice of "Custom" starts from what is stored. A reconstruction must be set.
  Widgets& w = *w_;
  const ReconstructionSettings defaults;
  w.preset->clear();
  w.preset->addItem(pageText("Default"));
  w.preset->addItem(pageText("Custom"));
  if (reconstruction_->settings() == defaults) {
    *settings_ = defaults;
    w.preset->setCurrentIndex(0);
  } else {
    *settings_ = reconstruction_->settings();
    w.preset->setCurrentIndex(1);
  }
  // Settings equal to the defaults leave nothing to offer under "Custom", so that entry is greyed
  // out until an edit enables it in setCustomPreset.
  if (auto* model = qobject_cast<QStandardItemModel*>(w.preset->model()))
    model->item(1)->setEnabled(*settings_ != defaults);
  updateSettings();
}

void ReconstructionUi::updateSettings() {
  Widgets& w = *w_;
  const ReconstructionSettings& settings = reconstruction_->settings();
  // The entry is found by the mode stored as its item data, so the order of the entries is free.
  // The two combo boxes below use fixed indexes instead, which must match those in their change
  // handlers.
  w.geometricPrecision->setCurrentIndex(
      w.geometricPrecision->findData(static_cast<int>(settings.geometryPrecisionMode)));
  showGeometricPrecisionInfo(w.geometricPrecision->currentIndex());
  w.pairSelection->setCurrentIndex(
      settings.pairSelectionMode == ReconstructionSettings::PairSelectionMode::Generic ? 0 : 1);
  w.holeFilling->setCurrentIndex(
      settings.holeFillingMode == ReconstructionSettings::HoleFillingMode::AllHoles ? 1 : 0);
  if (settings.reconsParams) {
    const QString name = settings.presetName.empty() ? pageText("Custom settings")
                                                     : QString::fromStdString(settings.presetName);
    w.advancedSettingsSummary->setText(pageText("1 item defined."));
    // Plain text makes a name that contains markup appear literally instead of being rendered as
    // rich text.
    w.advancedSettingsName->setTextFormat(Qt::PlainText);
    w.advancedSettingsName->setText(name);
    w.advancedSettingsFrame->show();
  } else {
    w.advancedSettingsSummary->setText(pageText("No item defined."));
    w.advancedSettingsFrame->hide();
  }
  // Nothing to write without low-level settings.
  w.savePreset->setEnabled(settings.reconsParams.has_value());
}

void ReconstructionUi::showGeometricPrecisionInfo(int index) {
  // The text follows the item data, not the position in the list. Modes from 4 upwards get a
  // generic text built from the mode's name.
  const int mode = w_->geometricPrecision->itemData(index).toInt();
  QString text;
  switch (mode) {
    case 0:
      text = pageText(
          "Medium precision, suited for 2.5D models Orthophoto/DSM (tolerance of 2 "
          "pixels in input photos). The fastest and most memory-efficient mode.");
      break;
    case 1:
      text = pageText("High precision, smaller file size (tolerance of 1 pixel in input photos)");
      break;
    case 2:
      text = pageText(
          "Highest precision, larger file size (tolerance of 0.5 pixel in input "
          "photos)");
      break;
    case 3:
      text = pageText(
          "Ultra high precision. Warning: consumes lots of memory and computation "
          "time, not recommended for large areas.");
      break;
    default:
      text = QStringLiteral("%1 precision")
                 .arg(QString::fromStdString(MasterKernel::geometryPrecisionModeName(
                     static_cast<ReconstructionSettings::GeometryPrecisionMode>(mode))));
  }
  w_->geometricPrecisionInfo->setText(text);
}

void ReconstructionUi::applySettings(const ReconstructionSettings& settings) {
  if (!reconstruction_) return;
  reconstruction_->setSettings(settings);
  refresh();
}

void ReconstructionUi::activatePreset(int index) {
  if (!reconstruction_) return;
  // Entry 0 applies fresh defaults and leaves the working copy out of it. Any other index applies
  // the working copy.
  applySettings(index == 0 ? ReconstructionSettings() : *settings_);
}

void ReconstructionUi::setCustomPreset() {
  Widgets& w = *w_;
  // "Custom" is the last entry: with two entries the index is 1. startEdit relies on the same
  // rule.
  const int custom = w.preset->count() - 1;
  if (auto* model = qobject_cast<QStandardItemModel*>(w.preset->model()))
    if (QStandardItem* item = model->item(custom)) item->setEnabled(true);
  w.preset->setCurrentIndex(custom);
  // Selecting the entry in code doesn't emit the activated signal of a combo box, so the working
  // copy is applied by a direct call.
  activatePreset(custom);
}

namespace {

// Prepares the working copy for one change. Unless "Custom" is selected, it is overwritten with
// the stored settings; if it is selected, earlier edits are kept and the new one adds to them. It
// must run before setCustomPreset, which moves the selection to "Custom" and would hide the
// difference. Example: with "Default" shown, a change to hole filling copies the stored settings,
// alters that one field and then applies the result.
void startEdit(QComboBox* preset, ReconstructionSettings& working, const Reconstruction& r) {
  if (preset->currentIndex() != preset->count() - 1) working = r.settings();
}

}  // namespace

void ReconstructionUi::geometricPrecisionChanged(int index) {
  // The explanation follows the combo box even when no reconstruction is set.
  showGeometricPrecisionInfo(index);
  if (!reconstruction_) return;
  startEdit(w_->preset, *settings_, *reconstruction_);
  settings_->geometryPrecisionMode = static_cast<ReconstructionSettings::GeometryPrecisionMode>(
      w_->geometricPrecision->itemData(index).toInt());
  setCustomPreset();
}

void ReconstructionUi::selectionOfMatchingPairsChanged(int index) {
  if (!reconstruction_) return;
  startEdit(w_->preset, *settings_, *reconstruction_);
  settings_->pairSelectionMode =
      index != 0 ? ReconstructionSettings::PairSelectionMode::ForStructuredAerialDataset
                 : ReconstructionSettings::PairSelectionMode::Generic;
  setCustomPreset();
}

void ReconstructionUi::holeFillingModeChanged(int index) {
  if (!reconstruction_) return;
  startEdit(w_->preset, *settings_, *reconstruction_);
  settings_->holeFillingMode = index != 0 ? ReconstructionSettings::HoleFillingMode::AllHoles
                                          : ReconstructionSettings::HoleFillingMode::SmallHoles;
  setCustomPreset();
}

void ReconstructionUi::removeAdvancedSettings() {
  if (!reconstruction_) return;
  startEdit(w_->preset, *settings_, *reconstruction_);
  // An empty optional removes the low-level settings. updateSettings then hides their frame and
  // disables saving a preset.
  settings_->setReconsParams(std::nullopt);
  setCustomPreset();
}

void ReconstructionUi::showLoadPreset() {
  if (!reconstruction_) return;
  // The presets the installation ships are where a new user finds them, from the page alone.
  const QString path = QFileDialog::getOpenFileName(
      dialogParent(), pageText("Open preset file"),
      QString::fromStdString(MasterKernel::presetsDirectory().string()),
      pageText("Preset file") + " (*.cfg)");
  if (!path.isEmpty()) loadPresetFile(path);
}

// Loads a preset into the reconstruction and returns true only if settings were stored. A refusal,
// a failed load and a declined question all return false. The lock is held to the end, so it
// covers the warning box and the question too.
bool ReconstructionUi::loadPresetFile(const QString& path) {
  if (!reconstruction_) return false;
  const ScopedAutoUpdateLock lock;
  // The file is loaded into a copy, so a failure part way leaves the reconstruction's settings
  // alone.
  ReconstructionSettings candidate = reconstruction_->settings();
  const QFileInfo file(path);
  std::string reason;
  // The settings of a reconstruction in production stay as they were processed with.
  if (!reconstruction_->isEditable())
    reason = pageText("Spatial framework and processing settings are fixed.").toStdString();
  else if (file.isFile() && file.size() > kMaxPresetFileSize)
    reason = "The file is far larger than a preset file.";
  // A reason found above skips the loader, so an oversized file isn't read. A path that isn't a
  // regular file passes the size test and is left to the loader, which receives the reason string
  // to fill.
  if (!reason.empty() ||
      !MasterKernel::loadReconsParamsPreset(candidate, path.toStdString(), &reason)) {
    showWarningBox(dialogParent(), pageText("Error"), pageText("Could not load preset file."),
                   "\"" + QDir::toNativeSeparators(path) + "\": " + QString::fromStdString(reason));
    return false;
  }
  bool changed = true;
  // The question is asked only if there are low-level settings to lose. Otherwise the preset is
  // stored straight away.
  if (reconstruction_->settings().reconsParams) {
    Dlg_loadPreset question(dialogParent());
    if (question.exec() == QDialog::Accepted && reconstruction_) {
      if (question.merge) {
        // Merging starts from the settings as they are after the question closed, then brings in
        // the loaded ones.
        ReconstructionSettings merged = reconstruction_->settings();
        MasterKernel::mergeReconsParamsPreset(merged, candidate);
        reconstruction_->setSettings(merged);
      } else {
        reconstruction_->setSettings(candidate);
      }
    } else {
      changed = false;
    }
  } else {
    reconstruction_->setSettings(candidate);
  }
  // The question may have outlived the reconstruction. Without this test the next line would
  // dereference a null pointer.
  if (!reconstruction_) return false;
  *settings_ = reconstruction_->settings();
  refresh();
  return changed;
}

void ReconstructionUi::showSavePreset() {
  if (!reconstruction_) return;
  const ReconstructionSettings& settings = reconstruction_->settings();
  // A preset name may contain characters that a file name can't, so they are replaced by
  // underscores. Unnamed settings are proposed as "preset".
  const QString name = settings.presetName.empty()
                           ? pageText("preset")
                           : sanitizeFileName(QString::fromStdString(settings.presetName), '_');
  const QString proposal = projectDirectory(*reconstruction_) + "/" + name + ".cfg";
  const QString path = QFileDialog::getSaveFileName(dialogParent(), pageText("Save preset file"),
                                                    proposal, pageText("Preset file") + " (*.cfg)");
  if (path.isEmpty() || !reconstruction_) return;
  // The settings are fetched again instead of using the reference taken before the dialog, which
  // may no longer be valid.
  if (!reconstruction_->settings().saveParamsPreset(path.toStdString()))
    QMessageBox::warning(dialogParent(), pageText("Error"),
                         pageText("Could not save preset file."));
}

}  // namespace lvx::master
