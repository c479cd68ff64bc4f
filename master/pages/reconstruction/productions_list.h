#pragma once

// The productions of a reconstruction as the reconstruction page lists them: one row per
// production with its format, combined job status, mean progress and last submission, the
// buttons to define a new production and to delete one, and a context menu of the actions on a
// production. The view and the buttons belong to the main window's form; the list finds them by
// their object names under the widget it is given and owns only its item model. What the list
// asks of the main window goes out as signals that the window connects.

#include <QModelIndex>
#include <QObject>

class QMenu;
class QPoint;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QWidget;

namespace MasterKernel {
class MasterItem;
class Production;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

class ProductionsList : public QObject {
  Q_OBJECT

 public:
  // `page` holds "reconstruction_pTableViewProductions", "reconstruction_pFrameNewProduction",
  // "reconstruction_ppbNewProduction", "reconstruction_pFrameDeleteProduction" and
  // "reconstruction_ppbDeleteProduction".
  ProductionsList(QWidget* page, QObject* parent = nullptr);
  ~ProductionsList() override;

  // The reconstruction whose productions are listed; none empties the list.
  void setReconstruction(MasterKernel::Reconstruction* reconstruction);
  MasterKernel::Reconstruction* reconstruction() const { return reconstruction_; }
  // Rebuilds every row from the productions and their jobs, keeps the user's sorting and the
  // current production.
  void updateProductions();
  // The production of that cell while it still belongs to the reconstruction; none otherwise.
  MasterKernel::Production* productionAt(const QModelIndex& index) const;
  // Makes the production's row current and shows it; none is current when it is not listed.
  void selectProduction(const MasterKernel::Production* production);
  // The context menu of the production, its entries bound to it; the caller runs and deletes it.
  QMenu* contextMenu(MasterKernel::Production* production);

  QStandardItemModel* model() const { return model_; }
  QTableView* view() const { return view_; }

 public slots:
  void newProduction();
  void productionContextMenu(const QPoint& position);
  void openCurrentProduction();
  void openCurrentProductionDirectory();
  void openProductionItem(const QModelIndex& index);
  void currentProductionChanged(const QModelIndex& index);
  void deleteCurrentProduction();

 signals:
  // The main window defines and submits a new production of the reconstruction.
  void newProductionRequested(MasterKernel::Reconstruction* reconstruction);
  // The main window shows the item's page.
  void showItemRequested(MasterKernel::MasterItem* item);
  // The item becomes the main window's current item.
  void currentItemChanged(MasterKernel::MasterItem* item);
  // The main window's operations on a production, each reporting its own failure.
  void deleteProductionRequested(MasterKernel::Production* production);
  void resubmitRequested(MasterKernel::Production* production);
  void submitUpdateRequested(MasterKernel::Production* production);
  void cancelRequested(MasterKernel::Production* production);
  // After a deletion was asked for, whatever its answer: the page refreshes itself.
  void refreshRequested();

 private:
  QModelIndex indexOf(const MasterKernel::Production* production, int column) const;

  QTableView* view_ = nullptr;
  QWidget* newFrame_ = nullptr;
  QPushButton* newButton_ = nullptr;
  QWidget* deleteFrame_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  MasterKernel::Reconstruction* reconstruction_ = nullptr;
};

}  // namespace lvx::master
