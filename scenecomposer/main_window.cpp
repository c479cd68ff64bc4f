/*
 * Runs the scene editor's main window, moving one scene between its file, scene_ and the panels.
 * openSceneFile reads a file into scene_ and updatePanelsFromScene fills the widgets. Edits then
 * live in the widgets until updateSceneFromPanels copies them back, which saving, previewing and
 * command line editing do first. Filling the widgets fires their change signals, so code that
 * loads or clears a scene resets modified_ afterwards. That flag drives the asterisk in the title
 * and the question in maybeSaveScene, which comes before opening, closing or quitting.
 */
#include "scenecomposer/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextStream>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <filesystem>

#include "core/serializable.h"
#include "kernel/production/formats/model_metadata.h"
#include "master/toolkit/standard_boxes.h"
#include "scenecomposer/dlg_save_scene_optimized_copy.h"
#include "scenecomposer/logo_image.h"
#include "scenecomposer/viewer_launcher.h"
#include "scenecomposer/warning_box.h"

namespace lvx::scenecomposer {

namespace {

const char* const kApplicationTitle = "Lumivox SceneComposer";

// Drops the directory and just the last suffix: "tiles/a.b.lvx" gives "a.b". Selection files and
// converted logos are named this way.
QString baseName(const QString& path) { return QFileInfo(path).completeBaseName(); }

// Three numbers split by `separator`; those missing or unreadable are 0, and `ok` tells whether
// all three were read.
std::array<double, 3> threeNumbers(const QString& text, const QRegularExpression& separator,
                                   bool* ok = nullptr) {
  // Runs of separators count as one, and parts after the third are ignored. "10 20" split on
  // spaces gives 10, 20, 0.
  const QStringList parts = text.trimmed().split(separator, Qt::SkipEmptyParts);
  std::array<double, 3> values{0.0, 0.0, 0.0};
  bool all = true;
  for (int k = 0; k < 3 && k < parts.size(); ++k) {
    bool read = false;
    values[k] = parts[k].trimmed().toDouble(&read);
    all = all && read;
  }
  if (ok) *ok = all;
  return values;
}

// Compares the directories on disk, not their spelling, so a symbolic link or a ".." in one path
// still matches. With the error_code overload a path that does not exist gives false instead of
// throwing. The strings go through u8path because toStdString() yields UTF-8.
bool sameDirectory(const QString& a, const QString& b) {
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::u8path(a.toStdString()),
                                     std::filesystem::u8path(b.toStdString()), error);
}

}  // namespace

