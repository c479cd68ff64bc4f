#pragma once

// A tile for the tests of the tile writers: a grid of triangles with two textures, a few faces
// without texture, and a three-level quadtree of level-of-detail nodes with leaf regions.

#include <CGAL/Polyhedron_incremental_builder_3.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/production/formats/tile_model.h"

namespace lvx::testing {

// A smooth picture, so that JPEG keeps it close.
inline KVT::Image<KVT::RGB<unsigned char>> tileTexture(int width, int height, int seed) {
  KVT::Image<KVT::RGB<unsigned char>> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image(x, y) = {static_cast<unsigned char>(seed + 3 * x),
                     static_cast<unsigned char>(40 + 5 * y),
                     static_cast<unsigned char>(180 - seed)};
  return image;
}

inline KVT::Region boxRegion(double x0, double y0, double z0, double x1, double y1, double z1) {
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  region.cuboid = KVT::makeBox3(x0, y0, z0, x1, y1, z1);
  return region;
}

// A grid of cells x cells squares of side 1 from (0, 0), two triangles each, heights 0 and 0.25
// alternating; vertex normals tilted by their position. Cells left of x = cells / 2 carry texture
// 0, the others texture 1, except the two middle cells of the top row, which have none. One more
// texture coordinate than the faces use ends the list.
class TileFixture {
 public:
  explicit TileFixture(int cells = 8) : cells_(cells) {
    build();
    images = {tileTexture(32, 16, 10), tileTexture(16, 32, 70)};
  }
  TileFixture(const TileFixture&) = delete;
  TileFixture& operator=(const TileFixture&) = delete;

  // The quadtree: root (level 14) over the grid, four quadrant children (15); quadrants 0 and 1
  // have four children each (16, leaves), quadrant 2 two children over its lower half and a leaf
  // region over its upper half, quadrant 3 none. Files are "<base>" + "_L<level>_<id>" + extension
  // in the folder.
  void makeTree(const std::filesystem::path& folder, const std::string& extension,
                const std::string& rootExtension = "") {
    const double half = cells_ / 2.0;
    root = std::make_unique<KVT::LODNode>();
    root->level = 14;
    root->region = boxRegion(0, 0, -1, cells_, cells_, 1);
    root->outputPath = folder / ("T" + (rootExtension.empty() ? extension : rootExtension));
    for (int q = 0; q < 4; ++q) {
      const double x0 = (q % 2) * half, y0 = (q / 2) * half;
      KVT::LODNode& quadrant = root->addChild();
      quadrant.region = boxRegion(x0, y0, -1, x0 + half, y0 + half, 1);
      quadrant.outputPath = folder / ("T_L15_" + std::to_string(q) + extension);
      const int subs = q < 2 ? 4 : q == 2 ? 2 : 0;
      for (int s = 0; s < subs; ++s) {
        const double sx = x0 + (s % 2) * half / 2, sy = y0 + (s / 2) * half / 2;
        KVT::LODNode& sub = quadrant.addChild();
        sub.region = boxRegion(sx, sy, -1, sx + half / 2, sy + half / 2, 1);
        sub.outputPath = folder / ("T_L16_" + std::to_string(q) + std::to_string(s) + extension);
      }
      if (q == 2)
        quadrant.leafRegions.push_back(boxRegion(x0, y0 + half / 2, -1, x0 + half, y0 + half, 1));
    }
  }

  // Every node of the tree, the root first, then breadth first.
  std::vector<const KVT::LODNode*> nodes() const {
    std::vector<const KVT::LODNode*> all{root.get()};
    for (std::size_t i = 0; i < all.size(); ++i)
      for (const auto& child : all[i]->children) all.push_back(child.get());
    return all;
  }

  // The facets of the grid in the node's region (all of them for the root).
  std::vector<KVT::TileFacet> facetsOf(const KVT::LODNode& node) const {
    if (!node.parent) return facets;
    std::vector<KVT::TileFacet> inside;
    KVT::facetsInRegion(facets, node.region, inside);
    return inside;
  }

  KVT::TilePolyhedron polyhedron;
  std::vector<KVT::TileFacet> facets;
  KVT::TexturedPolyhedron textured;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> images;
  std::unique_ptr<KVT::LODNode> root;

 private:
  class Builder : public CGAL::Modifier_base<KVT::TilePolyhedron::HalfedgeDS> {
   public:
    explicit Builder(int cells) : cells_(cells) {}
    void operator()(KVT::TilePolyhedron::HalfedgeDS& hds) override {
      CGAL::Polyhedron_incremental_builder_3<KVT::TilePolyhedron::HalfedgeDS> b(hds, true);
      const int n = cells_ + 1;
      b.begin_surface(n * n, 2 * cells_ * cells_);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) b.add_vertex(KVT::Point3(x, y, 0.25 * ((x + y) % 2)));
      for (int y = 0; y < cells_; ++y)
        for (int x = 0; x < cells_; ++x) {
          const std::size_t a = y * n + x, c = a + n;
          for (const std::array<std::size_t, 3>& t : {std::array<std::size_t, 3>{a, a + 1, c + 1},
                                                      std::array<std::size_t, 3>{a, c + 1, c}}) {
            b.begin_facet();
            for (std::size_t v : t) b.add_vertex_to_facet(v);
            b.end_facet();
          }
        }
      b.end_surface();
    }

   private:
    int cells_;
  };

  void build() {
    Builder builder(cells_);
    polyhedron.delegate(builder);
    for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v) {
      const double x = v->point().x(), y = v->point().y();
      const double length = std::sqrt(0.01 * x * x + 0.0025 * y * y + 1);
      v->normal = KVT::GeoKernel::Vector_3(0.1 * x / length, -0.05 * y / length, 1 / length);
    }
    // One texture coordinate per (vertex, texture), in order of first use.
    std::map<std::pair<const void*, int>, std::uint32_t> uvIndex;
    textured.textureMaps.resize(2);
    const int half = cells_ / 2;
    for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
      KVT::TileFacet facet = f;
      facets.push_back(facet);
      const auto corners = KVT::facetCorners(facet);
      double cx = 0, cy = 0;
      for (const auto& v : corners) cx += v->point().x() / 3, cy += v->point().y() / 3;
      const int cellX = static_cast<int>(cx), cellY = static_cast<int>(cy);
      KVT::FacetTexture record;
      record.facet = facet;
      const bool plain = cellY == cells_ - 1 && (cellX == half - 1 || cellX == half);
      record.texture = plain ? -1 : cellX < half ? 0 : 1;
      if (!plain) {
        for (int c = 0; c < 3; ++c) {
          auto [at, added] = uvIndex.emplace(std::make_pair(&*corners[c], record.texture),
                                             static_cast<std::uint32_t>(textured.uvs.size()));
          if (added) {
            const float scale = record.texture == 0 ? 1.0f / cells_ : 0.5f / cells_;
            textured.uvs.push_back({static_cast<float>(corners[c]->point().x()) * scale,
                                    static_cast<float>(corners[c]->point().y()) * scale});
          }
          record.uvs[c] = at->second;
        }
      }
      textured.facetTextures.push_back(record);
    }
    textured.uvs.push_back({0.5f, 0.5f});
  }

  int cells_;
};

}  // namespace lvx::testing
