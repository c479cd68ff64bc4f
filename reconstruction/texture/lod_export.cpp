/*
 * Writes an untextured mesh as a tree of tiles, one level at a time from the deepest up to the
 * coarsest. The tree is built once, from per-facet tolerances estimated on the mesh after a first
 * edge split; the mesh itself is then split or simplified in place for each level. For each level
 * the facets are handed down the tree to its nodes, and the driver turns every node into a tile.
 * The facet lists are handles into that one mesh, so they are gathered anew after each change to
 * it.
 */
#include "reconstruction/texture/lod_export.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/stream_redirect.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/core/region_operations.h"
#include "reconstruction/texture/edge_limit_simplification.h"
#include "reconstruction/texture/export_mesh_tool.h"
#include "reconstruction/texture/facet_pixel_factor.h"
#include "reconstruction/texture/view_cropping.h"

namespace lvx::reconstruction {

namespace {

// Narrows the facet list on the way down, so a child tests only what its parent kept. A triangle
// that crosses the border between siblings goes to each of them, uncut.
void collectNodes(const KVT::LODNode& node, const KVT::Region& roi,
                  std::vector<KVT::TileFacet> facets, int level, std::vector<LevelNode>& out) {
  // A node of the wanted level is listed even when no facet reached it, while a branch that ends
  // before that level adds nothing.
  if (node.level == level) {
    out.push_back({&node, std::move(facets)});
    return;
  }
  for (const auto& child : node.children) {
    const std::optional<KVT::Region> region = KVT::intersectRegions(child->region, roi);
    std::vector<KVT::TileFacet> inside;
    if (region && region->kind != KVT::Region::None)
      for (const KVT::TileFacet& f : facets)
        if (region->intersects(KVT::facetTriangle(f))) inside.push_back(f);
    collectNodes(*child, roi, std::move(inside), level, out);
  }
}

void printCounts(const KVT::ExportMeshPolyhedron& mesh) {
  std::cout << mesh.size_of_vertices() << " vertices, " << mesh.size_of_facets() << " facets"
            << std::endl;
}

}  // namespace

std::vector<LevelNode> levelNodes(const KVT::LODTree& tree, const KVT::Region& roi,
                                  const KVT::ExportMeshPolyhedron& mesh, int level) {
  std::vector<LevelNode> nodes;
  const KVT::LODNode* root = tree.root();
  if (!root) return nodes;
  const std::optional<KVT::Region> region = KVT::intersectRegions(root->region, roi);
  std::vector<KVT::TileFacet> facets;
  if (region && region->kind != KVT::Region::None)
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
      if (region->intersects(KVT::facetTriangle(f))) facets.push_back(f);
  collectNodes(*root, roi, std::move(facets), level, nodes);
  return nodes;
}

// Stores the finest resolution at which a view sees the vertex, in pixels per unit of length: a
// focal of 300 at depth 30 gives 10. A vertex that no view sees gets 0.
void computeVertexPixelFactors(KVT::ExportMeshPolyhedron& mesh, const KVT::Views& views) {
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    const KVT::Vec3 p{v->point().x(), v->point().y(), v->point().z()};
    float best = 0;
    for (const KVT::View& view : views) {
      double depth = 0;
      if (!view.isVisible(p, &depth) || !(depth > 0)) continue;
      best = std::max(best, float(std::max(view.camera.fx, view.camera.fy) / depth));
    }
    v->pixelFactor = best;
  }
}

