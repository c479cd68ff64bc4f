#include "jobs/shipped_presets.h"

#include <stdexcept>

#include "core/environment.h"

namespace MasterKernel {

const char* const kQuickPreviewPreset = "Quick preview without a GPU";
const char* const kDraftPreset = "Draft without a GPU";

namespace {

// The scales of one preset: photos reduced by 2^mipmap for matching and refinement and by
// 2^textureMipmap for texturing, points every `sampling` pixels of the reduced photos.
lvx::jobs::ReconsParams scaled(double sampling, int mipmap, int level, int textureMipmap) {
  lvx::jobs::ReconsParams params;
  params.sharedRecons.emplace().setDouble("sampling", sampling);
  // Medium precision's tolerance and sub-sampling, the fastest.
  params.sharedRecons->setDouble("tolerance", 1);
  params.extractCloud.emplace().setInt("mipmap", mipmap);
  params.extractCloud->setInt("level", level);
  params.extractCloud->setDouble("sub_sampling", 2);
  params.refineMesh.emplace().setInt("min_mipmap", mipmap);
  params.refineMesh->setInt("max_mipmap", 3);
  params.finishMesh.emplace().setInt("mipmap", textureMipmap);
  return params;
}

}  // namespace

std::vector<ShippedPreset> shippedReconstructionPresets() {
  return {{kQuickPreviewPreset, scaled(4, 3, 3, 2)}, {kDraftPreset, scaled(2, 2, 4, 1)}};
}

lvx::jobs::ReconsParams shippedReconstructionPreset(const std::string& name) {
  for (ShippedPreset& preset : shippedReconstructionPresets())
    if (preset.name == name) return std::move(preset.params);
  throw std::invalid_argument("no shipped preset \"" + name + "\"");
}

std::filesystem::path presetsDirectory() {
  return KVT::installationDirectory() / "data" / "presets";
}

}  // namespace MasterKernel
