// Scene files: the container, then the command line in its payload, then the project's options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fuzzing.h"
#include "viewer/lvx_project.h"
#include "viewer/scene_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = lvx::testing::fuzzContainer(data, size, "args", "scene.lvx").string();
  std::vector<std::string> arguments;
  lvx::viewer::readSceneArguments(path, arguments);
  lvx::viewer::LVXProject project;
  project.load(path);
  return 0;
}
