/*
 * Writes a mesh as a tree of tiles, from the deepest level up to the coarsest. buildLODTree first
 * fits the views to the mesh, replaces them by rendered ones if there are textures, and builds the
 * tree from per-facet tolerances. It then reworks the one mesh in place level by level: each level
 * starts from the result of the finer one, is distributed over the tree's nodes by levelNodes, and
 * goes to the driver in sets. This order also lets boundWrittenContent rely on children that
 * already have their final bounds.
 */
#include "reconstruction/export/lod_export.h"

#include <epoxy/gl.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <iostream>

#include "core/stream_redirect.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/core/region_operations.h"
#include "reconstruction/core/view_cropping.h"
#include "reconstruction/export/export_mesh_tool.h"
#include "reconstruction/export/facet_pixel_factor.h"
#include "reconstruction/export/lod_node_views.h"
#include "reconstruction/export/lod_view_synthesis.h"
#include "reconstruction/texture/edge_limit_simplification.h"
#include "reconstruction/texture/mesh_visibility.h"
#include "reconstruction/texture/source_selection.h"
#include "reconstruction/texture/texture_atlas.h"
#include "reconstruction/texture/texture_maps.h"

namespace lvx::reconstruction {

namespace {

// Walks down to the wanted level, narrowing the parent's facet list for each child. A facet that
// crosses a border goes to each child it touches, so tiles may share facets. A node whose region
// misses the roi is still visited with an empty list and so still appears in the result. A branch
// that ends above the level contributes nothing.
void collectNodes(const KVT::LODNode& node, const KVT::Region& roi,
                  std::vector<KVT::TileFacet> facets, int level, std::vector<LevelNode>& out) {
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

// The folder of the views rendered from the textured mesh: one per tile, beside its output, gone
// on every path.
class TemporaryFolder {
 public:
  // Only stores the path. The folder appears with create(), so an untextured export makes none.
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFolder() {
    // The overload with an error code reports failure instead of throwing, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A folder that already exists is not an error for create_directories.
  bool create() {
    std::error_code error;
    std::filesystem::create_directories(path_, error);
    if (error)
      std::cerr << "Error: cannot create the folder " << path_ << ": " << error.message()
                << std::endl;
    return !error;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Widens the node's bounds to hold what is written for it: its facets as simplified for its level
// reach beyond the finest facets the bounds were built from, and its children (written before
// it, deepest level first) must lie inside too, for a reader that culls by the bounds.
void boundWrittenContent(KVT::LODNode& node, const std::vector<KVT::TileFacet>& facets) {
  // The limits start inverted, so the first point sets both, and lo > hi afterwards means that
  // nothing was added.
  std::array<double, 3> lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
  const auto add = [&](const KVT::Point3& p) {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], p[axis]);
      hi[axis] = std::max(hi[axis], p[axis]);
    }
  };
  const auto addBox = [&](const std::optional<KVT::Box3>& box) {
    if (box) add(box->min()), add(box->max());
  };
  addBox(node.boundingRegion.box3D());
  // Corners are converted to the coordinates of the node's region, because the box is stored in
  // them.
  for (const KVT::TileFacet& f : facets)
    for (const auto& corner : KVT::facetCorners(f)) add(node.region.toRegionSRS(corner->point()));
  // Reads the children's bounds as already widened; a parent handled before its children would
  // miss what they add.
  for (const auto& child : node.children) addBox(child->boundingRegion.box3D());
  if (lo[0] > hi[0]) return;
  // The copy brings over the region's other settings before its shape is replaced by the box.
  node.boundingRegion = node.region;
  node.boundingRegion.kind = KVT::Region::Box3D;
  node.boundingRegion.cuboid = KVT::makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

void printCounts(const KVT::ExportMeshPolyhedron& mesh) {
  std::cout << mesh.size_of_vertices() << " vertices, " << mesh.size_of_facets() << " facets"
            << std::endl;
}

}  // namespace

// Tests each facet against the root once, then lets collectNodes divide the survivors. The result
// points into the tree and holds handles into the mesh, so it has to be computed again after each
// change to the mesh.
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

// Gives each vertex the largest focal length over depth among the views that report its point
// visible, or 0 if none does. With a focal length of 1000, a depth of 4 gives 250. Unlike the
// facet factors this draws nothing; it asks each view about the bare point, so the cost is
// vertices times views.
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

// Changes its arguments as it goes: the mesh is split and simplified, the views are cropped, and
// table and images end up empty when there were textures. Returns false at the first step that
// fails, leaving tiles already written in place. An empty tree counts as success.
bool buildLODTree(KVT::ExportMeshPolyhedron& mesh, KVT::TextureTable& table,
                  std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images, KVT::Views& views,
                  const KVT::LODTreeParams& params, double tolerance, int texSize, double texSmooth,
                  const KVT::OutputTransformation& output,
                  const KVT::MeshExportSettings& settings) {
  {
    std::vector<KVT::TileFacet> facets;
    facets.reserve(mesh.size_of_facets());
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
    KVT::cropViewsToMesh(views, facets.begin(), facets.end(), 1);
  }
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  // Keeps each view within the texture size this GPU accepts, before any of them is rendered or
  // sampled.
  cropOversizedViews(views, maxTextureSize);

  // From here on the views rendered from the textured mesh are the only source of colour.
  const bool textured = !images.empty();
  // For an output of scene/city.ext this is scene/tmp_texture_city. It is declared at function
  // scope so that the rendered views outlive the level loop that uses them.
  TemporaryFolder folder(params.outputPath.parent_path() /
                         ("tmp_texture_" + params.outputPath.stem().string()));
  if (textured) {
    if (!folder.create() || !synthesizeViews(views, table, images, folder.path())) return false;
    // Frees the original textures before the long part of the work. The flag textured was taken
    // before this, since images is empty from here on.
    table.clear();
    images.clear();
  }

  std::cout << "Subdividing long mesh edges... " << std::flush;
  computeVertexPixelFactors(mesh, views);
  // The test takes a squared length, as q * q further down shows, so 250000 stands for 500. The
  // pixel factors are computed first, on the unsplit vertices.
  if (!splitLongEdges(mesh, LongEdgeTest{250000, true})) return false;
  printCounts(mesh);

  std::cout << "Estimating tolerance per facet of the mesh... " << std::flush;
  // Estimated after the split, so that there is one record per facet of the mesh as it now is.
  std::optional<std::vector<KVT::FacetTolerance>> records =
      estimateFacetTolerances(views, mesh, tolerance);
  if (!records) return false;
  std::cout << "OK" << std::endl;

  std::cout << "Computing LOD tree... " << std::flush;
  KVT::LODTree tree;
  if (!tree.build(params, *records)) return false;
  // The records are not needed past the build; there is one per facet, so they are dropped before
  // the levels begin.
  records.reset();
  if (!tree.root()) {
    std::cout << "The output 3D model is empty" << std::endl;
    return true;
  }
  const KVT::LODTree::Levels levels = tree.levels();
  std::cout << "level " << levels.minLevel << " to " << levels.maxLevel << ", " << levels.nodeCount
            << " nodes, " << levels.leafCount << " leaf nodes" << std::endl;

  // Caps edge lengths on every level. A root region with a diagonal of 1000 gives 200.
  const double q = KVT::regionDiagonal(tree.root()->region) / 5;
  const lvx::kernel::I3SNodeFrame frame = nodeFrame(output);
  for (int level = levels.maxLevel; level >= levels.minLevel; --level) {
    std::cout << "Level " << level << std::endl;
    const double texel = KVT::texelSizeOfLevel(level);
    if (level == levels.maxLevel) {
      std::cout << "Subdividing mesh edges longer than " << q << " ... " << std::flush;
      if (!splitLongEdges(mesh, LongEdgeTest{q * q, false})) return false;
      printCounts(mesh);
      // Runs once, on the finest mesh and after the split, so that the vertices added by the split
      // get their quadrics before the first simplification.
      lvx::reconstruction::computeVertexQuadrics(mesh);
    } else {
      // A texel of 0.5 allows edges up to 128 when q is 200; a texel of 1 would allow 256, so q
      // takes over.
      const double limit = std::min(q, 256 * texel);
      std::cout << "Simplifying mesh while avoiding to create edges longer than " << limit
                << " ... " << std::flush;
      if (!simplifyWithEdgeLimit(mesh, texel, true, limit)) return false;
      printCounts(mesh);
    }
    std::int32_t index = 0;
    // Splitting and simplifying change the set of facets, so the numbers are renewed from 0 in
    // mesh order before anything in this level uses them.
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) f->index = index++;
    // Starts the level with 0 inside the region of interest and 1 outside. The node loop raises
    // the corners of the facets it takes to 1, so by the next simplification a 0 is left just on
    // inner vertices that no node used.
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      v->accuracy = params.roi.contains(v->point()) ? 0.0f : 1.0f;
    if (settings.tile.vertexNormals) KVT::computeVertexNormals(mesh);
    // The same margin goes to the visibility, the node views, the atlas and the texture maps,
    // which have to agree on it.
    const int margin = level == levels.minLevel ? 8 : 1;
    std::vector<int> sources;
    if (textured) {
      std::vector<KVT::TileFacet> all;
      all.reserve(mesh.size_of_facets());
      for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) all.push_back(f);
      KVT::MeshVisibilityOptions visibility;
      visibility.supportRadius = 0;
      visibility.colorCorrection = false;
      visibility.ignoreSharpness = true;
      visibility.borderMargin = margin;
      KVT::FacetViewSamples samples;
      if (!KVT::computeMeshVisibility(views, all, KVT::Tracks(), visibility, samples)) return false;
      std::vector<std::int32_t> labels;
      KVT::selectSourceImages(views, mesh, samples, float(texSmooth), labels);
      sources.assign(labels.begin(), labels.end());
    }

    const std::vector<LevelNode> nodes = levelNodes(tree, params.roi, mesh, level);
    std::cout << "Generating " << nodes.size() << " node(s): " << std::flush;
    // The driver takes the nodes a set at a time, which it may prepare side by side; their
    // textures are made here one node after the other, on the GPU. A set ends early once its
    // texture maps take kSetTextureBytes.
    const std::size_t setSize = std::size_t(std::max(1, omp_get_max_threads()));
    // Checked before a node is added, so the last one may go past the limit. Images of 4096 x 4096
    // count 50331648 bytes each: five stay below 268435456, a sixth is still taken, and then the
    // set ends.
    constexpr std::size_t kSetTextureBytes = std::size_t(256) << 20;
    std::size_t next = 0;
    while (next < nodes.size()) {
      const std::size_t first = next;
      struct NodeTextures {
        KVT::TextureTable table;
        std::vector<KVT::Image<KVT::RGB<unsigned char>>> images;
      };
      // Sized in full at once and never grown, so the tables and images of earlier nodes keep
      // their addresses while later ones are made.
      std::vector<NodeTextures> textures(setSize);
      std::vector<KVT::TileModel> models;
      models.reserve(setSize);
      std::size_t written = 0, textureBytes = 0;
      {
        // Mutes the progress text of the atlas and texture steps. The block ends before the dots
        // are printed, so these reach the real output; errors go to another stream and stay
        // visible.
        const KVT::StreamRedirect silence(std::cout);
        for (; next < nodes.size() && models.size() < setSize && textureBytes < kSetTextureBytes;
             ++next) {
          const LevelNode& node = nodes[next];
          for (const KVT::TileFacet& f : node.facets)
            for (const auto& corner : KVT::facetCorners(f))
              const_cast<KVT::ExportMeshPolyhedron::Vertex&>(*corner).accuracy = 1;
          NodeTextures& own = textures[models.size()];
          // A node without facets gets no textures but still becomes a model, so it is written
          // like the others.
          if (textured && !node.facets.empty()) {
            // A copy for each node, because preparing the views changes them and the next node
            // must start from the level's own.
            KVT::Views nodeViews = views;
            prepareNodeViews(nodeViews, sources, node.facets, margin, texel);
            if (!KVT::buildAtlas(nodeViews, sources, node.facets, own.table, texSize, margin) ||
                !KVT::createTextureMaps(nodeViews, sources, own.table, margin, {}, own.images))
              return false;
          }
          // The tree is this call's own.
          KVT::LODNode& lod = const_cast<KVT::LODNode&>(*node.node);
          // Has to come before the driver gets the node, so that the tile is written with the
          // widened bounds.
          boundWrittenContent(lod, node.facets);
          models.push_back({node.facets, own.table, own.images, lod, frame, settings.tile});
          for (const auto& image : own.images)
            textureBytes += std::size_t(image.width()) * std::size_t(image.height()) * 3;
        }
        // The pointers are taken once models is complete, so no later push_back can move what they
        // point to.
        std::vector<const KVT::TileModel*> set;
        for (const KVT::TileModel& model : models) set.push_back(&model);
        // The count covers the nodes written from the front of the set, so it is also the position
        // of the first one that failed.
        written = params.driver->produceTiles(set);
      }
      for (std::size_t i = 0; i < written; ++i) std::cout << "." << std::flush;
      // With first at 8 and two nodes written, the message names nodes[10]. The return also stops
      // the coarser levels.
      if (written < models.size()) {
        // Drivers do not all say why; the node is named whatever they said.
        std::cerr << "Error: failed to write the level-of-detail node "
                  << nodes[first + written].node->outputPath.u8string() << std::endl;
        return false;
      }
    }
    std::cout << " OK" << std::endl;
  }
  return true;
}

}  // namespace lvx::reconstruction
