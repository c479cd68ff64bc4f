// Scene files: the input as a whole file (the container's headers), then as the payload of a
// scene container, split into arguments.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "kernel/production/formats/lvx_scene_file.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  KVT::LVXSceneFile scene;
  if (scene.read(file) == KVT::SceneFileRead::Done) scene.arguments();
  const auto path = lvx::testing::fuzzContainer(data, size, "args", "scene.lvx");
  if (scene.read(path) == KVT::SceneFileRead::Done) {
    scene.arguments();
    scene.check();
  }
  return 0;
}
