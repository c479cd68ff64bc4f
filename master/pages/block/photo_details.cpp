/*
 * Shows a photo, its photogroup or both in a form, and writes the user's edits back into those
 * kernel objects. photo_ and photogroup_ are plain pointers to what is shown and decide what is
 * filled and recorded, so the panel must be given something else, or null, before such an object
 * is destroyed. Filling marks the fields unmodified; the record methods use those flags to find
 * what the user typed, store it and emit fieldsEdited. Positions are converted between the stored
 * system and the chosen one on the way in and out. The preview comes from the photo cache, whose
 * worker posts an event that the GUI thread accepts only if its generation is still current.
 */
#include "master/pages/block/photo_details.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "master/pages/block/photo_fields.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/gui_helpers.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"
#include "ui_w_photoDetails.h"

namespace lvx::master {

namespace {

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Selectors of the panel's look; the property values are set in the form.
const char* const kPanelStyleSheet = R"(
QGroupBox { background-color: #E0E0E0; border: 1px solid #B0B0B0; margin-top: 14px;
            font: bold 8pt; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; color: white;
                   background-color: #B0B0B0; padding: 1px 2000px; }
QLabel[customStyle="ArrayLabel"] { color: #737373; font: normal 8pt; }
QLineEdit[customStyle="ArrayDetail"] { background-color: white; color: black;
                                       border: 1px solid #383838; }
QLineEdit[customStyle="ArrayDetail"][readOnly="true"] { background-color: #E0E0E0;
                                       color: #737373; border: 1px solid gray; }
QTextEdit[customStyle="ArrayDetailEditable"] { background-color: white; color: black;
                                               border: 1px solid #383838; }
QTextEdit[customStyle="ArrayDetail"] { background-color: #E0E0E0; color: #737373;
                                       border: 1px solid gray; }
QFrame[customStyle="HelpFrame"] { background-color: #FFFFBF; border: 1px solid lightgray;
                                  border-radius: 3px; padding: 5px; font: bold; }
QLabel[customStyle="ImagePreview"] { background-color: white; border: 1px solid gray; }
QLabel#lblPrincipalPointX, QLabel#lblPrincipalPointY, QLabel#lblDistortionK1,
QLabel#lblDistortionK2, QLabel#lblDistortionK3, QLabel#lblDistortionP1,
QLabel#lblDistortionP2 { min-width: 18px; }
QLabel#lblNamePhoto { min-width: 78px; }
QLabel#lblRotationPose { min-width: 70px; }
QLabel#plblShowHideAdvancedDetails { color: #737373; }
)";

QString mm(double value) { return sixDigits(value) + " mm"; }

// Fills a field without making it look edited: the record methods skip fields that are not
// modified. The cursor goes to the start so that a long path shows its beginning. With `tooltip`
// false an earlier tooltip stays, which is why fillPoseFields clears the rotation's itself.
void setLineText(QLineEdit* edit, const QString& text, bool tooltip) {
  edit->setText(text);
  edit->setModified(false);
  if (tooltip) edit->setToolTip(text);
  edit->setCursorPosition(0);
}

}  // namespace

// Builds the form inside the scroll area, then sets the read-only states before the style sheet
// whose selectors depend on them. The signals are connected after that, and the panel ends up
// empty and read-only.
W_photoDetails::W_photoDetails(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::w_photoDetails>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 0, 0, 0);
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  formWidget_ = new QWidget;
  ui_->setupUi(formWidget_);
  // The scroll area takes ownership of the form here, which is why the form was made without a
  // parent.
  scrollArea_->setWidget(formWidget_);
  layout->addWidget(scrollArea_);

  helpFrame_ = new QFrame(this);
  helpFrame_->setObjectName("pFrameHelp");
  helpFrame_->setProperty("customStyle", "HelpFrame");
  auto* helpLayout = new QHBoxLayout(helpFrame_);
  auto* helpIcon = new QLabel(helpFrame_);
  helpIcon->setPixmap(QPixmap(":/LVXMaster/warning32.png"));
  helpIcon->setAlignment(Qt::AlignTop);
  helpLayout->addWidget(helpIcon);
  helpLabel_ = new QLabel(helpFrame_);
  helpLabel_->setObjectName("plblHelp");
  helpLabel_->setWordWrap(true);
  helpLayout->addWidget(helpLabel_, 1);
  layout->addWidget(helpFrame_);
  helpFrame_->hide();

  // The coordinate system chooser of the pose section.
  srsChooser_ = new W_SRSRecentOrOther(ui_->pFrameSRS, parent);
  ui_->pFrameSRS->layout()->addWidget(srsChooser_);
  srsChooser_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  srsChooser_->setCurrentSRS(SRSDefinition("WGS84", "EPSG:4326"));
  connect(srsChooser_, &W_SRSRecentOrOther::currentSRSChanged, this,
          &W_photoDetails::acceptSRSChanged);

  // These fields show facts read from files or worked out from other values. They are not in
  // editableLineEdits(), so setFieldsReadOnly does not open them again.
  for (QLineEdit* edit :
       {ui_->pleNamePhoto, ui_->pleDirectoryPhoto, ui_->pleDatePhoto, ui_->pleSizePhoto,
        ui_->pleMaskFilePhoto, ui_->pleComponentPhoto, ui_->pleDirectoryPhotogroup,
        ui_->pleCameraPhotogroup, ui_->pleNumberPhotosPhotogroup, ui_->pleImgDimensionsPhotogroup,
        ui_->pleFocale35mmPhotogroup})
    edit->setReadOnly(true);
  applyReadOnly();
  setStyleSheet(kPanelStyleSheet);
  // The fields the scroll area polished as it took the form, and the read-only state, are
  // matched by the sheet's selectors only after a new polish.
  for (QWidget* field : formWidget_->findChildren<QWidget*>()) repolish(field);
  ui_->plblWarningPhotoMissing->hide();
  ui_->pFrameWarningRotation->hide();
  ui_->pfHiddenDetailsPhotogroup->hide();

  connect(ui_->ppbShowHideAdvancedDetails, &QPushButton::pressed, this,
          &W_photoDetails::showHideAdvancedDetails);
  // A field gets recording, Return handling and read-only switching by being in
  // editableLineEdits(). The photogroup's name alone has no event filter, as fieldHint has nothing
  // to say about it.
  for (QLineEdit* edit : editableLineEdits()) {
    connect(edit, &QLineEdit::editingFinished, this, &W_photoDetails::recordModifications);
    connect(edit, &QLineEdit::returnPressed, this, &W_photoDetails::editedFieldLooseFocus);
    if (edit != ui_->pleNamePhotogroup) edit->installEventFilter(this);
  }
  connect(ui_->pteDescriptionPhotogroup, &QTextEdit::textChanged, this,
          &W_photoDetails::recordModifications);
  connect(ui_->plblPhotoOpen, &QLabel::linkActivated, this, &W_photoDetails::openPhoto);
  connect(ui_->pcbEnablePreview, &QCheckBox::toggled, this, &W_photoDetails::changePreviewState);
  formWidget_->installEventFilter(this);
  emptyPanel();
}

// The context of a pending request holds a plain pointer to this panel, so the request is
// cancelled before the panel goes. Qt itself drops events already posted to a destroyed object.
W_photoDetails::~W_photoDetails() { cancelPreviewRequest(); }

// Part of editableLineEdits(). A new editable photogroup field belongs in this list, and also
// needs its own branch in recordPhotogroupFields to be stored.
QList<QLineEdit*> W_photoDetails::photogroupLineEdits() const {
  return {ui_->pleNamePhotogroup,
          ui_->pleSensorSizePhotogroup,
          ui_->pleFocalPhotogroup,
          ui_->plePrincipalPointXPhotogroup,
          ui_->plePrincipalPointYPhotogroup,
          ui_->pleDistortionK1Photogroup,
          ui_->pleDistortionK2Photogroup,
          ui_->pleDistortionK3Photogroup,
          ui_->pleDistortionP1Photogroup,
          ui_->pleDistortionP2Photogroup};
}

QList<QLineEdit*> W_photoDetails::poseLineEdits() const {
  return {ui_->pleRotationPose, ui_->plePositionXPose, ui_->plePositionYPose,
          ui_->plePositionZPose};
}

QList<QLineEdit*> W_photoDetails::editableLineEdits() const {
  return photogroupLineEdits() + poseLineEdits();
}

void W_photoDetails::setFieldsReadOnly(bool readOnly) {
  // Polishing against the style sheet is costly: only the fields whose state changes.
  for (QLineEdit* edit : editableLineEdits()) {
    if (edit->isReadOnly() == readOnly) continue;
    edit->setReadOnly(readOnly);
    repolish(edit);
  }
  QTextEdit* description = ui_->pteDescriptionPhotogroup;
  // On the first call the description may already have the wanted state but no style yet, so an
  // empty style property also leads into the branch.
  if (description->isReadOnly() != readOnly ||
      description->property("customStyle").toString().isEmpty()) {
    description->setReadOnly(readOnly);
    setCustomStyle(description, readOnly ? "ArrayDetail" : "ArrayDetailEditable");
  }
}

// Run after the fields are filled, because fillPoseFields decides whether the position is
// available. The order inside matters too: setFieldsReadOnly opens all editable fields, and the
// three position fields are closed again afterwards.
void W_photoDetails::applyReadOnly() {
  setFieldsReadOnly(readOnly_);
  // Positions that cannot be shown in the chosen system cannot be typed either.
  if (!readOnly_ && ui_->plePositionXPose->property("unavailable").toBool())
    for (QLineEdit* edit : {ui_->plePositionXPose, ui_->plePositionYPose, ui_->plePositionZPose})
      edit->setReadOnly(true);
}

void W_photoDetails::setReadOnly(bool readOnly) {
  // The wish is remembered even while the panel is empty, so that the next photo or photogroup
  // shown gets it through applyReadOnly.
  readOnly_ = readOnly;
  if (!photo_ && !photogroup_)
    setFieldsReadOnly(true);  // an empty panel takes no input
  else
    applyReadOnly();
}

// Shows a photogroup alone. With photo_ null, recordPose does nothing and a late preview picture
// is dropped. Null empties the panel and also hides the photo, pose and preview parts.
void W_photoDetails::setPhotogroup(MasterKernel::Photogroup* photogroup) {
  if (!photogroup) {
    emptyPanel();
    ui_->pgbPhoto->hide();
    ui_->pgbPose->hide();
    ui_->pfImagePreview->hide();
    return;
  }
  cancelPreviewRequest();
  photo_ = nullptr;
  photogroup_ = photogroup;
  ui_->pgbPhotogroup->show();
  fillPhotogroupFields();
  applyReadOnly();
  helpFrame_->hide();
  ui_->pFrameWarningRotation->hide();
  ui_->pgbPhoto->hide();
  ui_->pgbPose->hide();
  ui_->pfImagePreview->hide();
}

// Shows a photo together with the photogroup that owns it, so edits of both kinds are recorded. A
// photo without an owner leaves photogroup_ null, and then only its own fields are filled and
// recorded.
void W_photoDetails::setPhoto(MasterKernel::Photo* photo) {
  if (!photo) {
    emptyPanel();
    return;
  }
  photo_ = photo;
  photogroup_ = photo->owner;
  ui_->pgbPhoto->show();
  ui_->pgbPose->show();
  ui_->pfImagePreview->show();
  fillPhotoFields();
  if (photogroup_) {
    ui_->pgbPhotogroup->show();
    fillPhotogroupFields();
  }
  applyReadOnly();
}

// Shows a photo without its photogroup. photogroup_ stays null even if the photo has an owner, so
// the hidden photogroup fields cannot be recorded into it.
void W_photoDetails::showPhoto(MasterKernel::Photo* photo) {
  helpFrame_->hide();
  ui_->pFrameWarningRotation->hide();
  ui_->pgbPhotogroup->hide();
  if (!photo) {
    emptyPanel();
    return;
  }
  photo_ = photo;
  photogroup_ = nullptr;
  ui_->pgbPhoto->show();
  ui_->pgbPose->show();
  ui_->pfImagePreview->show();
  fillPhotoFields();
  applyReadOnly();
}

// Brings the panel back to showing nothing: request cancelled, fields cleared and unmodified,
// pointers null, input closed. Clearing the modified flags keeps text typed earlier from being
// recorded into whatever is shown next.
void W_photoDetails::emptyPanel() {
  cancelPreviewRequest();
  showWhitePicture();
  ui_->pfPreviewOptions->hide();
  for (QLineEdit* edit : formWidget_->findChildren<QLineEdit*>()) {
    edit->clear();
    edit->setToolTip(QString());
    edit->setModified(false);
  }
  setDescriptionText(QString());
  ui_->pleSensorSizePhotogroup->setPlaceholderText(QString());
  ui_->pleFocalPhotogroup->setPlaceholderText(QString());
  ui_->plePositionXPose->setProperty("unavailable", false);
  // recordPose takes these values in place of a field's text when that text is unchanged, so none
  // may remain from the previous photo.
  shownPosition_ = {};
  ui_->plblWarningPhotoMissing->hide();
  helpFrame_->hide();
  ui_->pFrameWarningRotation->hide();
  photo_ = nullptr;
  photogroup_ = nullptr;
  setFieldsReadOnly(true);
}

void W_photoDetails::setDescriptionText(const QString& text) {
  QTextEdit* edit = ui_->pteDescriptionPhotogroup;
  // textChanged is connected to recordModifications, and filling the text must not be taken for
  // the user's typing.
  const QSignalBlocker blocker(edit);
  if (text.isEmpty()) {
    edit->clear();
    edit->setToolTip(QString());
  } else {
    // Only a different text replaces the shown one, so the caret of a user typing stays.
    if (edit->toPlainText() != text) edit->setPlainText(text);
    edit->setToolTip(text);
  }
  edit->document()->setModified(false);
}

// Needs photogroup_ set. It only shows values: the centre standing in for a missing principal
// point, or the default distortion, is not stored in the group unless the user edits those fields.
void W_photoDetails::fillPhotogroupFields() {
  const MasterKernel::Photogroup& group = *photogroup_;
  const QString name = QString::fromStdString(group.displayName());
  setLineText(ui_->pleNamePhotogroup, name, true);
  setLineText(ui_->pleDirectoryPhotogroup, fromPath(group.directory), true);
  setDescriptionText(QString::fromStdString(group.description));
  const QString camera = cameraText(QString::fromStdString(group.exifSummary.make.value_or("")),
                                    QString::fromStdString(group.exifSummary.model.value_or("")));
  setLineText(ui_->pleCameraPhotogroup, camera, true);
  setLineText(ui_->pleNumberPhotosPhotogroup, QString::number(group.photos().size()), false);

  const QString undefined = tr("undefined");
  const QString editableColour = readOnly_ ? "color: #737373" : "color: black;";
  setLineText(ui_->pleSensorSizePhotogroup, group.sensorSize ? mm(*group.sensorSize) : QString(),
              false);
  ui_->pleSensorSizePhotogroup->setPlaceholderText(undefined);
  const bool focalKnown = group.hasFocalLength();
  // Red marks a value the user still has to supply. The sensor size turns red only when both it
  // and the focal length are unknown, while the focal length turns red whenever it is unknown.
  // fieldHint turns both black when the user enters either one and the group has no photo in the
  // main component.
  ui_->pleSensorSizePhotogroup->setStyleSheet(focalKnown || group.hasSensorSize() ? editableColour
                                                                                  : "color: red;");
  setLineText(ui_->pleImgDimensionsPhotogroup,
              group.imageDimensions ? sixDigits(group.imageDimensions->width) + " x " +
                                          sixDigits(group.imageDimensions->height)
                                    : QString(),
              false);
  setLineText(ui_->pleFocalPhotogroup, group.focalLength ? mm(*group.focalLength) : QString(),
              false);
  ui_->pleFocalPhotogroup->setPlaceholderText(undefined);
  ui_->pleFocalPhotogroup->setStyleSheet(focalKnown ? editableColour : "color: red;");
  fillFocal35mm();

  const KVT::Vec2 principal = group.principalPointOrCenter();
  setLineText(ui_->plePrincipalPointXPhotogroup, sixDigits(principal[0]), false);
  setLineText(ui_->plePrincipalPointYPhotogroup, sixDigits(principal[1]), false);
  const MasterKernel::PhotogroupDistortion distortion =
      group.distortion.value_or(MasterKernel::PhotogroupDistortion());
  setLineText(ui_->pleDistortionK1Photogroup, sixDigits(distortion.K1), false);
  setLineText(ui_->pleDistortionK2Photogroup, sixDigits(distortion.K2), false);
  setLineText(ui_->pleDistortionK3Photogroup, sixDigits(distortion.K3), false);
  setLineText(ui_->pleDistortionP1Photogroup, sixDigits(distortion.P1), false);
  setLineText(ui_->pleDistortionP2Photogroup, sixDigits(distortion.P2), false);
}

// Unlike the other fill methods this one accepts a null photogroup_, and then empties the field.
void W_photoDetails::fillFocal35mm() {
  const std::optional<double> focal = photogroup_ ? photogroup_->focalLength35mmEq() : std::nullopt;
  setLineText(ui_->pleFocale35mmPhotogroup, focal ? mm(*focal) : QString(), false);
}

// Needs photo_ set. A file that is missing leaves the size empty here and brings up the warning in
// showPreview; the other fields come from the photo object and are still filled.
void W_photoDetails::fillPhotoFields() {
  const MasterKernel::Photo& photo = *photo_;
  const QFileInfo file(fromPath(photo.imagePath));
  setLineText(ui_->pleNamePhoto, file.fileName(), true);
  setLineText(ui_->pleDirectoryPhoto, file.absolutePath(), true);
  setLineText(ui_->pleDatePhoto,
              photo.exif.dateTimeOriginal
                  ? QLocale::system().toString(toQDateTime(*photo.exif.dateTimeOriginal),
                                               QLocale::ShortFormat)
                  : QString(),
              false);
  setLineText(ui_->pleSizePhoto, file.isFile() ? fileSizeText(file.size()) : QString(), false);
  setLineText(ui_->pleMaskFilePhoto, fromPath(photo.maskPath), true);
  // Component 0 means that the photo belongs to none, and any other number is shown as the main
  // one. The record methods set 0 when an edit invalidates the photo's place.
  setLineText(ui_->pleComponentPhoto,
              photo.component != 0 ? tr("Main", "block component") : tr("None", "block component"),
              false);
  showPreview();
  fillPoseFields();
}

// Decides whether stored positions are read as ECEF and converted, or shown and stored as plain
// numbers. Georeferenced control points are enough, even if the block itself is not georeferenced.
// fillPoseFields and recordPose both ask here, so they agree on the meaning of a position.
bool W_photoDetails::isGeoreferencedMode() const {
  return block_ && (block_->isGeoreferenced() || block_->hasGeoreferencedControlPoints());
}

// Shows the stored rotation, and the stored centre converted from ECEF to the chosen system when
// the block is georeferenced. Whether the conversion worked is kept in the "unavailable" property
// of the X field, which applyReadOnly reads afterwards.
void W_photoDetails::fillPoseFields() {
  const MasterKernel::Photo& photo = *photo_;
  const bool geo = isGeoreferencedMode();
  ui_->lblRotationPose->setText(geo ? tr("Rotation (ECEF)") : tr("Rotation"));
  if (photo.poseRotation) {
    setLineText(ui_->pleRotationPose, rotationText(*photo.poseRotation), true);
    ui_->pleRotationPose->setPlaceholderText(QString());
  } else {
    setLineText(ui_->pleRotationPose, QString(), false);
    ui_->pleRotationPose->setToolTip(QString());
    ui_->pleRotationPose->setPlaceholderText(tr("unknown"));
  }

  KVT::SRS target;
  bool targetUsable = false;
  // Stays false outside georeferenced mode or when the definition is not accepted, and the headers
  // are then plain X, Y and Z instead of the system's axis names.
  if (geo) targetUsable = target.setDefinition(currentSRS().definition.toStdString());
  ui_->lblXPosition->setText(targetUsable ? QString::fromStdString(target.axisX) : "X");
  ui_->lblYPosition->setText(targetUsable ? QString::fromStdString(target.axisY) : "Y");
  ui_->lblZPosition->setText(targetUsable ? QString::fromStdString(target.axisZ) : "Z");

  QLineEdit* fields[] = {ui_->plePositionXPose, ui_->plePositionYPose, ui_->plePositionZPose};
  ui_->plePositionXPose->setProperty("unavailable", false);
  std::optional<KVT::Vec3> shown = photo.poseCenter;
  if (geo && shown) {
    // ECEF numbers under the headers of another system would mislead: a position that cannot
    // be converted is not shown (and not editable).
    shown.reset();
    KVT::SRSTransformation transformation;
    if (targetUsable && transformation.set(KVT::ecefSRS(), target))
      shown = transformation.transform(*photo.poseCenter);
    if (!shown) ui_->plePositionXPose->setProperty("unavailable", true);
  }
  for (int i = 0; i < 3; ++i) {
    shownPosition_[i].reset();
    shownPositionText_[i].clear();
    if (shown) {
      setLineText(fields[i], QString("%1").arg((*shown)[i], 0, 'f', 6), false);
      // The full value is kept beside its text, which has six decimals. A coordinate of 12.3456789
      // shows as 12.345679, and recordPose can return the unrounded number if the user leaves that
      // field alone.
      shownPosition_[i] = (*shown)[i];
      shownPositionText_[i] = fields[i]->text();
      fields[i]->setPlaceholderText(QString());
    } else {
      setLineText(fields[i], QString(), false);
      fields[i]->setPlaceholderText(ui_->plePositionXPose->property("unavailable").toBool()
                                        ? tr("not available in this system")
                                        : tr("unknown"));
    }
  }
}

// Goes before the photo is set, because the pose fields are interpreted through block_ when they
// are filled and are not refilled here. The block is not owned and may be null.
void W_photoDetails::setBlock(MasterKernel::Block* block) {
  block_ = block;
  const bool geo = isGeoreferencedMode();
  srsChooser_->setWarning(!geo, QString());
  // A block that is georeferenced only through its control points has its warning removed above
  // but stops here, so the systems offered by the chooser stay as they were.
  if (!block || !block->isGeoreferenced()) return;
  srsChooser_->setPreferredSRS(SRSDefinition("WGS 84 (EPSG:4326)", "EPSG:4326"));
  double latitude = 0, longitude = 0;
  // The block's origin yields the matching UTM system as an extra choice. Without an origin the
  // chooser's default location is cleared, so that one from an earlier block does not linger.
  if (block->defaultENUOrigin(latitude, longitude)) {
    const QString utm = QString::fromStdString(KVT::utmDefinition(latitude, longitude));
    srsChooser_->setExtraSRS(SRSDefinition(SRSHandler::displayName(utm), utm));
    srsChooser_->setDefaultSRS(latitude, longitude);
  } else {
    srsChooser_->setDefaultSRS(std::nullopt, std::nullopt);
  }
  srsChooser_->setExtraSRS(SRSDefinition("ECEF (EPSG:4978)", "EPSG:4978"));
}

SRSDefinition W_photoDetails::currentSRS() const { return srsChooser_->currentSRS(); }

// Answers the user's choice in the chooser. Refilling converts the stored centre to the new
// system, which may make the position available or not, so the read-only state is worked out again
// afterwards. The signal goes last, when the panel already shows the new system.
void W_photoDetails::acceptSRSChanged(const SRSDefinition& srs) {
  if (photo_) fillPhotoFields();
  applyReadOnly();
  emit currentSRSChanged(srs);
}

void W_photoDetails::setCurrentSRS_direct(const SRSDefinition& srs) {
  // The chooser signals only the user's choices; selecting here sends nothing back.
  srsChooser_->setCurrentSRS(srs);
  // The same refresh as in acceptSRSChanged, but without emitting currentSRSChanged, so a receiver
  // of that signal may call this method without starting a loop.
  if (photo_) {
    fillPhotoFields();
    applyReadOnly();
  }
}

void W_photoDetails::showHideAdvancedDetails() {
  // The flag, the frame, the label and the button's sign change together; the constructor starts
  // with the frame hidden.
  if (detailsHidden_) {
    ui_->pfHiddenDetailsPhotogroup->show();
    ui_->plblShowHideAdvancedDetails->setText(tr("Less"));
    ui_->ppbShowHideAdvancedDetails->setText("-");
    detailsHidden_ = false;
  } else {
    ui_->pfHiddenDetailsPhotogroup->hide();
    ui_->plblShowHideAdvancedDetails->setText(tr("More..."));
    ui_->ppbShowHideAdvancedDetails->setText("+");
    detailsHidden_ = true;
  }
}

void W_photoDetails::recordModifications() {
  // sender() is known only while a signal is being delivered. The description is recorded apart
  // because it reports every change of its text, whereas line edits report when editing is
  // finished.
  if (sender() == ui_->pteDescriptionPhotogroup) {
    recordDescription();
    return;
  }
  recordPhotogroupFields();
  // recordPose reads photo_ afresh, since a receiver of the signals sent by the call before may
  // have changed what the panel shows.
  recordPose();
}

void W_photoDetails::recordDescription() {
  // Text put in by setDescriptionText is marked unmodified there, so only typing gets past this
  // test. The flag is cleared below before the signal, so a receiver that calls back does not
  // record the same text twice.
  if (readOnly_ || !photogroup_ || !ui_->pteDescriptionPhotogroup->document()->isModified()) return;
  photogroup_->description = ui_->pteDescriptionPhotogroup->toPlainText().toStdString();
  ui_->pteDescriptionPhotogroup->document()->setModified(false);
  emit fieldsEdited(kDescription);
}

// Takes the photogroup out of its component after a change to its camera values. Name and
// description edits do not call it.
void W_photoDetails::resetComponent(MasterKernel::Photogroup& photogroup) {
  photogroup.setComponent(0);
}

void W_photoDetails::recordPhotogroupFields() {
  if (readOnly_ || !photogroup_) return;
  helpFrame_->hide();
  // Every modified group is recorded, each with its own signal; its fields are marked
  // unmodified so that a later call does not record it again. A receiver may refill the panel
  // (and so show another photogroup): the shown one is taken again before each group.
  MasterKernel::Photogroup* group = photogroup_;
  if (ui_->pleNamePhotogroup->isModified()) {
    ui_->pleNamePhotogroup->setModified(false);
    group->name = ui_->pleNamePhotogroup->text().toStdString();
    emit fieldsEdited(kName);
    if (readOnly_ || photogroup_ != group) return;
  }
  if (ui_->pleSensorSizePhotogroup->isModified()) {
    ui_->pleSensorSizePhotogroup->setModified(false);
    // An empty optional is stored like any other result, so text that gives no length removes the
    // size.
    const std::optional<double> size = readPositiveLength(ui_->pleSensorSizePhotogroup->text());
    group->sensorSize = size;
    resetComponent(*group);
    // The sensor belongs to the camera, so the size is copied to the other photogroups of the same
    // list with the same camera, and these leave their component as well. A group without an owner
    // has no list to search.
    if (group->owner)
      for (const auto& other : group->owner->list())
        if (other.get() != group && other->hasSameCameraAs(*group)) {
          other->sensorSize = size;
          resetComponent(*other);
        }
    emit fieldsEdited(kSensorSize);
    if (readOnly_ || photogroup_ != group) return;
  }
  if (ui_->pleFocalPhotogroup->isModified()) {
    ui_->pleFocalPhotogroup->setModified(false);
    group->focalLength = readPositiveLength(ui_->pleFocalPhotogroup->text());
    resetComponent(*group);
    emit fieldsEdited(kFocalLength);
    if (readOnly_ || photogroup_ != group) return;
  }
  QLineEdit* principal[] = {ui_->plePrincipalPointXPhotogroup, ui_->plePrincipalPointYPhotogroup};
  if (principal[0]->isModified() || principal[1]->isModified()) {
    for (QLineEdit* edit : principal) edit->setModified(false);
    // Emptying either field while a point is stored removes the whole point. With none stored, a
    // half that gives no number counts as 0 as long as the other half gives one: an empty X and a
    // Y of 2000 store (0, 2000).
    const bool anyEmpty =
        principal[0]->text().trimmed().isEmpty() || principal[1]->text().trimmed().isEmpty();
    if (anyEmpty && group->principalPoint) {
      for (QLineEdit* edit : principal) edit->clear();
      group->principalPoint.reset();
    } else {
      const std::optional<double> x = readFiniteNumber(principal[0]->text());
      const std::optional<double> y = readFiniteNumber(principal[1]->text());
      if (x || y)
        group->principalPoint = KVT::Vec2{x.value_or(0), y.value_or(0)};
      else
        group->principalPoint.reset();
    }
    resetComponent(*group);
    emit fieldsEdited(kPrincipalPoint);
    if (readOnly_ || photogroup_ != group) return;
  }
  QLineEdit* distortion[] = {ui_->pleDistortionK1Photogroup, ui_->pleDistortionK2Photogroup,
                             ui_->pleDistortionK3Photogroup, ui_->pleDistortionP1Photogroup,
                             ui_->pleDistortionP2Photogroup};
  bool distortionModified = false;
  for (QLineEdit* edit : distortion) distortionModified = distortionModified || edit->isModified();
  // The five coefficients are stored as one value, so an edit of one reads them all. Emptying any
  // field while a distortion is stored removes it and clears all five. Otherwise one readable
  // number is enough, and the rest count as 0.
  if (distortionModified) {
    bool anyEmpty = false;
    bool anyRead = false;
    double values[5] = {};
    for (int i = 0; i < 5; ++i) {
      distortion[i]->setModified(false);
      anyEmpty = anyEmpty || distortion[i]->text().trimmed().isEmpty();
      const std::optional<double> value = readFiniteNumber(distortion[i]->text());
      anyRead = anyRead || value.has_value();
      values[i] = value.value_or(0);
    }
    if (anyEmpty && group->distortion) {
      for (QLineEdit* edit : distortion) edit->clear();
      group->distortion.reset();
    } else if (anyRead) {
      group->distortion = MasterKernel::PhotogroupDistortion{values[0], values[1], values[2],
                                                             values[3], values[4], true};
    } else {
      group->distortion.reset();
    }
    resetComponent(*group);
    emit fieldsEdited(kDistortion);
  }
}

// Stores the edited rotation and then the edited position, each with its own signal. Both take the
// photo out of its component, since an edited pose is no longer the one computed with the others.
void W_photoDetails::recordPose() {
  if (readOnly_ || !photo_) return;
  helpFrame_->hide();
  ui_->pFrameWarningRotation->hide();
  MasterKernel::Photo* photo = photo_;
  if (ui_->pleRotationPose->isModified()) {
    ui_->pleRotationPose->setModified(false);
    const RotationReading reading = readRotation(ui_->pleRotationPose->text().trimmed());
    // Text that is not a valid rotation is cleared from the field; the reading's rotation is
    // stored below in either case.
    if (!reading.valid) {
      ui_->pleRotationPose->clear();
      ui_->pleRotationPose->setToolTip(tr("unknown"));
    }
    photo->poseRotation = reading.rotation;
    photo->component = 0;
    emit fieldsEdited(kPose);
    // A receiver may have shown another photo or closed the panel to input, and the position
    // fields would then no longer belong to the photo held here.
    if (readOnly_ || photo_ != photo) return;
  }
  QLineEdit* fields[] = {ui_->plePositionXPose, ui_->plePositionYPose, ui_->plePositionZPose};
  // An edit of one coordinate stores the whole point, so all three flags are checked and then
  // cleared together.
  if (!fields[0]->isModified() && !fields[1]->isModified() && !fields[2]->isModified()) return;
  for (QLineEdit* edit : fields) edit->setModified(false);
  bool anyEmpty = false;
  bool anyRead = false;
  KVT::Vec3 point{};
  for (int i = 0; i < 3; ++i) {
    anyEmpty = anyEmpty || fields[i]->text().trimmed().isEmpty();
    std::optional<double> value = readFiniteNumber(fields[i]->text());
    // An untouched coordinate takes its full value instead of the six decimals on show. Editing X
    // alone therefore does not round Y and Z.
    if (shownPosition_[i] && fields[i]->text() == shownPositionText_[i]) value = shownPosition_[i];
    anyRead = anyRead || value.has_value();
    point[i] = value.value_or(0);
  }
  // A position needs all three coordinates, so emptying one removes the stored centre, and the
  // rotation goes with it. If no centre was stored, missing coordinates count as 0 once at least
  // one number was read.
  if (anyEmpty && photo->poseCenter) {
    for (QLineEdit* edit : fields) edit->clear();
    ui_->pleRotationPose->clear();
    photo->poseRotation.reset();
    photo->poseCenter.reset();
  } else if (anyRead) {
    if (isGeoreferencedMode()) {
      // Typed values are in the chosen system; stored ones are ECEF. A point that cannot be
      // converted is refused rather than stored in the wrong system.
      KVT::SRS source;
      KVT::SRSTransformation transformation;
      std::optional<KVT::Vec3> ecef;
      if (source.setDefinition(currentSRS().definition.toStdString()) &&
          transformation.set(source, KVT::ecefSRS()))
        ecef = transformation.transform(point);
      if (!ecef) {
        // Puts the stored position back in the fields in place of the typed one. Returning from
        // here also keeps the photo's component and sends no signal for the position, since
        // nothing was stored.
        fillPoseFields();
        helpLabel_->setText(
            tr("The position cannot be converted from the chosen spatial reference system. It "
               "was not changed."));
        helpFrame_->show();
        return;
      }
      point = *ecef;
    }
    photo->poseCenter = point;
  } else {
    photo->poseCenter.reset();
  }
  photo->component = 0;
  // Checked after the centre is stored or removed: once no photo of the block has a centre, its
  // positioning can be no more than relative.
  if (block_ && block_->photogroups().numPhotosWithCenter() == 0)
    block_->setPositioningLevel(MasterKernel::PositioningLevel::Relative);
  emit fieldsEdited(kPose);
}

// Return in a field ends the editing by taking the focus away, without recording the value twice.
void W_photoDetails::editedFieldLooseFocus() {
  QWidget* focused = QApplication::focusWidget();
  auto* edit = qobject_cast<QLineEdit*>(focused);
  // Only a plain QLineEdit is handled. A widget of a derived class has another meta-object and
  // keeps its focus.
  if (!edit || edit->metaObject() != &QLineEdit::staticMetaObject) return;
  // Return itself emits editingFinished, which records once; losing the focus must not record
  // a second time.
  disconnect(edit, &QLineEdit::returnPressed, this, &W_photoDetails::editedFieldLooseFocus);
  disconnect(edit, &QLineEdit::editingFinished, this, &W_photoDetails::recordModifications);
  edit->clearFocus();
  // Connected again before this slot returns, because Qt emits Return's own editingFinished right
  // after returnPressed, and that is the one that records the value.
  connect(edit, &QLineEdit::returnPressed, this, &W_photoDetails::editedFieldLooseFocus);
  connect(edit, &QLineEdit::editingFinished, this, &W_photoDetails::recordModifications);
}

// Tells the user, on entering a field, what editing it will cost. `watched` may be any object the
// filter is installed on, and one that matches no field, such as the form itself, shows nothing.
void W_photoDetails::fieldHint(QObject* watched) {
  if (photo_) {
    if (watched == ui_->pleRotationPose && ui_->pleRotationPose->text().isEmpty())
      ui_->pFrameWarningRotation->show();
    if (photo_->component != 0) {
      if (watched == ui_->pleRotationPose) {
        helpLabel_->setText(
            tr("Modifying these values will remove the photo from the main "
               "component."));
        helpFrame_->show();
      } else if (watched == ui_->plePositionXPose || watched == ui_->plePositionYPose ||
                 watched == ui_->plePositionZPose) {
        helpLabel_->setText(
            tr("Modifying this value will remove the photo from the main "
               "component."));
        helpFrame_->show();
      }
    }
  }
  if (!photogroup_) return;
  // Component 1 is the main one. One photo of the group in it is enough for the hint, since
  // resetComponent acts on the whole group.
  const bool inMain = photogroup_->photoCountInComponent(1) > 0;
  const bool lengthField =
      watched == ui_->pleSensorSizePhotogroup || watched == ui_->pleFocalPhotogroup;
  const bool calibrationField =
      watched == ui_->plePrincipalPointXPhotogroup ||
      watched == ui_->plePrincipalPointYPhotogroup || watched == ui_->pleDistortionK1Photogroup ||
      watched == ui_->pleDistortionK2Photogroup || watched == ui_->pleDistortionK3Photogroup ||
      watched == ui_->pleDistortionP1Photogroup || watched == ui_->pleDistortionP2Photogroup;
  if (inMain && lengthField) {
    helpLabel_->setText(
        tr("Modifying this value will remove the photogroup from the main "
           "component."));
    helpFrame_->show();
  } else if (inMain && calibrationField) {
    helpLabel_->setText(
        tr("Modifying these values will remove the photogroup from the main "
           "component."));
    helpFrame_->show();
  } else if (!inMain && lengthField) {
    // Clears the red of an undefined length while the user types. fillPhotogroupFields chooses the
    // colours anew at the next filling.
    ui_->pleSensorSizePhotogroup->setStyleSheet("color: black;");
    ui_->pleFocalPhotogroup->setStyleSheet("color: black;");
  }
}

bool W_photoDetails::eventFilter(QObject* watched, QEvent* event) {
  if (watched == formWidget_ && event->type() == QEvent::Resize) {
    // The horizontal scroll bar is switched off, so the area has to be at least as wide as the
    // form's minimum plus the vertical bar; a narrower one would cut off fields with no way to
    // reach them.
    scrollArea_->setMinimumWidth(formWidget_->minimumSizeHint().width() +
                                 scrollArea_->verticalScrollBar()->sizeHint().width());
  } else if (!readOnly_ &&
             (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn)) {
    fieldHint(watched);
  }
  // The base class returns false, so the clicks and focus events looked at above still reach their
  // fields.
  return QWidget::eventFilter(watched, event);
}

// Preview.

bool W_photoDetails::isPreviewChecked() const { return ui_->pcbEnablePreview->isChecked(); }

// Sets the box without running changePreviewState, so no preview is requested and previewToggled
// is not emitted.
void W_photoDetails::setPreviewChecked(bool checked) {
  const QSignalBlocker blocker(ui_->pcbEnablePreview);
  ui_->pcbEnablePreview->setChecked(checked);
}

void W_photoDetails::changePreviewState(bool enabled) {
  if (enabled) {
    if (photo_) showPreview();
  } else {
    cancelPreviewRequest();
    ui_->plblPhotoPreview->setText(tr("Preview disabled"));
  }
  emit previewToggled(enabled);
}

void W_photoDetails::openPhoto() {
  if (!photo_) return;
  const QFileInfo file(fromPath(photo_->imagePath));
  // A path that does not exist passes this test and goes on to openWithDesktopOrSay; a folder is
  // turned away.
  if (file.exists() && !file.isFile()) return;  // only a regular file is handed to the desktop
  openWithDesktopOrSay(this, file.absoluteFilePath());
}

// The room for the picture, one pixel less than the label on each side. The lower bound of 1
// matters for a label not laid out yet: a pixmap of size 0 would be null and could not be painted
// on.
QSize W_photoDetails::drawingSize() const {
  return QSize(std::max(1, ui_->plblPhotoPreview->width() - 2),
               std::max(1, ui_->plblPhotoPreview->height() - 2));
}

void W_photoDetails::showWhitePicture() {
  QPixmap white(drawingSize());
  white.fill(Qt::white);
  ui_->plblPhotoPreview->setPixmap(white);
}

// Shows the best picture at hand at once and asks the cache for a better one if needed. The order
// is the screen-size version if cached, else the thumbnail, else white; in the last two cases a
// request for the screen-size version follows. Needs photo_ set.
void W_photoDetails::showPreview() {
  const QFileInfo file(fromPath(photo_->imagePath));
  if (!file.exists() || !file.isFile()) {
    cancelPreviewRequest();
    ui_->plblWarningPhotoMissing->show();
    ui_->plblPhotoPreview->hide();
    ui_->pfPreviewOptions->hide();
    return;
  }
  ui_->plblWarningPhotoMissing->hide();
  ui_->plblPhotoPreview->show();
  ui_->pfPreviewOptions->show();
  if (!ui_->pcbEnablePreview->isChecked()) {
    cancelPreviewRequest();
    ui_->plblPhotoPreview->setText(tr("<i>Preview disabled</i>"));
    return;
  }
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  if (cache.isStopped()) return;
  // At most one request is pending. The previous one is ended before its context and items are
  // replaced further down.
  cancelPreviewRequest();
  KVT::RgbImage image;
  if (cache.cachedVersion(image, photo_->imagePath, KVT::ImageCache::ScreenSize, true)) {
    drawImage(image);
  } else {
    if (cache.cachedVersion(image, photo_->imagePath, KVT::ImageCache::Thumbnail, false))
      drawImage(image);
    else
      showWhitePicture();
    ++generation_;
    // The callback gets a plain pointer to this context, so it lives in a member until the request
    // is cancelled. It carries the generation of this request, by which customEvent recognises the
    // answer.
    callbackContext_ = std::make_unique<CallbackContext>(CallbackContext{this, generation_});
    KVT::ImageRequest item;
    item.photoPath = photo_->imagePath;
    item.version = KVT::ImageCache::ScreenSize;
    item.done = &W_photoDetails::thumbnailLoadedCallback;
    item.doneData = callbackContext_.get();
    // The request is made from the member and not from the local item, so that its data outlives
    // this method while the worker is busy.
    requestItems_.assign(1, item);
    request_ = cache.request(requestItems_);
    requestPending_ = true;
    ++previewRequests_;
  }
  QCoreApplication::processEvents();
}

// May be called with nothing pending; it then only clears the data and moves the generation on.
// That step is still needed, because a picture already posted cannot be called back and has to be
// recognised as old.
void W_photoDetails::cancelPreviewRequest() {
  if (requestPending_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    KVT::ImageCache& cache = KVT::ImageCache::instance();
    // The cancel comes before the items and the context are released below, since a worker could
    // otherwise still use them.
    if (!cache.isStopped()) cache.cancel(request_);
    QApplication::restoreOverrideCursor();
    requestPending_ = false;
    request_ = 0;
  }
  requestItems_.clear();
  callbackContext_.reset();
  // A picture posted before the cancel is stale from now on.
  ++generation_;
}

void W_photoDetails::thumbnailLoadedCallback(void* context, const KVT::RgbImage& image) {
  // A worker thread: only post; the GUI thread draws.
  const auto* target = static_cast<const CallbackContext*>(context);
  // The highest priority puts the picture ahead of events already waiting in the queue. The event
  // takes the generation with it, so customEvent does not need the context, which may be gone by
  // then.
  QCoreApplication::postEvent(target->panel, new ThumbnailLoadedEvent(image, target->generation),
                              INT_MAX);
}

void W_photoDetails::customEvent(QEvent* event) {
  if (event->type() != ThumbnailLoadedEvent::kType) return;
  auto* loaded = static_cast<ThumbnailLoadedEvent*>(event);
  // With a request at generation 6, cancelling moves generation_ to 7, and an event still carrying
  // 6 is dropped here. Without this check the picture of the previous photo could appear under the
  // next one.
  if (loaded->generation != generation_ || !photo_) return;
  requestPending_ = false;
  drawImage(loaded->image);
}

// Draws the picture centred on a white background the size of the preview. One too large in either
// direction is fitted into it, one smaller in both is enlarged, and one that touches the edge in
// one direction and fits in the other stays as it is.
void W_photoDetails::drawImage(const KVT::RgbImage& source) {
  const QSize size = drawingSize();
  QPixmap picture(size);
  picture.fill(Qt::white);
  KVT::RgbImage fitted = source;
  if (source.width() > size.width() || source.height() > size.height())
    fitted = KVT::fitWithin(source, size.width(), size.height());
  else if (source.width() < size.width() && source.height() < size.height())
    fitted = KVT::scaled(source, size.width(), size.height());
  QImage image(fitted.width(), fitted.height(), QImage::Format_RGB32);
  for (int y = 0; y < fitted.height(); ++y) {
    // Format_RGB32 stores each pixel as one 32-bit QRgb, so a scan line can be written as an array
    // of them.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < fitted.width(); ++x) {
      const auto& pixel = fitted(x, y);
      line[x] = qRgb(pixel.r, pixel.g, pixel.b);
    }
  }
  {
    // The inner block ends the painter before the pixmap is handed to the label. In a space of 400
    // x 300, a picture of 400 x 250 is drawn at (0, 25).
    QPainter painter(&picture);
    painter.drawImage((size.width() - image.width()) / 2, (size.height() - image.height()) / 2,
                      image);
  }
  ui_->plblPhotoPreview->setPixmap(picture);
  // Paints at once instead of waiting for the next paint event, so the picture is visible even if
  // the GUI thread goes on working.
  ui_->plblPhotoPreview->repaint();
}

}  // namespace lvx::master
