/*
 * Runs the wizard that defines an aerotriangulation, editing the AT object and its block directly.
 * Whenever the stacked page changes, the page being left is stored into the model and the new one
 * is filled from it, with currentPage_ remembering which page that is. The settings page switches
 * between the proposed defaults and custom_, the dialog's copy of the user's own choices; a change
 * to an estimation widget is gathered into custom_ and then made current. Presets come from a file
 * dialog or a drop and take the same way through the model back to the widgets.
 */
#include "master/pages/block/at_definition_dialog.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>

#include <cmath>
#include <string>

#include "jobs/presets.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "master/pages/project/load_preset_dialog.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/standard_boxes.h"
#include "ui_dlg_ATDefinition.h"

namespace lvx::master {

namespace {

using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;
using MasterKernel::PositioningMode;

// Rows of the category list, which are also the page indices of the stack: both must stay in the
// same order in the form.
constexpr int kNameRow = 0;
constexpr int kComponentsRow = 1;
constexpr int kPositioningRow = 2;
constexpr int kSettingsRow = 3;

// Most rules select on the dynamic property `customStyle`, not on the class alone, so a widget
// gets its look only after that property is set and it has been polished again.
const char* const kStyleSheet = R"(
QDialog#dlg_ATDefinition { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:1 #EEEEEE); }
QLabel[customStyle="MainInstruction"] { color: #003399; font-size: 12pt; }
QFrame[customStyle="CategoryStack"] { border: 1px solid grey; padding: 1px; }
QFrame[customStyle="CategoryHeader"] { margin: 1px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #EAEAEA, stop:1 transparent); }
QLabel[customStyle="CategoryHeaderTitle"] { color: #003399; font-size: 12pt; }
QLabel[customStyle="CategoryHeaderHelp"] { color: #003399; font-size: 10pt; }
QLabel[customStyle="SubCategoryHeader"] { font-weight: bold; color: #003399; background: #DDE7EE; margin-top: 10px; padding: 2px; }
QListWidget[customStyle="CategoryList"] { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:1 #DDDDDD); border: 1px solid grey; padding: 2px; }
QListWidget[customStyle="CategoryList"]::item { color: #003399; padding: 5px; border-radius: 3px; border: 1px solid transparent; }
QListWidget[customStyle="CategoryList"]::item:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #DBDBDB, stop:1 #EEEEEE); border: 1px solid grey; }
QListWidget[customStyle="CategoryList"]::item:selected { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E4A967, stop:0.4 #FC9C58, stop:0.5 #F49F61, stop:1 #FB8C3A); }
QListWidget[customStyle="CategoryList"]::item:selected:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E4A967, stop:0.4 #F9AE7C, stop:0.5 #F4AD7A, stop:1 #FB8C3A); }
QListWidget[customStyle="CategoryList"]::item:disabled { color: grey; }
QFrame[customStyle="HelpFrame"] { background: #FFFFBF; border: 1px solid lightgrey; border-radius: 3px; padding: 5px; }
)";

// The order of the entries in the estimation combo boxes. An index outside 1 to 3, including the
// -1 of an empty box, gives Compute.
EstimationPolicy policyOfIndex(int index) {
  switch (index) {
    case 1:
      return EstimationPolicy::Adjust;
    case 2:
      return EstimationPolicy::AdjustWithinTolerance;
    case 3:
      return EstimationPolicy::Keep;
    default:
      return EstimationPolicy::Compute;
  }
}

// The inverse of policyOfIndex; the two must change together. Keep gives 3, and 3 gives Keep
// again.
int indexOfPolicy(EstimationPolicy policy) {
  switch (policy) {
    case EstimationPolicy::Adjust:
      return 1;
    case EstimationPolicy::AdjustWithinTolerance:
      return 2;
    case EstimationPolicy::Keep:
      return 3;
    default:
      return 0;
  }
}

// A tolerance typed by the user: a finite number that is not negative, anything else is 0.
double toleranceOf(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(value) && value >= 0 ? value : 0.0;
}

// Asks how a preset file is taken when a parameter set is already defined.
int askPresetLoading(QWidget* parent, bool& merge) {
  Dlg_loadPreset question(parent);
  const int answer = question.exec();
  merge = question.merge;
  return answer;
}

}  // namespace

void setComboItemEnabled(QComboBox* combo, int row, bool enabled) {
  auto* model = qobject_cast<QStandardItemModel*>(combo->model());
  // A combo box has a standard item model unless it was given another one. With a different model,
  // or a row that does not exist, nothing is changed.
  if (!model || !model->item(row)) return;
  model->item(row)->setEnabled(enabled);
}

// `estimation` is an EstimatedParameter passed as an int. The row is usable only when there is a
// real choice, that is, when at least two policies are allowed.
void updateEstimationPolicyUI(const MasterKernel::AT& at, int estimation, QFrame* row,
                              QComboBox* combo) {
  const auto parameter = static_cast<EstimatedParameter>(estimation);
  const std::int32_t allowed = at.allowedPolicies(parameter);
  int count = 0;
  // Each step clears the lowest set bit, so the loop runs once per allowed policy: 1011 becomes
  // 1010, 1000, then 0, which counts 3.
  for (int bit = allowed; bit; bit &= bit - 1) ++count;
  row->setEnabled(count >= 2);
  for (int index = 0; index < 4; ++index)
    setComboItemEnabled(combo, index, allowed & static_cast<int>(policyOfIndex(index)));
  // Shows the policy of the settings even where its entry has just been disabled; the settings
  // themselves are not changed here.
  combo->setCurrentIndex(indexOfPolicy(at.settings.policy(parameter).policy));
}

Dlg_ATDefinition::Dlg_ATDefinition(QWidget* parent, MasterKernel::AT* at)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::dlg_ATDefinition>()),
      at_(at) {
  ui_->setupUi(this);
  // The form is taller than a small laptop's screen: there the wizard takes the screen's room and
  // its pages scroll, so that its buttons stay on screen.
  QStackedWidget* pages = ui_->pwStackedCategories;
  auto* scroll = new QScrollArea(pages->parentWidget());
  scroll->setObjectName("pScrollAreaCategories");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // replaceWidget hands back the layout item of the old widget, which the caller has to delete.
  // This must come before setWidget, which gives the pages a new parent and would make
  // parentWidget() name the wrong one.
  delete pages->parentWidget()->layout()->replaceWidget(pages, scroll);
  scroll->setWidget(pages);
  if (const QScreen* shown = parent ? parent->screen() : QGuiApplication::primaryScreen())
    resize(size().boundedTo(shown->availableGeometry().size()).expandedTo(minimumSizeHint()));
  // The start page is set before the signals are connected. Otherwise handleCurrentPageChange
  // could store widgets that are not yet filled and overwrite the block's name with whatever the
  // form holds.
  ui_->pwListCategories->setCurrentRow(kNameRow);
  ui_->pwStackedCategories->setCurrentIndex(kNameRow);
  currentPage_ = ui_->pwStackedCategories->currentWidget();
  setStyleSheet(kStyleSheet);
  // Over a window with a style sheet of its own, the first page was polished before the form set
  // the `customStyle` of its widgets: it would keep the plain look.
  for (QWidget* widget : findChildren<QWidget*>())
    if (const QVariant style = widget->property("customStyle"); style.isValid())
      setCustomStyle(widget, style.toString());
  setAcceptDrops(true);

  connect(ui_->ppbNext, &QPushButton::clicked, this, &Dlg_ATDefinition::next);
  connect(ui_->ppbBack, &QPushButton::clicked, this, &Dlg_ATDefinition::back);
  connect(ui_->pwStackedCategories, &QStackedWidget::currentChanged, this,
          &Dlg_ATDefinition::handleCurrentPageChange);
  // textEdited is sent for the user's typing only, so filling the field from the model does not
  // come back here.
  connect(ui_->pleName, &QLineEdit::textEdited, this, &Dlg_ATDefinition::acceptName);
  connect(ui_->prbAllComponents, &QRadioButton::toggled, this,
          &Dlg_ATDefinition::componentMaskChanged);
  connect(ui_->prbComponent1Only, &QRadioButton::toggled, this,
          &Dlg_ATDefinition::componentMaskChanged);
  connect(ui_->ppbLoadPreset, &QPushButton::clicked, this, &Dlg_ATDefinition::showLoadPreset);
  connect(ui_->ppbSavePreset, &QPushButton::clicked, this, &Dlg_ATDefinition::showSavePreset);
  connect(ui_->ppbRemoveAdvancedSettings, &QPushButton::clicked, this,
          &Dlg_ATDefinition::removeAdvancedSettings);
  // activated is sent only when the user picks an entry. The code can therefore call
  // setCurrentIndex on this box without switching the settings.
  connect(ui_->pcbPreset, QOverload<int>::of(&QComboBox::activated), this,
          &Dlg_ATDefinition::activatePreset);
  // Drops the connections the button already has from the form, so that showMoreOptions alone
  // decides what is shown.
  ui_->ppbMoreOptions->disconnect();
  connect(ui_->ppbMoreOptions, &QPushButton::toggled, this, &Dlg_ATDefinition::showMoreOptions);
  connectPresetEstimationUI(true);

  const MasterKernel::Block* input = at_->inputBlock();
  // With a single component there is nothing to choose. Disabling the page makes next() and back()
  // step over it, and clearing the flags of the list item keeps it from being clicked.
  if (input && input->photogroups().componentCount() == 1) {
    ui_->pPageComponents->setEnabled(false);
    ui_->pwListCategories->item(kComponentsRow)->setFlags(Qt::NoItemFlags);
  }

  setWindowTitle(tr("Aerotriangulation definition"));
  ui_->ppbBack->show();
  ui_->ppbNext->show();
  updateCurrentPageFromModel();
  {
    const QSignalBlocker blocker(ui_->ppbMoreOptions);
    ui_->ppbMoreOptions->setChecked(false);
  }
  showMoreOptions(false);
}

// Defined here, where Ui::dlg_ATDefinition is complete, as the unique_ptr needs in order to delete
// it.
Dlg_ATDefinition::~Dlg_ATDefinition() = default;

QWidget* Dlg_ATDefinition::currentPage() const { return currentPage_; }

bool Dlg_ATDefinition::isLastRow() const {
  return ui_->pwListCategories->currentRow() == ui_->pwListCategories->count() - 1;
}

// Empty when the block is missing or belongs to no project; the file dialogs then get no starting
// directory from here.
std::filesystem::path Dlg_ATDefinition::projectDirectory() const {
  MasterKernel::Block* block = at_->block();
  return block && block->parentProject() ? block->parentProject()->directory()
                                         : std::filesystem::path();
}

// Goes to the nearest later page that is enabled. With one component, row 0 leads straight to row
// 2. When no enabled page is left, it finishes the dialog. Only the list row is set; the stack
// follows it.
void Dlg_ATDefinition::next() {
  const int count = ui_->pwListCategories->count();
  for (int row = ui_->pwListCategories->currentRow() + 1; row < count; ++row)
    if (ui_->pwStackedCategories->widget(row)->isEnabled()) {
      ui_->pwListCategories->setCurrentRow(row);
      return;
    }
  accept();
}

// The mirror of next(), except that it does nothing when no earlier page is enabled.
void Dlg_ATDefinition::back() {
  for (int row = ui_->pwListCategories->currentRow() - 1; row >= 0; --row)
    if (ui_->pwStackedCategories->widget(row)->isEnabled()) {
      ui_->pwListCategories->setCurrentRow(row);
      return;
    }
}

void Dlg_ATDefinition::handleCurrentPageChange() {
  // The order matters: the stack already shows the new page, but currentPage_ still names the old
  // one, which is the page to store. Moving it first would store the new page's stale widgets.
  acceptCurrentPage();
  currentPage_ = ui_->pwStackedCategories->currentWidget();
  updateCurrentPageFromModel();
}

// Copies the widgets of currentPage_ into the model. It reads that member and not the stack, so
// that it can run after the stack has moved on.
void Dlg_ATDefinition::acceptCurrentPage() {
  MasterKernel::Block* block = at_->block();
  if (currentPage_ == ui_->pPageBlockName) {
    block->setName(ui_->pleName->text().toStdString());
    block->setDescription(ui_->pTextEditDescription->toPlainText().toStdString());
  } else if (currentPage_ == ui_->pPageComponents) {
    // A mask with one bit per component: 2 keeps component 1 alone and 3 keeps component 0 as
    // well.
    at_->componentMask = ui_->prbAllComponents->isChecked() ? 3 : 2;
    // The defaults are asked for again after the mask was stored, so that they match the new
    // choice of components.
    if (ui_->pcbPreset->currentIndex() == 0) activatePreset(0);
  } else if (currentPage_ == ui_->pPagePositioning) {
    // If none of the buttons is checked, the mode stays as it was.
    if (ui_->prbPos_arbitrary->isChecked())
      at_->positioningMode = PositioningMode::Arbitrary;
    else if (ui_->prbPos_automaticVertical->isChecked())
      at_->positioningMode = PositioningMode::AutomaticVertical;
    else if (ui_->prbPos_rigidRegistrationFromGPSMetadata->isChecked())
      at_->positioningMode = PositioningMode::RigidRegistrationFromImagePositions;
    else if (ui_->prbPos_rigidRegistrationFromControlPoints->isChecked())
      at_->positioningMode = PositioningMode::RigidRegistrationFromControlPoints;
    else if (ui_->prbPos_adjustmentFromControlPoints->isChecked())
      at_->positioningMode = PositioningMode::AdjustmentFromControlPoints;
  } else if (currentPage_ == ui_->pPageSettings) {
    // The defaults are computed anew and not taken from a copy, since an earlier page may have
    // changed what they depend on.
    at_->settings = ui_->pcbPreset->currentIndex() == 0 ? at_->defaultSettings() : custom_;
  }
}

// Fills the widgets of the visible page from the model and sets the buttons for its row. It is
// also the way to refresh the page after the model was changed behind it, as loading a preset
// does.
void Dlg_ATDefinition::updateCurrentPageFromModel() {
  currentPage_ = ui_->pwStackedCategories->currentWidget();
  const int row = ui_->pwListCategories->currentRow();
  ui_->ppbBack->setEnabled(row != 0);
  ui_->ppbNext->setEnabled(!isLastRow());
  if (isLastRow()) {
    ui_->ppbOk->setStyleSheet("font:bold");
    ui_->ppbOk->setIcon(QIcon(":/LVXMaster/next.png"));
  } else {
    ui_->ppbOk->setStyleSheet(QString());
    ui_->ppbOk->setIcon(QIcon());
  }

  MasterKernel::Block* block = at_->block();
  const MasterKernel::Block* input = at_->inputBlock();
  const bool mainOnly = at_->componentMask == 2;
  if (currentPage_ == ui_->pPageBlockName) {
    ui_->pleName->setText(QString::fromStdString(block->name()));
    ui_->pTextEditDescription->setPlainText(QString::fromStdString(block->description()));
    ui_->plblId->setText(tr("ID:") + " <b>" + QString::fromStdString(block->id()).toHtmlEscaped() +
                         "</b>");
  } else if (currentPage_ == ui_->pPageComponents && input) {
    {
      // Checking one button unchecks the other, and both would send toggled. That would reach
      // componentMaskChanged and reset the settings merely because the page was shown, so both are
      // blocked.
      const QSignalBlocker all(ui_->prbAllComponents);
      const QSignalBlocker main(ui_->prbComponent1Only);
      (mainOnly ? ui_->prbComponent1Only : ui_->prbAllComponents)->setChecked(true);
    }
    // The count shown is that of component 0, the part left out when only component 1 is kept.
    ui_->plblComponent1Only->setText(tr("%1 photo(s) will be ignored by the aerotriangulation.")
                                         .arg(input->photogroups().numPhotosInComponent(0)));
  } else if (currentPage_ == ui_->pPagePositioning && input) {
    const auto& photogroups = input->photogroups();
    // All counts on this page follow the mask, so photos that will be ignored do not make a mode
    // available.
    const std::size_t photos =
        mainOnly ? photogroups.numPhotosInComponent(1) : photogroups.numPhotos();
    const std::size_t positioned = mainOnly ? photogroups.numPhotosWithCenterInComponent(1)
                                            : photogroups.numPhotosWithCenter();
    // The casts give the list a single element type; radio buttons and labels mixed would not
    // compile.
    for (QWidget* widget : {static_cast<QWidget*>(ui_->prbPos_arbitrary),
                            static_cast<QWidget*>(ui_->plblPos_arbitrary),
                            static_cast<QWidget*>(ui_->prbPos_automaticVertical),
                            static_cast<QWidget*>(ui_->plblPos_automaticVertical)})
      widget->setEnabled(true);
    // Registration on photo positions needs at least three of them: 2 of 40 leaves the choice
    // disabled, 3 of 40 enables it.
    const bool byPhotos = photos >= 1 && positioned >= 3;
    ui_->prbPos_rigidRegistrationFromGPSMetadata->setEnabled(byPhotos);
    ui_->plblPos_rigidRegistrationFromGPSMetadata->setEnabled(byPhotos);
    ui_->prbPos_rigidRegistrationFromGPSMetadata->setText(
        tr("Use photo positioning data (%1/%2 photos have positioning data)")
            .arg(positioned)
            .arg(photos));

    // Limited to component 1 when the other one is ignored, in line with the photo counts.
    MasterKernel::ControlPoints points;
    if (mainOnly)
      points.points = input->controlPointsInComponent(1);
    else
      points = input->controlPoints();
    const bool enough = points.hasEnoughMeasuredPoints();
    ui_->plblControlPointsInfo->setText(
        tr("%1 valid control point(s).").arg(points.measuredPointCount()));
    ui_->pFrameControlPointsWarning->setVisible(!enough);
    for (QWidget* widget : {static_cast<QWidget*>(ui_->prbPos_adjustmentFromControlPoints),
                            static_cast<QWidget*>(ui_->plblPos_adjustmentFromControlPoints),
                            static_cast<QWidget*>(ui_->prbPos_rigidRegistrationFromControlPoints),
                            static_cast<QWidget*>(ui_->plblPos_rigidRegistrationFromControlPoints)})
      widget->setEnabled(enough);

    // A stored mode whose data is no longer sufficient is shown as the automatic vertical. Only
    // the button changes here; the replacement enters the model when the page is left and
    // acceptCurrentPage reads the buttons.
    QRadioButton* checked = ui_->prbPos_arbitrary;
    switch (at_->positioningMode) {
      case PositioningMode::AutomaticVertical:
        checked = ui_->prbPos_automaticVertical;
        break;
      case PositioningMode::RigidRegistrationFromImagePositions:
        checked = positioned >= 3 ? ui_->prbPos_rigidRegistrationFromGPSMetadata
                                  : ui_->prbPos_automaticVertical;
        break;
      case PositioningMode::RigidRegistrationFromControlPoints:
        checked =
            enough ? ui_->prbPos_rigidRegistrationFromControlPoints : ui_->prbPos_automaticVertical;
        break;
      case PositioningMode::AdjustmentFromControlPoints:
        checked = enough ? ui_->prbPos_adjustmentFromControlPoints : ui_->prbPos_automaticVertical;
        break;
      default:
        break;
    }
    checked->setChecked(true);
  } else if (currentPage_ == ui_->pPageSettings) {
    ui_->pcbPreset->setEnabled(true);
    ui_->ppbLoadPreset->setEnabled(true);
    ui_->ppbSavePreset->setEnabled(true);
    ui_->ppbRemoveAdvancedSettings->show();
    // The entries are rebuilt at each visit: 0 is the default and the last one is the custom set,
    // which setCustomPreset and estimationMethodsChanged rely on.
    ui_->pcbPreset->clear();
    ui_->pcbPreset->addItem(tr("Default"));
    ui_->pcbPreset->addItem(tr("Custom"));
    const MasterKernel::ATSettings proposed = at_->defaultSettings();
    // Whether the user has settings of his own is decided by comparing with the current defaults,
    // not remembered. Settings that happen to equal them count as the default.
    if (at_->settings == proposed) {
      custom_ = proposed;
      ui_->pcbPreset->setCurrentIndex(0);
    } else {
      custom_ = at_->settings;
      ui_->pcbPreset->setCurrentIndex(1);
    }
    // The custom entry can be picked only when it would differ from the default.
    setComboItemEnabled(ui_->pcbPreset, 1, custom_ != proposed);
    updateEstimationUIFromModel();
  }
  updateCurrentPageWarningsFromModel();
}

// Tests the name held by the block, not the text field, so the field must have been stored first.
// On failure it shows the warning; hiding an old one is left to
// updateCurrentPageWarningsFromModel.
bool Dlg_ATDefinition::checkName() {
  const MasterKernel::Block* block = at_->block();
  if (block->name().empty()) {
    ui_->plblWarning->setText(tr("Please enter a valid block name."));
  } else if (block->hasSiblingWithSameName()) {
    ui_->plblWarning->setText(tr("'%1' already exists in the project, please choose a new name.")
                                  .arg(QString::fromStdString(block->name())));
  } else {
    return true;
  }
  ui_->pFrameWarning->show();
  return false;
}

void Dlg_ATDefinition::updateCurrentPageWarningsFromModel() {
  ui_->pFrameWarning->hide();
  ui_->plblWarning->clear();
  // On the other pages checkName is not called at all, so no warning about the name appears there.
  const bool valid = currentPage_ != ui_->pPageBlockName || checkName();
  if (!isLastRow()) {
    // OK and Next exclude each other: OK works on the last row only, Next on the rows before it,
    // and either one needs a valid page.
    ui_->ppbOk->setEnabled(false);
    ui_->ppbNext->setEnabled(valid);
  } else {
    ui_->ppbOk->setEnabled(valid);
    ui_->ppbNext->setEnabled(false);
  }
}

void Dlg_ATDefinition::acceptName() {
  // Every keystroke goes into the block at once, because checkName and the test for siblings read
  // the name there.
  at_->block()->setName(ui_->pleName->text().toStdString());
  updateCurrentPageWarningsFromModel();
}

// Settings made for one set of photos are not carried over to another: changing the choice of
// components returns them to their initial state.
void Dlg_ATDefinition::componentMaskChanged() { at_->resetSettings(); }

void Dlg_ATDefinition::accept() {
  // The list reaches the last page without passing the name page's check.
  if (currentPage_ == ui_->pPageBlockName) acceptCurrentPage();
  if (!checkName()) {
    // Changing the row stores the page being left and refreshes the warning. If the name page is
    // already current, no change is signalled. Checking again afterwards leaves the message
    // visible in both cases.
    ui_->pwListCategories->setCurrentRow(kNameRow);
    checkName();
    return;
  }
  // This ends the dialog's event loop, but exec() returns only after this method is done, so its
  // caller finds the last page's values in the model.
  QDialog::accept();
  acceptCurrentPage();
  if (ui_->pcbEstimationGroups->currentIndex() == 1) {
    auto& photogroups = at_->block()->photogroups();
    std::vector<MasterKernel::Photogroup*> all;
    // The pointers are gathered first, so that the list is not being walked while ungroup works on
    // the groups.
    for (const auto& photogroup : photogroups.list()) all.push_back(photogroup.get());
    photogroups.ungroup(all);
  }
}

// --- Settings page ---

void Dlg_ATDefinition::connectPresetEstimationUI(bool connected) {
  // Old connections are removed even when new ones are wanted. Calling this twice with true
  // therefore never makes a slot run twice for one change.
  for (const QMetaObject::Connection& connection : estimationConnections_) disconnect(connection);
  estimationConnections_.clear();
  if (!connected) return;
  const auto activated = QOverload<int>::of(&QComboBox::activated);
  // Centers and rotations have slots of their own because each restricts the other; the remaining
  // boxes go straight to estimationMethodsChanged.
  estimationConnections_ << connect(ui_->pcbEstCenter, activated, this,
                                    &Dlg_ATDefinition::centerEstimationPolicyChanged);
  estimationConnections_ << connect(ui_->pcbEstRotation, activated, this,
                                    &Dlg_ATDefinition::rotationEstimationPolicyChanged);
  for (QComboBox* combo : {ui_->pcbEstTiePoints, ui_->pcbEstPrincipalPoint, ui_->pcbEstFocal,
                           ui_->pcbEstRadial, ui_->pcbEstTangential, ui_->pcbPairSelectionMode,
                           ui_->pcbKeyPointsDensity, ui_->pcbATMode, ui_->pcbEstimationGroups})
    estimationConnections_ << connect(combo, activated, this,
                                      &Dlg_ATDefinition::estimationMethodsChanged);
  estimationConnections_ << connect(ui_->pleEstCenterTolerance, &QLineEdit::textEdited, this,
                                    &Dlg_ATDefinition::estimationMethodsChanged);
}

void Dlg_ATDefinition::updateEstimationRows() {
  // Ties each parameter to its row and box. A parameter missing here would keep the form's
  // entries, whatever policies the block allows.
  const struct {
    EstimatedParameter parameter;
    QFrame* row;
    QComboBox* combo;
  } rows[] = {
      {EstimatedParameter::TiePoints, ui_->pFrameEstTiePoints, ui_->pcbEstTiePoints},
      {EstimatedParameter::PhotoCenters, ui_->pFrameEstCenter, ui_->pcbEstCenter},
      {EstimatedParameter::PhotoRotations, ui_->pFrameEstRotation, ui_->pcbEstRotation},
      {EstimatedParameter::FocalLength, ui_->pFrameEstFocal, ui_->pcbEstFocal},
      {EstimatedParameter::PrincipalPoint, ui_->pFrameEstPrincipalPoint, ui_->pcbEstPrincipalPoint},
      {EstimatedParameter::RadialDistortion, ui_->pFrameEstRadial, ui_->pcbEstRadial},
      {EstimatedParameter::TangentialDistortion, ui_->pFrameEstTangential, ui_->pcbEstTangential},
  };
  for (const auto& row : rows)
    updateEstimationPolicyUI(*at_, static_cast<int>(row.parameter), row.row, row.combo);
}

// Shows at_->settings in the widgets, with the estimation slots disconnected while they are being
// filled.
void Dlg_ATDefinition::updateEstimationUIFromModel() {
  connectPresetEstimationUI(false);
  updateEstimationRows();
  const MasterKernel::ATSettings& settings = at_->settings;
  const auto& center = settings.policy(EstimatedParameter::PhotoCenters);
  // While the user types the tolerance the field is left alone. Typing "0." is stored as 0, and
  // writing that back would give "0" and take away the point just entered.
  if (center.tolerance && !editingTolerance_)
    ui_->pleEstCenterTolerance->setText(QString::number(*center.tolerance, 'g', 6));
  ui_->pFrameEstCenterTolerance->setEnabled(center.policy ==
                                            EstimationPolicy::AdjustWithinTolerance);
  // Pair selection and key point density have an effect only when tie points are computed, so
  // their frames are disabled for any other policy.
  const bool tiePointsComputed =
      settings.policy(EstimatedParameter::TiePoints).policy == EstimationPolicy::Compute;
  ui_->pFramePairSelectionMode->setEnabled(tiePointsComputed);
  ui_->pFrameKeyPointsDensity->setEnabled(tiePointsComputed);
  // Each of these modes has two entries, so any value other than zero selects the second;
  // estimationMethodsChanged maps the index back in the same way.
  ui_->pcbPairSelectionMode->setCurrentIndex(static_cast<int>(settings.pairSelectionMode) ? 1 : 0);
  ui_->pcbKeyPointsDensity->setCurrentIndex(static_cast<int>(settings.keyPointsDensity) ? 1 : 0);
  ui_->pcbATMode->setCurrentIndex(static_cast<int>(settings.componentConstructionMode) ? 1 : 0);
  connectPresetEstimationUI(true);

  // The optional parameter set counts as one item. A set without a preset name is listed as custom
  // settings.
  if (!settings.atParams) {
    ui_->plblAdvancedSettingsSummary->setText(tr("No item defined."));
    ui_->pFrameAdvancedSettings->hide();
  } else {
    ui_->plblAdvancedSettingsSummary->setText(tr("1 item defined."));
    ui_->plblAdvancedSettingsName->setText(settings.presetName.empty()
                                               ? tr("Custom settings")
                                               : QString::fromStdString(settings.presetName));
    ui_->pFrameAdvancedSettings->show();
  }
}

void Dlg_ATDefinition::activatePreset(int index) {
  // Anything but the first entry takes custom_, so custom_ has to be up to date before this is
  // called with the last one.
  at_->settings = index == 0 ? at_->defaultSettings() : custom_;
  updateEstimationUIFromModel();
}

void Dlg_ATDefinition::setCustomPreset() {
  const int last = ui_->pcbPreset->count() - 1;
  // The entry may have been disabled while custom_ equalled the default. Selecting it by code
  // sends no activated signal, so activatePreset is called directly to move custom_ into the
  // model.
  setComboItemEnabled(ui_->pcbPreset, last, true);
  ui_->pcbPreset->setCurrentIndex(last);
  activatePreset(last);
}

void Dlg_ATDefinition::estimationMethodsChanged() {
  const bool onCustom = ui_->pcbPreset->currentIndex() == ui_->pcbPreset->count() - 1;
  // Leaving the default starts from the settings in force, so that what has no widget here, such
  // as the advanced parameters, is kept. When custom is already current, custom_ is the right
  // base.
  if (!onCustom) custom_ = at_->settings;
  // Builds a setting without a tolerance; only the photo centers may get one, below.
  const auto policyOf = [](QComboBox* combo) {
    return MasterKernel::EstimationSetting{policyOfIndex(combo->currentIndex()), {}};
  };
  custom_.policy(EstimatedParameter::PhotoRotations) = policyOf(ui_->pcbEstRotation);
  custom_.policy(EstimatedParameter::FocalLength) = policyOf(ui_->pcbEstFocal);
  custom_.policy(EstimatedParameter::PrincipalPoint) = policyOf(ui_->pcbEstPrincipalPoint);
  custom_.policy(EstimatedParameter::RadialDistortion) = policyOf(ui_->pcbEstRadial);
  custom_.policy(EstimatedParameter::TangentialDistortion) = policyOf(ui_->pcbEstTangential);
  MasterKernel::EstimationSetting center = policyOf(ui_->pcbEstCenter);
  // The typed tolerance is stored for this one policy. Under any other policy the centers carry
  // none, even if the field still shows a number.
  if (center.policy == EstimationPolicy::AdjustWithinTolerance)
    center.tolerance = toleranceOf(ui_->pleEstCenterTolerance->text());
  custom_.policy(EstimatedParameter::PhotoCenters) = center;
  custom_.pairSelectionMode = ui_->pcbPairSelectionMode->currentIndex() != 0
                                  ? MasterKernel::PairSelectionMode::Exhaustive
                                  : MasterKernel::PairSelectionMode::Generic;
  custom_.keyPointsDensity = ui_->pcbKeyPointsDensity->currentIndex() != 0
                                 ? MasterKernel::KeyPointsDensity::High
                                 : MasterKernel::KeyPointsDensity::Normal;
  custom_.componentConstructionMode = ui_->pcbATMode->currentIndex() != 0
                                          ? MasterKernel::ComponentConstructionMode::MultiPass
                                          : MasterKernel::ComponentConstructionMode::OnePass;
  custom_.policy(EstimatedParameter::TiePoints) = policyOf(ui_->pcbEstTiePoints);

  const bool fromTolerance = sender() == ui_->pleEstCenterTolerance;
  // Set only around setCustomPreset, which refreshes the widgets before it returns. A change to a
  // combo box leaves the flag false, and the field is then rewritten from the model.
  editingTolerance_ = fromTolerance;
  setCustomPreset();
  editingTolerance_ = false;
  updateCurrentPageWarningsFromModel();
}

// Keeps centers and rotations consistent: either both are computed or neither is. The estimation
// slots are off meanwhile, and estimationMethodsChanged then stores both boxes in one go.
void Dlg_ATDefinition::centerEstimationPolicyChanged() {
  connectPresetEstimationUI(false);
  const EstimationPolicy picked = policyOfIndex(ui_->pcbEstCenter->currentIndex());
  ui_->pFrameEstCenterTolerance->setEnabled(picked == EstimationPolicy::AdjustWithinTolerance);
  // Computing the centers forces the rotations to Compute. Otherwise a rotation at Compute moves
  // to Adjust: centers at Keep with rotations at 0 give rotations at 1, while rotations already at
  // Keep stay there.
  if (picked == EstimationPolicy::Compute)
    ui_->pcbEstRotation->setCurrentIndex(0);
  else if (ui_->pcbEstRotation->currentIndex() == 0)
    ui_->pcbEstRotation->setCurrentIndex(1);
  connectPresetEstimationUI(true);
  estimationMethodsChanged();
}

// The same rule seen from the rotations: picking Keep while the centers are at Compute moves the
// centers to Adjust, and picking Compute sets the centers to Compute.
void Dlg_ATDefinition::rotationEstimationPolicyChanged() {
  connectPresetEstimationUI(false);
  const bool computed = ui_->pcbEstRotation->currentIndex() == 0;
  if (!computed && ui_->pcbEstCenter->currentIndex() == 0) ui_->pcbEstCenter->setCurrentIndex(1);
  if (computed) ui_->pcbEstCenter->setCurrentIndex(0);
  connectPresetEstimationUI(true);
  estimationMethodsChanged();
}

void Dlg_ATDefinition::showMoreOptions(bool shown) {
  ui_->pFrameEstimationMethods->setVisible(shown);
  ui_->pFrameLowLevelSettings->setVisible(shown);
  ui_->ppbMoreOptions->setText(shown ? tr("Fewer options") : tr("More options"));
}

void Dlg_ATDefinition::removeAdvancedSettings() {
  // As with the estimation boxes, the settings in force are the base unless the custom set is
  // already current, so only the advanced parameters are lost.
  if (ui_->pcbPreset->currentIndex() != ui_->pcbPreset->count() - 1) custom_ = at_->settings;
  custom_.setATParams(std::nullopt);
  setCustomPreset();
}

void Dlg_ATDefinition::showLoadPreset() {
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Open preset file"), QString::fromStdString(projectDirectory().string()),
      tr("Preset file") + " (*.cfg)");
  // A cancelled file dialog returns an empty path and loads nothing; the further options are
  // opened in either case.
  if (!path.isEmpty()) loadPresetFile(path);
  {
    // Blocked so that showMoreOptions runs once, through the call below, and also when the button
    // was already checked.
    const QSignalBlocker blocker(ui_->ppbMoreOptions);
    ui_->ppbMoreOptions->setChecked(true);
  }
  showMoreOptions(true);
}

void Dlg_ATDefinition::showSavePreset() {
  // Stores the page first, so that the saved settings are the ones on screen.
  acceptCurrentPage();
  const QString proposed = QString::fromStdString(projectDirectory().string()) + "/" +
                           QString::fromStdString(at_->settings.presetName) + ".cfg";
  const QString path = QFileDialog::getSaveFileName(this, tr("Save preset file"), proposed,
                                                    tr("Preset file") + " (*.cfg)");
  // Nothing is written after a cancel, nor when there are no advanced parameters to save.
  if (path.isEmpty() || !at_->settings.atParams) return;
  if (!at_->settings.saveParamsPreset(path.toStdString()))
    QMessageBox::warning(this, tr("Error"), tr("Could not save preset file."), QMessageBox::Ok);
}

void Dlg_ATDefinition::loadPresetFile(const QString& path) {
  // Loads into a copy of the current settings: a file that cannot be read leaves the model
  // untouched, and the reason goes into the warning box.
  MasterKernel::ATSettings loaded = at_->settings;
  std::string reason;
  if (path.isEmpty() || !MasterKernel::loadATParamsPreset(loaded, path.toStdString(), &reason)) {
    showWarningBox(this, tr("Error"), tr("Could not load preset file."),
                   "\"" + QDir::toNativeSeparators(path) + "\": " + QString::fromStdString(reason));
    return;
  }
  // Asks only when there are advanced parameters to lose. Accepting either merges the loaded set
  // into a copy of the current one or replaces it; cancelling keeps the settings as they are.
  if (at_->settings.atParams) {
    bool merge = false;
    if (askPresetLoading(this, merge) == QDialog::Accepted) {
      if (merge) {
        MasterKernel::ATSettings merged = at_->settings;
        MasterKernel::mergeATParamsPreset(merged, loaded);
        at_->settings = merged;
      } else {
        at_->settings = loaded;
      }
    }
  } else {
    at_->settings = loaded;
  }
  // Compares the settings with the defaults again, which selects the custom entry and refreshes
  // custom_ when the preset made a difference.
  updateCurrentPageFromModel();
}

void Dlg_ATDefinition::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with at least one address is let in; where it lands and whether it can be read as a
  // preset is decided at the drop.
  if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty())
    event->acceptProposedAction();
}

void Dlg_ATDefinition::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty())
    event->acceptProposedAction();
}

void Dlg_ATDefinition::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) {
    QDialog::dropEvent(event);
    return;
  }
  QWidget* target = childAt(event->pos());
  // childAt returns the innermost widget, usually a label or button inside the area, hence the
  // test for an ancestor. It is null where the dialog has no child.
  const bool onArea = target && (target == ui_->pFrameAdvancedSettingsArea ||
                                 ui_->pFrameAdvancedSettingsArea->isAncestorOf(target));
  if (!onArea) {
    event->ignore();
    return;
  }
  // Only the first address is used. One that is not a local file gives an empty path, which
  // loadPresetFile answers with its warning.
  loadPresetFile(urls.front().toLocalFile());
  event->acceptProposedAction();
  QDialog::dropEvent(event);
}

}  // namespace lvx::master
