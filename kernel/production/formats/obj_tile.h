#pragma once

// The OBJ tile writer: a node without texture becomes a plain OBJ file of vertices and triangles;
// a textured node an OBJ file, an MTL file beside it (one material per texture, "<stem>_<i>", and
// "<stem>_untextured" when untextured faces are kept) and its JPEG textures. Positions are written
// in the output frame, in scientific notation with 8 digits after the point (15 with
// "DoublePrecision"); texture coordinates with as many significant digits. OBJ and MTL files are
// written through ".part" files: a failed write leaves the previous files whole. Progress and
// counts go to the standard output, errors to the error stream.

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "kernel/production/formats/tile_model.h"

// Every writer here reports its progress and counts on the standard output and its failures
// ("Bad file extension", "Cannot open "<path>"", facets that refer to missing textures) on the
// error stream.
namespace KVT {

bool writeObjTile(const TileModel& model);

// The untextured node; "Bad file extension" unless the extension is "obj" in any letter case.
bool writePolyhedronObj(const std::vector<TileFacet>& facets,
                        const lvx::kernel::I3SNodeFrame& frame, const std::filesystem::path& path,
                        bool doublePrecision);
// The "v" lines, each vertex when first met, then the "f" lines. False when the stream failed.
bool writePolyhedronObjBody(const std::vector<TileFacet>& facets,
                            const lvx::kernel::I3SNodeFrame& frame, std::ostream& out,
                            bool doublePrecision);
// How a textured OBJ writes its vertices: positions in scientific or fixed notation (the same
// number of digits after the point), and each polyhedron vertex once or one vertex per texture
// coordinate (a textured corner then refers to the vertex of its coordinate).
struct TexturedObjLayout {
  bool fixedNotation = false;
  bool vertexPerTexCoord = false;
};

// The textured node's OBJ at `path` and MTL beside it, textures named after `textureBase`. Faces
// without texture are written only with a colour; they refer to the first texture coordinate (a
// "vt 0 0" is written when the polyhedron has none). The MTL file replaces the old one only once
// the OBJ file is written whole, so a failure keeps both previous files.
bool writeTexturedPolyhedronObj(const TexturedPolyhedron& polyhedron,
                                const lvx::kernel::I3SNodeFrame& frame,
                                const std::filesystem::path& path,
                                const std::filesystem::path& textureBase,
                                const std::optional<RGB<std::uint8_t>>& untexturedColour,
                                bool doublePrecision, const TexturedObjLayout& layout = {});

}  // namespace KVT
