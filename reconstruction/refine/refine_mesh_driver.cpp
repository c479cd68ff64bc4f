/*
 * Checks the arguments, sets up the GPU, refines a working mesh from the coarsest mipmap level to
 * the finest, and releases the GPU again. Two frames are in play: regions, bounds and written
 * files use the mesh's own coordinates, while during a level the vertices, cameras and visibility
 * points are relative to the centre of the bounding box. Each level works through a queue of
 * regions; one that does not fit the memory budget is replaced by two halves, and one that is done
 * is handed to the next finer level. GL errors arrive as exceptions and end the run as a failure.
 */
#include "reconstruction/refine/refine_mesh_driver.h"

#include <cmath>
#include <deque>
#include <iostream>
#include <vector>

#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "reconstruction/core/reached_depths.h"
#include "reconstruction/core/region_operations.h"
#include "reconstruction/core/view_set.h"
#include "reconstruction/refine/gpu_refiner.h"
#include "reconstruction/refine/polyhedron_remesher.h"

namespace lvx::reconstruction {
namespace {

using RefineMeshAPI::Point;
using RefineMeshAPI::Vector;

// A piece of the region of interest, in the mesh's own frame. The fraction is its share of the
// level: 1 for the whole, 0.5 after one split, 0.25 after two, so the pieces of a level add up to
// 1.
struct RegionWorkItem {
  KVT::Region region;
  double fraction = 1.0;
};

// Moves both stored positions together, so the difference between a vertex's current and saved
// position stays the same.
void shift(RefinePolyhedron& mesh, const Vector& by) {
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    v->point() = v->point() + by;
    v->savedPosition = v->savedPosition + by;
  }
}

// Brings the working mesh back into its own frame when a level ends early, by a failure or a GL
// error.
class FrameGuard {
 public:
  FrameGuard(RefinePolyhedron& mesh, const Vector& offset) : mesh_(mesh), offset_(offset) {
    shift(mesh_, offset_);
  }
  ~FrameGuard() {
    if (active_) shift(mesh_, -offset_);
  }
  // Ends the centred frame on the normal path, before the level is saved. Clearing the flag keeps
  // the destructor from shifting the mesh back a second time.
  void leave() {
    shift(mesh_, -offset_);
    active_ = false;
  }

