#pragma once

// The program's one tile inspection dialog. The main window names itself its parent at start;
// the dialog is made on first use and reused for every reconstruction. The pages pick tiles or
// inspect a reconstruction through these, without reaching the main window.

#include <functional>
#include <vector>

class QWidget;

namespace MasterKernel {
class InternalTile;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::master {

class Dlg_internalTiles3dView;

// `gpuCapable` is asked once, when the dialog is made.
void setTileInspectionParent(QWidget* mainWindow, std::function<bool()> gpuCapable);
Dlg_internalTiles3dView& tileInspectionDialog();

// Runs the dialog modally on the reconstruction with `preselected` selected; true when the user
// accepted it, `result` then holding the selected tiles in layout order.
bool selectTilesIn3d(MasterKernel::Reconstruction& reconstruction,
                     const std::vector<MasterKernel::InternalTile*>& preselected,
                     std::vector<MasterKernel::InternalTile*>& result);
// Shows the dialog on the reconstruction for inspection, without waiting.
void inspectTilesIn3d(MasterKernel::Reconstruction& reconstruction);

}  // namespace lvx::master
