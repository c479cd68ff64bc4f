#pragma once

// The textured tile mesh as an OBJ file with its material library beside it: one material per
// texture map ("<stem>_<i>", map "<texture stem>_<i>.jpg") and, with a fill colour, one plain
// material for the facets no view textures. Positions in fixed notation, 15 digits after the
// point with double precision, else 8; everything in the "C" forms of numbers. Both files are
// written through ".part" files: a failure returns false and leaves the previous files whole.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/image.h"
#include "data/tile_polyhedron.h"

namespace KVT {

// vertexPerTexCoord: false writes each polyhedron vertex once (shared); true writes one vertex per
// texture coordinate.
bool writeTexturedOBJ(const TexturedPolyhedron& textured, const std::filesystem::path& objPath,
                      const std::filesystem::path& textureBase,
                      const std::optional<RGB<std::uint8_t>>& fill, bool doublePrecision,
                      bool vertexPerTexCoord);

}  // namespace KVT
