/*
 * Prunes a view set to the views its pairs name, finds the finest image resolution at a point, and
 * smooths a dense cloud from local neighbourhoods. The three functions are independent and share
 * no state. Smoothing searches a tree over a copy of the positions and writes the results back
 * only once the whole loop has ended.
 */
#include "reconstruction/core/view_set.h"

// The plane fitting diagonalises with Eigen; CGAL's own fallback is deprecated.
#define CGAL_EIGEN3_ENABLED 1
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/centroid.h>
#include <CGAL/linear_least_squares_fitting_3.h>

#include <algorithm>
#include <set>
#include <vector>

namespace KVT {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Traits = CGAL::Search_traits_3<Kernel>;
// Sliding-midpoint splitting is the tree's default.
using Search = CGAL::Orthogonal_k_neighbor_search<Traits>;

constexpr unsigned kNeighbours = 25;

}  // namespace

void keepViewsOfPairs(Views& views, const Pairs& pairs) {
  std::set<int32_t> ids;
  for (const auto& pair : pairs) {
    ids.insert(pair.first);
    ids.insert(pair.second);
  }
  views.keepIds(ids);
}

double maxPixelsPerLength(const Views& views, const Vec3& point) {
  double best = 0;
  for (const View& view : views) {
    double depth = 0;
    // The division below relies on the depth isVisible writes: fx 300 and fy 200 at depth 4 give
    // 300 / 4 = 75.
    if (!view.isVisible(point, &depth)) continue;
    best = std::max(best, std::max(view.camera.fx, view.camera.fy) / depth);
  }
  return best;
}

void smoothPositions(Tracks& tracks, bool useCentroid) {
  std::vector<Point> points;
  points.reserve(tracks.size());
  for (const Track& t : tracks) points.emplace_back(t.position[0], t.position[1], t.position[2]);
  Search::Tree tree(points.begin(), points.end());
  tree.build();  // before the threads share it
  // Each iteration writes only its own slot here, so no search or fit meets a position that has
  // already moved.
  std::vector<Vec3> moved(tracks.size());
  const int64_t count = int64_t(tracks.size());
#pragma omp parallel for schedule(dynamic, 256)
  for (int64_t i = 0; i < count; ++i) {
    const Point& p = points[size_t(i)];
    Search search(tree, p, kNeighbours);
    std::vector<Point> neighbours;
    for (const auto& found : search) neighbours.push_back(found.first);
    Vec3& out = moved[size_t(i)];
    // Remains the result when a check below skips the fit.
    out = tracks[size_t(i)].position;
    if (useCentroid) {
      const Point c = CGAL::centroid(neighbours.begin(), neighbours.end());
      out = {c.x(), c.y(), c.z()};
      continue;
    }
    if (neighbours.size() <= 3) continue;
    Kernel::Plane_3 plane;
    Point centroid;
    const double quality = CGAL::linear_least_squares_fitting_3(
        neighbours.begin(), neighbours.end(), plane, centroid, CGAL::Dimension_tag<0>());
    // Quality nears 1 for a flat neighbourhood and 0 for a round one, where projecting would
    // squash real shape onto an arbitrary plane.
    if (quality < 0.5) continue;
    const Point q = plane.projection(p);
    out = {q.x(), q.y(), q.z()};
  }
  for (size_t i = 0; i < tracks.size(); ++i) tracks[i].position = moved[i];
}

}  // namespace KVT
