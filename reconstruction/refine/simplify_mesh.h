#pragma once

// The SimplifyMesh tool: reads a polyhedron file, simplifies the mesh under a tolerance relative
// to each vertex's accuracy (or a world distance) and writes it back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/identity.h"
#include "core/tool_frame.h"
#include "jobs/option_table.h"
#include "reconstruction/core/polyhedron_file.h"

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

// The tool's stage: the mesh of one file simplified into another.
struct SimplifyMeshStage {
  struct Options {
    std::filesystem::path input = std::string("refined_0.") + KVT::kvtExtension();
    std::filesystem::path output = std::string("simplified.") + KVT::kvtExtension();
    double tolFactor = 1;
    double tolerance = 0.5;
    bool doublePrecision = false;
    // "Error: the tolerance must be a finite number" when tolerance x tol_factor is not; an
    // output name it cannot write the mesh under.
    std::optional<KVT::OptionRefusal> check() const;
  };
  // The options by name, as the command line and the "SimplifyMeshParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Reads, simplifies and writes: 0 on success, 1 after the refusal's or the file's message on
  // the error stream.
  static int run(const Options& options);
};

// The tool's entry: argument count and vector, the first naming the tool; the stage on the
// options it parses. 0 on success and for "--help", 1 on any failure (the parser's message on
// the standard output). Runs in-process.
int SimplifyMesh(int argc, char** argv);

}  // namespace SimplifyMeshAPI
