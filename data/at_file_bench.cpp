// Reading and writing large AT files: every record field by field, and loading a subset that
// skips the tie points by their section size.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "data/calib.h"
#include "testing/temp_dir.h"

namespace {

KVT::Calib largeBlock(int photoCount, int tiePointCount) {
  KVT::Calib c;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 6000;
  camera.height = 4000;
  camera.focalLength = 4500;
  camera.principalPoint = {2999.5, 1999.5};
  camera.name = "Photogroup 1";
  c.cameras.insert(camera);
  for (int i = 0; i < photoCount; ++i) {
    KVT::Pose pose;
    pose.id = i;
    pose.transform = KVT::RigidTransform::identity();
    pose.transform.center = {double(i), 0, 100};
    c.poses.insert(pose);
    KVT::Photo photo;
    photo.id = i;
    photo.cameraId = 0;
    photo.poseId = i;
    photo.imagePath = "images/IMG_" + std::to_string(10000 + i) + ".JPG";
    photo.keypointsFileName = std::to_string(i) + ".kpt";
    c.photos.insert(photo);
    if (i > 0) c.pairs.insert({i - 1, i});
  }
  c.tiePoints.resize(static_cast<size_t>(tiePointCount));
  for (int i = 0; i < tiePointCount; ++i) {
    KVT::CalibPoint& p = c.tiePoints[static_cast<size_t>(i)];
    p.position = {i * 0.01, i * 0.02, 1};
    for (int k = 0; k < 4; ++k) p.measures.push_back({-1, (i + k) % photoCount, 100.5, 200.5});
  }
  return c;
}

// Progress lines would drown the benchmark report.
class QuietStdout {
 public:
  QuietStdout() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietStdout() { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

void BM_SaveContainer(benchmark::State& state) {
  const KVT::Calib c = largeBlock(1000, static_cast<int>(state.range(0)));
  lvx::testing::TempDir dir;
  QuietStdout quiet;
  for (auto _ : state) {
    if (!c.save(dir / "AT.bin", KVT::Calib::kAllSections)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveContainer)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadContainer(benchmark::State& state, uint32_t mask) {
  lvx::testing::TempDir dir;
  QuietStdout quiet;
  if (!largeBlock(1000, static_cast<int>(state.range(0)))
           .save(dir / "AT.bin", KVT::Calib::kAllSections))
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
