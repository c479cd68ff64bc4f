#pragma once

// The geometry steps of the level-of-detail export: splitting edges that are too long (in length,
// or in pixels of the best view), and simplifying by edge collapses under a tolerance without
// creating edges longer than a limit. Vertex `accuracy` acts as the collapse weight (0 keeps a
// vertex that a finer level already wrote in place). Works on the export polyhedron: vertices
// with `quadric`, `quadricWeight`, `accuracy`, `pixelFactor` and `index`, halfedges with `index`.
// Refusals print one line on the error stream.

#include <CGAL/Surface_mesh_simplification/Edge_collapse_visitor_base.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <set>
#include <unordered_map>
#include <vector>

#include "reconstruction/refine/long_edge_subdivision.h"
#include "reconstruction/refine/mesh_simplification.h"

namespace lvx::reconstruction {

// An edge is too long when its squared length, times the square of the larger pixel factor of
// its ends when `weighted`, exceeds `squaredLimit`.
struct LongEdgeTest {
  double squaredLimit = 0;
  bool weighted = false;

  template <class Halfedge>
  bool tooLong(Halfedge h) const {
    double length2 = CGAL::squared_distance(h->vertex()->point(), h->opposite()->vertex()->point());
    if (weighted) {
      const double factor =
          std::max(h->vertex()->pixelFactor, h->opposite()->vertex()->pixelFactor);
      length2 *= factor * factor;
    }
    return length2 > squaredLimit;
  }
};

// Passes of splitLongEdges before it gives up: each halves the longest edges.
constexpr int kMaxSplitPasses = 64;

namespace detail {

template <class Halfedge>
struct EdgeLess {
  bool operator()(Halfedge a, Halfedge b) const { return &*edgeOf(a) < &*edgeOf(b); }
  static Halfedge edgeOf(Halfedge h) { return &*h < &*h->opposite() ? h : h->opposite(); }
};

// Flips the edge of h to the other diagonal of its two triangles when that diagonal is not
// already an edge (which would make the surface non-manifold).
template <class Polyhedron>
void flipIfPossible(Polyhedron& mesh, typename Polyhedron::Halfedge_handle h) {
  if (h->is_border() || h->opposite()->is_border()) return;
  const auto a = h->next()->vertex();
  const auto b = h->opposite()->next()->vertex();
  auto c = a->vertex_begin();
  const auto end = c;
  do {
    if (c->opposite()->vertex() == b) return;
  } while (++c != end);
  mesh.flip_edge(h);
}

}  // namespace detail

// Splits every edge the test finds too long at its midpoint, and the facets beside it towards
// their opposite corner, pass after pass until no edge is too long. The new vertex copies one
// end's data with the mean pixel factor and accuracy. False, with the mesh unchanged, for a
// limit that is not a positive finite number or, weighted, a pixel factor that is not finite;
// false after kMaxSplitPasses passes.
template <class Polyhedron>
bool splitLongEdges(Polyhedron& mesh, const LongEdgeTest& test) {
  if (!(test.squaredLimit > 0) || !std::isfinite(test.squaredLimit)) {
    std::cerr << "Error: the edge length limit must be a positive number" << std::endl;
    return false;
  }
  if (test.weighted)
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      if (!std::isfinite(v->pixelFactor)) {
        std::cerr << "Error: a vertex has no finite pixel factor" << std::endl;
        return false;
      }
  using Halfedge = typename Polyhedron::Halfedge_handle;
  using Less = detail::EdgeLess<Halfedge>;
  // Split in the order of their end points: the order of their addresses changes from run to run.
  EdgeSplitOrder<Polyhedron> order;
  for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h)
    if (test.tooLong(Halfedge(h))) order.add(h);
  for (int pass = 0;; ++pass) {
    const std::vector<Halfedge> edges = order.take();
    if (edges.empty()) break;
    if (pass == kMaxSplitPasses) {
      std::cerr << "Error: mesh edges are still too long after " << kMaxSplitPasses
                << " subdivisions" << std::endl;
      return false;
    }
    std::set<Halfedge, Less> cuts;
    std::vector<Halfedge> collected;
    // Cuts the facet of `side` (new vertex -> old end) towards its opposite corner, then flips
    // the first of the facet's two other edges that an earlier cut of this pass made.
    // `before` runs from the split edge's start to the new vertex, `after` from it to the end,
    // in the facet's orientation.
    const auto cutFacet = [&](Halfedge before, Halfedge after) {
      const Halfedge follows = after->next();     // end -> opposite corner
      const Halfedge precedes = follows->next();  // opposite corner -> start
      const Halfedge cut = mesh.split_facet(before, follows);
      collected.push_back(cut);
      for (Halfedge other : {follows, precedes})
        if (cuts.count(other)) {
          detail::flipIfPossible(mesh, other);
          break;
        }
      cuts.insert(cut);
    };
    for (Halfedge h : edges) {
      const auto a = h->opposite()->vertex();
      const auto b = h->vertex();
      const Halfedge hnew = mesh.split_edge(h);  // a -> v, then h: v -> b
      const auto v = hnew->vertex();
      v->point() = CGAL::midpoint(a->point(), b->point());
      v->pixelFactor = (a->pixelFactor + b->pixelFactor) / 2;
      v->accuracy = (a->accuracy + b->accuracy) / 2;
      collected.push_back(h);
      collected.push_back(hnew);
      if (!hnew->is_border()) cutFacet(hnew, h);
      if (!h->opposite()->is_border()) cutFacet(h->opposite(), hnew->opposite());
    }
    for (Halfedge h : collected)
      if (test.tooLong(h)) order.add(h);
    mesh.normalize_border();
  }
  return true;
}

