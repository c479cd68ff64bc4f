// The user's connection settings file: the input is the payload of its container.
#include <stdlib.h>
#include <cstddef>
#include <cstdint>

#include "core/connection_settings.h"
#include "core/download.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The settings file lives in the user's application data folder: a scratch one here.
  static const bool folder = setenv("APPDATA", lvx::testing::fuzzFolder().c_str(), 1) == 0;
  const auto path = KVT::connectionSettingsPath();
  if (!folder || path.empty()) return 0;
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::rename(lvx::testing::fuzzContainer(data, size, "xml", "settings.bin"), path);
  KVT::DownloadSettings settings;
  settings.loadConnectionSettings();
  return 0;
}