LVXSceneComposer_mainWindow::LVXSceneComposer_mainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {
  setupUi(this);
  statusBar()->hide();
  m_pFrameInaccessibleLocalModels->hide();
  updateWindowTitle();
  setAcceptDrops(true);
  setStyleSheet(styleSheet());
  m_pwStackedCategories->setContentsMargins(0, 0, 0, 0);
  m_pwListCategories->setCurrentRow(0);
  m_pwStackedCategories->setCurrentIndex(0);
  // Start of the file dialogs until a scene is opened; openSceneFile then moves it to the scene's
  // directory, and closing the scene leaves it there.
  dialogDirectory_ = QDir::rootPath();

  connect(actionOpenSceneFile, &QAction::triggered, this,
          &LVXSceneComposer_mainWindow::showOpenSceneFileDialog);
  connect(actionSaveSceneFileAs, &QAction::triggered, this,
          &LVXSceneComposer_mainWindow::showSaveSceneFileAsDialog);
  connect(actionSaveSceneOptimizedCopy, &QAction::triggered, this,
          &LVXSceneComposer_mainWindow::showSaveSceneOptimizedCopyDialog);
  connect(actionCloseSceneFile, &QAction::triggered, this,
          &LVXSceneComposer_mainWindow::closeSceneFile);
  connect(actionEditCommandLine, &QAction::triggered, this,
          &LVXSceneComposer_mainWindow::showEditCommandLineDialog);
  connect(actionPreviewInViewer, &QAction::triggered, this,
          &LVXSceneComposer_mainWindow::previewInViewer);
  connect(actionAbout, &QAction::triggered, this, &LVXSceneComposer_mainWindow::showAbout);
  connect(m_ppbOpenLogo, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::showOpenLogoDialog);
  connect(m_ppbRemoveLogo, &QPushButton::clicked, this, &LVXSceneComposer_mainWindow::removeLogo);
  // The logo field has its own slot because a new location must also refresh the preview, besides
  // marking the scene modified.
  connect(m_pleLogoFileName, &QLineEdit::textChanged, this,
          &LVXSceneComposer_mainWindow::logoLocationChanged);
  connect(m_ppbAddModel, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::showAddModelDialog);
  connect(m_ppbRemoveModel, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::removeSelectedModels);
  connect(m_ppbLoadSelection, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::loadSelection);
  connect(m_ppbSaveSelection, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::saveSelection);
  connect(m_ppbSelectAllTiles, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::selectAllTiles);
  connect(m_ppbUnselectAllTiles, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::unselectAllTiles);
  connect(m_ppbInverseSelection, &QPushButton::clicked, this,
          &LVXSceneComposer_mainWindow::inverseSelection);
  // Qt emits this signal only while the list's context menu policy is Qt::CustomContextMenu.
  connect(m_pwListModels, &QWidget::customContextMenuRequested, this,
          &LVXSceneComposer_mainWindow::showModelListContextMenu);
  connect(m_plblRemoveInaccessibleLocalModels, &QLabel::linkActivated, this,
          &LVXSceneComposer_mainWindow::removeInaccessibleLocalModels);
  // Kept apart from the link to `changed` on the same signal below, so that updatePanelsFromScene
  // can cut this one alone while it restores a scene.
  connect(m_pgbWebDiffusion, &QGroupBox::toggled, this,
          &LVXSceneComposer_mainWindow::webDiffusionEnabled);
  // One slot without parameters serves all these signals, since Qt drops the arguments a slot does
  // not take. A new panel field that is saved with the scene needs a link here too, or editing it
  // would not raise the question about unsaved changes. The model list has no such link: the
  // methods that change it call markModified themselves.
  const auto changed = &LVXSceneComposer_mainWindow::warnSceneChanged;
  connect(m_pleTitle, &QLineEdit::textChanged, this, changed);
  connect(m_pckRemoveLVXLogo, &QCheckBox::toggled, this, changed);
  connect(m_pckMinimumHeightConstraint, &QCheckBox::toggled, this, changed);
  // qOverload picks the numeric form of a signal that Qt has also offered with a text argument.
  connect(m_pspMinimumHeight, qOverload<double>(&QDoubleSpinBox::valueChanged), this, changed);
  connect(m_pckMaximumHeightConstraint, &QCheckBox::toggled, this, changed);
  connect(m_pspMaximumHeight, qOverload<double>(&QDoubleSpinBox::valueChanged), this, changed);
  connect(m_pckMaximumVerticalDeviationConstraint, &QCheckBox::toggled, this, changed);
  connect(m_pspMaximumVerticalDeviation, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
          changed);
  connect(m_prbOrbitMode, &QRadioButton::toggled, this, changed);
  connect(m_prbHandMode, &QRadioButton::toggled, this, changed);
  connect(m_pcbMinimumHeightMode, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
  connect(m_pcbMaximumHeightMode, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
  connect(m_pgbWebDiffusion, &QGroupBox::toggled, this, changed);
  connect(m_pspMaxNumConnections, qOverload<int>(&QSpinBox::valueChanged), this, changed);
  connect(m_pleUrlBase, &QLineEdit::textChanged, this, changed);
  connect(m_pTextEditAdditionOptions, &QPlainTextEdit::textChanged, this, changed);

  updatePanelsFromScene();
  // Filling the panels may have fired the links made above and set the flag, although the user has
  // edited nothing yet.
  modified_ = false;
  updateWindowTitle();
}

// An edited "demo.lvx" shows as "Lumivox SceneComposer [demo.lvx*]". Without a scene file the
// plain title is used, whatever modified_ says.
void LVXSceneComposer_mainWindow::updateWindowTitle() {
  QString title = kApplicationTitle;
  if (!sceneFilePath_.isEmpty()) {
    title += " [" + QFileInfo(sceneFilePath_).fileName() + (modified_ ? "*" : "") + "]";
  }
  setWindowTitle(title);
}

void LVXSceneComposer_mainWindow::markModified() {
  // Text fields call this at each keystroke; the title needs rebuilding only on the first change
  // after a load or save.
  if (modified_) return;
  modified_ = true;
  updateWindowTitle();
}

// Also runs when code, not the user, changes a linked widget, as updatePanelsFromScene does.
void LVXSceneComposer_mainWindow::warnSceneChanged() { markModified(); }

// Scene file commands.

void LVXSceneComposer_mainWindow::showOpenSceneFileDialog() {
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Choose a scene file"), dialogDirectory_, tr("LVX scene file") + " (*.lvx)");
  if (!path.isEmpty()) openSceneFile(path);
}

void LVXSceneComposer_mainWindow::openSceneFile(const QString& path) {
  // Asked before anything is read, so Cancel or a failed save leaves the current scene and panels
  // as they are.
  if (!maybeSaveScene()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The file is read into a copy. If open() reports a failure, scene_, the panels and the file
  // path still belong to the previous scene.
  LVXScene opened = scene_;
  const LVXScene::Result result = opened.open(path);
  // Restored before any box appears, so that the user does not answer it under a wait cursor.
  QApplication::restoreOverrideCursor();
  if (result.status != 0) {
    lvx::master::showErrorBox(this, result.statusText(), result.messageText());
    return;
  }
  scene_ = opened;
  updatePanelsFromScene();
  sceneFilePath_ = QFileInfo(path).absoluteFilePath();
  dialogDirectory_ = scene_.sceneDirectory;
  // Must follow updatePanelsFromScene, whose setters can mark the scene modified.
  modified_ = false;
  updateWindowTitle();
  // A status of 0 can still come with messages; the scene is then kept and the messages are shown
  // as a warning.
  if (!result.messages.isEmpty()) {
    showWarningBox(this, tr("Scene file is successfully open but some errors occured."),
                   result.messageText());
  }
  // Comes last because accepting its offer changes the scene and sets modified_ again, which the
  // reset above would otherwise wipe out.
  fixLocalIfNeeded();
}

// Returns true only once the file is written. Cancelling the dialog, choosing another directory or
// a failed write gives false, which maybeSaveScene passes on so that the pending open, close or
// quit is dropped.
bool LVXSceneComposer_mainWindow::showSaveSceneFileAsDialog() {
  const QString path = QFileDialog::getSaveFileName(this, tr("Save scene file as"), sceneFilePath_,
                                                    tr("LVX scene file") + " (*.lvx)");
  if (path.isEmpty()) return false;
  // addModel and importLogo store paths relative to the scene directory, so the same text saved
  // elsewhere would point to other files.
  if (!sameDirectory(QFileInfo(path).absolutePath(), scene_.sceneDirectory)) {
    lvx::master::showErrorBox(
        this, tr("Invalid directory. Scene file must be saved in the input scene directory"));
    return false;
  }
  // scene_ does not follow the widgets as they are edited; without this copy the file would hold
  // the values from the last synchronisation.
  updateSceneFromPanels();
  QString error;
  if (!scene_.save(path, &error)) {
    lvx::master::showErrorBox(this, tr("Could not save scene file."), error);
    return false;
  }
  sceneFilePath_ = QFileInfo(path).absoluteFilePath();
  modified_ = false;
  updateWindowTitle();
  return true;
}

void LVXSceneComposer_mainWindow::closeSceneFile() {
  if (!maybeSaveScene()) return;
  scene_.clear();
  updatePanelsFromScene();
  // Emptying the panels fires change signals as well, so the flag is reset after that and before
  // the title is rebuilt.
  modified_ = false;
  sceneFilePath_.clear();
  updateWindowTitle();
}

// True means the caller may go on and discard the current scene: nothing is open, nothing was
// edited, the user answered No, or Yes led to a completed save. Cancel gives false.
bool LVXSceneComposer_mainWindow::maybeSaveScene() {
  if (!scene_.isOpen || !modified_) return true;
  const auto answer = QMessageBox::warning(
      this, tr("Warning"),
      tr("The scene file '%1' has been modified.\nDo you want to save your changes?")
          .arg(QFileInfo(sceneFilePath_).fileName()),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Yes) return showSaveSceneFileAsDialog();
  return answer == QMessageBox::No;
}

void LVXSceneComposer_mainWindow::closeEvent(QCloseEvent* event) {
  if (maybeSaveScene()) {
    event->accept();
  } else {
    // Ignoring the event keeps the window open, and the edits with it.
    event->ignore();
  }
}

void LVXSceneComposer_mainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LVXSceneComposer_mainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LVXSceneComposer_mainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // childAt returns the innermost widget. Over the model list that is the list's viewport, so the
  // test below compares its parent, while the logo label is compared directly.
  QWidget* target = childAt(event->pos());
  if (target && target->parentWidget() == m_pwListModels && scene_.isOpen) {
    QStringList paths;
    for (const QUrl& url : urls) paths << url.toLocalFile();
    QString errors;
    if (!addModels(paths, errors)) {
      lvx::master::showErrorBox(this, tr("Failed to add model"), errors);
    }
    // Set even after an error, because addModels may have added some of the dropped files before
    // or after the refused one.
    markModified();
  } else if (target == m_plblLogo && scene_.isOpen && !urls.isEmpty()) {
    importLogo(urls.first().toLocalFile());
  } else if (!urls.isEmpty()) {
    // Also reached by a drop on the list or the logo while no scene is open. Of several files only
    // the first is opened.
    openSceneFile(urls.first().toLocalFile());
  } else {
    // Without URLs the drop is left unaccepted.
    return;
  }
  event->acceptProposedAction();
}

// The model list.

bool LVXSceneComposer_mainWindow::addModel(const QString& path, QString& error) {
  // Puts the model in the list widget only; scene_.models gets it at the next
  // updateSceneFromPanels. Refused files leave the list untouched and set `error`. The caller
  // marks the scene modified, once for a whole batch.
  if (!scene_.isInSceneDirectory(path)) {
    error = tr("Could not add model file '%1'. File is outside scene directory").arg(path);
    return false;
  }
  const QString relative = QDir(scene_.sceneDirectory).relativeFilePath(path);
  if (LVXScene::isSceneFile(path)) {
    error = tr("Could not add model file '%1'. Sub-scenes are not supported.").arg(path);
    return false;
  }
  m_pwListModels->addItem(relative);
  updateModelCount();
  m_pwListModels->scrollToBottom();
  if (isLocalPath(relative) && !QFileInfo::exists(scene_.absolutePath(relative))) {
    m_pFrameInaccessibleLocalModels->show();
  }
  return true;
}

// Goes on after a refusal, so one bad file does not hold back the rest. If two of three files are
// refused, the third is still added, `errors` holds two lines and the result is false.
bool LVXSceneComposer_mainWindow::addModels(const QStringList& paths, QString& errors) {
  bool all = true;
  for (const QString& path : paths) {
    QString error;
    if (!addModel(path, error)) all = false;
    if (!error.isEmpty()) errors += (errors.isEmpty() ? "" : "\n") + error;
  }
  return all;
}

void LVXSceneComposer_mainWindow::showAddModelDialog() {
  const QStringList filters{tr("Lumivox model") + QString(" (*.%1)").arg("lvx"),
                            tr("OpenSceneGraph Binary") + " (*.osgb)",
                            tr("Alias Wavefront") + " (*.obj)",
                            tr("Korvath model") + QString(" (*.%1)").arg("kvt"),
                            tr("Polygon file format") + " (*.ply)",
                            tr("All files") + " (*)"};
  // The dialog starts in the directory of the last opened scene, which suits addModel, as it
  // refuses files outside the scene directory.
  const QStringList paths =
      QFileDialog::getOpenFileNames(this, tr("Open file"), dialogDirectory_, filters.join(";;"));
  if (paths.isEmpty()) return;
  QString errors;
  if (!addModels(paths, errors)) lvx::master::showErrorBox(this, tr("Failed to add model"), errors);
  markModified();
}

void LVXSceneComposer_mainWindow::removeSelectedModels() {
  // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a separate
  // list of pointers, so the deletions do not disturb the loop.
  qDeleteAll(m_pwListModels->selectedItems());
  updateModelCount();
  markModified();
}

// To be called after each change in the number of rows, as no signal is linked to it. The Remove
// button depends on the list having rows, not on a selection.
void LVXSceneComposer_mainWindow::updateModelCount() {
  m_plblModelCount->setText(tr("%1 model(s)").arg(m_pwListModels->count()));
  m_ppbRemoveModel->setEnabled(m_pwListModels->count() > 0);
}

void LVXSceneComposer_mainWindow::selectAllTiles() {
  for (int i = 0; i < m_pwListModels->count(); ++i) m_pwListModels->item(i)->setSelected(true);
}

void LVXSceneComposer_mainWindow::unselectAllTiles() {
  for (int i = 0; i < m_pwListModels->count(); ++i) m_pwListModels->item(i)->setSelected(false);
}

void LVXSceneComposer_mainWindow::inverseSelection() {
  for (int i = 0; i < m_pwListModels->count(); ++i) {
    QListWidgetItem* item = m_pwListModels->item(i);
    item->setSelected(!item->isSelected());
  }
}

void LVXSceneComposer_mainWindow::saveSelection() {
  const QString proposed = uniqueSiblingPath(dialogDirectory_ + "/" + "selection.txt");
  const QString path = QFileDialog::getSaveFileName(this, tr("Save selection"), proposed,
                                                    tr("Selection file") + " (*.txt)");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    QMessageBox::warning(this, tr("Error"),
                         tr("Could not write file '%1'").arg(QFileInfo(path).fileName()));
    return;
  }
  QTextStream out(&file);
  for (int i = 0; i < m_pwListModels->count(); ++i) {
    if (m_pwListModels->item(i)->isSelected()) {
      // Just the base name is written, one per line, so "lod0/tile_12.osgb" is stored as
      // "tile_12". The directory and type are lost, which lets the selection be applied to the
      // same tiles in another format.
      out << baseName(m_pwListModels->item(i)->text()) << "\n";
    }
  }
}

void LVXSceneComposer_mainWindow::loadSelection() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Load selection"), dialogDirectory_,
                                                    tr("Selection file") + " (*.txt)");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QMessageBox::warning(this, tr("Error"),
                         tr("Could not open file '%1'").arg(QFileInfo(path).fileName()));
    return;
  }
  QStringList names;
  // Trimming removes stray blanks and carriage returns, which would otherwise keep a name from
  // matching.
  for (const QString& line : QTextStream(&file).readAll().split("\n")) names << line.trimmed();
  for (int i = 0; i < m_pwListModels->count(); ++i) {
    QListWidgetItem* item = m_pwListModels->item(i);
    // Replaces the current selection: rows not named in the file are unselected. Rows that share a
    // base name are selected together, so "tile_12" picks both "lod0/tile_12.osgb" and
    // "lod1/tile_12.lvx".
    item->setSelected(names.contains(baseName(item->text())));
  }
  m_pwListModels->setFocus();
}

