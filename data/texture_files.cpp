/*
 * Turns texture images into JPEG bytes and writes them to numbered files beside a mesh or model.
 * One saving path encodes each image just before writing it, the other takes bytes encoded
 * beforehand, and both end in the same helper, which prints the progress line and reports success.
 * Removal rebuilds the same names from the index, so it needs the base path used for saving.
 */
#include "data/texture_files.h"

#include <fstream>
#include <iostream>

#include "core/run_log.h"
#include "data/jpeg_file.h"
#include "data/mesh.h"

namespace KVT {

std::vector<std::uint8_t> encodeTextureImage(const Image<RGB<unsigned char>>& image, int quality) {
  const double start = processClock();
  std::vector<std::uint8_t> jpeg;
  const int w = image.width(), h = image.height();
  if (image.isContiguous()) {
    encodeRgbJpeg(reinterpret_cast<const std::uint8_t*>(image.data()), w, h, std::size_t(w) * 3,
                  quality, jpeg);
  } else {
    // The encoder gets one pointer and w * 3 bytes a row, 300 for a width of 100, so rows with
    // gaps between them are first copied together.
    Image<RGB<unsigned char>> rows(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows(x, y) = image(x, y);
    encodeRgbJpeg(reinterpret_cast<const std::uint8_t*>(rows.data()), w, h, std::size_t(w) * 3,
                  quality, jpeg);
  }
  addProfileTime(kWritingImages, processClock() - start);
  return jpeg;
}

namespace {

// One texture map's message and file; false, without "OK", when it has no bytes or its file
// cannot be written whole.
bool saveTextureImage(const Image<RGB<unsigned char>>& image, const std::vector<std::uint8_t>& jpeg,
                      const std::filesystem::path& name) {
  std::cout << "Saving a " << image.width() << "x" << image.height() << " texture map to \""
            << name.u8string() << "\"... " << std::flush;
  // Tested before opening, since trunc would empty a file already there.
  if (jpeg.empty()) return false;
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    std::cerr << "Can't open " << name.string() << std::endl;
    return false;
  }
  file.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  // Closing flushes the buffered bytes, so a full disk may show only here; testing before it would
  // miss that.
  file.close();
  if (file.fail()) {
    std::cerr << "Can't write " << name.string() << std::endl;
    return false;
  }
  std::cout << "OK" << std::endl;
  return true;
}

}  // namespace

bool saveTextureImages(const std::vector<Image<RGB<unsigned char>>>& images,
                       const std::filesystem::path& basePath, int quality) {
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::vector<std::uint8_t> jpeg = encodeTextureImage(images[i], quality);
    if (!saveTextureImage(images[i], jpeg, textureFileName(basePath, static_cast<int>(i))))
      return false;
  }
  return true;
}

bool saveTextureImages(const std::vector<Image<RGB<unsigned char>>>& images,
                       const std::vector<std::vector<std::uint8_t>>& jpegs,
                       const std::filesystem::path& basePath) {
  // The index test comes first so that jpegs is not read past its end: 3 images with 2 jpegs write
  // two files, then return false.
  for (std::size_t i = 0; i < images.size(); ++i)
    if (i >= jpegs.size() ||
        !saveTextureImage(images[i], jpegs[i], textureFileName(basePath, static_cast<int>(i))))
      return false;
  return true;
}

void removeTextureFiles(std::size_t count, const std::filesystem::path& basePath) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path name = textureFileName(basePath, static_cast<int>(i));
    try {
      // A missing file gives not_found without throwing, so gaps in the numbering pass silently.
      const auto status = std::filesystem::status(name);
      if (status.type() != std::filesystem::file_type::not_found) std::filesystem::remove(name);
    } catch (const std::filesystem::filesystem_error& e) {
      std::cerr << e.what() << std::endl;
    }
  }
}

}  // namespace KVT
