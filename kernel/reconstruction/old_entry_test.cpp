// Reconstruction entries of block files before 1.2: layouts from tile folders, model file names.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/property_tree_xml.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/old_model_names.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using MasterKernel::Reconstruction;

// Only the x range differs between calls; y and z always run from 0 to 10, so a tile's tight and
// overlapping files can be told apart by their x bounds.
void writeRegionXml(const fs::path& path, double x0, double x1) {
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  region.cuboid = KVT::makeBox3(x0, 0, 0, x1, 10, 10);
  ptree tree;
  region.save(tree.add_child("Region", ptree()));
  std::ofstream out(path);
  KVT::writePropertyTreeXml(out, tree);
}

// Text mode and the iterator pair take in the whole file, line breaks included; a file that cannot
// be opened gives an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty second value means that the file keeps its name. "highest.kvt" begins with "high", but
// the remainder "est.kvt" starts with a letter, so the word goes on and nothing matches.
TEST(OldEntries, NewModelNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"high.kvt", "geometry.kvt"},
      {"textured_high.kvt", "textured_geometry.kvt"},
      {"textured_high_0.jpg", "textured_geometry_0.jpg"},
      {"high", "geometry"},
      {"highest.kvt", ""},
      {"textured_highest.kvt", ""},
      {"views.bin", ""},
  };
  for (const auto& [name, renamed] : cases)
    EXPECT_EQ(MasterKernel::newModelFileName(name, "high"), renamed) << name;
  // The same name is renamed once the word itself is "highest": the remainder is then ".kvt".
  EXPECT_EQ(MasterKernel::newModelFileName("highest.kvt", "highest"), "geometry.kvt");
}

