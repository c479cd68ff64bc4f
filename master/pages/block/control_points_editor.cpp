/*
 * Shows the control points of a block in a table, with the measurements of the current point
 * beside it, and edits both through calib_. The tables are copies for display: an edit goes to
 * calib_ first, then the affected table is refilled and the selection set again. Selection changes
 * pass through updateActions(), which brings the measurement table, the current point of calib_
 * and the image list of picker_ into line, so row numbers serve as indices into the data. Changes
 * stay in calib_ until saveCalib() applies them to the block, and done() asks about unsaved ones
 * before the dialog closes.
 */
#include "master/pages/block/control_points_editor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "geodesy/srs.h"
#include "kernel/project/block.h"
#include "master/pages/block/image_picker.h"
#include "master/toolkit/wait_cursor.h"
#include "master/tools/srs_chooser.h"
#include "master/tools/srs_handler.h"

namespace lvx::master {
namespace {

constexpr const char* kECEF = "EPSG:4978";
constexpr const char* kWGS84 = "EPSG:4326";

QString coordinateText(double value) {
  // Conversion noise around zero, such as -1e-10, would otherwise show as an exponent. Other
  // values keep 15 significant digits: 6378137.123456789 becomes 6378137.12345679.
  if (std::abs(value) < 5e-9) return QStringLiteral("0");
  return QString::number(value, 'g', 15);
}

void inform(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  // Keeps a text that looks like markup from being shown as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

// ControlPointItemDelegate -----------------------------------------------------------------------

ControlPointItemDelegate::ControlPointItemDelegate(Dlg_controlPoints* editor)
    : QStyledItemDelegate(editor), editor_(editor) {}

QWidget* ControlPointItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  // Without an editor widget the view does not enter editing, so this is where read-only data and
  // cells without a value are kept from being typed into.
  if (!editor_->isEditable(index.row(), index.column())) return nullptr;
  return QStyledItemDelegate::createEditor(parent, option, index);
}

void ControlPointItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                            const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line) return;
  // The editor refills the table: the model is not written here.
  const int row = index.row();
  const int column = index.column();
  const QString text = line->text();
  // Queued because editControlPoint() removes the table's rows, which must not happen while the
  // view is still committing this cell. Row, column and text are copied since the index and the
  // line edit may be gone by then, and the call is dropped if the dialog is destroyed first.
  QMetaObject::invokeMethod(
      editor_,
      [target = editor_, row, column, text] { target->editControlPoint(row, column, text); },
      Qt::QueuedConnection);
}

// Dlg_controlPoints ------------------------------------------------------------------------------

