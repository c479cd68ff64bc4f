#pragma once

// Builds the surface between the inside cells of a labelled tetrahedralization and the others as
// a halfedge mesh: every finite facet from an inside cell to a cell that is not inside becomes a
// triangle whose normal points out of the inside cell. Where the inside region is not a manifold
// the mesh stays valid: each wedge around an edge gets its own edge, each sheet around a vertex its
// own vertex, edges without a partner become border edges, and a second edge between the same two
// vertices is split at its middle.

#include <CGAL/HalfedgeDS_decorator.h>
#include <CGAL/HalfedgeDS_items_decorator.h>
#include <CGAL/Kernel/global_functions.h>
#include <CGAL/Modifier_base.h>

#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lvx::reconstruction {

template <class Tr, class Polyhedron, class Labeler>
class Restricted_triangulation_to_polyhedron_3
    : public CGAL::Modifier_base<typename Polyhedron::HalfedgeDS> {
 public:
  using HDS = typename Polyhedron::HalfedgeDS;
  using Halfedge_handle = typename HDS::Halfedge_handle;
  using HBase = typename HDS::Halfedge::Base;
  using Cell_handle = typename Tr::Cell_handle;
  using Vertex_handle = typename Tr::Vertex_handle;
  using Facet_key = std::pair<Cell_handle, int>;

  Restricted_triangulation_to_polyhedron_3(const Tr& triangulation, const Labeler& labeler)
      : tr_(triangulation), labeler_(labeler) {}

  // Facets by the labeler's cell ids, not by the cells' addresses: the mesh is built in this
  // order, and addresses differ from one run to the next.
  struct Facet_order {
    bool operator()(const Facet_key& a, const Facet_key& b) const {
      return std::make_pair(a.first->info(), a.second) < std::make_pair(b.first->info(), b.second);
    }
  };
  // Per output facet (inside cell, facet index), the halfedge of each slot k: it points to the
  // mesh vertex of the facet's k-th triangulation vertex and lies on the edge to the next one.
  // Slots whose halfedge the duplicate-edge split turned away or erased are null.
  std::map<Facet_key, std::array<Halfedge_handle, 3>, Facet_order> facet_halfedges;

  // The k-th vertex of facet i of a cell, in the order that turns counterclockwise seen from
  // the cell's vertex i.
  static Vertex_handle facetVertex(Cell_handle c, int i, int k) {
    return c->vertex(Tr::vertex_triple_index(i, k));
  }

  void operator()(HDS& hds) override {
    hds.clear();
    facet_halfedges.clear();
    selectFacets();
    std::vector<Halfedge_handle> border;
    pairHalfedges(hds, border);
    linkFacets(hds);
    linkBorder(border);
    createVertices(hds);
    splitDuplicateEdges(hds);
    hds.normalize_border();
  }

 private:
  bool inside(Cell_handle c) const { return labeler_.is_inside(c); }

  void selectFacets() {
    for (auto c = tr_.tds().cells_begin(); c != tr_.tds().cells_end(); ++c) {
      if (!inside(c)) continue;
      for (int i = 0; i < 4; ++i) {
        bool finite = true;
        for (int k = 0; k < 3; ++k) finite = finite && !tr_.is_infinite(facetVertex(c, i, k));
        if (finite && !inside(c->neighbor(i))) facet_halfedges[{c, i}] = {};
      }
    }
  }

  // The output facet across the edge o-t from facet `from` of cell d: turn around the edge through
  // inside cells.
  Facet_key adjacentFacet(Cell_handle d, Vertex_handle o, Vertex_handle t) const {
    int u = Tr::next_around_edge(d->index(o), d->index(t));
    Cell_handle v = d;
    while (inside(v->neighbor(u))) {
      v = v->neighbor(u);
      u = Tr::next_around_edge(v->index(o), v->index(t));
    }
    return {v, u};
  }

  void pairHalfedges(HDS& hds, std::vector<Halfedge_handle>& border) {
    using Halfedge = typename HDS::Halfedge;
    for (auto& [key, slots] : facet_halfedges) {
      const auto& [d, facet] = key;
      for (int j = 0; j < 3; ++j) {
        if (slots[j] != Halfedge_handle()) continue;
        const Halfedge_handle h = hds.edges_push_back(Halfedge(), Halfedge())->opposite();
        slots[j] = h;
        const Vertex_handle o = facetVertex(d, facet, j);
        const Vertex_handle t = facetVertex(d, facet, (j + 1) % 3);
        const Facet_key next = adjacentFacet(d, o, t);
        bool finite = true;
        for (int k = 0; k < 3; ++k)
          finite = finite && !tr_.is_infinite(facetVertex(next.first, next.second, k));
        if (!finite) {
          border.push_back(h->opposite());
          continue;
        }
        auto& nextSlots = facet_halfedges.at(next);
        for (int k = 0; k < 3; ++k)
          if (facetVertex(next.first, next.second, k) == t) nextSlots[k] = h->opposite();
      }
    }
  }

  void linkFacets(HDS& hds) {
    CGAL::HalfedgeDS_items_decorator<HDS> d;
    for (auto& [key, slots] : facet_halfedges) {
      (void)key;
      d.set_prev(slots[2], slots[0]);  // next(slot 0) = slot 2
      slots[0]->HBase::set_next(slots[2]);
      slots[2]->HBase::set_next(slots[1]);
      d.set_prev(slots[1], slots[2]);
      slots[1]->HBase::set_next(slots[0]);
      d.set_prev(slots[0], slots[1]);
      const auto face = hds.faces_push_back(typename HDS::Face());
      d.set_face_halfedge(face, slots[0]);
      for (const Halfedge_handle h : slots) d.set_face(h, face);
    }
  }

  // Joins each border halfedge e to the border halfedge that ends where e starts, in e's fan.
  static void linkBorder(const std::vector<Halfedge_handle>& border) {
    CGAL::HalfedgeDS_items_decorator<HDS> d;
    for (const Halfedge_handle e : border) {
      Halfedge_handle f = e->opposite();
      do {
        f = f->next()->opposite();
      } while (!f->is_border());
      f->HBase::set_next(e);
      d.set_prev(e, f);
    }
  }

  void createVertices(HDS& hds) {
    using Point = typename HDS::Traits::Point_3;
    CGAL::HalfedgeDS_items_decorator<HDS> d;
    for (auto& [key, slots] : facet_halfedges) {
      for (int k = 0; k < 3; ++k) {
        const Halfedge_handle start = slots[k];
        if (start->vertex() != typename HDS::Vertex_handle()) continue;
        const auto& p = facetVertex(key.first, key.second, k)->point();
        const auto vertex =
            hds.vertices_push_back(typename HDS::Vertex(Point(p.x(), p.y(), p.z())));
        d.set_vertex_halfedge(vertex, start);
        Halfedge_handle g = start;
        do {
          d.set_vertex(g, vertex);
          g = g->next()->opposite();
        } while (g != start);
      }
    }
  }

  void splitDuplicateEdges(HDS& hds) {
    std::set<std::pair<const void*, const void*>> seen;
    std::vector<Halfedge_handle> duplicates;
    for (auto h = hds.halfedges_begin(); h != hds.halfedges_end(); ++h, ++h) {
      const void* a = &*h->vertex();
      const void* b = &*h->opposite()->vertex();
      if (!seen.insert(std::minmax(a, b)).second) duplicates.push_back(h);
    }
    if (duplicates.empty()) return;
    // The slots of the halfedges about to change, to clear them.
    std::unordered_map<const void*, Halfedge_handle*> slotOf;
    for (auto& [key, slots] : facet_halfedges) {
      (void)key;
      for (Halfedge_handle& h : slots) slotOf[&*h] = &h;
    }
    const auto clearSlot = [&](Halfedge_handle h) {
      const auto found = slotOf.find(&*h);
      if (found != slotOf.end()) *found->second = Halfedge_handle();
    };
    CGAL::HalfedgeDS_decorator<HDS> decorator(hds);
    CGAL::HalfedgeDS_items_decorator<HDS> items;
    for (Halfedge_handle h : duplicates) {
      if (h->is_border()) h = h->opposite();
      const auto& p = h->vertex()->point();
      const auto& q = h->opposite()->vertex()->point();
      const Halfedge_handle spoke = decorator.create_center_vertex(h);
      spoke->vertex()->point() = CGAL::midpoint(p, q);
      clearSlot(h);
      clearSlot(h->opposite());
      if (!h->opposite()->is_border())
        items.flip_edge(h);
      else
        decorator.erase_face(h);
    }
  }

  const Tr& tr_;
  const Labeler& labeler_;
};

}  // namespace lvx::reconstruction
