// The GlobalMesh tool beside the reference surface reconstruction (OpenMVS's ReconstructMesh, in
// $OPENMVS_BIN or ~/.cache/lvx-references/openmvs/bin; skipped with a message when absent) on
// the same points, visibility and cameras, handed to the reference as a text SfM workspace: the
// dense cloud of the surveyed facade photo set (ExtractCloud at half the photos' size, the
// reference's own dense matching size), and a synthetic terrain of a million points (the side of
// its grid is the optional argument, 1000 by default). Both run as child processes on the same
// thread count; prints wall time, peak memory and the median distance of the points to each
// surface, with their ratios and the machine's load.

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/thread_count.h"
#include "core/tool_launcher.h"
#include "data/image_file.h"
#include "reconstruction/dense/globalmesh/facade_testing.h"
#include "reconstruction/dense/globalmesh/fused_facade_testing.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "testing/capture.h"
#include "testing/ground_truth.h"
#include "testing/measured_run.h"
#include "testing/openmvs_reference.h"
#include "testing/reference_ply.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Kernel = KVT::PolyhedronKernel;
using Triangle = Kernel::Triangle_3;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<
    Kernel, CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::iterator>>>;

std::vector<Triangle> ourTriangles(const fs::path& file) {
  GlobalMeshAPI::Polyhedron mesh;
  std::vector<Triangle> triangles;
  if (!lvx::testing::capture([&] { return KVT::loadPolyhedron(mesh, file); }).ok) return triangles;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    triangles.emplace_back(h->vertex()->point(), h->next()->vertex()->point(),
                           h->next()->next()->vertex()->point());
  }
  return triangles;
}

double medianDistance(std::vector<Triangle> triangles, const KVT::Tracks& tracks) {
  if (triangles.empty()) return NAN;
  Tree tree(triangles.begin(), triangles.end());
  tree.accelerate_distance_queries();
  std::vector<double> d;
  for (const KVT::Track& t : tracks)
    d.push_back(std::sqrt(
        tree.squared_distance(Kernel::Point_3(t.position[0], t.position[1], t.position[2]))));
  std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
  return d[d.size() / 2];
}

// A terrain of side x side points one metre apart, heights a wave and a little noise, seen from
// above by nine cameras on a grid (2000 x 1500 pixels, focal 1000, 400 m up), each point by the
// cameras that see it.
void syntheticTerrain(int side, std::vector<lvx::testing::SurveyedCamera>& cams,
                      KVT::Tracks& tracks) {
  for (int c = 0; c < 9; ++c) {
    lvx::testing::SurveyedCamera camera;
    camera.photo = "view" + std::to_string(c) + ".jpg";
    camera.K = {{{1000, 0, 999.5}, {0, 1000, 749.5}, {0, 0, 1}}};
    camera.R = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};  // columns: the camera's axes, z down
    camera.C = {side * (0.2 + 0.3 * (c % 3)), side * (0.2 + 0.3 * (c / 3)), 400};
    camera.width = 2000;
    camera.height = 1500;
    cams.push_back(camera);
  }
  std::mt19937 random(1);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      KVT::Track t;
      const double x = i + jitter(random), y = j + jitter(random);
      t.position = {x, y, 3 * std::sin(x / 40) * std::cos(y / 55) + 0.02 * jitter(random)};
      t.accuracy = 0.05f;
      for (int c = 0; c < 9; ++c) {
        const auto p = lvx::testing::surveyedProjection(
            cams[std::size_t(c)], {t.position[0], t.position[1], t.position[2]});
        if (p.depth > 0 && p.u >= 0 && p.v >= 0 && p.u <= 1999 && p.v <= 1499)
          t.visibility.push_back(c);
      }
      if (!t.visibility.empty()) tracks.push_back(t);
    }
}