// Every vertex's quadric: the planes of its non-degenerate facets, each weighted by twice its
// area; `quadricWeight` the sum of those weights. A facet's border edge adds, with the same weight,
// the plane through the edge upright on the facet to both its ends, so that collapses that move
// the mesh's border away from where it was cost what they move it.
template <class Polyhedron>
void computeVertexQuadrics(Polyhedron& mesh) {
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    v->quadric.fill(0);
    v->quadricWeight = 0;
  }
  // Adds the plane of unit normal (a, b, c) through p, times the weight, to the vertices.
  const auto addPlane = [](const auto& unit, const auto& p, double weight, auto... vertices) {
    const double a = unit.x(), b = unit.y(), c = unit.z();
    const double d = -(a * p.x() + b * p.y() + c * p.z());
    const KVT::QuadricEntries q = {weight * a * b, weight * a * c, weight * a * d, weight * b * c,
                                   weight * b * d, weight * c * d, weight * a * a, weight * b * b,
                                   weight * c * c, weight * d * d};
    for (auto v : {vertices...}) {
      KVT::addQuadric(v->quadric, q);
      v->quadricWeight += weight;
    }
  };
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto v1 = h->vertex(), v2 = h->next()->vertex(), v3 = h->next()->next()->vertex();
    const auto &p1 = v1->point(), &p2 = v2->point(), &p3 = v3->point();
    if (CGAL::collinear(p1, p2, p3)) continue;
    const auto n = CGAL::cross_product(p1 - p3, p2 - p3);
    const double length = std::sqrt(n.squared_length());
    if (!(length > 0)) continue;
    addPlane(n / length, p3, length, v1, v2, v3);
    auto e = h;
    do {
      if (e->opposite()->is_border()) {
        const auto m = CGAL::cross_product(e->vertex()->point() - e->prev()->vertex()->point(), n);
        const double norm = std::sqrt(m.squared_length());
        if (norm > 0)
          addPlane(m / norm, e->vertex()->point(), length, e->vertex(), e->prev()->vertex());
      }
      e = e->next();
    } while (e != h);
  }
}

// The cost of a collapse: forbidden without placement, when a facet turns over, when a
// neighbour would lie farther than the edge limit from the new point, or when the merged
// quadric's error exceeds the tolerance; else that error. With weights, both limits scale with
// the square of the larger `accuracy` of the two ends.
struct LODCollapseCost {
  bool useWeights = false;
  double squaredMaxEdgeLength = 0;  // 0: no limit
  double squaredTolerance = 0;