Dlg_controlPoints::Dlg_controlPoints(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
  picker_ = new Dlg_imagePicker(this);

  srs_ = new W_SRSRecentOrOther(this, this);
  srs_->setObjectName("pSRSChooser");
  srs_->setPreferredSRS(SRSDefinition(SRSHandler::displayName(kWGS84), kWGS84));
  srs_->setExtraSRS(SRSDefinition(SRSHandler::displayName(kECEF), kECEF));
  // Set before the signals are connected further down, so srsChanged() does not run on a
  // half-built dialog.
  srs_->setCurrentSRS(SRSDefinition(SRSHandler::displayName(kWGS84), kWGS84));

  modeBox_ = new QComboBox(this);
  modeBox_->setObjectName("pcbSelectionMode");
  // The order is that of ControlPointsCalib::SelectionMode: the combo index is passed on as the
  // mode.
  modeBox_->addItems({tr("All photos"), tr("By prior pose"), tr("By pose")});

  // The coordinate headers depend on the coordinate system and are written by fillControlPoints().
  points_ = new QStandardItemModel(0, 4, this);
  points_->setHorizontalHeaderLabels({tr("Name"), QString(), QString(), QString()});
  pointsView_ = new QTableView(this);
  pointsView_->setObjectName("ptvControlPoints");
  pointsView_->setModel(points_);
  pointsView_->setItemDelegate(new ControlPointItemDelegate(this));
  pointsView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  pointsView_->setSelectionMode(QAbstractItemView::SingleSelection);
  pointsView_->setEditTriggers(QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed);
  pointsView_->verticalHeader()->hide();
  pointsView_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

  measurements_ = new QStandardItemModel(0, 3, this);
  measurements_->setHorizontalHeaderLabels({tr("Photo"), tr("x"), tr("y")});
  measurementsView_ = new QTableView(this);
  measurementsView_->setObjectName("ptvMeasurements");
  measurementsView_->setModel(measurements_);
  measurementsView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  measurementsView_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Measurements are changed through the image picker, not by typing into the cells.
  measurementsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  measurementsView_->setTextElideMode(Qt::ElideLeft);  // the file name matters most
  measurementsView_->verticalHeader()->hide();
  measurementsView_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

  auto* tools = new QHBoxLayout;
  const auto button = [&](QAction* action) {
    auto* tool = new QToolButton(this);
    tool->setDefaultAction(action);
    tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tool->setFocusPolicy(Qt::NoFocus);  // the tables keep the focus the actions depend on
    tools->addWidget(tool);
  };
  button(makeAction("actionAddControlPoint", tr("Add control point"),
                    &Dlg_controlPoints::addControlPoint));
  button(makeAction("actionDeleteControlPoint", tr("Delete control point"),
                    &Dlg_controlPoints::deleteControlPoint));
  button(makeAction("actionAddImageMeasurement", tr("Add image measurement..."),
                    &Dlg_controlPoints::addImageMeasurement));
  button(makeAction("actionEditImageMeasurement", tr("Edit image measurement..."),
                    &Dlg_controlPoints::editImageMeasurement));
  button(makeAction("actionDeleteImageMeasurement", tr("Delete image measurement"),
                    &Dlg_controlPoints::deleteImageMeasurement));
  tools->addStretch(1);
  // Built by hand because makeAction() takes a slot returning void, while saveCalib() returns
  // whether it succeeded.
  QAction* save = new QAction(tr("Save"), this);
  save->setObjectName("actionSave");
  save->setShortcut(QKeySequence::Save);
  connect(save, &QAction::triggered, this, [this] { saveCalib(); });
  addAction(save);
  // Registered here as well, since action() looks names up in this list.
  actions_.append(save);
  button(save);

  auto* settings = new QHBoxLayout;
  settings->addWidget(new QLabel(tr("Coordinate system:"), this));
  settings->addWidget(srs_, 1);
  settings->addSpacing(20);
  settings->addWidget(new QLabel(tr("Photos offered:"), this));
  settings->addWidget(modeBox_);

  auto* tables = new QSplitter(this);
  tables->addWidget(pointsView_);
  tables->addWidget(measurementsView_);
  tables->setStretchFactor(0, 3);
  tables->setStretchFactor(1, 2);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Return ends a cell edit: it must not close the editor as well.
  buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Close)->setDefault(false);
  // reject() leads to done(), so this button also gets the question about unsaved changes.
  connect(buttons, &QDialogButtonBox::rejected, this, &Dlg_controlPoints::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(settings);
  layout->addLayout(tools);
  layout->addWidget(tables, 1);
  layout->addWidget(buttons);
  resize(1100, 600);

  connect(srs_, &W_SRSRecentOrOther::currentSRSChanged, this, &Dlg_controlPoints::srsChanged);
  connect(modeBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &Dlg_controlPoints::autoSelectionChanged);
  connect(pointsView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateActions(false); });
  connect(measurementsView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateActions(false); });
  // Focus only changes which actions apply; a cell editor taking the focus must stay open.
  connect(qApp, &QApplication::focusChanged, this, [this] { updateActionStates(); });
  // Connected directly to the slot, so a double click also works in a read-only editor, where it
  // just shows the measurement.
  connect(measurementsView_, &QTableView::doubleClicked, this,
          &Dlg_controlPoints::editImageMeasurement);

  // The same steps as after loading a block: with no data yet, they give empty tables, the headers
  // and the title.
  resetSelectionMode();
  fillControlPoints();
  updateTitle();
  updateActions(true);
}

Dlg_controlPoints::~Dlg_controlPoints() { picker_->cancelThumbnails(); }

QAction* Dlg_controlPoints::makeAction(const char* name, const QString& text,
                                       void (Dlg_controlPoints::*slot)()) {
  auto* action = new QAction(text, this);
  action->setObjectName(name);
  connect(action, &QAction::triggered, this, slot);
  actions_.append(action);
  return action;
}

