#pragma once

// Image pyramids: a folder holding every level of an image (each the previous one reduced by
// 2) cut into 512 x 512 tiles named "<level>_<column>_<row><extension>", marked complete by an
// empty file "completed" written last. Folder names end in "<extension>_pyramid". Failures print
// one line on the error stream.

#include <filesystem>
#include <string>

#include "core/image.h"

namespace KVT {

constexpr int kPyramidTileSize = 512;

// The extension (last dot included) has at least 10 characters and ends with "_pyramid".
bool isImagePyramidPath(const std::filesystem::path& path);
// The folder's extension without "_pyramid" (".jpg" for "a.jpg_pyramid"); empty for another name
// (callers then use ".tif").
std::string imagePyramidTileExtension(const std::filesystem::path& folder);
std::string imagePyramidTileName(int level, int column, int row, const std::string& extension);
bool isImagePyramidComplete(const std::filesystem::path& folder);
// Removes the marker, then the folder with everything in it; errors are printed, not returned.
void removeImagePyramid(const std::filesystem::path& folder);
bool isDirectory(const std::filesystem::path& path);

// Writes every level k with 2^k within the image's width and height, after removing what the
// folder held; a failed tile or marker removes the folder again and gives false.
bool writeImagePyramid(const Image<RGB<unsigned char>>& image, const std::filesystem::path& folder,
                       int quality);
bool writeImagePyramid(const Image<unsigned char>& image, const std::filesystem::path& folder,
                       int quality);

// The window [x0, x0 + width) x [y0, y0 + height) of `level`, decoding only the tiles it covers.
// A negative corner or an empty window prints "Error: Invalid pixel range in image pyramid" and
// leaves `out` unchanged; a missing, undecodable or too small tile gives false.
bool readImagePyramidLevel(Image<RGB<unsigned char>>& out, const std::filesystem::path& folder,
                           int level, int x0, int y0, int width, int height);
bool readImagePyramidLevel(Image<unsigned char>& out, const std::filesystem::path& folder,
                           int level, int x0, int y0, int width, int height);

}  // namespace KVT
