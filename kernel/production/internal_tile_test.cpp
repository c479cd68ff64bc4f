/*
 * Exercises tile resets, status refreshes, job lookups and tile folders against real files in a
 * temporary folder. A test builds a Fixture, adds tiles to its reconstruction's layout, prepares
 * files, statuses or jobs, and then compares the result of a call with the disk and the tile's
 * state. The reset argument is a set of bits: 4 stands for the textured model, 2 for the geometry
 * and 1 for the cache files. The status monitor and the driver manager are shared by the whole
 * process, so tests that use them clean up or check before registering.
 */
#include "kernel/reconstruction/internal_tile.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fstream>
#include <set>

#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "kernel/reconstruction/tile_layout.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using MasterKernel::InternalTile;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::Reconstruction;
using MasterKernel::TileStatus;
using MasterKernel::TouchupLevel;
using Mode = MasterKernel::ReconstructionSettings::GeometryPrecisionMode;

// A driver whose processing level comes from the production's "Level" option, so one registered
// driver serves every level a test asks for. In the tests here level 1 stands for a geometry job
// and level 2 for a textured one.
class LevelDriver : public MasterKernel::ProductionDriver_private {
 public:
  std::string key() const override { return "LevelDriver"; }
  int productionKind() const override { return 1; }
  int processingLevel(const Production& production) const override {
    return production.driverOptions().get("Level", 2);
  }
  // Records each call as "<tile>:<parts>", for example "Tile_1:4", so a test can check both that
  // the driver was told and with which bits.
  void tileReset(const Production&, const InternalTile& tile, int parts) const override {
    resets.push_back(tile.name() + ":" + std::to_string(parts));
  }
  // Static because the driver manager owns the registered instance and tileReset is const. The
  // list outlives a test case, so it must be cleared before each use.
  static inline std::vector<std::string> resets;
};

// Holds a project with one block and one reconstruction, saved under a temporary folder. The
// folder is declared first and is therefore destroyed last, after the project whose paths lie in
// it. The two raw pointers refer to objects handed over to the project and the block, so they are
// valid only while the project lives.
struct Fixture {
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block;
  Reconstruction* recons;
  Fixture() {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  }
  // Returns the copy stored in the layout, not the local object. Tests stop using an earlier
  // tile's reference once they add another, so they don't depend on how the container keeps its
  // elements.
  InternalTile& addTile(const std::string& name) {
    InternalTile tile(recons);
    tile.setName(name);
    recons->d().layout.tiles.push_back(tile);
    return recons->d().layout.tiles.back();
  }
  // Changes the precision in a copy of the current settings and stores the whole set again, which
  // keeps the other settings as they were.
  void setPrecision(Mode mode) {
    MasterKernel::ReconstructionSettings settings = recons->settings();
    settings.geometryPrecisionMode = mode;
    recons->setSettings(settings);
  }
};

// Lists the direct entries, folders included, by name only. A missing folder makes the iterator
// throw, so callers need one that exists.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The files put into a tile's folder before a reset. Some names only resemble removable ones: the
// ".png" texture, the "Textured_" name with a capital, "views.bin" and "pairs.txt" must survive
// every combination of bits.
const char* const kTileFiles[] = {"geometry.kvt",
                                  "textured_geometry.kvt",
                                  "textured_geometry_0.jpg",
                                  "textured_x.jpg",
                                  "textured_a.png",
                                  "Textured_b.jpg",
                                  "color_equalization.bin",
                                  "refined_0.kvt",
                                  "refined_1.kvt",
                                  "visib.kvt",
                                  "views.bin",
                                  "pairs.txt"};