// Returns null for a name not in the list. updateActionStates() uses the result unchecked, so a
// renamed action has to be renamed there too.
QAction* Dlg_controlPoints::action(const char* name) const {
  for (QAction* a : actions_)
    if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

bool Dlg_controlPoints::setBlock(MasterKernel::Block* block, bool readOnly) {
  // Earlier data is dropped without a question; a caller that wants to keep unsaved changes has to
  // go through closeCalib() first.
  calib_.reset();
  readOnly_ = readOnly;
  modified_ = false;
  saved_ = false;
  currentRow_ = -1;
  const bool read = block && block->atData(calib_, false);
  // A read that failed part way may have left data behind, so the set is emptied again.
  if (!read) calib_.reset();
  // Without a block save() returns false, so data that was not read cannot be written over a
  // block.
  calib_.block = read ? block : nullptr;
  // The mode comes first: the forced update at the end fills the picker according to it.
  resetSelectionMode();
  fillControlPoints();
  updateTitle();
  updateActions(true);
  return read;
}

std::string Dlg_controlPoints::displayDefinition() const {
  // Read from the chooser on each use, so the table and the edits follow the system chosen at that
  // moment.
  return srs_->currentSRS().definition.toStdString();
}

void Dlg_controlPoints::updateTitle() {
  QString title = tr("Control Points Editor");
  if (modified_) title += "*";
  if (readOnly_) title += QString(" (%1)").arg(tr("Read only"));
  setWindowTitle(title);
}

void Dlg_controlPoints::fillControlPoints() {
  // Removing the rows also takes away the current cell, which empties the measurement table.
  // Callers that want to stay on a point select its row again afterwards.
  points_->removeRows(0, points_->rowCount());
  const std::string definition = displayDefinition();
  const KVT::SRS srs(definition);
  points_->setHeaderData(1, Qt::Horizontal, QString::fromStdString(srs.axisX), Qt::EditRole);
  points_->setHeaderData(2, Qt::Horizontal, QString::fromStdString(srs.axisY), Qt::EditRole);
  const QString third = definition == kECEF    ? QString::fromStdString(srs.axisZ)
                        : srs.hasVerticalDatum ? tr("Height")
                                               : tr("Ellipsoidal height");
  points_->setHeaderData(3, Qt::Horizontal, third, Qt::EditRole);
  for (int i = 0; i < int(calib_.controlPoints.size()); ++i) {
    QList<QStandardItem*> row;
    row << new QStandardItem(QString::fromStdString(calib_.controlPoints[i].name));
    // Converted from the stored ECEF position on each refill, so switching systems back and forth
    // adds no rounding to the data.
    const std::optional<KVT::Vec3> position = calib_.positionInSRS(i, definition);
    for (int axis = 0; axis < 3; ++axis) {
      auto* cell = new QStandardItem(position ? coordinateText((*position)[axis]) : QString());
      // ECEF numbers never stand under another system's headers.
      if (!position) cell->setToolTip(tr("Cannot be expressed in this coordinate system"));
      row << cell;
    }
    points_->appendRow(row);
  }
}

void Dlg_controlPoints::showMeasurements(int point, bool force) {
  // Selection signals also arrive when just the column changes; the same row is then left alone,
  // which keeps the selected measurement. Callers that changed the data pass force.
  if (point == currentRow_ && !force) return;
  clearMeasurements();
  if (point >= 0 && point < int(calib_.controlPoints.size())) {
    // One row for each measurement, in the order of the data. A photo that is not found gets an
    // empty path rather than no row, because the row number is used as the measurement index.
    for (const KVT::ImageMeasure& measure : calib_.controlPoints[point].measures) {
      const auto photo = calib_.photos.find(measure.photoId);
      const QString path = photo != calib_.photos.end()
                               ? QString::fromStdString(photo->imagePath.string())
                               : QString();
      auto* x = new QStandardItem;
      x->setData(measure.x, Qt::DisplayRole);
      auto* y = new QStandardItem;
      y->setData(measure.y, Qt::DisplayRole);
      measurements_->appendRow({new QStandardItem(path), x, y});
    }
  }
  // Comes last because clearMeasurements() has set the current point to none.
  setCurrentControlPoint(point);
}

void Dlg_controlPoints::clearMeasurements() {
  measurements_->removeRows(0, measurements_->rowCount());
  setCurrentControlPoint(-1);
}

void Dlg_controlPoints::setCurrentControlPoint(int point) {
  currentRow_ = point;
  // Selecting the point builds the candidates and hints, so it has to come before the loop that
  // reads them.
  calib_.selectControlPoint(point);
  std::vector<std::filesystem::path> paths;
  std::vector<ImageHint> hints;
  if (point >= 0) {
    const bool all = calib_.selectionMode() == ControlPointsCalib::AllPhotos;
    for (int image = 0; image < calib_.imageCount(); ++image) {
      const auto photo = calib_.photos.find(calib_.photoIdOfImage(image));
      // A photo that is not found still takes a place in the list: the picker answers with a
      // position, which photoIdOfImage() turns back into a photo.
      paths.push_back(photo != calib_.photos.end() ? calib_.absoluteImagePath(*photo)
                                                   : std::filesystem::path());
      // In mode AllPhotos candidateHints() is not built for the list, so each image gets a default
      // hint, marked not valid.
      hints.push_back(all ? ImageHint{} : calib_.candidateHints()[image]);
    }
  }
  picker_->setImages(paths, hints);
}

void Dlg_controlPoints::resetSelectionMode() {
  // Keeps the changes of index below from reaching autoSelectionChanged(), which would set the
  // mode a second time.
  const QSignalBlocker block(modeBox_);
  modeBox_->setEnabled(true);
  modeBox_->setCurrentIndex(0);
  // Starts from the mode that needs no poses. The prior pose is chosen by default when the data is
  // oriented, and the combo moves only if the mode was accepted.
  calib_.setSelectionMode(ControlPointsCalib::AllPhotos);
  const bool oriented = calib_.isOriented();
  if (auto* model = qobject_cast<QStandardItemModel*>(modeBox_->model()))
    model->item(1)->setEnabled(oriented);
  if (oriented && calib_.setSelectionMode(ControlPointsCalib::ByPriorPose))
    modeBox_->setCurrentIndex(1);
}

void Dlg_controlPoints::updateActions(bool forceUpdate) {
  static bool running = false;  // shared by every editor
  // Refilling the measurement table changes its selection, and that signal leads back here; the
  // nested call must not start over on a table that is half filled.
  if (running) return;
  running = true;
  pointsView_->setEnabled(true);
  measurementsView_->setEnabled(true);
  const QModelIndex current = pointsView_->currentIndex();
  if (current.isValid()) {
    pointsView_->closePersistentEditor(current);
    // The row in the view is the index of the point, as fillControlPoints() adds one row for each
    // point in order.
    showMeasurements(current.row(), forceUpdate);
  } else {
    clearMeasurements();
  }
  updateActionStates();
  running = false;
}

void Dlg_controlPoints::updateActionStates() {
  // Focus decides what an action is about: deleting a point needs the points table, deleting a
  // measurement the other one. Both tables can have a current row at the same time.
  const bool pointsFocus = pointsView_->hasFocus();
  const bool measurementsFocus = measurementsView_->hasFocus();
  const bool point = pointsView_->currentIndex().isValid();
  const bool measurement = measurementsView_->currentIndex().isValid();
  action("actionSave")->setEnabled(modified_ && !readOnly_);
  action("actionAddControlPoint")->setEnabled(!readOnly_);
  action("actionDeleteControlPoint")->setEnabled(pointsFocus && point && !readOnly_);
  action("actionAddImageMeasurement")->setEnabled(pointsFocus && point && !readOnly_);
  // Not tied to readOnly_: in a read-only editor the action opens the picker just to look at the
  // measurement.
  action("actionEditImageMeasurement")->setEnabled(measurementsFocus && point && measurement);
  action("actionDeleteImageMeasurement")
      ->setEnabled(measurementsFocus && point && measurement && !readOnly_);
}

void Dlg_controlPoints::markModified() {
  if (readOnly_) return;
  modified_ = true;
  updateTitle();
  updateActions(false);
}

bool Dlg_controlPoints::isEditable(int row, int column) const {
  if (readOnly_ || row < 0 || row >= int(calib_.controlPoints.size())) return false;
  if (column == 0) return true;
  const QStandardItem* cell = points_->item(row, column);
  // fillControlPoints() leaves a coordinate empty when the position cannot be expressed in the
  // chosen system. Such a cell is refused, because the other two coordinates are unknown as well.
  return cell && !cell->text().isEmpty();
}

bool Dlg_controlPoints::editControlPoint(int row, int column, const QString& text) {
  if (!isEditable(row, column)) return false;
  bool changed = false;
  if (column == 0) {
    std::string& name = calib_.controlPoints[row].name;
    // Compared before the assignment, so confirming an unchanged name does not mark the data as
    // modified.
    changed = name != text.toStdString();
    name = text.toStdString();
  } else {
    bool ok = false;
    // Parsed with the C locale, as coordinateText() writes a decimal point whatever the language
    // of the user.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    const std::string definition = displayDefinition();
    // The other two coordinates are taken from the data and not from the cells, whose text is
    // rounded.
    std::optional<KVT::Vec3> position = calib_.positionInSRS(row, definition);
    if (ok && std::isfinite(value) && position) {
      (*position)[column - 1] = value;
      changed = calib_.setPositionInSRS(row, definition, *position);
    }
  }
  // Done also after a refused entry: the cell then shows the stored value again instead of the
  // rejected text.
  fillControlPoints();
  pointsView_->setCurrentIndex(points_->index(row, column));
  if (changed) markModified();
  // Forced because the row may be the same as before while a new position changes the candidate
  // photos and their hints.
  updateActions(true);
  return changed;
}

void Dlg_controlPoints::addControlPoint() {
  if (readOnly_) return;
  calib_.addControlPoint(displayDefinition());
  fillControlPoints();
  // The new point is the last one in the data and therefore the last row.
  pointsView_->selectRow(points_->rowCount() - 1);
  // The actions for deleting the point or adding a measurement are enabled only while this table
  // has the focus.
  pointsView_->setFocus();
  markModified();
  updateActions(true);
}

void Dlg_controlPoints::deleteControlPoint() {
  const QModelIndex current = pointsView_->currentIndex();
  if (!current.isValid() || readOnly_) return;
  // Copied first: refilling the table makes the index invalid.
  const int r = current.row();
  calib_.deleteControlPoint(r);
  fillControlPoints();
  // Stays on the same row, or moves to the new last one. Deleting row 2 of three gives min(2, 1) =
  // 1; deleting the sole point gives -1 and selects nothing.
  const int next = std::min(r, int(calib_.controlPoints.size()) - 1);
  if (next >= 0) pointsView_->selectRow(next);
  markModified();
  updateActions(true);
}

void Dlg_controlPoints::addImageMeasurement() {
  const QModelIndex current = pointsView_->currentIndex();
  if (!current.isValid()) return;
  ImagePick pick;
  // False means that no image of the list is free. The message depends on whether the point
  // already has measurements: either nothing matched the mode, or each match is used.
  if (!calib_.disabledImages(pick.disabledImages, -1)) {
    inform(this, tr("Adding Image Measurement"),
           measurements_->rowCount() == 0
               ? tr("No potential image has been found with the current selection mode.")
               : tr("No more potential image"));
    return;
  }
  if (!picker_->pick(pick) || readOnly_) return;
  // The picker returns a position in the list passed by setCurrentControlPoint(), so it is
  // translated before the list is rebuilt.
  const int id = calib_.photoIdOfImage(pick.image);
  if (!calib_.addMeasurement(currentRow_, id, pick.x, pick.y)) {
    inform(this, tr("Adding Image Measurement"), tr("Invalid update (duplicate image?)"));
    return;
  }
  // Forced, as the current row has not changed but its measurements have.
  showMeasurements(currentRow_, true);
  markModified();
  updateActions(false);
}

void Dlg_controlPoints::editImageMeasurement() {
  const QModelIndex point = pointsView_->currentIndex();
  const QModelIndex measurement = measurementsView_->currentIndex();
  if (!point.isValid() || !measurement.isValid()) return;
  const int m = measurement.row();
  const KVT::ImageMeasure& measure = calib_.controlPoints.at(currentRow_).measures.at(m);
  ImagePick pick;
  // The picker starts at the photo and pixel of the stored measurement; these are copies, so
  // cancelling changes nothing.
  pick.image = calib_.imageIndexOfMeasurement(m);
  pick.x = measure.x;
  pick.y = measure.y;
  // Measurement m is left out, so its own photo stays available. The result is not needed: the
  // point can be moved within that photo even when no other image is free.
  calib_.disabledImages(pick.disabledImages, m);
  // A read-only editor shows the measurement in its photo and keeps it as it is.
  if (!picker_->pick(pick) || readOnly_) return;
  const int id = calib_.photoIdOfImage(pick.image);
  if (!calib_.setMeasurement(currentRow_, m, id, pick.x, pick.y)) {
    inform(this, tr("Editing Landmark"), tr("Invalid update (duplicate photo?)"));
    return;
  }
  showMeasurements(currentRow_, true);
  // The refill dropped the selection; a replaced measurement keeps its index, so the same row is
  // selected again.
  measurementsView_->selectRow(m);
  markModified();
  updateActions(false);
}

void Dlg_controlPoints::deleteImageMeasurement() {
  const QModelIndex point = pointsView_->currentIndex();
  const QModelIndex measurement = measurementsView_->currentIndex();
  if (!point.isValid() || !measurement.isValid() || readOnly_) return;
  const int r = point.row();
  const int m = measurement.row();
  calib_.deleteMeasurement(r, m);
  showMeasurements(r, true);
  // The measurement that moves up takes the selection, or the last one if the end of the table was
  // deleted.
  const int next = std::min(m, measurements_->rowCount() - 1);
  if (next >= 0) measurementsView_->selectRow(next);
  markModified();
  updateActions(false);
}

void Dlg_controlPoints::autoSelectionChanged(int index) {
  if (calib_.setSelectionMode(index)) {
    // Called directly because showMeasurements() would skip an unchanged row. The measurement
    // table stays as it is; just the images offered differ between modes.
    setCurrentControlPoint(currentRow_);
    return;
  }
  const QSignalBlocker block(modeBox_);
  // The mode was refused, so the combo goes back to the one in force; the blocker keeps this from
  // calling the slot again.
  modeBox_->setCurrentIndex(calib_.selectionMode());
}

void Dlg_controlPoints::srsChanged(const SRSDefinition& srs) {
  if (KVT::SRS::isValidDefinition(srs.definition.toStdString())) {
    // Only the display is rebuilt. The stored positions remain in ECEF, so a change of system does
    // not count as a modification.
    fillControlPoints();
    return;
  }
  QMessageBox::warning(this, tr("Error"), tr("Invalid SRS."));
}

bool Dlg_controlPoints::saveCalib() {
  // There is nothing to write, and true lets a caller such as askSave() carry on.
  if (readOnly_) return true;
  bool ok = false;
  {
    // The inner block ends the life of this object before a failure message is shown.
    WaitCursor wait;
    ok = calib_.save();
  }
  if (!ok) {
    inform(this, QApplication::applicationName(), tr("Unable to save control points"));
    // modified_ stays set, so the changes are still in the editor and closing asks about them
    // again.
    return false;
  }
  modified_ = false;
  updateTitle();
  updateActions(false);
  // Remembered until done(), which announces the changes once the dialog is closed.
  saved_ = true;
  return true;
}

bool Dlg_controlPoints::askSave(const QString& verb) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                  tr("Do you want to save your changes before ") + verb + "?",
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Cancel);
  const int answer = box.exec();
  // True means that the caller may go on: after a save that worked or after Discard. A failed save
  // counts like Cancel, so no changes are lost.
  if (answer == QMessageBox::Save) return saveCalib();
  return answer == QMessageBox::Discard;
}

bool Dlg_controlPoints::closeCalib() {
  if (modified_ && !askSave(tr("closing"))) return false;
  // Cleared here for the Discard answer, where no save has done it; the title below then loses its
  // star.
  modified_ = false;
  // The picker's thumbnails belong to the photos about to be dropped, so their loading is stopped
  // before the data is emptied.
  picker_->cancelThumbnails();
  calib_.reset();
  currentRow_ = -1;
  resetSelectionMode();
  fillControlPoints();
  updateTitle();
  updateActions(true);
  return true;
}

void Dlg_controlPoints::done(int result) {
  // accept() and reject() both end here, so returning without QDialog::done() keeps the dialog
  // open after Cancel or a failed save.
  if (!closeCalib()) return;
  // Taken and cleared before closing, so the next use of the same dialog starts without it. A save
  // followed by further edits that were discarded still counts as changes.
  const bool changes = saved_;
  saved_ = false;
  QDialog::done(result);
  // Emitted last, so a receiver finds the dialog already closed and its data released.
  if (changes) emit exitWithChanges();
}

}  // namespace lvx::master
