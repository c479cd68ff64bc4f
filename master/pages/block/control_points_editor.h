#pragma once

// The control points editor of a block: the points' names and positions, shown in a system the
// user chooses, and their measurements in the photos, placed with the image picker. It edits a
// copy of the block's AT data and applies it to the block when saved.

#include <QDialog>
#include <QStyledItemDelegate>

#include "master/pages/block/control_points_calib.h"
#include "master/toolkit/srs_definition.h"

class QAction;
class QComboBox;
class QStandardItemModel;
class QTableView;

namespace MasterKernel {
class Block;
}  // namespace MasterKernel

namespace lvx::master {

class Dlg_controlPoints;
class Dlg_imagePicker;
class W_SRSRecentOrOther;

// Edits a point's name, and its coordinates in the display system (stored back in ECEF).
class ControlPointItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ControlPointItemDelegate(Dlg_controlPoints* editor);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 private:
  Dlg_controlPoints* editor_;
};

class Dlg_controlPoints : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_controlPoints(QWidget* parent);
  ~Dlg_controlPoints() override;

  // Fills the editor with the block's AT data; false (editor left empty) when the block's data
  // cannot be read. A read-only editor shows everything and changes nothing.
  bool setBlock(MasterKernel::Block* block, bool readOnly);

  ControlPointsCalib& calib() { return calib_; }
  Dlg_imagePicker* imagePicker() const { return picker_; }
  W_SRSRecentOrOther* srsChooser() const { return srs_; }
  QTableView* controlPointsView() const { return pointsView_; }
  QTableView* measurementsView() const { return measurementsView_; }
  QComboBox* selectionModeBox() const { return modeBox_; }
  QAction* action(const char* name) const;
  bool isModified() const { return modified_; }
  bool isReadOnly() const { return readOnly_; }
  bool wasSaved() const { return saved_; }

  void updateTitle();
  void fillControlPoints();
  void showMeasurements(int point, bool force);
  void clearMeasurements();
  void setCurrentControlPoint(int point);
  void resetSelectionMode();
  // Applies an edit of a cell of the control points table; false when it was refused.
  bool editControlPoint(int row, int column, const QString& text);
  // Whether a cell of the control points table can be edited.
  bool isEditable(int row, int column) const;

 signals:
  // Editing ended after at least one successful save.
  void exitWithChanges();

 public slots:
  bool saveCalib();
  bool closeCalib();
  void addControlPoint();
  void deleteControlPoint();
  void addImageMeasurement();
  void deleteImageMeasurement();
  void editImageMeasurement();
  void autoSelectionChanged(int index);
  void srsChanged(const SRSDefinition& srs);
  void updateActions(bool forceUpdate);
  void updateActions() { updateActions(false); }
  void done(int result) override;

 private:
  QAction* makeAction(const char* name, const QString& text, void (Dlg_controlPoints::*slot)());
  void markModified();
  // Enables the actions by focus, current cells and state.
  void updateActionStates();
  // Yes to go on (after a successful save or a discard), false to stay.
  bool askSave(const QString& verb);
  std::string displayDefinition() const;

  ControlPointsCalib calib_;
  Dlg_imagePicker* picker_;
  W_SRSRecentOrOther* srs_;
  QTableView* pointsView_;
  QStandardItemModel* points_;
  QTableView* measurementsView_;
  QStandardItemModel* measurements_;
  QComboBox* modeBox_;
  QList<QAction*> actions_;
  int currentRow_ = -1;
  bool modified_ = false;
  bool readOnly_ = false;
  bool saved_ = false;
};

}  // namespace lvx::master
