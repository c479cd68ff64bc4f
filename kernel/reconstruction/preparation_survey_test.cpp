// The folder of a reconstruction of a real block: herz-jesus-p8 placed on the globe in UTM zone
// 32. What a save writes (the tie points read back by a PLY reader of the test's own), what a
// second save rewrites, a reopening in another process, and photo paths moved.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "geodesy/srs.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::HerzJesusProject;
using MasterKernel::Reconstruction;
using MasterKernel::ReconstructionSettings;
using MasterKernel::TilingMode;
using MasterKernel::TilingSettings;

// Carries the path of the copied project from the reopening test to the disabled test, which runs
// in a child process and reads it with getenv.
const char* const kReopenVariable = "LVX_SURVEY_FOLDER_PROJECT";

// A reconstruction of the placed block in UTM, tiled by a 4 m planar grid without empty tiles.
Reconstruction* addTiledReconstruction(HerzJesusProject& p) {
  MasterKernel::Block* block = p.prepared->block;
  // The block takes ownership, so the returned pointer must not be used after the project is gone.
  Reconstruction* r = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  EXPECT_TRUE(r->setSrs("EPSG:32632"));
  // Works on a copy of the tiling settings; nothing changes in the reconstruction until setTiling
  // gets it back.
  TilingSettings tiling = r->tiling();
  tiling.mode = TilingMode::RegularPlanarGrid;
  tiling.tileSize = 4;
  r->setTiling(tiling);
  return r;
}

// Every file under the folder with its modification time.
std::map<fs::path, fs::file_time_type> fileTimes(const fs::path& folder) {
  std::map<fs::path, fs::file_time_type> times;
  // Folders are left out because their own times move whenever a file is created or renamed inside
  // them.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) times[entry.path()] = entry.last_write_time();
  return times;
}

// Sets every file under the folder an hour back, so that a rewrite shows whatever the clock.
void ageFiles(const fs::path& folder) {
  // The loop runs over a finished map, not over the live folder, so touching the files cannot
  // disturb it. An hour is far more than the step of a file clock, so a rewrite cannot land on the
  // same time by chance.
  for (const auto& [path, time] : fileTimes(folder))
    fs::last_write_time(path, time - std::chrono::hours(1));
}

// Compares the files now under the folder with an earlier fileTimes map. A path counts as changed
// when it is new or when its time differs in either direction; a file deleted since then is not
// reported. Names are relative, so the settings file of the folder comes out as "recons.cfg".
std::set<std::string> rewrittenSince(const std::map<fs::path, fs::file_time_type>& before,
                                     const fs::path& folder) {
  std::set<std::string> changed;
  for (const auto& [path, time] : fileTimes(folder)) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != time)
      changed.insert(path.lexically_relative(folder).string());
  }
  return changed;
}

// A binary little-endian PLY of vertices with float x, y, z and one list property, read by the
// header it declares; false when it declares anything else.
struct PlyPoints {
  // Both vectors grow by one per vertex, so positions[i] and lists[i] belong together. After a
  // failed read they may hold the vertices read so far.
  std::vector<KVT::Vec3> positions;
  std::vector<std::vector<std::int64_t>> lists;
};

// Reads one little-endian integer of the named PLY type and widens it to 64 bits. An unknown type,
// including the float types, or a stream that ends too early gives false and leaves the value as
// it was.
bool readIntegral(std::istream& in, const std::string& type, std::int64_t& value) {
  const std::map<std::string, int> sizes{{"uchar", 1},  {"uint8", 1},  {"char", 1},  {"int8", 1},
                                         {"ushort", 2}, {"uint16", 2}, {"short", 2}, {"int16", 2},
                                         {"uint", 4},   {"uint32", 4}, {"int", 4},   {"int32", 4}};
  const auto size = sizes.find(type);
  if (size == sizes.end()) return false;
  unsigned char bytes[4] = {};
  if (!in.read(reinterpret_cast<char*>(bytes), size->second)) return false;
  std::uint32_t u = 0;
  // The most significant byte comes last in the file, so the loop starts there and does not depend
  // on the byte order of the machine. For a ushort stored as 34 12 (hex), u is first 0x12 and then
  // 0x1234.
  for (int i = size->second - 1; i >= 0; --i) u = (u << 8) | bytes[i];
  // Each unsigned name in the table starts with a u, and no signed one does.
  const bool isSigned = type[0] != 'u';
  // Extends the sign of one-byte and two-byte values. A char of 0xFE has bit 7 set, the mask is
  // 0xFFFFFF00 and u becomes 0xFFFFFFFE, which is -2. Four-byte values are left out: the cast
  // below is enough for them, and a shift of a 32-bit value by 32 is undefined.
  if (isSigned && size->second < 4 && (u >> (8 * size->second - 1)))
    u |= ~((1u << (8 * size->second)) - 1);
  value = isSigned ? static_cast<std::int32_t>(u) : static_cast<std::int64_t>(u);
  return true;
}

