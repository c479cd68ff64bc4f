#pragma once

// Test fixtures: small DNG files written with libtiff, EXIF tags written with Exiv2, and tag
// values served without any file.

#include <tiffio.h>
#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/photo_metadata.h"

namespace lvx::testing {

struct DngLayout {
  int width = 64;  // mosaic size
  int height = 48;
  int cropLeft = 4, cropTop = 2, cropWidth = 52, cropHeight = 40;
  bool withCrop = true;
  int previewWidth = 32;  // RGB preview in the main directory; 0 for none
  int previewHeight = 24;
  std::uint16_t hotPixelValue = 0;  // > 0: one hot pixel at (20, 20)
  bool flatMosaic = false;          // every value 1000 instead of a diagonal pattern
  int spotLeft = -1, spotTop = 0;   // >= 0: a dark 4 x 4 spot there on a flat bright mosaic
  bool claimOnly = false;           // a few bytes stand for the mosaic: its size is only claimed
};

// A DNG in the usual layout: the main directory holds an RGB preview and the camera tags, its
// first sub-directory the 16-bit RGGB mosaic with the default crop.
inline bool writeTestDng(const std::string& path, const DngLayout& layout = {}) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  const std::uint8_t version[4] = {1, 4, 0, 0};
  const float colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float neutral[3] = {1, 1, 1};
  std::uint64_t subIfd[1] = {0};

  const bool preview = layout.previewWidth > 0;
  const int mainWidth = preview ? layout.previewWidth : 8;
  const int mainHeight = preview ? layout.previewHeight : 8;
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, mainWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, mainHeight);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, mainHeight);
  TIFFSetField(tiff, TIFFTAG_MAKE, "Testcam");
  TIFFSetField(tiff, TIFFTAG_MODEL, "T1");
  TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, version);
  TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Testcam T1");
  TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
  TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, subIfd);
  // Preview rows: the top half red, the bottom half blue, so that cut rows can be told apart.
  std::vector<std::uint8_t> row(std::size_t(mainWidth) * 3);
  for (int y = 0; y < mainHeight; ++y) {
    for (int x = 0; x < mainWidth; ++x) {
      row[x * 3] = y < mainHeight / 2 ? 200 : 0;
      row[x * 3 + 1] = static_cast<std::uint8_t>(y);
      row[x * 3 + 2] = y < mainHeight / 2 ? 0 : 200;
    }
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return false;
  }
  if (!TIFFWriteDirectory(tiff)) return false;

  const std::uint16_t patternDim[2] = {2, 2};
  const std::uint8_t pattern[4] = {0, 1, 1, 2};
  const float cropOrigin[2] = {float(layout.cropLeft), float(layout.cropTop)};
  const float cropSize[2] = {float(layout.cropWidth), float(layout.cropHeight)};
  const std::uint32_t white[1] = {4095};
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.height);
  TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, patternDim);
  TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
  TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, white);
  if (layout.withCrop) {
    TIFFSetField(tiff, TIFFTAG_DEFAULTCROPORIGIN, cropOrigin);
    TIFFSetField(tiff, TIFFTAG_DEFAULTCROPSIZE, cropSize);
  }
  if (layout.claimOnly) {
    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (TIFFWriteRawStrip(tiff, 0, bytes, sizeof bytes) < 0 || !TIFFWriteDirectory(tiff))
      return false;
    TIFFClose(tiff);
    return true;
  }
  std::vector<std::uint16_t> mosaic(std::size_t(layout.width));
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x)
      mosaic[x] = static_cast<std::uint16_t>(layout.flatMosaic ? 1000 : 800 + 20 * ((x + y) % 16));
    if (layout.spotLeft >= 0)
      for (int x = 0; x < layout.width; ++x) {
        const bool spot = x >= layout.spotLeft && x < layout.spotLeft + 4 && y >= layout.spotTop &&
                          y < layout.spotTop + 4;
        mosaic[x] = spot ? 300 : 3000;
      }
    if (layout.hotPixelValue && y == 20) mosaic[20] = layout.hotPixelValue;
    if (TIFFWriteScanline(tiff, mosaic.data(), y, 0) < 0) return false;
  }
  if (!TIFFWriteDirectory(tiff)) return false;
  TIFFClose(tiff);
  return true;
}

// Sets EXIF tags (values in Exiv2's text form, such as "47/1 30/1 0/1") in an existing file.
inline void writeExifTags(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& tags) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  for (const auto& [key, value] : tags) exif[key] = value;
  image->writeMetadata();
}

// Adds a JPEG thumbnail (the bytes of a JPEG file) to the EXIF data of an existing file.
inline void writeExifThumbnail(const std::string& path, const std::string& jpegBytes) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifThumb thumb(image->exifData());
  thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpegBytes.data()),
                         static_cast<long>(jpegBytes.size()));
  image->writeMetadata();
}

// Tag values for the rules that read numbers from tags, without maker files; no tag has text.
inline KVT::TagLookup fakeTags(const std::map<std::string, std::vector<double>>& values) {
  KVT::TagLookup tags;
  tags.numbers = [values](const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::vector<double>{} : it->second;
  };
  tags.number = [values](const std::string& key) -> std::optional<double> {
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second[0];
  };
  tags.text = [](const std::string&) { return std::nullopt; };
  return tags;
}

}  // namespace lvx::testing