void LVXSceneComposer_mainWindow::showModelListContextMenu(const QPoint& position) {
  if (m_pwListModels->count() == 0) return;
  QMenu menu(tr("Context menu"), this);
  menu.addAction(tr("Preview selection with Lumivox Viewer..."), this,
                 &LVXSceneComposer_mainWindow::previewSelectedModelsInViewer);
  menu.addSeparator();
  menu.addAction(tr("Remove selection"), this, &LVXSceneComposer_mainWindow::removeSelectedModels);
  menu.exec(m_pwListModels->mapToGlobal(position));
}

// A model counts as inaccessible only if its path is local, the file is absent and no URL base is
// set. The URL base is read from scene_, so text just typed in the panel counts only after
// updateSceneFromPanels.
bool LVXSceneComposer_mainWindow::isInaccessible(const QString& model) const {
  return scene_.urlBase.isEmpty() && isLocalPath(model) &&
         !QFileInfo::exists(scene_.absolutePath(model));
}

void LVXSceneComposer_mainWindow::checkInaccessibleLocalModels() {
  bool any = false;
  for (int i = 0; i < m_pwListModels->count(); ++i) {
    QListWidgetItem* item = m_pwListModels->item(i);
    if (isInaccessible(item->text())) {
      item->setForeground(Qt::red);
      any = true;
    }
  }
  // The frame holding the removal link is visible only if at least one row was found missing.
  m_pFrameInaccessibleLocalModels->setVisible(any);
}

