#include "reconstruction/dense/globalmesh/surface_filtering.h"

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>

#include <iostream>
#include <set>
#include <vector>

#include "kernel/reconstruction/track_filter.h"

namespace lvx::reconstruction {

namespace {

using Mesh = GlobalMeshAPI::Polyhedron;
using Facet = Mesh::Facet_handle;

bool hasBorderEdge(Facet f) {
  auto h = f->facet_begin();
  do {
    if (h->opposite()->is_border()) return true;
  } while (++h != f->facet_begin());
  return false;
}

void peelLargeTriangles(Mesh& mesh, KVT::VertexTrackMap& trackOf, const KVT::Tracks& tracks,
                        double spacing, double bspacing) {
  std::cout << "Filtering large triangles... " << std::flush;
  const double inner = spacing * spacing;
  const double border = bspacing * bspacing;
  std::set<Facet> pending;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
    if (KVT::isLargeFacet(f, hasBorderEdge(f) ? border : inner, trackOf, tracks)) pending.insert(f);
  while (!pending.empty()) {
    const Facet f = *pending.begin();
    pending.erase(pending.begin());
    auto h = f->facet_begin();
    do {
      const Facet g = h->opposite()->facet();
      if (g != Facet() && !pending.count(g) && KVT::isLargeFacet(g, border, trackOf, tracks))
        pending.insert(g);
    } while (++h != f->facet_begin());
    mesh.erase_facet(f->halfedge());
  }
  std::cout << mesh.size_of_facets() << " triangles left" << std::endl;
}

// Keeps the tracks whose accuracy interval along their normal meets a triangle.
void keepTracksOnTheSurface(Mesh& mesh, KVT::Tracks& tracks) {
  using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<KVT::PolyhedronKernel, Primitive>>;
  std::cout << "Filtering outliers... " << std::flush;
  // Degenerate triangles meet nothing and are kept out of the geometric tests.
  std::vector<Facet> facets;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    if (!CGAL::collinear(h->vertex()->point(), h->next()->vertex()->point(),
                         h->next()->next()->vertex()->point()))
      facets.push_back(f);
  }
  if (facets.empty()) {
    tracks.clear();
  } else {
    Tree tree(facets.begin(), facets.end(), mesh);
    tree.build();
    tree.accelerate_distance_queries();
    KVT::keepTracksInOrder(tracks, [&](const KVT::Track& t) {
      const KVT::PolyhedronKernel::Point_3 p(t.position[0], t.position[1], t.position[2]);
      const KVT::PolyhedronKernel::Vector_3 n(t.normal[0], t.normal[1], t.normal[2]);
      const KVT::PolyhedronKernel::Vector_3 reach = double(t.accuracy) * n;
      // No interval: the point itself must lie on a triangle.
      if (reach == CGAL::NULL_VECTOR) return tree.squared_distance(p) == 0;
      return tree.do_intersect(KVT::PolyhedronKernel::Segment_3(p - reach, p + reach));
    });
  }
  std::cout << tracks.size() << " tracks left" << std::endl;
}

}  // namespace

void filterSurface(Mesh& mesh, KVT::VertexTrackMap& trackOf, KVT::Tracks& tracks,
                   const SurfaceFilterOptions& options) {
  if (options.spacing > 0 || options.bspacing > 0)
    peelLargeTriangles(mesh, trackOf, tracks, options.spacing, options.bspacing);

  std::cout << "Duplicating non-manifold vertices... " << std::flush;
  KVT::DuplicateNonManifoldVertices<Mesh::HalfedgeDS> split;
  mesh.delegate(split);
  std::cout << mesh.size_of_vertices() << " vertices" << std::endl;

  std::cout << "Filtering out connected components with too few vertices... " << std::flush;
  // A negative count keeps every component.
  KVT::EraseSmallComponents<Mesh::HalfedgeDS> erase(
      options.component > 0 ? std::uint64_t(options.component) : 0);
  mesh.delegate(erase);
  std::cout << mesh.size_of_facets() << " triangles left" << std::endl;

  std::cout << "Euler characteristic is: "
            << static_cast<long long>(mesh.size_of_vertices() + mesh.size_of_facets()) -
                   static_cast<long long>(mesh.size_of_halfedges() / 2)
            << std::endl;

  keepTracksOnTheSurface(mesh, tracks);
  for (KVT::Track& t : tracks) t.accuracy = float(2.0 * double(t.accuracy));
}

}  // namespace lvx::reconstruction
