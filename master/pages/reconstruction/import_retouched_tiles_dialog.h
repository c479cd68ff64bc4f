#pragma once

// Collects retouched tiles before their import: directories named after a tile of the
// reconstruction ("Tile..." or "Model...") that hold an OBJ file of the same name, added with a
// folder dialog or dropped on one of the two tables (geometry, or texture and geometry). The
// dialog imports nothing: the caller reads retouchedTiles() and tagPolicyWidget() after Accepted.
// Scans follow no symbolic link and skip hidden and unreadable folders.

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <vector>

class QTableWidget;

namespace MasterKernel {
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class dlg_importRetouchedTiles;
}  // namespace Ui

namespace lvx::master {

class W_resetTags;

class Dlg_importRetouchedTiles : public QDialog {
  Q_OBJECT

 public:
  struct RetouchedTile {
    QString tileName;
    QString path;   // absolute path of the OBJ file
    int level = 1;  // 1 geometry, 2 texture and geometry
    QDateTime lastModified;
  };

  Dlg_importRetouchedTiles(QWidget* parent, MasterKernel::Reconstruction* reconstruction,
                           Qt::WindowFlags flags);
  ~Dlg_importRetouchedTiles() override;

  std::vector<RetouchedTile> retouchedTiles() const;
  W_resetTags* tagPolicyWidget() const { return tags_; }

  // The record of a retouched tile directory of the reconstruction; none otherwise.
  std::optional<RetouchedTile> readTileDirectory(const QString& path) const;
  std::vector<RetouchedTile> findRetouchedTiles(const QString& path, bool recursive) const;
  void addTileDirectory(const QString& path, int level, bool askSubdirectories);

 public slots:
  void showAddTouchupTileDir_geometry();
  void showAddTouchupTileDir_textureAndGeometry();
  void removeSelectedTouchupTiles_geometry();
  void removeSelectedTouchupTiles_textureAndGeometry();
  void removeCurrentTouchupTiles_geometry();
  void removeCurrentTouchupTiles_textureAndGeometry();
  void retouchedTilesGeometryContextMenu(const QPoint& position);
  void retouchedTilesTextureAndGeometryContextMenu(const QPoint& position);
  void openCurrentRetouchedTilesGeometryWithViewer();
  void openCurrentRetouchedTilesTextureAndGeometryWithViewer();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void addRetouchedTiles(const std::vector<RetouchedTile>& found);
  void updateTables();
  void updateTileListInfo();
  void openWithViewer(const RetouchedTile& tile);
  void showAdd(int level);
  void removeSelected(QTableWidget* table);
  void removeCurrent(QTableWidget* table);
  void contextMenu(QTableWidget* table, const QPoint& position);
  const RetouchedTile* recordOf(QTableWidget* table, int row) const;
  void findInto(const QString& path, bool recursive, std::vector<RetouchedTile>& found) const;

  std::unique_ptr<Ui::dlg_importRetouchedTiles> ui_;
  MasterKernel::Reconstruction* reconstruction_;
  std::list<RetouchedTile> tiles_;
  W_resetTags* tags_;
};

}  // namespace lvx::master