// Compares the whole folder with what should be left, so a file removed by mistake fails the test
// as surely as one left behind.
TEST(InternalTile, ResetRemovesExactlyTheFilesOfItsParts) {
  struct Case {
    int parts;
    Mode precision;
    bool withGeometry;
    std::set<std::string> removed;
  };
  // The precision picks which refined file belongs to the cache bit: High removes "refined_0.kvt"
  // and Medium "refined_1.kvt", each with "visib.kvt". In the first row 7 is 4 + 2 + 1, so
  // textures, geometry and cache all go; 6 leaves both refined files and "visib.kvt".
  const Case cases[] = {
      {7,
       Mode::High,
       true,
       {"geometry.kvt", "color_equalization.bin", "textured_geometry.kvt",
        "textured_geometry_0.jpg", "textured_x.jpg", "refined_0.kvt", "visib.kvt"}},
      {4,
       Mode::Highest,
       true,
       {"textured_geometry.kvt", "textured_geometry_0.jpg", "textured_x.jpg"}},
      {6,
       Mode::Ultra,
       true,
       {"geometry.kvt", "color_equalization.bin", "textured_geometry.kvt",
        "textured_geometry_0.jpg", "textured_x.jpg"}},
      {1, Mode::Medium, true, {"refined_1.kvt", "visib.kvt"}},
      // Without geometry the colour laws stay.
      {2, Mode::High, false, {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.setPrecision(c.precision);
    InternalTile& tile = f.addTile("Tile_1");
    fs::create_directories(tile.directory());
    std::set<std::string> expected;
    for (const char* name : kTileFiles) {
      // A geometry file that is never written must not be expected afterwards either, so the row
      // skips it altogether.
      if (!c.withGeometry && std::string(name) == "geometry.kvt") continue;
      lvx::testing::writeFile(tile.directory() / name, "x");
      // What is expected is each written file that the row doesn't list as removed.
      if (!c.removed.count(name)) expected.insert(name);
    }
    ASSERT_TRUE(tile.reset(c.parts)) << c.parts;
    EXPECT_EQ(filesIn(tile.directory()), expected) << c.parts;
  }
}

// Checks that a reset derives the status from the files left, while the touch-up level drops only
// as far as the removed parts require.
TEST(InternalTile, StatusAndLevelTransitions) {
  struct Case {
    TileStatus status;
    TouchupLevel level;
    int parts;
    bool geometryAfter;  // "geometry.kvt" present once the files are removed
    TileStatus expectedStatus;
    TouchupLevel expectedLevel;
  };
  using S = TileStatus;
  using L = TouchupLevel;
  // The textured file is never written, so a completed tile ends as GeometryProcessed when
  // "geometry.kvt" exists and as Unprocessed when it doesn't. In the last row only the cache bit
  // is set: the status still falls, but the level keeps GeometryAndTexture.
  const Case cases[] = {
      {S::Completed, L::GeometryAndTexture, 4, true, S::GeometryProcessed, L::Geometry},
      {S::Completed, L::GeometryAndTexture, 4, false, S::Unprocessed, L::None},
      {S::Completed, L::Geometry, 2, false, S::Unprocessed, L::None},
      {S::GeometryProcessed, L::Geometry, 4, true, S::GeometryProcessed, L::Geometry},
      // A cache reset still takes a completed tile back to what its files show now.
      {S::Completed, L::GeometryAndTexture, 1, true, S::GeometryProcessed, L::GeometryAndTexture},
  };
  for (const Case& c : cases) {
    Fixture f;
    InternalTile& tile = f.addTile("Tile_1");
    fs::create_directories(tile.directory());
    if (c.geometryAfter) lvx::testing::writeFile(tile.geometryPath(), "x");
    tile.d().setStatus(c.status);
    tile.setTouchupLevel(c.level);
    // The flag is cleared after the setup, so a true value later can only come from the reset.
    f.block->setModified(false);
    // Starts after the setup too, so the single save request counted below belongs to the reset.
    lvx::testing::ScopedKernelLog log;
    ASSERT_TRUE(tile.reset(c.parts));
    EXPECT_EQ(tile.status(), c.expectedStatus) << c.parts;
    EXPECT_EQ(tile.touchupLevel(), c.expectedLevel) << c.parts;
    EXPECT_TRUE(f.block->isModified());
    EXPECT_EQ(log.saveRequests, 1);
  }
}

// Walks one tile up through its statuses by adding files, and takes a file away in between to show
// that a refresh doesn't go back down.
TEST(InternalTile, RefreshNeverLowersAndProcessedTiles) {
  Fixture f;
  InternalTile& tile = f.addTile("Tile_1");
  EXPECT_FALSE(tile.isProcessed());
  // Asking here also fills the cached answer. Without this call the later check would not show
  // that a status change drops it.
  EXPECT_TRUE(f.recons->isEditable());
  fs::create_directories(tile.directory());
  lvx::testing::writeFile(tile.geometryPath(), "x");
  // True as soon as the geometry file exists, before any call to refreshStatus.
  EXPECT_TRUE(tile.isProcessed());
  tile.refreshStatus();
  EXPECT_EQ(tile.status(), TileStatus::GeometryProcessed);
  EXPECT_FALSE(f.recons->isEditable());  // the status change emptied the cached answer
  // With the file gone, the refresh finds less than the recorded status and must leave
  // GeometryProcessed in place; lowering is left to a reset.
  fs::remove(tile.geometryPath());
  tile.refreshStatus();
  EXPECT_EQ(tile.status(), TileStatus::GeometryProcessed);
  // The textured model alone is enough for Completed, as the geometry file is still absent at this
  // point.
  lvx::testing::writeFile(tile.texturedGeometryPath(), "x");
  tile.refreshStatus();
  EXPECT_EQ(tile.status(), TileStatus::Completed);
  EXPECT_GT(tile.d().record.time, 0);
  InternalTile& both = f.addTile("Tile_2");
  fs::create_directories(both.directory());
  lvx::testing::writeFile(both.geometryPath(), "x");
  lvx::testing::writeFile(both.texturedGeometryPath(), "x");
  // Both files are there at the first refresh, so the tile goes from Unprocessed straight to
  // Completed.
  both.refreshStatus();
  EXPECT_EQ(both.status(), TileStatus::Completed);
  // A copy is independent.
  InternalTile copy = both;
  // Changes to the copy must not reach the source, and the copy's data must name the copy as its
  // owner. Layouts store copies of tiles, so a pointer still aimed at the source would refer to
  // the wrong or a destroyed tile.
  copy.d().tight[0] = 5;
  copy.d().setStatus(TileStatus::Unprocessed);
  EXPECT_EQ(both.d().tight[0], 0);
  EXPECT_EQ(both.status(), TileStatus::Completed);
  EXPECT_EQ(copy.d().owner(), &copy);
}

// Follows a tile's status in both directions: a change on the tile reaches the monitor's record,
// and a newer record in the monitor comes back to the tile.
TEST(InternalTile, StatusMonitorCopies) {
  Fixture f;
  InternalTile& tile = f.addTile("Tile_1");
  auto& monitor = MasterKernel::MasterStatusMonitor::instance();
  monitor.pause();
  monitor.addBlock(f.recons);
  const auto watched = std::dynamic_pointer_cast<MasterKernel::ReconstructionStatusMonitor>(
      monitor.d().monitorOf(f.recons));
  ASSERT_TRUE(watched);
  tile.d().setStatus(TileStatus::GeometryProcessed);  // pushed to the monitor
  MasterKernel::TileStatusRecord copy;
  ASSERT_TRUE(watched->syncTileStatus("Tile_1", copy));
  // The record holds the status as a number: 1 here for GeometryProcessed, and 2 below for
  // Completed.
  EXPECT_EQ(copy.status, 1);
  // A newer copy in the monitor wins; the tile's paths stay its own.
  MasterKernel::TileStatusRecord newer = tile.d().record;
  newer.status = 2;
  // The later time is what makes this record win over the tile's own.
  newer.time += 1;
  newer.geometryPath = "elsewhere";
  watched->setTileStatus("Tile_1", newer);
  tile.syncStatusFromMonitor();
  EXPECT_EQ(tile.status(), TileStatus::Completed);
  EXPECT_EQ(tile.d().record.geometryPath, tile.geometryPath());
  // The monitor outlives this test while the reconstruction ends with the fixture, so the item
  // must be taken out before the scope closes.
  monitor.removeItem(f.recons);
  monitor.resume();
}

// Checks which status a tile reports when several of its jobs disagree.
TEST(InternalTile, JobStatusPrecedence) {
  struct Case {
    std::vector<JobStatus> jobs;
    TileStatus tile;
    JobStatus expected;
  };
  // A completed tile wins over its jobs. Otherwise Running beats Failed, Pending and Failed each
  // beat Cancelled, and Cancelled beats Completed. A completed job on an unprocessed tile counts
  // for nothing, so such a tile reads as NotSubmitted.
  const Case cases[] = {
      {{JobStatus::Failed}, TileStatus::Completed, JobStatus::Completed},
      {{JobStatus::Failed, JobStatus::Running}, TileStatus::Unprocessed, JobStatus::Running},
      {{JobStatus::Cancelled, JobStatus::Pending}, TileStatus::Unprocessed, JobStatus::Pending},
      {{JobStatus::Cancelled, JobStatus::Failed}, TileStatus::Unprocessed, JobStatus::Failed},
      {{JobStatus::Completed, JobStatus::Cancelled}, TileStatus::Unprocessed, JobStatus::Cancelled},
      {{JobStatus::Completed, JobStatus::Unknown},
       TileStatus::Unprocessed,
       JobStatus::NotSubmitted},
      {{}, TileStatus::Unprocessed, JobStatus::NotSubmitted},
  };
  for (const Case& c : cases) {
    Fixture f;
    InternalTile& tile = f.addTile("Tile_1");
    tile.d().setStatus(c.tile);
    Production* production = f.recons->addProduction(std::make_unique<Production>(f.recons));
    for (JobStatus s : c.jobs)
      production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, "Tile_1"))
          ->setStatus(s);
    // Without a filter on the tile's name, this Running job would replace the NotSubmitted
    // expected by the rows without a live job.
    production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, "Tile_9"))
        ->setStatus(JobStatus::Running);  // another tile's job
    EXPECT_EQ(tile.jobStatus(), c.expected);
  }
}

