#pragma once

// Test meshes for the texturing steps: a triangle mesh as the tile polyhedron, vertices and facets
// numbered in their order (facets in face order).

#include <CGAL/Polyhedron_incremental_builder_3.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "data/image_file.h"
#include "data/mesh.h"
#include "data/tile_polyhedron.h"
#include "data/view.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

struct TileMesh {
  KVT::TilePolyhedron polyhedron;
  std::vector<KVT::TileFacet> facets;

  explicit TileMesh(const KVT::Mesh& mesh) {
    Builder builder(mesh);
    polyhedron.delegate(builder);
    int index = 0;
    for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v)
      v->index = index++;
    index = 0;
    for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
      f->index = index++;
      facets.push_back(f);
    }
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

// Tests that draw on the process's GPU context, with a folder of their own.
class GpuTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
    ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  }
  TempDir dir;
};

// A view looking down +z from the origin onto a 64 x 64 photo written as folder / name:
// (x, y, 2) is at pixel (32 x + 32, 32 y + 32).
inline KVT::View frontView(int32_t id, const std::filesystem::path& folder, const std::string& name,
                           const std::function<KVT::RGB<unsigned char>(int, int)>& colour) {
  KVT::View view;
  view.id = id;
  view.baseDirectory = folder;
  view.imageName = name;
  view.imageRectangle = KVT::Box2i(0, 0, 63, 63);
  view.nearDepth = 1;
  view.farDepth = 4;
  view.setProjection(KVT::Matrix_3::fromRows(64, 0, 32, 0, 64, 32, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  KVT::Image<KVT::RGB<unsigned char>> photo(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) photo(x, y) = colour(x, y);
  EXPECT_TRUE(KVT::saveImage(photo, folder / name, 100));
  return view;
}

}  // namespace lvx::testing
