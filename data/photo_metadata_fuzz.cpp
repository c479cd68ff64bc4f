// Photo metadata of a JPEG file: every accessor and the embedded previews.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "data/photo_metadata.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::PhotoMetadata metadata;
  if (!metadata.open(lvx::testing::fuzzFile(data, size, "photo.jpg"))) return 0;
  metadata.text("Exif.Image.Make");
  metadata.focalLength();
  metadata.focalPlanePixelSizeX();
  metadata.focalPlanePixelSizeY();
  metadata.dateTimeOriginal();
  metadata.imageWidth();
  metadata.imageHeight();
  metadata.gpsLatitude();
  metadata.gpsLongitude();
  metadata.gpsAltitude();
  metadata.positionFromDescription();
  metadata.largestPreviewSize();
  // The photo's size as its own tags claim it, so that any size reaches the preview rules.
  metadata.previewImage(160, [&]() -> std::optional<std::pair<int, int>> {
    const auto w = metadata.imageWidth(), h = metadata.imageHeight();
    if (!w || !h) return std::nullopt;
    return std::make_pair(*w, *h);
  });
  return 0;
}