void LVXSceneComposer_mainWindow::removeInaccessibleLocalModels() {
  // Runs from the last row up, because removing a row shifts the later ones down. Going forward
  // with rows 2 and 3 missing, removing 2 would move 3 into its place and the loop would step over
  // it.
  for (int i = m_pwListModels->count() - 1; i >= 0; --i) {
    // takeItem hands ownership to the caller, so the item has to be deleted here.
    if (isInaccessible(m_pwListModels->item(i)->text())) delete m_pwListModels->takeItem(i);
  }
  updateModelCount();
  checkInaccessibleLocalModels();
  markModified();
}

void LVXSceneComposer_mainWindow::previewInViewer() {
  // Lets the preview include edits not yet saved. The scene file is not written and modified_
  // stays as it is.
  updateSceneFromPanels();
  startViewer(this, scene_.viewerArguments(), scene_.sceneDirectory);
}

void LVXSceneComposer_mainWindow::previewSelectedModelsInViewer() {
  updateSceneFromPanels();
  QStringList selected;
  for (int i = 0; i < m_pwListModels->count(); ++i) {
    if (m_pwListModels->item(i)->isSelected()) selected << m_pwListModels->item(i)->text();
  }
  if (selected.isEmpty()) return;
  // The model list is narrowed in a copy, so scene_ keeps all its models. The other settings, such
  // as the title and height limits, go to the viewer unchanged.
  LVXScene copy = scene_;
  copy.models = selected;
  startViewer(this, copy.viewerArguments(), scene_.sceneDirectory);
}

