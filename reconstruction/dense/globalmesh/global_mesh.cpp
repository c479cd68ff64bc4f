/*
 * Turns a point cloud with visibility into a filtered triangle mesh, either from a command line or
 * from an options struct filled by the caller. The command-line entry parses its arguments into
 * that struct through the option table and hands it to the same run function that typed callers
 * use, so both routes meet the same checks. A run loads views, tracks and an optional region,
 * prepares the tracks, reconstructs the surface, filters it, then saves the cloud and the mesh.
 * Mesh, vertex-to-track map and tracks belong together: reconstruction fills the first two from
 * the third, and filtering takes all three.
 */
#include "reconstruction/dense/globalmesh/global_mesh.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "core/application.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "data/plain_forms.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/dense/globalmesh/surface_filtering.h"
#include "reconstruction/dense/globalmesh/surface_reconstruction.h"

namespace GlobalMeshAPI {

const lvx::jobs::OptionTable<GlobalMeshStage::Options>& GlobalMeshStage::optionTable() {
  using O = Options;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          "Reconstructs a triangular surface from a point cloud with visibility, normal vector, "
          "sampling distance and accuracy information. Then filters the triangular surface. "
          "First removes facets with large edges, by taking into account the input sampling "
          "distance. Then removes connected components with too few vertices. Also outputs the "
          "filtered cloud with visibility, normal vector, sampling distance and accuracy "
          "information.\nUsage: GlobalMesh [input_filename [views_filename [output_filename "
          "[visib_filename]]]]")
          .value("input,i", &O::input, "input tracks filename")
          .value("output,o", &O::output, "output mesh filename")
          .value("visib", &O::visib, "output visibility cloud filename")
          .value("views,v", &O::views, "views filename")
          .value("bbox", &O::bbox,
                 "bounding box where to reconstruct the mesh, as a filename or in \"xmin ymin "
                 "zmin xmax ymax zmax\" format")
          .value("smooth", &O::smooth, "smoothing weight")
          .value("sampling", &O::sampling,
                 "sampling factor (keep the same value along the whole reconstruction pipeline")
          .value("spacing", &O::spacing,
                 "maximum edge length for interior edges of the output mesh, as a multiple of "
                 "sampling distance")
          .value("bspacing", &O::bspacing,
                 "maximum edge length for border edges of the output mesh, as a multiple of "
                 "sampling distance")
          .value("component", &O::component,
                 "minimum number of vertices of a connected component of the output mesh")
          .value("omp", &O::omp, "number of threads (default: number of CPUs)")
          .flag("double", &O::doublePrecision, "double precision output")
          .flag("old", &O::old, "use old costs")
          .positional("input")
          .positional("views")
          .positional("output")
          .positional("visib");
  return table;
}

std::optional<KVT::OptionRefusal> GlobalMeshStage::Options::check() const {
  // The visibility file is checked first, so when both names would be refused, the refusal
  // returned is the one for visib.
  if (const auto refusal = KVT::containerFileRefusal(visib)) return refusal;
  return KVT::containerFileRefusal(output);
}

int GlobalMeshStage::run(const Options& o) {
  if (const auto refusal = o.check()) return KVT::printRefusal(*refusal);
  const int threads = KVT::clampThreadCount(o.omp);
  // The same clamped count is also passed to the reconstruction explicitly below, so a change to
  // one should be matched in the other.
  const KVT::ScopedOpenMPThreads scopedThreads(threads);
  const auto start = std::chrono::steady_clock::now();
  // Has to come before the views are loaded. Nothing here resets it, so the setting outlasts this
  // run.
  KVT::plainViewsReadable = true;

  KVT::Views views;
  if (!views.load(o.views, 0, {})) return 1;
  KVT::Tracks input;
  if (!input.load(o.input)) return 1;
  KVT::Region region;
  // An empty bbox skips the load and leaves the region Full; a bbox that cannot be read ends the
  // run before any reconstruction.
  region.kind = KVT::Region::Full;
  if (!o.bbox.empty() && !region.loadFromFile(o.bbox)) {
    std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
    return 1;
  }

  KVT::Tracks tracks = input;
  tracks.restrictToViews(views);
  // Runs after the restriction, so normals are estimated on the restricted tracks. The second
  // argument scales with the sampling factor: 0.5 gives 4, 2 gives 16.
  tracks.estimateMissingNormals(views, float(8 * o.sampling));
  Polyhedron mesh;
  KVT::VertexTrackMap trackOf;
  lvx::reconstruction::SurfaceReconstructionOptions reconstruction;
  reconstruction.smooth = o.smooth;
  reconstruction.old = o.old;
  reconstruction.threads = threads;
  lvx::reconstruction::reconstructSurface(views, tracks, region, reconstruction, mesh, trackOf);
  // Counted before filtering, so this number can differ from the facets in the saved mesh.
  std::cout << mesh.size_of_facets() << " triangles" << std::endl;
  lvx::reconstruction::SurfaceFilterOptions filter;
  filter.spacing = o.spacing;
  filter.bspacing = o.bspacing;
  filter.component = o.component;
  lvx::reconstruction::filterSurface(mesh, trackOf, tracks, filter);

  KVT::Tracks::SaveOptions save;
  save.accuracy = save.sampling = save.normals = save.visibility = true;
  save.binary = true;
  save.doublePrecision = o.doublePrecision;
  // Saved after filtering, from the same tracks object the filter was given. If the mesh save
  // below then fails, the run returns 1 with this file already written.
  if (!tracks.save(o.visib, save)) return 1;
  if (!KVT::savePolyhedron(mesh, o.output, true, o.doublePrecision)) return 1;
  std::cout << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " seconds" << std::endl;
  return 0;
}

int GlobalMesh(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  GlobalMeshStage::Options o;
  // A value from the parser is the exit code to end with; without one, the options are filled and
  // the run goes ahead.
  if (const std::optional<int> end = GlobalMeshStage::optionTable().parse(argc, argv, o))
    return *end;
  return GlobalMeshStage::run(o);
}

}  // namespace GlobalMeshAPI
