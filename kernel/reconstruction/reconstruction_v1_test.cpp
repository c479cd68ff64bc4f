/*
 * Builds a version-1 folder on disk inside a prepared project, converts it and checks both the
 * resulting model and the files left behind. OldFolder writes the files and migrate() then adds a
 * reconstruction whose id points at that folder, so the folder has to be complete before migrate()
 * is called. The further tests cover origins that are refused, a backup folder that cannot be made
 * and a folder without tiles.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kernel/reconstruction/make_views_internal.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/container.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::PreparedProject;
using lvx::testing::writeFile;
using MasterKernel::Reconstruction;
using MasterKernel::ReconstructionSettings;
using MasterKernel::TilingMode;

// A version-1 reconstruction folder "R" of the block: "local.txt", tiles "Tile_0_0" and
// "Tile_0_1" with their high-precision models, the retouched "Tile_1_0", and views files of the
// block's photos in the folder and in each tile.
struct OldFolder {
  // An empty local text writes no "local.txt". The project must already be prepared, because the
  // folder goes into its block's directory and the views are made from its photos.
  explicit OldFolder(PreparedProject& p, const std::string& local = "45.5 6.25\n") {
    folder = p.block->directory() / "R";
    fs::create_directories(folder);
    if (!local.empty()) writeFile(folder / "local.txt", local);
    // Each box lists minimum x, y, z and then maximum x, y, z. The first tile thus spans 0 to 50
    // in x, 0 to 25 in y and -10 to 20 in z.
    const struct {
      const char* name;
      const char* tight;
    } tiles[] = {{"Tile_0_0", "0 0 -10 50 25 20"},
                 {"Tile_0_1", "0 25 -10 50 50 0"},
                 {"Tile_1_0", "50 0 -5 100 25 10"}};
    for (const auto& t : tiles) {
      fs::create_directories(folder / t.name);
      writeFile(folder / t.name / "tile_tight.txt", t.tight);
      writeFile(folder / t.name / "tile_overlapping.txt", t.tight);
      // Each model's content names its tile, so a check can tell which file ended up under a new
      // name.
      writeFile(folder / t.name / "high.kvt", std::string("model of ") + t.name);
    }
    writeFile(folder / "Tile_1_0" / "textured_high.kvt", "old texture");
    writeFile(folder / "Tile_1_0" / "overriding.kvt", "retouched");
    KVT::Views views;
    for (const KVT::Photo& photo : p.world.photos)
      if (auto view = KVT::make_views::makeView(p.world, photo, true)) views.insert(*view);
    lvx::testing::capture([&] {
      views.save(folder / "views.bin");
      views.save(folder / "Tile_0_0" / "views.bin");
    });
  }
  fs::path folder;
};

// The block owns the reconstruction, so the returned pointer is good only as long as the project
// holds it.
Reconstruction* migrate(PreparedProject& p) {
  auto made = std::make_unique<Reconstruction>(p.block, "");
  // The id decides the directory, so it must be "R" before the conversion looks for files there.
  made->setId("R");
  made->setName("R");
  Reconstruction* r = p.block->addReconstruction(std::move(made));
  lvx::testing::capture([&] { MasterKernel::readReconstructionV1(*r); });
  return r;
}

TEST(VersionOne, FolderBecomesAReconstruction) {
  PreparedProject p;
  OldFolder old(p);
  // Read before the conversion, which replaces this file in place; it is compared with the backup
  // at the end.
  const std::string oldViews = lvx::testing::readContainer(old.folder / "views.bin", "txt");
  Reconstruction* r = migrate(p);

  EXPECT_EQ(r->srs(), KVT::makeENUDefinition(45.5, 6.25));
  EXPECT_EQ(r->internalSRS(), r->srs());
  // Only "high.kvt" files exist, and no "highest.kvt" that would take precedence.
  EXPECT_EQ(r->settings().geometryPrecisionMode,
            ReconstructionSettings::GeometryPrecisionMode::High);
  EXPECT_TRUE(r->d().loadSavedPreparation);
  EXPECT_FALSE(r->d().layoutOutOfDate);
  ASSERT_EQ(r->d().layout.tiles.size(), 3u);

  // The retouched tile: its old models in "v1", the retouched model in their place.
  const fs::path retouched = old.folder / "Tile_1_0";
  for (const char* name : {"high.kvt", "textured_high.kvt", "overriding.kvt"})
    EXPECT_TRUE(fs::exists(retouched / "v1" / name)) << name;
  // The content matters, not just the name: the tile's old "high.kvt" could have been renamed to
  // "geometry.kvt" as well.
  EXPECT_EQ(lvx::testing::readFile(retouched / "geometry.kvt"), "retouched");
  EXPECT_FALSE(fs::exists(retouched / "overriding.kvt"));
  EXPECT_FALSE(fs::exists(retouched / "high.kvt"));
  EXPECT_EQ(r->findTile("Tile_1_0")->touchupLevel(), MasterKernel::TouchupLevel::Geometry);
  // The other tiles' models take the current name.
  EXPECT_EQ(lvx::testing::readFile(old.folder / "Tile_0_1" / "geometry.kvt"), "model of Tile_0_1");
  EXPECT_TRUE(r->findTile("Tile_0_1")->hasGeometry());

  // ROI: the union of the tight boxes; tiling from the first name's two "_".
  const MasterKernel::OptionalBox roi = r->roi().boundingBox();
  // Each bound comes from a different tile: x reaches 100 in "Tile_1_0", y reaches 50 in
  // "Tile_0_1", and z runs from -10 to 20 in "Tile_0_0".
  EXPECT_EQ(roi.XMin, 0);
  EXPECT_EQ(roi.XMax, 100);
  EXPECT_EQ(roi.YMax, 50);
  EXPECT_EQ(roi.ZMin, -10);
  EXPECT_EQ(roi.ZMax, 20);
  EXPECT_EQ(r->tiling().mode, TilingMode::RegularPlanarGrid);
  // The tiles measure 50 by 25, and the larger extent is the tile size.
  EXPECT_EQ(r->tiling().tileSize, 50);

  // Views: renamed after the photos, with their absolute paths; the old files kept in "v1".
  KVT::Calib at;
  ASSERT_TRUE(p.block->atData(at, false));
  for (const fs::path& file : {old.folder / "views.bin", old.folder / "Tile_0_0" / "views.bin"}) {
    KVT::Views views;
    ASSERT_TRUE(views.load(file, 0, {}));
    // The conversion completes views but adds and drops none, so there is still one for each
    // photo.
    ASSERT_EQ(views.size(), p.world.photos.size());
    for (const KVT::View& view : views) {
      char name[32];
      std::snprintf(name, sizeof name, "%06d.tif_pyramid", view.id);
      EXPECT_EQ(view.imageName, name);
      EXPECT_EQ(view.source.sourcePhotoPath, at.absoluteImagePath(*at.photos.find(view.id)));
      EXPECT_TRUE(view.source.isSet);
    }
  }
  EXPECT_EQ(lvx::testing::readContainer(old.folder / "v1" / "views.bin", "txt"), oldViews);
  EXPECT_TRUE(fs::exists(old.folder / "Tile_0_0" / "v1" / "views.bin"));
}

TEST(VersionOne, LocalFilesThatGiveNoOrigin) {
  // No numbers at all, a latitude above 90 with a longitude above 180, and a blank text. The last
  // is a space because an empty text would write no file.
  for (const std::string text : {"abc", "91 200", " "}) {
    SCOPED_TRACE(text);
    PreparedProject p;
    OldFolder old(p, text);
    const std::string before = migrate(p)->srs();
    // Searching backwards from position 0 can match only at the start, so this says that the SRS
    // does not begin with "ENU:".
    EXPECT_EQ(before.rfind("ENU:", 0), std::string::npos);
  }
}

TEST(VersionOne, RetouchedTileWithoutBackupFolderKeepsItsFiles) {
  PreparedProject p;
  OldFolder old(p);
  // A plain file occupies the name "v1", so the folder cannot be made and the tile is left before
  // any of its files is moved.
  writeFile(old.folder / "Tile_1_0" / "v1", "a file where the folder should go");
  migrate(p);
  const fs::path tile = old.folder / "Tile_1_0";
  EXPECT_EQ(lvx::testing::readFile(tile / "overriding.kvt"), "retouched");
  // "geometry.kvt" may well exist, made from the tile's "high.kvt" by the general renaming. What
  // must not happen is that it holds the retouched model.
  EXPECT_FALSE(fs::exists(tile / "geometry.kvt") &&
               lvx::testing::readFile(tile / "geometry.kvt") == "retouched");
}

TEST(VersionOne, FolderWithoutTiles) {
  PreparedProject p;
  const fs::path folder = p.block->directory() / "R";
  fs::create_directories(folder);
  writeFile(folder / "local.txt", "45.5 6.25");
  // A subfolder that is not a tile must not enter the layout.
  fs::create_directories(folder / "..x");
  Reconstruction* r = migrate(p);
  // The origin is read before the tiles are looked for, so it takes effect even when there are
  // none.
  EXPECT_EQ(r->srs(), KVT::makeENUDefinition(45.5, 6.25));
  EXPECT_TRUE(r->d().layout.tiles.empty());
  EXPECT_TRUE(r->d().layoutOutOfDate);
  // The conversion returns before it sets a region, so the region stays empty.
  EXPECT_FALSE(r->roi().hasPolygons());
}

}  // namespace
