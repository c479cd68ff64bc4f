#pragma once

// Measures of how far a simplified mesh lies from its input: distances between points sampled on
// one surface and the other (both ways), facet orientation and border positions.

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "reconstruction/core/mesh_testing.h"

namespace lvx::testing {

struct SurfaceDistance {
  double mean = 0;  // over the samples of both sides
  double max = 0;
};

// Points on the triangles of `lists`: every corner and about `perUnitArea` random points per unit
// of area (at least one per triangle).
inline std::vector<KVT::PolyhedronKernel::Point_3> samplePoints(const MeshLists& lists,
                                                                double perUnitArea, unsigned seed) {
  using Point = KVT::PolyhedronKernel::Point_3;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Point> points;
  for (const auto& p : lists.points) points.emplace_back(p[0], p[1], p[2]);
  for (const auto& t : lists.triangles) {
    const Point a(lists.points[t[0]][0], lists.points[t[0]][1], lists.points[t[0]][2]);
    const Point b(lists.points[t[1]][0], lists.points[t[1]][1], lists.points[t[1]][2]);
    const Point c(lists.points[t[2]][0], lists.points[t[2]][1], lists.points[t[2]][2]);
    const double area = std::sqrt(CGAL::cross_product(b - a, c - a).squared_length()) / 2;
    const int count = std::max(1, int(std::lround(area * perUnitArea)));
    for (int i = 0; i < count; ++i) {
      double u = unit(random), v = unit(random);
      if (u + v > 1) u = 1 - u, v = 1 - v;
      points.push_back(a + u * (b - a) + v * (c - a));
    }
  }
  return points;
}

template <class Polyhedron>
SurfaceDistance twoSidedDistance(const Polyhedron& a, const Polyhedron& b, double perUnitArea) {
  using Primitive = CGAL::AABB_face_graph_triangle_primitive<Polyhedron>;
  using Tree = CGAL::AABB_tree<CGAL::AABB_traits<KVT::PolyhedronKernel, Primitive>>;
  SurfaceDistance distance;
  std::size_t count = 0;
  const auto oneWay = [&](const Polyhedron& from, const Polyhedron& to, unsigned seed) {
    Tree tree(faces(to).first, faces(to).second, to);
    tree.accelerate_distance_queries();
    for (const auto& p : samplePoints(meshLists(from), perUnitArea, seed)) {
      const double d = std::sqrt(tree.squared_distance(p));
      distance.mean += d;
      distance.max = std::max(distance.max, d);
      ++count;
    }
  };
  oneWay(a, b, 1);
  oneWay(b, a, 2);
  distance.mean /= double(std::max<std::size_t>(count, 1));
  return distance;
}

template <class Facet>
KVT::PolyhedronKernel::Vector_3 facetNormal(const Facet& f) {
  const auto h = f->halfedge();
  const auto& p = h->vertex()->point();
  return CGAL::cross_product(h->next()->vertex()->point() - p,
                             h->next()->next()->vertex()->point() - p);
}

// Facets whose normal points against `outward(centroid)`, the direction the surface faces there.
template <class Polyhedron, class Outward>
int turnedFacets(const Polyhedron& mesh, const Outward& outward) {
  int turned = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto centroid = CGAL::centroid(h->vertex()->point(), h->next()->vertex()->point(),
                                         h->next()->next()->vertex()->point());
    turned += facetNormal(f) * outward(centroid) < 0;
  }
  return turned;
}

// Facets facing down, turned over on a terrain.
template <class Polyhedron>
int downwardFacets(const Polyhedron& mesh) {
  const auto up = [](const KVT::QuadricPoint&) { return KVT::PolyhedronKernel::Vector_3(0, 0, 1); };
  return turnedFacets(mesh, up);
}

// The largest distance of a border vertex of `mesh` to the border polyline of `reference`.
template <class Polyhedron>
double borderDeparture(const Polyhedron& mesh, const Polyhedron& reference) {
  using Segment = KVT::PolyhedronKernel::Segment_3;
  std::vector<Segment> border;
  for (auto h = reference.halfedges_begin(); h != reference.halfedges_end(); ++h)
    if (h->is_border()) border.emplace_back(h->vertex()->point(), h->opposite()->vertex()->point());
  double worst = 0;
  for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h) {
    if (!h->is_border()) continue;
    double nearest = INFINITY;
    for (const auto& s : border)
      nearest = std::min(nearest, CGAL::squared_distance(h->vertex()->point(), s));
    worst = std::max(worst, std::sqrt(nearest));
  }
  return worst;
}

}  // namespace lvx::testing
