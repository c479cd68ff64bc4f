// Block files and project opening at scale:
// - saving and loading a block of 10,000 photos in 20 photogroups with 200 control points, beside
//   writing and reading the same property tree alone (at most 1.5 times as long asked);
// - opening a project of 20 unloaded blocks of 10,000 photos beside one of 20 unloaded blocks of
//   10 photos: only the project file is read, so the ratio stays near 1;
// - applying an AT result to 10,000 photos beside 1,000: linear, so about 10.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/capture.h"
#include "testing/ratio_reporter.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using MasterKernel::Block;
using MasterKernel::Project;

// A block of `photos` photos in 20 photogroups, each photo with a pose, and 200 control points
// measured in 4 photos each.
void fillBlock(Block& block, int photos) {
  const int perGroup = photos / 20;
  int32_t id = 1;
  for (int g = 0; g < 20; ++g) {
    std::vector<int32_t> ids;
    for (int i = 0; i < perGroup; ++i) ids.push_back(id++);
    auto* photogroup = lvx::testing::addPhotogroup(
        block, g + 1, MasterKernel::ImageSize{6000, 4000}, 4500.0 + g, ids);
    photogroup->name = "Camera " + std::to_string(g);
    for (const auto& photo : photogroup->photos()) {
      photo->poseCenter = KVT::Vec3{4201234.5 + photo->id, 177321.25, 4779000.125};
      photo->poseRotation = KVT::Matrix_3::identity();
      photo->component = 1;
      photo->depth = {80.5, 100.25, 140.125};
    }
  }
  for (int p = 0; p < 200; ++p) {
    MasterKernel::ControlPoint point;
    point.name = "GCP " + std::to_string(p);
    point.position = {4201234.5 + p, 177321.25, 4779000.125};
    for (int m = 0; m < 4; ++m)
      point.measurements.push_back({(p * 37 + m * 11) % (id - 1) + 1, {1234.5 + m, 2345.25}});
    block.controlPoints().points.push_back(point);
  }
}

struct BigBlock {
  BigBlock() {
    project.setFilePath(dir / "P.lvp");
    fs::create_directories(project.projectFilesDirectory());
    block = project.addBlock(std::make_unique<Block>(&project, ""));
    fillBlock(*block, 10000);
    KVT::WritingContext context;
    block->writeTree(tree.add_child("MasterBlock", KVT::ptree()), context);
    lvx::testing::RedirectedStreams quiet;
    block->save();
  }
  lvx::testing::TempDir dir;
  Project project;
  Block* block;
  KVT::ptree tree;
};

BigBlock& bigBlock() {
  static BigBlock fixture;
  return fixture;
}

void BM_SavePropertyTree(benchmark::State& state) {
  BigBlock& f = bigBlock();
  for (auto _ : state) KVT::savePropertyTree(f.tree, f.dir / "alone.bin", true);
}
BENCHMARK(BM_SavePropertyTree)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_SaveBlock(benchmark::State& state) {
  BigBlock& f = bigBlock();
  lvx::testing::RedirectedStreams quiet;
  for (auto _ : state) {
    f.block->setModified(true);
    if (!f.block->save().ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveBlock)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The part of a save that a tree save alone does not have: building the block's tree and
// releasing it.
void BM_BuildBlockTree(benchmark::State& state) {
  BigBlock& f = bigBlock();
  for (auto _ : state) {
    KVT::ptree tree;
    KVT::WritingContext context;
    f.block->writeTree(tree.add_child("MasterBlock", KVT::ptree()), context);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_BuildBlockTree)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_LoadPropertyTree(benchmark::State& state) {
  BigBlock& f = bigBlock();
  for (auto _ : state) {
    KVT::ptree tree;
    KVT::loadPropertyTree(tree, f.block->filePath(), true);
  }
}
BENCHMARK(BM_LoadPropertyTree)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_LoadBlock(benchmark::State& state) {
  BigBlock& f = bigBlock();
  lvx::testing::RedirectedStreams quiet;
  for (auto _ : state) {
    Block block(&f.project, f.block->id());
    block.setLoaded(false);
    if (!block.load().ok() || block.photogroups().numPhotos() != 10000)
      state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadBlock)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// A saved project of 20 blocks of that many photos each, all unloaded.
struct SavedProject {
  explicit SavedProject(int photos) {
    lvx::testing::RedirectedStreams quiet;
    Project project;
    project.setFilePath(dir / "P.lvp");
    for (int b = 0; b < 20; ++b)
      fillBlock(*project.addBlock(std::make_unique<Block>(&project, "")), photos);
    project.save();
    for (const auto& block : project.blocks()) block->clearPhotogroups();
    project.save();
  }
  lvx::testing::TempDir dir;
};

void openProject(benchmark::State& state, const SavedProject& saved) {
  lvx::testing::RedirectedStreams quiet;
  for (auto _ : state) {
    Project project;
    if (!project.load(saved.dir / "P.lvp").ok()) state.SkipWithError("open failed");
  }
}

void BM_OpenProjectOfSmallBlocks(benchmark::State& state) {
  static SavedProject saved(20);
  openProject(state, saved);
}
BENCHMARK(BM_OpenProjectOfSmallBlocks)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void BM_OpenProjectOfLargeBlocks(benchmark::State& state) {
  static SavedProject saved(10000);
  openProject(state, saved);
}
BENCHMARK(BM_OpenProjectOfLargeBlocks)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void applyCalibration(benchmark::State& state, int photos) {
  Block block(nullptr, "B");
  fillBlock(block, photos);
  KVT::Calib calib;
  block.photogroupsToCalib(calib, false);
  for (auto _ : state) block.applyCalibration(calib, true);
}

void BM_ApplyCalibration1000(benchmark::State& state) { applyCalibration(state, 1000); }
BENCHMARK(BM_ApplyCalibration1000)->Unit(benchmark::kMillisecond)->MinTime(0.3);
void BM_ApplyCalibration10000(benchmark::State& state) { applyCalibration(state, 10000); }
BENCHMARK(BM_ApplyCalibration10000)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// Keeps the median time of each benchmark to print their ratios at the end.

}  // namespace

int main(int argc, char** argv) {
  // Medians of several runs: the machine is shared.
  lvx::testing::initializeBenchmarks(argc, argv, 5);
  lvx::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
  std::cout << "block save / tree save alone: " << ratio("BM_SaveBlock", "BM_SavePropertyTree")
            << " (at most 1.5 asked), of which building and releasing the tree: "
            << ratio("BM_BuildBlockTree", "BM_SavePropertyTree") << "\n"
            << "block load / tree load alone: " << ratio("BM_LoadBlock", "BM_LoadPropertyTree")
            << " (at most 1.5 asked)\n"
            << "opening, blocks of 10000 / of 20 photos: "
            << ratio("BM_OpenProjectOfLargeBlocks", "BM_OpenProjectOfSmallBlocks")
            << " (about 1: only the project file is read)\n"
            << "applyCalibration, 10000 / 1000 photos: "
            << ratio("BM_ApplyCalibration10000", "BM_ApplyCalibration1000") << " (about 10: linear)"
            << std::endl;
  return 0;
}
