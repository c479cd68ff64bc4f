/*
 * Checks trash removal and free numbering against real files, folders and links in temporary
 * folders. The removal tests plant links that lead out of the removed tree and then look at their
 * targets, since following a link would destroy foreign data. The numbering test runs a table of
 * names, each row in a folder of its own.
 */
#include "kernel/project/file_utilities.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

TEST(RenameToTrash, TakesTheFirstFreeTrashNameAndRemovesIt) {
  TempDir dir;
  const fs::path p = dir / "Block_1";
  fs::create_directories(p / "sub");
  writeFile(p / "sub" / "file.txt", "x");
  fs::create_directory(dir / "Block_1.trash");
  writeFile(dir / "Block_1.trash.0", "kept");
  // A link inside points out of what is removed: its target must survive.
  writeFile(dir / "outside.txt", "precious");
  fs::create_symlink(dir / "outside.txt", p / "link");
  // This link leads back up to the folder that holds everything, so a removal that followed it
  // would also take the files checked below.
  fs::create_directory_symlink(dir.path(), p / "sub" / "up");

  ASSERT_TRUE(KVT::renameToTrash(p));
  EXPECT_FALSE(fs::exists(p));
  // With ".trash" and ".trash.0" taken, this is the name the block was moved to; its absence shows
  // that the removal ran after the rename.
  EXPECT_FALSE(fs::exists(dir / "Block_1.trash.1"));
  EXPECT_TRUE(fs::is_directory(dir / "Block_1.trash"));
  EXPECT_EQ(readFile(dir / "Block_1.trash.0"), "kept");
  EXPECT_EQ(readFile(dir / "outside.txt"), "precious");
}

TEST(RenameToTrash, FailuresRemoveNothing) {
  TempDir dir;
  EXPECT_FALSE(KVT::renameToTrash(fs::path()));
  EXPECT_FALSE(KVT::renameToTrash(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "missing.trash"));
  // A link itself is what goes, never its target.
  writeFile(dir / "target.txt", "t");
  fs::create_symlink(dir / "target.txt", dir / "link");
  EXPECT_TRUE(KVT::renameToTrash(dir / "link"));
  EXPECT_EQ(readFile(dir / "target.txt"), "t");
  EXPECT_TRUE(KVT::renameToTrash(dir / "target.txt"));
  // Both renamed items are gone too, not merely parked under their trash names.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FirstFreeNumberedPath, NumbersFromTwoAndRenumbersNumberedStems) {
  TempDir dir;
  struct Case {
    std::vector<const char*> existing;
    const char* asked;
    const char* expected;
  };
  // "mesh (7).obj" becomes "mesh (2).obj" because its number is dropped and counting restarts at
  // 2. "(3).ply" keeps its stem, as nothing would be left without the number.
  const Case cases[] = {
      {{}, "mesh.obj", "mesh.obj"},
      {{"mesh.obj"}, "mesh.obj", "mesh (2).obj"},
      {{"mesh.obj", "mesh (2).obj"}, "mesh.obj", "mesh (3).obj"},
      {{"mesh (7).obj"}, "mesh (7).obj", "mesh (2).obj"},
      {{"mesh(7).obj"}, "mesh(7).obj", "mesh (2).obj"},
      {{"scan 12.ply"}, "scan 12.ply", "scan (2).ply"},
      {{"two words.ply"}, "two words.ply", "two words (2).ply"},
      {{"(3).ply"}, "(3).ply", "(3) (2).ply"},
      {{"folder"}, "folder", "folder (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    TempDir scratch;
    for (const char* name : c.existing) writeFile(scratch / name, "");
    EXPECT_EQ(KVT::firstFreeNumberedPath(scratch / c.asked), scratch / c.expected);
  }
  // A dangling link occupies its place.
  fs::create_symlink(dir / "nowhere", dir / "a.txt");
  // The link's target does not exist, so a test that followed the link would report the place as
  // free.
  EXPECT_EQ(KVT::firstFreeNumberedPath(dir / "a.txt"), dir / "a (2).txt");
}

}  // namespace
