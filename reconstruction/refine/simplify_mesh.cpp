#include "reconstruction/refine/simplify_mesh.h"

#include <boost/program_options.hpp>

#include <cmath>
#include <iostream>
#include <string>

#include "core/application.h"
#include "core/identity.h"
#include "reconstruction/refine/mesh_simplification.h"

namespace SimplifyMeshAPI {

namespace po = boost::program_options;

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
  po::options_description description("Simplifies a triangular mesh.\nAllowed options", 80, 40);
  description.add_options()               //
      ("help,h", "produce help message")  //
      ("input,i", po::value(&input)->default_value(std::string("refined_0.") + KVT::kvtExtension()),
       "input mesh filename")  //
      ("output,o",
       po::value(&output)->default_value(std::string("simplified.") + KVT::kvtExtension()),
       "output mesh filename")  //
      ("tol_factor", po::value(&tolFactor)->default_value(1),
       "supplementary factor by which general tolerance will be multiplied")  //
      ("tolerance", po::value(&tolerance),
       "simplification tolerance (relative to accuracy if > 0, in world distance if < 0)")  //
      ("double", "double precision output");
  po::positional_options_description positional;
  positional.add("input", 1).add("output", 1);
  po::variables_map vm;
  try {
    po::store(po::command_line_parser(argc, argv).options(description).positional(positional).run(),
              vm);
    po::notify(vm);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return 1;
  }
  if (vm.count("help")) return 0;
  const double limit = tolerance * tolFactor;
  if (!std::isfinite(limit)) {
    std::cerr << "Error: the tolerance must be a finite number" << std::endl;
    return 1;
  }

  Polyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, input)) return 1;
  const MeshSimplifier simplifier{&mesh, &mesh, limit};
  if (!simplifier.simplify()) return 1;
  if (!KVT::savePolyhedron(mesh, output, true, vm.count("double") > 0)) return 1;
  return 0;
}

}  // namespace SimplifyMeshAPI
