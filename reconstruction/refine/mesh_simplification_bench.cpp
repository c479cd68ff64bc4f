// Simplification of a terrain of a million facets with per-vertex accuracy, beside the reference
// edge collapse (Lindstrom-Turk cost and placement, stopped at the edge count ours reached), each
// in its own process for its peak memory; then the distance of each result to the input. Also
// the load and save of the same mesh beside plain binary PLY reading and writing.
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/boost/graph/IO/PLY.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "reconstruction/refine/mesh_simplification.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/refine/surface_distance_testing.h"
#include "reconstruction/refine/terrain_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using SimplifyMeshAPI::Polyhedron;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Side {
  double seconds = 0;
  double peakMB = 0;
};

// Runs `work` (which answers its time in seconds) in a child process; its peak resident size.
template <class Work>
Side inChild(const Work& work) {
  // The pipe carries a single double, the child's time, because nothing the child writes to its
  // own memory reaches the parent.
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const double time = work();
    if (write(channel[1], &time, sizeof time) != sizeof time) _exit(1);
    // Leaves without flushing the stdio buffers copied by fork; a normal exit could print the
    // parent's pending report lines a second time.
    _exit(0);
  }
  // The parent must drop its write end before reading. Otherwise a child that dies without writing
  // would leave the read waiting forever instead of meeting the end of the pipe.
  close(channel[1]);
  Side side;
  if (read(channel[0], &side.seconds, sizeof side.seconds) != sizeof side.seconds)
    side.seconds = NAN;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  // Takes the usage of this one child, so the peak of one run is not mixed with that of the other.
  wait4(child, &status, 0, &usage);
  // Linux gives ru_maxrss in kilobytes, so 2048 becomes 2 MB.
  side.peakMB = usage.ru_maxrss / 1024.0;
  return side;
}

// The photo terrain, or a synthetic one of the same size when the photo sets are absent.
lvx::testing::MeshLists terrain() {
  // The product of sine and cosine lies in -1 to 1, so the accuracy runs from 0.05 to 0.15 across
  // the terrain.
  const auto accuracy = [](double x, double y) {
    return float(0.05 + 0.1 * (0.5 + 0.5 * std::sin(x / 50) * std::cos(y / 70)));
  };
  if (auto photo = lvx::testing::photoTerrain(708, 10, accuracy)) return *photo;
  std::cout << "photo sets absent: a synthetic terrain instead\n";
  // The fixed seed gives the same noise, and so the same fallback terrain, on each run.
  std::mt19937 random(1);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  lvx::testing::MeshLists lists = lvx::testing::gridMesh(
      708,
      [&](double x, double y) { return 3 * std::sin(x / 20) * std::cos(y / 30) + noise(random); },
      0);
  // The grid is built with the one accuracy 0 for the whole mesh; the varying accuracy is filled
  // in here, vertex by vertex.
  for (std::size_t i = 0; i < lists.points.size(); ++i)
    lists.accuracy[i] = accuracy(lists.points[i][0], lists.points[i][1]);
  return lists;
}

}  // namespace

