// A block-file entry of a reconstruction with 10^5 tiles: writing it (entry writer, then the
// enciphered file) beside saving the same tree alone, and reading it back (file, then entry
// reader) beside loading the tree alone. The entry code may add at most 50 %.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/ratio_reporter.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using MasterKernel::Reconstruction;

// Times four operations on one shared reconstruction of 100,000 tiles and prints two ratios. The
// setup builds the project and a reference tree once; saving or loading that tree alone gives the
// denominators, and the entry benchmarks add the conversion to or from the model. The reporter
// finds the times by benchmark name, so the strings in main must match the registered functions.
constexpr int kTiles = 100000;

// The temporary folder is declared first and so destroyed last, after the project that uses it.
// Block and reconstruction are plain pointers because ownership was handed over when they were
// added.
struct Setup {
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block;
  Reconstruction* recons;
  KVT::ptree tree;
  Setup() {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
    for (int i = 0; i < kTiles; ++i) {
      MasterKernel::InternalTile tile(recons);
      // Names must be unique, as the reader drops repeats: i = 601 gives Tile_+2_+1.
      tile.setName("Tile_+" + std::to_string(i / 300) + "_+" + std::to_string(i % 300));
      tile.d().tight = {i * 1.0, 0, 0, i + 1.0, 1, 1};
      // The overlapping box is 0.1 larger on each side: tile 5 spans 5 to 6 tightly and 4.9 to 6.1
      // with overlap.
      tile.d().overlapping = {i - 0.1, -0.1, -0.1, i + 1.1, 1.1, 1.1};
      recons->d().layout.tiles.push_back(tile);
    }
    KVT::WritingContext writing;
    MasterKernel::writeReconstruction(tree.add_child("Reconstruction", KVT::ptree()), *recons,
                                      writing);
  }
};

Setup& setup() {
  // Built on the first call, which each benchmark makes before its timed loop.
  static Setup s;
  return s;
}

void BM_SaveTreeAlone(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) KVT::savePropertyTree(s.tree, s.dir / "tree.bin", true);
}

void BM_WriteEntryAndSave(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    // A new tree per iteration keeps the conversion inside the measured time.
    KVT::ptree tree;
    KVT::WritingContext writing;
    MasterKernel::writeReconstruction(tree.add_child("Reconstruction", KVT::ptree()), *s.recons,
                                      writing);
    KVT::savePropertyTree(tree, s.dir / "entry.bin", true);
  }
}

void BM_LoadTreeAlone(benchmark::State& state) {
  Setup& s = setup();
  KVT::savePropertyTree(s.tree, s.dir / "tree.bin", true);
  for (auto _ : state) {
    KVT::ptree tree;
    KVT::loadPropertyTree(tree, s.dir / "tree.bin", true);
    benchmark::DoNotOptimize(tree);
  }
}

void BM_LoadAndReadEntry(benchmark::State& state) {
  Setup& s = setup();
  // Saved here again so that this benchmark can run without the others.
  KVT::savePropertyTree(s.tree, s.dir / "tree.bin", true);
  for (auto _ : state) {
    KVT::ptree tree;
    KVT::loadPropertyTree(tree, s.dir / "tree.bin", true);
    Reconstruction read(s.block, s.recons->id());
    KVT::ReadingContext context;
    // Selects the branch that reads tiles from the entry instead of searching folders.
    context.version = "1.2";
    MasterKernel::readReconstruction(tree.get_child("Reconstruction"), read, context);
    // Guards against a read that looks fast because it dropped tiles.
    if (read.tileCount() != kTiles) state.SkipWithError("tiles lost");
  }
}

BENCHMARK(BM_SaveTreeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteEntryAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadTreeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAndReadEntry)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the two ratios after the table.

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::initializeBenchmarks(argc, argv);
  lvx::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Saving in 200 ms and writing plus saving in 300 ms prints 1.50. The target is only printed;
  // the exit code does not depend on it.
  std::printf("write ratio (entry + save / save alone): %.2f (target <= 1.5)\n",
              reporter.ratio("BM_WriteEntryAndSave", "BM_SaveTreeAlone"));
  std::printf("read ratio (load + entry / load alone): %.2f (target <= 1.5)\n",
              reporter.ratio("BM_LoadAndReadEntry", "BM_LoadTreeAlone"));
  return 0;
}
