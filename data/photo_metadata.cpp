#include "data/photo_metadata.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "core/path_utils.h"
#include "data/jpeg_file.h"
#include "data/raw_file.h"
#include "data/tiff_file.h"

namespace KVT {
namespace {

// Exiv2's XMP parser must be set up once before threads use the library; its log output is
// switched off for good (the handler is process-wide, so it is set only once).
void prepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setHandler(nullptr);
  });
}

// Parsing a key text into a key searches the library's tag tables by name, which costs more than
// the lookup itself; each thread keeps the keys it has parsed.
const Exiv2::ExifKey* parsedKey(const std::string& key) {
  thread_local std::unordered_map<std::string, std::unique_ptr<Exiv2::ExifKey>> parsed;
  auto found = parsed.find(key);
  if (found == parsed.end()) {
    std::unique_ptr<Exiv2::ExifKey> made;
    try {
      made = std::make_unique<Exiv2::ExifKey>(key);
    } catch (const std::exception&) {
      // a key the library does not know: remembered as such
    }
    found = parsed.emplace(key, std::move(made)).first;
  }
  return found->second.get();
}

const Exiv2::Exifdatum* findTag(const Exiv2::Image* image, const std::string& key) {
  if (!image) return nullptr;
  const Exiv2::ExifKey* parsed = parsedKey(key);
  if (!parsed) return nullptr;
  // By tag number and IFD: the library's own search builds the text key of every entry it
  // passes, maker notes included.
  const uint16_t tag = parsed->tag();
  const auto ifd = parsed->ifdId();
  for (const Exiv2::Exifdatum& datum : image->exifData())
    if (datum.tag() == tag && datum.ifdId() == ifd) return &datum;
  return nullptr;
}

double rationalValue(const Exiv2::Rational& r) {
  return static_cast<double>(r.first) / static_cast<double>(r.second);
}

}  // namespace

DescriptionPosition parseDescriptionPosition(const std::optional<std::string>& description) {
  DescriptionPosition position;
  if (!description || description->compare(0, 8, "UltraCam") != 0) return position;
  position.present = true;
  std::istringstream lines(*description);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    words.imbue(std::locale::classic());
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "GPS_LATITUDE:" || keyword == "GPS_LONGITUDE:") {
      char hemisphere = 0;
      double value = 0;
      if (!(words >> hemisphere >> value)) continue;
      if (keyword == "GPS_LATITUDE:")
        position.latitude = hemisphere == 'N' ? value : -value;
      else
        position.longitude = hemisphere == 'E' ? value : -value;
    } else if (keyword == "GPS_ALTITUDE:") {
      double value = 0;
      if (words >> value) position.altitude = value;
    }
  }
  return position;
}

std::optional<double> focalLengthFromTags(const TagLookup& tags) {
  if (const auto focal = tags.number("Exif.Photo.FocalLength")) return focal;
  const std::vector<double> canon = tags.numbers("Exif.Canon.FocalLength");
  // The first value is a small code; anything else (a rational far outside int included) counts
  // as no Canon focal length.
  if (canon.size() == 4) {
    const double code = canon[0];
    if (code == 1) return canon[2];
    if (code == 2 || code == 3) return canon[2] * 25.4 / 1000;
    if (code == 4) return std::nullopt;
  }
  std::optional<double> encoded = tags.number("Exif.NikonLd3.FocalLength");
  if (!encoded) encoded = tags.number("Exif.NikonLd2.FocalLength");
  if (encoded) return 5 * std::pow(2.0, *encoded / 24);
  return std::nullopt;
}

std::optional<double> gpsCoordinateFromTags(const TagLookup& tags, const std::string& valueKey,
                                            const std::string& refKey,
                                            const std::string& negativeRef) {
  const std::vector<double> dms = tags.numbers(valueKey);
  if (dms.size() != 3) return std::nullopt;
  const double degrees = dms[0] + dms[1] / 60 + dms[2] / 3600;
  return tags.text(refKey) == negativeRef ? -degrees : degrees;
}

