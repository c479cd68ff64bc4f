#pragma once

// Resets a selection of a reconstruction's tiles, texture and geometry or the texture only, so
// that later productions compute them again: the tiles' pending and running jobs are cancelled
// (after a warning), their results removed, the chosen tag policy applied, and the tiles that
// could not be reset are listed.

#include <QDialog>

#include <memory>
#include <vector>

namespace MasterKernel {
class InternalTile;
class Reconstruction;
}  // namespace MasterKernel

namespace Ui {
class dlg_resetTiles;
}  // namespace Ui

namespace lvx::master {

class W_internalTilesSelection;
class W_resetTags;

class Dlg_resetTiles : public QDialog {
  Q_OBJECT

 public:
  Dlg_resetTiles(QWidget* parent, MasterKernel::Reconstruction* reconstruction,
                 const std::vector<MasterKernel::InternalTile*>& initialSelection);
  ~Dlg_resetTiles() override;

  W_internalTilesSelection* tilesSelection() const { return selection_; }
  W_resetTags* tagPolicy() const { return tags_; }

 public slots:
  void reset();
  void resetTextureAndGeometry();
  void resetTextureOnly();
  void handleTileSelectionChange();

 private:
  void resetSelectedTiles(bool textureOnly);

  std::unique_ptr<Ui::dlg_resetTiles> ui_;
  MasterKernel::Reconstruction* reconstruction_;
  W_internalTilesSelection* selection_;
  W_resetTags* tags_;
};

}  // namespace lvx::master
