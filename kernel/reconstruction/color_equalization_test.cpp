// Inter-tile colour equalization of a reconstruction.

#include <gtest/gtest.h>

#include "data/color_equalization.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using MasterKernel::Reconstruction;

// Progress callbacks that count and can cancel at a given step.
struct Progress {
  int maximum = -1;
  int steps = 0;
  int ends = 0;
  int cancelAt = -1;
  static Progress*& current() {
    static Progress* p = nullptr;
    return p;
  }
  Progress() {
    current() = this;
    auto& c = MasterKernel::KernelCallbacks::instance();
    c.progressBeginFunction = [](std::int32_t max, const char*, void*) {
      current()->maximum = max;
    };
    c.progressStepFunction = [](std::int32_t, void*) {
      ++current()->steps;
      return current()->steps != current()->cancelAt;
    };
    c.progressEndFunction = [](void*) { ++current()->ends; };
  }
  ~Progress() {
    auto& c = MasterKernel::KernelCallbacks::instance();
    c.progressBeginFunction = nullptr;
    c.progressStepFunction = nullptr;
    c.progressEndFunction = nullptr;
    current() = nullptr;
  }
};

struct Fixture {
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block;
  Reconstruction* recons;
  // Three tiles with textured models; the first `withLaws` have laws, tile 2's being an
  // unreadable file when `damaged`.
  explicit Fixture(int withLaws = 3, bool damaged = false) {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
    for (int i = 0; i < 3; ++i) {
      MasterKernel::InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      recons->d().layout.tiles.push_back(tile);
      fs::create_directories(recons->tile(i).directory());
      lvx::testing::writeFile(recons->tile(i).texturedGeometryPath(), "model");
      lvx::testing::writeFile(recons->tile(i).geometryPath(), "model");
      if (i >= withLaws) continue;
      if (i == 2 && damaged) {
        lvx::testing::writeFile(recons->tile(i).colorEqualizationPath(), "damaged");
        continue;
      }
      KVT::LinearLawMeanEstimator laws;
      laws.addMeasure(7, {2.0, 3.0, 4.0}, 2);       // a photo seen by both tiles
      laws.addMeasure(10 + i, {5.0, 5.0, 5.0}, 1);  // one of each tile's own
      laws.save(recons->tile(i).colorEqualizationPath());
    }
    recons->d().layoutOutOfDate = false;  // the tiles stand for a layout read from the project
  }
  bool textured(int i) { return fs::exists(recons->tile(i).texturedGeometryPath()); }
};

TEST(ColorEqualization, MergesThenResets) {
  Fixture f(2);
  Progress progress;
  lvx::testing::ScopedKernelLog log;
  bool computed = false;
  {
    lvx::testing::Quiet quiet;
    computed = f.recons->computeColorEqualization();
  }
  ASSERT_TRUE(computed);
  EXPECT_EQ(progress.maximum, 4);
  EXPECT_EQ(progress.steps, 4);
  EXPECT_EQ(progress.ends, 1);
  EXPECT_EQ(log.saveRequests, 1);
  for (int i = 0; i < 3; ++i) {
    // The tile without laws keeps its texture.
    EXPECT_EQ(f.textured(i), i == 2) << i;
    EXPECT_TRUE(fs::exists(f.recons->tile(i).geometryPath()));
  }
  KVT::LinearLawMeanEstimator merged;
  ASSERT_TRUE(merged.load(f.recons->directory() / "color_equalization.bin"));
  KVT::LinearLawMeanEstimator one;
  one.addMeasure(7, {2.0, 3.0, 4.0}, 2);
  const auto& shared = merged.entries().at(7);
  EXPECT_EQ(shared.count, 4);
  EXPECT_DOUBLE_EQ(shared.sums[1], 2 * one.entries().at(7).sums[1]);
  EXPECT_EQ(merged.entries().at(11).count, 1);
  EXPECT_EQ(merged.entries().size(), 3u);

  ASSERT_TRUE(f.recons->deleteColorEqualization());
  EXPECT_FALSE(fs::exists(f.recons->directory() / "color_equalization.bin"));
}

TEST(ColorEqualization, NothingChangesWithoutAMerge) {
  {  // one candidate
    Fixture f(1);
    Progress progress;
    EXPECT_FALSE(f.recons->computeColorEqualization());
    EXPECT_EQ(progress.maximum, -1);
    EXPECT_TRUE(f.textured(0));
  }
  {  // a cancel during the merge
    Fixture f;
    Progress progress;
    progress.cancelAt = 2;
    lvx::testing::Quiet quiet;
    std::string failure = "unchanged";
    EXPECT_FALSE(f.recons->computeColorEqualization(&failure));
    EXPECT_EQ(failure, "") << "the user's own cancel needs no reason";
    quiet.finish();
    EXPECT_EQ(progress.ends, 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.textured(i));
    EXPECT_FALSE(fs::exists(f.recons->directory() / "color_equalization.bin"));
  }
  // A refusal ends its progress report, says why and leaves every texture and no merged file.
  const auto refusal = [](Fixture& f) {
    Progress progress;
    lvx::testing::Quiet quiet;
    std::string failure;
    EXPECT_FALSE(f.recons->computeColorEqualization(&failure));
    quiet.finish();
    EXPECT_EQ(progress.ends, 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.textured(i)) << i;
    EXPECT_FALSE(fs::is_regular_file(f.recons->directory() / "color_equalization.bin"));
    return failure;
  };
  {  // the merged file cannot be written
    Fixture f;
    fs::create_directories(f.recons->directory() / "color_equalization.bin.part");
    EXPECT_EQ(refusal(f), "The color equalization file \"" +
                              (f.recons->directory() / "color_equalization.bin").string() +
                              "\" cannot be written.");
  }
  {  // the laws of one tile cannot be read: its texture would go with nothing in its place
    Fixture f(3, true);
    EXPECT_EQ(refusal(f), "The color equalization file \"" +
                              f.recons->tile(2).colorEqualizationPath().string() +
                              "\" of tile 'Tile_2' cannot be read.");
  }
}

}  // namespace
