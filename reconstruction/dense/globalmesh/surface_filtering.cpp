/*
 * Takes the mesh through three in-place steps, peeling, splitting and component removal, then
 * tests the tracks against what is left. The order matters: trackOf holds indices into tracks, so
 * peeling, which looks tracks up through it, has to run while tracks is still complete. Tracks are
 * tested last so that those lying only on erased pieces go too.
 */
#include "reconstruction/dense/globalmesh/surface_filtering.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <iostream>
#include <set>
#include <vector>

#include "data/track_filter.h"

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
  // isLargeFacet takes squared factors. With spacing 3, bspacing 2 and sampling 0.1, a triangle
  // whose longest edge is 0.25 stays while it is surrounded (limit 0.3) but goes once a neighbour
  // is erased (limit 0.2).
  const double inner = spacing * spacing;
  const double border = bspacing * bspacing;
  std::set<Facet> pending;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
    if (KVT::isLargeFacet(f, hasBorderEdge(f) ? border : inner, trackOf, tracks)) pending.insert(f);
  while (!pending.empty()) {
    const Facet f = *pending.begin();
    pending.erase(pending.begin());
    // The neighbours are looked at before f is erased, which destroys its handles. They are about
    // to get a border edge, so the border factor applies to them now; a null facet marks a side
    // that is already open.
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

// Keeps the tracks whose accuracy interval along their normal meets a triangle. The tests run on
// exact predicates: the surface passes through many of the tracks, so their intervals cross the
// mesh at a vertex or along an edge, where rounded predicates miss every triangle around it.
void keepTracksOnTheSurface(const Mesh& mesh, KVT::Tracks& tracks) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Triangles = std::vector<Kernel::Triangle_3>;
  using Primitive = CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>;
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
  std::cout << "Filtering outliers... " << std::flush;
  const auto point = [](const Mesh::Point& p) { return Kernel::Point_3(p.x(), p.y(), p.z()); };
  // Degenerate triangles meet nothing and are kept out of the geometric tests.
  Triangles triangles;
  triangles.reserve(mesh.size_of_facets());
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const Kernel::Triangle_3 t(point(h->vertex()->point()), point(h->next()->vertex()->point()),
                               point(h->next()->next()->vertex()->point()));
    if (!t.is_degenerate()) triangles.push_back(t);
  }
  if (triangles.empty()) {
    tracks.clear();
  } else {
    // The tree refers to the triangles by iterator, so the vector must outlive it and stay
    // unchanged from here on.
    Tree tree(triangles.begin(), triangles.end());
    tree.build();  // before the parallel queries
    KVT::keepTracksInOrder(tracks, [&](const KVT::Track& t) {
      const Kernel::Point_3 p(t.position[0], t.position[1], t.position[2]);
      // The interval runs one accuracy to either side for a unit normal: at z = 0.5 with normal +z
      // and accuracy 0.1 it spans 0.4 to 0.6 and misses a surface at z = 0.
      const Kernel::Vector_3 reach =
          double(t.accuracy) * Kernel::Vector_3(t.normal[0], t.normal[1], t.normal[2]);
      // No interval: the point itself must lie on a triangle.
      if (reach == CGAL::NULL_VECTOR) return tree.do_intersect(p);
      return tree.do_intersect(Kernel::Segment_3(p - reach, p + reach));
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
  // Splitting follows peeling, which can leave fans that share only a vertex, and precedes the
  // component count, so that pieces touching in one point no longer share it.
  KVT::DuplicateNonManifoldVertices<Mesh::HalfedgeDS> split;
  mesh.delegate(split);
  std::cout << mesh.size_of_vertices() << " vertices" << std::endl;

  std::cout << "Filtering out connected components with too few vertices... " << std::flush;
  // A negative count keeps every component.
  KVT::EraseSmallComponents<Mesh::HalfedgeDS> erase(
      options.component > 0 ? std::uint64_t(options.component) : 0);
  mesh.delegate(erase);
  std::cout << mesh.size_of_facets() << " triangles left" << std::endl;

  // This is V - E + F with two halfedges per edge, signed because it can be negative. A flat 10 x
  // 10 grid gives 100 - 261 + 162 = 1.
  std::cout << "Euler characteristic is: "
            << static_cast<long long>(mesh.size_of_vertices() + mesh.size_of_facets()) -
                   static_cast<long long>(mesh.size_of_halfedges() / 2)
            << std::endl;

  keepTracksOnTheSurface(mesh, tracks);
  // Doubled only after the test, so that the intervals above use the accuracy as given.
  for (KVT::Track& t : tracks) t.accuracy = float(2.0 * double(t.accuracy));
}

}  // namespace lvx::reconstruction