// Builds a reconstruction folder by hand, reads an old entry that refers to it, then checks the
// layout, the renamed files, the restore script and the backup folder in turn.
TEST(OldEntries, LayoutFromTileFoldersAndModelNames) {
  lvx::testing::TempDir dir;
  MasterKernel::Project project;
  project.setFilePath(dir / "P.lvp");
  auto* block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  const fs::path folder = dir / "Project files" / "B" / "R";
  fs::create_directories(dir / "v2");
  // The script already holds one line, so the checks below can tell appending from overwriting.
  lvx::testing::writeFile(dir / "v2" / "restoreV2.bat", "@echo header\n");
  // Tile_A: XML regions; Tile_B: text regions; Tile_C: only one XML file; Tile_D: 2D text.
  fs::create_directories(folder / "Tile_A");
  writeRegionXml(folder / "Tile_A" / "tile_tight.xml", 0, 10);
  writeRegionXml(folder / "Tile_A" / "tile_overlapping.xml", -1, 11);
  fs::create_directories(folder / "Tile_B");
  // Six numbers, the minimum corner and then the maximum: index 3 is the upper x, 20 here. The
  // line break between the corners, absent from the overlapping file, shows that both spacings are
  // read.
  lvx::testing::writeFile(folder / "Tile_B" / "tile_tight.txt", "10 0 0\n20 10 10\n");
  lvx::testing::writeFile(folder / "Tile_B" / "tile_overlapping.txt", "9 -1 -1 21 11 11");
  fs::create_directories(folder / "Tile_C");
  // The overlapping region exists only as text here. The tile is expected to stay out of the
  // layout although its text pair is complete.
  writeRegionXml(folder / "Tile_C" / "tile_tight.xml", 20, 30);
  lvx::testing::writeFile(folder / "Tile_C" / "tile_tight.txt", "20 0 0 30 10 10");
  lvx::testing::writeFile(folder / "Tile_C" / "tile_overlapping.txt", "20 0 0 30 10 10");
  fs::create_directories(folder / "Tile_D");
  lvx::testing::writeFile(folder / "Tile_D" / "tile_tight.txt", "1 2 abc");
  lvx::testing::writeFile(folder / "Tile_D" / "tile_overlapping.txt", "1 2 3 4 5 6");
  // Each file holds its own name as content, which later shows whether a file was overwritten. The
  // ready-made "geometry.kvt" blocks the renaming of "high.kvt".
  for (const char* name :
       {"high.kvt", "textured_high.kvt", "textured_high_0.jpg", "highest.kvt", "geometry.kvt"})
    lvx::testing::writeFile(folder / "Tile_A" / name, name);

  ptree entry;
  entry.add("Id", "R");
  entry.add("Settings.GeometryPrecisionMode", "High");
  ptree& a = entry.add_child("Layout.Tile", ptree());
  a.add("Name", "Tile_A");
  a.add("Tag", "checked");
  // Tile_Z has no folder and is listed twice, yet its log line is expected once.
  entry.get_child("Layout").add_child("Tile", ptree()).add("Name", "Tile_Z");
  entry.get_child("Layout").add_child("Tile", ptree()).add("Name", "Tile_Z");
  Reconstruction r(block, "");
  KVT::ReadingContext context;
  // A version below 1.2 makes the reader take the layout from the tile folders.
  context.version = "1.1";
  lvx::testing::ScopedKernelLog log;
  lvx::testing::Quiet quiet;
  // The checks below depend on this read, so a failure ends the test here.
  ASSERT_TRUE(MasterKernel::readReconstruction(entry, r, context));

  std::set<std::string> names;
  // The layout as read (a tile referenced but missing leaves it out of date, to be recomputed).
  for (const MasterKernel::InternalTile& tile : r.d().layout.tiles) names.insert(tile.name());
  EXPECT_EQ(names, (std::set<std::string>{"Tile_A", "Tile_B"}));
  const auto* tileA = r.findTile("Tile_A");
  ASSERT_TRUE(tileA);
  // The tag comes from the entry, whereas the regions come from the files in the tile folder.
  EXPECT_EQ(tileA->tag(), "checked");
  EXPECT_EQ(tileA->d().overlapping[0], -1);
  EXPECT_EQ(r.findTile("Tile_B")->d().tight[3], 20);
  EXPECT_EQ(log.count("Tile 'Tile_Z' referenced in project file but not in layout."), 1);
  EXPECT_TRUE(r.d().layoutOutOfDate);

  // Renamed, except the word that continues and the file whose target exists.
  EXPECT_TRUE(fs::exists(folder / "Tile_A" / "textured_geometry.kvt"));
  EXPECT_TRUE(fs::exists(folder / "Tile_A" / "textured_geometry_0.jpg"));
  EXPECT_TRUE(fs::exists(folder / "Tile_A" / "highest.kvt"));
  // "high.kvt" stays because its target was already there, and the target's content must still be
  // its own name.
  EXPECT_TRUE(fs::exists(folder / "Tile_A" / "high.kvt"));
  EXPECT_EQ(readText(folder / "Tile_A" / "geometry.kvt"), "geometry.kvt");
  // "highest.kvt" is no candidate for the word "high", so it adds no log line of its own.
  EXPECT_EQ(log.count("is not renamed"), 1);
  const std::string script = readText(dir / "v2" / "restoreV2.bat");
  EXPECT_EQ(script.rfind("@echo header\n", 0), 0u);
  auto backslashed = [](fs::path p) {
    std::string s = p.string();
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  };
  // The new name stands first and the old one second, since running the line undoes the renaming.
  EXPECT_NE(script.find("@move \"" + backslashed(folder / "Tile_A" / "textured_geometry.kvt") +
                        "\" \"" + backslashed(folder / "Tile_A" / "textured_high.kvt") + "\"\n"),
            std::string::npos);
  // One header line and two moves make three; the skipped "high.kvt" must leave no line.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 3);

  // The old region files moved into the v2 mirror.
  const fs::path backup = dir / "v2" / "Project files" / "B" / "R";
  EXPECT_TRUE(fs::exists(backup / "Tile_A" / "tile_tight.xml"));
  EXPECT_TRUE(fs::exists(backup / "Tile_B" / "tile_overlapping.txt"));
  EXPECT_FALSE(fs::exists(folder / "Tile_A" / "tile_tight.xml"));
  // Tile_C did not enter the layout, so its region files are not moved.
  EXPECT_TRUE(fs::exists(folder / "Tile_C" / "tile_tight.xml"));
}

}  // namespace