// The panels.

void LVXSceneComposer_mainWindow::updatePanelsFromScene() {
  // Overwrites every panel with scene_, so widget edits not yet copied by updateSceneFromPanels
  // are lost.
  const bool open = scene_.isOpen;
  for (QAction* action : {actionSaveSceneFileAs, actionCloseSceneFile, actionEditCommandLine,
                          actionPreviewInViewer}) {
    action->setEnabled(open);
  }
  // An optimized copy is offered for two or more models, and not for a scene with instantLoading
  // set.
  actionSaveSceneOptimizedCopy->setEnabled(open && scene_.models.size() >= 2 &&
                                           !scene_.instantLoading);
  m_pwStackedCategories->setEnabled(open);

  m_pleTitle->setText(scene_.title);
  m_pleLogoFileName->setText(scene_.logo);
  m_pckRemoveLVXLogo->setChecked(scene_.removeLogo);
  // Setting the same text again emits no textChanged, yet a logo of the same name may be another
  // image in the new scene's directory. Hence the explicit refresh.
  updateLogoPreview();

  // The rows are rebuilt from scratch, which drops the selection and any red marks; the check
  // below sets the marks again.
  m_pwListModels->clear();
  m_pwListModels->addItems(scene_.models);
  updateModelCount();
  checkInaccessibleLocalModels();

  if (scene_.hasSrs) {
    m_pleSRS->setText(scene_.srs);
    // Shows the start of a long definition, where setText would leave the cursor at its end.
    m_pleSRS->setCursorPosition(0);
    const auto origin = threeNumbers(scene_.srsOrigin, QRegularExpression("\\s+"));
    // Six fixed decimals are for display: "652000 6862000 0" shows as "652000.000000
    // 6862000.000000 0.000000". updateSceneFromPanels does not read the two SRS fields, so neither
    // this rounding nor "Undefined" gets into the scene.
    m_pleSRSOrigin->setText(QString("%1 %2 %3")
                                .arg(origin[0], 0, 'f', 6)
                                .arg(origin[1], 0, 'f', 6)
                                .arg(origin[2], 0, 'f', 6));
  } else {
    m_pleSRS->setText(tr("Undefined"));
    m_pleSRSOrigin->setText(tr("Undefined"));
  }

  m_pFrameMotionConstraints->setEnabled(!scene_.motionConstraintsGiven);
  m_pckMinimumHeightConstraint->setChecked(scene_.minHeightEnabled);
  MinimumRow->setEnabled(scene_.minHeightEnabled);
  m_pspMinimumHeight->setValue(scene_.minHeight);
  m_pcbMinimumHeightMode->setCurrentIndex(scene_.minHeightRelative ? 1 : 0);
  m_pckMaximumHeightConstraint->setChecked(scene_.maxHeightEnabled);
  MaximumRow->setEnabled(scene_.maxHeightEnabled);
  m_pspMaximumHeight->setValue(scene_.maxHeight);
  m_pcbMaximumHeightMode->setCurrentIndex(scene_.maxHeightRelative ? 1 : 0);
  m_pckMaximumVerticalDeviationConstraint->setChecked(scene_.maxVerticalDeviationEnabled);
  MaximumVerticalDeviationRow->setEnabled(scene_.maxVerticalDeviationEnabled);
  m_pspMaximumVerticalDeviation->setValue(scene_.maxVerticalDeviation);
  (scene_.handNavigation ? m_prbHandMode : m_prbOrbitMode)->setChecked(true);
  m_pTextEditAdditionOptions->setPlainText(scene_.additionalOptions);

  // Without the link, so that the refresh keeps the scene's number of connections.
  disconnect(m_pgbWebDiffusion, &QGroupBox::toggled, this,
             &LVXSceneComposer_mainWindow::webDiffusionEnabled);
  // More than one connection is enough to switch the group on, even with an empty URL base: a
  // scene with dbThreads 4 and no URL opens with the box checked and 4 restored below.
  m_pgbWebDiffusion->setChecked(!scene_.urlBase.isEmpty() || scene_.dbThreads > 1);
  connect(m_pgbWebDiffusion, &QGroupBox::toggled, this,
          &LVXSceneComposer_mainWindow::webDiffusionEnabled);
  m_pleUrlBase->setText(scene_.urlBase);
  m_pspMaxNumConnections->setValue(scene_.dbThreads);
}

