/*
 * Shows the split settings in text fields beside a coordinate system chooser, and turns them back
 * into a checked BlockSplitParameters. The constructor fills the fields from a preset and the
 * chooser from the block's default origin. parameters does all the reading: it parses each field,
 * then passes the values to check for the rules on ranges. accept calls it to decide whether the
 * dialog may close, and askBlockSplitParameters calls it again afterwards to fetch the values.
 */
#include "master/pages/block/block_split_dialog.h"

#include <QApplication>
#include <QLayout>

#include <algorithm>
#include <cmath>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/toolkit/gui_helpers.h"
#include "master/toolkit/standard_boxes.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"
#include "ui_dlg_splitBlock.h"

namespace lvx::master {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("dlg_splitBlock", text); }

// Decimal text; none for text that is no finite number.
std::optional<double> number(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The finite tests come before the comparisons because a NaN makes both minHeight > maxHeight and
// baseSize <= 0 false and would pass them. Equal heights are allowed: 20 and 20 give no message.
QString BlockSplitParameters::check() const {
  if (maxPhotos <= 0) return translated("The maximum number of photos per block must be above 0.");
  for (double value : {minHeight, maxHeight, baseSize, reserved})
    if (!std::isfinite(value)) return translated("Every value must be a finite number.");
  if (origin && (!std::isfinite((*origin)[0]) || !std::isfinite((*origin)[1])))
    return translated("Every value must be a finite number.");
  if (minHeight > maxHeight)
    return translated("The minimum height must not be above the maximum height.");
  if (baseSize <= 0) return translated("The base size must be above 0.");
  return {};
}

Dlg_splitBlock::Dlg_splitBlock(QWidget* parent, MasterKernel::Block& block,
                               const BlockSplitParameters& preset)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      ui_(std::make_unique<Ui::dlg_splitBlock>()),
      preset_(preset) {
  ui_->setupUi(this);
  setWindowTitle(QApplication::applicationName());

  if (MasterKernel::Project* project = block.parentProject())
    SRSHandler::instance()->setProjectDirectory(
        QString::fromStdString(project->directory().string()));
  chooser_ = new W_SRSRecentOrOther(ui_->pFrameSRS, this);
  chooser_->setObjectName("srsChooser");
  // The layout makes the frame the chooser's parent, so Qt deletes it with the dialog and chooser_
  // is a plain pointer that owns nothing.
  ui_->pFrameSRS->layout()->addWidget(chooser_);
  double latitude = 0;
  double longitude = 0;
  // The system comes from the block, not from preset.srsDefinition; without a default origin the
  // chooser keeps its own initial state.
  if (block.defaultENUOrigin(latitude, longitude)) {
    const QString definition = QString::fromStdString(KVT::makeENUDefinition(latitude, longitude));
    const SRSDefinition enu(SRSHandler::displayName(definition), definition);
    chooser_->setPreferredSRS(enu);
    chooser_->setCurrentSRS(enu);
  }

  ui_->pleMaxNumPhotos->setText(QString::number(preset.maxPhotos));
  ui_->pleMinHeight->setText(doubleToText(preset.minHeight));
  ui_->pleMaxHeight->setText(doubleToText(preset.maxHeight));
  ui_->pleBasicLength->setText(doubleToText(preset.baseSize));
  // A preset without an origin is shown as 0, 0, and parameters then returns that as a set origin.
  const std::array<double, 2> origin = preset.origin.value_or(std::array<double, 2>{0, 0});
  ui_->pleOriginX->setText(doubleToText(origin[0]));
  ui_->pleOriginY->setText(doubleToText(origin[1]));
  // The wrapped help texts may need more height than the form's size gives in this font.
  resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
}

Dlg_splitBlock::~Dlg_splitBlock() = default;

std::optional<BlockSplitParameters> Dlg_splitBlock::parameters(QString* error) const {
  const auto fail = [error](const QString& text) {
    if (error) *error = text;
    return std::nullopt;
  };
  // Starts from the preset so that `reserved`, which has no field, comes through unchanged.
  BlockSplitParameters values = preset_;
  bool ok = false;
  // Only whole decimal numbers parse: "12.5" and "many" fail here, while "-20" parses and is
  // refused by check.
  values.maxPhotos = ui_->pleMaxNumPhotos->text().trimmed().toInt(&ok, 10);
  if (!ok)
    return fail(translated("The maximum number of photos per block must be a whole number."));
  const std::optional<double> minHeight = number(ui_->pleMinHeight->text());
  const std::optional<double> maxHeight = number(ui_->pleMaxHeight->text());
  const std::optional<double> baseSize = number(ui_->pleBasicLength->text());
  const std::optional<double> x = number(ui_->pleOriginX->text());
  const std::optional<double> y = number(ui_->pleOriginY->text());
  if (!minHeight) return fail(translated("The minimum height must be a number."));
  if (!maxHeight) return fail(translated("The maximum height must be a number."));
  if (!baseSize) return fail(translated("The base size must be a number."));
  if (!x || !y) return fail(translated("The splitting origin must be two numbers."));
  values.minHeight = *minHeight;
  values.maxHeight = *maxHeight;
  values.baseSize = *baseSize;
  values.origin = std::array<double, 2>{*x, *y};
  const QString definition = chooser_->currentSRS().definition;
  // An empty definition means no system is chosen and is returned as an unset value, not as an
  // empty string.
  if (definition.isEmpty())
    values.srsDefinition.reset();
  else
    values.srsDefinition = definition.toStdString();
  if (const QString problem = values.check(); !problem.isEmpty()) return fail(problem);
  return values;
}

void Dlg_splitBlock::accept() {
  QString error;
  if (!parameters(&error)) {
    showErrorBox(this, error);
    return;
  }
  QDialog::accept();
}

std::optional<BlockSplitParameters> askBlockSplitParameters(QWidget* parent,
                                                            MasterKernel::Block& block) {
  Dlg_splitBlock dialog(parent, block);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The dialog is closed but its widgets still exist, so the fields hold the same text that accept
  // has just checked.
  return dialog.parameters();
}

}  // namespace lvx::master
