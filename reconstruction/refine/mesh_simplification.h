#pragma once

// Tolerance-driven simplification of a triangle mesh by edge collapses: every vertex carries a
// quadric of the planes of its facets; an edge may collapse while the merged quadric's error at
// the new point stays within the tolerance (relative to the vertices' accuracy, or a world
// distance), no new edge grows beyond the maximum length and no facet turns over. The collapse
// loop is CGAL's; this header drives it. Works on any polyhedron of PolyhedronFactory whose vertex
// record has `quadric`, `weight`, `accuracy` and `index`, and whose halfedge record is IndexData.

#include <CGAL/Surface_mesh_simplification/Edge_collapse_visitor_base.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Edge_profile.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_placement.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>
#include <CGAL/boost/graph/graph_traits_Polyhedron_3.h>
#include <CGAL/boost/graph/properties_Polyhedron_3.h>

#include <boost/optional.hpp>
#include <boost/property_map/property_map.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "reconstruction/core/polyhedron_file.h"

namespace KVT {

// The ten distinct entries of a symmetric 4x4 matrix on homogeneous points (x, y, z, 1), in the
// order q01, q02, q03, q12, q13, q23, q00, q11, q22, q33.
using QuadricEntries = std::array<double, 10>;
using QuadricPoint = PolyhedronKernel::Point_3;

// The cost of an edge that may not collapse.
constexpr double kForbiddenCost = DBL_MAX;

// Mean squared distance of p to the planes summed into the quadric: E(p)/weight, 0 for a weight
// <= 0, a negative E taken as 0.
double quadricError(const QuadricEntries& q, double weight, const QuadricPoint& p);
// The point minimising the quadric, searched from m along the eigenvectors of its 3x3 block
// whose eigenvalue exceeds `threshold` times the largest; none when the largest is not positive.
std::optional<QuadricPoint> minimizeQuadric(const QuadricEntries& q, const QuadricPoint& m,
                                            double threshold);
// Whether the triangle (O, A, B) turns over when O moves to P.
bool wouldFlip(const QuadricPoint& o, const QuadricPoint& p, const QuadricPoint& a,
               const QuadricPoint& b);

inline void addQuadric(QuadricEntries& to, const QuadricEntries& q) {
  for (std::size_t i = 0; i < to.size(); ++i) to[i] += q[i];
}

// Whether moving `v` to `p` turns over a triangle around it that does not touch `other` (the far
// end of the collapsing edge): against its present position (wouldFlip; border halfedges count
// like the others), or against `orientation`, the summed normals of the input facets merged into
// the edge's ends. The second test stops the small turns of successive collapses from adding up
// to a fold.
template <class VertexHandle, class Vector>
bool collapseFlipsTriangles(VertexHandle v, VertexHandle other, const QuadricPoint& p,
                            const Vector& orientation) {
  auto h = v->vertex_begin();
  const auto end = h;
  if (h == nullptr) return false;
  do {
    const auto a = h->opposite()->vertex();
    const auto b = h->next()->vertex();
    if (a == other || b == other) continue;
    if (wouldFlip(v->point(), p, a->point(), b->point())) return true;
    if (!h->is_border() &&
        CGAL::cross_product(p - a->point(), b->point() - a->point()) * orientation < 0)
      return true;
  } while (++h != end);
  return false;
}

// The squared length of the longest edge of the facet of corners a, b, c.
inline double longestSquaredEdge(const QuadricPoint& a, const QuadricPoint& b,
                                 const QuadricPoint& c) {
  return std::max(
      {CGAL::squared_distance(a, b), CGAL::squared_distance(b, c), CGAL::squared_distance(c, a)});
}

// Whether the facet of corners a, b, c is a sliver: its longest edge over ten times its height
// on that edge (degenerate facets are).
inline bool isSliver(const QuadricPoint& a, const QuadricPoint& b, const QuadricPoint& c) {
  const double longest2 = longestSquaredEdge(a, b, c);
  // l > 10 h with h = 2 area / l.
  return longest2 > 20 * std::sqrt(CGAL::squared_area(a, b, c));
}

// Whether moving `v` to `p` (collapsing its edge to `other`) makes a sliver of a facet around it
// that was none, or lengthens one on the border that was: border vertices stay where they are and
// leave the border only within the tolerance, so no later collapse removes such a sliver (an ear
// whose apex lies off the border line), which would otherwise grow with every collapse beside it.
// Slivers inside may grow on the way to the collapse of their short edge.
template <class VertexHandle>
bool collapseMakesSlivers(VertexHandle v, VertexHandle other, const QuadricPoint& p) {
  auto h = v->vertex_begin();
  const auto end = h;
  if (h == nullptr) return false;
  do {
    if (h->is_border()) continue;
    const auto a = h->opposite()->vertex();
    const auto b = h->next()->vertex();
    if (a == other || b == other) continue;
    if (!isSliver(p, a->point(), b->point())) continue;
    if (!isSliver(v->point(), a->point(), b->point())) return true;
    const bool onBorder = h->opposite()->is_border() || h->next()->opposite()->is_border() ||
                          h->next()->next()->opposite()->is_border();
    if (onBorder && longestSquaredEdge(p, a->point(), b->point()) >
                        longestSquaredEdge(v->point(), a->point(), b->point()))
      return true;
  } while (++h != end);
  return false;
}

// The quadric (n, d)(n, d)^T / L of the plane through `p` with the normal n of length L > 0.
inline QuadricEntries planeQuadric(const PolyhedronKernel::Vector_3& n, double length,
                                   const QuadricPoint& p) {
  const double d = -(n * (p - CGAL::ORIGIN));
  const double nx = n.x(), ny = n.y(), nz = n.z();
  return {nx * ny / length, nx * nz / length, nx * d / length,  ny * nz / length, ny * d / length,
          nz * d / length,  nx * nx / length, ny * ny / length, nz * nz / length, d * d / length};
}

// Sets every vertex's quadric and weight from its facets: each facet's plane (n, d), with n the
// unnormalised normal of length L (twice the area), adds (n, d)(n, d)^T / L and weight L to its
// three corners, and n to their `normal`, the orientation of the surface they stand for.
// Degenerate facets add nothing.
template <class Polyhedron>
void computeVertexQuadrics(Polyhedron& mesh) {
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    v->quadric.fill(0);
    v->weight = 0;
    v->normal.fill(0);
  }
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto v1 = h->vertex();
    const auto v2 = h->next()->vertex();
    const auto v3 = h->next()->next()->vertex();
    const QuadricPoint& p1 = v1->point();
    const QuadricPoint& p2 = v2->point();
    const QuadricPoint& p3 = v3->point();
    if (CGAL::collinear(p1, p2, p3)) continue;
    const auto n = CGAL::cross_product(p1 - p3, p2 - p3);
    const double length = std::sqrt(n.squared_length());
    if (!(length > 0)) continue;
    const QuadricEntries q = planeQuadric(n, length, p3);
    for (auto v : {v1, v2, v3}) {
      addQuadric(v->quadric, q);
      v->weight += length;
      v->normal[0] += n.x();
      v->normal[1] += n.y();
      v->normal[2] += n.z();
    }
  }
}

