/*
 * Routes image reads, size queries and writes to the codec of one format, chosen by a key that is
 * the caller's format name or, when that is empty, the path's extension. The first branch that
 * knows the key passes its codec's answer on unchanged, and a key without a branch prints a line
 * and answers false. loadImage and saveImage wrap this routing: they move pixels between the plain
 * buffers of the codecs and the image objects, and add the time spent to the run log.
 */
#include "data/image_file.h"

#include <algorithm>
#include <iostream>

#include "core/path_utils.h"
#include "core/run_log.h"

#include "data/photo_metadata.h"
#include "data/png_file.h"
#include "data/raw_file.h"
#include "data/tiff_file.h"

namespace KVT {
namespace {

// Only the extension is lower-cased: photo.JPG with no format gives "jpg", while a format of "JPG"
// stays as it is and then matches no branch.
std::string formatKey(const std::filesystem::path& path, const std::string& format) {
  return format.empty() ? lowerCaseExtension(path) : format;
}

}  // namespace

bool isTiffExtension(const std::string& extension) {
  return extension == "tif" || extension == "tiff";
}

bool readImage(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
               bool highQualityRaw, const std::string& format, ImageProgressCallback callback,
               void* userData, int reduceTo) {
  // Emptied before the format is chosen, so that an unknown format also leaves the caller no
  // pixels of an earlier read.
  pixels.reset();
  const std::string key = formatKey(path, format);
  if (isJpegExtension(key))
    return readJpeg(path, pixels, width, height, false, callback, userData, reduceTo);
  if (key == "png") return readPng(path, pixels, width, height, false, callback, userData);
  if (isTiffExtension(key)) return readTiff(path, pixels, width, height, false, callback, userData);
  if (isRawExtension(key)) {
    PhotoMetadata metadata;
    metadata.open(path);  // without metadata the photo is decoded whole
    return readRawImage(path, pixels, width, height, highQualityRaw, false, metadata.rawCropTags(),
                        callback, userData);
  }
  std::cerr << "Load image: unknown format " << key << std::endl;
  return false;
}

bool readImageDimensions(const std::filesystem::path& path, int& width, int& height,
                         const std::string& format) {
  const std::string key = formatKey(path, format);
  // The readers take a buffer even when asked for the size alone; this one is dropped on return.
  PixelBuffer none;
  if (isJpegExtension(key)) return readJpeg(path, none, width, height, true);
  if (key == "png") return readPng(path, none, width, height, true);
  if (isTiffExtension(key)) return readTiff(path, none, width, height, true);
  if (isRawExtension(key)) {
    // The crop tags go into the raw size query just as into the decode, or the two could answer
    // different sizes for one file.
    PhotoMetadata metadata;
    metadata.open(path);
    return readRawImage(path, none, width, height, false, true, metadata.rawCropTags());
  }
  std::cerr << "Read image dimensions: unknown format " << key << std::endl;
  return false;
}

bool writeImage(const std::filesystem::path& path, const std::uint8_t* pixels, int width,
                int height, int quality, const std::string& format, ImageProgressCallback callback,
                void* userData, int channels) {
  // Raw keys have no branch here and end at the unknown format line.
  const std::string key = formatKey(path, format);
  if (isJpegExtension(key))
    return writeJpeg(path, pixels, width, height, quality, callback, userData, channels);
  if (key == "png") return writePng(path, pixels, width, height, callback, userData, channels);
  if (isTiffExtension(key))
    return writeTiff(path, pixels, width, height, callback, userData, channels);
  std::cerr << "Save image: unknown format " << key << std::endl;
  return false;
}

bool loadImage(RgbImage& image, const std::filesystem::path& path, bool highQualityRaw,
               const std::string& format, ImageProgressCallback callback, void* userData,
               int reduceTo) {
  const double start = processClock();
  PixelBuffer pixels;
  int width = 0, height = 0;
  // Decodes into the local buffer first. A failure returns before adopt and before the time is
  // added, so the caller's image and the run log stay as they were.
  if (!readImage(path, pixels, width, height, highQualityRaw, format, callback, userData, reduceTo))
    return false;
  image.adopt(std::move(pixels), width, height);
  addProfileTime(kReadingImages, processClock() - start);
  return true;
}

namespace {

// Shared by both saveImage overloads. The pixel type fixes the channel count: 3 bytes for Rgb8, 1
// for unsigned char.
template <typename Pixel>
bool savePixels(const Image<Pixel>& image, const std::filesystem::path& path, int quality,
                const std::string& format, ImageProgressCallback callback, void* userData) {
  const double start = processClock();
  bool saved = false;
  // writeImage takes no row stride and is given just a pointer and a size, so gaps between rows
  // would be taken for pixels and shift all later rows.
  if (!image.isContiguous())
    std::cerr << "Save image: rows with gaps cannot be written to " << path.string() << std::endl;
  else
    saved = writeImage(path, reinterpret_cast<const std::uint8_t*>(image.data()), image.width(),
                       image.height(), quality, format, callback, userData,
                       int(sizeof(Pixel) / sizeof(unsigned char)));
  addProfileTime(kWritingImages, processClock() - start);
  return saved;
}

}  // namespace

bool saveImage(const RgbImage& image, const std::filesystem::path& path, int quality,
               const std::string& format, ImageProgressCallback callback, void* userData) {
  return savePixels(image, path, quality, format, callback, userData);
}

bool saveImage(const Image<unsigned char>& image, const std::filesystem::path& path, int quality,
               const std::string& format, ImageProgressCallback callback, void* userData) {
  return savePixels(image, path, quality, format, callback, userData);
}

}  // namespace KVT
