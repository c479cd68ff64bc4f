#pragma once

// The Photos tab of the block page: the block's photogroups and the photos of the current one in
// two tables, the details panel beside them, and the status list of what stands in the way of a
// good aerotriangulation. Photos are added, removed, ungrouped and their photogroups edited in
// place; the editor changes the kernel objects directly and never saves the block.

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class QIcon;
class QStandardItemModel;

namespace MasterKernel {
class Block;
class Photo;
class Photogroup;
enum class PositioningLevel;
}  // namespace MasterKernel

namespace Ui {
class w_photosDefinition;
}  // namespace Ui

namespace lvx::master {

class W_photoDetails;

// The item data role under which every cell keeps its row's kernel object.
constexpr int kKernelObjectRole = Qt::UserRole + 1;

// The photos of the last addition that carry GPS tags, and the altitude reference they were read
// with (true: WGS 84 ellipsoid, false: sea level).
struct LastAddedPhotos {
  bool altitudeOnEllipsoid = false;
  std::vector<MasterKernel::Photo*> photos;
};

// Image files by suffix (letter case aside): JPEG, TIFF, PNG and the camera raw formats.
bool isImageFile(const QString& path);
// The folder's image files that are not masks, sorted by name ignoring case, then with
// `recursive` those of each subfolder in turn. Hidden entries and symbolic links to folders are
// not followed, so that a link loop ends.
QStringList listImageFiles(const QString& folder, bool recursive);
// The link of a request for a camera missing from the database: a "mailto:" address with the
// subject and the body percent-encoded.
QString cameraRequestLink(const QString& make, const QString& model);

class W_photosDefinition : public QWidget {
  Q_OBJECT

 public:
  explicit W_photosDefinition(QWidget* parent = nullptr);
  ~W_photosDefinition() override;

  void setBlock(MasterKernel::Block* block);
  MasterKernel::Block* block() const { return block_; }
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return readOnly_; }
  void refresh();
  void markOutdated();
  bool isOutdated() const { return outdated_; }
  MasterKernel::Photo* currentPhoto() const;
  void selectPhoto(MasterKernel::Photo* photo);
  void selectPhotogroup(MasterKernel::Photogroup* photogroup);
  // Adds image files to the block through the project model's addition, with a progress dialog
  // that can stop it; returns the photos added.
  std::vector<MasterKernel::Photo*> addPhotos(const QStringList& paths);
  void removePhotogroupsAndPhotos(const std::set<MasterKernel::Photogroup*>& photogroups,
                                  const std::vector<MasterKernel::Photo*>& photos);

  W_photoDetails* details() const { return details_; }
  const LastAddedPhotos& lastAddedPhotos() const { return lastAdded_; }
  QStandardItemModel* photogroupModel() const { return photogroupModel_; }
  QStandardItemModel* photoModel() const { return photoModel_; }
  Ui::w_photosDefinition& form() const { return *ui_; }
  // How long an addition runs before its progress dialog shows (1000 ms); tests shorten it.
  void setProgressDelay(int milliseconds) { progressDelayMs_ = milliseconds; }
  // The files the last addition skipped because they are no readable image (a file already in the
  // block is left out silently).
  const QStringList& skippedFiles() const { return skipped_; }

 signals:
  void photosChanged();
  void photosAdded();
  void photosRemoved();

 public slots:
  void showAddPhotos();
  void showAddPhotoDir();
  void showPhotogroupInfo();
  void removeSelectedPhotogroupsAndPhotos();
  void activatePhotogroupItem(const QModelIndex& current, const QModelIndex& previous);
  void activatePhotoItem(const QModelIndex& current, const QModelIndex& previous);
  void photogroupsDataChanged(const QModelIndex& first, const QModelIndex& last);
  void openPhoto();
  void checkImageFiles();
  void downsampleImages();
  void photogroupsContextMenu(const QPoint& position);
  void photosContextMenu(const QPoint& position);
  void acceptPhotoDetails();
  void ungroup();
  void modifyGPSAltitudeReference();
  void removePhotos(const std::set<MasterKernel::Photo*>& photos);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void updateView();
  void fillPhotogroups();
  void fillPhotos(MasterKernel::Photogroup* photogroup);
  void fillStatusList();
  void connectPhotogroupSelection();
  void applyPhotogroupEdit(std::int32_t id, int column, const QString& text);
  std::vector<MasterKernel::Photogroup*> selectedPhotogroups() const;
  std::vector<MasterKernel::Photo*> selectedPhotos() const;
  void addStatusEntry(const QString& icon, const QString& text, bool error = false);
  void addStatusLabel(const QString& icon, const QString& html, bool externalLinks);
  // The picture of a resource path, made once: the tables and the list take the same few
  // pictures at every rebuild.
  static const QIcon& resourceIcon(const QString& path);

  std::unique_ptr<Ui::w_photosDefinition> ui_;
  W_photoDetails* details_ = nullptr;
  MasterKernel::Block* block_ = nullptr;
  QStandardItemModel* photogroupModel_ = nullptr;
  QStandardItemModel* photoModel_ = nullptr;
  bool readOnly_ = false;
  bool outdated_ = false;
  LastAddedPhotos lastAdded_;
  QStringList skipped_;
  int progressDelayMs_ = 1000;
};

}  // namespace lvx::master