std::optional<std::int64_t> parseExifDateTime(const std::string& text) {
  std::tm time{};
  // Fields the text does not give stay at midnight; without a full date there is no time.
  if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &time.tm_year, &time.tm_mon, &time.tm_mday,
                  &time.tm_hour, &time.tm_min, &time.tm_sec) < 3)
    return std::nullopt;
  // Fields outside the calendar (the blank "0000:00:00" included) give no time; checked before
  // the adjustments below, which would overflow for extreme years.
  if (time.tm_year < 1 || time.tm_year > 9999 || time.tm_mon < 1 || time.tm_mon > 12 ||
      time.tm_mday < 1 || time.tm_mday > 31 || time.tm_hour < 0 || time.tm_hour > 23 ||
      time.tm_min < 0 || time.tm_min > 59 || time.tm_sec < 0 || time.tm_sec > 60)
    return std::nullopt;
  time.tm_year -= 1900;
  time.tm_mon -= 1;
  time.tm_isdst = -1;  // let the time zone rules decide
  const std::time_t seconds = std::mktime(&time);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

PhotoMetadata::PhotoMetadata() = default;
PhotoMetadata::~PhotoMetadata() = default;

bool PhotoMetadata::open(const std::filesystem::path& path) {
  prepareExiv2();
  path_ = path;
  image_.reset();
  try {
    auto opened = Exiv2::ImageFactory::open(path);
    if (!opened.get()) return false;
    opened->readMetadata();
    image_.reset(opened.release());
    return !image_->exifData().empty();
  } catch (const std::exception&) {
    image_.reset();
    return false;
  }
}

std::optional<std::string> PhotoMetadata::text(const std::string& key) const {
  const Exiv2::Exifdatum* tag = findTag(image_.get(), key);
  if (!tag) return std::nullopt;
  std::string value = tag->toString();
  const std::size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  return value;
}

std::optional<double> PhotoMetadata::number(const std::string& key) const {
  const Exiv2::Exifdatum* tag = findTag(image_.get(), key);
  if (!tag || tag->count() == 0) return std::nullopt;
  return rationalValue(tag->toRational(0));
}

std::vector<double> PhotoMetadata::numbers(const std::string& key) const {
  std::vector<double> values;
  const Exiv2::Exifdatum* tag = findTag(image_.get(), key);
  if (!tag) return values;
  for (long i = 0; i < tag->count(); ++i) {
    const Exiv2::Rational r = tag->toRational(i);
    if (r.second != 0) values.push_back(rationalValue(r));
  }
  return values;
}

TagLookup PhotoMetadata::tags() const {
  TagLookup lookup;
  lookup.number = [this](const std::string& key) { return number(key); };
  lookup.numbers = [this](const std::string& key) { return numbers(key); };
  lookup.text = [this](const std::string& key) { return text(key); };
  return lookup;
}

std::optional<double> PhotoMetadata::focalLength() const { return focalLengthFromTags(tags()); }

namespace {

// Millimetres per pixel from a resolution in pixels per unit. A zero, negative or not-a-number
// resolution (a broken tag) is unusable: it would give an infinite or negative pixel size.
std::optional<double> pixelSize(double unitLength, const std::optional<double>& resolution) {
  if (!resolution || !std::isfinite(*resolution) || *resolution <= 0) return std::nullopt;
  return unitLength / *resolution;
}

// The focal-plane resolution as cameras write it, in the Exif IFD (0xa20e to 0xa210), then as
// TIFF-EP has it in the first IFD (0x920e to 0x9210).
constexpr FocalPlaneTags kFocalPlaneTags[] = {
    {"Exif.Photo.FocalPlaneXResolution", "Exif.Photo.FocalPlaneYResolution",
     "Exif.Photo.FocalPlaneResolutionUnit"},
    {"Exif.Image.FocalPlaneXResolution", "Exif.Image.FocalPlaneYResolution",
     "Exif.Image.FocalPlaneResolutionUnit"}};

}  // namespace

