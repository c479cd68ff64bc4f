#include "reconstruction/refine/refine_mesh.h"

#include <chrono>
#include <iostream>
#include <string>

#include "core/application.h"
#include "core/identity.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "reconstruction/refine/refine_mesh_driver.h"

namespace RefineMeshAPI {

int RefineMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  lvx::reconstruction::RefineMeshArguments a;
  a.omp = KVT::getMaxThreads();
  const std::string model = KVT::kvtExtension();
  std::string input, output, visib, viewsFile, base, pairsFile, bbox;
  KVT::ToolCommandLine commandLine(
      "Refines a triangular mesh from a calibrated multi view dataset. The resolution of the "
      "output mesh is adapted to the resolution of input images. The job is partitioned until it "
      "fits the memory of the graphics card.\nUsage: RefineMesh [input_filename [views_filename "
      "[output_filename]]]\nAllowed options:");
  commandLine.flag("topology", &a.topology, "topology changes")
      .flag("gray", &a.gray, "matching only uses gray scale information")
      .value<std::string>("input,i", &input, "global." + model, "input mesh filename")
      .value<std::string>("output,o", &output, "refined." + model, "output filename")
      .value<std::string>("visib", &visib, "visib." + model, "visibility cloud filename")
      .value<std::string>("views,v", &viewsFile, "views.bin", "views filename")
      .value<std::string>("base", &base, "",
                          "base path used to resolve relative paths in views file (default: use "
                          "path of views file)")
      .flag("no_visibility", &a.noVisibility,
            "do not use visibility cloud, only use geometric visibility")
      .value<double>("sampling", &a.sampling, 1.0,
                     "sampling factor (keep the same value along the whole reconstruction pipeline")
      .value<std::string>("pairs", &pairsFile, "pairs.txt", "camera pairs filename")
      .value<double>("subdivide", &a.subdivide, 10.0,
                     "subdivision length, in pixels per edge (0 = no subdivision)")
      .value<double>("smooth", &a.smooth, 4.0, "smoothing coefficient")
      .value<int>("window", &a.window, 3, "half-size of matching window, in pixels")
      .value<int>("iteration", &a.iteration, 20,
                  "number of refinement iterations for each mipmap level")
      .value<int>("min_mipmap,m", &a.minMipmap, 0, "minimum mipmap level (0 = full resolution)")
      .value<int>("max_mipmap,M", &a.maxMipmap, 2, "maximum mipmap level (0 = full resolution)")
      .value<std::uint64_t>(
          "memory", &a.memory, 0,
          "allowed GPU memory, in MB (default: 90% of available memory at program start)")
      .value<std::string>("bbox", &bbox, "",
                          "bounding box where refinement must be performed, as a filename or in "
                          "\"xmin ymin zmin xmax ymax zmax\" format")
      .value<int>("omp", &a.omp, a.omp, "number of threads (default: number of CPUs)")
      .flag("double", &a.doublePrecision, "double precision output")
      .positional("input")
      .positional("views")
      .positional("output");
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;
  if (const auto refusal = a.check()) {
    std::cerr << *refusal << std::endl;
    return 1;
  }
  // The refinement would run no level and write no file: a run that refines nothing is no
  // success.
  if (a.minMipmap > a.maxMipmap) {
    std::cerr << "Error: min_mipmap must not exceed max_mipmap" << std::endl;
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();

  Polyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, input)) return 1;
  KVT::Region region;
  if (!bbox.empty()) {
    if (!region.loadFromFile(bbox)) {
      std::cerr << "Failed to read ROI from \"" << bbox << "\"" << std::endl;
      return 1;
    }
    a.region = &region;
  }
  KVT::Views views;
  if (!views.load(viewsFile, 0, base)) return 1;
  KVT::Pairs pairs;
  if (!pairs.load(pairsFile)) return 1;
  KVT::Tracks visibility;
  if (!a.noVisibility) {
    if (!visibility.load(visib)) return 1;
    a.visibility = &visibility;
  }
  a.mesh = &mesh;
  a.views = &views;
  a.pairs = &pairs;
  a.outputMesh = &mesh;
  a.outputPath = output;
  if (!lvx::reconstruction::refineMesh(a)) return 1;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 1000.0
            << " seconds" << std::endl;
  return 0;
}

}  // namespace RefineMeshAPI
