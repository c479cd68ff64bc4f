/*
 * Shows the choices for exporting a block to XML and runs the export. The chosen format drives the
 * other controls: outputFormatChanged() sets and enables the coordinate system, rotation and tie
 * point widgets, and exportBlock() reads them back when it calls one of the two writers.
 * chosenInDialog_ ties the file name controls to the export, because it records whether the
 * current name came from the file dialog and so whether a replace question is still needed. The
 * writers fill a temporary path, and the result is committed to the final name only afterwards.
 */
#include "master/pages/block/block_export_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/part_file.h"
#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "master/toolkit/dialog_style.h"
#include "master/toolkit/log_files.h"
#include "master/toolkit/wait_cursor.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"

namespace lvx::master {
namespace {

// Shared by the second writer and the dialog, so the system displayed for the second format is the
// one written.
constexpr const char* kECEF = "EPSG:4978";

// An area holding one labelled widget.
QWidget* area(QWidget* parent, const char* name, const QString& label, QWidget* content) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!label.isEmpty()) layout->addWidget(new QLabel(label, widget));
  // The content may arrive without a parent or with another one. Moving it under the area gives it
  // an owner and lets enabling or disabling the area reach it.
  content->setParent(widget);
  layout->addWidget(content, 1);
  return widget;
}

}  // namespace

BlockXmlWriters BlockXmlWriters::kernel() {
  BlockXmlWriters writers;
  writers.first = [](const MasterKernel::Block& block, const std::filesystem::path& path,
                     const BlockExportOptions& options) {
    return block.exportToXml(path, options.poseCode, options.srsDefinition, options.tiePoints);
  };
  writers.second = [](const MasterKernel::Block& block, const std::filesystem::path& path) {
    // Pose code 0 and no tie points match what outputFormatChanged() displays for this format.
    return block.exportToXml(path, 0, kECEF, false);
  };
  return writers;
}

// The block is held by reference and must outlive the dialog. The writers are held by value, so
// whatever their functions capture must stay alive as long.
Dlg_exportBlock::Dlg_exportBlock(QWidget* parent, MasterKernel::Block& block,
                                 BlockXmlWriters writers)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      block_(block),
      writers_(std::move(writers)) {
  setObjectName("dlg_exportBlock");
  setWindowTitle(tr("Export block"));
  setStyleSheet(commonDialogStyleSheet());

  auto* headerFrame = new QFrame(this);
  headerFrame->setStyleSheet("background-color: white;");
  auto* title = new QLabel(tr("Export block"), headerFrame);
  setCustomStyle(title, "MainInstruction");
  auto* help = new QLabel(tr("Write the block's photos, poses and control points to an XML file."),
                          headerFrame);
  help->setWordWrap(true);
  auto* headerLayout = new QVBoxLayout(headerFrame);
  headerLayout->addWidget(title);
  headerLayout->addWidget(help);

  format_ = new QComboBox(this);
  format_->setObjectName("pcbOutputFormat");
  format_->addItems({tr("Block exchange XML"), tr("Block XML in ECEF")});

  file_ = new QLineEdit(this);
  file_->setObjectName("pleOutputFile");
  auto* browse = new QPushButton(tr("Browse..."), this);
  browse->setObjectName("ppbChooseOutputFile");
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(browse);

  srs_ = new W_SRSRecentOrOther(nullptr, this);
  srsArea_ = area(this, "pWidgetSRS", QString(), srs_);
  pose_ = new QComboBox;
  pose_->setObjectName("pcbPoseOption");
  // The item data, not the row, becomes BlockExportOptions::poseCode: choosing heading, pitch,
  // roll passes 2 to the writer. Reordering rows is harmless to the codes, but
  // outputFormatChanged() selects row 0 as the default.
  pose_->addItem(tr("Rotation matrix"), 0);
  pose_->addItem(tr("Omega, phi, kappa angles"), 1);
  pose_->addItem(tr("Heading, pitch, roll angles"), 2);
  poseArea_ = area(this, "pWidgetPoseOptions", QString(), pose_);
  tie_ = new QCheckBox(tr("Export tie points"));
  tie_->setObjectName("pckTiePoints");
  tieArea_ = area(this, "pWidgetTiePointOptions", QString(), tie_);

  auto* form = new QFormLayout;
  form->addRow(tr("Output format:"), format_);
  form->addRow(tr("Output file:"), fileRow);
  form->addRow(tr("Coordinate system:"), srsArea_);
  form->addRow(tr("Photo rotations:"), poseArea_);
  form->addRow(QString(), tieArea_);

  auto* buttons = new QDialogButtonBox(this);
  // The accept role makes a click emit accepted(), which is connected to exportBlock() and not to
  // accept(). The dialog therefore stays open until the export itself closes it.
  QPushButton* exportButton = buttons->addButton(tr("Export"), QDialogButtonBox::AcceptRole);
  exportButton->setObjectName("ppbExport");
  buttons->addButton(QDialogButtonBox::Cancel);

  auto* layout = new QVBoxLayout(this);
  // No outer margin at the top and sides lets the white header reach the dialog's edges; the body
  // layout brings its own margins.
  layout->setContentsMargins(0, 0, 0, 9);
  layout->addWidget(headerFrame);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(9, 9, 9, 9);
  body->addLayout(form);
  body->addStretch(1);
  body->addWidget(buttons);
  layout->addLayout(body, 1);
  resize(560, 330);

  connect(format_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &Dlg_exportBlock::outputFormatChanged);
  connect(browse, &QPushButton::clicked, this, &Dlg_exportBlock::chooseOutputFile);
  // textEdited fires for the user's typing but not for setText(), so a name set by
  // chooseOutputFile() keeps its chosenInDialog_ mark.
  connect(file_, &QLineEdit::textEdited, this, &Dlg_exportBlock::outputFileEdited);
  connect(buttons, &QDialogButtonBox::accepted, this, &Dlg_exportBlock::exportBlock);
  connect(buttons, &QDialogButtonBox::rejected, this, &Dlg_exportBlock::reject);
  // Filling the combo box happened before the signal was connected, so the first state is set by
  // hand. All the option widgets must exist by now.
  outputFormatChanged();
}

