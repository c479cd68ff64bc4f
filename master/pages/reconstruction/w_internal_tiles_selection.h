#pragma once

// The checkable list of a reconstruction's tiles with its selection tools: by hand, by tag, from
// a KML file, in the 3D tile view, or from a tile selection file. It keeps the chosen subset,
// shows how many tiles are chosen and announces each change once with tileSelectionChanged(). It
// never changes the reconstruction or its tiles.

#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QModelIndex;
class QPoint;
class QStandardItem;
class QStandardItemModel;

namespace MasterKernel {
class InternalTile;
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class w_internalTilesSelection;
}  // namespace Ui

namespace lvx::master {

class W_internalTilesSelection : public QWidget {
  Q_OBJECT

 public:
  W_internalTilesSelection(QWidget* parent, MasterKernel::Reconstruction* reconstruction,
                           Qt::WindowFlags flags = Qt::WindowFlags());
  ~W_internalTilesSelection() override;

  // In the order of the reconstruction's tiles, whatever the view's order.
  std::vector<MasterKernel::InternalTile*> selectedTiles() const;
  // Exactly the listed tiles become selected (others, and tiles not in the list, are ignored).
  void setSelectedTiles(const std::vector<MasterKernel::InternalTile*>& tiles);
  QStandardItemModel* model() const { return model_; }
  QMenu* tagMenu() const { return tagMenu_; }
  // The context menu for the highlighted rows; null when none is highlighted.
  std::unique_ptr<QMenu> makeContextMenu();

 signals:
  void tileSelectionChanged();

 public slots:
  void selectAllTiles();
  void unselectAllTiles();
  void invertSelection();
  void selectCurrentTiles();
  void unselectCurrentTiles();
  void useCurrentTilesAsSelection();
  void addTagToSelection();
  void showMenuSelectByTag();
  void selectTilesFromKML();
  void selectTilesIn3D();
  void loadSelection();
  void saveSelection();
  void tilesContextMenu(const QPoint& position);
  void tilesDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

 private:
  struct Entry {
    MasterKernel::InternalTile* tile;
    // The check mark of the row shows this flag itself (a cell of its own kind).
    bool selected;
    // The row's cells (they move with sorting) and what they were last written from.
    QStandardItem* tag = nullptr;
    QStandardItem* description = nullptr;
    std::string shownTag;
    std::string shownDescription;
  };
  void buildTileModel();
  // Writes the check marks, tags and descriptions from the entries, then the count.
  void refreshTileList();
  void updateSelectionCount();
  // Refreshes and announces a change of the selection.
  void selectionChanged();
  std::vector<MasterKernel::InternalTile*> currentTiles() const;
  Entry* entryOf(const QModelIndex& index);
  void selectExactly(const std::vector<MasterKernel::InternalTile*>& tiles);
  QString startDirectory() const;

  std::unique_ptr<Ui::w_internalTilesSelection> ui_;
  QStandardItemModel* model_ = nullptr;
  MasterKernel::Reconstruction* reconstruction_;
  std::vector<Entry> entries_;
  std::unordered_map<const MasterKernel::InternalTile*, std::size_t> entryIndex_;
  QMenu* tagMenu_ = nullptr;
};

}  // namespace lvx::master
