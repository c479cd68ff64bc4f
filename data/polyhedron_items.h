#pragma once

// The halfedge polyhedron types of the mesh tools and of the tile export: one CGAL polyhedron over
// double coordinates whose vertices, halfedges and facets carry a plain record each.

#include <CGAL/HalfedgeDS_default.h>
#include <CGAL/HalfedgeDS_face_base.h>
#include <CGAL/HalfedgeDS_halfedge_base.h>
#include <CGAL/HalfedgeDS_vertex_base.h>
#include <CGAL/Polyhedron_3.h>
#include <CGAL/Simple_cartesian.h>

#include <cstdint>

namespace KVT {

struct NoData {};

// A number that clients give the items when they need one; -1 until then.
struct IndexData {
  std::int32_t index = -1;
};

using PolyhedronKernel = CGAL::Simple_cartesian<double>;

// The halfedge polyhedron whose vertices, halfedges and facets carry the given records as bases
// (so `vertex->accuracy` reads the record's field).
template <class VertexData, class HalfedgeData, class FacetData>
struct PolyhedronFactory {
  struct PolyhedronItemsWrappers {
    template <class Refs, class Traits>
    struct Vertex_wrapper {
      using Point = typename Traits::Point_3;
      struct Vertex : CGAL::HalfedgeDS_vertex_base<Refs, CGAL::Tag_true, Point>, VertexData {
        Vertex() = default;
        explicit Vertex(const Point& p)
            : CGAL::HalfedgeDS_vertex_base<Refs, CGAL::Tag_true, Point>(p) {}
      };
    };
    template <class Refs, class Traits>
    struct Halfedge_wrapper {
      struct Halfedge : CGAL::HalfedgeDS_halfedge_base<Refs>, HalfedgeData {};
    };
    template <class Refs, class Traits>
    struct Face_wrapper {
      struct Face : CGAL::HalfedgeDS_face_base<Refs>, FacetData {};
    };
  };
  using Polyhedron =
      CGAL::Polyhedron_3<PolyhedronKernel, PolyhedronItemsWrappers, CGAL::HalfedgeDS_default>;
};

}  // namespace KVT