const FocalPlaneTags& PhotoMetadata::focalPlaneTags() const {
  for (const FocalPlaneTags& tags : kFocalPlaneTags)
    if (pixelSize(1, number(tags.x)) || pixelSize(1, number(tags.y))) return tags;
  return kFocalPlaneTags[1];
}

double PhotoMetadata::focalPlaneUnitLength() const {
  const std::optional<double> unit = number(focalPlaneTags().unit);
  if (unit == 3.0) return 10;
  if (unit == 4.0) return 1;
  if (unit == 5.0) return 0.001;
  return 25.4;
}

std::optional<double> PhotoMetadata::focalPlanePixelSizeX() const {
  return pixelSize(focalPlaneUnitLength(), number(focalPlaneTags().x));
}

std::optional<double> PhotoMetadata::focalPlanePixelSizeY() const {
  return pixelSize(focalPlaneUnitLength(), number(focalPlaneTags().y));
}

std::optional<std::int64_t> PhotoMetadata::dateTimeOriginal() const {
  const std::optional<std::string> value = text("Exif.Photo.DateTimeOriginal");
  if (!value) return std::nullopt;
  return parseExifDateTime(*value);
}

namespace {

// A size tag as a pixel count; a broken value (zero, negative, not a number, too large) is
// unusable, so callers never divide by it.
std::optional<int> pixelCount(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value) || *value < 1 || *value > 2147483647.0) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::optional<std::pair<int, int>> PhotoMetadata::rawSize() const {
  PixelBuffer none;
  int width = 0, height = 0;
  if (!readRawImage(path_, none, width, height, false, true, rawCropTags())) return std::nullopt;
  return std::make_pair(width, height);
}

std::optional<int> PhotoMetadata::imageWidth() const {
  if (isRawExtension(lowerCaseExtension(path_))) {
    const auto size = rawSize();
    return size ? std::optional<int>(size->first) : std::nullopt;
  }
  return pixelCount(number("Exif.Image.ImageWidth"));
}

std::optional<int> PhotoMetadata::imageHeight() const {
  if (isRawExtension(lowerCaseExtension(path_))) {
    const auto size = rawSize();
    return size ? std::optional<int>(size->second) : std::nullopt;
  }
  return pixelCount(number("Exif.Image.ImageLength"));
}

DescriptionPosition PhotoMetadata::positionFromDescription() const {
  return parseDescriptionPosition(text("Exif.Image.ImageDescription"));
}

std::optional<double> PhotoMetadata::gpsLatitude() const {
  if (auto latitude = gpsCoordinateFromTags(tags(), "Exif.GPSInfo.GPSLatitude",
                                            "Exif.GPSInfo.GPSLatitudeRef", "S"))
    return latitude;
  return positionFromDescription().latitude;
}

std::optional<double> PhotoMetadata::gpsLongitude() const {
  if (auto longitude = gpsCoordinateFromTags(tags(), "Exif.GPSInfo.GPSLongitude",
                                             "Exif.GPSInfo.GPSLongitudeRef", "W"))
    return longitude;
  return positionFromDescription().longitude;
}

std::optional<double> PhotoMetadata::gpsAltitude() const {
  if (auto altitude = number("Exif.GPSInfo.GPSAltitude"))
    return number("Exif.GPSInfo.GPSAltitudeRef") == 1.0 ? -*altitude : *altitude;
  return positionFromDescription().altitude;
}