 private:
  RefinePolyhedron& mesh_;
  Vector offset_;
  bool active_ = true;
};

// Bytes of GPU memory the run may use, with its report on the standard output.
std::uint64_t gpuBudget(std::uint64_t memory) {
  // Megabytes to bytes; check() has already refused values whose shift would overflow.
  if (memory != 0) return memory << 20;
  std::uint32_t total = 0, available = 0;
  if (KVT::GPUContext::instance().getMemoryInfo(total, available)) {
    std::cout << "GPU memory: " << (available >> 10) << "/" << (total >> 10) << " MB" << std::endl;
  } else {
    total = available = 1048576;
    std::cout << "Warning: cannot evaluate GPU memory. Assuming " << 1024 << " MB" << std::endl;
  }
  // Nine tenths of the available kilobytes, in whole megabytes: 1048576 * 9 >> 10 is 9216, and a
  // tenth of that is 921. The product is taken in 64 bits because it can exceed 32.
  const std::uint64_t limit = ((std::uint64_t(available) * 9) >> 10) / 10;
  std::cout << "-> Selected GPU memory limit: " << limit << " MB" << std::endl;
  return limit << 20;
}

// The run itself, between the GPU set-up and its release. The working mesh is in its own frame
// whenever this returns or throws.
bool refineLevels(const RefineMeshArguments& a, GPURefiner& refiner, RefinePolyhedron& work) {
  for (auto v = work.vertices_begin(); v != work.vertices_end(); ++v) {
    v->pixelFactor = 0;
    v->savedPosition = v->point();
  }
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (auto v = work.vertices_begin(); v != work.vertices_end(); ++v)
    for (int k = 0; k < 3; ++k) {
      const double x = v->point()[k];
      // The first vertex sets both bounds, so the initial zeros do not stretch the box of a mesh
      // that lies far from the origin.
      if (v == work.vertices_begin() || x < lo[k]) lo[k] = x;
      if (v == work.vertices_begin() || x > hi[k]) hi[k] = x;
    }
  const Vector centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
  const Vector offset = -centre;

  KVT::Region interest;
  if (a.region != nullptr) {
    interest = *a.region;
  } else {
    interest.kind = KVT::Region::Box3D;
    interest.cuboid = KVT::Box3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  }
  KVT::Views views = *a.views;
  KVT::Pairs pairs = *a.pairs;
  pairs.keepPairsOfViews(views);
  KVT::keepViewsOfPairs(views, pairs);
  KVT::Tracks cloud;
  if (!a.noVisibility) {
    // Must come before the projections are changed below: here the cameras and the visibility
    // points are still in the same frame.
    reachDenseSurface(views, *a.visibility);
    for (const KVT::Track& track : *a.visibility) {
      const KVT::Vec3& x = track.position;
      // The limit is the bounding box of the mesh, even when the caller gave a region. Points
      // exactly on its faces are kept.
      if (x[0] < lo[0] || x[0] > hi[0] || x[1] < lo[1] || x[1] > hi[1] || x[2] < lo[2] ||
          x[2] > hi[2])
        continue;
      cloud.push_back(track);
    }
    cloud.restrictToViews(views);
    KVT::Tracks seen;
    for (KVT::Track& track : cloud) {
      // Restricting to the kept views can leave a point that no view sees; it is dropped here.
      if (track.visibility.empty()) continue;
      for (int k = 0; k < 3; ++k) track.position[size_t(k)] += offset[k];
      seen.push_back(track);
    }
    cloud.swap(seen);
  }
  for (KVT::View& view : views) {
    KVT::Affine_3 p = view.camera.projection;
    // Makes each camera accept centred points and still give the same pixels. With a row (2, 0, 0,
    // 5) and a centre at x = 10 the last entry becomes 25: the point x = 12 gave 29, and its
    // centred x = 2 gives 29 too.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p(r, 3) += p(r, c) * centre[c];
    view.setProjection(p);
  }

  const int radius = int(8 * a.sampling);
  std::vector<std::deque<RegionWorkItem>> queues(size_t(std::max(a.maxMipmap, 0)) + 1);
  queues[size_t(a.maxMipmap)].push_back({interest, 1.0});
  for (int level = a.maxMipmap; level >= a.minMipmap; --level) {
    FrameGuard frame(work, offset);
    std::cout << "Mipmap " << level << std::endl;
    double progress = 0;
    std::deque<RegionWorkItem>& queue = queues[size_t(level)];
    while (!queue.empty()) {
      // Taken by value, since pop_front destroys the queued element.
      const RegionWorkItem item = queue.front();
      queue.pop_front();
      const bool fits = refiner.prepareRegion(work, a.subdivide, views, pairs, cloud, item.region,
                                              offset, level, radius);
      if (fits) {
        refiner.printSummary(std::cout);
        // A region without facets needs no photos, but it still counts as progress and goes on to
        // the next level.
        if (!refiner.facets.empty()) {
          std::cout << "Loading views... " << std::flush;
          if (!refiner.loadViews()) {
            std::cerr << "Error: Failed to load the views of a region" << std::endl;
            refiner.releaseViews();
            refiner.clearRegion();
            return false;
          }
          std::cout << "OK" << std::endl;
          std::cout << "Evolving mesh" << std::flush;
          refiner.initEvolution();
          for (int i = 0; i < a.iteration; ++i) {
            std::cout << "." << std::flush;
            refiner.evolve(a.smooth);
          }
          refiner.finishEvolution();
          std::cout << " OK" << std::endl;
          refiner.releaseViews();
        }
      }
      refiner.clearRegion();
      if (!fits) {
        std::cout << "The job must be split to fit available GPU memory" << std::endl;
        std::vector<KVT::Point3> points;
        for (auto v = work.vertices_begin(); v != work.vertices_end(); ++v) {
          // The vertices are centred at this point and the region is not, so the offset is taken
          // off before the test.
          const Point p = v->point() - offset;
          const KVT::Point3 q(p.x(), p.y(), p.z());
          if (item.region.contains(q)) points.push_back(q);
        }
        KVT::Region lower, upper;
        // A half that keeps every vertex would be split the same way for ever.
        auto fewer = [&](const KVT::Region& half) {
          // With a single vertex in the region, the half holding it has 1 of 1 and is refused, so
          // the run ends with the error below.
          size_t inside = 0;
          for (const KVT::Point3& q : points) inside += half.contains(q);
          return inside < points.size();
        };
        if (!KVT::splitRegion(item.region, points, 0, true, lower, upper) || !fewer(lower) ||
            !fewer(upper)) {
          std::cerr << "Error: Failed to split ROI" << std::endl;
          return false;
        }
        // Both halves join the end of the same level's queue. The continue skips the progress and
        // the hand-over, which only finished pieces reach.
        queue.push_back({lower, item.fraction / 2});
        queue.push_back({upper, item.fraction / 2});
        continue;
      }
      progress += item.fraction;
      std::cout << "progress=" << int(progress * 100 + 0.5) << "%" << std::endl;
      // The finer level starts from the pieces that fitted here, so it does not repeat these
      // splits.
      if (level > a.minMipmap) queues[size_t(level - 1)].push_back(item);
    }
    if (a.topology) {
      std::cout << "Performing topology changes... " << std::flush;
      Polyhedron_remesher_3<RefinePolyhedron> remesher(work);
      work.delegate(remesher);
      std::cout << "OK" << std::endl;
    }
    frame.leave();
    if (!a.outputPath.empty() &&
        !KVT::savePolyhedron(work, levelFilePath(a.outputPath, level), a.binary, a.doublePrecision))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RefineMeshArguments::check() const {
  if (minMipmap < 0) return "Error: min_mipmap must not be negative";
  if (maxMipmap < 0) return "Error: max_mipmap must not be negative";
  if (maxMipmap > 30) return "Error: max_mipmap must not exceed 30";
  // Written as a negated comparison so that NaN is refused as well.
  if (!(smooth > 0)) return "Error: smooth must be positive";
  if (omp <= 0) return "Error: omp must be positive";
  if (!(sampling > 0) || !std::isfinite(sampling)) return "Error: sampling must be positive";
  if (memory > (UINT64_MAX >> 20)) return "Error: memory is too large";
  if (window < 0) return "Error: window must not be negative";
  if (iteration < 0) return "Error: iteration must not be negative";
  // No level would be refined or written: a run that refines nothing is no success.
  if (minMipmap > maxMipmap) return "Error: min_mipmap must not exceed max_mipmap";
  if (!outputPath.empty())
    if (const auto refusal = KVT::containerFileRefusal(outputPath)) return refusal->line;
  return std::nullopt;
}

std::filesystem::path levelFilePath(const std::filesystem::path& output, int level) {
  return output.parent_path() /
         (output.stem().string() + "_" + std::to_string(level) + output.extension().string());
}

bool refineMesh(const RefineMeshArguments& a) {
  if (a.mesh == nullptr || a.views == nullptr || a.pairs == nullptr ||
      (!a.noVisibility && a.visibility == nullptr))
    return false;
  if (const auto refusal = a.check()) {
    std::cerr << *refusal << std::endl;
    return false;
  }
  const KVT::ScopedOpenMPThreads threads(a.omp);
  KVT::GPUContext& context = KVT::GPUContext::instance();
  if (!context.initialize()) return false;
  if (!context.checkCapabilities()) {
    context.release();
    return false;
  }
  std::cout << "GPU: " << context.renderer() << ", OpenGL Version: " << context.version()
            << std::endl;
  const std::uint64_t budget = gpuBudget(a.memory);

  RefinePolyhedron own;
  // The result goes into a private copy when no output mesh is given, into the input itself when
  // both pointers are equal, and otherwise into the output mesh after the input is copied there.
  RefinePolyhedron* work = a.outputMesh;
  if (work == nullptr) {
    own = *a.mesh;
    work = &own;
  } else if (work != a.mesh) {
    *work = *a.mesh;
  }

  GPURefiner refiner;
  bool done = false;
  try {
    if (!refiner.createRefineShaders(a.window, a.gray, budget)) {
      std::cerr << "Failed to initialize GPU computing" << std::endl;
    } else {
      done = refineLevels(a, refiner, *work);
    }
  } catch (const KVT::GLError&) {
    // Its line is printed; what the GPU holds is released below.
    done = false;
  }
  // Reached after success, failure and GL errors alike. The refiner lets go of its GPU objects
  // first, because deleting them needs the context that is released last.
  refiner.releaseViews();
  refiner.releaseGPU();
  context.release();
  return done;
}

}  // namespace lvx::reconstruction
