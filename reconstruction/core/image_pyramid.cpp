/*
 * Cuts an image into a folder of tiles at successively halved sizes and reads back a pixel window
 * of one level. The public colour and grey overloads forward to two templates, so both pixel types
 * follow the same path. Writing clears the old pyramid, saves the tiles level by level and creates
 * the marker last, so that its presence stands for a finished write. Reading rebuilds the tile
 * names with the same functions as writing and does not consult the marker.
 */
#include "reconstruction/core/image_pyramid.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

#include "core/path_utils.h"
#include "data/grey_image.h"
#include "data/image_file.h"

namespace fs = std::filesystem;

namespace KVT {
namespace {

const char* const kMarker = "completed";
const std::string kPyramidSuffix = "_pyramid";

// A tile file "<level>_<column>_<row><extension>".
bool isPyramidEntry(const fs::directory_entry& entry) {
  if (!entry.is_regular_file()) return false;
  const std::string name = entry.path().filename().string();
  int level = 0, column = 0, row = 0, consumed = 0;
  // %n stores how many characters the three numbers took, and what follows must be exactly the
  // extension. "0_1_0.png" leaves ".png" after 5 characters and matches; "0_1_0_old.png" leaves
  // "_old.png" and does not. The extension itself is free, so tiles of another format match too.
  return std::sscanf(name.c_str(), "%d_%d_%d%n", &level, &column, &row, &consumed) == 3 &&
         level >= 0 && column >= 0 && row >= 0 &&
         name.compare(size_t(consumed), std::string::npos, entry.path().extension().string()) == 0;
}

// Writer and reader both take the extension from here; if they differed, tiles would be saved
// under names the reader never asks for.
std::string tileExtensionOrTif(const fs::path& folder) {
  const std::string extension = imagePyramidTileExtension(folder);
  return extension.empty() ? ".tif" : extension;
}

bool loadTile(Image<RGB<unsigned char>>& tile, const fs::path& path) {
  return loadImage(tile, path);
}

bool loadTile(Image<unsigned char>& tile, const fs::path& path) {
  return loadImageAsGrey(tile, path);
}

// Copies row by row without bounds checks, so the caller must clip the rectangle to the image
// first.
template <typename Pixel>
Image<Pixel> window(const Image<Pixel>& image, int x0, int y0, int width, int height) {
  Image<Pixel> part(width, height);
  for (int y = 0; y < height; ++y)
    std::copy(image.row(y0 + y) + x0, image.row(y0 + y) + x0 + width, part.row(y));
  return part;
}

template <typename Pixel>
bool writePyramid(const Image<Pixel>& image, const fs::path& folder, int quality) {
  removeImagePyramid(folder);
  const std::string extension = tileExtensionOrTif(folder);
  if (!makeDirectories(folder)) return false;
  bool ok = true;
  Image<Pixel> level = image;
  // The limit of 31 keeps 1 << k within int. For 1000 x 700 the last level is k = 9, since 512
  // fits in 700 and 1024 does not.
  for (int k = 0; ok && k < 31 && (1 << k) <= image.width() && (1 << k) <= image.height(); ++k) {
    if (k > 0) level = reduceImage(level, 2);
    for (int r = 0; ok && r * kPyramidTileSize < level.height(); ++r)
      for (int c = 0; ok && c * kPyramidTileSize < level.width(); ++c) {
        const int x0 = c * kPyramidTileSize, y0 = r * kPyramidTileSize;
        const Image<Pixel> tile =
            window(level, x0, y0, std::min(kPyramidTileSize, level.width() - x0),
                   std::min(kPyramidTileSize, level.height() - y0));
        ok = saveImage(tile, folder / imagePyramidTileName(k, c, r, extension), quality);
      }
  }
  if (ok) {
    std::ofstream marker(folder / kMarker);
    ok = marker.good();
  }
  if (!ok) removeImagePyramid(folder);
  return ok;
}

template <typename Pixel>
bool readPyramidLevel(Image<Pixel>& out, const fs::path& folder, int level, int x0, int y0,
                      int width, int height) {
  // Level 30 is the highest the writer can produce.
  if (x0 < 0 || y0 < 0 || width < 1 || height < 1 || level < 0 || level > 30) {
    std::cerr << "Error: Invalid pixel range in image pyramid" << std::endl;
    return false;
  }
  const std::string extension = tileExtensionOrTif(folder);
  Image<Pixel> result(width, height);
  // 64-bit ends keep x0 + width from overflowing int. They are exclusive, hence the - 1 when the
  // last tile is chosen: x0 = 500, width = 101 gives x1 = 601 and columns 0 to 600 / 512 = 1.
  const int64_t x1 = int64_t(x0) + width, y1 = int64_t(y0) + height;
  for (int64_t r = y0 / kPyramidTileSize; r <= (y1 - 1) / kPyramidTileSize; ++r)
    for (int64_t c = x0 / kPyramidTileSize; c <= (x1 - 1) / kPyramidTileSize; ++c) {
      Image<Pixel> tile;
      const fs::path path = folder / imagePyramidTileName(level, int(c), int(r), extension);
      if (!loadTile(tile, path)) return false;
      const int64_t tx = c * kPyramidTileSize, ty = r * kPyramidTileSize;
      // Border tiles are stored smaller than 512, so a tile is only required to reach the end of
      // the window. In the example above, column 1 needs 601 - 512 = 89 pixels. This check also
      // catches windows that run past the level's edge inside a tile.
      const int64_t needWidth = std::min(tx + kPyramidTileSize, x1) - tx;
      const int64_t needHeight = std::min(ty + kPyramidTileSize, y1) - ty;
      if (tile.width() < needWidth || tile.height() < needHeight) {
        std::cerr << "Error: Tile " << path << " of the image pyramid is too small" << std::endl;
        return false;
      }
      const int64_t fromX = std::max<int64_t>(x0, tx), fromY = std::max<int64_t>(y0, ty);
      const int64_t toX = tx + needWidth, toY = ty + needHeight;
      for (int64_t y = fromY; y < toY; ++y)
        std::copy(tile.row(int(y - ty)) + (fromX - tx), tile.row(int(y - ty)) + (toX - tx),
                  result.row(int(y - y0)) + (fromX - x0));
    }
  // Assigned only after the last tile succeeded, so a failure midway leaves the caller's image as
  // it was.
  out = result;
  return true;
}

}  // namespace

bool isImagePyramidPath(const fs::path& path) {
  const std::string extension = path.extension().string();
  // The size test comes first because a shorter extension would make the subtraction wrap around.
  // Ten characters are the 8 of the suffix plus a dot and at least one more, as in ".x_pyramid".
  return extension.size() >= 10 && extension.compare(extension.size() - kPyramidSuffix.size(),
                                                     kPyramidSuffix.size(), kPyramidSuffix) == 0;
}

std::string imagePyramidTileExtension(const fs::path& folder) {
  if (!isImagePyramidPath(folder)) return {};
  const std::string extension = folder.extension().string();
  return extension.substr(0, extension.size() - kPyramidSuffix.size());
}

std::string imagePyramidTileName(int level, int column, int row, const std::string& extension) {
  return std::to_string(level) + "_" + std::to_string(column) + "_" + std::to_string(row) +
         extension;
}

// Looks for the marker only and does not check the tiles. A missing folder simply gives false,
// without a message.
bool isImagePyramidComplete(const fs::path& folder) {
  std::error_code error;
  const bool exists = fs::exists(folder / kMarker, error);
  if (error) {
    std::cerr << error.message() << std::endl;
    return false;
  }
  return exists;
}

void removeImagePyramid(const fs::path& folder) {
  std::error_code error;
  // The marker goes first, so that a removal interrupted later cannot leave a folder that still
  // counts as complete.
  fs::remove(folder / kMarker, error);
  if (error) {
    std::cerr << error.message() << std::endl;
    return;
  }
  // Only what a pyramid holds: a folder named by outside input may hold anything else, which
  // stays (and keeps the folder).
  if (!fs::is_directory(folder, error)) return;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (isPyramidEntry(*it)) fs::remove(it->path(), error);
  // Removing a folder that still holds foreign files fails with directory_not_empty; that outcome
  // is expected and therefore not printed.
  if (!error) fs::remove(folder, error);
  if (error && error != std::errc::directory_not_empty) std::cerr << error.message() << std::endl;
}

// A path that does not exist is an ordinary "no"; other errors are printed and also give false.
bool isDirectory(const fs::path& path) {
  std::error_code error;
  const bool directory = fs::is_directory(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    std::cerr << error.message() << std::endl;
    return false;
  }
  return directory;
}

bool writeImagePyramid(const Image<RGB<unsigned char>>& image, const fs::path& folder,
                       int quality) {
  return writePyramid(image, folder, quality);
}

bool writeImagePyramid(const Image<unsigned char>& image, const fs::path& folder, int quality) {
  return writePyramid(image, folder, quality);
}

bool readImagePyramidLevel(Image<RGB<unsigned char>>& out, const fs::path& folder, int level,
                           int x0, int y0, int width, int height) {
  return readPyramidLevel(out, folder, level, x0, y0, width, height);
}

bool readImagePyramidLevel(Image<unsigned char>& out, const fs::path& folder, int level, int x0,
                           int y0, int width, int height) {
  return readPyramidLevel(out, folder, level, x0, y0, width, height);
}

}  // namespace KVT
