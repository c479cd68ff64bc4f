/*
 * Keeps one lazily built dialog for the whole program in a function-local static and hands it out
 * by reference. Both entry points fetch it, set its modality, load the reconstruction through
 * selectTiles and then show it; the picking one blocks in exec, the inspecting one returns at
 * once. The parent has to be registered before the first request, because a dialog already built
 * keeps the one it was given.
 */
#include "master/views3d/tile_inspection.h"

#include <QCoreApplication>
#include <QPointer>

#include "master/views3d/internal_tiles_3d_view.h"

namespace lvx::master {

namespace {

struct Inspection {
  QPointer<QWidget> parent;
  std::function<bool()> gpuCapable;
  // Turns null when the dialog is destroyed, for instance along with its parent, so the next
  // request builds a new one.
  QPointer<Dlg_internalTiles3dView> dialog;
};

Inspection& inspection() {
  static Inspection state;
  return state;
}

}  // namespace

void setTileInspectionParent(QWidget* mainWindow, std::function<bool()> gpuCapable) {
  Inspection& state = inspection();
  state.parent = mainWindow;
  state.gpuCapable = std::move(gpuCapable);
}

Dlg_internalTiles3dView& tileInspectionDialog() {
  Inspection& state = inspection();
  if (!state.dialog) {
    const bool gpu = state.gpuCapable ? state.gpuCapable() : true;
    state.dialog = new Dlg_internalTiles3dView(state.parent, gpu);
    // Without a main window nothing else ends it before the application.
    if (!state.parent)
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                       state.dialog.data(), &QObject::deleteLater);
  }
  return *state.dialog;
}

bool selectTilesIn3d(MasterKernel::Reconstruction& reconstruction,
                     const std::vector<MasterKernel::InternalTile*>& preselected,
                     std::vector<MasterKernel::InternalTile*>& result) {
  Dlg_internalTiles3dView& dialog = tileInspectionDialog();
  result.clear();
  dialog.setModal(true);
  dialog.selectTiles(&reconstruction, preselected, &result);
  return dialog.exec() == QDialog::Accepted;
}

void inspectTilesIn3d(MasterKernel::Reconstruction& reconstruction) {
  Dlg_internalTiles3dView& dialog = tileInspectionDialog();
  dialog.setModal(false);
  dialog.selectTiles(&reconstruction, {}, nullptr);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
}

}  // namespace lvx::master
