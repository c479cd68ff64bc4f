/*
 * Keeps two item models, a details panel and a status list in step with the kernel objects of one
 * block. The cells hold raw pointers to photogroups and photos, so tables and panel have to be
 * emptied or rebuilt when those objects go away. A new current photogroup refills the photo table
 * and the panel; a new current photo goes to the panel and takes the current mark off the
 * photogroup table. Removal, ungrouping and in-place edits share one path: change the kernel
 * objects, then call fillPhotogroups, activatePhotogroupItem with an invalid index and
 * fillStatusList, then emit a signal.
 */
#include "master/pages/block/photos_definition.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "kernel/project/block.h"
#include "kernel/project/control_points.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/pages/block/check_image_files_dialog.h"
#include "master/pages/block/downsample_dialog.h"
#include "master/pages/block/photo_details.h"
#include "master/pages/block/photo_fields.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"
#include "ui_w_photosDefinition.h"

namespace lvx::master {

namespace {

// White backs the cells that can be edited and grey the fixed ones; in read-only mode the editable
// columns turn grey too. Light red is the text colour of a length that is missing and needed.
const QColor kWhite("#FFFFFF");
const QColor kGrey("#E0E0E0");
const QColor kDarkGrey("#686868");
const QColor kLightRed("#FF9595");

// The pointer travels as void*, which carries no type: T must be exactly the type the row was
// filled with, Photogroup for the photogroup table and Photo for the photo table. An invalid index
// gives null, so callers can pass a current index without testing it.
template <typename T>
T* objectOf(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  return static_cast<T*>(index.data(kKernelObjectRole).value<void*>());
}

// A null foreground keeps the view's default text colour. The item has no owner until its row is
// appended to a model, which then deletes it.
QStandardItem* cell(const QString& text, void* object, bool editable, const QColor& background,
                    const QColor* foreground = nullptr) {
  auto* item = new QStandardItem(text);
  item->setData(QVariant::fromValue(object), kKernelObjectRole);
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (editable) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  item->setBackground(background);
  if (foreground) item->setForeground(*foreground);
  return item;
}

// A free function has no tr() of its own, so it borrows the widget's translation context. The text
// ends in the same translated "mm" that applyPhotogroupEdit hands to readPositiveLength when the
// cell is edited.
QString lengthCell(const std::optional<double>& value) {
  return value ? sixDigits(*value) + " " + W_photosDefinition::tr("mm")
               : W_photosDefinition::tr("undefined");
}

// Without a block or a parent project the answer is false, so the warning stays off.
bool warnNonUNC(const MasterKernel::Block* block) {
  const MasterKernel::Project* project = block ? block->parentProject() : nullptr;
  return project && project->warnNonUNCPathEnabled;
}

}  // namespace

W_photosDefinition::W_photosDefinition(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::w_photosDefinition>()) {
  ui_->setupUi(this);
  setAcceptDrops(true);
  photogroupModel_ = new QStandardItemModel(this);
  photoModel_ = new QStandardItemModel(this);
  // setModel gives the view a new selection model, so both models must be in place before the
  // selection signals are connected further down; a connection made earlier would hang on the
  // replaced object.
  ui_->pTreeViewPhotogroups->setModel(photogroupModel_);
  ui_->pTreeViewPhotos->setModel(photoModel_);

  auto* layout = new QVBoxLayout(ui_->pFramePhotoDetails);
  layout->setContentsMargins(0, 0, 0, 0);
  details_ = new W_photoDetails(ui_->pFramePhotoDetails);
  layout->addWidget(details_);
  details_->setPhotogroup(nullptr);
  connect(details_, &W_photoDetails::fieldsEdited, this, &W_photosDefinition::acceptPhotoDetails);

  ui_->pSplitterTableDetails->setSizes({650, 295});
  ui_->pSplitterTablesWarning->setSizes({550, 150});

  connect(ui_->ppbAddPhotos, &QPushButton::clicked, this, &W_photosDefinition::showAddPhotos);
  connect(ui_->ppbAddPhotoDir, &QPushButton::clicked, this, &W_photosDefinition::showAddPhotoDir);
  connect(ui_->lblPhotogroupsInfo, &QLabel::linkActivated, this,
          &W_photosDefinition::showPhotogroupInfo);
  connect(ui_->ppbRemovePhotos, &QPushButton::clicked, this,
          &W_photosDefinition::removeSelectedPhotogroupsAndPhotos);
  connectPhotogroupSelection();
  connect(ui_->pTreeViewPhotos->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &W_photosDefinition::activatePhotoItem);
  connect(photogroupModel_, &QStandardItemModel::dataChanged, this,
          &W_photosDefinition::photogroupsDataChanged);
  connect(ui_->ppbCheckImageFiles, &QPushButton::clicked, this,
          &W_photosDefinition::checkImageFiles);
  connect(ui_->ppbDownsamplePhotos, &QPushButton::clicked, this,
          &W_photosDefinition::downsampleImages);
  connect(ui_->pTreeViewPhotogroups, &QWidget::customContextMenuRequested, this,
          &W_photosDefinition::photogroupsContextMenu);
  connect(ui_->pTreeViewPhotos, &QWidget::customContextMenuRequested, this,
          &W_photosDefinition::photosContextMenu);

  details_->setReadOnly(false);
  updateView();
}

W_photosDefinition::~W_photosDefinition() = default;

void W_photosDefinition::connectPhotogroupSelection() {
  connect(ui_->pTreeViewPhotogroups->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &W_photosDefinition::activatePhotogroupItem);
}

// Also serves to reload the same block: the tables and the panel are rebuilt, but the notes on the
// last addition survive because the pointer has not changed.
void W_photosDefinition::setBlock(MasterKernel::Block* block) {
  // What the last addition noted belongs to the block it added to.
  if (block != block_) {
    lastAdded_.photos.clear();
    skipped_.clear();
  }
  block_ = block;
  // The panel lets go of its photogroup before it gets the new block, so it does not keep a group
  // of the former one.
  details_->setPhotogroup(nullptr);
  details_->setBlock(block);
  updateView();
  outdated_ = false;
}

// Item flags, backgrounds and the marked headers are decided while the tables are filled, so a
// change of mode needs a full rebuild.
void W_photosDefinition::setReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  details_->setReadOnly(readOnly);
  updateView();
}

