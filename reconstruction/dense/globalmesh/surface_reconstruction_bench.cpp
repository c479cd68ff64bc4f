// On a synthetic scene of 90 000 points with visibility (a wavy terrain seen from above):
// the tetrahedralization beside CGAL's own spatially sorted range insertion, the labelling
// beside Boost's Boykov-Kolmogorov maximum flow on an explicit adjacency list of the same
// capacities (same cut cost), and the whole surface reconstruction, with peak memory.
// GCC 12 sees uninitialised reads inside Boost's adjacency-list edge iterator (a false alarm).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <sys/resource.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "reconstruction/dense/globalmesh/mincut_labeler.h"
#include "reconstruction/dense/globalmesh/surface_reconstruction.h"
#include "reconstruction/dense/globalmesh/visibility.h"
#include "testing/capture.h"

namespace {

// Points per side of the terrain: a larger scene than this needs more memory than a shared machine
// should give a benchmark (the explicit graph of the reference alone takes gigabytes).
constexpr int kSide = 300;

using Clock = std::chrono::steady_clock;
using lvx::reconstruction::GlobalMeshTriangulation;
using Tr = GlobalMeshTriangulation;
using Labeler = lvx::reconstruction::Triangulation_mincut_labeler_3<Tr>;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double peakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

struct Scene {
  KVT::Views views;
  KVT::Tracks tracks;
};

Scene terrain(int side) {
  Scene s;
  for (int c = 0; c < 9; ++c) {
    KVT::View v;
    v.id = c;
    v.camera.center = {side * (0.2 + 0.3 * (c % 3)), side * (0.2 + 0.3 * (c / 3)), side * 0.5};
    s.views.insert(v);
  }
  std::mt19937 random(1);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      KVT::Track t;
      const double x = i + jitter(random), y = j + jitter(random);
      t.position = {x, y, 3 * std::sin(x / 40) * std::cos(y / 55)};
      t.normal = {0, 0, 1};
      t.accuracy = 0.05f;
      t.sampling = 1;
      for (int c = 0; c < 9; ++c)
        if (random() % 3 == 0) t.visibility.push_back(c);
      if (t.visibility.empty()) t.visibility.push_back(4);
      s.tracks.push_back(t);
    }
  return s;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const Scene scene = terrain(kSide);
  std::printf("%zu points\n", scene.tracks.size());
  std::vector<std::pair<Tr::Point, std::int32_t>> points;
  for (std::size_t i = 0; i < scene.tracks.size(); ++i) {
    const auto& p = scene.tracks[i].position;
    points.emplace_back(Tr::Point(p[0], p[1], p[2]), std::int32_t(i));
  }
  // Tetrahedralization: ours (range insertion with ids, then the last-track naming) beside the
  // plain range insertion of the points.
  auto start = Clock::now();
  Tr reference;
  {
    std::vector<Tr::Point> plain;
    for (const auto& [p, id] : points) plain.push_back(p);
    reference.insert(plain.begin(), plain.end());
  }
  const double referenceTime = seconds(start);
  start = Clock::now();
  Tr tr;
  tr.insert(points.begin(), points.end());
  const double ourTime = seconds(start);
  std::printf("tetrahedralization: ours %.2f s, reference %.2f s, ratio %.2f (reach <= 1.3)\n",
              ourTime, referenceTime, ourTime / referenceTime);

  // Labelling: weights from the visibility of every track, then both maximum flows.
  Labeler labeler(tr);
  labeler.init();
  std::mutex trMutex, weightsMutex;
  for (auto f = tr.finite_facets_begin(); f != tr.finite_facets_end(); ++f) {
    labeler.facet_weight(f->first, f->second) += 0.1f;
    labeler.opposite_facet_weight(f->first, f->second) += 0.1f;
  }
  for (const KVT::Track& t : scene.tracks)
    lvx::reconstruction::addTrackVisibility(t, Tr::Vertex_handle(), scene.views, tr, trMutex,
                                            labeler, weightsMutex);
  using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
  using Graph = boost::adjacency_list<
      boost::vecS, boost::vecS, boost::directedS,
      boost::property<boost::vertex_index_t, long,
                      boost::property<boost::vertex_color_t, boost::default_color_type,
                                      boost::property<boost::vertex_distance_t, long,
                                                      boost::property<boost::vertex_predecessor_t,
                                                                      Traits::edge_descriptor>>>>,
      boost::property<
          boost::edge_capacity_t, float,
          boost::property<boost::edge_residual_capacity_t, float,
                          boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;
  const double beforeGraph = peakMB();
  start = Clock::now();
  Graph graph(std::size_t(labeler.cell_count()) + 2);
  auto capacity = get(boost::edge_capacity, graph);
  auto reverse = get(boost::edge_reverse, graph);
  const auto addPair = [&](long u, long v, float forward, float backward) {
    const auto e = add_edge(std::size_t(u), std::size_t(v), graph).first;
    const auto r = add_edge(std::size_t(v), std::size_t(u), graph).first;
    capacity[e] = forward;
    capacity[r] = backward;
    reverse[e] = r;
    reverse[r] = e;
  };
  for (std::int32_t c = 0; c < labeler.cell_count(); ++c) {
    const auto& r = labeler.record(c);
    addPair(c + 2, 1, std::max(r.w, 0.0f), 0);
    addPair(0, c + 2, std::max(-r.w, 0.0f), 0);
    for (int i = 0; i < 4; ++i) {
      const auto n = r.cell->neighbor(i);
      if (n->info() > c)
        addPair(c + 2, n->info() + 2, r.facet[i],
                labeler.record(n->info()).facet[n->index(r.cell)]);
    }
  }
  const float referenceFlow = boost::boykov_kolmogorov_max_flow(graph, 0, 1);
  const double referenceLabel = seconds(start);
  const double referenceMemory = peakMB() - beforeGraph;
  graph = Graph();
  start = Clock::now();
  const float flow = labeler.compute_labels();
  const double ourLabel = seconds(start);
  // Our graph is the records and labels themselves, allocated with the labeler.
  const double ourMemory =
      double(labeler.cell_count()) *
      (sizeof(Labeler::Labeler_cell_record) + sizeof(boost::default_color_type)) /
      (1024.0 * 1024.0);
  std::printf(
      "labelling: ours %.2f s (flow %.6g), reference %.2f s (flow %.6g), time ratio %.2f "
      "(reach <= 1.5); graph memory ours %.0f MB, reference %.0f MB (reach <= 0.5)\n",
      ourLabel, flow, referenceLabel, referenceFlow, ourLabel / referenceLabel, ourMemory,
      referenceMemory);

  // The whole reconstruction.
  KVT::Region everywhere;
  everywhere.kind = KVT::Region::Full;
  GlobalMeshAPI::Polyhedron mesh;
  KVT::VertexTrackMap trackOf;
  lvx::reconstruction::SurfaceReconstructionOptions options;
  options.threads = 8;
  start = Clock::now();
  {
    lvx::testing::RedirectedStream quiet(std::cout);
    lvx::reconstruction::reconstructSurface(scene.views, scene.tracks, everywhere, options, mesh,
                                            trackOf);
  }
  std::printf("surface reconstruction (8 threads): %.2f s, %zu facets, peak %.0f MB\n",
              seconds(start), mesh.size_of_facets(), peakMB());
  return 0;
}
