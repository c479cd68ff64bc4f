#pragma once

// The reference manager dialog: every file and folder the project refers to, with its type,
// status and path; new locations by editing a path, by browsing or by replacing text in the
// paths; and the apply that writes them into the project and moves its photo caches.

#include <QDialog>
#include <QModelIndex>
#include <QTimer>

#include <memory>

#include "master/tools/reference_manager.h"

class QSortFilterProxyModel;
class QStandardItemModel;

namespace Ui {
class dlg_referenceManager;
}  // namespace Ui

namespace MasterKernel {
class Project;
}  // namespace MasterKernel

namespace lvx::master {

class Dlg_referenceManager : public QDialog {
  Q_OBJECT

 public:
  Dlg_referenceManager(QWidget* parent, MasterKernel::Project* project);
  ~Dlg_referenceManager() override;

  // Set by every apply; the opener reads it once the dialog has closed.
  bool changesApplied() const { return changesApplied_; }
  const ReferenceManager& referenceManager() const { return manager_; }

 public slots:
  void updateStatus();
  // False only when the user declined (jobs to cancel, resources sharing a new path).
  bool applyChanges();
  void cancelChanges();
  void showReplaceInPaths();
  void clearStringFilter();
  void applyFilter();
  void applyFilter_delayed();
  void stringFilterChanged(const QString& text);
  void resourcesContextMenu(const QPoint& position);
  void showSelectedResourceDetails();
  void openSelectedResource();
  void locateSelectedResource();
  void locateResource(const QModelIndex& viewIndex);
  void cancelSelectedResourcesChanges();
  void copyPathOfSelectedResources();
  void resourcesDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
  void repairBrokenLinks();
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildResourcesModel();
  void updateAllRows();
  void updateRow(int row);
  void updateChangeButtons();
  // Whether the dialog may close: no change pending, or the user discarded them, or applied them
  // (an apply the user declined keeps the dialog).
  bool confirmClose();
  ReferencedResource* resourceOfRow(int row) const;
  // Item-model rows of the view's selection, in view order.
  QList<int> selectedRows() const;
  // The text of a Path cell as the resource's new path: refused (false, with the reason) when
  // it is empty or not absolute; a text naming the current location cancels the change.
  bool takePathText(ReferencedResource& resource, const QString& text, QString& refusal);

  std::unique_ptr<Ui::dlg_referenceManager> ui_;
  MasterKernel::Project* project_;
  ReferenceManager manager_;
  QStandardItemModel* model_ = nullptr;
  QSortFilterProxyModel* proxy_ = nullptr;
  QTimer filterTimer_;
  bool changesApplied_ = false;
  bool fillingRows_ = false;
};

}  // namespace lvx::master
