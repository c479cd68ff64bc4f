/*
 * Checks how a project ties its name, directory and proxy path to files on disk, and how it
 * manages its blocks. The tests build projects in memory through setFilePath, and use a temporary
 * folder where files, locks or block folders matter. Messages on the error stream are captured, so
 * a refusal is checked both by its text and by the state it leaves unchanged.
 */
#include "kernel/project/project.h"

#include <gtest/gtest.h>

#include "kernel/project/block.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::Block;
using MasterKernel::ItemKind;
using MasterKernel::MasterItem;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

TEST(Project, SetFilePathGivesNameDirectoryAndProxy) {
  Project project;
  project.setFilePath("/data/Survey/Survey.lvp");
  EXPECT_EQ(project.name(), "Survey");
  EXPECT_EQ(project.directory(), "/data/Survey");
  EXPECT_EQ(project.filePath(), "/data/Survey/Survey.lvp");
  EXPECT_EQ(project.projectFilesDirectory(), "/data/Survey/Project files");
  EXPECT_EQ(project.productionsDirectory(), "/data/Survey/Productions");
  EXPECT_EQ(project.retouchesDirectory(), "/data/Survey/Retouches");
  // A local path has no administrative-share form here: the proxy stays unset.
  EXPECT_TRUE(project.projectFileProxyUNCPath().empty());
  EXPECT_FALSE(project.projectFileProxyUNCPathEnabled);

  Project shared;
  // A path that already has the network form serves as its own proxy, and this also turns the
  // option on.
  shared.setFilePath("//server/jobs/P/P.lvp");
  EXPECT_EQ(shared.projectFileProxyUNCPath(), "//server/jobs/P/P.lvp");
  EXPECT_TRUE(shared.projectFileProxyUNCPathEnabled);

  // With neither name nor directory, the file path is reduced to the bare extension.
  Project fresh;
  EXPECT_TRUE(fresh.projectFilesDirectory().empty());
  EXPECT_EQ(fresh.filePath(), ".lvp");
}

// The link gives one file two paths, so the proxy is accepted and the project moves to the alias
// directory. The later path names no existing file: it is stored, but the directory stays.
TEST(Project, AProxyPathNamingTheFileMovesTheDirectory) {
  TempDir dir;
  fs::create_directories(dir / "real");
  writeFile(dir / "real" / "P.lvp", "x");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  Project project;
  project.setFilePath(dir / "real" / "P.lvp");
  project.setProjectFileProxyUNCPath(dir / "alias" / "P.lvp");
  EXPECT_EQ(project.directory(), dir / "alias");
  project.setProjectFileProxyUNCPath(dir / "elsewhere" / "P.lvp");
  EXPECT_EQ(project.projectFileProxyUNCPath(), dir / "elsewhere" / "P.lvp");
  EXPECT_EQ(project.directory(), dir / "alias");
}

// The project has a path but was never marked as having a file, so the rename must leave the
// folder empty.
TEST(Project, RenamingWithoutAFileChangesOnlyTheName) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "A.lvp");
  project.setName("B");
  EXPECT_EQ(project.filePath(), dir / "B.lvp");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Project, RenamingAnOpenProjectMovesFileAndLock) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "A.lvp");
  writeFile(dir / "A.lvp", "project");
  writeFile(dir / "A.lvp.bak", "backup");
  // This flag marks the project as having a file on disk, so the rename below has to move it; the
  // test above leaves the flag unset.
  project.setHasFile(true);
  ASSERT_TRUE(project.lockFile());
  EXPECT_TRUE(fs::exists(dir / "A.lvp.lock"));

  project.setName("B");
  EXPECT_EQ(project.name(), "B");
  EXPECT_EQ(readFile(dir / "B.lvp"), "project");
  EXPECT_TRUE(fs::exists(dir / "B.lvp.lock"));
  EXPECT_FALSE(fs::exists(dir / "A.lvp"));
  EXPECT_FALSE(fs::exists(dir / "A.lvp.lock"));
  EXPECT_FALSE(fs::exists(dir / "A.lvp.bak"));
  EXPECT_TRUE(project.isFileLocked());

  // A name whose file exists is refused; the old name, file and lock stay.
  writeFile(dir / "C.lvp", "other");
  project.setName("C");
  EXPECT_EQ(project.name(), "B");
  EXPECT_EQ(readFile(dir / "C.lvp"), "other");
  EXPECT_EQ(readFile(dir / "B.lvp"), "project");
  EXPECT_FALSE(fs::exists(dir / "C.lvp.lock"));
  EXPECT_TRUE(fs::exists(dir / "B.lvp.lock"));
}

// Covers a parent reference, separators, the empty name and an embedded NUL. The explicit length 3
// keeps the NUL in the string; without it the name would be a plain "a".
TEST(Project, NamesThatAreNotOneFileNameAreRefused) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "A.lvp");
  for (const std::string& name :
       std::vector<std::string>{"..", "a/b", "", std::string("a\0b", 3), "../../etc/x"}) {
    const auto printed = lvx::testing::capture([&] { project.setName(name); });
    EXPECT_EQ(project.name(), "A");
    EXPECT_NE(printed.err.find("Error: The project cannot be named"), std::string::npos);
  }
}

