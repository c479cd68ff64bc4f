#pragma once

// What a mesh driver's produceTile receives for one level-of-detail node of a tile, and the
// operations every tile writer shares: the colour of untextured faces, the texture files, the
// choice of facets by region. The records hold references the caller owns; writers only read them
// and never change the polyhedron.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/image.h"
#include "core/property_tree.h"
#include "data/mesh.h"  // textureFileName, the texture naming rule of every tile writer
#include "data/polyhedron_items.h"
#include "geodesy/box_types.h"
#include "geodesy/region.h"
#include "kernel/production/formats/i3s_node_frame.h"

namespace KVT {

// The per-vertex record of the tile polyhedron, which the export stages fill as they need it.
struct ExportMeshVertexData {
  GeoKernel::Vector_3 normal = CGAL::NULL_VECTOR;  // unit, once computed; zero where undefined
  // Summed plane quadric of the adjacent facets: ab, ac, ad, bc, bd, cd, aa, bb, cc, dd.
  std::array<double, 10> quadric{};
  double quadricWeight = 0;
  float accuracy = 0;  // surface length of one pixel of the best view
  float pixelFactor = 0;
  std::int32_t index = -1;  // position in vertex order when last numbered
};

// The tile's halfedge polyhedron of triangles, in the tile's own coordinates; halfedges and
// facets carry an index.
using TilePolyhedron = PolyhedronFactory<ExportMeshVertexData, IndexData, IndexData>::Polyhedron;
using TileFacet = TilePolyhedron::Facet_const_handle;
using TileVertexHandle = TilePolyhedron::Vertex_const_handle;

// The corners of a facet: the target vertices of its halfedge and of the two next ones.
std::array<TileVertexHandle, 3> facetCorners(TileFacet facet);
Triangle3 facetTriangle(TileFacet facet);

// The texture of one facet: texture number `texture` (negative for none) and one texture
// coordinate index per corner, in corner order.
struct FacetTexture {
  TileFacet facet;
  std::int32_t texture = -1;
  std::array<std::uint32_t, 3> uvs{};
};

// The texture side table of a textured mesh. A facet need not have a record.
struct TexturedPolyhedron {
  // Width and height in texels of each texture map; map k is image k of the texture images.
  std::vector<std::array<std::int32_t, 2>> textureMaps;
  std::vector<std::array<float, 2>> uvs;
  std::vector<FacetTexture> facetTextures;

  std::size_t textureCount() const { return textureMaps.size(); }
  void clear() {
    textureMaps.clear();
    uvs.clear();
    facetTextures.clear();
  }
};

// One node of a tile's level-of-detail tree.
struct LODNode {
  int level = 0;
  Region region;          // what the node covers
  Region boundingRegion;  // what bounds its content
  const LODNode* parent = nullptr;
  std::vector<std::unique_ptr<LODNode>> children;
  std::filesystem::path outputPath;  // the node's file; all nodes of a tile share its folder
  std::vector<Region> leafRegions;   // parts with no finer level below

  // A new child one level below, with this node as parent.
  LODNode& addChild();
  const LODNode& root() const;
};

struct TileExportOptions {
  int compression = 0;  // 0 none, 1 lossless, 2 lossy
  bool vertexNormals = false;
  ptree driverOptions;  // the production's resolved driver options

  // The colour of faces without texture, present when they are to be kept: "KeepUntexturedFaces"
  // (default false) and three integers in "UntexturedFacesColor" (default "128 128 128"), each
  // kept to its low 8 bits; none when the text does not start with three integers.
  std::optional<RGB<std::uint8_t>> untexturedColor() const;
  // "TextureCompressionQuality", 80 when absent or unreadable.
  int textureQuality() const;
  bool option(const char* key, bool byDefault) const;
};

// White: untextured nodes without a colour option, and the materials of meshes made from tiles.
constexpr RGB<std::uint8_t> kDefaultTileColour{255, 255, 255};

struct TileModel {
  const std::vector<TileFacet>& facets;
  const TexturedPolyhedron& texturedPolyhedron;
  const std::vector<Image<RGB<unsigned char>>>& textureImages;
  const LODNode& node;
  const lvx::kernel::I3SNodeFrame& frame;
  const TileExportOptions& options;

  // The node as the suite's textured mesh, in tile coordinates (tile_mesh.h). False for more
  // textures than an 8-bit material index can tell apart.
  bool toMesh(Mesh& mesh) const;
};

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

// Appends the facets whose triangle the region accepts (none for a region of kind None).
void facetsInRegion(const std::vector<TileFacet>& facets, const Region& region,
                    std::vector<TileFacet>& out);
// Appends, once, the facets that at least one of the regions accepts.
void facetsInRegions(const std::vector<TileFacet>& facets, const std::vector<Region>& regions,
                     std::vector<TileFacet>& out);
// The box of the corner positions of the facets (tile coordinates).
Box3 facetsBoundingBox(const std::vector<TileFacet>& facets);

}  // namespace KVT
