#pragma once

// Meshes for the tests of the mesh tools: built from point and triangle lists, and read back into
// such lists, so that tests compare plain data.

#include <CGAL/Modifier_base.h>
#include <CGAL/Polyhedron_incremental_builder_3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "reconstruction/core/polyhedron_file.h"

namespace lvx::testing {

struct MeshLists {
  std::vector<std::array<double, 3>> points;
  std::vector<float> accuracy;  // one per point, or empty
  std::vector<std::array<int, 3>> triangles;
};

template <class HDS>
class BuildMesh : public CGAL::Modifier_base<HDS> {
 public:
  explicit BuildMesh(const MeshLists& lists) : lists_(lists) {}
  void operator()(HDS& hds) override {
    CGAL::Polyhedron_incremental_builder_3<HDS> builder(hds, true);
    builder.begin_surface(lists_.points.size(), lists_.triangles.size());
    for (std::size_t i = 0; i < lists_.points.size(); ++i) {
      const auto& p = lists_.points[i];
      auto v = builder.add_vertex(typename HDS::Traits::Point_3(p[0], p[1], p[2]));
      if constexpr (KVT::HasAccuracyField<typename HDS::Vertex>::value)
        v->accuracy = lists_.accuracy.empty() ? 0.0f : lists_.accuracy[i];
    }
    for (const auto& t : lists_.triangles) {
      builder.begin_facet();
      for (int corner : t) builder.add_vertex_to_facet(std::size_t(corner));
      builder.end_facet();
    }
    builder.end_surface();
  }

 private:
  const MeshLists& lists_;
};

template <class Polyhedron>
void buildMesh(Polyhedron& polyhedron, const MeshLists& lists) {
  polyhedron.clear();
  BuildMesh<typename Polyhedron::HalfedgeDS> build(lists);
  polyhedron.delegate(build);
}

// The mesh as lists: points in vertex-list order, triangles by those numbers.
template <class Polyhedron>
MeshLists meshLists(const Polyhedron& polyhedron) {
  MeshLists lists;
  std::unordered_map<const void*, int> number;
  for (auto v = polyhedron.vertices_begin(); v != polyhedron.vertices_end(); ++v) {
    number[&*v] = int(lists.points.size());
    lists.points.push_back({v->point().x(), v->point().y(), v->point().z()});
    if constexpr (KVT::HasAccuracyField<typename Polyhedron::Vertex>::value)
      lists.accuracy.push_back(v->accuracy);
  }
  for (auto f = polyhedron.facets_begin(); f != polyhedron.facets_end(); ++f) {
    auto h = f->facet_begin();
    std::array<int, 3> t{};
    for (int& corner : t) {
      corner = number[&*h->vertex()];
      ++h;
    }
    lists.triangles.push_back(t);
  }
  return lists;
}

// An n x n grid of points (x, y, height(x, y)) `spacing` apart, each square cut into two
// triangles facing +z.
inline MeshLists gridMesh(int n, const std::function<double(double, double)>& height,
                          float accuracy, double spacing = 1) {
  MeshLists lists;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double x = i * spacing, y = j * spacing;
      lists.points.push_back({x, y, height(x, y)});
      lists.accuracy.push_back(accuracy);
    }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      const int a = j * n + i;
      lists.triangles.push_back({a, a + 1, a + n + 1});
      lists.triangles.push_back({a, a + n + 1, a + n});
    }
  return lists;
}

}  // namespace lvx::testing
