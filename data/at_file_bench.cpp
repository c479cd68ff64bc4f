// Reading and writing large AT files: every record field by field, and loading a subset that
// skips the tie points by their section size.
#include <benchmark/benchmark.h>

#include <iostream>

#include "data/calib.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

namespace {

// 1000 photos in 20 strips and the tie points asked, each seen by a few photos.
KVT::Calib largeBlock(int tiePointCount) {
  lvx::testing::SyntheticBlockOptions o;
  o.strips = 20;
  o.photosPerStrip = 50;
  o.forwardOverlap = 0.6;
  o.sideOverlap = 0.3;
  o.tiePoints = tiePointCount;
  KVT::Calib c = lvx::testing::makeSyntheticBlock(o).calib;
  for (KVT::Photo& photo : c.photos) photo.keypointsFileName = std::to_string(photo.id) + ".kpt";
  return c;
}

void BM_SaveContainer(benchmark::State& state) {
  const KVT::Calib c = largeBlock(static_cast<int>(state.range(0)));
  lvx::testing::TempDir dir;
  lvx::testing::RedirectedStream quiet(std::cout);  // progress lines would drown the report
  for (auto _ : state) {
    if (!c.save(dir / "AT.bin", KVT::Calib::kAllSections)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveContainer)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadContainer(benchmark::State& state, uint32_t mask) {
  lvx::testing::TempDir dir;
  lvx::testing::RedirectedStream quiet(std::cout);  // progress lines would drown the report
  if (!largeBlock(static_cast<int>(state.range(0))).save(dir / "AT.bin", KVT::Calib::kAllSections))
    state.SkipWithError("save failed");
  for (auto _ : state) {
    KVT::Calib c;
    if (!c.load(dir / "AT.bin", mask, false)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(c.tiePoints.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_LoadContainer, all, KVT::Calib::kAllSections)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadContainer, without_tie_points,
                  KVT::Calib::kCameras | KVT::Calib::kPoses | KVT::Calib::kPhotos)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
