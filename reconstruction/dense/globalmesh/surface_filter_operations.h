#pragma once

// Operations that clean an extracted surface: the test of a triangle too large for the sampling of
// the points around it, the split of a vertex whose triangles form several fans separated by
// border gaps, and the erasure of connected components with too few vertices.

#include <CGAL/HalfedgeDS_decorator.h>
#include <CGAL/HalfedgeDS_items_decorator.h>
#include <CGAL/Kernel/global_functions.h>
#include <CGAL/Modifier_base.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/tracks.h"

namespace KVT {

// The track of each mesh vertex, by the vertex's address.
using VertexTrackMap = std::unordered_map<const void*, std::size_t>;

// Whether a triangle is too large: an edge is too long when it exceeds the spacing factor times
// the smaller sampling distance of its ends, whatever the normals there. (Weighing the length by
// how far the ends' normals disagree with the triangle's would keep, at any size, every triangle
// lying along its points: the lid of a hole, a sheet across a gap, a flap in the sky.) `factor2`
// is the squared factor; 0 never finds a triangle large. A vertex missing from the map is entered
// with track 0.
template <class FacetHandle>
bool isLargeFacet(FacetHandle facet, double factor2, VertexTrackMap& trackOf,
                  const std::vector<Track>& tracks) {
  if (factor2 == 0) return false;
  const auto h = facet->halfedge();
  const auto v0 = h->vertex();
  const auto v1 = h->next()->vertex();
  const auto v2 = h->next()->next()->vertex();
  double s[3];
  int k = 0;
  for (const auto& v : {v0, v1, v2}) {
    const Track& t = tracks[trackOf.try_emplace(&*v, 0).first->second];
    s[k++] = double(t.sampling * t.sampling);
  }
  return (v1->point() - v0->point()).squared_length() > factor2 * std::min(s[0], s[1]) ||
         (v2->point() - v1->point()).squared_length() > factor2 * std::min(s[1], s[2]) ||
         (v2->point() - v0->point()).squared_length() > factor2 * std::min(s[0], s[2]);
}

// Gives every fan of triangles around a vertex its own vertex (a copy at the same point, with the
// same data) where border gaps separate the fans; each fan's border is closed at its own vertex.
template <class HDS>
class DuplicateNonManifoldVertices : public CGAL::Modifier_base<HDS> {
 public:
  void operator()(HDS& hds) override {
    using Halfedge_handle = typename HDS::Halfedge_handle;
    using HBase [[maybe_unused]] = typename HDS::Halfedge::Base;
    CGAL::HalfedgeDS_items_decorator<HDS> d;
    // Vertices appended here are visited too but never split: stop at the original end.
    const std::size_t count = hds.size_of_vertices();
    auto v = hds.vertices_begin();
    for (std::size_t n = 0; n < count; ++n, ++v) {
      if (v->halfedge() == Halfedge_handle()) continue;
      std::vector<Halfedge_handle> gaps;
      const Halfedge_handle start = v->halfedge();
      Halfedge_handle g = start;
      do {
        if (g->is_border()) gaps.push_back(g);
        g = g->next()->opposite();
      } while (g != start);
      const std::size_t k = gaps.size();
      if (k < 2) continue;
      std::vector<Halfedge_handle> first(k), last(k);
      for (std::size_t i = 0; i < k; ++i) {
        first[i] = gaps[i]->next()->opposite();
        last[i] = gaps[(i + 1) % k];
      }
      for (std::size_t i = 0; i < k; ++i) {
        auto vertex = v;
        if (i == 0) {
          d.set_vertex_halfedge(v, first[0]);
        } else {
          vertex = hds.vertices_push_back(*v);
          d.set_vertex_halfedge(vertex, first[i]);
          for (Halfedge_handle h = first[i];; h = h->next()->opposite()) {
            d.set_vertex(h, vertex);
            if (h == last[i]) break;
          }
        }
        last[i]->HBase::set_next(first[i]->opposite());
        d.set_prev(first[i]->opposite(), last[i]);
      }
    }
  }
};

// Erases the connected components with fewer vertices than the threshold.
template <class HDS>
class EraseSmallComponents : public CGAL::Modifier_base<HDS> {
 public:
  explicit EraseSmallComponents(std::uint64_t minimumVertices) : minimum_(minimumVertices) {}

  void operator()(HDS& hds) override {
    using Vertex_handle = typename HDS::Vertex_handle;
    using Halfedge_handle = typename HDS::Halfedge_handle;
    std::unordered_set<const void*> visited;
    std::vector<Vertex_handle> seeds;
    std::deque<Vertex_handle> queue;
    for (auto s = hds.vertices_begin(); s != hds.vertices_end(); ++s) {
      if (!visited.insert(&*s).second) continue;
      queue.push_back(s);
      std::uint64_t count = 0;
      while (!queue.empty()) {
        const Vertex_handle v = queue.front();
        queue.pop_front();
        ++count;
        if (v->halfedge() == Halfedge_handle()) continue;
        Halfedge_handle g = v->halfedge();
        do {
          const Vertex_handle other = g->opposite()->vertex();
          if (visited.insert(&*other).second) queue.push_back(other);
          g = g->next()->opposite();
        } while (g != v->halfedge());
      }
      if (count < minimum_) seeds.push_back(s);
    }
    CGAL::HalfedgeDS_decorator<HDS> decorator(hds);
    for (const Vertex_handle seed : seeds) {
      if (seed->halfedge() != Halfedge_handle())
        decorator.erase_connected_component(seed->halfedge());
      else
        hds.vertices_erase(seed);
    }
  }

 private:
  std::uint64_t minimum_;
};

}  // namespace KVT
