// One level of the level-of-detail simplification (weights 1, tolerance 0.5, edge limit 64) of a
// synthetic terrain of a million facets, beside the plain edge collapse (Lindstrom-Turk cost and
// placement) stopped at the edge count ours reached; each side in its own process for its peak
// memory.
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/texture/edge_limit_simplification.h"
#include "reconstruction/texture/export_mesh.h"

namespace {

using Mesh = KVT::ExportMeshPolyhedron;
using Clock = std::chrono::steady_clock;

// The NaN time stands for a child that gave no answer, so the printed time and ratio read nan
// instead of a number that looks measured.
struct Side {
  double seconds = NAN;
  double peakMB = 0;
  double edges = 0;
};

// Runs `work` (which answers its time and the edges left) in a child process.
template <class Work>
Side inChild(const Work& work) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  // A process for each side, because peak memory is counted for a whole process: the mesh of one
  // side would otherwise raise the figure of the other.
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::array<double, 2> answer = work();
    if (write(channel[1], answer.data(), sizeof answer) != sizeof answer) _exit(1);
    // _exit skips the flushing of the standard streams. Text the parent had printed but not yet
    // flushed was copied by the fork and would otherwise come out twice.
    _exit(0);
  }
  // The parent must give up its own write end before it reads. While that stays open, a child that
  // ends without writing would leave the read waiting instead of returning 0 bytes.
  close(channel[1]);
  Side side;
  std::array<double, 2> answer{NAN, 0};
  if (read(channel[0], answer.data(), sizeof answer) == sizeof answer) {
    side.seconds = answer[0];
    side.edges = answer[1];
  }
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  // On Linux ru_maxrss is in kilobytes, and wait4 fills it for this child alone.
  side.peakMB = usage.ru_maxrss / 1024.0;
  return side;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // The fixed seed repeats the same terrain from run to run. The 708 x 708 vertices make 707 * 707
  // * 2 = 999,698 facets.
  std::mt19937 random(1);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  const lvx::testing::MeshLists lists = lvx::testing::gridMesh(
      708,
      [&](double x, double y) { return 3 * std::sin(x / 20) * std::cos(y / 30) + noise(random); },
      1);
  std::printf("%zu vertices, %zu facets\n", lists.points.size(), lists.triangles.size());

  // This side must run first, since its edge count sets where the other stops. Building the mesh
  // is outside the clock; the quadrics are inside, as the cost of a collapse needs them.
  const Side ours = inChild([&] {
    Mesh mesh;
    lvx::testing::buildMesh(mesh, lists);
    const auto start = Clock::now();
    lvx::reconstruction::computeVertexQuadrics(mesh);
    lvx::reconstruction::simplifyWithEdgeLimit(mesh, 0.5, true, 64);
    return std::array<double, 2>{since(start), double(mesh.size_of_halfedges() / 2)};
  });
  const Side reference = inChild([&] {
    Mesh mesh;
    lvx::testing::buildMesh(mesh, lists);
    std::int32_t n = 0;
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->index = n++;
    n = 0;
    for (auto h = mesh.halfedges_begin(); h != mesh.halfedges_end(); ++h) h->index = n++;
    const auto start = Clock::now();
    namespace SMS = CGAL::Surface_mesh_simplification;
    SMS::edge_collapse(mesh, SMS::Count_stop_predicate<Mesh>(std::size_t(ours.edges)),
                       CGAL::parameters::vertex_index_map(KVT::IndexFieldMap<Mesh::Vertex_handle>())
                           .halfedge_index_map(KVT::IndexFieldMap<Mesh::Halfedge_handle>()));
    return std::array<double, 2>{since(start), double(mesh.size_of_halfedges() / 2)};
  });
  std::printf(
      "edge-limit simplification: ours %.2f s, %.0f MB, %.0f edges left; plain edge "
      "collapse %.2f s, %.0f MB, %.0f edges left\n",
      ours.seconds, ours.peakMB, ours.edges, reference.seconds, reference.peakMB, reference.edges);
  std::printf("time ratio %.2f (reach <= 2), peak memory ratio %.2f\n",
              ours.seconds / reference.seconds, ours.peakMB / reference.peakMB);
  return 0;
}
