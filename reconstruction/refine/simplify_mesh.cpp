#include "reconstruction/refine/simplify_mesh.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <string>

#include "core/application.h"
#include "core/identity.h"
#include "core/tool_frame.h"
#include "reconstruction/refine/mesh_simplification.h"

namespace SimplifyMeshAPI {

bool MeshSimplifier::simplify() const {
  if (input == nullptr || output == nullptr) return false;
  std::cout << "Simplifying mesh... " << std::flush;
  if (output != input) *output = *input;
  KVT::computeVertexQuadrics(*output);
  const double size = std::abs(tolerance);
  KVT::simplifyPolyhedron(*output, size, tolerance > 0, 256 * size);
  std::cout << output->size_of_vertices() << " vertices, " << output->size_of_facets() << " facets"
            << std::endl;
  return true;
}

int SimplifyMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  std::string input;
  std::string output;
  double tolFactor = 1;
  double tolerance = 0.5;
  bool precise = false;
  KVT::ToolCommandLine commandLine("Simplifies a triangular mesh.");
  commandLine
      .value("input,i", &input, std::string("refined_0.") + KVT::kvtExtension(),
             "input mesh filename")
      .value("output,o", &output, std::string("simplified.") + KVT::kvtExtension(),
             "output mesh filename")
      .value("tol_factor", &tolFactor, 1.0,
             "supplementary factor by which general tolerance will be multiplied")
      .value("tolerance", &tolerance,
             "simplification tolerance (relative to accuracy if > 0, in world distance if < 0)")
      .flag("double", &precise, "double precision output")
      .positional("input")
      .positional("output");
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;
  const double limit = tolerance * tolFactor;
  if (!std::isfinite(limit)) {
    std::cerr << "Error: the tolerance must be a finite number" << std::endl;
    return 1;
  }

  Polyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, input)) return 1;
  const MeshSimplifier simplifier{&mesh, &mesh, limit};
  if (!simplifier.simplify()) return 1;
  if (!KVT::savePolyhedron(mesh, output, true, precise)) return 1;
  return 0;
}

}  // namespace SimplifyMeshAPI
