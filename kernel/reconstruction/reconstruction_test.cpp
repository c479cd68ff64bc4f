/*
 * Checks the reconstruction model through its public functions: entries are read into an object
 * and written out again, ids are numbered by the owning block, and folders are removed on disk.
 * Each test builds its own project and block, since a reconstruction takes its number and its
 * directory from the block it is given. The removal test works in a temporary folder, because
 * directories follow from the project's file path.
 */
#include "kernel/reconstruction/reconstruction.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using MasterKernel::Block;
using MasterKernel::Project;
using MasterKernel::Reconstruction;

// Comparing the XML text makes the order of the tags count as well as their values.
std::string xmlOf(const ptree& tree) {
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

TEST(Reconstruction, TheEntryIsWrittenBackAsRead) {
  Project project;
  Block block(&project, "B");
  ptree entry;
  entry.add("Id", "Reconstruction_4");
  entry.add("Name", "Town \xC3\xA9");
  entry.add("Description", "");
  entry.add("CreatedDateTime", "2015-02-01T09:05:07");
  entry.add("NextProductionId", "3");
  entry.add("SRS", "EPSG:32631");
  entry.add("Tiling.Mode", "RegularPlanarGrid");
  entry.add("Production.Id", "Production_1");
  // Both ids land under one "Production" node, so the round trip also covers a repeated tag.
  entry.add("Production.Id", "Production_2");
  Reconstruction recons(&block, "");
  EXPECT_EQ(recons.id(), "Reconstruction_1");
  KVT::ReadingContext context;
  ASSERT_TRUE(MasterKernel::readReconstruction(entry, recons, context));
  // The id in the entry replaces the number the block had given at construction.
  EXPECT_EQ(recons.id(), "Reconstruction_4");
  EXPECT_EQ(recons.name(), "Town \xC3\xA9");
  EXPECT_EQ(recons.nextProductionId(), 3u);
  EXPECT_EQ(recons.srsXUnit(), "meter");
  EXPECT_TRUE(recons.hasUniformSRSUnits());
  ptree written;
  KVT::WritingContext writing;
  MasterKernel::writeReconstruction(written, recons, writing);
  EXPECT_EQ(xmlOf(written), xmlOf(entry));

  recons.setName("Renamed");
  // Returns the current number and then advances it: 3 is handed out here and 4 is what the next
  // write stores.
  EXPECT_EQ(recons.takeNextProductionId(), 3u);
  ptree again;
  MasterKernel::writeReconstruction(again, recons, writing);
  EXPECT_EQ(again.get<std::string>("Name"), "Renamed");
  EXPECT_EQ(again.get<std::string>("NextProductionId"), "4");
  EXPECT_EQ(again.get_child("Tiling"), entry.get_child("Tiling"));

  // A copy keeps the id of its source instead of taking a new number from the block, and writes
  // the same entry.
  const Reconstruction copy(recons);
  EXPECT_EQ(copy.id(), recons.id());
  EXPECT_EQ(copy.name(), "Renamed");
  ptree copied;
  MasterKernel::writeReconstruction(copied, copy, writing);
  EXPECT_EQ(copied, again);
}

TEST(Reconstruction, IdsUnitsAndFailedReads) {
  Project project;
  Block block(&project, "B");
  ptree entry;
  entry.add("Id", "");
  entry.add("SRS", "EPSG:4326");
  Reconstruction recons(&block, "Reconstruction_1");
  KVT::ReadingContext context;
  ASSERT_TRUE(MasterKernel::readReconstruction(entry, recons, context));
  EXPECT_EQ(recons.id(), "Reconstruction_1");  // the block's next number
  // The read took number 1, which moves the block's counter to 2.
  EXPECT_EQ(block.nextReconstructionId(), 2u);
  EXPECT_EQ(recons.nextProductionId(), 1u);
  // A missing tag only leaves a message: the read succeeds and the number stays at 1. A value that
  // cannot be parsed, as below, makes the read fail and sets the error instead.
  EXPECT_EQ(context.message, "Missing tag <NextProductionId>");
  EXPECT_FALSE(recons.hasUniformSRSUnits());  // degrees and metres

  ptree bad;
  bad.add("NextProductionId", "many");
  Reconstruction other(&block, "");
  KVT::ReadingContext failing;
  EXPECT_FALSE(MasterKernel::readReconstruction(bad, other, failing));
  EXPECT_EQ(failing.error, "Bad value in tag <NextProductionId>");
}

TEST(Reconstruction, RemovalAndNumbersOfTheBlock) {
  lvx::testing::TempDir dir;
  Project project;
  project.setFilePath(dir / "P.lvp");
  Block* block = project.addBlock(std::make_unique<Block>(&project, ""));
  Reconstruction* first = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  Reconstruction* second = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  EXPECT_EQ(second->directory(), dir / "Project files" / "Block_1" / "Reconstruction_2");
  // The subfolder makes the directory non-empty, so the removal has to take its contents too.
  fs::create_directories(first->directory() / "Tiles");
  // Flag 16 gives back only the number of the reconstruction created last.
  EXPECT_TRUE(block->deleteReconstruction(first, 8 + 16));
  EXPECT_FALSE(fs::exists(dir / "Project files" / "Block_1" / "Reconstruction_1"));
  EXPECT_EQ(block->nextReconstructionId(), 3u);
  // The counter stands at 3 and this is number 2, the last one created, so the counter steps back
  // to 2.
  EXPECT_TRUE(block->deleteReconstruction(second, 16));
  EXPECT_EQ(block->nextReconstructionId(), 2u);
  EXPECT_FALSE(block->deleteReconstruction(second, 0));
  // From "Project files/Block_1" this id would lead up to the project's own folder. The directory
  // is therefore empty, and the removal returns 1 and leaves the project's files in place.
  Reconstruction unsafe(block, "../..");
  EXPECT_TRUE(unsafe.directory().empty());
  EXPECT_EQ(unsafe.prepareRemoval(8), 1);
  EXPECT_TRUE(fs::exists(dir / "Project files"));
}

}  // namespace
