/*
 * Checks that a tile's path in the node tree follows from the layout and not from the jobs that
 * cover the tiles. The fixture takes the tile boxes and the indices of the tiles that get a job;
 * tilePaths then turns the tree built from its production into text that can be compared whole.
 * The last test compares such texts from two processes.
 */
#include "importexport/i3s/production_tree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>

#include "importexport/i3s/i3s_testing.h"
#include "importexport/i3s/node_index.h"
#include "testing/capture.h"

using namespace lvx::i3s;

namespace {

using ProductionFixture = lvx::testing::I3SProductionFixture;

// With eight boxes or fewer, each tile is a direct child of the root, so its path is a single
// number.
std::vector<MasterKernel::TileBox> row(std::size_t count) {
  std::vector<MasterKernel::TileBox> boxes;
  for (std::size_t i = 0; i < count; ++i) boxes.push_back({double(i), 0, 0, double(i) + 1, 1, 1});
  return boxes;
}

std::string tilePaths(const I3SProductionTree& tree, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const I3STopTreeNode* leaf = tree.findLeaf("Tile_" + std::to_string(i));
    // The dash keeps a line for a tile without a leaf, so line i always belongs to Tile_i.
    text += (leaf ? i3sNodePathText(leaf->path) : "-") + "\n";
  }
  return text;
}

TEST(I3SProductionTree, LeavesFollowTheLayoutNotTheJobs) {
  // Tile 2 has no job; jobs come in reverse order; tile 4 is covered twice.
  ProductionFixture f(row(6), {5, 4, 3, 1, 0, 4});
  const std::unique_ptr<I3SProductionTree> tree = buildI3STopTree(*f.production);
  ASSERT_EQ(tree->tiles().size(), 5u);
  EXPECT_EQ(tree->tiles()[1]->name(), "Tile_1");
  EXPECT_EQ(tree->tiles()[2]->name(), "Tile_3");
  // The tiles kept are 0, 1, 3, 4 and 5, at positions 0 to 4. Tile_3 is at position 2 and so has
  // path 3.
  EXPECT_EQ(tilePaths(*tree, 6), "1\n2\n-\n3\n4\n5\n");
  EXPECT_EQ(tree->root().box, KVT::makeBox3(0, 0, 0, 6, 1, 1));
  EXPECT_EQ(tree->findLeaf("Tile_9"), nullptr);
}

TEST(I3SProductionTree, EqualBoxesKeepTheirOwnLeaves) {
  ProductionFixture f({{0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}}, {0, 1});
  const auto tree = buildI3STopTree(*f.production);
  EXPECT_EQ(tilePaths(*tree, 2), "1\n2\n");
}

TEST(I3SProductionTree, TilesWithoutAFiniteBoxGetNoLeaf) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ProductionFixture f(
      {{0, 0, 0, 1, 1, 1}, {nan, 0, 0, 1, 1, 1}, {0, 0, 0, inf, 1, 1}, {2, 0, 0, 3, 1, 1}},
      {0, 1, 2, 3});
  std::unique_ptr<I3SProductionTree> tree;
  const auto printed = lvx::testing::capture([&] { tree = buildI3STopTree(*f.production); });
  EXPECT_EQ(printed.err,
            "Error: tile Tile_1 has no finite 3D box; it gets no node in the scene layer.\n"
            "Error: tile Tile_2 has no finite 3D box; it gets no node in the scene layer.\n");
  EXPECT_EQ(tilePaths(*tree, 4), "1\n-\n-\n2\n");
  // The root ends at x = 3 with the last tile; the infinite bound of Tile_2 did not reach it.
  EXPECT_EQ(tree->root().box, KVT::makeBox3(0, 0, 0, 3, 1, 1));
}

// A jittered grid of 10 000 tiles.
std::vector<MasterKernel::TileBox> grid() {
  // The fixed seed gives the same boxes on every run. Each bound moves by up to 3 on its own, so
  // neighbours may overlap or stand apart by up to 6.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> jitter(-3.0, 3.0);
  std::vector<MasterKernel::TileBox> boxes;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      boxes.push_back({x * 100 + jitter(random), y * 100 + jitter(random), jitter(random),
                       x * 100 + 100 + jitter(random), y * 100 + 100 + jitter(random),
                       40 + jitter(random)});
  return boxes;
}

TEST(I3SProductionTree, AnotherProcessBuildsTheSameTilePaths) {
  // Made before the fork, so both processes hold the same boxes and only the order of the jobs
  // differs.
  const std::vector<MasterKernel::TileBox> boxes = grid();
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const lvx::testing::TempDir dir;
  const std::filesystem::path childFile = dir / "paths.txt";
  // The other process adds the jobs in another order.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::size_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(getpid()));
    ProductionFixture f(boxes, shuffled);
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before _exit, which flushes no streams.
    std::ofstream(childFile) << tilePaths(*buildI3STopTree(*f.production), boxes.size());
    // Ends the child without running destructors such as that of dir, whose folder the parent
    // still reads, and without going on to other tests.
    _exit(0);
  }
  ProductionFixture f(boxes, order);
  const std::string paths = tilePaths(*buildI3STopTree(*f.production), boxes.size());
  int status = 0;
  // The file may be read only after the child has ended, and an exit status of 0 shows that it got
  // past the writing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(childFile);
  const std::string other((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(other, paths);
  // Two trees without leaves would also give equal texts; this makes sure that every tile has a
  // path.
  EXPECT_EQ(paths.find('-'), std::string::npos);
}

}  // namespace
