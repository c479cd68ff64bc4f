// On the dense cloud of the surveyed facade photo set (ExtractCloud at half the photos' size), or,
// when the photo sets are absent, on a synthetic scene of a million points with visibility (a
// wavy terrain seen from above; the side of its grid is the optional argument, 1000 by default):
// the tetrahedralization beside CGAL's own spatially sorted range insertion, the labelling beside
// Boost's Boykov-Kolmogorov maximum flow on an explicit adjacency list of the same capacities
// (same cut cost; each in a child process, so that its memory is its own), and the whole surface
// reconstruction, with peak memory. The explicit graph of a million points takes about 6 GB.
// GCC 12 sees uninitialised reads inside Boost's adjacency-list edge iterator (a false alarm).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <unistd.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "reconstruction/core/thread_pool.h"
#include "reconstruction/dense/globalmesh/facade_testing.h"
#include "reconstruction/dense/globalmesh/fused_facade_testing.h"
#include "reconstruction/dense/globalmesh/mincut_labeler.h"
#include "reconstruction/dense/globalmesh/surface_reconstruction.h"
#include "reconstruction/dense/globalmesh/visibility.h"
#include "testing/capture.h"
#include "testing/child_measure.h"
#include "testing/measured_run.h"
#include "testing/surveyed_view.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using lvx::reconstruction::GlobalMeshTriangulation;
using Tr = GlobalMeshTriangulation;
using Labeler = lvx::reconstruction::Triangulation_mincut_labeler_3<Tr>;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The process's processor time: for the single-threaded steps, the figure that the load of a
// shared machine changes least.
double cpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall and processor time since a start.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = cpuSeconds();
  double wallSeconds() const { return seconds(wall); }
  double cpuSecondsSince() const { return cpuSeconds() - cpu; }
};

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

// The facade's dense cloud inside its box, with the views that see it; nothing when ExtractCloud
// fails (with its message).
std::optional<Scene> facade(const lvx::testing::SurveyedBlock& block,
                            const std::filesystem::path& dir) {
  lvx::testing::FusedFacade fused = lvx::testing::fusedFacade(block, dir, 1);
  if (fused.code != 0) {
    std::printf("Error: ExtractCloud failed\n%s%s", fused.printed.out.c_str(),
                fused.printed.err.c_str());
    return std::nullopt;
  }
  Scene s;
  for (std::size_t i = 0; i < block.surveys.size(); ++i)
    s.views.insert(lvx::testing::surveyedView(int(i), block.surveys[i]));
  s.tracks = lvx::testing::inFacadeBox(fused.tracks);
  return s;
}

// What a labelling child sends back: the cut's cost, the wall and processor times of the whole
// labelling (the reference builds its graph first) and of the flow alone, and its resident memory
// when it began.
struct LabellingFigures {
  double cost = 0;
  double seconds = 0, cpu = 0;
  double flowSeconds = 0, flowCpu = 0;
  double startMB = 0;
};

// The labelling run in a child process: its figures and the child's time and peak.
struct LabellingRun {
  LabellingFigures figures;
  lvx::testing::ChildMeasure measure;
};

LabellingRun runLabelling(const std::function<LabellingFigures()>& work) {
  int channel[2];
  LabellingRun run;
  if (::pipe(channel) != 0) return run;
  run.measure = lvx::testing::measureInChild([&] {
    const double startMB = lvx::testing::residentMB(::getpid(), false).value_or(0);
    LabellingFigures figures = work();
    figures.startMB = startMB;
    return ::write(channel[1], &figures, sizeof figures) == sizeof figures;
  });
  if (::read(channel[0], &run.figures, sizeof run.figures) != sizeof run.figures)
    run.measure.seconds = -1;
  ::close(channel[0]);
  ::close(channel[1]);
  return run;
}