// A completed job becomes obsolete when the reset takes away what its driver's level had produced.
TEST(InternalTile, CompletedJobsBecomeObsoleteByTheDriversLevel) {
  auto& manager = MasterKernel::ProductionDriverManager::instance();
  // The manager lasts for the whole process, so the check keeps a repeated run of the test from
  // registering the driver twice.
  if (!manager.driver("LevelDriver")) manager.registerDriver(std::make_unique<LevelDriver>());
  struct Case {
    const char* driver;
    int level;
    int parts;
    bool geometryAfter;
    bool obsolete;
  };
  // Removing the texture (4) outdates a level 2 job, but a level 1 job only if the geometry is
  // missing as well. Removing the geometry (2) outdates a level 1 job, and a cache reset (1)
  // leaves a level 2 job valid. With a driver that isn't registered, even the cache reset makes
  // the job obsolete.
  const Case cases[] = {
      {"LevelDriver", 2, 4, true, true},  {"LevelDriver", 1, 4, true, false},
      {"LevelDriver", 1, 4, false, true}, {"LevelDriver", 1, 2, true, true},
      {"LevelDriver", 2, 1, true, false}, {"Missing", 0, 1, true, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    InternalTile& tile = f.addTile("Tile_1");
    fs::create_directories(tile.directory());
    // With bit 2 set the reset would remove the geometry anyway, so it isn't written.
    if (c.geometryAfter && !(c.parts & 2)) lvx::testing::writeFile(tile.geometryPath(), "x");
    Production* production = f.recons->addProduction(std::make_unique<Production>(f.recons));
    production->setDriverName(c.driver);
    KVT::ptree options;
    options.put("Level", c.level);
    production->setDriverOptions(options);
    auto* completed =
        production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, "Tile_1"));
    completed->setStatus(JobStatus::Completed);
    auto* failed =
        production->addJob(std::make_unique<MasterKernel::TileProductionJob>(production, "Tile_1"));
    // A job that isn't completed must never be marked, whatever the row says about the completed
    // one.
    failed->setStatus(JobStatus::NotSubmitted);
    LevelDriver::resets.clear();
    ASSERT_TRUE(tile.reset(c.parts));
    EXPECT_EQ(completed->isObsolete(), c.obsolete) << c.driver << c.level << c.parts;
    EXPECT_FALSE(failed->isObsolete());
    // The driver must be told exactly once; the row with the unregistered name has no driver to
    // tell.
    if (std::string(c.driver) == "LevelDriver") {
      EXPECT_EQ(LevelDriver::resets, std::vector<std::string>{"Tile_1:" + std::to_string(c.parts)});
    }
  }
}

