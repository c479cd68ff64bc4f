#pragma once

// Textured polyhedron files: the polyhedron file of reconstruction/core/polyhedron_file.h whose
// PLY payload also holds texture coordinates and, per face, a texture map and three coordinate
// indices. FinishMesh writes them; the tile export reads them back with their texture maps (JPEG
// files named by textureFileName beside the mesh).
//
// Reading is as strict as for plain files, and a face whose texture cannot be used (a material
// outside the file's material table, fewer than three coordinate indices, an index past the
// coordinate list) is kept untextured with one warning for all of them.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <vector>

#include "reconstruction/texture/export_mesh.h"

namespace KVT {

// Reads the payload of a textured file into the mesh and its table; on failure both are empty.
// Prints "<n> vertices, <t> texture coordinates in <m> texture maps, <f> facets".
bool readTexturedPolyhedronFromPLY(ExportMeshPolyhedron& polyhedron, TextureTable& table,
                                   std::istream& in, std::uint64_t remainingBytes = UINT64_MAX);
// "Loading polyhedron from ..." with the checks of a polyhedron file, then the textured payload.
bool loadTexturedPolyhedron(ExportMeshPolyhedron& polyhedron, TextureTable& table,
                            const std::filesystem::path& path);
// The tile mesh of an export: with `untextured` the plain mesh (empty table and images), else
// the textured mesh and its texture maps; the table's map sizes are those of the images.
bool loadExportMesh(const std::filesystem::path& path, bool untextured,
                    ExportMeshPolyhedron& polyhedron, TextureTable& table,
                    std::vector<TextureImage>& images);

// Writes the facets that the table's records name, in record order, with the vertices they use
// in vertex-list order and every texture coordinate. False, with a message, when a record names
// a facet whose vertices are not in the mesh.
bool writeTexturedPLY(const ExportMeshPolyhedron& polyhedron, const TextureTable& table,
                      std::ostream& out, bool doublePrecision);
// writeTexturedPLY into a polyhedron file through its ".part" file: a failed save leaves the old
// file whole.
bool saveTexturedPolyhedron(const ExportMeshPolyhedron& polyhedron, const TextureTable& table,
                            const std::filesystem::path& path, bool doublePrecision);

}  // namespace KVT