// The cost of the cut that puts the cells `inside` on the source side, in double precision, from
// the labeler's capacities.
template <class Inside>
double cutCost(const Labeler& labeler, Inside inside) {
  double cost = 0;
  for (std::int32_t c = 0; c < labeler.cell_count(); ++c) {
    const auto& r = labeler.record(c);
    if (inside(c)) {
      cost += std::max(r.w, 0.0f);
      for (int i = 0; i < 4; ++i)
        if (!inside(r.cell->neighbor(i)->info())) cost += r.facet[i];
    } else {
      cost += std::max(-r.w, 0.0f);
    }
  }
  return cost;
}

// Boost's maximum flow on an explicit adjacency list of the labeler's capacities.
LabellingFigures referenceLabelling(const Labeler& labeler) {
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
  const Stopwatch whole;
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
  const Stopwatch flow;
  boost::boykov_kolmogorov_max_flow(graph, 0, 1);
  LabellingFigures figures;
  figures.flowSeconds = flow.wallSeconds();
  figures.flowCpu = flow.cpuSecondsSince();
  figures.seconds = whole.wallSeconds();
  figures.cpu = whole.cpuSecondsSince();
  const auto color = get(boost::vertex_color, graph);
  figures.cost = cutCost(labeler, [&](std::int32_t c) {
    return get(color, std::size_t(c) + 2) == boost::black_color;
  });
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (side < 10) {
    std::fprintf(stderr, "usage: %s [points per side of the terrain, at least 10]\n", argv[0]);
    return 1;
  }
  const lvx::testing::TempDir dir;
  const auto block = lvx::testing::orthonormalHerzJesusBlock();
  std::optional<Scene> chosen = block ? facade(*block, dir.path()) : terrain(side);
  if (!chosen) return 1;
  const Scene& scene = *chosen;
  std::printf("%s: %zu points, load %.1f\n",
              block ? "dense cloud of the surveyed facade photo set" : "synthetic terrain",
              scene.tracks.size(), lvx::testing::loadAverage());
  KVT::Region everywhere;
  everywhere.kind = KVT::Region::Full;

  // The whole reconstruction first, in a child: its peak is the scene's and its own.
  const lvx::testing::ChildMeasure whole = lvx::testing::measureInChild([&] {
    GlobalMeshAPI::Polyhedron mesh;
    KVT::VertexTrackMap trackOf;
    lvx::reconstruction::SurfaceReconstructionOptions options;
    options.threads = 8;
    {
      lvx::testing::RedirectedStream quiet(std::cout);
      lvx::reconstruction::reconstructSurface(scene.views, scene.tracks, everywhere, options, mesh,
                                              trackOf);
    }
    std::printf("surface reconstruction (8 threads): %zu facets\n", mesh.size_of_facets());
    return mesh.size_of_facets() > 0;
  });
  std::printf("surface reconstruction (8 threads): %.2f s, peak %.0f MB\n", whole.seconds,
              whole.peakKiB / 1024.0);

  // Tetrahedralization: the tool's (range insertion with ids, then the last-track naming) beside
  // the plain range insertion of the points; three runs of each in turn, so that a change of the
  // machine's load reaches both sides, and their medians. The last of ours is kept.
  std::vector<Tr::Point> plain;
  for (const KVT::Track& t : scene.tracks)
    plain.emplace_back(t.position[0], t.position[1], t.position[2]);
  std::vector<double> referenceTimes, ourTimes, referenceCpu, ourCpu;
  Tr tr;
  std::vector<Tr::Vertex_handle> vertexOf;
  for (int run = 0; run < 3; ++run) {
    {
      const Stopwatch watch;
      Tr reference;
      reference.insert(plain.begin(), plain.end());
      referenceTimes.push_back(watch.wallSeconds());
      referenceCpu.push_back(watch.cpuSecondsSince());
    }
    Tr discarded;
    Tr& target = run == 2 ? tr : discarded;
    const Stopwatch watch;
    vertexOf = lvx::reconstruction::tetrahedralize(scene.tracks, everywhere, target);
    ourTimes.push_back(watch.wallSeconds());
    ourCpu.push_back(watch.cpuSecondsSince());
  }
  for (auto* times : {&referenceTimes, &ourTimes, &referenceCpu, &ourCpu})
    std::sort(times->begin(), times->end());
  std::printf(
      "tetrahedralization (medians of 3): ours %.2f s (processor %.2f s), reference %.2f s "
      "(processor %.2f s), ratio %.2f (reach <= 1.3), processor %.2f\n",
      ourTimes[1], ourCpu[1], referenceTimes[1], referenceCpu[1], ourTimes[1] / referenceTimes[1],
      ourCpu[1] / referenceCpu[1]);

  // Labelling: weights from the visibility of every track, then both maximum flows.
  Labeler labeler(tr);
  labeler.init();
  for (auto f = tr.finite_facets_begin(); f != tr.finite_facets_end(); ++f) {
    labeler.facet_weight(f->first, f->second) += 0.1f;
    labeler.opposite_facet_weight(f->first, f->second) += 0.1f;
  }
  {
    std::mutex trMutex, weightsMutex;
    lvx::reconstruction::ThreadPool pool(8);
    for (std::size_t i = 0; i < scene.tracks.size(); ++i) {
      pool.schedule([&, i] {
        lvx::reconstruction::addTrackVisibility(scene.tracks[i], vertexOf[i], scene.views, tr,
                                                trMutex, labeler, weightsMutex);
      });
      if (i % 10000 == 9999) pool.waitUntilAtMost(5000);
    }
  }
  std::printf("%d cells\n", labeler.cell_count());
  const LabellingRun reference = runLabelling([&] { return referenceLabelling(labeler); });
  const LabellingRun ours = runLabelling([&] {
    const Stopwatch flow;
    labeler.compute_labels();
    LabellingFigures figures;
    figures.seconds = figures.flowSeconds = flow.wallSeconds();
    figures.cpu = figures.flowCpu = flow.cpuSecondsSince();
    figures.cost =
        cutCost(labeler, [&](std::int32_t c) { return labeler.is_inside(labeler.record(c).cell); });
    return figures;
  });
  if (reference.measure.seconds < 0 || ours.measure.seconds < 0) {
    std::printf("labelling failed\n");
    return 1;
  }
  // Our graph is the records and labels, allocated with the labeler before the child began.
  const double records =
      double(labeler.cell_count()) *
      (sizeof(Labeler::Labeler_cell_record) + sizeof(Labeler::Labeler_flow_record) +
       sizeof(boost::default_color_type)) /
      (1024.0 * 1024.0);
  const double ourMemory = records + (ours.measure.peakKiB / 1024.0 - ours.figures.startMB);
  const double referenceMemory = reference.measure.peakKiB / 1024.0 - reference.figures.startMB;
  const LabellingFigures& o = ours.figures;
  const LabellingFigures& r = reference.figures;
  std::printf(
      "labelling: ours %.2f s (processor %.2f s), reference %.2f s (processor %.2f s; maximum flow "
      "alone %.2f s, processor %.2f s)\n"
      "labelling time ratio %.2f (reach <= 1.5), processor %.2f; against the flow alone %.2f, "
      "processor %.2f\n",
      o.seconds, o.cpu, r.seconds, r.cpu, r.flowSeconds, r.flowCpu, o.seconds / r.seconds,
      o.cpu / r.cpu, o.seconds / r.flowSeconds, o.cpu / r.flowCpu);
  std::printf("cut cost ours %.9g, reference %.9g (%s)\n", o.cost, r.cost,
              std::abs(o.cost - r.cost) <= 1e-6 * r.cost ? "same" : "DIFFERENT");
  std::printf("labelling memory: ours %.0f MB, reference %.0f MB, ratio %.2f (reach <= 0.5)\n",
              ourMemory, referenceMemory, ourMemory / referenceMemory);
  std::printf("load %.1f\n", lvx::testing::loadAverage());

  return 0;
}
