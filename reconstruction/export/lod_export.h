#pragma once

// The level-of-detail export of a tile: from the finest mesh at the deepest level of the tree up
// to the root, each level simplified from the one below without edges longer than its limit,
// cut into that level's nodes and written node by node through the production driver. Needs the
// GPU context current on the calling thread. Progress on the standard output (silenced while a
// node is written), failures on the error stream.

#include <vector>

#include "data/views.h"
#include "reconstruction/export/lod_tree.h"
#include "reconstruction/texture/export_mesh.h"

namespace lvx::reconstruction {

// The nodes of one level, each with the facets of the mesh that meet its region: facets meeting
// the root (within the roi) are handed down to every child whose region they meet; branches that
// end above the level drop theirs.
struct LevelNode {
  const KVT::LODNode* node;
  std::vector<KVT::TileFacet> facets;
};
std::vector<LevelNode> levelNodes(const KVT::LODTree& tree, const KVT::Region& roi,
                                  const KVT::ExportMeshPolyhedron& mesh, int level);

// Sets every vertex's pixel factor: the largest focal length over depth among the views that see
// it, 0 when none does.
void computeVertexPixelFactors(KVT::ExportMeshPolyhedron& mesh, const KVT::Views& views);

// True when every node was written, also for an empty tree ("The output 3D model is empty").
// The mesh ends as the root level's mesh; the views are cropped for good and, for a textured mesh,
// replaced by views rendered from it (in "tmp_texture_<output stem>" beside the output, removed at
// the end), after which the texture table and images are emptied: each node is re-textured from
// those views.
bool buildLODTree(KVT::ExportMeshPolyhedron& mesh, KVT::TextureTable& table,
                  std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images, KVT::Views& views,
                  const KVT::LODTreeParams& params, double tolerance, int texSize, double texSmooth,
                  const KVT::OutputTransformation& output, const KVT::MeshExportSettings& settings);

}  // namespace lvx::reconstruction
