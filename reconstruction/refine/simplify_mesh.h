#pragma once

// The SimplifyMesh tool: reads a polyhedron file, simplifies the mesh under a tolerance relative
// to each vertex's accuracy (or a world distance) and writes it back.

#include <array>
#include <cstdint>

#include "reconstruction/refine/polyhedron_file.h"

namespace SimplifyMeshAPI {

struct SimplifyMeshVertexData {
  std::array<double, 10> quadric{};  // see KVT::QuadricEntries
  double weight = 0;
  std::array<double, 3> normal{};  // summed facet normals (see KVT::computeVertexQuadrics)
  float accuracy = 0;
  std::int32_t index = -1;
};

using Polyhedron =
    KVT::PolyhedronFactory<SimplifyMeshVertexData, KVT::IndexData, KVT::NoData>::Polyhedron;

// Simplifies `input` into `output` (the same mesh simplifies in place; another one receives a copy
// and `input` stays as it was). A positive tolerance is relative to the vertices' accuracy, a
// negative one a world distance; new edges are limited to 256 times its size.
struct MeshSimplifier {
  const Polyhedron* input = nullptr;
  Polyhedron* output = nullptr;
  double tolerance = 0.5;

  // False when a mesh is missing. Prints "Simplifying mesh... " and the resulting counts on the
  // standard output.
  bool simplify() const;
};

// The tool's entry: argument count and vector, the first naming the tool; 0 on success and for
// "--help", 1 on any failure, with the failure's message (the parser's on the standard output,
// the file's on the error stream). Runs in-process.
int SimplifyMesh(int argc, char** argv);

}  // namespace SimplifyMeshAPI
