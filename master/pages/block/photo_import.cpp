// Bringing image files into the photo set editor's block: the two add dialogs, drops on the
// photogroup table, folder listings, and the addition's progress and cancel. What an addition
// does to the block is the project model's.

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <string>

#include "core/identity.h"
#include "data/raw_file.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photo_addition.h"
#include "master/pages/block/photo_details.h"
#include "master/pages/block/photos_definition.h"
#include "master/toolkit/default_dirs.h"
#include "ui_w_photosDefinition.h"

namespace lvx::master {

namespace fs = std::filesystem;

// Judges by the name alone; the file is not opened. The suffix is lowercased first, so "IMG_1.JPG"
// matches "jpg", and raw formats are left to isRawExtension().
bool isImageFile(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  static const QStringList kSuffixes = {"jpg", "jpeg", "tif", "tiff", "png"};
  return kSuffixes.contains(suffix) || KVT::isRawExtension(suffix.toStdString());
}

// Lists a folder's own images first, by name without regard to case, then those of its subfolders
// in the same order. Mask files are left out here, as they would otherwise be handed on as photos.
// A missing folder gives an empty list, not an error.
QStringList listImageFiles(const QString& folder, bool recursive) {
  QStringList files;
  const QDir dir(folder);
  if (!dir.exists()) return files;
  for (const QFileInfo& entry : dir.entryInfoList(
           QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    if (isImageFile(entry.fileName()) &&
        !MasterKernel::isMaskFileName(fs::path(entry.fileName().toStdString())))
      files << entry.absoluteFilePath();
  if (!recursive) return files;
  // Links to folders are not followed: a link to an ancestor would never end.
  for (const QFileInfo& sub :
       dir.entryInfoList(QDir::Dirs | QDir::Readable | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                         QDir::Name | QDir::IgnoreCase))
    files << listImageFiles(sub.absoluteFilePath(), true);
  return files;
}

void W_photosDefinition::showAddPhotos() {
  if (!block_ || readOnly_) return;
  const QString filters =
      QStringList{tr("Image files") +
                      " (*.jpg *.jpeg *.tif *.tiff *.raw *.cr2 *.rw2 *.crw *.nef *.nrw *.3fr *.dng "
                      "*.arw *.JPG *.JPEG *.TIF *.TIFF *.RAW *.CR2 *.RW2 *.CRW *.NEF *.NRW *.3FR "
                      "*.DNG *.ARW)",
                  "JPEG (*.jpg *.jpeg *.JPG *.JPEG)", "TIFF (*.tif *.tiff *.TIF *.TIFF)",
                  "RAW (*.raw *.cr2 *.rw2 *.dng *.crw *.nef *.nrw *.3fr *.arw *.RAW *.CR2 *.RW2 "
                  "*.DNG *.CRW *.NEF *.NRW *.3FR *.ARW)",
                  tr("All files") + " (*)"}
          .join(";;");
  const QStringList files = QFileDialog::getOpenFileNames(
      this, tr("Add photos"), DefaultDirs::instance().photosDir, filters);
  if (files.isEmpty()) return;
  // Stored after the check for an empty choice, so a cancelled dialog keeps the last folder.
  // showAddPhotoDir() starts from the same value.
  DefaultDirs::instance().photosDir = QFileInfo(files.front()).absolutePath();
  addPhotos(files);
}

void W_photosDefinition::showAddPhotoDir() {
  if (!block_ || readOnly_) return;
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Open photo directory"),
                                                           DefaultDirs::instance().photosDir,
                                                           QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return;
  DefaultDirs::instance().photosDir = folder;
  bool recursive = false;
  // The question is asked only if there are subfolders; otherwise the plain listing is enough.
  // Cancel here ends the command, though the chosen folder is already remembered.
  if (!QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
    const auto answer =
        QMessageBox::question(this, QString(), tr("Do you want to include subdirectories?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton) return;
    recursive = answer == QMessageBox::Yes;
  }
  addPhotos(listImageFiles(folder, recursive));
}

// Accepts a drag with URLs anywhere over the widget. Whether the spot and the block allow the drop
// is decided in dropEvent().
void W_photosDefinition::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void W_photosDefinition::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void W_photosDefinition::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    QWidget::dropEvent(event);
    return;
  }
  QWidget* target = childAt(event->pos());
  // childAt() returns the deepest widget, which for a tree view is usually its viewport, so the
  // ancestor test is needed beside the direct comparison.
  const bool onPhotogroups = target && (target == ui_->pTreeViewPhotogroups ||
                                        ui_->pTreeViewPhotogroups->isAncestorOf(target));
  if (!onPhotogroups || !block_ || readOnly_) return;
  QStringList paths;
  // A dropped folder is listed with its subfolders, without a question. A dropped file is passed
  // on as it is, without isImageFile().
  for (const QUrl& url : event->mimeData()->urls()) {
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;  // not a local file
    if (QFileInfo(path).isDir())
      paths << listImageFiles(path, true);
    else
      paths << path;
  }
  addPhotos(paths);
  event->acceptProposedAction();
  QWidget::dropEvent(event);
}

// The common end of the two dialogs and the drop. They check readOnly_ first, since it is not
// tested here. An empty list returns before anything is reset, so the notes of the last addition
// stay.
std::vector<MasterKernel::Photo*> W_photosDefinition::addPhotos(const QStringList& paths) {
  if (paths.isEmpty() || !block_) return {};
  lastAdded_.photos.clear();
  // The reference is noted with the addition, because the global setting can change later while
  // the status list still has to name the one used.
  lastAdded_.altitudeOnEllipsoid = MasterKernel::gpsAltitudeAboveEllipsoid();
  skipped_.clear();
  std::vector<fs::path> files;
  files.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) files.push_back(path.toStdString());

  QProgressDialog progress(tr("Adding %1 photos...").arg(paths.size()), tr("Cancel"), 0,
                           paths.size(), this,
                           Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  progress.setWindowTitle(QString::fromLatin1(KVT::productName()));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(progressDelayMs_);
  progress.setValue(0);
  const MasterKernel::PhotoAdditionReport report =
      MasterKernel::addPhotos(*block_, files, [&](std::size_t step) {
        // On a modal progress dialog setValue() also processes events, and that is how a click on
        // Cancel gets through to wasCanceled(). Returning false stops the addition.
        progress.setValue(static_cast<int>(step));
        if (!progress.wasCanceled()) return true;
        // The rollback removes photos that the panels may still point at.
        details_->setPhotogroup(nullptr);
        photoModel_->clear();
        return false;
      });
  progress.setValue(paths.size());

  // A file already in its photogroup is left out silently, as before.
  for (const MasterKernel::SkippedPhotoFile& skipped : report.skipped)
    if (skipped.reason != MasterKernel::PhotoSkipReason::AlreadyInBlock)
      skipped_ << QString::fromStdString(skipped.path.string());
  if (report.cancelled) qWarning("adding photos canceled");
  lastAdded_.photos = report.gpsTagged;
  // skipped_ and lastAdded_ have to be set by now, as fillStatusList() reads them. The refill also
  // runs after a cancel, which has emptied the photo model.
  fillPhotogroups();
  activatePhotogroupItem(QModelIndex(), QModelIndex());
  fillStatusList();
  emit photosAdded();
  return report.added;
}

}  // namespace lvx::master
