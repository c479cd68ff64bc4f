#pragma once

// Visibility evidence for the inside/outside labelling: a point seen from a camera means the space
// between them is empty and the space just behind the point is matter. The lines of sight are
// walked through the tetrahedralization facet by facet with exact orientation tests; the
// triangulation is only read, so many tracks may run at once (listing the cells around a vertex
// takes the triangulation mutex, every weight change the weights mutex).

#include <CGAL/Kernel/global_functions.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "data/tracks.h"
#include "data/views.h"

namespace lvx::reconstruction {

// A facet crossed by a segment: the cell on the start side and the facet's index in it.
template <class Tr>
using CrossedFacet = std::pair<typename Tr::Cell_handle, int>;

template <class Tr>
int orientationOf(const typename Tr::Point& p, const typename Tr::Point& q,
                  const typename Tr::Point& r, const typename Tr::Point& s) {
  return int(CGAL::orientation(p, q, r, s));
}

// The k-th vertex of facet i of c, in the order whose normal points into c.
template <class Tr>
const typename Tr::Point& facetPoint(typename Tr::Cell_handle c, int i, int k) {
  return c->vertex(Tr::vertex_triple_index(i, k))->point();
}

// Continues a walk towards `e` from the crossed facet (c, i), appending every facet crossed.
template <class Tr>
void walkSegment(const Tr& tr, const typename Tr::Point& s, const typename Tr::Point& e,
                 typename Tr::Cell_handle c, int i, std::vector<CrossedFacet<Tr>>& crossed) {
  const auto orient = orientationOf<Tr>;
  for (;;) {
    const auto q = c->neighbor(i);
    const int k = q->index(c);
    const auto& x0 = facetPoint<Tr>(q, k, 0);
    const auto& x1 = facetPoint<Tr>(q, k, 1);
    const auto& x2 = facetPoint<Tr>(q, k, 2);
    if (orient(x0, x1, x2, e) != 1) return;
    crossed.emplace_back(c, i);
    if (tr.is_infinite(q)) return;
    const auto& y = q->vertex(k)->point();
    const int p0 = orient(s, e, y, x0);
    const int p1 = orient(s, e, y, x1);
    const int p2 = orient(s, e, y, x2);
    const int opposite = Tr::vertex_triple_index(k, 2);
    int exit = opposite;  // the facet opposite x2
    if (p0 == -1 || p1 == 1) {
      exit = (p1 == -1 || p2 == 1) ? Tr::vertex_triple_index(k, 1) : Tr::vertex_triple_index(k, 0);
    }
    c = q;
    i = exit;
  }
}

// Appends the facets crossed on the way from `s` to `e`, in order; `hint` starts the location.
template <class Tr>
void locateSegmentStart(const Tr& tr, std::mutex& triangulationMutex, const typename Tr::Point& s,
                        const typename Tr::Point& e, std::vector<CrossedFacet<Tr>>& crossed,
                        typename Tr::Cell_handle hint) {
  const auto orient = orientationOf<Tr>;
  typename Tr::Locate_type type;
  int li = 0, lj = 0;
  const auto c = tr.locate(s, type, li, lj, hint);
  if (tr.is_infinite(c)) {
    std::vector<typename Tr::Cell_handle> hull;
    {
      const std::lock_guard<std::mutex> lock(triangulationMutex);
      tr.incident_cells(tr.infinite_vertex(), std::back_inserter(hull));
    }
    for (const auto cell : hull) {
      const int j = cell->index(tr.infinite_vertex());
      const auto& a0 = facetPoint<Tr>(cell, j, 0);
      const auto& a1 = facetPoint<Tr>(cell, j, 1);
      const auto& a2 = facetPoint<Tr>(cell, j, 2);
      if (orient(a0, a1, a2, s) >= 0 && orient(a0, a1, s, e) != 1 && orient(a1, a2, s, e) != 1 &&
          orient(a2, a0, s, e) != 1) {
        walkSegment(tr, s, e, cell, j, crossed);
        return;
      }
    }
    return;
  }
  const auto o = [&](int i, int j) {
    return orient(c->vertex(i)->point(), c->vertex(j)->point(), s, e);
  };
  int exit = 0;
  if (o(1, 3) == 1 || o(3, 2) == 1 || o(1, 2) == -1) {
    exit = 1;
    if (o(2, 0) == -1 || o(3, 2) == -1 || o(3, 0) == 1) {
      exit = 2;
      if (o(3, 0) == -1 || o(1, 3) == -1 || o(0, 1) == -1) exit = 3;
    }
  }
  walkSegment(tr, s, e, c, exit, crossed);
}

// A finite cell around `v` that holds the ray from v's point in direction `d`, or none.
template <class Tr>
std::optional<typename Tr::Cell_handle> incidentCellInDirection(
    const Tr& tr, std::mutex& triangulationMutex, typename Tr::Vertex_handle v,
    const typename Tr::Geom_traits::Vector_3& d) {
  const auto orient = orientationOf<Tr>;
  const auto& o = v->point();
  const typename Tr::Point t = o + d;
  // Which of the three facet edges the direction passes, seen from v: -1 for each test it fails.
  const auto tests = [&](typename Tr::Cell_handle c, int& failed) {
    const int i = c->index(v);
    const auto& x0 = facetPoint<Tr>(c, i, 0);
    const auto& x1 = facetPoint<Tr>(c, i, 1);
    const auto& x2 = facetPoint<Tr>(c, i, 2);
    if (orient(x0, x1, t, o) == -1) {
      failed = Tr::vertex_triple_index(i, 2);
    } else if (orient(x0, t, x2, o) == -1) {
      failed = Tr::vertex_triple_index(i, 1);
    } else if (orient(t, x1, x2, o) == -1) {
      failed = Tr::vertex_triple_index(i, 0);
    } else {
      return true;
    }
    return false;
  };
  auto c = v->cell();
  if (tr.is_infinite(c)) {
    std::vector<typename Tr::Cell_handle> around;
    {
      const std::lock_guard<std::mutex> lock(triangulationMutex);
      tr.incident_cells(v, std::back_inserter(around));
    }
    for (const auto cell : around) {
      int failed = 0;
      if (!tr.is_infinite(cell) && tests(cell, failed)) return cell;
    }
    return std::nullopt;
  }
  // Around a vertex the walk visits each incident cell at most once before it finds one.
  for (std::size_t steps = 0; steps <= tr.number_of_cells() + 1; ++steps) {
    if (tr.is_infinite(c)) return std::nullopt;
    int failed = 0;
    if (tests(c, failed)) return c;
    c = c->neighbor(failed);
  }
  return std::nullopt;
}

// The cell holding P + t for an offset t along direction `d`; see addTrackVisibility.
template <class Tr>
std::optional<typename Tr::Cell_handle> cellAtOffset(
    const Tr& tr, std::mutex& triangulationMutex, const typename Tr::Point& p,
    const typename Tr::Geom_traits::Vector_3& offset, const typename Tr::Geom_traits::Vector_3& d,
    typename Tr::Vertex_handle vertex) {
  const typename Tr::Point x = p + offset;
  if (x != p || vertex == typename Tr::Vertex_handle()) {
    const auto hint =
        vertex != typename Tr::Vertex_handle() ? vertex->cell() : tr.infinite_vertex()->cell();
    typename Tr::Locate_type type;
    int li = 0, lj = 0;
    const auto c = tr.locate(x, type, li, lj, hint);
    if (type == Tr::CELL) return c;
    if (type == Tr::VERTEX)
      return incidentCellInDirection(tr, triangulationMutex, c->vertex(li), d);
    return std::nullopt;
  }
  return incidentCellInDirection(tr, triangulationMutex, vertex, d);
}

// Adds the evidence of one track (its triangulation vertex, or a null handle) to the labeler:
// per view of its visibility list -2w to the cell just behind the point, w to every facet its line
// of sight crosses towards the camera and w to the cell at the camera end; a track seen by no view
// votes along its normal instead.
template <class Tr, class Labeler>
void addTrackVisibility(const KVT::Track& track, typename Tr::Vertex_handle vertex,
                        const KVT::Views& views, const Tr& tr, std::mutex& triangulationMutex,
                        Labeler& labeler, std::mutex& weightsMutex) {
  using Vector = typename Tr::Geom_traits::Vector_3;
  using Point = typename Tr::Point;
  const Point p(track.position[0], track.position[1], track.position[2]);
  const float w = track.weight;
  const double a = track.accuracy;
  const auto addTerminal = [&](std::optional<typename Tr::Cell_handle> c, float value) {
    if (!c) return;
    const std::lock_guard<std::mutex> lock(weightsMutex);
    labeler.terminal_weight(*c) += value;
  };
  if (track.visibility.empty()) {
    const Vector n(track.normal[0], track.normal[1], track.normal[2]);
    addTerminal(cellAtOffset(tr, triangulationMutex, p, -a * n, -n, vertex), -2 * w);
    addTerminal(cellAtOffset(tr, triangulationMutex, p, a * n, n, vertex), w);
    return;
  }
  std::vector<CrossedFacet<Tr>> crossed;
  for (const std::int32_t id : track.visibility) {
    const auto& centre = views.find(id)->camera.center;
    const Point z(centre[0], centre[1], centre[2]);
    const Vector towardPoint = p - z;
    const double length = std::sqrt(towardPoint.squared_length());
    if (!(length > 0)) continue;  // a camera on its own point sees no direction
    const Vector d = towardPoint / length;
    const auto behind = cellAtOffset(tr, triangulationMutex, p, a * d, d, vertex);
    crossed.clear();
    const auto hint =
        vertex != typename Tr::Vertex_handle() ? vertex->cell() : tr.infinite_vertex()->cell();
    locateSegmentStart(tr, triangulationMutex, p - a * d, z, crossed, hint);
    // One lock per line of sight: a lock per crossed facet made the threads wait on each other.
    const std::lock_guard<std::mutex> lock(weightsMutex);
    if (behind) labeler.terminal_weight(*behind) += -2 * w;
    for (const auto& [c, i] : crossed) labeler.facet_weight(c, i) += w;
    if (!crossed.empty())
      labeler.terminal_weight(crossed.back().first->neighbor(crossed.back().second)) += w;
  }
}

// Adds the evidence of a line of sight from the camera at `z` towards `far` (beyond the
// triangulation) that meets no point: like the line to a point at infinity, w on every facet it
// crosses (paid when the cell on the far side is inside and the one on the camera side is not)
// and w to the cell at the camera end; `hint` starts the location of the camera.
template <class Tr, class Labeler>
void addOpenSightVisibility(const typename Tr::Point& z, const typename Tr::Point& far, float w,
                            const Tr& tr, typename Tr::Cell_handle hint,
                            std::mutex& triangulationMutex, Labeler& labeler,
                            std::mutex& weightsMutex, std::vector<CrossedFacet<Tr>>& crossed) {
  crossed.clear();
  locateSegmentStart(tr, triangulationMutex, z, far, crossed, hint);
  if (crossed.empty()) return;
  const std::lock_guard<std::mutex> lock(weightsMutex);
  labeler.terminal_weight(crossed.front().first) += w;
  for (const auto& [c, i] : crossed) labeler.opposite_facet_weight(c, i) += w;
}

}  // namespace lvx::reconstruction
