#pragma once

// The JPEG texture maps of a mesh or model file, named by textureFileName (data/mesh.h).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/image.h"

namespace KVT {

// Writes every image as the JPEG file textureFileName(basePath, i), printing "Saving a <w>x<h>
// texture map to "<file>"... " and "OK" on the standard output. Stops at the first failure (no
// "OK", later images not written, earlier files kept).
bool saveTextureImages(const std::vector<Image<RGB<unsigned char>>>& images,
                       const std::filesystem::path& basePath, int quality);
// The JPEG bytes of an image at `quality`; empty, after a line on the error stream, when it cannot
// be encoded.
std::vector<std::uint8_t> encodeTextureImage(const Image<RGB<unsigned char>>& image, int quality);
// saveTextureImages of images already encoded, jpegs[i] the bytes of images[i]; empty bytes fail
// that image.
bool saveTextureImages(const std::vector<Image<RGB<unsigned char>>>& images,
                       const std::vector<std::vector<std::uint8_t>>& jpegs,
                       const std::filesystem::path& basePath);
// Removes the texture files 0 to count - 1 of the base path that exist; a file-system error is
// printed on the error stream and the others are still removed.
void removeTextureFiles(std::size_t count, const std::filesystem::path& basePath);

}  // namespace KVT
