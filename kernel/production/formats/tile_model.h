#pragma once

// What a mesh driver's produceTile receives for one level-of-detail node of a tile, and the
// options every tile writer shares: the colour of untextured faces, the texture quality. The
// records hold references the caller owns; writers only read them and never change the
// polyhedron. The texture files and the choice of facets by region come with the polyhedron.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/image.h"
#include "core/property_tree.h"
#include "data/mesh.h"           // textureFileName, the texture naming rule of every tile writer
#include "data/texture_files.h"  // the texture maps every tile writer saves
#include "data/tile_polyhedron.h"
#include "geodesy/region.h"
#include "kernel/production/formats/i3s_node_frame.h"

namespace KVT {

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

}  // namespace KVT
