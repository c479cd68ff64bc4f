#pragma once

// A level-of-detail node as the suite's textured mesh, in tile coordinates (no frame applied), for
// exports that build their own documents from meshes. TileModel::toMesh (tile_model.h) chooses
// between the two conversions and adds the materials of a textured node: material 0 white without
// texture, then one white material per texture image, sharing its pixels.

#include <optional>
#include <vector>

#include "data/mesh.h"
#include "kernel/production/formats/tile_model.h"

namespace KVT {

// Vertices shared per polyhedron vertex in order of first use (normals only when asked), one face
// per facet. The mesh's earlier content is discarded.
bool facetsToMesh(const std::vector<TileFacet>& facets, Mesh& mesh, bool vertexNormals);

// One vertex per texture coordinate (at the position of the last textured corner that uses it;
// (0, 0, 0) for unused ones), faces grouped by texture with material k + 1, then, with a colour,
// the faces without texture on vertices of their own with material 0 and texture coordinates
// (0, 0, 0). False when the facet texture records refer to textures or texture coordinates that do
// not exist, or when there are more textures than an 8-bit material index can number.
bool texturedPolyhedronToMesh(const TexturedPolyhedron& polyhedron,
                              const std::optional<RGB<std::uint8_t>>& untexturedColour, Mesh& mesh,
                              bool vertexNormals);

// Materials of a mesh: textures beyond this many cannot be told apart.
constexpr std::size_t kMaxMeshTextures = 254;

}  // namespace KVT
