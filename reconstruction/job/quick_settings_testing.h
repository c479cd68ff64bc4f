#pragma once

// Reconstruction settings under which the whole tile chain of the facade photos runs in minutes
// on a software renderer: Medium precision, matching and refinement at an eighth of the photos'
// size with a sampling of 4 pixels, texturing at a quarter.

#include "jobs/reconstruction_settings.h"

namespace lvx::testing {

inline MasterKernel::ReconstructionSettings quickReconstructionSettings() {
  MasterKernel::ReconstructionSettings settings;
  settings.geometryPrecisionMode =
      MasterKernel::ReconstructionSettings::GeometryPrecisionMode::Medium;
  lvx::jobs::ReconsParams params;
  params.sharedRecons.emplace().setDouble("sampling", 4);
  params.extractCloud.emplace().setInt("mipmap", 3);
  params.extractCloud->setInt("level", 3);
  params.refineMesh.emplace().setInt("min_mipmap", 3);
  params.refineMesh->setInt("max_mipmap", 3);
  params.finishMesh.emplace().setInt("mipmap", 2);
  settings.setReconsParams(params);
  return settings;
}

}  // namespace lvx::testing