void W_photosDefinition::refresh() { setBlock(block_); }

// Only sets the flag and forgets the noted photos. The tables keep their rows, and the object
// pointers in them, until setBlock or refresh runs.
void W_photosDefinition::markOutdated() {
  lastAdded_.photos.clear();
  outdated_ = true;
}

// The reference points into the hash, and a later call with a new path may insert and move the
// entries: use it before asking for another picture.
const QIcon& W_photosDefinition::resourceIcon(const QString& path) {
  static QHash<QString, QIcon> icons;  // used on the GUI thread only
  auto found = icons.find(path);
  if (found == icons.end()) found = icons.insert(path, QIcon(path));
  return *found;
}

void W_photosDefinition::updateView() {
  const bool editable = block_ && !readOnly_;
  // This has to come before activatePhotogroupItem below, which switches the Remove button off
  // again because no row is current after the rebuild. In the other order the button would stay
  // enabled with nothing to remove.
  for (QPushButton* button :
       {ui_->ppbAddPhotos, ui_->ppbAddPhotoDir, ui_->ppbRemovePhotos, ui_->ppbDownsamplePhotos})
    button->setEnabled(editable);
  fillPhotogroups();
  // Clearing a model resets its selection model without emitting currentChanged, so the slot is
  // called by hand to empty the panel and the photo table.
  activatePhotogroupItem(QModelIndex(), QModelIndex());
  fillStatusList();
}

