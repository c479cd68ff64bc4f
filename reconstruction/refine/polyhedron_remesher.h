/*
 * Runs as a CGAL modifier: the resampler chooses the points, a Delaunay triangulation of them
 * marks its inside cells, and the boundary of the marked region is written into the halfedge
 * structure in passes. The passes share state through the info fields of cells and vertices and
 * depend on their order: facet records are allocated, halfedges paired, facets linked, vertices
 * assigned, and unused vertices erased. Queries on the old surface end before the first clearing
 * call, because its facets are gone afterwards.
 */
#pragma once

// Rebuilds a polyhedron's facets as the boundary of the Delaunay tetrahedra of its vertices whose
// circumcentre lies inside (or on) the old surface. No vertex moves; vertices off the new surface
// are deleted, and a vertex where several sheets of it meet is copied once per extra sheet. The
// result is closed, oriented outward, and no two of its facets cross. When the tetrahedra bound no
// volume (fewer than four vertices, all in one plane, or no tetrahedron inside) the polyhedron is
// left as it was, after a warning on the error stream: a flat tile keeps its geometry.

#include <CGAL/Cartesian_converter.h>
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Modifier_base.h>
#include <CGAL/Triangulation_cell_base_with_info_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <array>
#include <iostream>
#include <list>

#include "reconstruction/refine/side_of_polyhedron.h"

namespace lvx::reconstruction {

// Keeps every vertex and adds no point.
template <class Polyhedron>
struct Polyhedron_empty_resampler_3 {
  // The order of kept is the order of insertion in the remesher, which matters for vertices that
  // share a point: the later one is remembered there. Points put in added get a new vertex if the
  // surface uses them.
  void operator()(Polyhedron& polyhedron, std::list<typename Polyhedron::Vertex_handle>& kept,
                  std::list<typename Polyhedron::Point_3>& added) const {
    (void)added;
    for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v)
      kept.push_back(v);
  }
};

template <class Polyhedron, class Resampler = Polyhedron_empty_resampler_3<Polyhedron>>
class Polyhedron_remesher_3 : public CGAL::Modifier_base<typename Polyhedron::HalfedgeDS> {
 public:
  using HDS = typename Polyhedron::HalfedgeDS;
  using Vertex_handle = typename HDS::Vertex_handle;
  using Halfedge_handle = typename HDS::Halfedge_handle;
  // The polyhedron hides the setters of its items; their bases offer them to modifiers.
  using HBase = typename HDS::Halfedge::Base;
  using VBase = typename HDS::Vertex::Base;
  using FBase = typename HDS::Face::Base;

  explicit Polyhedron_remesher_3(Polyhedron& polyhedron)
      : polyhedron_(polyhedron), resampler_(ownResampler_) {}

  // hds must belong to the polyhedron given to the constructor, as it does through delegate(): the
  // old surface is read from one and rewritten through the other. Vertex handles have to survive
  // insertions and erasures of other vertices, since the triangulation holds them to the end.
  void operator()(HDS& hds) override;

 private:
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  // Halfedges of one boundary facet i: h[j] points to vertex kTriple[i][j] and comes from
  // kTriple[i][(j + 1) % 3].
  struct Halfedge_triple {
    std::array<Halfedge_handle, 3> h;
  };
  struct Remesh_vertex_info {
    // Null for a point the resampler added.
    Vertex_handle handle;
    // Set when the first sheet takes handle; further sheets get copies.
    bool used = false;
  };
  struct Remesh_cell_info {
    // Stays false for infinite cells, so facets on the convex hull count as boundary.
    bool inside = false;
    // Owned by the cell from allocation to the vertex pass; entry i is set just when this cell is
    // inside and its neighbour i is not.
    std::array<Halfedge_triple*, 4> triples{{nullptr, nullptr, nullptr, nullptr}};
  };
  using Vb = CGAL::Triangulation_vertex_base_with_info_3<Remesh_vertex_info, Kernel>;
  using Cb =
      CGAL::Triangulation_cell_base_with_info_3<Remesh_cell_info, Kernel,
                                                CGAL::Delaunay_triangulation_cell_base_3<Kernel>>;
  using Triangulation =
      CGAL::Delaunay_triangulation_3<Kernel, CGAL::Triangulation_data_structure_3<Vb, Cb>>;