// Runs both sides on the scene in `dir` and prints their figures and ratios; false when a run
// fails.
bool compare(const fs::path& dir, const fs::path& images,
             const std::vector<lvx::testing::SurveyedCamera>& cameras, const KVT::Tracks& tracks,
             int threads) {
  KVT::Views views;
  for (std::size_t i = 0; i < cameras.size(); ++i)
    views.insert(lvx::testing::surveyedView(int(i), cameras[i]));
  KVT::Tracks::SaveOptions options;
  options.weight = options.accuracy = options.sampling = options.normals = options.visibility =
      true;
  options.binary = true;
  if (!lvx::testing::capture([&] {
         return views.save(dir / "views.bin") && tracks.save(dir / "dense.kvt", options);
       }).ok)
    return false;
  std::printf("%zu points seen by %zu views, %d threads, load %.1f\n", tracks.size(),
              cameras.size(), threads, lvx::testing::loadAverage());
  const lvx::testing::MeasuredRun ours =
      lvx::testing::runMeasured({fs::read_symlink("/proc/self/exe").string(), "--ours",
                                 dir.string(), std::to_string(threads)},
                                dir, dir / "ours.log");
  const std::vector<Triangle> ourMesh = ourTriangles(dir / "global.kvt");
  const double ourDistance = medianDistance(ourMesh, tracks);
  std::printf("ours:      exit %d, %.2f s, peak %.0f MB, %zu triangles, median distance %.5f m\n",
              ours.exitCode, ours.seconds, ours.peakMB, ourMesh.size(), ourDistance);
  const auto reference = lvx::testing::openMvsFolder({"InterfaceCOLMAP", "ReconstructMesh"});
  if (!reference) {
    std::printf("reference skipped: ReconstructMesh not found (set OPENMVS_BIN)\n");
    return ours.exitCode == 0;
  }
  const fs::path ws = dir / "reference";
  std::error_code linked;
  fs::create_directories(ws);
  fs::create_symlink(images, ws / "images", linked);
  if (linked || !lvx::testing::writeColmapModel(views, &tracks, ws)) {
    std::printf("Error: cannot write the reference's workspace in %s\n", ws.c_str());
    return false;
  }
  const lvx::testing::MeasuredRun import = lvx::testing::runMeasured(
      {(*reference / "InterfaceCOLMAP").string(), "-w", ws.string(), "-i", ws.string(), "-o",
       (ws / "scene.mvs").string(), "--image-folder", (ws / "images").string(), "-v", "0"},
      ws, dir / "import.log");
  if (import.exitCode != 0) {
    lvx::testing::printLogEnd("reference import failed", dir / "import.log");
    return false;
  }
  const lvx::testing::MeasuredRun theirs =
      lvx::testing::runMeasured({(*reference / "ReconstructMesh").string(), "-w", ws.string(), "-i",
                                 (ws / "scene.mvs").string(), "-o", (ws / "mesh.ply").string(),
                                 "--max-threads", std::to_string(threads), "-v", "0"},
                                ws, dir / "reference.log");
  if (theirs.exitCode != 0) lvx::testing::printLogEnd("reference failed", dir / "reference.log");
  const std::vector<Triangle> theirMesh = lvx::testing::readPlyTriangles<Kernel>(ws / "mesh.ply");
  const double theirDistance = medianDistance(theirMesh, tracks);
  std::printf("reference: exit %d, %.2f s, peak %.0f MB, %zu triangles, median distance %.5f m\n",
              theirs.exitCode, theirs.seconds, theirs.peakMB, theirMesh.size(), theirDistance);
  std::printf(
      "ratios (ours / reference): time %.2f (reach 1.5), peak memory %.2f (reach 1.5), "
      "median distance %.2f (reach 1.2)\n",
      ours.seconds / theirs.seconds, ours.peakMB / theirs.peakMB, ourDistance / theirDistance);
  std::printf("load %.1f\n", lvx::testing::loadAverage());
  return ours.exitCode == 0 && theirs.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  // The child that runs our tool, so that its peak memory is its own.
  if (argc == 4 && std::string(argv[1]) == "--ours") {
    const int code =
        KVT::runToolInProcess(GlobalMeshAPI::GlobalMesh, {"GlobalMesh", "--omp", argv[3]}, argv[2],
                              {}, false, true, false);
    return code;
  }
  const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (side < 10) {
    std::fprintf(stderr, "usage: %s [points per side of the terrain, at least 10]\n", argv[0]);
    return 1;
  }
  const int threads = KVT::getMaxThreads();
  bool ok = true;
  const auto block = lvx::testing::orthonormalHerzJesusBlock();
  if (!block) {
    std::printf("facade skipped: the shared photo sets (../shared/datasets) are absent\n");
  } else {
    std::printf("dense cloud of the surveyed facade photo set:\n");
    lvx::testing::TempDir dir;
    lvx::testing::FusedFacade fused = lvx::testing::fusedFacade(*block, dir.path(), 1);
    if (fused.code != 0) {
      std::printf("Error: ExtractCloud failed\n%s%s", fused.printed.out.c_str(),
                  fused.printed.err.c_str());
      return 1;
    }
    const KVT::Tracks tracks = lvx::testing::inFacadeBox(fused.tracks);
    ok = compare(dir.path(), block->folder / "images", block->surveys, tracks, threads) && ok;
  }
  // A larger scene; the reference reads the size of each photo, so blank ones stand in.
  std::printf("synthetic terrain:\n");
  lvx::testing::TempDir dir;
  std::vector<lvx::testing::SurveyedCamera> cameras;
  KVT::Tracks tracks;
  syntheticTerrain(side, cameras, tracks);
  fs::create_directories(dir / "photos");
  const KVT::RgbImage blank(cameras.front().width, cameras.front().height);
  for (const auto& camera : cameras)
    if (!KVT::saveImage(blank, dir / "photos" / camera.photo, 50)) return 1;
  ok = compare(dir.path(), dir / "photos", cameras, tracks, threads) && ok;
  return ok ? 0 : 1;
}