// The reverse of updatePanelsFromScene for what the panels can edit. Fields without an editable
// widget, such as srs, srsOrigin and sceneDirectory, keep their values. A setting added to one of
// the two methods needs its counterpart in the other, or it is lost on the way.
void LVXSceneComposer_mainWindow::updateSceneFromPanels() {
  scene_.title = m_pleTitle->text();
  scene_.logo = m_pleLogoFileName->text();
  scene_.removeLogo = m_pckRemoveLVXLogo->isChecked();
  scene_.minHeightEnabled = m_pckMinimumHeightConstraint->isChecked();
  scene_.minHeight = m_pspMinimumHeight->value();
  scene_.minHeightRelative = m_pcbMinimumHeightMode->currentIndex() == 1;
  scene_.maxHeightEnabled = m_pckMaximumHeightConstraint->isChecked();
  scene_.maxHeight = m_pspMaximumHeight->value();
  scene_.maxHeightRelative = m_pcbMaximumHeightMode->currentIndex() == 1;
  scene_.maxVerticalDeviationEnabled = m_pckMaximumVerticalDeviationConstraint->isChecked();
  scene_.maxVerticalDeviation = m_pspMaximumVerticalDeviation->value();
  scene_.handNavigation = m_prbHandMode->isChecked();
  // Unchecking the group empties the URL base in the scene but leaves the text in the field, so
  // checking it again before the next refresh brings the address back.
  scene_.urlBase = m_pgbWebDiffusion->isChecked() ? m_pleUrlBase->text() : QString();
  scene_.dbThreads = m_pspMaxNumConnections->value();
  scene_.additionalOptions = m_pTextEditAdditionOptions->toPlainText();
  // The list widget holds the current models and their order, so the scene's list is rebuilt and
  // not merged.
  scene_.models.clear();
  for (int i = 0; i < m_pwListModels->count(); ++i)
    scene_.models << m_pwListModels->item(i)->text();
}