// Elements after the vertices may be declared, but only empty (no face, no edge).
bool readPly(const std::string& bytes, PlyPoints& ply, std::string& why) {
  std::istringstream in(bytes);
  std::string line;
  struct Element {
    std::string name;
    std::size_t count = 0;
    std::vector<std::string> properties;
  };
  std::vector<Element> elements;
  std::string countType, indexType;
  // Here and below the comma expression stores the reason in why and returns false, so the test
  // can print what was wrong.
  if (!std::getline(in, line) || line != "ply") return why = "no magic", false;
  // Reading end_header as a line also takes its newline, so the same stream then stands on the
  // first byte of the binary body.
  while (std::getline(in, line) && line != "end_header") {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") {
      words >> word;
      if (word != "binary_little_endian") return why = line, false;
    } else if (word == "element") {
      elements.emplace_back();
      words >> elements.back().name >> elements.back().count;
    } else if (word == "property" && !elements.empty()) {
      // A property belongs to the element declared last. One that comes before any element falls
      // through to the last branch and is refused.
      std::string type, name;
      words >> type;
      if (type == "list") {
        std::string count, index;
        words >> count >> index >> name;
        elements.back().properties.push_back("list " + name);
        // Only the list types of the first element are kept, since vertices are the only records
        // read from the body.
        if (elements.size() == 1) {
          countType = count;
          indexType = index;
        }
      } else {
        words >> name;
        elements.back().properties.push_back(type + " " + name);
      }
    } else if (word != "comment" && word != "obj_info") {
      return why = line, false;
    }
  }
  if (elements.empty() || elements[0].name != "vertex") return why = "no vertex element", false;
  // The body of a later element is not parsed, so its count has to be zero: "element face 0"
  // passes, "element face 12" fails with the name of the element.
  for (std::size_t e = 1; e < elements.size(); ++e)
    if (elements[e].count != 0) return why = "element " + elements[e].name, false;
  const std::vector<std::string>& properties = elements[0].properties;
  const std::size_t vertices = elements[0].count;
  // The four properties must come in exactly this order because the loop below reads them at fixed
  // places. An added normal or weight fails here instead of shifting the bytes. The rfind call
  // with position 0 tests for a prefix.
  if (properties.size() != 4 || properties[0] != "float x" || properties[1] != "float y" ||
      properties[2] != "float z" || properties[3].rfind("list ", 0) != 0) {
    why = "properties:";
    for (const std::string& p : properties) why += " [" + p + "]";
    return false;
  }
  // A vertex is three 4-byte floats, a count, then that many indices. With a uchar count of 3 and
  // int indices it takes 12 + 1 + 12 = 25 bytes.
  for (std::size_t v = 0; v < vertices; ++v) {
    float xyz[3];
    if (!in.read(reinterpret_cast<char*>(xyz), sizeof xyz)) return why = "short", false;
    ply.positions.push_back({xyz[0], xyz[1], xyz[2]});
    std::int64_t count = 0;
    // The count type may be signed. A negative count is refused before it turns into a huge size
    // for the vector.
    if (!readIntegral(in, countType, count) || count < 0) return why = "count", false;
    std::vector<std::int64_t> list(static_cast<std::size_t>(count));
    for (std::int64_t& index : list)
      if (!readIntegral(in, indexType, index)) return why = "index", false;
    ply.lists.push_back(list);
  }
  // Bytes after the last vertex mean that the header declares less than the file holds, which
  // would otherwise go unnoticed.
  if (in.peek() != std::char_traits<char>::eof()) return why = "trailing bytes", false;
  return true;
}