void W_photosDefinition::fillPhotogroups() {
  // clear() takes the header items and the columns with it, which is why labels, header marks and
  // column widths are set anew at each fill.
  photogroupModel_->clear();
  photogroupModel_->setHorizontalHeaderLabels(
      {tr("Photogroup"), tr("Status"), tr("No. of photos"), tr("Main component"), tr("Camera"),
       tr("Sensor size"), tr("Focal length"), tr("35 mm eq.")});
  if (!readOnly_) {
    // These are the columns whose cells are made editable below and the ones applyPhotogroupEdit
    // handles by number: name, sensor size and focal length. Keep the three places in step when a
    // column moves.
    for (int column : {0, 5, 6}) {
      auto* header =
          new QStandardItem(resourceIcon(":/LVXMaster/editable10.png"),
                            photogroupModel_->headerData(column, Qt::Horizontal).toString());
      QFont font = header->font();
      font.setWeight(75);
      header->setFont(font);
      if (column == 5) header->setToolTip(tr("Sensor's largest dimension in mm"));
      photogroupModel_->setHorizontalHeaderItem(column, header);
    }
  }
  ui_->pTreeViewPhotogroups->setColumnWidth(0, 110);
  for (int column = 1; column < 8; ++column) ui_->pTreeViewPhotogroups->setColumnWidth(column, 90);

  if (!block_) {
    ui_->plblPhotogroupsSummary->clear();
    ui_->plblCheckImageFiles->hide();
    ui_->ppbCheckImageFiles->setEnabled(false);
    return;
  }
  const bool warnUNC = warnNonUNC(block_);
  const QColor editableBackground = readOnly_ ? kGrey : kWhite;
  for (const auto& owned : block_->photogroups().list()) {
    MasterKernel::Photogroup* group = owned.get();
    const QString name = QString::fromStdString(group->displayName());
    QList<QStandardItem*> row;
    auto* nameCell = cell(name, group, !readOnly_, editableBackground);
    nameCell->setToolTip(group->description.empty()
                             ? name
                             : name + "\n" + QString::fromStdString(group->description));
    row << nameCell;

    int warnings = group->warningFlags();
    // Clears this one bit only, so a photogroup with another warning as well still gets the
    // warning icon.
    if (!warnUNC) warnings &= ~MasterKernel::kWarningNonNetworkPath;
    const std::size_t count = group->photos().size();
    const std::size_t inMain = group->photoCountInComponent(1);
    // The first condition that holds wins: no focal length, then warnings, then photos outside
    // component 1. With a focal length and no warnings, 8 of 10 photos in component 1 give the
    // obsolete icon and 10 of 10 the valid one. An empty photogroup also ends as valid, since 0 is
    // not less than 0.
    QString status = ":/LVXMaster/valid.png";
    if (!group->hasFocalLength())
      status = ":/LVXMaster/error.png";
    else if (warnings != 0)
      status = ":/LVXMaster/warning.png";
    else if (inMain < count)
      status = ":/LVXMaster/obsolete.png";
    auto* statusCell = cell(QString(), group, false, kGrey, &kDarkGrey);
    statusCell->setIcon(resourceIcon(status));
    row << statusCell;
    row << cell(tr("%1 photo(s)").arg(count), group, false, kGrey, &kDarkGrey);
    row << cell(tr("%1/%2 photo(s)").arg(inMain).arg(count), group, false, kGrey, &kDarkGrey);
    const QString camera = QString::fromStdString(group->exifSummary.cameraName());
    auto* cameraCell = cell(camera, group, false, kGrey, &kDarkGrey);
    cameraCell->setToolTip(camera);
    row << cameraCell;
    auto* sensorCell = cell(lengthCell(group->sensorSize), group, !readOnly_, editableBackground);
    sensorCell->setToolTip(tr("Sensor's largest dimension in mm"));
    // A missing sensor size turns red only when the focal length is missing too, whereas a missing
    // focal length turns red by itself.
    if (!group->hasFocalLength() && !group->hasSensorSize()) sensorCell->setForeground(kLightRed);
    row << sensorCell;
    auto* focalCell = cell(lengthCell(group->focalLength), group, !readOnly_, editableBackground);
    if (!group->hasFocalLength()) focalCell->setForeground(kLightRed);
    row << focalCell;
    const std::optional<double> eq = group->focalLength35mmEq();
    row << cell(eq ? sixDigits(*eq) + tr("mm") : QString(), group, false, kGrey, &kDarkGrey);
    // The cells are finished before they join the model, so setting them up raises no dataChanged
    // and cannot be taken for a user's edit.
    photogroupModel_->appendRow(row);
  }

  const auto& photogroups = block_->photogroups();
  QString summary = tr("%1 photo(s), %2 photogroup(s)")
                        .arg(photogroups.numPhotos())
                        .arg(photogroups.list().size());
  if (photogroups.componentCount() > 1)
    summary += ", " + tr("%1 components").arg(photogroups.componentCount());
  summary += QString(", %1").arg(pixelCountText(*block_));
  ui_->plblPhotogroupsSummary->setText(summary);
  const bool hasPhotos = photogroups.numPhotos() > 0;
  ui_->plblCheckImageFiles->setVisible(hasPhotos);
  ui_->ppbCheckImageFiles->setEnabled(hasPhotos);
}