void LVXSceneComposer_mainWindow::webDiffusionEnabled(bool on) {
  // The 1 matters: updatePanelsFromScene takes any dbThreads above 1 as a reason to check the
  // group, so a higher value left here would switch it back on at the next refresh.
  m_pspMaxNumConnections->setValue(on ? 8 : 1);
}

// The logo.

void LVXSceneComposer_mainWindow::showOpenLogoDialog() {
  const QStringList filters{tr("Supported image files") + " (*.png *.kvt)", "PNG file (*.png)",
                            "Korvath image file (*.kvt)", tr("All files") + " (*)"};
  const QString path = QFileDialog::getOpenFileName(this, tr("Choose logo file"), dialogDirectory_,
                                                    filters.join(";;"));
  if (!path.isEmpty()) importLogo(path);
}

// On success `path` is replaced by that of the new KVT file, placed in the scene directory itself
// and not beside the source. On failure, which includes empty and non-local paths and unreadable
// images, it is left unchanged.
bool LVXSceneComposer_mainWindow::convertLogoToKvt(QString& path) {
  if (path.isEmpty() || !isLocalPath(path)) return false;
  const QImage image = readLogoImage(path);
  if (image.isNull()) return false;
  const QString destination =
      uniqueSiblingPath(QDir(scene_.sceneDirectory).filePath(baseName(path) + ".kvt"));
  if (!writeLogoImage(image, destination)) return false;
  path = destination;
  return true;
}

void LVXSceneComposer_mainWindow::importLogo(const QString& chosen) {
  // Three cases follow. A non-local location is kept as it is, a KVT file already in the scene
  // directory is referred to by its relative path, and anything else is converted into that
  // directory. A KVT file from outside takes the last route too.
  QString path = scene_.absolutePath(chosen);
  QString logo;
  if (!isLocalPath(path)) {
    logo = path;
  } else if (scene_.isInSceneDirectory(path) && QFileInfo(path).suffix().toLower() == "kvt") {
    logo = QDir(scene_.sceneDirectory).relativeFilePath(path);
  } else {
    // Taken before the conversion, which replaces `path` with a file in the scene directory;
    // tested later, it could no longer tell the two messages apart.
    const bool inside = scene_.isInSceneDirectory(path);
    if (!convertLogoToKvt(path)) {
      lvx::master::showErrorBox(this, inside ? tr("Failed to convert logo in KVT format.")
                                             : tr("Failed to import logo."));
      return;
    }
    logo = QDir(scene_.sceneDirectory).relativeFilePath(path);
    lvx::master::showInformationBox(
        this, (inside ? tr("Logo image '%1' successfully created in KVT format.")
                      : tr("Logo image '%1' successfully imported in the scene directory."))
                  .arg(logo));
  }
  // A changed text runs logoLocationChanged, which refreshes the preview.
  m_pleLogoFileName->setText(logo);
  markModified();
}