  template <class Profile>
  boost::optional<typename Profile::FT> operator()(
      const Profile& profile, const boost::optional<typename Profile::Point>& placement) const {
    if (!placement) return KVT::kForbiddenCost;
    const auto& x = *placement;
    const auto a = profile.v0();
    const auto b = profile.v1();
    const typename Profile::Geom_traits::Vector_3 none = CGAL::NULL_VECTOR;
    if (KVT::collapseFlipsTriangles(a, b, x, none) || KVT::collapseFlipsTriangles(b, a, x, none))
      return KVT::kForbiddenCost;
    double s = 1;
    if (useWeights) {
      const double w = std::max(a->accuracy, b->accuracy);
      s = w * w;
    }
    if (squaredMaxEdgeLength != 0)
      for (const auto& [v, other] : {std::pair(a, b), std::pair(b, a)}) {
        auto h = v->vertex_begin();
        const auto end = h;
        do {
          const auto n = h->opposite()->vertex();
          if (n != other && CGAL::squared_distance(x, n->point()) > squaredMaxEdgeLength * s)
            return KVT::kForbiddenCost;
        } while (++h != end);
      }
    KVT::QuadricEntries sum = a->quadric;
    KVT::addQuadric(sum, b->quadric);
    const double e = KVT::quadricError(sum, a->quadricWeight + b->quadricWeight, x);
    if (e > s * squaredTolerance) return KVT::kForbiddenCost;
    return e;
  }
};

// Before two vertices merge, both take the smaller accuracy (weight 0 wins) and the summed
// quadrics and weights. Edges of zero length are collapsed first with no such notice: their
// clusters of coincident vertices are merged when the loop starts.
template <class Polyhedron>
struct LODCollapseVisitor
    : CGAL::Surface_mesh_simplification::Edge_collapse_visitor_base<Polyhedron> {
  template <class Vertex>
  static void merge(Vertex a, Vertex b) {
    a->accuracy = b->accuracy = std::min(a->accuracy, b->accuracy);
    KVT::addQuadric(a->quadric, b->quadric);
    b->quadric = a->quadric;
    a->quadricWeight = b->quadricWeight = a->quadricWeight + b->quadricWeight;
  }

  void OnStarted(Polyhedron& mesh) {
    using Vertex = typename Polyhedron::Vertex_handle;
    std::vector<std::int32_t> parent(mesh.size_of_vertices());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = std::int32_t(i);
    const auto root = [&](std::int32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    std::vector<Vertex> members;
    for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e)
      if (e->vertex()->point() == e->opposite()->vertex()->point()) {
        parent[root(e->vertex()->index)] = root(e->opposite()->vertex()->index);
        members.push_back(e->vertex());
        members.push_back(e->opposite()->vertex());
      }
    std::sort(members.begin(), members.end(),
              [](Vertex a, Vertex b) { return a->index < b->index; });
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::unordered_map<std::int32_t, Vertex> first;
    for (const Vertex v : members) {
      const auto [it, inserted] = first.emplace(root(v->index), v);
      if (!inserted) merge(it->second, v);
    }
    for (const Vertex v : members) {
      const Vertex sum = first.at(root(v->index));
      v->accuracy = sum->accuracy;
      v->quadric = sum->quadric;
      v->quadricWeight = sum->quadricWeight;
    }
  }

  template <class Profile, class Placement>
  void OnCollapsing(const Profile& profile, const Placement&) {
    merge(profile.v0(), profile.v1());
  }
};

// Collapses edges, cheapest first, while the tolerance t and the edge limit r (0: none) allow,
// with the vertex weights when asked. Needs the quadrics of computeVertexQuadrics. False, with
// the mesh unchanged, for a tolerance that is not a positive finite number or a limit that is
// negative or not finite.
template <class Polyhedron>
bool simplifyWithEdgeLimit(Polyhedron& mesh, double tolerance, bool useWeights,
                           double maxEdgeLength) {
  if (!(tolerance > 0) || !std::isfinite(tolerance) || !(maxEdgeLength >= 0) ||
      !std::isfinite(maxEdgeLength)) {
    std::cerr << "Error: the simplification tolerance and edge limit must be positive numbers"
              << std::endl;
    return false;
  }
  std::int32_t n = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->index = n++;
  n = 0;
  for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h) h->index = n++;
  const LODCollapseCost cost{useWeights, maxEdgeLength * maxEdgeLength, tolerance * tolerance};
  namespace SMS = CGAL::Surface_mesh_simplification;
  SMS::edge_collapse(
      mesh, KVT::MaxCostStop(),
      CGAL::parameters::vertex_index_map(KVT::IndexFieldMap<typename Polyhedron::Vertex_handle>())
          .halfedge_index_map(KVT::IndexFieldMap<typename Polyhedron::Halfedge_handle>())
          .get_cost(cost)
          .get_placement(KVT::QuadricPlacement())
          .visitor(LODCollapseVisitor<Polyhedron>()));
  return true;
}

}  // namespace lvx::reconstruction
