// Scene files as the composer reads them: the container, the command line in its payload, the
// options, and the scene written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenecomposer/lvx_scene.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = lvx::testing::fuzzContainer(data, size, "args", "scene.lvx").string();
  lvx::scenecomposer::LVXScene scene;
  if (scene.open(QString::fromStdString(path)).status == 0) {
    scene.commandLine();
    scene.save(QString::fromStdString(path));
  }
  return 0;
}