void LVXSceneComposer_mainWindow::updateLogoPreview() {
  const QString logo = m_pleLogoFileName->text();
  // Image and size are cleared first, so the early returns below cannot leave those of the
  // previous logo on show.
  m_plblLogo->setPixmap(QPixmap());
  m_plblLogoInfo->clear();
  m_ppbRemoveLogo->setEnabled(!logo.isEmpty());
  if (logo.isEmpty()) {
    m_plblLogo->setText(tr("No logo"));
    return;
  }
  const QImage image = readLogoImage(scene_.absolutePath(logo));
  if (image.isNull()) {
    m_plblLogo->setText(tr("Preview not available"));
    return;
  }
  QImage shown = image;
  // Larger images shrink to fit 300 by 300 with their proportions kept, so 1200x400 is drawn at
  // 300x100. Smaller ones are not enlarged.
  if (image.width() > 300 || image.height() > 300) {
    shown = image.scaled(300, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  m_plblLogo->setPixmap(QPixmap::fromImage(shown));
  // Gives the size of the image itself, not of the reduced preview. arg() fills the lowest marker
  // first, so %2 takes the width and %3 the height.
  m_plblLogoInfo->setText(tr("Size:") + QString(" %2x%3").arg(image.width()).arg(image.height()));
}

// The argument is unused because updateLogoPreview reads the field itself. The image is read again
// at each change of the text, including while typing.
void LVXSceneComposer_mainWindow::logoLocationChanged(const QString&) {
  updateLogoPreview();
  markModified();
}

void LVXSceneComposer_mainWindow::removeLogo() {
  // Clears the reference only; the image file stays on disk. The change signal refreshes the
  // preview to "No logo".
  m_pleLogoFileName->clear();
  markModified();
}

// The coordinate system against the models' metadata.

void LVXSceneComposer_mainWindow::fixLocalIfNeeded() {
  // Nothing is asked if the scene has no coordinate system, or if metadata.xml is absent, cannot
  // be loaded or names no SRS: there is then nothing to compare.
  if (!scene_.hasSrs) return;
  KVT::ModelMetadata metadata;
  const std::filesystem::path file =
      std::filesystem::u8path(scene_.sceneDirectory.toStdString()) / "metadata.xml";
  if (!std::filesystem::exists(file)) return;
  if (!metadata.loadFromFile(file, false, "ModelMetadata") || !metadata.SRS) {
    return;
  }
  bool metadataRead = false, sceneRead = false;
  // The metadata separates its origin with commas and the scene with blanks, so "1,2,3" and "1.0
  // 2.0 3.0" are compared as numbers and agree.
  const auto metadataOrigin = threeNumbers(QString::fromStdString(metadata.SRSOrigin.value_or("")),
                                           QRegularExpression(","), &metadataRead);
  const auto sceneOrigin = threeNumbers(scene_.srsOrigin, QRegularExpression("\\s+"), &sceneRead);
  // Definitions must match as text, character for character, and origins exactly, with no
  // tolerance. An origin part that is not a number counts as a disagreement.
  const bool agree = QString::fromStdString(*metadata.SRS) == scene_.srs && metadataRead &&
                     sceneRead && metadataOrigin == sceneOrigin;
  if (agree) return;
  m_pwListCategories->setCurrentRow(2);
  const auto answer = QMessageBox::warning(
      this, kApplicationTitle,
      tr("A different coordinate system was found in the file 'metadata.xml'.\nIt is likely to "
         "cause an incorrect georeferencing.\nDo you want to update your scene according to the "
         "metadata?"),
      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) return;
  scene_.srs = QString::fromStdString(*metadata.SRS);
  scene_.srsOrigin = QString("%1 %2 %3")
                         .arg(metadataOrigin[0], 0, 'g', 10)
                         .arg(metadataOrigin[1], 0, 'g', 10)
                         .arg(metadataOrigin[2], 0, 'g', 10);
  // Copying the panels back first keeps their edits through the refresh that follows. It cannot
  // undo the new system, since the SRS fields are not read back.
  updateSceneFromPanels();
  updatePanelsFromScene();
  markModified();
  QMessageBox::information(this, kApplicationTitle,
                           tr("The scene coordinate system has been successfully updated."));
}

// Command line and About.

void LVXSceneComposer_mainWindow::showEditCommandLineDialog() {
  // Brings scene_ up to date so that the proposed text reflects the panels as they stand now.
  updateSceneFromPanels();
  QDialog dialog(this);
  dialog.setObjectName("editCommandLineDialog");
  dialog.resize(500, 400);
  dialog.setWindowTitle(tr("Edit command line"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QPlainTextEdit(scene_.commandLine(), &dialog);
  text->setObjectName("commandLineText");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                       Qt::Horizontal, &dialog);
  layout->addWidget(text);
  layout->addWidget(buttons);
  // The button box only emits signals; these links are what closes the dialog and sets the result
  // tested below.
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // After Cancel the text is dropped, and scene_ differs from before only by the panel values
  // copied above.
  if (dialog.exec() != QDialog::Accepted) return;
  const LVXScene::Result result =
      scene_.parseCommandLine(text->toPlainText(), scene_.sceneDirectory);
  // Has to follow the parsing: otherwise the next updateSceneFromPanels would write the old panel
  // values over the parsed ones.
  updatePanelsFromScene();
  markModified();
  if (!result.messages.isEmpty()) {
    showWarningBox(this, tr("Command line has been successfully parsed but some errors occured."),
                   result.messageText());
  }
}

void LVXSceneComposer_mainWindow::showAbout() {
  // The text is shown as rich text. Its ":/" image paths are looked up in the Qt resources built
  // into the program, not on disk, so renaming a resource means changing it here too.
  QMessageBox::about(
      this, tr("About %1").arg("Lumivox SceneComposer"),
      "<center><img src=\":/LVXSceneComposer/lvx.png\"/><br/><b>SceneComposer</b><br/>"
      "<b>v3.1.1.3788</b><hr/><img src=\":/LVXSceneComposer/logo.png\"/><br/>"
      "<a href=\"https://www.korvath.com\">www.korvath.com</a></center>");
}

void LVXSceneComposer_mainWindow::showSaveSceneOptimizedCopyDialog() {
  // The export works on the scene as last opened or copied from the panels.
  Dlg_saveSceneOptimizedCopy dialog(this, scene_, sceneFilePath_);
  // exec() returns once the dialog is closed, so it can live on the stack.
  dialog.exec();
}

}  // namespace lvx::scenecomposer