// A reset that cannot remove one file must leave status, level, time and the remaining model alone
// and ask for no save.
TEST(InternalTile, AFailedRemovalChangesNothing) {
  Fixture f;
  InternalTile& tile = f.addTile("Tile_1");
  // The inner folder matters: std::filesystem::remove deletes an empty folder but fails on one
  // with content.
  fs::create_directories(tile.geometryPath() / "inside");  // a folder cannot be removed as a file
  lvx::testing::writeFile(tile.texturedGeometryPath(), "x");
  tile.d().setStatus(TileStatus::Completed);
  tile.setTouchupLevel(TouchupLevel::GeometryAndTexture);
  // Set an hour back so that a reset stamping the current time would be noticed.
  const auto time = tile.modificationTime() - boost::posix_time::hours(1);
  tile.setModificationTime(time);
  lvx::testing::ScopedKernelLog log;
  EXPECT_FALSE(tile.reset(7));
  EXPECT_EQ(log.count("4 Unable to remove untextured model file"), 1);
  EXPECT_EQ(tile.status(), TileStatus::Completed);
  EXPECT_EQ(tile.touchupLevel(), TouchupLevel::GeometryAndTexture);
  EXPECT_EQ(tile.modificationTime(), time);
  // Bit 4 was set as well, yet the textured model stays because the geometry's removal failed.
  EXPECT_TRUE(fs::exists(tile.texturedGeometryPath()));
  EXPECT_EQ(log.saveRequests, 0);
  // A tile without a folder resets all the same.
  InternalTile& empty = f.addTile("Tile_2");
  EXPECT_TRUE(empty.reset(7));
}

