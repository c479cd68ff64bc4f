/*
 * Collects the settings of an instant-loading export, checks the output path and runs the export
 * while the dialog stays open. The path comes either from the file chooser, which checks its
 * folder at once, or from typing or the proposed name, which are checked when the export starts;
 * outputFileChosen_ records which of the two applies. The export gets the scene as viewer
 * arguments and reports progress through a callback that also carries the cancel request back.
 * Only a successful export closes the dialog.
 */
#include "scenecomposer/dlg_save_scene_optimized_copy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>

#include <sstream>

#include "master/toolkit/standard_boxes.h"
#include "ui_dlg_save_scene_optimized_copy.h"

namespace lvx::scenecomposer {

namespace {

// QDir compares the directories rather than their spelling, so a trailing slash makes no
// difference.
bool sameDirectory(const QString& a, const QString& b) { return QDir(a) == QDir(b); }

}  // namespace

// The scene is kept by reference and must outlive the dialog; the file path is copied.
Dlg_saveSceneOptimizedCopy::Dlg_saveSceneOptimizedCopy(QWidget* parent, const LVXScene& scene,
                                                       const QString& sceneFilePath)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
      ui_(std::make_unique<Ui::dlg_saveSceneOptimizedCopy>()),
      scene_(scene),
      sceneFilePath_(sceneFilePath) {
  ui_->setupUi(this);
  // The form's size is too small for its texts in the fonts here: grow to what they need.
  resize(size().expandedTo(sizeHint()));
  // The parent window's style is repeated here so that the extra rule adds to it.
  setStyleSheet((parent ? parent->window()->styleSheet() : QString()) +
                " *[customStyle=\"MainInstruction\"] { color: darkblue; font-size: 12pt; }");
  setWindowTitle(QCoreApplication::applicationName());
  const QString unit = scene.hasSrs ? tr("meters") : tr("units");
  ui_->plblMinHeight->setText(tr("Height") + " (" + unit + "):");
  ui_->plblMinSceneHeight->setText(tr("Minimum scene height to consider") + " (" + unit + "):");
  ui_->plblMaxViewingDist->setText(tr("Maximum viewing distance") + " (" + unit + "):");
  connect(ui_->ppbChooseOutputFile, &QPushButton::clicked, this,
          &Dlg_saveSceneOptimizedCopy::chooseOutputFile);
  connect(ui_->pleOutputFile, &QLineEdit::textEdited, this,
          &Dlg_saveSceneOptimizedCopy::outputFileEdited);
  connect(ui_->ppbCreateOptimizedCopy, &QPushButton::clicked, this,
          &Dlg_saveSceneOptimizedCopy::saveOptimizedCopy);
  const QFileInfo file(sceneFilePath);
  // For "city.lvx" the proposal is "city_opt.lvx", or a numbered sibling when that is taken.
  // setText does not emit textEdited, and the flag stays false, so this name gets the full checks
  // on export.
  ui_->pleOutputFile->setText(
      uniqueSiblingPath(file.dir().filePath(file.completeBaseName() + "_opt.lvx")));
  // A scene of 49 models shows the warning, one of 50 does not. It is advice only and blocks
  // nothing.
  if (scene.models.size() < 50) {
    ui_->plblWarning->setText(tr("Warning: this scene is composed of only %1 tiles, instant "
                                 "loading scene file creation is not advised.")
                                  .arg(scene.models.size()));
  } else {
    ui_->plblWarning->hide();
  }
}

// Defined here, where the form class is complete, because the unique_ptr has to delete it.
Dlg_saveSceneOptimizedCopy::~Dlg_saveSceneOptimizedCopy() = default;

InstantLoadingOptions Dlg_saveSceneOptimizedCopy::exportOptions() const {
  // Settings whose group is unchecked keep the defaults of InstantLoadingOptions. toFloat yields 0
  // for text that is not a number, without an error.
  InstantLoadingOptions options;
  options.constraintsEnabled = ui_->pgbCustomConstraints->isChecked();
  options.minSceneHeight = ui_->pleMinModelHeight->text().toFloat();
  if (ui_->pgbMinHeight->isChecked()) options.minHeight = ui_->pleMinHeight->text().toFloat();
  options.maxViewingDistance = ui_->pleMaxViewingDist->text().toFloat();
  if (ui_->pgbSkipLowestLOD->isChecked()) {
    options.lowestLevel = ui_->pleStartingLOD->text().toStdString();
  }
  return options;
}

void Dlg_saveSceneOptimizedCopy::chooseOutputFile() {
  const QString path =
      QFileDialog::getSaveFileName(this, tr("Choose outuput file name"), ui_->pleOutputFile->text(),
                                   tr("LVX scene file") + " (*.lvx)");
  if (path.isEmpty()) return;
  // Refused before the field changes, so a bad choice leaves the previous name and its flag as
  // they were.
  if (!sameDirectory(QFileInfo(path).absolutePath(), scene_.sceneDirectory)) {
    QMessageBox::critical(
        this, tr("Error"),
        tr("Invalid directory. Scene file must be saved in the input scene directory"));
    return;
  }
  ui_->pleOutputFile->setText(path);
  // The file chooser has already asked about replacing an existing scene file, so the export need
  // not ask again.
  outputFileChosen_ = true;
}

// A typed name has passed neither the folder check nor the replace question, so any edit withdraws
// the mark.
void Dlg_saveSceneOptimizedCopy::outputFileEdited() { outputFileChosen_ = false; }

void Dlg_saveSceneOptimizedCopy::saveOptimizedCopy() {
  const QString output = ui_->pleOutputFile->text();
  const QFileInfo outputFile(output);
  // The copy replaces neither the scene it is made of nor, without a question, a root model.
  if (!sceneFilePath_.isEmpty() &&
      outputFile.absoluteFilePath() == QFileInfo(sceneFilePath_).absoluteFilePath()) {
    QMessageBox::critical(this, tr("Error"),
                          tr("The instant loading scene file cannot replace the open scene file."));
    return;
  }
  // The export writes a root model beside the scene file: "city_opt.lvx" goes with "city_opt.kvt".
  const QString root = outputFile.dir().filePath(outputFile.completeBaseName() + ".kvt");
  QStringList existing;
  if (!outputFileChosen_) {
    if (!sameDirectory(outputFile.absolutePath(), scene_.sceneDirectory)) {
      QMessageBox::critical(this, tr("Error"),
                            tr("Invalid directory. Instant loading scene file must be exported in "
                               "the input scene directory."));
      return;
    }
    if (outputFile.exists()) existing << outputFile.fileName();
  }
  // Checked for chosen names too, since the file chooser asked only about the .lvx file.
  if (QFileInfo::exists(root)) existing << QFileInfo(root).fileName();
  // One question covers both files, joined as "a.lvx and a.kvt". Closing the box counts as a
  // refusal, like Cancel.
  if (!existing.isEmpty() &&
      QMessageBox::warning(
          this, tr("Confirm file name"),
          tr("%1 already exists.\nDo you want to replace it?").arg(existing.join(tr(" and "))),
          QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes) != QMessageBox::Yes) {
    return;
  }

  std::vector<std::string> arguments;
  for (const QString& argument : scene_.viewerArguments()) {
    arguments.push_back(argument.toStdString());
  }
  const int models = scene_.models.size();
  QProgressDialog progress(tr("Adding %1 tiles...").arg(models), tr("Cancel"), 0, models, this,
                           Qt::CustomizeWindowHint);
  progress.setWindowTitle(QCoreApplication::applicationName());
  progress.setWindowModality(Qt::WindowModal);
  // Exports expected to take under a second show no progress window.
  progress.setMinimumDuration(1000);
  progress.setValue(0);
  std::ostringstream log;
  // The callback returns false once the user cancels, which asks the writer to stop. Messages
  // gather in the log and are shown only on failure.
  const bool written = writeInstantLoadingScene(arguments, output.toStdString(), exportOptions(),
                                                log, [&](std::uint32_t position) {
                                                  progress.setValue(static_cast<int>(position));
                                                  return !progress.wasCanceled();
                                                });
  // Read before the value reaches the maximum, because the progress dialog then resets itself and
  // its cancelled state.
  const bool cancelled = progress.wasCanceled();
  progress.setValue(progress.maximum());
  progress.hide();
  // Cancelling is tested first, so that a stopped export is not reported as a failure. The dialog
  // stays open in both cases and the user can try again.
  if (cancelled) {
    QMessageBox::warning(this, tr("Warning"),
                         tr("Instant loading scene file creation has been canceled."));
  } else if (written) {
    QMessageBox::information(this, tr("Information"),
                             tr("Instant loading scene file has been successfully created!"));
    accept();
  } else {
    lvx::master::showErrorBox(this, tr("Failed to export instant loading scene file."),
                              QString::fromStdString(log.str()));
  }
}

}  // namespace lvx::scenecomposer
