// Writes the installation's shipped reconstruction presets, each as "<name>.cfg" in the folder
// given, as "Save preset..." writes a preset.

#include <filesystem>
#include <iostream>

#include "jobs/reconstruction_settings.h"
#include "jobs/shipped_presets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: " << argv[0] << " <presets folder>" << std::endl;
    return 1;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const MasterKernel::ShippedPreset& preset : MasterKernel::shippedReconstructionPresets()) {
    MasterKernel::ReconstructionSettings settings;
    settings.setReconsParams(preset.params);
    if (!settings.saveParamsPreset(folder / (preset.name + ".cfg"))) return 1;
  }
  return 0;
}
