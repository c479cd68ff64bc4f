#pragma once

// What a photo file says about itself, read from its EXIF data: camera make and model, focal
// length, sensor pixel size, capture time, size, GPS position and embedded previews. Every
// accessor answers an absent value when the tag is missing or unusable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/image_file_progress.h"
#include "data/raw_file.h"
#include "data/tag_lookup.h"

namespace Exiv2 {
class Image;
}

namespace KVT {

struct DescriptionPosition {
  bool present = false;
  std::optional<double> latitude;   // degrees, north positive
  std::optional<double> longitude;  // degrees, east positive
  std::optional<double> altitude;   // as written
};

// Position lines of an aerial camera's image description (text beginning with "UltraCam").
DescriptionPosition parseDescriptionPosition(const std::optional<std::string>& description);

// Focal length in millimetres: the standard tag, else the Canon or Nikon lens data.
std::optional<double> focalLengthFromTags(const TagLookup& tags);

// Latitude or longitude from its degrees/minutes/seconds tag and reference; `negativeRef` is
// "S" or "W". Absent unless the tag holds exactly three usable values.
std::optional<double> gpsCoordinateFromTags(const TagLookup& tags, const std::string& valueKey,
                                            const std::string& refKey,
                                            const std::string& negativeRef);

// Capture time text "YYYY:MM:DD hh:mm:ss" as seconds since 1970 UTC, read as local time.
std::optional<std::int64_t> parseExifDateTime(const std::string& text);

struct PreviewDescription {
  std::string extension;  // ".jpg", ".tif", ...
  int width = 0;
  int height = 0;
};

// Index of the preview to decode for a minimum size `m`, walking `previews` from the smallest:
// JPEG (or TIFF unless the photo is "cr2"), same orientation as the photo, longer side within
// 8 m (JPEG) or 2 m (TIFF); the first one with a side of at least m wins, else the last one that
// qualified. `photoSize` is asked once, at the first preview of a usable kind.
std::optional<std::size_t> choosePreview(
    const std::vector<PreviewDescription>& previews, int m, const std::string& photoExtension,
    const std::function<std::optional<std::pair<int, int>>()>& photoSize);

// Decodes the bytes of a chosen preview (JPEG for ".jpg", TIFF otherwise; a JPEG reduced while at
// least twice `minimumSize`). False, before anything is decoded, when the image's own header
// gives another size than the description it was chosen by: a small description must not lead
// to a huge decode.
bool decodePreview(const std::uint8_t* bytes, std::size_t size, const PreviewDescription& preview,
                   int minimumSize, PixelBuffer& pixels, int& width, int& height);

// The keys of one set of focal-plane resolution tags.
struct FocalPlaneTags {
  const char* x;
  const char* y;
  const char* unit;
};

class PhotoMetadata {
 public:
  PhotoMetadata();
  ~PhotoMetadata();
  PhotoMetadata(const PhotoMetadata&) = delete;
  PhotoMetadata& operator=(const PhotoMetadata&) = delete;

  // True when the file was read and its EXIF data holds at least one tag. Never throws.
  bool open(const std::filesystem::path& path);

  std::optional<std::string> text(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;
  std::vector<double> numbers(const std::string& key) const;
  TagLookup tags() const;

  std::optional<double> focalLength() const;
  // The focal plane as the Exif IFD's tags give it, else as the first IFD's (TIFF-EP) do: the
  // first set with a usable resolution, each with its own unit.
  double focalPlaneUnitLength() const;  // millimetres per resolution unit
  std::optional<double> focalPlanePixelSizeX() const;
  std::optional<double> focalPlanePixelSizeY() const;
  std::optional<std::int64_t> dateTimeOriginal() const;
  // Raw photos: the size the raw decoder delivers (after its crop window); others: EXIF tags.
  std::optional<int> imageWidth() const;
  std::optional<int> imageHeight() const;
  std::optional<double> gpsLatitude() const;
  std::optional<double> gpsLongitude() const;
  std::optional<double> gpsAltitude() const;
  DescriptionPosition positionFromDescription() const;

  // Width and height of the largest embedded preview (by byte size).
  std::optional<std::pair<int, int>> largestPreviewSize() const;
  // The smallest embedded preview with a side of at least `minimumSize` (or the largest usable
  // one), decoded and cut to the photo's aspect ratio. `photoSize` gives the size of the photo
  // itself (readImageDimensions of data/image_file.h), asked at most once. `extension` is the
  // photo's lower-case extension, taken from the path when empty.
  std::optional<RgbImage> previewImage(
      int minimumSize, const std::function<std::optional<std::pair<int, int>>()>& photoSize,
      const std::string& extension = {}) const;
  // What the crop rules of the raw decoder read from this photo (data/raw_file.h).
  RawCropTags rawCropTags() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  // The size the raw decoder delivers, after its crop window.
  std::optional<std::pair<int, int>> rawSize() const;
  const FocalPlaneTags& focalPlaneTags() const;

  std::unique_ptr<Exiv2::Image> image_;
  std::filesystem::path path_;
};

}  // namespace KVT
