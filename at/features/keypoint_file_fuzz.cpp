// Keypoint files: the input is the payload of the container, read whole, by type and by header.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "at/features/keypoint_file.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lvx::testing::fuzzContainer(data, size, "kpt", "photo.bin");
  std::vector<KVT::Keypoint> keypoints;
  std::vector<KVT::KeypointColour> colours;
  std::int32_t width = 0, height = 0, version = 0;
  KVT::loadKeypointRecords(keypoints, colours, width, height, path);
  KVT::loadKeypointRecords(keypoints, colours, width, height, path, 1);
  std::vector<std::int32_t> counts;
  KVT::loadKeypoints(version, counts, width, height, path);
  return 0;
}
