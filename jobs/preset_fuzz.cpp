// Preset files of both kinds: the input is the XML payload of the container.
#include <cstddef>
#include <cstdint>

#include "jobs/presets.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lvx::testing::fuzzContainer(data, size, "xml", "preset.cfg");
  MasterKernel::ATSettings at;
  if (MasterKernel::loadATParamsPreset(at, path)) {
    MasterKernel::ATSettings current;
    MasterKernel::mergeATParamsPreset(current, at);
  }
  MasterKernel::ReconstructionSettings reconstruction;
  if (MasterKernel::loadReconsParamsPreset(reconstruction, path)) {
    MasterKernel::ReconstructionSettings current;
    MasterKernel::mergeReconsParamsPreset(current, reconstruction);
  }
  return 0;
}
