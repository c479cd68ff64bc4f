/*
 * Saves blocks to a temporary project folder and reads them back through a second Block object
 * with the same id, then repeats this with damaged, missing or blocked files. The fixture supplies
 * a project with one block, fill gives it content, and treeText turns a block into text for
 * comparison. Order matters in these tests: save writes only a block that is both loaded and
 * modified, so the flags are set by hand before many saves, and files are damaged after a good
 * save. Failures are told apart by status code, message and the flags left on the block.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

using namespace lvx::jobs;

namespace {

namespace fs = std::filesystem;
using lvx::testing::addPhotogroup;
using lvx::testing::KernelLog;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::Block;
using MasterKernel::ControlPoint;
using MasterKernel::FileStatus;
using MasterKernel::ImageSize;
using MasterKernel::KernelCallbacks;
using MasterKernel::PositioningLevel;
using MasterKernel::Project;

// Puts what writeTree emits into one string, so that two blocks compare in one step. The AT
// parameters live in their preset file instead and need a check of their own.
std::string treeText(const Block& block) {
  KVT::ptree tree;
  KVT::WritingContext context;
  block.writeTree(tree.add_child("MasterBlock", KVT::ptree()), context);
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

class BlockFile : public ::testing::Test {
 protected:
  // The project path is set first, as the files directory is found from it. The project owns the
  // block, and the member is a plain pointer; the id Block_1 names its folder and file.
  BlockFile() {
    project.setFilePath(dir / "P.lvp");
    fs::create_directories(project.projectFilesDirectory());
    block = project.addBlock(std::make_unique<Block>(&project, ""));
  }

  // A block with something of everything its file holds.
  void fill(Block& b) {
    b.setName("Façade");
    b.setDescription("north side");
    b.setBlockType("Aerial");
    b.setPhotoDownsamplingRate(0.5);
    addPhotogroup(b, 1, ImageSize{400, 300}, 500.0, {1, 2, 3});
    ControlPoint point;
    point.name = "GCP";
    point.position = {1.5, 2.5, 3.5};
    point.measurements = {{2, {10, 20}}};
    b.controlPoints().points = {point};
    b.at().emplace(&b, "");
    b.at()->d().setJob("job_1.xml", "", MasterKernel::JobStatus::Unknown);
    b.at()->settings.atParams = ATParams();
    b.at()->settings.atParams->description = "tuned";
    b.setPositioningLevel(PositioningLevel::Absolute);
    MasterKernel::Reconstruction* r =
        b.addReconstruction(std::make_unique<MasterKernel::Reconstruction>(&b, ""));
    r->setName("R");
    MasterKernel::ReconstructionSettings settings = r->settings();
    settings.reconsParams.emplace().exportMesh.emplace();
    r->setSettings(settings);
    b.privatePart().minRes = 0.01;
    b.privatePart().medRes = 0.02;
    b.privatePart().maxRes = 0.04;
    b.privatePart().enuOrigin = std::make_pair(45.12346, -7.5);
  }

  // An unloaded block of the same id, as the project file makes it.
  std::unique_ptr<Block> entryOf(const Block& b, const std::string& name = "") {
    // The same id means the same folder, so this block reads what the other one saved. It is not
    // added to the project; the caller owns it.
    auto other = std::make_unique<Block>(&project, b.id());
    other->setName(name);
    other->setLoaded(false);
    return other;
  }

  TempDir dir;
  Project project;
  Block* block;
};

TEST_F(BlockFile, SavedBlocksLoadBackWhole) {
  fill(*block);
  KernelLog log;
  ASSERT_TRUE(block->save().ok());
  EXPECT_FALSE(block->isModified());
  EXPECT_TRUE(log.has(KernelCallbacks::kResult, "Block 'Block_1' saved."));
  KVT::ptree stored;
  // The last argument selects the binary container of .bin files; false is used for the older XML
  // files.
  ASSERT_TRUE(KVT::loadPropertyTree(stored, block->directory() / "Block_1.bin", true));
  EXPECT_EQ(stored.get<std::string>("MasterBlock.Version"), "1.2");
  EXPECT_TRUE(fs::exists(block->atPresetFilePath()));
  // Each reconstruction writes its own folder and presets with the block.
  EXPECT_TRUE(fs::exists(block->reconstructions()[0]->presetsFilePath()));

  auto loaded = entryOf(*block, "Façade");
  ASSERT_TRUE(loaded->load().ok());
  EXPECT_TRUE(loaded->isLoaded());
  EXPECT_FALSE(loaded->isModified());
  EXPECT_EQ(treeText(*loaded), treeText(*block));
  ASSERT_TRUE(loaded->at() && loaded->at()->settings.atParams);
  EXPECT_EQ(*loaded->at()->settings.atParams, *block->at()->settings.atParams);
  EXPECT_EQ(loaded->reconstructions()[0]->parentBlock(), loaded.get());
  EXPECT_EQ(loaded->reconstructions()[0]->settings().reconsParams,
            block->reconstructions()[0]->settings().reconsParams);
  EXPECT_TRUE(log.has(KernelCallbacks::kResult, "Block 'Block_1' successfully loaded."));

  // Unloading and loading again gives the same content, nothing twice.
  loaded->clearPhotogroups();
  EXPECT_FALSE(loaded->isLoaded());
  EXPECT_EQ(loaded->photogroups().numPhotos(), 0u);
  ASSERT_TRUE(loaded->load().ok());
  // Unloading has to drop more than the photos: a reconstruction or control point left behind
  // would show up twice in this text.
  EXPECT_EQ(treeText(*loaded), treeText(*block));
}

TEST_F(BlockFile, SavesWriteOnlyLoadedModifiedBlocksAndKeepTheFileAsOpened) {
  // Writing an unloaded block would replace its file with one lacking the content, so save reports
  // success and leaves the disk alone.
  block->setLoaded(false);
  EXPECT_TRUE(block->save().ok());
  block->setLoaded(true);
  block->setModified(false);
  EXPECT_TRUE(block->save().ok());
  EXPECT_FALSE(fs::exists(block->directory())) << "nothing written";

  block->setModified(true);
  ASSERT_TRUE(block->save().ok());
  const fs::path file = block->filePath();
  const fs::path backup = file.string() + ".bak";
  const std::string first = readFile(file);
  EXPECT_FALSE(fs::exists(backup)) << "no file to keep yet";

  // A block opened later keeps the file as opened, once.
  writeFile(backup, "older backup");
  auto reopened = entryOf(*block);
  ASSERT_TRUE(reopened->load().ok());
  reopened->setDescription("second");
  reopened->setModified(true);
  ASSERT_TRUE(reopened->save().ok());
  EXPECT_EQ(readFile(backup), first);
  reopened->setDescription("third");
  reopened->setModified(true);
  ASSERT_TRUE(reopened->save().ok());
  // The first save after opening copied the opened file over the older backup; the second save
  // only rewrote the block file. The backup therefore holds the first content, the file holds
  // "third", and "second" is in neither.
  EXPECT_EQ(readFile(backup), first);
  EXPECT_NE(readFile(file), first);
}

TEST_F(BlockFile, DamagedFilesFallBackToTheBackup) {
  fill(*block);
  ASSERT_TRUE(block->save().ok());
  const fs::path file = block->filePath();
  const fs::path backup = file.string() + ".bak";
  fs::copy_file(file, backup);
  KVT::ptree tree;
  ASSERT_TRUE(KVT::loadPropertyTree(tree, file, true));
  // This tree parses but fails when "many" is converted to a number, possibly after part of the
  // block was read. That part has to be dropped before the backup is read.
  KVT::ptree badValue = tree;
  badValue.put("MasterBlock.NextReconstructionId", "many");

  lvx::testing::Quiet quiet;
  for (const bool unreadable : {true, false}) {
    SCOPED_TRACE(unreadable ? "unreadable file" : "value that does not convert");
    if (unreadable)
      writeFile(file, "not a container");
    else
      ASSERT_TRUE(KVT::savePropertyTree(badValue, file, true));
    KernelLog log;
    auto loaded = entryOf(*block, "Façade");
    ASSERT_TRUE(loaded->load().ok());
    EXPECT_TRUE(
        log.has(KernelCallbacks::kResult, "Warning: block 'Façade' was recovered from BAK file."));
    EXPECT_EQ(treeText(*loaded), treeText(*block)) << "nothing read twice";
    // The next save keeps the good backup.
    loaded->setModified(true);
    const std::string kept = readFile(backup);
    // The file on disk is the damaged one, so this save must not copy it over the backup, as a
    // save after an ordinary load does.
    ASSERT_TRUE(loaded->save().ok());
    EXPECT_EQ(readFile(backup), kept);
    // The expectations above do not stop the loop, so the backup is written anew and the second
    // round starts from a good one whatever happened in the first.
    ASSERT_TRUE(KVT::savePropertyTree(tree, backup, true));
  }

  writeFile(file, "damaged");
  writeFile(backup, "damaged too");
  auto lost = entryOf(*block, "Façade");
  const FileStatus status = lost->load();
  // With both files damaged the block stays unloaded and empty, so a later save would not write it
  // out.
  EXPECT_EQ(status.code, 4);
  EXPECT_FALSE(lost->isLoaded());
  EXPECT_EQ(lost->photogroups().numPhotos(), 0u);
}

TEST_F(BlockFile, ReadingRules) {
  const auto read = [&](const std::string& entries, const std::string& projectName) {
    KVT::ptree tree;
    std::istringstream in("<MasterBlock>" + entries + "</MasterBlock>");
    KVT::readPropertyTreeXml(in, tree);
    auto b = std::make_unique<Block>(&project, "Block_5");
    b->setName(projectName);
    b->setLoaded(false);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda returning a
    // block cannot do.
    EXPECT_TRUE(b->readFile(tree).ok());
    return b;
  };
  auto b = read(
      "<Name>From file</Name><PositioningLevel>georeferenced</PositioningLevel>"
      "<DefaultENUOrigin>45.5</DefaultENUOrigin><NextReconstructionId>2"
      "</NextReconstructionId><Reconstruction><Id>Reconstruction_7</Id></Reconstruction>",
      "");
  EXPECT_EQ(b->name(), "From file") << "used when the project gave no name";
  EXPECT_EQ(b->positioningLevel(), PositioningLevel::Relative) << "letter case counts";
  EXPECT_FALSE(b->privatePart().enuOrigin) << "one number is no origin";
  // The stored counter says 2, but Reconstruction_7 exists, so the next id is 7 + 1 = 8. Counting
  // on from 2 would reach 7 again.
  EXPECT_EQ(b->nextReconstructionId(), 8u);
  EXPECT_EQ(b->id(), "Block_5");

  b = read(
      "<Name>From file</Name><Id>../elsewhere</Id><PositioningLevel>Georeferenced"
      "</PositioningLevel><DefaultENUOrigin>45.5,-7.25</DefaultENUOrigin>",
      "From project");
  EXPECT_EQ(b->name(), "From project");
  EXPECT_EQ(b->id(), "Block_5") << "the folder the file was found in stays the block's";
  EXPECT_EQ(b->positioningLevel(), PositioningLevel::Georeferenced);
  EXPECT_EQ(b->privatePart().enuOrigin, std::make_pair(45.5, -7.25));

  // Without the root: loaded and empty.
  auto empty = std::make_unique<Block>(&project, "Block_5");
  empty->setLoaded(false);
  EXPECT_TRUE(empty->readFile(KVT::ptree()).ok());
  EXPECT_TRUE(empty->isLoaded());

  KVT::ReadingContext context;
  Block plain(&project, "Block_6");
  // readFile takes the whole tree with its MasterBlock root; readTree takes the node below it and
  // leaves the version in the context.
  plain.readTree(KVT::ptree(), context);
  EXPECT_EQ(context.version, "1.1") << "a file without version";
}

TEST_F(BlockFile, ADamagedATPresetLeavesTheSettings) {
  fill(*block);
  ASSERT_TRUE(block->save().ok());
  writeFile(block->atPresetFilePath(), "damaged");
  KernelLog log;
  lvx::testing::Quiet quiet;
  auto loaded = entryOf(*block);
  ASSERT_TRUE(loaded->load().ok());
  EXPECT_TRUE(log.has(KernelCallbacks::kWarning,
                      "Failed to load AT.cfg from project files. Presets will be lost."));
  ASSERT_TRUE(loaded->at());
  // The AT itself is stored in the block file, its parameters only in the preset, so the first
  // survives and the second stays unset.
  EXPECT_FALSE(loaded->at()->settings.atParams);

  // A preset that cannot be written is warned about; the block is saved all the same.
  fs::remove(block->atPresetFilePath());
  // A folder at this path makes the write fail whatever the user's rights. The original block is
  // saved here because it still has parameters to write.
  fs::create_directory(block->atPresetFilePath());
  block->setModified(true);
  EXPECT_TRUE(block->save().ok());
  EXPECT_TRUE(
      log.has(KernelCallbacks::kWarning, "Failed to write AT preset. Preset will be ignored."));
  EXPECT_FALSE(block->isModified());
}

TEST_F(BlockFile, VersionOneOneBlocksMoveToTheirBackupFolder) {
  fill(*block);
  KVT::ptree tree;
  KVT::WritingContext context;
  block->writeTree(tree.add_child("MasterBlock", KVT::ptree()), context);
  // The block is not saved in this test; its tree is written by hand as the XML file that the
  // migration looks for.
  const fs::path old = block->directory() / "Block_1.xml";
  fs::create_directories(block->directory());
  ASSERT_TRUE(KVT::savePropertyTree(tree, old, false));

  auto migrated = entryOf(*block, "Façade");
  ASSERT_TRUE(migrated->migrateFromV2().ok());
  EXPECT_TRUE(migrated->isLoaded());
  EXPECT_EQ(migrated->photogroups().numPhotos(), 3u);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(dir / "v2" / "Project files" / "Block_1" / "Block_1.xml"));
  // The old file has already moved, so a second search for it would give code 4, as it does for
  // the unloaded block below.
  EXPECT_TRUE(migrated->migrateFromV2().ok()) << "a loaded block has nothing to do";

  auto missing = entryOf(*block);
  EXPECT_EQ(missing->migrateFromV2().code, 4);
  // A folder that cannot be made where the backup goes.
  ASSERT_TRUE(KVT::savePropertyTree(tree, old, false));
  fs::remove_all(dir / "v2");
  // No folder can be made below a plain file. The migration must fail before it touches the old
  // file, which is now the only copy on disk.
  writeFile(dir / "v2", "a file, not a folder");
  lvx::testing::Quiet quiet;
  const FileStatus status = entryOf(*block)->migrateFromV2();
  EXPECT_EQ(status.code, 9);
  EXPECT_EQ(status.message, "Could not create block backup directory");
  EXPECT_TRUE(fs::exists(old)) << "the old file stays";
}

TEST_F(BlockFile, FailedSavesKeepTheBlockModified) {
  lvx::testing::Quiet quiet;
  // "Project files" is a file: the block folder cannot be made.
  fs::remove_all(project.projectFilesDirectory());
  writeFile(project.projectFilesDirectory(), "not a folder");
  FileStatus status = block->save();
  EXPECT_EQ(status.code, 9);
  EXPECT_EQ(status.message, "Failed to create block directory \"" + block->directory().string() +
                                "\": Not a directory");
  // save skips an unmodified block, so clearing the flag after a failure would make the next save
  // report success with nothing written.
  EXPECT_TRUE(block->isModified());

  // The block file's name is taken by a folder: it cannot be written.
  fs::remove(project.projectFilesDirectory());
  // This also creates the block folder, so the step that failed above now passes and the error
  // comes from writing the file: code 10 instead of 9.
  fs::create_directories(block->filePath() / "inside");
  status = block->save();
  EXPECT_EQ(status.code, 10);
  EXPECT_EQ(status.message,
            "Failed to write block file \"" + block->filePath().string() + "\": Is a directory");
  EXPECT_TRUE(block->isModified());
}

}  // namespace
