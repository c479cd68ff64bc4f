// Saving and loading a textured tile mesh of about a million facets as a polyhedron file (PLY
// payload, enciphered container), beside the geometry alone written and read as binary PLY by
// the mesh library's own reader and writer. Prints each time and the ratios (reach: 1.5).
#include <CGAL/Polyhedron_incremental_builder_3.h>
#include <CGAL/boost/graph/IO/PLY.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>

#include "reconstruction/texture/textured_polyhedron_file.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 708;  // vertices along a side: 999 698 facets

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Builds a wavy height field of kSide by kSide vertices when mesh.delegate hands its halfedge
// structure to operator(). Vertices are numbered row by row, so the one at column x and row y has
// index y * 708 + x, and the facet loop relies on that order.
class Grid : public CGAL::Modifier_base<KVT::ExportMeshPolyhedron::HalfedgeDS> {
 public:
  void operator()(KVT::ExportMeshPolyhedron::HalfedgeDS& hds) override {
    CGAL::Polyhedron_incremental_builder_3<KVT::ExportMeshPolyhedron::HalfedgeDS> b(hds, true);
    // Announces the final counts, 501 264 vertices and 999 698 facets, so storage can be reserved
    // before the first vertex is added.
    b.begin_surface(kSide * kSide, 2 * (kSide - 1) * (kSide - 1));
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        b.add_vertex(KVT::Point3(0.1 * x, 0.1 * y, std::sin(0.05 * x) * std::cos(0.03 * y)));
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // a is one corner of the cell and c the vertex one row further on; for x = 2 and y = 1
        // they are 710 and 1418. The two triangles run along their shared diagonal in opposite
        // directions, c + 1 to a and a to c + 1, as a halfedge structure requires of neighbouring
        // facets.
        const std::size_t a = std::size_t(y) * kSide + std::size_t(x), c = a + kSide;
        for (const std::array<std::size_t, 3> t : {std::array<std::size_t, 3>{a, a + 1, c + 1},
                                                   std::array<std::size_t, 3>{a, c + 1, c}}) {
          b.begin_facet();
          for (const std::size_t v : t) b.add_vertex_to_facet(v);
          b.end_facet();
        }
      }
    b.end_surface();
  }
};

}  // namespace

int main() {
  lvx::testing::TempDir dir;
  KVT::ExportMeshPolyhedron mesh;
  Grid grid;
  mesh.delegate(grid);
  KVT::TextureTable table;
  table.textureMaps = {{8192, 8192}};
  // Maps each vertex's address to its coordinate index. The mesh is not changed after this, so the
  // addresses stay valid for the facet loop, and none of this set-up is timed.
  std::map<const void*, std::uint32_t> uvOf;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    uvOf[&*v] = std::uint32_t(table.uvs.size());
    // The largest position is 0.1 * 707 = 70.7, so dividing by 71 keeps u and v below 1.
    table.uvs.push_back({float(v->point().x() / 71), float(v->point().y() / 71)});
  }
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    KVT::FacetTexture record;
    record.facet = f;
    record.texture = 0;
    const auto corners = KVT::facetCorners(f);
    for (int k = 0; k < 3; ++k) record.uvs[std::size_t(k)] = uvOf[&*corners[std::size_t(k)]];
    table.facetTextures.push_back(record);
  }

  const auto ours = dir / "textured.kvt";
  auto start = Clock::now();
  lvx::testing::capture([&] { return KVT::saveTexturedPolyhedron(mesh, table, ours, false); });
  const double saveOurs = seconds(start);
  KVT::ExportMeshPolyhedron loaded;
  KVT::TextureTable loadedTable;
  start = Clock::now();
  lvx::testing::capture([&] { return KVT::loadTexturedPolyhedron(loaded, loadedTable, ours); });
  const double loadOurs = seconds(start);

  const auto reference = dir / "reference.ply";
  start = Clock::now();
  {
    // The stream's scope ends before the clock is read, so closing it and flushing its buffer
    // count in the time.
    std::ofstream out(reference, std::ios::binary);
    CGAL::IO::set_binary_mode(out);
    CGAL::IO::write_PLY(out, mesh);
  }
  const double saveReference = seconds(start);
  KVT::ExportMeshPolyhedron referenceMesh;
  start = Clock::now();
  {
    std::ifstream in(reference, std::ios::binary);
    CGAL::IO::read_PLY(in, referenceMesh);
  }
  const double loadReference = seconds(start);

  std::cout << "facets " << mesh.size_of_facets() << ", loaded " << loaded.size_of_facets()
            << " (reference " << referenceMesh.size_of_facets() << ")\n"
            << "save: textured polyhedron file " << saveOurs << " s, plain binary PLY "
            << saveReference << " s, ratio " << saveOurs / saveReference << " (reach 1.5)\n"
            << "load: textured polyhedron file " << loadOurs << " s, plain binary PLY "
            << loadReference << " s, ratio " << loadOurs / loadReference << " (reach 1.5)"
            << std::endl;
  return 0;
}
