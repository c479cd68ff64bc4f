// Record texts: view records (rectangle, depths, projection, source photo record) line by line,
// and the intrinsic block of cameras.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "data/camera.h"
#include "data/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream records(text);
  for (std::string line; std::getline(records, line);) {
    std::istringstream in(line);
    KVT::View view;
    if (KVT::readViewRecord(in, view)) view.downsampled(2);
  }
  std::istringstream intrinsics(text);
  KVT::CameraIntrinsics camera;
  KVT::readCameraIntrinsics(intrinsics, camera);
  return 0;
}