TEST(SurveyFolder, SaveWritesThePreparationAndTheTilesAndRewritesOnlyTheSettings) {
  // The argument asks for the block placed on the globe, which the UTM system and local.txt need.
  // A null result means that the dataset is not there, and the test is skipped.
  auto p = HerzJesusProject::make(true);
  if (!p) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  Reconstruction* r = addTiledReconstruction(*p);
  ReconstructionSettings settings = r->settings();
  // recons.cfg is written only when these parameters are present, so an empty set is enough to get
  // the file.
  settings.reconsParams.emplace();
  r->setSettings(settings);
  // No layout is asked for before this save; the logs, data files and tile folders checked below
  // have to come out of it.
  lvx::testing::capture([&] { r->saveFiles(); });
  const fs::path folder = r->directory();

  KVT::Views views;
  ASSERT_TRUE(views.load(folder / "views.bin", 0, folder));
  ASSERT_EQ(views.size(), 8u);
  for (const KVT::View& view : views)
    EXPECT_TRUE(fs::exists(view.source.sourcePhotoPath)) << view.source.sourcePhotoPath;

  PlyPoints ply;
  std::string why;
  // The container is opened first and its PLY then goes through the reader above, so an error
  // shared by the writer and the loader of Tracks would still show.
  ASSERT_TRUE(readPly(lvx::testing::readContainer(folder / "tie_points.kvt", "ply"), ply, why))
      << why;
  const KVT::Tracks& points = *r->d().tiePoints;
  // The sizes must agree before the loop indexes both sides with the same i.
  ASSERT_EQ(ply.positions.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The file stores coordinates as floats, hence the tolerance. The view indices of the
    // visibility lists are integers and must match exactly and in order.
    for (int a = 0; a < 3; ++a) ASSERT_NEAR(ply.positions[i][a], points[i].position[a], 1e-4) << i;
    ASSERT_EQ(ply.lists[i],
              std::vector<std::int64_t>(points[i].visibility.begin(), points[i].visibility.end()))
        << i;
  }

  KVT::Pairs pairs;
  ASSERT_TRUE(pairs.load(folder / "pairs.txt"));
  EXPECT_EQ(pairs, *r->d().pairs);
  for (const char* name : {"MakeViews.log", "SelectPairs.log", "recons.cfg"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  double latitude = 0, longitude = 0, readLatitude = 0, readLongitude = 0;
  // The local frame is the ENU system of the reconstruction, and local.txt must give back the same
  // origin. A difference of 1e-9 degrees of latitude is about 0.1 mm on the ground.
  ASSERT_TRUE(KVT::parseENUDefinition(r->internalSRS(), latitude, longitude));
  ASSERT_TRUE(MasterKernel::readLocalOrigin(folder / "local.txt", readLatitude, readLongitude));
  EXPECT_NEAR(readLatitude, latitude, 1e-9);
  EXPECT_NEAR(readLongitude, longitude, 1e-9);

  // With a single tile the loop and the folder comparison below would show little about tiling.
  ASSERT_GT(r->tileCount(), 1);
  std::set<std::string> tileFolders, entries;
  for (int i = 0; i < r->tileCount(); ++i) {
    const MasterKernel::InternalTile& tile = r->tile(i);
    tileFolders.insert(tile.name());
    KVT::Views tileViews;
    ASSERT_TRUE(tileViews.load(tile.directory() / "views.bin", 0, tile.directory())) << tile.name();
    // The ids are enough to show that the file lists the same views as the tile in memory; the
    // pairs are compared whole.
    EXPECT_EQ(tileViews.ids(), tile.d().views.ids()) << tile.name();
    KVT::Pairs tilePairs;
    ASSERT_TRUE(tilePairs.load(tile.directory() / "pairs.txt")) << tile.name();
    EXPECT_EQ(tilePairs, tile.d().pairs) << tile.name();
  }
  // Looks only at folders directly inside the reconstruction's folder. Comparing the sets finds a
  // tile without a folder as well as a folder without a tile.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_directory()) entries.insert(entry.path().filename().string());
  EXPECT_EQ(entries, tileFolders) << "one folder per tile, nothing else";

  // A second save rewrites the settings file only.
  ageFiles(folder);
  // Taken after the ageing, so the times in this map are the aged ones and an untouched file
  // compares equal.
  const auto before = fileTimes(folder);
  lvx::testing::capture([&] { r->saveFiles(); });
  // The comparison covers the tile folders too, so this also shows that no tile file was written
  // again.
  EXPECT_EQ(rewrittenSince(before, folder), std::set<std::string>{"recons.cfg"});

  // Another pair selection recomputes the data: the three files are written again.
  settings.pairSelectionMode =
      ReconstructionSettings::PairSelectionMode::ForStructuredAerialDataset;
  r->setSettings(settings);
  ageFiles(folder);
  const auto unchanged = fileTimes(folder);
  lvx::testing::capture([&] { r->saveFiles(); });
  const std::set<std::string> rewritten = rewrittenSince(unchanged, folder);
  // Tests only that these names are among the rewritten ones; others may be there as well.
  // MakeViews_0.log is the log of the second tool run, next to MakeViews.log of the first.
  for (const char* name : {"views.bin", "tie_points.kvt", "pairs.txt", "MakeViews_0.log"})
    EXPECT_TRUE(rewritten.count(name)) << name;
}

TEST(SurveyFolder, WithoutReconstructionParametersNoSettingsFile) {
  auto p = HerzJesusProject::make(false);
  if (!p) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  MasterKernel::Block* block = p->prepared->block;
  Reconstruction* r = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  // The preparation is saved even without parameters. Only the settings file depends on them, and
  // local.txt on the placement of the block.
  lvx::testing::capture([&] { r->saveFiles(); });
  EXPECT_TRUE(fs::exists(r->directory() / "views.bin"));
  EXPECT_FALSE(fs::exists(r->directory() / "recons.cfg"));
  EXPECT_FALSE(fs::exists(r->directory() / "local.txt")) << "not on the globe";
}

// The other process of the reopening below (run only by it): opens the project named by the
// variable, counts the tiles and writes their names beside it.
TEST(SurveyFolder, DISABLED_ReopenedByAnotherProcess) {
  const char* file = std::getenv(kReopenVariable);
  // getenv gives null when somebody runs the disabled tests by hand without the variable; the test
  // then stops here.
  ASSERT_TRUE(file);
  MasterKernel::Project project;
  ASSERT_TRUE(project.load(file).ok());
  ASSERT_EQ(project.blocks().size(), 1u);
  MasterKernel::Block* block = project.blocks().front().get();
  ASSERT_EQ(block->reconstructions().size(), 1u);
  Reconstruction& r = *block->reconstructions().front();
  // Installed after the load and before the first question about tiles, so it hears what the
  // set-up of the layout logs.
  lvx::testing::ScopedKernelLog log;
  std::ofstream out(fs::path(file).parent_path() / "tiles.txt");
  // Writes the number of MakeViews calls before and after the tiles are asked for, with the tile
  // names between them. The first tileCount() in the loop sets up the layout, so a tool run would
  // turn the last line from 0 into 1.
  out << log.count("Calling MakeViews") << '\n';
  for (int i = 0; i < r.tileCount(); ++i) out << r.tile(i).name() << '\n';
  out << log.count("Calling MakeViews") << '\n';
  ASSERT_TRUE(out.good());
}

TEST(SurveyFolder, ReopenedInAnotherProcessTheSavedDataServesWithoutTools) {
  auto p = HerzJesusProject::make(true);
  if (!p) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  Reconstruction* r = addTiledReconstruction(*p);
  // Both saves are needed: the child starts from the project file and finds the prepared data in
  // the reconstruction's folder.
  lvx::testing::capture([&] {
    r->saveFiles();
    EXPECT_TRUE(p->prepared->project.save().ok());
  });
  // Mirrors tiles.txt line by line: a zero, the tile names in order, and a zero. More than three
  // entries therefore means at least two tiles.
  std::vector<std::string> expected{"0"};
  for (int i = 0; i < r->tileCount(); ++i) expected.push_back(r->tile(i).name());
  expected.push_back("0");
  ASSERT_GT(expected.size(), 3u);

  // The other process opens a copy: this one holds the project's lock.
  lvx::testing::TempDir elsewhere;
  fs::copy(p->prepared->dir.path(), elsewhere.path(), fs::copy_options::recursive);
  // The recursive copy brought the lock file along, but it belongs to the project open in this
  // process and not to the copy.
  fs::remove(elsewhere / "P.lvp.lock");
  const fs::path file = elsewhere / "P.lvp";
  // Has to be set before the child starts, since the child finds the project through its
  // environment.
  lvx::testing::ScopedVariable variable(kReopenVariable, file.c_str());
  KVT::ChildProcess child;
  ASSERT_TRUE(child.createOutputFile(elsewhere / "child.log"));
  // /proc/self/exe is this same test program. The filter selects the one disabled test, and the
  // last option is needed because its name starts with DISABLED_.
  ASSERT_TRUE(child.start(false,
                          {fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=SurveyFolder.DISABLED_ReopenedByAnotherProcess",
                           "--gtest_also_run_disabled_tests"},
                          elsewhere.path()));
  const std::optional<int> code = child.waitFor(std::chrono::minutes(2));
  // No exit code within two minutes means that the child hangs, so it is killed. An empty optional
  // is not equal to 0, so the assertion below then fails and prints the child's output.
  if (!code) child.sendSignal(SIGKILL);
  ASSERT_EQ(code, 0) << lvx::testing::readFile(elsewhere / "child.log");
  std::ifstream in(elsewhere / "tiles.txt");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, expected);
  // The folder of the reconstruction, found again at the same relative place in the copy, where
  // the child worked.
  const fs::path copied = elsewhere / r->directory().lexically_relative(p->prepared->dir.path());
  EXPECT_TRUE(fs::exists(copied / "MakeViews.log"));
  // The log of the first run was copied along, so another run of the tools would have left this
  // second name.
  EXPECT_FALSE(fs::exists(copied / "MakeViews_0.log")) << "no tool ran";
}

TEST(SurveyFolder, MissingPairsFileFailsOnceThenTheToolsRun) {
  auto p = HerzJesusProject::make(false);
  if (!p) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  MasterKernel::Block* block = p->prepared->block;
  Reconstruction* r = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  lvx::testing::capture([&] { r->saveFiles(); });
  fs::remove(r->directory() / "pairs.txt");
  // A second object with the same id uses the same folder but has none of the first one's data in
  // memory, as after a restart. It is not added to the block.
  Reconstruction reopened(block, r->id());
  reopened.d().useSavedPreparation();
  int first = 0, second = 0;
  lvx::testing::capture([&] { first = reopened.updateLayout(); });
  // updateLayout gives 1 for a failed set-up and 2 for a new layout. The failed read does not fall
  // back to the tools by itself; that is left to the next call.
  EXPECT_EQ(first, 1);
  EXPECT_FALSE(fs::exists(r->directory() / "MakeViews_0.log"));
  lvx::testing::capture([&] { second = reopened.updateLayout(); });
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(fs::exists(r->directory() / "MakeViews_0.log"));
}

// Moving the photo set's folder: every views file, the reconstruction's and the tiles', names the
// photos in their new place; a map that matches nothing writes the same content back.
TEST(SurveyFolder, MovedPhotosRewriteEveryViewsFile) {
  auto p = HerzJesusProject::make(true);
  if (!p) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  Reconstruction* r = addTiledReconstruction(*p);
  lvx::testing::capture([&] { r->saveFiles(); });
  // The reconstruction's own file comes first and one per tile follows, so more than two files
  // means at least two tiles.
  std::vector<fs::path> files{r->directory() / "views.bin"};
  for (int i = 0; i < r->tileCount(); ++i) files.push_back(r->tile(i).directory() / "views.bin");
  ASSERT_GT(files.size(), 2u);

  std::map<fs::path, std::string> contents;
  for (const fs::path& f : files) contents[f] = lvx::testing::readContainer(f, "txt");
  EXPECT_TRUE(r->d().replaceViewPaths({{"/nowhere/a.jpg", "/b.jpg"}}));
  // The decoded contents are compared, not the file times, because writing the same content back
  // is allowed.
  for (const fs::path& f : files) EXPECT_EQ(lvx::testing::readContainer(f, "txt"), contents[f]);

  // This folder need not exist: the replacement changes the recorded paths and does not move the
  // photos.
  const fs::path moved = "/moved/herz-jesus/images";
  MasterKernel::PathMap map;
  for (const KVT::View& view : *r->d().views)
    map[view.source.sourcePhotoPath] = moved / view.source.sourcePhotoPath.filename();
  // The keys are full source paths, so eight entries mean that no two views share a photo and each
  // one gets a new place.
  ASSERT_EQ(map.size(), 8u);
  ASSERT_TRUE(r->d().replaceViewPaths(map));
  for (const fs::path& f : files) {
    KVT::Views views;
    ASSERT_TRUE(views.load(f, 0, f.parent_path())) << f;
    for (const KVT::View& view : views)
      EXPECT_EQ(view.source.sourcePhotoPath.parent_path(), moved) << f;
  }
}

}  // namespace
