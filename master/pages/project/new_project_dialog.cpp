/*
 * Checks the name and location at each edit and, on acceptance, writes the file path, the
 * description and possibly a first block to the project. nameOrLocationChange() is the one place
 * that decides validity: it sets the warning, the OK button and the directory hint together. The
 * constructor, the edit signals and browse() all go through it, and targetFolder() gives it and
 * accept() the same path.
 */
#include "master/pages/project/new_project_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "master/toolkit/file_names.h"
#include "ui_dlg_newProject.h"

namespace lvx::master {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("Dlg_newProject", text); }

}  // namespace

Dlg_newProject::Dlg_newProject(QWidget* parent, MasterKernel::Project* project,
                               const QString& location)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::dlg_newProject>()),
      project_(project) {
  ui_->setupUi(this);
  setWindowTitle(QApplication::applicationName());
  setStyleSheet(styleSheet());
  ui_->pleName->setText(QString::fromStdString(project->name()));
  ui_->pleLocation->setText(location);
  // setText() does not emit textEdited, so the initial values are checked by hand.
  nameOrLocationChange();
  connect(ui_->pleName, &QLineEdit::textEdited, this, &Dlg_newProject::nameOrLocationChange);
  connect(ui_->pleLocation, &QLineEdit::textEdited, this, &Dlg_newProject::nameOrLocationChange);
  connect(ui_->ppbBrowse, &QPushButton::clicked, this, &Dlg_newProject::browse);
}

Dlg_newProject::~Dlg_newProject() = default;

// Location "/data" and name "Survey" give "/data/Survey".
QString Dlg_newProject::targetFolder() const {
  return QDir(ui_->pleLocation->text()).filePath(ui_->pleName->text());
}

void Dlg_newProject::nameOrLocationChange() {
  const QString name = ui_->pleName->text();
  const QString location = ui_->pleLocation->text();
  // Later checks overwrite earlier ones, so the most basic problem is the one reported. With an
  // empty name the target is the location itself, which exists and sets the first message; the
  // last check replaces it. An empty message means valid input.
  QString message;
  if (QFileInfo::exists(targetFolder()))
    message = translated(
                  "The directory '%1' already exists in the selected location. Please change the "
                  "project name or choose another location.")
                  .arg(name);
  if (location.isEmpty() || !QFileInfo::exists(location))
    message = translated("Invalid project location. Please choose a valid directory.");
  if (hasInvalidFileNameCharacter(name))
    message = translated(
        "Invalid project name. The name cannot contain the following characters: "
        "\\/:*?\"<>|.");
  if (name.isEmpty()) message = translated("Invalid project name.");

  ui_->pFrameWarning->setVisible(!message.isEmpty());
  ui_->plblWarning->setText(message);
  ui_->pButtonBox->button(QDialogButtonBox::Ok)->setEnabled(message.isEmpty());
  ui_->plblDirectoryInfo->setText(
      message.isEmpty() ? translated("A sub-directory '%1' will be created.").arg(name)
                        : translated("Invalid project name or location."));
  fitWarning();
}

// The layout settles the label's width only when the dialog is shown, so the height computed in
// the constructor is computed again.
void Dlg_newProject::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fitWarning();
}

void Dlg_newProject::fitWarning() {
  QLabel* label = ui_->plblWarning;
  // A label that never held a text has no height for a width (-1).
  const int height = label->text().isEmpty() ? 0 : label->heightForWidth(label->width());
  // A negative height means the label has none to offer for this width; the minimum then stays as
  // it was. An empty text sets it to 0, giving the space back.
  if (label->width() > 0 && height >= 0) label->setMinimumHeight(height);
}

void Dlg_newProject::browse() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, translated("Open Directory"), ui_->pleLocation->text(), QFileDialog::ShowDirsOnly);
  // The folder is empty when the user cancels, and the old location stays.
  if (folder.isEmpty()) return;
  ui_->pleLocation->setText(folder);
  nameOrLocationChange();
}

void Dlg_newProject::accept() {
  const QString name = ui_->pleName->text();
  // "/data" and "Survey" give "/data/Survey/Survey." plus the extension; a relative location is
  // resolved against the current directory.
  const QString file =
      QFileInfo(QDir(targetFolder())
                    .filePath(name + QLatin1Char('.') +
                              QString::fromStdString(MasterKernel::projectFileExtension())))
          .absoluteFilePath();
  project_->setFilePath(file.toStdString());
  project_->setDescription(ui_->pTextEditDescription->toPlainText().toStdString());
  if (ui_->pckCreateEmptyBlock->isChecked())
    project_->addBlock(std::make_unique<MasterKernel::Block>(project_, ""));
  // Comes last, so the project is already filled in when the dialog reports its result.
  QDialog::accept();
}

}  // namespace lvx::master