// Null leaves an empty table with its headers. The clear() does not emit currentChanged, so
// refilling does not run activatePhotoItem and the panel keeps what the caller put there.
void W_photosDefinition::fillPhotos(MasterKernel::Photogroup* photogroup) {
  photoModel_->clear();
  photoModel_->setHorizontalHeaderLabels(
      {tr("Photo"), tr("Position"), tr("Rotation"), tr("Component")});
  const int widths[] = {110, 90, 90, 90};
  for (int column = 0; column < 4; ++column)
    ui_->pTreeViewPhotos->setColumnWidth(column, widths[column]);
  if (!photogroup) return;
  // The reference stays good through the loop because nothing in it calls resourceIcon again.
  const QIcon& valid = resourceIcon(":/LVXMaster/valid.png");
  for (const auto& owned : photogroup->photos()) {
    MasterKernel::Photo* photo = owned.get();
    QList<QStandardItem*> row;
    const QString name = QFileInfo(QString::fromStdString(photo->imagePath.string())).fileName();
    auto* nameCell = cell(name, photo, false, kGrey);
    nameCell->setToolTip(name);
    row << nameCell;
    auto* position = cell(photo->poseCenter ? QString() : "?", photo, false, kGrey, &kDarkGrey);
    if (photo->poseCenter) position->setIcon(valid);
    row << position;
    auto* rotation =
        cell(photo->hasCompletePose() ? QString() : "?", photo, false, kGrey, &kDarkGrey);
    if (photo->hasCompletePose()) rotation->setIcon(valid);
    row << rotation;
    auto* component =
        cell(photo->component != 0 ? tr("Main") : tr("None"), photo, false, kGrey, &kDarkGrey);
    if (photo->component == 1) component->setIcon(valid);
    row << component;
    photoModel_->appendRow(row);
  }
}

// Serves both as the slot for a new current row and, with an invalid index, as the way to empty
// the panel and the photo table and to disable removal.
void W_photosDefinition::activatePhotogroupItem(const QModelIndex& current, const QModelIndex&) {
  MasterKernel::Photogroup* photogroup = objectOf<MasterKernel::Photogroup>(current);
  details_->setPhotogroup(photogroup);
  fillPhotos(photogroup);
  ui_->ppbRemovePhotos->setEnabled(photogroup && !readOnly_);
}

// Keeps at most one of the two tables with a current row, so that the panel shows either a photo
// or a photogroup.
void W_photosDefinition::activatePhotoItem(const QModelIndex& current, const QModelIndex&) {
  MasterKernel::Photo* photo = objectOf<MasterKernel::Photo>(current);
  {
    // The photo table stays as it is.
    disconnect(ui_->pTreeViewPhotogroups->selectionModel(), &QItemSelectionModel::currentChanged,
               this, &W_photosDefinition::activatePhotogroupItem);
    // With the slot still connected, this invalid index would reach activatePhotogroupItem and
    // empty the very table the photo was picked in. NoUpdate moves only the current mark: the
    // photogroup rows stay selected, which removeSelectedPhotogroupsAndPhotos has to allow for.
    ui_->pTreeViewPhotogroups->selectionModel()->setCurrentIndex(QModelIndex(),
                                                                 QItemSelectionModel::NoUpdate);
    connectPhotogroupSelection();
  }
  if (photo) {
    details_->showPhoto(photo);
    ui_->ppbRemovePhotos->setEnabled(!readOnly_);
  } else {
    details_->setPhotogroup(nullptr);
    ui_->ppbRemovePhotos->setEnabled(false);
  }
}

MasterKernel::Photo* W_photosDefinition::currentPhoto() const {
  return objectOf<MasterKernel::Photo>(ui_->pTreeViewPhotos->currentIndex());
}

// Making the row current emits currentChanged, and through it activatePhotogroupItem fills the
// panel and the photo table. When the photogroup is not in the table, the current row stays as it
// is.
void W_photosDefinition::selectPhotogroup(MasterKernel::Photogroup* photogroup) {
  for (int row = 0; row < photogroupModel_->rowCount(); ++row) {
    const QModelIndex index = photogroupModel_->index(row, 0);
    if (objectOf<MasterKernel::Photogroup>(index) == photogroup) {
      ui_->pTreeViewPhotogroups->setCurrentIndex(index);
      return;
    }
  }
}

