#include "reconstruction/dense/globalmesh/global_mesh.h"

#include <omp.h>

#include <boost/program_options.hpp>

#include <chrono>
#include <iostream>
#include <string>

#include "core/application.h"
#include "core/thread_count.h"
#include "data/plain_forms.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/dense/globalmesh/surface_filtering.h"
#include "reconstruction/dense/globalmesh/surface_reconstruction.h"

namespace GlobalMeshAPI {

namespace po = boost::program_options;

namespace {

struct Options {
  std::string input = "dense.kvt";
  std::string views = "views.bin";
  std::string output = "global.kvt";
  std::string visib = "visib.kvt";
  std::string bbox;
  double smooth = 0.35;
  double sampling = 1.0;
  double spacing = 20.0;
  double bspacing = 20.0;
  int component = 100;
  int omp = 1;
};

}  // namespace

int GlobalMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  Options o;
  o.omp = KVT::getMaxThreads();
  po::options_description description(
      "Reconstructs a triangular surface from a point cloud with visibility, normal vector, "
      "sampling distance and accuracy information. Then filters the triangular surface. First "
      "removes facets with large edges, by taking into account the input sampling distance. Then "
      "removes connected components with too few vertices. Also outputs the filtered cloud with "
      "visibility, normal vector, sampling distance and accuracy information.\nUsage: GlobalMesh "
      "[input_filename [views_filename [output_filename [visib_filename]]]]\nAllowed options:",
      80, 40);
  description.add_options()                                                                       //
      ("help,h", "produce help message")                                                          //
      ("input,i", po::value(&o.input)->default_value(o.input), "input tracks filename")           //
      ("output,o", po::value(&o.output)->default_value(o.output), "output mesh filename")         //
      ("visib", po::value(&o.visib)->default_value(o.visib), "output visibility cloud filename")  //
      ("views,v", po::value(&o.views)->default_value(o.views), "views filename")                  //
      ("bbox", po::value(&o.bbox),
       "bounding box where to reconstruct the mesh, as a filename or in \"xmin ymin zmin xmax "
       "ymax zmax\" format")                                                         //
      ("smooth", po::value(&o.smooth)->default_value(o.smooth), "smoothing weight")  //
      ("sampling", po::value(&o.sampling)->default_value(o.sampling),
       "sampling factor (keep the same value along the whole reconstruction pipeline")  //
      ("spacing", po::value(&o.spacing)->default_value(o.spacing),
       "maximum edge length for interior edges of the output mesh, as a multiple of sampling "
       "distance")  //
      ("bspacing", po::value(&o.bspacing)->default_value(o.bspacing),
       "maximum edge length for border edges of the output mesh, as a multiple of sampling "
       "distance")  //
      ("component", po::value(&o.component)->default_value(o.component),
       "minimum number of vertices of a connected component of the output mesh")  //
      ("omp", po::value(&o.omp)->default_value(o.omp),
       "number of threads (default: number of CPUs)")  //
      ("double", "double precision output")            //
      ("old", "use old costs");
  po::positional_options_description positional;
  positional.add("input", 1).add("views", 1).add("output", 1).add("visib", 1);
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
  const bool precise = vm.count("double") > 0;
  const auto start = std::chrono::steady_clock::now();
  KVT::plainViewsReadable = true;

  KVT::Views views;
  if (!views.load(o.views, 0, {})) return 1;
  KVT::Tracks input;
  if (!input.load(o.input)) return 1;
  KVT::Region region;
  region.kind = KVT::Region::Full;
  if (!o.bbox.empty() && !region.loadFromFile(o.bbox)) {
    std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
    return 1;
  }

  const int threads = KVT::clampThreadCount(o.omp);
  omp_set_num_threads(threads);
  KVT::Tracks tracks = input;
  tracks.restrictToViews(views);
  tracks.estimateMissingNormals(views, float(8 * o.sampling));
  Polyhedron mesh;
  KVT::VertexTrackMap trackOf;
  lvx::reconstruction::SurfaceReconstructionOptions reconstruction;
  reconstruction.smooth = o.smooth;
  reconstruction.old = vm.count("old") > 0;
  reconstruction.threads = KVT::getMaxThreads();
  lvx::reconstruction::reconstructSurface(views, tracks, region, reconstruction, mesh, trackOf);
  std::cout << mesh.size_of_facets() << " triangles" << std::endl;
  lvx::reconstruction::SurfaceFilterOptions filter;
  filter.spacing = o.spacing;
  filter.bspacing = o.bspacing;
  filter.component = o.component;
  lvx::reconstruction::filterSurface(mesh, trackOf, tracks, filter);

  KVT::Tracks::SaveOptions save;
  save.accuracy = save.sampling = save.normals = save.visibility = true;
  save.binary = true;
  save.doublePrecision = precise;
  if (!tracks.save(o.visib, save)) return 1;
  if (!KVT::savePolyhedron(mesh, o.output, true, precise)) return 1;
  std::cout << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " seconds" << std::endl;
  return 0;
}

}  // namespace GlobalMeshAPI
