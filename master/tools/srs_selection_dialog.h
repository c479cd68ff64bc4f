#pragma once

// The full chooser of spatial reference systems: the tree of every system SRSHandler keeps, with
// a text and a projection-family filter, details, the pages of the editable entries (local
// East-North-Up frames, Bing Maps levels, user-defined and compound systems) and the export of a
// definition as a projection file. Opened through SRSHandler::selectSRS only.

#include <QDialog>
#include <QModelIndex>
#include <QString>

#include <memory>

#include "master/toolkit/srs_definition.h"

class QMenu;
class QPoint;
class QStandardItem;
class QStandardItemModel;
class QWidget;

namespace Ui {
class dlg_SRSSelection;
class dlg_UserDefinedSRSDefinition;
class dlg_VerticalDatumSelection;
}  // namespace Ui

namespace lvx::master {

class SRSHandler;

class Dlg_SRSSelection : public QDialog {
  Q_OBJECT

 public:
  // Read-only: the systems can be browsed and edited, never accepted.
  Dlg_SRSSelection(QWidget* parent, bool readOnly, SRSHandler* handler);
  ~Dlg_SRSSelection() override;

  // Once the handler's model is ready: the default expansion, the count, the family list, and
  // the entry of `srs` current when the tree holds one.
  void prepare(const SRSDefinition& srs);
  const SRSDefinition& selection() const { return selection_; }

  // Called by the handler.
  void selectItem(QStandardItem* item);
  void clearSelection();
  void sortTree();

  void setSelection(const QString& definition);
  // Marks `field` (when given) valid or not, shows the position warning, and enables OK only for
  // a valid named selection usable at the reference position in a dialog that is not read-only.
  void setSelectionValid(bool valid, QWidget* field);
  void showDetails(const QString& link);
  void updateItemCount();
  // The context menu's actions for the entry at `index`: "Export..." for catalogue and
  // user-defined systems, "Delete" for user-defined ones (greyed for the caller's system).
  void fillContextMenu(QMenu& menu, const QModelIndex& index);

 public slots:
  bool selectionSRSChanged(const QModelIndex& index);
  void selectAndCloseDlg(const QModelIndex& index);
  void checkVerticalDatumChoice(const QModelIndex& current, const QModelIndex& previous);
  void checkEnuChoice();
  void checkBingMapsChoice();
  void checkUserDefinedSRSDefinitionchoice();
  void editUserDefinedSRS();
  void editVerticalDatum();
  void chooseUserDefinedFileDefinition();
  void ShowContextMenuSRSTreeView(const QPoint& position);
  void deleteUserDefinedSRS();
  void exportDefinition();
  void resetFilters();
  void filterSRSView();
  void filterVerticalDatum(const QString& text);
  void resetVerticalFilter();

 private:
  QStandardItem* currentItem() const;
  void applyDefaultExpansion();
  void showAllRows();
  void takeSpecialEntry(const QString& data);
  void takeUserDefinedEntry(const SRSDefinition& srs);
  void ensureUserDefinedEditor();
  void ensureVerticalDatumDialog();

  std::unique_ptr<Ui::dlg_SRSSelection> ui_;
  bool readOnly_;
  std::unique_ptr<Ui::dlg_UserDefinedSRSDefinition> userDefinedForm_;
  QDialog* userDefinedDialog_ = nullptr;
  QString fileDirectory_;
  std::unique_ptr<Ui::dlg_VerticalDatumSelection> verticalDatumForm_;
  QDialog* verticalDatumDialog_ = nullptr;
  QStandardItemModel* verticalDatumModel_ = nullptr;
  SRSDefinition selection_;
  SRSHandler* handler_;
  // The first column's width after the default expansion; negative until measured.
  int firstColumnWidth_ = -1;
};

}  // namespace lvx::master
