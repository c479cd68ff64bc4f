// Bringing image files into the photo set editor's block: the two add dialogs, drops on the
// photogroup table, folder listings, masks, and the addition with its progress, cancel and
// rollback.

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
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "core/identity.h"
#include "data/raw_file.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "master/pages/photo_details.h"
#include "master/pages/photos_definition.h"
#include "master/toolkit/default_dirs.h"
#include "ui_w_photosDefinition.h"

namespace lvx::master {

namespace fs = std::filesystem;

// Judges by the extension alone, in any letter case, and does not open the file. A damaged or
// misnamed file therefore passes and is sorted out in addPhotos.
bool isImageFile(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  static const QStringList kSuffixes = {"jpg", "jpeg", "tif", "tiff", "png"};
  return kSuffixes.contains(suffix) || KVT::isRawExtension(suffix.toStdString());
}

// Keeps masks out of folder listings, since their tif extension would make them pass as photos.
// Both mask.tif for a whole folder and IMG_1_mask.tif for one photo count.
bool isMaskFileName(const QString& path) {
  const QString name = QFileInfo(path).fileName().toLower();
  return name == "mask.tif" || name.endsWith("_mask.tif");
}

// Returns absolute paths, a folder's own files first and then each subfolder in turn, both sorted
// without regard to case. A folder that does not exist gives an empty list. Links to files are
// listed, unlike links to folders.
QStringList listImageFiles(const QString& folder, bool recursive) {
  QStringList files;
  const QDir dir(folder);
  if (!dir.exists()) return files;
  for (const QFileInfo& entry : dir.entryInfoList(
           QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    if (isImageFile(entry.fileName()) && !isMaskFileName(entry.fileName()))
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
  // Extensions are given in both cases because a file dialog may match them case-sensitively. The
  // last filter admits any file, so addPhotos cannot assume that it receives images.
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
  // An empty list means that the dialog was cancelled; the remembered folder then stays as it was.
  if (files.isEmpty()) return;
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
  // The question is put only when there is a subfolder to include. Closing the box without a
  // choice counts as cancelling the whole addition.
  if (!QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
    const auto answer =
        QMessageBox::question(this, QString(), tr("Do you want to include subdirectories?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel || answer == QMessageBox::NoButton) return;
    recursive = answer == QMessageBox::Yes;
  }
  // The listing may be empty, in which case addPhotos returns at once and nothing changes.
  addPhotos(listImageFiles(folder, recursive));
}

// Accepts any drag with URLs over the whole editor; the target and the read-only state are judged
// only at the drop.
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
  // childAt returns the innermost widget, for a table usually its viewport and not the tree view,
  // so ancestors have to be considered too.
  QWidget* target = childAt(event->pos());
  const bool onPhotogroups = target && (target == ui_->pTreeViewPhotogroups ||
                                        ui_->pTreeViewPhotogroups->isAncestorOf(target));
  if (!onPhotogroups || !block_ || readOnly_) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;  // not a local file
    // A folder is expanded with its subfolders and filtered by name, while a single file is passed
    // on as it is and left to the checks in addPhotos.
    if (QFileInfo(path).isDir())
      paths << listImageFiles(path, true);
    else
      paths << path;
  }
  addPhotos(paths);
  event->acceptProposedAction();
  QWidget::dropEvent(event);
}

// Adds the files one by one and returns the new photos in the order of the paths; they stay owned
// by the block's photogroups. Duplicates are passed over silently, unreadable files go to
// skipped_. On cancel the photos of this call are taken out again and the result is empty.
std::vector<MasterKernel::Photo*> W_photosDefinition::addPhotos(const QStringList& paths) {
  std::vector<MasterKernel::Photo*> added;
  // Leaves before the reset below, so an empty call keeps the last added photos and the skipped
  // files of the previous addition.
  if (paths.isEmpty() || !block_) return added;
  lastAdded_.photos.clear();
  // Remembers which reference these photos are read with, as the global setting may change later
  // while their positions stay.
  lastAdded_.altitudeOnEllipsoid = MasterKernel::gpsAltitudeAboveEllipsoid();
  skipped_.clear();
  // Taken before the loop, which may raise the level, so that a cancel can restore it.
  const MasterKernel::PositioningLevel levelBefore = block_->positioningLevel();
  auto& photogroups = block_->photogroups();
  // The mask files of each folder, listed once for all its photos rather than looked up twice
  // per photo.
  std::map<fs::path, std::set<std::string>> masksByFolder;
  // Returns a reference into the map, which stays valid because inserting into a std::map does not
  // move its other elements. A folder without masks is remembered with an empty set and not read
  // again. A folder that cannot be read raises no exception and yields what was found so far.
  const auto masksIn = [&masksByFolder](const fs::path& folder) -> const std::set<std::string>& {
    auto found = masksByFolder.find(folder);
    if (found != masksByFolder.end()) return found->second;
    std::set<std::string>& masks = masksByFolder[folder];
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      const bool maskName = name == "mask.tif" ||
                            (name.size() > 9 && name.compare(name.size() - 9, 9, "_mask.tif") == 0);
      std::error_code typeError;
      if (maskName && it->is_regular_file(typeError)) masks.insert(name);
    }
    return masks;
  };

  QProgressDialog progress(tr("Adding %1 photos...").arg(paths.size()), tr("Cancel"), 0,
                           paths.size(), this,
                           Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  progress.setWindowTitle(QString::fromLatin1(KVT::productName()));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(progressDelayMs_);
  progress.setValue(0);
  bool cancelled = false;
  for (int j = 1; j <= paths.size(); ++j) {
    // Set before file j is handled. With a modal dialog this call also processes pending events,
    // which lets a click on Cancel arrive; on a cancel at j = 3 the first two files have been
    // dealt with.
    progress.setValue(j);
    if (progress.wasCanceled()) {
      cancelled = true;
      break;
    }
    const QString& path = paths[j - 1];
    const fs::path file = path.toStdString();
    std::error_code error;
    // Only regular files are read: a device or a pipe could block the reader.
    if (path.isEmpty() || !fs::is_regular_file(file, error)) {
      skipped_ << path;
      continue;
    }
    MasterKernel::Photo* photo = nullptr;
    try {
      // Three outcomes: a new photo, null for one that is already there, or an exception, which
      // costs only this file and not the whole import.
      photo = photogroups.addPhoto(file);
    } catch (const std::exception&) {
      photo = nullptr;
      skipped_ << path;
      continue;
    }
    if (!photo) continue;  // already in its photogroup
    if (!photo->imageDimensions) {
      // Not an image the readers understand: it must not found a photogroup without size.
      std::set<const MasterKernel::Photo*> unreadable{photo};
      photogroups.removePhotos(unreadable);
      photogroups.removeEmptyPhotogroups();
      skipped_ << path;
      continue;
    }
    // GPS tags give the photo its position, read with the altitude reference in force.
    if (photo->hasGPSTags() && !photo->poseCenter) photo->setPoseCenterFromGPS();
    // GPS raises the block to Georeferenced but does not lower one that is already Absolute.
    if (photo->poseCenter && block_->positioningLevel() != MasterKernel::PositioningLevel::Absolute)
      block_->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
    if (photo->hasGPSTags()) lastAdded_.photos.push_back(photo);
    const fs::path folder = photo->imagePath.parent_path();
    const std::set<std::string>& masks = masksIn(folder);
    // The photo's own mask comes before the folder's: for IMG_7.jpg first IMG_7_mask.tif, then
    // mask.tif. The first name present ends the search, even if setMaskPath then does not take the
    // file because of its size.
    for (const std::string& mask :
         {photo->imagePath.stem().string() + "_mask.tif", std::string("mask.tif")}) {
      if (masks.count(mask)) {
        photo->setMaskPath(folder / mask, true);
        break;
      }
    }
    added.push_back(photo);
  }
  progress.setValue(paths.size());

  if (cancelled) {
    // Holds only photos added by this call, so those from earlier additions stay in the block.
    std::set<const MasterKernel::Photo*> rollback(added.begin(), added.end());
    // The details panel and the photo table are emptied before the removal, so that neither still
    // refers to a photo that is about to go.
    details_->setPhotogroup(nullptr);
    photoModel_->clear();
    photogroups.removePhotos(rollback);
    photogroups.removeEmptyPhotogroups();
    block_->setPositioningLevel(levelBefore);
    qWarning("adding photos canceled");
    // These are plain pointers to photos just removed; the status list and the GPS reference
    // dialog must not meet them.
    lastAdded_.photos.clear();
    added.clear();
  }
  // Runs after a cancel as well, since the tables have to be rebuilt from the block either way.
  // The invalid indexes that follow leave no photogroup active.
  fillPhotogroups();
  activatePhotogroupItem(QModelIndex(), QModelIndex());
  fillStatusList();
  // Sent last, when block, tables and status list agree again, and also when nothing was added or
  // the import was cancelled.
  emit photosAdded();
  return added;
}

}  // namespace lvx::master