  // Vertex triple of the facet opposite vertex i, and the next facet turning around an edge.
  static constexpr int kTriple[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
  // The 5 on the diagonal is no facet index, as an edge needs two different vertices. For the edge
  // from 0 to 1 the turn leaves through facet 2, whose triple {0, 3, 1} holds both ends.
  static constexpr int kNextAroundEdge[4][4] = {
      {5, 2, 3, 1}, {3, 5, 0, 2}, {1, 3, 5, 0}, {2, 0, 1, 5}};

  Polyhedron& polyhedron_;
  Resampler ownResampler_;
  Resampler& resampler_;
};

template <class Polyhedron, class Resampler>
void Polyhedron_remesher_3<Polyhedron, Resampler>::operator()(HDS& hds) {
  Triangulation triangulation;
  std::list<Vertex_handle> kept;
  std::list<typename Polyhedron::Point_3> added;
  resampler_(polyhedron_, kept, added);
  for (const Vertex_handle& v : kept) {
    const auto& p = v->point();
    // For a repeated point insert returns the vertex already there, so the last polyhedron vertex
    // at a point provides the handle; the earlier ones get no halfedge and are erased at the end.
    triangulation.insert(Kernel::Point_3(p.x(), p.y(), p.z()))->info().handle = v;
  }
  for (const auto& p : added) triangulation.insert(Kernel::Point_3(p.x(), p.y(), p.z()));

  std::size_t inside = 0;
  // Below dimension 3 there are no tetrahedra, and inside stays 0.
  if (triangulation.dimension() == 3) {
    const Side_of_polyhedron_3<Polyhedron> side(polyhedron_);
    const CGAL::Cartesian_converter<Kernel, CGAL::Epeck> toExact;
    const CGAL::Epeck::Construct_circumcenter_3 circumcenter;
    for (auto c = triangulation.finite_cells_begin(); c != triangulation.finite_cells_end(); ++c) {
      // An almost flat tetrahedron makes the circumcentre's divisor tiny, where rounding could
      // throw the centre far off; so it is computed exactly and rounded only at the end.
      const CGAL::Epeck::Point_3 centre =
          circumcenter(toExact(c->vertex(0)->point()), toExact(c->vertex(1)->point()),
                       toExact(c->vertex(2)->point()), toExact(c->vertex(3)->point()));
      const typename Polyhedron::Point_3 at(
          CGAL::to_double(centre.x()), CGAL::to_double(centre.y()), CGAL::to_double(centre.z()));
      c->info().inside = side(at) != CGAL::ON_UNBOUNDED_SIDE;
      inside += c->info().inside;
    }
  }
  if (inside == 0) {
    std::cerr << "Warning: The mesh bounds no volume; its topology is left unchanged" << std::endl;
    return;
  }

  hds.edges_clear();
  hds.faces_clear();
  // The old halfedges no longer exist, so these handles would dangle. Null also marks a vertex
  // that no sheet has taken, which the last loop looks for.
  for (auto v = hds.vertices_begin(); v != hds.vertices_end(); ++v)
    v->VBase::set_halfedge(Halfedge_handle());

  // All records must exist before pairing starts, because pairing also writes into facets of cells
  // it has not visited yet.
  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c) {
    if (!c->info().inside) continue;
    for (int i = 0; i < 4; ++i)
      if (!c->neighbor(i)->info().inside) c->info().triples[size_t(i)] = new Halfedge_triple();
  }

  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c) {
    if (!c->info().inside) continue;
    for (int i = 0; i < 4; ++i) {
      Halfedge_triple* triple = c->info().triples[size_t(i)];
      if (triple == nullptr) continue;
      for (int k = 0; k < 3; ++k) {
        // Already filled from the facet across this edge.
        if (triple->h[size_t(k)] != Halfedge_handle()) continue;
        const auto a = c->vertex(kTriple[i][k]);
        const auto b = c->vertex(kTriple[i][(k + 1) % 3]);
        auto d = c;
        int f = kNextAroundEdge[d->index(a)][d->index(b)];
        // Turns around the edge a-b through inside cells until the next one is outside, at the
        // latest the one behind facet i. Where several sheets share an edge, this joins the two
        // facets that bound the same run of inside cells, so an edge object has exactly two
        // facets.
        while (d->neighbor(f)->info().inside) {
          d = d->neighbor(f);
          f = kNextAroundEdge[d->index(a)][d->index(b)];
        }
        // Facet f passes the edge the other way, so its halfedge towards b is the opposite one.
        // With i = 3, k = 0 and neighbour 2 outside, a and b are vertices 0 and 1, f is 2, and
        // other is 2 in {0, 3, 1}.
        int other = 0;
        while (d->vertex(kTriple[f][other]) != b) ++other;
        const Halfedge_handle h =
            hds.edges_push_back(typename HDS::Halfedge(), typename HDS::Halfedge());
        triple->h[size_t(k)] = h;
        d->info().triples[size_t(f)]->h[size_t(other)] = h->opposite();
      }
    }
  }

  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c) {
    if (!c->info().inside) continue;
    for (int i = 0; i < 4; ++i) {
      const Halfedge_triple* triple = c->info().triples[size_t(i)];
      if (triple == nullptr) continue;
      const auto& h = triple->h;
      // kTriple lists a facet clockwise as seen from outside the cell, so the links run 0, 2, 1 to
      // turn the facet outward.
      h[0]->HBase::set_next(h[2]), h[2]->HBase::set_prev(h[0]);
      h[2]->HBase::set_next(h[1]), h[1]->HBase::set_prev(h[2]);
      h[1]->HBase::set_next(h[0]), h[0]->HBase::set_prev(h[1]);
      const auto face = hds.faces_push_back(typename HDS::Face());
      face->FBase::set_halfedge(h[0]);
      for (const Halfedge_handle& e : h) e->HBase::set_face(face);
    }
  }

  for (auto c = triangulation.all_cells_begin(); c != triangulation.all_cells_end(); ++c) {
    if (!c->info().inside) continue;
    for (int i = 0; i < 4; ++i) {
      Halfedge_triple*& triple = c->info().triples[size_t(i)];
      if (triple == nullptr) continue;
      for (int j = 0; j < 3; ++j) {
        const Halfedge_handle h = triple->h[size_t(j)];
        // Already reached by the turn around this vertex from another facet.
        if (h->vertex() != Vertex_handle()) continue;
        auto t = c->vertex(kTriple[i][j]);
        const Vertex_handle p = t->info().handle;
        Vertex_handle v;
        if (p != Vertex_handle() && !t->info().used) {
          t->info().used = true;
          v = p;
        } else if (p != Vertex_handle()) {
          // The copy keeps the original's record; the halfedge copied with it is replaced below.
          v = hds.vertices_push_back(*p);
        } else {
          const auto& x = t->point();
          v = hds.vertices_push_back(
              typename HDS::Vertex(typename Polyhedron::Point_3(x.x(), x.y(), x.z())));
        }
        v->VBase::set_halfedge(h);
        Halfedge_handle g = h;
        // Visits the halfedges that point to v within one sheet. Another sheet at the same point
        // is not reached and gets its own vertex later. The step uses next() of neighbouring
        // facets, so all facets must be linked before this pass.
        do {
          g->HBase::set_vertex(v);
          g = g->next()->opposite();
        } while (g != h);
      }
      delete triple;
      triple = nullptr;
    }
  }

  for (auto v = hds.vertices_begin(); v != hds.vertices_end();) {
    // Taken first, since erasing v invalidates it.
    auto next = std::next(v);
    if (v->halfedge() == Halfedge_handle()) hds.vertices_erase(v);
    v = next;
  }
}

}  // namespace lvx::reconstruction
