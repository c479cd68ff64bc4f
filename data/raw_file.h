#pragma once

// Camera raw photos through LibRaw, delivered as 8-bit sRGB in the sensor's orientation.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "data/image_file_progress.h"
#include "data/tag_lookup.h"

namespace KVT {

// What the decoder's progress hook is given.
struct RawProgressState {
  bool highQuality = false;
  int stage = 0;  // processing stages started so far
  ImageProgressCallback callback = nullptr;
  void* userData = nullptr;
  // An exception raised by the callback (thread interruption) waits here until LibRaw returned.
  std::exception_ptr pending;
};

// Percentage reported for iteration `iteration` of `expected` in processing stage `stage`.
int rawProgressPercent(bool highQuality, int stage, int iteration, int expected);

// "cr2", "crw", "nef", "nrw", "3fr", "dng", "rw2" and "arw".
bool isRawExtension(const std::string& extension);

// What the crop rules read of a raw photo: its EXIF tags and, for "nef" and "nrw" files, the size
// of its largest embedded preview (PhotoMetadata::rawCropTags of data/photo_metadata.h).
struct RawCropTags {
  TagLookup tags;
  std::optional<std::pair<int, int>> largestPreview;
};

// Decodes a raw photo. `highQuality`: hot-pixel removal and VNG interpolation, else bilinear.
// With `dimensionsOnly`, the size a full decode delivers (after the crop window of `crop`). A
// failure other than a cancel prints one line with the decoder's reason on the error stream.
bool readRawImage(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
                  bool highQuality, bool dimensionsOnly, const RawCropTags& crop,
                  ImageProgressCallback callback = nullptr, void* userData = nullptr);

// The crop some camera families record in their tags, for a decoder whose visible size is
// visibleWidth x visibleHeight, by lower-case extension. True when a crop applies; otherwise the
// output is the whole visible size. A window reaching outside the visible size is cut to it.
bool rawCropWindowFromTags(const std::string& extension, int visibleWidth, int visibleHeight,
                           const TagLookup& tags,
                           const std::optional<std::pair<int, int>>& largestPreview, int& left,
                           int& top, int& width, int& height);

// Replaces each mosaic value whose eight same-colour neighbours (two pixels away) are all at most
// half of it by their mean. Works in place on rows x columns values, `rowStride` values apart.
// False when the progress callback cancelled.
bool removeRawHotPixels(std::uint16_t* mosaic, int rows, int columns, std::size_t rowStride,
                        ImageProgressCallback callback = nullptr, void* userData = nullptr);

}  // namespace KVT
