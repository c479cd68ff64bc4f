#pragma once

// Image operations on the texture maps of a textured mesh: loading the map files, extending the
// charts' colours over empty texels so that filtering and mipmaps do not bleed black into them,
// and the 3 x 3 filter of the view synthesis. Map files are removed with removeTextureFiles
// (data/texture_files.h).

#include <array>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/image.h"

namespace KVT {

using TextureImage = Image<RGB<unsigned char>>;

// Replaces the list with `count` images read from textureFileName(basePath, i), printing
// "Loading texture map from "<file>"... <w>x<h>" per map. False at the first file that cannot be
// loaded; the maps loaded before stay in the list.
bool loadTextureMaps(std::vector<TextureImage>& images, std::size_t count,
                     const std::filesystem::path& basePath);

// In place, the maximum over the square of side 2 radius + 1 centred on each pixel.
void dilateMask(Image<unsigned char>& mask, int radius);

// Gives every uncovered pixel within `radius` of a covered one (mask non-zero) the colour of its
// nearest covered pixel (8-point sequential distance transform), then replaces the mask by its
// dilation. The image and the mask have the same size.
void dilateCoveredColors(TextureImage& image, Image<unsigned char>& mask, int radius);

// Gives the uncovered pixels of each whole blockSize x blockSize block, from the top-left corner,
// the truncated mean colour of the block's covered pixels (black when it has none). Strips
// narrower than a block along the right and bottom edges are left alone.
void fillUncoveredBlocks(TextureImage& image, const Image<unsigned char>& mask, int blockSize);

// Replaces the image by its filtering with the kernel (row-major), borders repeated, each result
// clamped to [0, 255] and truncated.
void filter3x3(TextureImage& image, const std::array<float, 9>& kernel);

// The sharpening kernel of the view synthesis: 2 at the centre, -0.125 around (sum 1).
constexpr std::array<float, 9> kSharpeningKernel = {-0.125f, -0.125f, -0.125f, -0.125f, 2.0f,
                                                    -0.125f, -0.125f, -0.125f, -0.125f};

}  // namespace KVT
