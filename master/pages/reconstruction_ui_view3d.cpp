// The reconstruction 3D view of the "Spatial framework" tab.

#include "master/pages/reconstruction_ui_internal.h"

namespace lvx::master {

// The view is placed in its frame once the 3D view widget is available to the pages.
void ReconstructionUi::view3dShown(bool) {}
void ReconstructionUi::view3dShowRoiOrTiling(int) {}
void ReconstructionUi::view3dSrsChanged() {}

}  // namespace lvx::master