int main() {
  lvx::testing::TempDir dir;
  const auto lists = terrain();
  const auto input = dir / "input.kvt";
  const auto ours = dir / "ours.kvt";
  const auto reference = dir / "reference.kvt";
  {
    // This scope ends the mesh's life before the forks, since a child starts out with a copy of
    // whatever the parent still holds.
    Polyhedron mesh;
    lvx::testing::buildMesh(mesh, lists);
    lvx::testing::RedirectedStream quiet(std::cout);
    if (!KVT::savePolyhedron(mesh, input, true, true)) return 1;
  }
  std::cout << lists.points.size() << " vertices, " << lists.triangles.size() << " facets\n";

  const auto load = [&](const std::filesystem::path& path) {
    Polyhedron mesh;
    lvx::testing::RedirectedStream quiet(std::cout);
    KVT::loadPolyhedron(mesh, path);
    return mesh;
  };
  // The simplified mesh comes back through the file, as the child's memory is gone when it exits.
  // The clock leaves out the load and save, while the peak memory includes both.
  const Side our = inChild([&] {
    Polyhedron mesh = load(input);
    const auto start = Clock::now();
    KVT::computeVertexQuadrics(mesh);
    // Needs the quadrics computed just above. At accuracy 0.05 the tolerance is 0.025 and the
    // longest new edge 6.4; at 0.15 they are 0.075 and 19.2.
    KVT::simplifyPolyhedron(mesh, 0.5, true, 256 * 0.5);
    const double time = seconds(start);
    lvx::testing::RedirectedStream quiet(std::cout);
    KVT::savePolyhedron(mesh, ours, true, true);
    return time;
  });
  const Polyhedron ourMesh = load(ours);
  // Each edge is a pair of halfedges. The reference run takes this count as its stop, so it can
  // start only after our result has been loaded back.
  const std::size_t edges = ourMesh.size_of_halfedges() / 2;
  const Side theirs = inChild([&] {
    Polyhedron mesh = load(input);
    // The index maps passed below read these fields, so they must number vertices and halfedges
    // from 0 without gaps. simplifyPolyhedron does this itself, but is not called on this side.
    std::int32_t n = 0;
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->index = n++;
    n = 0;
    for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h) h->index = n++;
    const auto start = Clock::now();
    namespace SMS = CGAL::Surface_mesh_simplification;
    SMS::edge_collapse(
        mesh, SMS::Count_stop_predicate<Polyhedron>(edges),
        CGAL::parameters::vertex_index_map(KVT::IndexFieldMap<Polyhedron::Vertex_handle>())
            .halfedge_index_map(KVT::IndexFieldMap<Polyhedron::Halfedge_handle>()));
    const double time = seconds(start);
    lvx::testing::RedirectedStream quiet(std::cout);
    KVT::savePolyhedron(mesh, reference, true, true);
    return time;
  });
  const Polyhedron theirMesh = load(reference);
  const Polyhedron inputMesh = load(input);

  namespace PMP = CGAL::Polygon_mesh_processing;
  // The distance is approximate because it is taken at sample points, two per unit of area on each
  // surface; being symmetric, it is the larger of the two directions.
  const auto hausdorff = [&](const Polyhedron& mesh) {
    const auto sampling = CGAL::parameters::number_of_points_per_area_unit(2);
    return PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(mesh, inputMesh,
                                                                               sampling, sampling);
  };
  const double ourHausdorff = hausdorff(ourMesh);
  const double theirHausdorff = hausdorff(theirMesh);
  const auto ourDistance = lvx::testing::twoSidedDistance(inputMesh, ourMesh, 1);
  const auto theirDistance = lvx::testing::twoSidedDistance(inputMesh, theirMesh, 1);
  std::printf(
      "simplification: ours %.2f s, %.0f MB, %zu facets; reference %.2f s, %.0f MB, %zu "
      "facets\n",
      our.seconds, our.peakMB, ourMesh.size_of_facets(), theirs.seconds, theirs.peakMB,
      theirMesh.size_of_facets());
  // A child that sent no time leaves NAN in its side, which makes this ratio print as nan rather
  // than as a plausible speed.
  std::printf("time ratio %.2f (reach <= 1.5), peak memory ratio %.2f\n",
              our.seconds / theirs.seconds, our.peakMB / theirs.peakMB);
  std::printf("Hausdorff: ours %.4f, reference %.4f, ratio %.2f (reach <= 1.25)\n", ourHausdorff,
              theirHausdorff, ourHausdorff / theirHausdorff);
  std::printf("mean distance: ours %.5f, reference %.5f, ratio %.2f (reach <= 1)\n",
              ourDistance.mean, theirDistance.mean, ourDistance.mean / theirDistance.mean);

  // Load and save of the input mesh beside plain binary PLY.
  const auto plain = (dir / "plain.ply").string();
  const auto saveStart = Clock::now();
  {
    lvx::testing::RedirectedStream quiet(std::cout);
    KVT::savePolyhedron(inputMesh, dir / "saved.kvt", true, true);
  }
  const double ourSave = seconds(saveStart);
  const auto loadStart = Clock::now();
  const Polyhedron reloaded = load(dir / "saved.kvt");
  const double ourLoad = seconds(loadStart);
  const auto plainSaveStart = Clock::now();
  {
    std::ofstream out(plain, std::ios::binary);
    // CGAL writes PLY as text unless the stream itself is set to binary, whatever flag the file
    // was opened with.
    CGAL::IO::set_binary_mode(out);
    CGAL::IO::write_PLY(out, inputMesh);
  }
  const double plainSave = seconds(plainSaveStart);
  const auto plainLoadStart = Clock::now();
  // The plain load also ends in a Polyhedron, so both load times include building the halfedge
  // structure. The facet counts printed below show whether both came back whole.
  Polyhedron plainMesh;
  {
    std::ifstream in(plain, std::ios::binary);
    CGAL::IO::set_binary_mode(in);
    CGAL::IO::read_PLY(in, plainMesh);
  }
  const double plainLoad = seconds(plainLoadStart);
  std::printf(
      "save: ours %.2f s, plain %.2f s, ratio %.2f; load: ours %.2f s (%zu facets), plain "
      "%.2f s (%zu facets), ratio %.2f (reach <= 1.5)\n",
      ourSave, plainSave, ourSave / plainSave, ourLoad, reloaded.size_of_facets(), plainLoad,
      plainMesh.size_of_facets(), ourLoad / plainLoad);
  // The reach figures are printed for the reader and not checked: the status is 0 whatever the
  // ratios.
  return 0;
}
