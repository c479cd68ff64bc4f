// Track clustering and coverage pair selection on synthetic scenes: 500 views on a ring around
// a cloud of tracks, each track seen by the views within a few degrees of its direction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "data/pair_selection.h"
#include "data/track_clustering.h"

namespace {

constexpr int kViews = 500;

KVT::Views ringOfViews() {
  KVT::Views views;
  for (int k = 0; k < kViews; ++k) {
    const double a = 2 * M_PI * k / kViews;
    const KVT::Vec3 c{100 * std::cos(a), 100 * std::sin(a), 0};
    // Looking at the ring's centre.
    const KVT::Vec3 z{-std::cos(a), -std::sin(a), 0};
    const KVT::Vec3 x{std::sin(a), -std::cos(a), 0};
    const KVT::Vec3 y{0, 0, 1};
    const KVT::Matrix_3 r =
        KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
    const KVT::Vec3 t = r * c;
    KVT::View v;
    v.id = k;
    v.imageRectangle = KVT::Box2i(0, 0, 999, 999);
    v.setProjection(KVT::Affine_3(r, {-t[0], -t[1], -t[2]}));
    views.insert(v);
  }
  return views;
}

// Tracks in an annulus of radius 20 to 30, each seen by the views within 4 degrees of its
// direction (about eleven views), with a sampling that merges close neighbours.
KVT::Tracks cloudOfTracks(int64_t count) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(0, 1);
  KVT::Tracks tracks(static_cast<size_t>(count));
  for (KVT::Track& t : tracks) {
    const double phi = 2 * M_PI * unit(random);
    const double radius = 20 + 10 * unit(random);
    t.position = {radius * std::cos(phi), radius * std::sin(phi), 10 * unit(random) - 5};
    t.sampling = 0.02f;
    const int centre = static_cast<int>(std::lround(phi / (2 * M_PI) * kViews));
    for (int d = -5; d <= 5; ++d) t.visibility.push_back(((centre + d) % kViews + kViews) % kViews);
  }
  return tracks;
}

void BM_TrackClustering(benchmark::State& state) {
  const KVT::Tracks tracks = cloudOfTracks(state.range(0));
  size_t clustered = 0;
  for (auto _ : state) {
    KVT::Tracks out;
    KVT::Tracks::cluster(tracks, out);
    clustered = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["clustered"] = static_cast<double>(clustered);
  state.SetComplexityN(state.range(0));
}

void BM_CoveragePairSelection(benchmark::State& state) {
  const KVT::Views views = ringOfViews();
  const KVT::Tracks tracks = cloudOfTracks(state.range(0));
  size_t selected = 0;
  for (auto _ : state) {
    KVT::Pairs pairs;
    views.selectPairsByCoverage(tracks, nullptr, 0.8, pairs);
    selected = pairs.size();
    benchmark::DoNotOptimize(pairs.size());
  }
  state.counters["pairs"] = static_cast<double>(selected);
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_TrackClustering)
    ->RangeMultiplier(2)
    ->Range(1 << 17, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_CoveragePairSelection)
    ->RangeMultiplier(2)
    ->Range(1 << 17, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