void W_photosDefinition::selectPhoto(MasterKernel::Photo* photo) {
  if (!photo) {
    ui_->pTreeViewPhotos->selectionModel()->clearCurrentIndex();
    return;
  }
  // The photo table lists one photogroup only, so the owner is made current first; its slot runs
  // at once and the loop below already finds the photo's row. A photo without an owner is searched
  // in the table as it stands.
  if (photo->owner) selectPhotogroup(photo->owner);
  for (int row = 0; row < photoModel_->rowCount(); ++row) {
    const QModelIndex index = photoModel_->index(row, 0);
    if (objectOf<MasterKernel::Photo>(index) == photo) {
      ui_->pTreeViewPhotos->setCurrentIndex(index);
      return;
    }
  }
}

// The column and the text come from the changed cell, but the photogroup comes from the current
// row. A change with no current row is ignored.
void W_photosDefinition::photogroupsDataChanged(const QModelIndex& first, const QModelIndex&) {
  MasterKernel::Photogroup* group =
      objectOf<MasterKernel::Photogroup>(ui_->pTreeViewPhotogroups->currentIndex());
  if (!group || readOnly_ || !block_) return;
  // The edited item is still inside its own change notification: the models are rebuilt once it
  // has returned.
  const std::int32_t id = group->id;
  const int column = first.column();
  const QString text = first.data(Qt::EditRole).toString();
  QMetaObject::invokeMethod(
      this, [this, id, column, text] { applyPhotogroupEdit(id, column, text); },
      Qt::QueuedConnection);
}

// Runs from the event loop after the cell's notification has ended, so the block, the photogroup
// and the read-only state are checked again.
void W_photosDefinition::applyPhotogroupEdit(std::int32_t id, int column, const QString& text) {
  MasterKernel::Photogroup* group = block_ ? block_->photogroups().findPhotogroupById(id) : nullptr;
  if (!group || readOnly_) return;
  switch (column) {
    case 0:
      group->name =
          text == QString::fromStdString(group->displayName()) ? std::string() : text.toStdString();
      break;
    case 5: {
      const std::optional<double> size = readPositiveLength(text, tr("mm"));
      // An empty result counts as a value: it differs from a stored size and clears it. An
      // unchanged size leaves the components alone.
      if (size != group->sensorSize) {
        // The sensor belongs to the camera, so the size goes to each photogroup of the block with
        // the same camera. The edited photogroup is matched by pointer first and gets it whatever
        // the camera comparison says. Each one touched has its component set to 0.
        for (const auto& other : block_->photogroups().list())
          if (other.get() == group || other->hasSameCameraAs(*group)) {
            other->sensorSize = size;
            other->setComponent(0);
          }
      }
      break;
    }
    case 6: {
      const std::optional<double> focal = readPositiveLength(text, tr("mm"));
      // Unlike the sensor size, the focal length changes this photogroup alone.
      if (focal != group->focalLength) {
        group->focalLength = focal;
        group->setComponent(0);
      }
      break;
    }
    default:
      break;
  }
  // The rebuild runs even when nothing changed, so that the typed text gives way to the stored
  // value in its usual form.
  fillPhotogroups();
  activatePhotogroupItem(QModelIndex(), QModelIndex());
  fillStatusList();
  emit photosChanged();
  // Comes last because activatePhotogroupItem above has emptied the panel. No table row is made
  // current here.
  details_->setPhotogroup(group);
}

void W_photosDefinition::acceptPhotoDetails() {
  // Both objects are read before the rebuild and the signal. The rebuild loses the current row,
  // and selecting the object again brings back the row, the photo table and the panel. If the
  // panel holds a photo, the photo wins over the photogroup.
  MasterKernel::Photogroup* photogroup = details_->photogroup();
  MasterKernel::Photo* photo = details_->photo();
  fillPhotogroups();
  fillStatusList();
  emit photosChanged();
  if (photogroup && !photo)
    selectPhotogroup(photogroup);
  else if (photo)
    selectPhoto(photo);
}