// Whether a facet's edge at `v` lies on the border.
template <class VertexHandle>
bool isBorderVertex(VertexHandle v) {
  auto h = v->vertex_begin();
  const auto end = h;
  if (h == nullptr) return false;
  do {
    if (h->is_border() || h->opposite()->is_border()) return true;
  } while (++h != end);
  return false;
}

// The squared distance from the border vertex `removed` to the border line that replaces it when
// it collapses onto its border neighbour `kept`: the line from `kept` to its other border
// neighbour. None when `removed` does not have exactly two border neighbours.
template <class VertexHandle>
std::optional<double> borderRemovalError(VertexHandle removed, VertexHandle kept) {
  std::optional<QuadricPoint> other;
  int neighbours = 0;
  auto h = removed->vertex_begin();
  const auto end = h;
  do {
    if (!h->is_border() && !h->opposite()->is_border()) continue;
    ++neighbours;
    const auto n = h->opposite()->vertex();
    if (n != kept) other = n->point();
  } while (++h != end);
  if (neighbours != 2 || !other) return std::nullopt;
  if (*other == kept->point()) return CGAL::squared_distance(removed->point(), *other);
  return CGAL::squared_distance(removed->point(), PolyhedronKernel::Line_3(kept->point(), *other));
}

// The cost of collapsing an edge into its placement: forbidden without placement, when a facet
// would turn over or become a sliver (where a flat piece meets a detailed border, or along a
// border collapsed to long edges), when a new edge would exceed the maximum length, when the merged
// quadric's error exceeds the tolerance, or, for an edge between two border vertices, when it is
// not a border edge or the removed vertex lies farther than the tolerance from the border line that
// replaces it (quadrics alone, averaged over the facets, would let the border erode where the
// surface is flat); else the quadric's error. Under `relative` the limits scale with the
// square of the coarser accuracy of the two ends.
struct QuadricCost {
  bool relative = true;
  double maxEdgeLength2 = 0;  // 0: no limit
  double tolerance2 = 0;

