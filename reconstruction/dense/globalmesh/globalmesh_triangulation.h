#pragma once

// The types of the surface extraction. The Delaunay tetrahedralization: exact predicates, inexact
// constructions; each vertex and cell carries a 32-bit id in its info (the track index of a
// vertex, -1 for the added box corners; the labeler's number of a cell). The mesh: a polyhedron
// whose vertices carry the accuracy and type of their track.

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_cell_base_with_info_3.h>
#include <CGAL/Triangulation_data_structure_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <cstdint>

#include "reconstruction/core/polyhedron_file.h"

namespace lvx::reconstruction {

using GlobalMeshKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using GlobalMeshTriangulation = CGAL::Delaunay_triangulation_3<
    GlobalMeshKernel,
    CGAL::Triangulation_data_structure_3<
        CGAL::Triangulation_vertex_base_with_info_3<std::int32_t, GlobalMeshKernel>,
        CGAL::Triangulation_cell_base_with_info_3<std::int32_t, GlobalMeshKernel>>>;

}  // namespace lvx::reconstruction

namespace GlobalMeshAPI {

struct VertexData {
  float accuracy = 0;
  std::uint8_t type = 0;
};

using Polyhedron = KVT::PolyhedronFactory<VertexData, KVT::NoData, KVT::NoData>::Polyhedron;

}  // namespace GlobalMeshAPI
