#pragma once

// Reconstruction settings under which the whole tile chain of the facade photos runs in minutes
// on a software renderer: Medium precision with the shipped quick preview preset (matching and
// refinement at an eighth of the photos' size with a sampling of 4 pixels, texturing at a
// quarter).

#include "jobs/reconstruction_settings.h"
#include "jobs/shipped_presets.h"

namespace lvx::testing {

inline MasterKernel::ReconstructionSettings quickReconstructionSettings() {
  MasterKernel::ReconstructionSettings settings;
  settings.geometryPrecisionMode =
      MasterKernel::ReconstructionSettings::GeometryPrecisionMode::Medium;
  settings.setReconsParams(
      MasterKernel::shippedReconstructionPreset(MasterKernel::kQuickPreviewPreset));
  return settings;
}

}  // namespace lvx::testing
