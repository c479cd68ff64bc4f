#pragma once

// Splitting the long edges of a mesh at their midpoints, with the facets around them
// re-triangulated, until no edge the splits touched is long. Works in place on the whole mesh, by
// local surgery on its halfedges. The mesh is any halfedge polyhedron of triangles whose vertex
// record has `pixelFactor` and `accuracy` (and, when it has one, `type`).

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <vector>

#include "reconstruction/core/polyhedron_file.h"

namespace lvx::reconstruction {

// Halfedges ordered by identity, for sets that are only asked what they hold.
template <class Polyhedron>
struct HalfedgeOrder {
  bool operator()(const typename Polyhedron::Halfedge_handle& a,
                  const typename Polyhedron::Halfedge_handle& b) const {
    return &*a < &*b;
  }
};
template <class Polyhedron>
using HalfedgeSet = std::set<typename Polyhedron::Halfedge_handle, HalfedgeOrder<Polyhedron>>;

// The edges to split, in the order of the splits: by the points they join (the target's, then the
// source's), then by identity. Unlike an order of addresses it is the same on every run, so the
// same mesh is split the same way. Each edge is taken by its halfedge that comes first.
template <class Polyhedron>
class EdgeSplitOrder {
 public:
  using Halfedge_handle = typename Polyhedron::Halfedge_handle;

  void add(Halfedge_handle h) {
    const Entry a = entry(h), b = entry(h->opposite());
    entries_.push_back(b < a ? b : a);
  }
  // The edges added, in order and each once; the list is then empty.
  std::vector<Halfedge_handle> take() {
    std::sort(entries_.begin(), entries_.end());
    std::vector<Halfedge_handle> edges;
    edges.reserve(entries_.size());
    for (const Entry& e : entries_)
      if (edges.empty() || edges.back() != e.halfedge) edges.push_back(e.halfedge);
    entries_.clear();
    return edges;
  }

 private:
  struct Entry {
    std::array<double, 6> ends;
    const void* address;
    Halfedge_handle halfedge;
    bool operator<(const Entry& o) const {
      return std::tie(ends, address) < std::tie(o.ends, o.address);
    }
  };
  static Entry entry(Halfedge_handle h) {
    const auto& p = h->vertex()->point();
    const auto& q = h->opposite()->vertex()->point();
    return {{p.x(), p.y(), p.z(), q.x(), q.y(), q.z()}, &*h, h};
  }
  std::vector<Entry> entries_;
};

// An edge is long when its squared length, in pixels through the larger of its ends' pixel
// factors (so never when both are 0) or in world units, is above the squared threshold.
struct LongEdgeCriterion {
  double squaredThreshold = 0;
  bool inPixels = true;

  template <class Halfedge_handle>
  bool operator()(const Halfedge_handle& h) const {
    const auto& p = *h->vertex();
    const auto& q = *h->opposite()->vertex();
    double length = CGAL::squared_distance(p.point(), q.point());
    if (inPixels) {
      const double f = double(std::max(p.pixelFactor, q.pixelFactor));
      length *= f * f;
    }
    return length > squaredThreshold;
  }
};

// Splits the edge of m (from A to B) by a vertex N at its midpoint, whose record is A's with the
// mean pixel factor and accuracy and type 0. Returns the new halfedge from A to N (followed by m,
// now from N to B).
template <class Polyhedron>
typename Polyhedron::Halfedge_handle splitEdgeAtMidpoint(Polyhedron& mesh,
                                                         typename Polyhedron::Halfedge_handle m) {
  const auto a = m->opposite()->vertex();
  const auto b = m->vertex();
  const auto u = mesh.split_edge(m);
  const auto n = u->vertex();
  n->point() = typename Polyhedron::Point_3((a->point().x() + b->point().x()) * 0.5,
                                            (a->point().y() + b->point().y()) * 0.5,
                                            (a->point().z() + b->point().z()) * 0.5);
  n->pixelFactor = (a->pixelFactor + b->pixelFactor) * 0.5f;
  n->accuracy = (a->accuracy + b->accuracy) * 0.5f;
  if constexpr (KVT::HasTypeField<typename Polyhedron::Vertex>::value) n->type = 0;
  return u;
}

// One pass over the edges, in their order: each is split and its facets are cut from
// the midpoint to their opposite corners, flipping an earlier diagonal of the pass so that a
// facet with all edges split ends as the regular four-triangle pattern. Appends every halfedge it
// creates or shortens to `touched`.
template <class Polyhedron>
void splitMarkedEdges(Polyhedron& mesh,
                      const std::vector<typename Polyhedron::Halfedge_handle>& edges,
                      std::vector<typename Polyhedron::Halfedge_handle>& touched) {
  using Halfedge = typename Polyhedron::Halfedge_handle;
  HalfedgeSet<Polyhedron> diagonals;
  auto cut = [&](Halfedge from, Halfedge to, Halfedge first, Halfedge second) {
    const Halfedge s = mesh.split_facet(from, to);
    touched.push_back(s);
    diagonals.insert(s);
    diagonals.insert(s->opposite());
    if (diagonals.count(first)) {
      mesh.flip_edge(first);
    } else if (diagonals.count(second)) {
      mesh.flip_edge(second);
    }
  };
  for (const Halfedge& m : edges) {
    const Halfedge u = splitEdgeAtMidpoint(mesh, m);
    touched.push_back(m);
    touched.push_back(u);
    if (!m->is_border()) {
      const Halfedge v = m->next();
      const Halfedge w = u->prev();
      cut(u, v, v, w);
    }
    const Halfedge uOpposite = u->opposite();
    const Halfedge mOpposite = m->opposite();
    if (!uOpposite->is_border()) {
      const Halfedge a = uOpposite->next();
      const Halfedge b = mOpposite->prev();
      cut(mOpposite, a, a, b);
    }
  }
}

// Splits long edges pass after pass until none of the touched edges is long.
template <class Polyhedron>
void subdivideLongEdges(Polyhedron& mesh, const LongEdgeCriterion& isLong) {
  using Halfedge = typename Polyhedron::Halfedge_handle;
  EdgeSplitOrder<Polyhedron> order;
  for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e)
    if (isLong(e)) order.add(e);
  for (std::vector<Halfedge> candidates = order.take(); !candidates.empty();
       candidates = order.take()) {
    std::vector<Halfedge> touched;
    splitMarkedEdges(mesh, candidates, touched);
    for (const Halfedge& h : touched)
      if (isLong(h)) order.add(h);
    mesh.normalize_border();
  }
}

}  // namespace lvx::reconstruction