// The counter starts at 3: the two blocks with an empty id take 3 and 4 and leave it at 5, while
// "Mine" uses no number.
TEST(Project, BlockIdsAndRemoval) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "P.lvp");
  project.setNextBlockId(3);
  Block* b3 = project.addBlock(std::make_unique<Block>(&project, ""));
  Block* b4 = project.addBlock(std::make_unique<Block>(&project, ""));
  Block* named = project.addBlock(std::make_unique<Block>(&project, "Mine"));
  EXPECT_EQ(b3->id(), "Block_3");
  EXPECT_EQ(b3->name(), "Block_3");
  EXPECT_EQ(b4->id(), "Block_4");
  EXPECT_EQ(named->id(), "Mine");
  EXPECT_EQ(project.nextBlockId(), 5u);
  EXPECT_EQ(project.findBlockById("Block_4"), b4);
  EXPECT_EQ(project.findBlockById("block_4"), nullptr);

  // Flag 16 gives back the number of the block created last only.
  EXPECT_TRUE(project.removeBlock(b3, 16));
  EXPECT_EQ(project.nextBlockId(), 5u);
  EXPECT_TRUE(project.removeBlock(b4, 16));
  EXPECT_EQ(project.nextBlockId(), 4u);

  // Flags 4 + 8: the folder goes through its trash name and is removed.
  fs::create_directories(dir / "Project files" / "Mine" / "Reconstruction_1");
  writeFile(dir / "Project files" / "Mine" / "Mine.bin", "block");
  named->addReconstruction(std::make_unique<Reconstruction>(named, ""));
  EXPECT_TRUE(project.removeBlock(named, 4 + 8));
  EXPECT_FALSE(fs::exists(dir / "Project files" / "Mine"));
  EXPECT_TRUE(fs::is_empty(dir / "Project files"));
  EXPECT_EQ(project.childCount(), 0);

  // This block names the project as its owner but was never added to it, so there is nothing to
  // remove.
  Block outsider(&project, "Block_9");
  EXPECT_FALSE(project.removeBlock(&outsider, 8));
}

// An id of ".." would lead from "Project files" to the project folder, which holds keep.txt. Such
// a block has an empty directory, so removal still takes it out of the project but prints an error
// and deletes nothing on disk.
TEST(Project, ABlockWhoseIdIsNoFolderNameTouchesNoFolder) {
  TempDir dir;
  fs::create_directories(dir / "P" / "Project files");
  writeFile(dir / "P" / "keep.txt", "k");
  Project project;
  project.setFilePath(dir / "P" / "P.lvp");
  for (const char* id : {"..", "../P", "a/b"}) {
    Block* block = project.addBlock(std::make_unique<Block>(&project, id));
    EXPECT_TRUE(block->directory().empty());
    const auto printed = lvx::testing::capture([&] { return project.removeBlock(block, 8); });
    EXPECT_TRUE(printed.ok);
    EXPECT_NE(printed.err.find("cannot be removed"), std::string::npos) << id;
  }
  EXPECT_EQ(readFile(dir / "P" / "keep.txt"), "k");
  EXPECT_TRUE(fs::is_directory(dir / "P" / "Project files"));
}

// Builds a chain of project, block and reconstruction and asks each item the same questions. An
// item finds itself and its ancestors, but gives null for kinds below it.
TEST(Project, TreeItemsAnswerTheirKind) {
  Project project;
  Block* block = project.addBlock(std::make_unique<Block>(&project, "B"));
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  struct Case {
    MasterItem* item;
    ItemKind kind;
    MasterItem* parent;
    int children;
    Project* project;
    Block* block;
    Reconstruction* reconstruction;
  };
  const Case cases[] = {
      {&project, ItemKind::Project, nullptr, 1, &project, nullptr, nullptr},
      {block, ItemKind::Block, &project, 1, &project, block, nullptr},
      {recons, ItemKind::Reconstruction, block, 0, &project, block, recons},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.item->kind(), c.kind);
    EXPECT_EQ(c.item->parent(), c.parent);
    EXPECT_EQ(c.item->childCount(), c.children);
    EXPECT_EQ(c.item->project(), c.project);
    EXPECT_EQ(c.item->block(), c.block);
    EXPECT_EQ(c.item->reconstruction(), c.reconstruction);
    EXPECT_EQ(c.item->production(), nullptr);
    // The child count is the first index past the end, and it must give null just as -1 does.
    EXPECT_EQ(c.item->child(c.children), nullptr);
    EXPECT_EQ(c.item->child(-1), nullptr);
  }
  EXPECT_EQ(project.child(0), block);
  EXPECT_EQ(block->child(0), recons);
  // The reconstruction was made with an empty id, so it received a numbered one when added.
  EXPECT_EQ(recons->id(), "Reconstruction_1");
}

}  // namespace
