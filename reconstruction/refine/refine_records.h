#pragma once

// The records every refinement step shares: the vertex data of the refined mesh and the
// per-vertex state of the surface evolution of one region.

#include <cstdint>

#include "reconstruction/core/polyhedron_file.h"

namespace RefineMeshAPI {

struct RefineMeshVertexData {
  // Pixels per unit length in the best view that sees the vertex; 0 until a region computes it.
  float pixelFactor = 0;
  float accuracy = 0;
  // Position in the current region's evolution records, -1 outside the region.
  std::int32_t index = -1;
  // 0 free; 1 pulled towards its saved position; non-zero: no data force, frozen on a border.
  std::uint8_t type = 0;
  KVT::PolyhedronKernel::Point_3 savedPosition{0, 0, 0};
};

using Polyhedron =
    KVT::PolyhedronFactory<RefineMeshVertexData, KVT::NoData, KVT::NoData>::Polyhedron;
using Point = KVT::PolyhedronKernel::Point_3;
using Vector = KVT::PolyhedronKernel::Vector_3;

}  // namespace RefineMeshAPI

namespace lvx::reconstruction {

struct EvolutionVertex {
  RefineMeshAPI::Polyhedron::Vertex_handle vertex;
  RefineMeshAPI::Vector umbrella{0, 0, 0};
  RefineMeshAPI::Vector displacement{0, 0, 0};
  RefineMeshAPI::Vector previous{0, 0, 0};
  double area = 0;
  double step = 2.0;  // move bound in pixels, halved on each reversal
  std::uint8_t border = 0;
};

}  // namespace lvx::reconstruction