  template <class Profile>
  boost::optional<typename Profile::FT> operator()(
      const Profile& profile, const boost::optional<typename Profile::Point>& placement) const {
    if (!placement) return kForbiddenCost;
    const QuadricPoint& p = *placement;
    const auto s = profile.v0();
    const auto t = profile.v1();
    const typename Profile::Geom_traits::Vector_3 orientation(
        s->normal[0] + t->normal[0], s->normal[1] + t->normal[1], s->normal[2] + t->normal[2]);
    if (collapseFlipsTriangles(s, t, p, orientation) ||
        collapseFlipsTriangles(t, s, p, orientation) || collapseMakesSlivers(s, t, p) ||
        collapseMakesSlivers(t, s, p))
      return kForbiddenCost;
    const double coarser = std::max<double>(s->accuracy, t->accuracy);
    const double k = relative ? coarser * coarser : 1.0;
    if (maxEdgeLength2 != 0) {
      const double limit = maxEdgeLength2 * k;
      for (const auto& [v, u] : {std::pair(s, t), std::pair(t, s)}) {
        auto h = v->vertex_begin();
        const auto end = h;
        do {
          const auto n = h->opposite()->vertex();
          if (n != u && CGAL::squared_distance(p, n->point()) > limit) return kForbiddenCost;
        } while (++h != end);
      }
    }
    QuadricEntries sum = s->quadric;
    addQuadric(sum, t->quadric);
    const double e = quadricError(sum, s->weight + t->weight, p);
    if (e > tolerance2 * k) return kForbiddenCost;
    if (isBorderVertex(s) && isBorderVertex(t)) {
      if (!profile.is_v0_v1_a_border() && !profile.is_v1_v0_a_border()) return kForbiddenCost;
      const bool keepsS = p == s->point();
      const std::optional<double> departure =
          keepsS ? borderRemovalError(t, s) : borderRemovalError(s, t);
      if (!departure || *departure > tolerance2 * k) return kForbiddenCost;
    }
    return e;
  }
};

// Places the kept vertex at the merged quadric's minimum when that point lies within twice the
// edge's length of both ends; otherwise at the Lindstrom-Turk placement (volume and boundary
// weights 0.5, shape weight 0). A border vertex never moves: an edge with one border end
// collapses onto it, an edge with two onto the end of lower error. Border vertices thus stay
// input border vertices, so that tiles simplified apart still meet along the border they shared.
struct QuadricPlacement {
  template <class Profile>
  boost::optional<typename Profile::Point> operator()(const Profile& profile) const {
    const auto s = profile.v0();
    const auto t = profile.v1();
    const bool sBorder = isBorderVertex(s);
    const bool tBorder = isBorderVertex(t);
    if (sBorder != tBorder) return sBorder ? profile.p0() : profile.p1();
    QuadricEntries sum = s->quadric;
    addQuadric(sum, t->quadric);
    if (sBorder)
      return quadricError(sum, 1, profile.p0()) <= quadricError(sum, 1, profile.p1())
                 ? profile.p0()
                 : profile.p1();
    const QuadricPoint middle = CGAL::midpoint(profile.p0(), profile.p1());
    const std::optional<QuadricPoint> p = minimizeQuadric(sum, middle, 0.001);
    if (p) {
      const double edge2 = CGAL::squared_distance(profile.p0(), profile.p1());
      if (CGAL::squared_distance(*p, profile.p0()) <= 4 * edge2 &&
          CGAL::squared_distance(*p, profile.p1()) <= 4 * edge2)
        return *p;
    }
    using Fallback =
        CGAL::Surface_mesh_simplification::LindstromTurk_placement<typename Profile::Triangle_mesh>;
    const Fallback fallback(typename Fallback::LindstromTurk_params(0.5, 0.5, 0));
    return fallback(profile);
  }
};

