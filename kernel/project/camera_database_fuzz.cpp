// The camera database: the input as the installed container's CSV payload and as a plain table.
#include <cstddef>
#include <cstdint>

#include "kernel/project/camera_database.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MasterKernel::CameraDatabase installed;
  if (installed.readFile(lvx::testing::fuzzContainer(data, size, "csv", "CameraDB.bin")))
    installed.findFocalLength("Canon", "EOS 5D");
  MasterKernel::CameraDatabase table;
  if (table.readFile(lvx::testing::fuzzFile(data, size, "cameras.csv")))
    table.findSensorSize("Canon", "EOS 5D");
  return 0;
}
