/*
 * Carries one mesh from file to file: the command line fills an options record, the stage checks
 * it, loads the mesh, simplifies it in memory and saves it. A step that fails ends the run with
 * code 1 before the next starts, so saving is reached only after simplification. The stage checks
 * the options itself, so callers may fill the record without the parser.
 */
#include "reconstruction/refine/simplify_mesh.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <string>

#include "core/application.h"
#include "core/tool_frame.h"
#include "reconstruction/refine/mesh_simplification.h"

namespace SimplifyMeshAPI {

bool MeshSimplifier::simplify() const {
  if (input == nullptr || output == nullptr) return false;
  std::cout << "Simplifying mesh... " << std::flush;
  // All later steps change `output` alone, which is why a separate `input` keeps its vertices and
  // facets.
  if (output != input) *output = *input;
  KVT::computeVertexQuadrics(*output);
  const double size = std::abs(tolerance);
  // The sign travels as the flag, the magnitude as the size: -0.02 gives 0.02, false and an edge
  // limit of 5.12.
  KVT::simplifyPolyhedron(*output, size, tolerance > 0, 256 * size);
  std::cout << output->size_of_vertices() << " vertices, " << output->size_of_facets() << " facets"
            << std::endl;
  return true;
}

std::optional<KVT::OptionRefusal> SimplifyMeshStage::Options::check() const {
  // The product is tested, not the factors: 1e308 times 10 overflows to infinity though both are
  // finite.
  if (!std::isfinite(tolerance * tolFactor))
    return KVT::OptionRefusal{"Error: the tolerance must be a finite number"};
  return KVT::containerFileRefusal(output);
}

const lvx::jobs::OptionTable<SimplifyMeshStage::Options>& SimplifyMeshStage::optionTable() {
  using O = Options;
  static const auto table =
      lvx::jobs::OptionTable<O>("Simplifies a triangular mesh.")
          .value("input,i", &O::input, "input mesh filename")
          .value("output,o", &O::output, "output mesh filename")
          .value("tol_factor", &O::tolFactor,
                 "supplementary factor by which general tolerance will be multiplied")
          .value("tolerance", &O::tolerance,
                 "simplification tolerance (relative to accuracy if > 0, in world distance if < 0)")
          .flag("double", &O::doublePrecision, "double precision output")
          .positional("input")
          .positional("output");
  return table;
}

int SimplifyMeshStage::run(const Options& o) {
  if (const auto refusal = o.check()) return KVT::printRefusal(*refusal);
  Polyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, o.input)) return 1;
  const MeshSimplifier simplifier{&mesh, &mesh, o.tolerance * o.tolFactor};
  if (!simplifier.simplify()) return 1;
  return KVT::savePolyhedron(mesh, o.output, true, o.doublePrecision) ? 0 : 1;
}

int SimplifyMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  SimplifyMeshStage::Options o;
  // A value here is the exit code of a run that ends at parsing; empty means go on.
  if (const std::optional<int> end = SimplifyMeshStage::optionTable().parse(argc, argv, o))
    return *end;
  return SimplifyMeshStage::run(o);
}

}  // namespace SimplifyMeshAPI