std::optional<std::pair<int, int>> PhotoMetadata::largestPreviewSize() const {
  if (!image_) return std::nullopt;
  try {
    Exiv2::PreviewManager previews(*image_);
    const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
    if (list.empty()) return std::nullopt;
    return std::make_pair(static_cast<int>(list.back().width_),
                          static_cast<int>(list.back().height_));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::size_t> choosePreview(
    const std::vector<PreviewDescription>& previews, int m, const std::string& photoExtension,
    const std::function<std::optional<std::pair<int, int>>()>& photoSize) {
  std::optional<std::pair<int, int>> photo;
  std::optional<std::size_t> choice;
  for (std::size_t i = 0; i < previews.size(); ++i) {
    const PreviewDescription& preview = previews[i];
    const bool jpeg = preview.extension == ".jpg";
    const bool tiff = preview.extension == ".tif" && photoExtension != "cr2";
    if (!jpeg && !tiff) continue;
    if (!photo) {
      photo = photoSize();
      if (!photo) return std::nullopt;
    }
    const std::int64_t pw = preview.width, ph = preview.height;
    // Orientations compared by sign: the product of the differences could overflow.
    const auto sign = [](std::int64_t v) { return (v > 0) - (v < 0); };
    if (sign(std::int64_t(photo->first) - photo->second) * sign(pw - ph) < 0) continue;
    if (std::max(pw, ph) > (jpeg ? 8 : 2) * std::int64_t(m)) continue;
    choice = i;
    if (pw >= m || ph >= m) break;
  }
  return choice;
}

bool decodePreview(const std::uint8_t* bytes, std::size_t size, const PreviewDescription& preview,
                   int minimumSize, PixelBuffer& pixels, int& width, int& height) {
  const bool jpeg = preview.extension == ".jpg";
  const auto read = [&](bool dimensionsOnly) {
    return jpeg ? readJpegFromMemory(bytes, size, pixels, width, height, dimensionsOnly, nullptr,
                                     nullptr, minimumSize)
                : readTiffFromMemory(bytes, size, pixels, width, height, dimensionsOnly);
  };
  if (!read(true) || width != preview.width || height != preview.height) return false;
  return read(false);
}

RawCropTags PhotoMetadata::rawCropTags() const {
  RawCropTags crop{tags(), std::nullopt};
  // A photo without EXIF data is decoded whole.
  if (!image_ || image_->exifData().empty()) return crop;
  const std::string extension = lowerCaseExtension(path_);
  if (extension == "nef" || extension == "nrw") crop.largestPreview = largestPreviewSize();
  return crop;
}

std::optional<RgbImage> PhotoMetadata::previewImage(
    int minimumSize, const std::function<std::optional<std::pair<int, int>>()>& photoSize,
    const std::string& extension) const {
  if (!image_) return std::nullopt;
  const std::string photoExtension = extension.empty() ? lowerCaseExtension(path_) : extension;
  try {
    Exiv2::PreviewManager previews(*image_);
    const Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
    std::vector<PreviewDescription> descriptions;
    for (const Exiv2::PreviewProperties& p : list)
      descriptions.push_back(
          {p.extension_, static_cast<int>(p.width_), static_cast<int>(p.height_)});
    std::optional<std::pair<int, int>> photo;
    const auto index = choosePreview(descriptions, minimumSize, photoExtension, [&] {
      photo = photoSize();
      return photo;
    });
    // A broken photo size would divide by zero below.
    if (!index || !photo || photo->first <= 0 || photo->second <= 0) return std::nullopt;

    const Exiv2::PreviewImage data = previews.getPreviewImage(list[*index]);
    PixelBuffer pixels;
    int width = 0, height = 0;
    if (!decodePreview(data.pData(), data.size(), descriptions[*index], minimumSize, pixels, width,
                       height))
      return std::nullopt;

    // Cut the rows that make the preview taller than the photo's aspect ratio.
    const int expected = static_cast<int>(std::int64_t(width) * photo->second / photo->first);
    int firstRow = 0, keptRows = height;
    if (height > expected && expected > 0) {
      const int excess = height - expected;
      firstRow = photoExtension == "dng" ? excess : excess / 2;
      keptRows = expected;
    }
    PixelBuffer kept = makeForOverwrite<Rgb8>(std::size_t(width) * keptRows);
    std::copy_n(pixels.get() + std::size_t(firstRow) * width, std::size_t(width) * keptRows,
                kept.get());
    RgbImage image;
    image.adopt(std::move(kept), width, keptRows);
    return image;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace KVT