// Covers the naming rule, the size of tiles, and the removal and writing of their folders. The
// rule is case sensitive: names starting with "Tile" match, but "Model" must match in full.
TEST(TileLayout, FolderNamesExtentAndBackups) {
  for (const auto& [name, tile] : {std::pair{"Tile_1_2", true},
                                   {"Model", true},
                                   {"Tiles", true},
                                   {"tile_3", false},
                                   {"Models", false},
                                   {"Model2", false}})
    EXPECT_EQ(MasterKernel::isTileFolderName(name), tile) << name;

  Fixture f;
  InternalTile& a = f.addTile("Tile_1");
  // The first three values are 0, so the last three read as sizes 10, 20 and 50. Passing false
  // leaves the third one out, which gives 20; passing true includes it and gives 50.
  a.d().tight = {0, 0, 0, 10, 20, 50};
  EXPECT_EQ(f.recons->d().layout.maxTileExtent(false), 20);
  EXPECT_EQ(f.recons->d().layout.maxTileExtent(true), 50);

  const fs::path folder = f.recons->directory();
  // "Tile_1_2" and "Model" are empty and disappear. "Tile_kept" receives a textured model below,
  // so it is moved into the backup folder instead.
  for (const char* sub : {"Tile_1_2", "Model", "tile_3", "Models", "Tile_kept"})
    fs::create_directories(folder / sub);
  // A plain file whose name fits the rule must stay, as only folders are removed.
  lvx::testing::writeFile(folder / "Tile.txt", "x");
  lvx::testing::writeFile(folder / "Tile_kept" / "textured_geometry.kvt", "model");
  lvx::testing::ScopedKernelLog log;
  ASSERT_TRUE(MasterKernel::removeTileFolders(folder));
  std::set<std::string> expected{"tile_3", "Models", "Tile.txt", "Tile folders backup"};
  EXPECT_EQ(filesIn(folder), expected);
  EXPECT_TRUE(fs::exists(folder / "Tile folders backup" / "Tile_kept" / "textured_geometry.kvt"));
  EXPECT_EQ(log.count("holds a model"), 1);

  // Written folders hold the tile's views and pairs.
  f.recons->d().layout.foldersWritten = false;
  ASSERT_TRUE(f.recons->d().layout.writeTileFolders(folder));
  EXPECT_TRUE(f.recons->d().layout.foldersWritten);
  EXPECT_TRUE(fs::exists(folder / "Tile_1" / "views.bin"));
  EXPECT_TRUE(fs::exists(folder / "Tile_1" / "pairs.txt"));
}

}  // namespace