std::vector<MasterKernel::Photogroup*> W_photosDefinition::selectedPhotogroups() const {
  std::vector<MasterKernel::Photogroup*> groups;
  // selectedRows() reports a row only when all its columns are selected, and gives one index per
  // row.
  for (const QModelIndex& index : ui_->pTreeViewPhotogroups->selectionModel()->selectedRows())
    if (auto* group = objectOf<MasterKernel::Photogroup>(index)) groups.push_back(group);
  return groups;
}

std::vector<MasterKernel::Photo*> W_photosDefinition::selectedPhotos() const {
  QModelIndexList rows = ui_->pTreeViewPhotos->selectionModel()->selectedRows();
  // The selection comes in no promised order. Sorting by row makes the last element the lowest
  // photo in the table, on which removePhotogroupsAndPhotos relies when it picks the photogroup to
  // select again.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<MasterKernel::Photo*> photos;
  for (const QModelIndex& index : rows)
    if (auto* photo = objectOf<MasterKernel::Photo>(index)) photos.push_back(photo);
  return photos;
}

void W_photosDefinition::removeSelectedPhotogroupsAndPhotos() {
  if (readOnly_ || !block_) return;
  // Photos go first: picking a photo leaves its photogroup's row selected, and looking at
  // photogroups first would delete the whole group instead of the photo. Choosing a photogroup
  // afterwards refills the photo table, which drops the photo selection.
  const std::vector<MasterKernel::Photo*> photos = selectedPhotos();
  if (!photos.empty()) {
    removePhotogroupsAndPhotos({}, photos);
    return;
  }
  const std::vector<MasterKernel::Photogroup*> groups = selectedPhotogroups();
  if (!groups.empty()) removePhotogroupsAndPhotos({groups.begin(), groups.end()}, {});
}

// The set is ordered by address, so the photogroup selected again afterwards is that of some photo
// in it, not necessarily the last in the table.
void W_photosDefinition::removePhotos(const std::set<MasterKernel::Photo*>& photos) {
  removePhotogroupsAndPhotos({}, {photos.begin(), photos.end()});
}

void W_photosDefinition::removePhotogroupsAndPhotos(
    const std::set<MasterKernel::Photogroup*>& photogroups,
    const std::vector<MasterKernel::Photo*>& photos) {
  if (!block_) return;
  // A set, so that a photo named twice is removed once: two photos given together with their
  // photogroup of five make five entries, not seven.
  std::set<const MasterKernel::Photo*> doomed(photos.begin(), photos.end());
  for (MasterKernel::Photogroup* group : photogroups)
    for (const auto& photo : group->photos()) doomed.insert(photo.get());
  // The photogroup of the last given photo in the given (table) order is selected again.
  const std::int32_t reselect =
      !photos.empty() && photos.back()->owner ? photos.back()->owner->id : -1;
  auto& list = block_->photogroups();
  // Reached when no photo was given and the given photogroups, if any, are empty.
  // removeEmptyPhotogroups takes no list, so it is not limited to the photogroups passed in.
  if (doomed.empty()) {
    // Views keep pointers to the photogroups: refresh them when any went away.
    if (list.removeEmptyPhotogroups()) {
      lastAdded_.photos.clear();
      fillPhotogroups();
      activatePhotogroupItem(QModelIndex(), QModelIndex());
      fillStatusList();
      emit photosRemoved();
    }
    return;
  }
  const auto& controlPoints = block_->controlPoints();
  const bool measured = std::any_of(doomed.begin(), doomed.end(), [&](const auto* photo) {
    return controlPoints.hasMeasurementOnPhoto(photo->id);
  });
  // One question covers all the photos. It is asked before anything is touched, so any answer but
  // Yes leaves block and tables unchanged.
  if (measured) {
    QMessageBox box(QMessageBox::Warning, tr("Confirm the deletion of photos"),
                    tr("Some selected photos are referenced in control points.\nDo you really "
                       "want to remove them ?"),
                    QMessageBox::Yes | QMessageBox::Abort, this);
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes) return;
  }
  // The noted photos are raw pointers and some may be among the doomed, so the whole list is
  // dropped.
  lastAdded_.photos.clear();
  // The panel and the tables point at what is about to be deleted.
  details_->setPhotogroup(nullptr);
  photoModel_->clear();
  // The pointers in doomed and photos must not be followed after this call, which is why the
  // owner's id was read beforehand. Tie points and control points are cleaned once the photos are
  // gone.
  list.removePhotos(doomed);
  list.removeEmptyPhotogroups();
  block_->cleanTiePoints();
  block_->cleanControlPoints();
  // When no remaining photo has a center, the block's positioning level drops to relative; a
  // single one left keeps the level as it was.
  if (list.numPhotosWithCenter() == 0)
    block_->setPositioningLevel(MasterKernel::PositioningLevel::Relative);
  fillPhotogroups();
  activatePhotogroupItem(QModelIndex(), QModelIndex());
  fillStatusList();
  emit photosRemoved();
  // The id is looked up anew because the photogroup vanishes when its last photo is removed; the
  // lookup then gives null and nothing is selected.
  if (reselect >= 0)
    if (MasterKernel::Photogroup* group = list.findPhotogroupById(reselect))
      selectPhotogroup(group);
}

