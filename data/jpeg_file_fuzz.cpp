// JPEG decoding from memory, at full and reduced scale. Images of more than 2^22 pixels are only
// sized: the pixel bound of the decoders is checked by the tests, not by allocating gigabytes here.
#include <cstddef>
#include <cstdint>
#include "data/jpeg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  if (!KVT::readJpegFromMemory(data, size, pixels, width, height, true)) return 0;
  if (std::int64_t{width} * height > (1 << 22)) return 0;
  KVT::readJpegFromMemory(data, size, pixels, width, height, false);
  KVT::readJpegFromMemory(data, size, pixels, width, height, false, nullptr, nullptr, 4);
  return 0;
}