bool buildLODTree(KVT::ExportMeshPolyhedron& mesh, KVT::TextureTable& table,
                  std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images, KVT::Views& views,
                  const KVT::LODTreeParams& params, double tolerance, int /*texSize*/,
                  double /*texSmooth*/, const KVT::OutputTransformation& output,
                  const KVT::MeshExportSettings& settings) {
  if (!images.empty()) {
    std::cerr << "Error: the level-of-detail export cannot re-texture a textured mesh" << std::endl;
    return false;
  }
  // The query needs a current GL context. Cropping comes first so that the pixel factors and the
  // tolerances are both worked out on the cropped views.
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  cropOversizedViews(views, maxTextureSize);

  std::cout << "Subdividing long mesh edges... " << std::flush;
  computeVertexPixelFactors(mesh, views);
  if (!splitLongEdges(mesh, LongEdgeTest{250000, true})) return false;
  printCounts(mesh);

  std::cout << "Estimating tolerance per facet of the mesh... " << std::flush;
  std::optional<std::vector<KVT::FacetTolerance>> records =
      estimateFacetTolerances(views, mesh, tolerance);
  if (!records) return false;
  std::cout << "OK" << std::endl;

  std::cout << "Computing LOD tree... " << std::flush;
  KVT::LODTree tree;
  if (!tree.build(params, *records)) return false;
  records.reset();
  // An empty tree counts as success, with no tile written.
  if (!tree.root()) {
    std::cout << "The output 3D model is empty" << std::endl;
    return true;
  }
  const KVT::LODTree::Levels levels = tree.levels();
  std::cout << "level " << levels.minLevel << " to " << levels.maxLevel << ", " << levels.nodeCount
            << " nodes, " << levels.leafCount << " leaf nodes" << std::endl;

  const double q = KVT::regionDiagonal(tree.root()->region) / 5;
  const lvx::kernel::I3SNodeFrame frame = nodeFrame(output);
  // The order matters: each coarser level simplifies the mesh left by the level below it. The
  // quadrics are computed once, after the deepest level's split and before the first
  // simplification.
  for (int level = levels.maxLevel; level >= levels.minLevel; --level) {
    std::cout << "Level " << level << std::endl;
    const double texel = KVT::texelSizeOfLevel(level);
    if (level == levels.maxLevel) {
      std::cout << "Subdividing mesh edges longer than " << q << " ... " << std::flush;
      if (!splitLongEdges(mesh, LongEdgeTest{q * q, false})) return false;
      printCounts(mesh);
      lvx::reconstruction::computeVertexQuadrics(mesh);
    } else {
      // With q = 20, a texel of 0.05 gives a limit of 12.8, while a texel of 0.1 would give 25.6
      // and is held at 20.
      const double limit = std::min(q, 256 * texel);
      std::cout << "Simplifying mesh while avoiding to create edges longer than " << limit
                << " ... " << std::flush;
      if (!simplifyWithEdgeLimit(mesh, texel, true, limit)) return false;
      printCounts(mesh);
    }
    // Splitting and simplifying change the set of facets, so they are renumbered from 0 at each
    // level.
    std::int32_t index = 0;
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) f->index = index++;
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      v->accuracy = params.roi.contains(v->point()) ? 0.0f : 1.0f;
    if (settings.tile.vertexNormals) KVT::computeVertexNormals(mesh);

    const std::vector<LevelNode> nodes = levelNodes(tree, params.roi, mesh, level);
    std::cout << "Generating " << nodes.size() << " node(s): " << std::flush;
    for (const LevelNode& node : nodes) {
      // This writes to the shared mesh, not to a copy: a vertex on a border already holds 1 when
      // the neighbouring node's turn comes. Vertices inside the region of interest that no node
      // uses keep 0.
      for (const KVT::TileFacet& f : node.facets)
        for (const auto& corner : KVT::facetCorners(f))
          const_cast<KVT::ExportMeshPolyhedron::Vertex&>(*corner).accuracy = 1;
      bool written = false;
      {
        // Silences the driver's own messages; the scope ends before the progress dot so that the
        // dot still reaches the output.
        const KVT::StreamRedirect silence(std::cout);
        const KVT::TileModel model{node.facets, table, images, *node.node, frame, settings.tile};
        written = params.driver->produceTile(model);
      }
      // The first failure ends the whole export, and nothing here undoes the nodes already
      // produced.
      if (!written) return false;
      std::cout << "." << std::flush;
    }
    std::cout << " OK" << std::endl;
  }
  return true;
}

}  // namespace lvx::reconstruction