void W_photosDefinition::ungroup() {
  if (readOnly_ || !block_) return;
  std::vector<MasterKernel::Photogroup*> groups = selectedPhotogroups();
  // The selection has been read by now; the panel and the photo table let go of their objects
  // before the photogroups are rearranged.
  details_->setPhotogroup(nullptr);
  photoModel_->clear();
  block_->photogroups().ungroup(groups);
  fillPhotogroups();
  activatePhotogroupItem(QModelIndex(), QModelIndex());
  fillStatusList();
  emit photosChanged();
}

void W_photosDefinition::photogroupsContextMenu(const QPoint& position) {
  const std::vector<MasterKernel::Photogroup*> groups = selectedPhotogroups();
  if (groups.empty()) return;
  QMenu menu(this);
  QAction* ungroupAction = menu.addAction(tr("Ungroup"), this, &W_photosDefinition::ungroup);
  // One selected photogroup with two or more photos is enough to enable the action, since a single
  // photo cannot be split further.
  ungroupAction->setEnabled(!readOnly_ && std::any_of(groups.begin(), groups.end(), [](auto* g) {
    return g->photos().size() >= 2;
  }));
  menu.addSeparator();
  QAction* remove =
      menu.addAction(tr("Delete"), this, &W_photosDefinition::removeSelectedPhotogroupsAndPhotos);
  remove->setEnabled(!readOnly_);
  // exec() blocks until the menu closes and the chosen slot runs within it, so the groups gathered
  // above may be stale afterwards. The position is relative to the viewport, not to the view with
  // its header.
  menu.exec(ui_->pTreeViewPhotogroups->viewport()->mapToGlobal(position));
}

void W_photosDefinition::photosContextMenu(const QPoint& position) {
  if (selectedPhotos().empty()) return;
  QMenu menu(this);
  QAction* remove =
      menu.addAction(tr("Delete"), this, &W_photosDefinition::removeSelectedPhotogroupsAndPhotos);
  remove->setEnabled(!readOnly_);
  menu.exec(ui_->pTreeViewPhotos->viewport()->mapToGlobal(position));
}

// Keys that the tables leave unhandled come up to this parent widget, so Delete works from either
// table.
void W_photosDefinition::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && !readOnly_) {
    removeSelectedPhotogroupsAndPhotos();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void W_photosDefinition::openPhoto() {
  MasterKernel::Photo* photo = currentPhoto();
  if (!photo) return;
  const QFileInfo file(QString::fromStdString(photo->imagePath.string()));
  if (file.exists() && !file.isFile()) return;  // only a regular file is handed to the desktop
  openWithDesktopOrSay(this, file.absoluteFilePath());
}

void W_photosDefinition::checkImageFiles() {
  if (!block_) return;
  Dlg_checkImageFiles dialog(this, block_,
                             Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  // The removal runs while the dialog is still open, and the tables behind it are rebuilt at that
  // moment.
  connect(&dialog, &Dlg_checkImageFiles::askRemoveInvalidPhotos, this,
          &W_photosDefinition::removePhotos);
  dialog.exec();
}

void W_photosDefinition::downsampleImages() {
  if (!block_ || readOnly_) return;
  Dlg_downsamplePhotos dialog(this, block_);
  if (dialog.exec() != QDialog::Accepted) return;
  // Reloading the same block rebuilds the tables and the panel from the photos as the dialog left
  // them and keeps the notes on the last addition.
  setBlock(block_);
  emit photosChanged();
}

}  // namespace lvx::master
