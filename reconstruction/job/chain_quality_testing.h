#pragma once

// What the chain benchmark measures of a model's geometry against another's and against the
// photos: distances in ground sampling distances of the photos, the share of one surface that
// lies far from another, how much of a surface a cloud covers, and the slivers of a mesh (facets
// whose longest edge is over ten times their height and ten times the mesh's median edge), with
// those along the mesh's borders counted apart.

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "data/quantile.h"
#include "data/tile_polyhedron.h"
#include "data/views.h"
#include "geodesy/region.h"

namespace lvx::testing::chain {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<
    Kernel, CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::iterator>>>;
using NearestSearch = CGAL::Orthogonal_k_neighbor_search<CGAL::Search_traits_3<Kernel>>;

// Where a chain's model is measured: inside any of its tiles' tight regions, or everywhere when
// it has none.
struct TileRegions {
  std::vector<KVT::Region> tiles;
  bool contains(const Point& p) const {
    if (tiles.empty()) return true;
    for (const KVT::Region& region : tiles)
      if (region.contains(KVT::Point3(p.x(), p.y(), p.z()))) return true;
    return false;
  }
};

inline std::vector<Triangle> trianglesOf(const std::vector<KVT::TileFacet>& facets) {
  std::vector<Triangle> triangles;
  triangles.reserve(facets.size());
  for (const KVT::TileFacet& f : facets) {
    const auto c = KVT::facetCorners(f);
    const auto point = [](const auto& v) {
      return Point(v->point().x(), v->point().y(), v->point().z());
    };
    triangles.emplace_back(point(c[0]), point(c[1]), point(c[2]));
  }
  return triangles;
}

// The ground sampling distance at a point: its depth in the nearest view it lies in, over that
// view's focal length in photo pixels; infinite when no view sees it.
inline double gsdAt(const KVT::Views& views, const Point& p) {
  double best = std::numeric_limits<double>::infinity();
  for (const KVT::View& v : views) {
    const KVT::Vec3 x = v.camera.projection.apply(KVT::Vec3{p.x(), p.y(), p.z()});
    if (!(x[2] > 0)) continue;
    const double u = x[0] / x[2], w = x[1] / x[2];
    if (u < 0 || w < 0 || u > v.imageWidth() - 1 || w > v.imageHeight() - 1) continue;
    best = std::min(best, x[2] / v.camera.fx);
  }
  return best;
}

// The distances of the points inside the regions that a view sees, in ground sampling distances
// of the photos, in no particular order.
template <class Distance>
std::vector<double> gsdRatios(const std::vector<Point>& points, const KVT::Views& views,
                              const TileRegions& regions, const Distance& distance) {
  std::vector<double> ratios(points.size(), NAN);
  const std::int64_t n = std::int64_t(points.size());
#pragma omp parallel for schedule(dynamic, 1024)
  for (std::int64_t i = 0; i < n; ++i) {
    const Point& p = points[std::size_t(i)];
    if (!regions.contains(p)) continue;
    const double gsd = gsdAt(views, p);
    if (std::isfinite(gsd) && gsd > 0) ratios[std::size_t(i)] = distance(p) / gsd;
  }
  ratios.erase(std::remove_if(ratios.begin(), ratios.end(), [](double r) { return std::isnan(r); }),
               ratios.end());
  return ratios;
}

// KVT::quantile, not a number for no value.
inline double quantile(std::vector<double>& values, double f) {
  return values.empty() ? NAN : KVT::quantile(values, f);
}

// The share of the values over `limit`; not a number for no value.
inline double shareOver(const std::vector<double>& values, double limit) {
  if (values.empty()) return NAN;
  return double(std::count_if(values.begin(), values.end(), [&](double v) { return v > limit; })) /
         double(values.size());
}

// Points spread evenly over the mesh's area, drawn from a fixed seed, so that a mesh with many
// small facets where it bends weighs no more there than a uniform one.
inline std::vector<Point> surfaceSamples(const std::vector<Triangle>& mesh, std::size_t count) {
  std::vector<double> area(mesh.size());
  double total = 0;
  for (std::size_t i = 0; i < mesh.size(); ++i)
    area[i] = total += std::sqrt(mesh[i].squared_area());
  std::vector<Point> samples;
  if (!(total > 0)) return samples;
  std::mt19937_64 generator(1);
  const auto uniform = [&] { return double(generator() >> 11) * 0x1.0p-53; };
  for (std::size_t k = 0; k < count; ++k) {
    const auto at = std::upper_bound(area.begin(), area.end(), uniform() * total);
    const Triangle& t = mesh[std::min(std::size_t(at - area.begin()), mesh.size() - 1)];
    double a = uniform(), b = uniform();
    if (a + b > 1) a = 1 - a, b = 1 - b;
    samples.push_back(t.vertex(0) + a * (t.vertex(1) - t.vertex(0)) +
                      b * (t.vertex(2) - t.vertex(0)));
  }
  return samples;
}

// A mesh's triangles with a search tree for distances to them; empty meshes answer nothing.
class Surface {
 public:
  explicit Surface(std::vector<Triangle> triangles) : triangles_(std::move(triangles)) {
    if (triangles_.empty()) return;
    tree_ = std::make_unique<Tree>(triangles_.begin(), triangles_.end());
    tree_->accelerate_distance_queries();
  }
  bool empty() const { return triangles_.empty(); }
  const std::vector<Triangle>& triangles() const { return triangles_; }
  double distance(const Point& p) const {
    return tree_ ? std::sqrt(tree_->squared_distance(p)) : std::numeric_limits<double>::infinity();
  }
  const Tree& tree() const { return *tree_; }