// Stops once the cheapest remaining edge may not collapse.
struct MaxCostStop {
  template <class FT, class Profile, class Size>
  bool operator()(const FT& cost, const Profile&, Size, Size) const {
    return cost >= kForbiddenCost;
  }
};

template <class VertexHandle>
void mergeVertexData(VertexHandle a, VertexHandle b) {
  const float accuracy = std::min(a->accuracy, b->accuracy);
  a->accuracy = b->accuracy = accuracy;
  addQuadric(a->quadric, b->quadric);
  b->quadric = a->quadric;
  a->weight += b->weight;
  b->weight = a->weight;
  for (int k = 0; k < 3; ++k) a->normal[k] = b->normal[k] = a->normal[k] + b->normal[k];
}

// Merges the data of the two ends before each collapse, so that whichever survives carries the
// finer accuracy and both quadrics. Edges of zero length are collapsed by the loop before any
// notification that could merge them: their clusters of coincident vertices are merged at the
// start instead.
template <class Polyhedron>
struct QuadricVisitor : CGAL::Surface_mesh_simplification::Edge_collapse_visitor_base<Polyhedron> {
  // Runs after simplifyPolyhedron numbered the vertices.
  void OnStarted(Polyhedron& mesh) {
    using Vertex = typename Polyhedron::Vertex_handle;
    std::vector<std::pair<Vertex, Vertex>> zeroLength;
    for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e)
      if (e->vertex()->point() == e->opposite()->vertex()->point())
        zeroLength.emplace_back(e->vertex(), e->opposite()->vertex());
    if (zeroLength.empty()) return;
    std::vector<std::int32_t> parent(mesh.size_of_vertices());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = std::int32_t(i);
    const auto root = [&](std::int32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    std::vector<Vertex> members;
    for (const auto& [a, b] : zeroLength) {
      parent[root(b->index)] = root(a->index);
      members.push_back(a);
      members.push_back(b);
    }
    struct Sum {
      QuadricEntries quadric{};
      std::array<double, 3> normal{};
      double weight = 0;
      float accuracy = FLT_MAX;
    };
    std::sort(members.begin(), members.end(),
              [](Vertex a, Vertex b) { return a->index < b->index; });
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::unordered_map<std::int32_t, Sum> sums;
    for (const Vertex v : members) {
      Sum& sum = sums[root(v->index)];
      addQuadric(sum.quadric, v->quadric);
      sum.weight += v->weight;
      for (int k = 0; k < 3; ++k) sum.normal[k] += v->normal[k];
      sum.accuracy = std::min(sum.accuracy, v->accuracy);
    }
    for (const Vertex v : members) {
      const Sum& sum = sums[root(v->index)];
      v->quadric = sum.quadric;
      v->weight = sum.weight;
      v->normal = sum.normal;
      v->accuracy = sum.accuracy;
    }
  }

  template <class Profile, class Placement>
  void OnCollapsing(const Profile& profile, const Placement&) {
    mergeVertexData(profile.v0(), profile.v1());
  }
};

template <class Handle>
struct IndexFieldMap {
  using key_type = Handle;
  using value_type = std::size_t;
  using reference = std::size_t;
  using category = boost::readable_property_map_tag;
  friend std::size_t get(IndexFieldMap, Handle h) { return std::size_t(h->index); }
};

// Simplifies the mesh in place under the tolerance (>= 0; relative to accuracy or a world
// distance) and the maximum edge length (>= 0, relative alike; 0: no limit). Needs the quadrics of
// computeVertexQuadrics.
template <class Polyhedron>
void simplifyPolyhedron(Polyhedron& mesh, double tolerance, bool relative, double maxEdgeLength) {
  std::int32_t n = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->index = n++;
  n = 0;
  for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h) h->index = n++;
  QuadricCost cost;
  cost.relative = relative;
  cost.maxEdgeLength2 = maxEdgeLength * maxEdgeLength;
  cost.tolerance2 = tolerance * tolerance;
  namespace SMS = CGAL::Surface_mesh_simplification;
  SMS::edge_collapse(
      mesh, MaxCostStop(),
      CGAL::parameters::vertex_index_map(IndexFieldMap<typename Polyhedron::Vertex_handle>())
          .halfedge_index_map(IndexFieldMap<typename Polyhedron::Halfedge_handle>())
          .get_cost(cost)
          .get_placement(QuadricPlacement())
          .visitor(QuadricVisitor<Polyhedron>()));
}

}  // namespace KVT
