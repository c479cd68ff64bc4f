/*
 * Turns command line options into one refinement run: the values are checked, the input files
 * loaded, and the refinement called on pointers to the loaded objects. The same translation of
 * options into refinement arguments serves both the check and the run, so the two judge the same
 * values. Failures end the run early with a nonzero exit code.
 */
#include "reconstruction/refine/refine_mesh.h"

#include <chrono>
#include <iostream>
#include <string>

#include "core/application.h"
#include "reconstruction/refine/refine_mesh_driver.h"

namespace RefineMeshAPI {

namespace {

// The refinement's values of the options; its inputs are set by the caller.
lvx::reconstruction::RefineMeshArguments refinementOf(const RefineMeshStage::Options& o) {
  // A new refinement option must be copied here as well, or both the check and the run see the
  // argument's default. The pointers to mesh, views, pairs, region and visibility are left
  // untouched.
  lvx::reconstruction::RefineMeshArguments a;
  a.outputPath = o.output;
  a.sampling = o.sampling;
  a.smooth = o.smooth;
  a.subdivide = o.subdivide;
  a.window = o.window;
  a.iteration = o.iteration;
  a.minMipmap = o.minMipmap;
  a.maxMipmap = o.maxMipmap;
  a.omp = o.omp;
  a.topology = o.topology;
  a.gray = o.gray;
  a.doublePrecision = o.doublePrecision;
  a.noVisibility = o.noVisibility;
  a.memory = o.memory;
  return a;
}

}  // namespace

// Asks the refinement itself, so its limits are not repeated here. No input is loaded at this
// point; only the option values are filled in.
std::optional<KVT::OptionRefusal> RefineMeshStage::Options::check() const {
  if (const auto refusal = refinementOf(*this).check()) return KVT::OptionRefusal{*refusal};
  return std::nullopt;
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The positional calls at the end set the order of unnamed arguments: the first is the
// mesh, the second the views, the third the output. The short names m and M differ only in case.
const lvx::jobs::OptionTable<RefineMeshStage::Options>& RefineMeshStage::optionTable() {
  using O = Options;
  static const auto table =
      lvx::jobs::OptionTable<O>(
          "Refines a triangular mesh from a calibrated multi view dataset. The resolution of the "
          "output mesh is adapted to the resolution of input images. The job is partitioned "
          "until it fits the memory of the graphics card.\nUsage: RefineMesh [input_filename "
          "[views_filename [output_filename]]]\nAllowed options:")
          .flag("topology", &O::topology, "topology changes")
          .flag("gray", &O::gray, "matching only uses gray scale information")
          .value("input,i", &O::input, "input mesh filename")
          .value("output,o", &O::output, "output filename")
          .value("visib", &O::visib, "visibility cloud filename")
          .value("views,v", &O::views, "views filename")
          .value("base", &O::base,
                 "base path used to resolve relative paths in views file (default: use path of "
                 "views file)")
          .flag("no_visibility", &O::noVisibility,
                "do not use visibility cloud, only use geometric visibility")
          .value("sampling", &O::sampling,
                 "sampling factor (keep the same value along the whole reconstruction pipeline")
          .value("pairs", &O::pairs, "camera pairs filename")
          .value("subdivide", &O::subdivide,
                 "subdivision length, in pixels per edge (0 = no subdivision)")
          .value("smooth", &O::smooth, "smoothing coefficient")
          .value("window", &O::window, "half-size of matching window, in pixels")
          .value("iteration", &O::iteration,
                 "number of refinement iterations for each mipmap level")
          .value("min_mipmap,m", &O::minMipmap, "minimum mipmap level (0 = full resolution)")
          .value("max_mipmap,M", &O::maxMipmap, "maximum mipmap level (0 = full resolution)")
          .value("memory", &O::memory,
                 "allowed GPU memory, in MB (default: 90% of available memory at program start)")
          .value("bbox", &O::bbox,
                 "bounding box where refinement must be performed, as a filename or in \"xmin "
                 "ymin zmin xmax ymax zmax\" format")
          .value("omp", &O::omp, "number of threads (default: number of CPUs)")
          .flag("double", &O::doublePrecision, "double precision output")
          .positional("input")
          .positional("views")
          .positional("output");
  return table;
}

// The loaded objects are locals that the arguments point to, so they must stay alive until
// refineMesh returns.
int RefineMeshStage::run(const Options& o) {
  // Comes before any loading, so a refused value costs no file reading.
  if (const auto refusal = o.check()) return KVT::printRefusal(*refusal);
  // Started before loading, so the printed time includes reading the inputs. A steady clock is not
  // disturbed by changes of the system time.
  const auto start = std::chrono::steady_clock::now();

  Polyhedron mesh;
  if (!KVT::loadPolyhedron(mesh, o.input)) return 1;
  lvx::reconstruction::RefineMeshArguments a = refinementOf(o);
  KVT::Region region;
  // With an empty bbox the region argument keeps its default, and the refinement falls back to the
  // mesh's own box.
  if (!o.bbox.empty()) {
    if (!region.loadFromFile(o.bbox)) {
      std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
      return 1;
    }
    a.region = &region;
  }
  KVT::Views views;
  if (!views.load(o.views, 0, o.base)) return 1;
  KVT::Pairs pairs;
  if (!pairs.load(o.pairs)) return 1;
  KVT::Tracks visibility;
  // With no_visibility the cloud file is not opened, so it need not exist, and the argument keeps
  // its default.
  if (!o.noVisibility) {
    if (!visibility.load(o.visib)) return 1;
    a.visibility = &visibility;
  }
  a.mesh = &mesh;
  a.views = &views;
  a.pairs = &pairs;
  // Input and output are the same object: the refined mesh replaces the loaded one.
  a.outputMesh = &mesh;
  if (!lvx::reconstruction::refineMesh(a)) return 1;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // The cast cuts to whole milliseconds before the division, so 12.3456 seconds print as 12.345.
  std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 1000.0
            << " seconds" << std::endl;
  return 0;
}

// A true result from beginRun ends the program with success before the options are parsed.
int RefineMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  RefineMeshStage::Options o;
  // A value here is an exit code and means the run stops, as after a help request or a parse
  // error; an empty result means o is ready. Options not given keep the defaults of the Options
  // struct.
  if (const std::optional<int> end = RefineMeshStage::optionTable().parse(argc, argv, o))
    return *end;
  return RefineMeshStage::run(o);
}

}  // namespace RefineMeshAPI