Dlg_exportBlock::~Dlg_exportBlock() = default;

void Dlg_exportBlock::outputFormatChanged() {
  // The second format has a fixed system and no options, so the controls are reset as well as
  // disabled. What the user had chosen for the first format is not remembered.
  if (format_->currentIndex() != 0) {
    srsArea_->setEnabled(false);
    const SRSDefinition ecef(tr("ECEF"), kECEF);
    srs_->setPreferredSRS(ecef);
    srs_->setCurrentSRS(ecef);
    poseArea_->setEnabled(false);
    pose_->setCurrentIndex(0);
    tieArea_->setEnabled(false);
    tie_->setChecked(false);
    return;
  }
  const bool georeferenced = block_.isGeoreferenced();
  srsArea_->setEnabled(georeferenced);
  double latitude = 0, longitude = 0;
  // The proposed system is a local one built at the block's default origin. It is rebuilt on each
  // return to this format, replacing an earlier choice.
  if (georeferenced && block_.defaultENUOrigin(latitude, longitude)) {
    const QString definition = QString::fromStdString(KVT::makeENUDefinition(latitude, longitude));
    const SRSDefinition enu(SRSHandler::displayName(definition), definition);
    srs_->setWarning(false);
    srs_->setPreferredSRS(enu);
    srs_->setCurrentSRS(enu);
  } else if (!georeferenced) {
    srs_->setWarning(true, tr("Not georeferenced"));
  }
  // Rotations and tie points can be chosen only when the block has some. Both start from their
  // defaults after a change of format.
  poseArea_->setEnabled(block_.photogroups().numPhotosWithPose() > 0);
  pose_->setCurrentIndex(0);
  tieArea_->setEnabled(block_.tiePointCount() > 0);
  tie_->setChecked(false);
}

void Dlg_exportBlock::chooseOutputFile() {
  const QString name = QFileDialog::getSaveFileName(this, tr("Choose block export file name"),
                                                    file_->text(), tr("XML file") + " (*.xml)");
  // An empty name means the file dialog was cancelled; the old name and its mark stay as they
  // were.
  if (name.isEmpty()) return;
  file_->setText(name);
  chosenInDialog_ = true;
}

void Dlg_exportBlock::outputFileEdited() { chosenInDialog_ = false; }

void Dlg_exportBlock::exportBlock() {
  QString path = file_->text();
  // Case is ignored, so "name.XML" stays as it is, while "name.txt" becomes "name.txt.xml". This
  // comes before the existence check, which must look at the name that will be written.
  if (QFileInfo(path).suffix().toLower() != "xml") path += ".xml";
  if (!chosenInDialog_ && QFileInfo::exists(path)) {
    QMessageBox question(
        QMessageBox::Warning, tr("Confirm file name"),
        tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    // The text contains a file name, and plain text keeps characters such as "<" in it from being
    // read as markup.
    question.setTextFormat(Qt::PlainText);
    question.setDefaultButton(QMessageBox::Yes);
    // Returning here skips accept(), so the dialog stays open with its choices.
    if (question.exec() != QMessageBox::Yes) return;
  }
  bool written = false;
  {
    // The inner scope ends the wait cursor and the part file before the result is shown, since
    // those dialogs wait for the user.
    WaitCursor wait;
    // The writer fills a temporary file: an existing file is replaced only by a whole new one.
    KVT::PartFile part(path.toStdString());
    if (format_->currentIndex() == 0) {
      BlockExportOptions options;
      options.poseCode = pose_->currentData().toInt();
      options.srsDefinition = srs_->currentSRS().definition.toStdString();
      options.tiePoints = tie_->isChecked();
      // Calling an empty std::function would throw, so a missing writer is tested first and counts
      // as a failed export.
      written = writers_.first && writers_.first(block_, part.temporaryPath(), options);
    } else {
      written = writers_.second && writers_.second(block_, part.temporaryPath());
    }
    // The writer's result goes into the commit, and the commit's own result replaces it: success
    // is reported only if both steps worked.
    written = part.commit(written, KVT::kFileTimeout);
  }
  if (written) {
    Dlg_fileCreated created(this);
    created.setWindowTitle(QApplication::applicationName());
    created.setFile(path);
    created.setOpenFileShown(false);
    created.exec();
  } else {
    QMessageBox::warning(this, tr("Error"), tr("Could not create XML file."), QMessageBox::Ok);
  }
  // Reached after success and failure alike; only a declined replace question keeps the dialog
  // open.
  accept();
}

}  // namespace lvx::master