 private:
  std::vector<Triangle> triangles_;
  std::unique_ptr<Tree> tree_;
};

// The nearest of a cloud's points.
class Cloud {
 public:
  explicit Cloud(const std::vector<Point>& points) : tree_(points.begin(), points.end()) {}
  bool empty() const { return tree_.size() == 0; }
  double distance(const Point& p) const {
    if (empty()) return std::numeric_limits<double>::infinity();
    const NearestSearch search(tree_, p, 1);
    return std::sqrt(search.begin()->second);
  }

 private:
  NearestSearch::Tree tree_;
};

// Slivers of a mesh inside the regions: facets whose longest edge is over ten times their
// height on it and over ten times the median edge of the mesh, and those of them with an edge on
// the mesh's border (an edge that one facet alone has; corners are matched by their coordinates).
struct Slivers {
  std::size_t facets = 0;    // inside the regions
  std::size_t count = 0;     // slivers
  std::size_t onBorder = 0;  // slivers with a border edge
  double medianEdgeGsd = NAN;
  double longestGsd = 0;  // the longest edge of a sliver
};

inline Slivers slivers(const std::vector<Triangle>& mesh, const KVT::Views& views,
                       const TileRegions& regions) {
  Slivers s;
  std::map<std::array<double, 3>, std::int64_t> number;
  const auto index = [&](const Point& p) {
    return number.emplace(std::array<double, 3>{p.x(), p.y(), p.z()}, std::int64_t(number.size()))
        .first->second;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, int> edgeUse;
  std::vector<std::array<std::int64_t, 3>> corners;
  std::vector<double> edges;
  for (const Triangle& t : mesh) {
    std::array<std::int64_t, 3> c{index(t.vertex(0)), index(t.vertex(1)), index(t.vertex(2))};
    for (int i = 0; i < 3; ++i)
      ++edgeUse[std::minmax(c[std::size_t(i)], c[std::size_t((i + 1) % 3)])];
    corners.push_back(c);
    for (int i = 0; i < 3; ++i)
      edges.push_back(std::sqrt(CGAL::squared_distance(t.vertex(i), t.vertex((i + 1) % 3))));
  }
  if (mesh.empty()) return s;
  const double medianEdge = KVT::quantile(edges, 0.5);
  std::vector<double> edgeGsds;
  for (std::size_t f = 0; f < mesh.size(); ++f) {
    const Triangle& t = mesh[f];
    const Point centre = CGAL::centroid(t.vertex(0), t.vertex(1), t.vertex(2));
    if (!regions.contains(centre)) continue;
    ++s.facets;
    double longest = 0;
    for (int i = 0; i < 3; ++i)
      longest =
          std::max(longest, std::sqrt(CGAL::squared_distance(t.vertex(i), t.vertex((i + 1) % 3))));
    const double gsd = gsdAt(views, centre);
    if (std::isfinite(gsd) && gsd > 0) edgeGsds.push_back(medianEdge / gsd);
    const double height = 2 * std::sqrt(t.squared_area()) / longest;
    if (!(longest > 10 * height && longest > 10 * medianEdge)) continue;
    ++s.count;
    if (std::isfinite(gsd) && gsd > 0) s.longestGsd = std::max(s.longestGsd, longest / gsd);
    const auto& c = corners[f];
    for (int i = 0; i < 3; ++i)
      if (edgeUse[std::minmax(c[std::size_t(i)], c[std::size_t((i + 1) % 3)])] == 1) {
        ++s.onBorder;
        break;
      }
  }
  s.medianEdgeGsd = quantile(edgeGsds, 0.5);
  return s;
}

}  // namespace lvx::testing::chain
