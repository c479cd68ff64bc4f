#pragma once

// The in-memory textured mesh of a tile export and of the texturing tool: the tile polyhedron
// that produceTile receives, its texture side table and texture images, the settings handed to
// the production driver with it, and the operations on the whole mesh (crop to the region of
// interest, pruning and compaction of the texture table, vertex normals).

#include <CGAL/Modifier_base.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "geodesy/region.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/tile_model.h"
#include "reconstruction/texture/texture_map_images.h"

namespace KVT {

using ExportMeshPolyhedron = TilePolyhedron;
using TextureTable = TexturedPolyhedron;

// Codes of the "MeshCompression" driver option ("none", "lossless", "lossy").
enum class MeshCompression : std::int32_t { None = 0, Lossless = 1, Lossy = 2 };
// Nothing for any other text (exact comparison).
std::optional<MeshCompression> parseMeshCompression(const std::string& text);

// What every tile or node write of an export receives besides the mesh.
struct MeshExportSettings {
  bool valid = false;
  std::string driver;
  TileExportOptions tile;  // compression code, vertex-normal flag, copy of the driver options
};

// From the reconstruction's local frame to the target system, and the origin subtracted from the
// written coordinates (zero when not given).
struct OutputTransformation {
  SRSTransformation transformation;
  std::array<double, 3> origin{};
};

// Erases every facet whose triangle does not meet the region (with the edges and vertices left
// without a facet). Facets are never cut: a kept facet may reach outside the region.
class CropPolyhedron : public CGAL::Modifier_base<ExportMeshPolyhedron::HalfedgeDS> {
 public:
  explicit CropPolyhedron(const Region& region) : region_(region) {}
  void operator()(ExportMeshPolyhedron::HalfedgeDS& hds) override;

 private:
  Region region_;
};

// Drops the records of facets no longer in the polyhedron; true when the record count changed.
bool pruneFacetTextures(TextureTable& table, const ExportMeshPolyhedron& polyhedron);
// Keeps only the coordinates that textured records use, renumbered in order of first use;
// records of untextured facets keep their old indices. True when the count changed.
bool compactTextureCoordinates(TextureTable& table);
// Every vertex normal: the unit sum of the adjacent facets' area-weighted normals, zero where it
// vanishes.
void computeVertexNormals(ExportMeshPolyhedron& polyhedron);

}  // namespace KVT
