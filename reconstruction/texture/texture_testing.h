#pragma once

// Test meshes for the texturing steps: a triangle mesh as the tile polyhedron, facets in face
// order.

#include <CGAL/Polyhedron_incremental_builder_3.h>

#include <vector>

#include "data/mesh.h"
#include "kernel/production/formats/tile_model.h"

namespace lvx::testing {

struct TileMesh {
  KVT::TilePolyhedron polyhedron;
  std::vector<KVT::TileFacet> facets;

  explicit TileMesh(const KVT::Mesh& mesh) {
    Builder builder(mesh);
    polyhedron.delegate(builder);
    for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) facets.push_back(f);
  }
  TileMesh(const TileMesh&) = delete;

 private:
  class Builder : public CGAL::Modifier_base<KVT::TilePolyhedron::HalfedgeDS> {
   public:
    explicit Builder(const KVT::Mesh& mesh) : mesh_(mesh) {}
    void operator()(KVT::TilePolyhedron::HalfedgeDS& hds) override {
      CGAL::Polyhedron_incremental_builder_3<KVT::TilePolyhedron::HalfedgeDS> b(hds, true);
      b.begin_surface(mesh_.positions.size(), mesh_.faces.size());
      for (const auto& p : mesh_.positions) b.add_vertex(KVT::Point3(p[0], p[1], p[2]));
      for (const auto& face : mesh_.faces) {
        b.begin_facet();
        for (uint32_t v : face) b.add_vertex_to_facet(v);
        b.end_facet();
      }
      b.end_surface();
    }

   private:
    const KVT::Mesh& mesh_;
  };
};

}  // namespace lvx::testing
