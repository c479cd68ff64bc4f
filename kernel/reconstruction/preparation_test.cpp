/*
 * Takes a reconstruction through the life of its preparation data: the tools compute it on first
 * use, a save writes it to the folder, a reopened object reads it back, and a changed setting has
 * it computed again. Each Preparation test builds its own project, asks for tiles, a layout or a
 * save, and then checks the log, the files and the private state. In these tests updateLayout
 * gives 1 for a failed set-up, 2 for a new layout and 0 when nothing is left to do. A reopening is
 * played by a second object with the same block and id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <string>

#include "geodesy/srs.h"
#include "kernel/reconstruction/prepared_block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "kernel/reconstruction/tiling_engine.h"
#include "testing/capture.h"
#include "testing/container.h"

using namespace lvx::jobs;

namespace {

namespace fs = std::filesystem;
using lvx::testing::PreparedProject;
using lvx::testing::readContainer;
using lvx::testing::ScopedKernelLog;
using MasterKernel::Reconstruction;
using MasterKernel::ReconstructionSettings;

// The block owns the new reconstruction, so the pointer is good only while the project p lives.
Reconstruction* addReconstruction(PreparedProject& p, const std::string& id = "") {
  return p.block->addReconstruction(std::make_unique<Reconstruction>(p.block, id));
}

// The deciphered log of a tool run, empty when there is none.
std::string toolLog(const fs::path& path) {
  // The check lets a test treat a log that was not written as a text without matches, rather than
  // stop on a failed read.
  return fs::exists(path) ? readContainer(path, "txt") : std::string();
}

// The position of each text among the lines, in order; -1 for a missing one.
std::vector<int> positions(const std::vector<std::string>& lines,
                           const std::vector<std::string>& texts) {
  std::vector<int> found;
  for (const std::string& text : texts) {
    // Each search starts again at the first line and stops at the first hit, so this function does
    // not enforce an order; the caller compares the numbers. Lines {"a", "b"} with texts {"b",
    // "x"} give {1, -1}.
    int at = -1;
    for (std::size_t i = 0; i < lines.size() && at < 0; ++i)
      if (lines[i].find(text) != std::string::npos) at = static_cast<int>(i);
    found.push_back(at);
  }
  return found;
}

// Throws when the file is missing, which fails the test at that point.
fs::file_time_type modified(const fs::path& path) { return fs::last_write_time(path); }

TEST(Preparation, FirstUseRunsTheToolsAndTheFolderKeepsTheirData) {
  PreparedProject p;
  // Must exist before the first call that sets up the layout, or the lines of that set-up would be
  // missed.
  ScopedKernelLog log;
  Reconstruction* r = addReconstruction(p);
  const fs::path folder = r->directory();
  int tiles = 0;
  // Asking for the number of tiles is enough to start the whole set-up.
  lvx::testing::capture([&] { tiles = r->tileCount(); });
  ASSERT_EQ(tiles, 1) << "NoTiling gives the single tile";
  EXPECT_EQ(r->tile(0).name(), "Model");
  const std::vector<int> order =
      positions(log.lines, {"2 Setting up maketiling...", "2 Calling MakeViews...",
                            "2 Calling SelectPairs...", "2 Setting up layout...",
                            "2 Tiling processed in ", "2 Tiling filtered with boost in "});
  // A missing text has position -1 and fails the first check. Strictly growing positions show that
  // the steps ran in the order listed.
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_GE(order[i], 0) << i;
    if (i > 0) {
      EXPECT_GT(order[i], order[i - 1]) << i;
    }
  }
  // The search above matched only the start of this line; the pattern checks all of it, down to
  // the number of milliseconds.
  EXPECT_TRUE(std::regex_search(log.lines[static_cast<std::size_t>(order[4])],
                                std::regex("^2 Tiling processed in [0-9]+ms$")));

  // The tools ran in the folder with enciphered logs; nothing else is written before a save.
  const std::string makeViews = toolLog(folder / "MakeViews.log");
  EXPECT_NE(makeViews.find("running << "), std::string::npos);
  EXPECT_EQ(makeViews.find("--local_enu"), std::string::npos) << "the block is not placed";
  EXPECT_TRUE(std::regex_search(toolLog(folder / "SelectPairs.log"),
                                std::regex("--views 0x[0-9a-f]+ 0x[0-9a-f]+ --output 0x[0-9a-f]+")))
      << "generic selection: the tie points are the tool's input";
  EXPECT_FALSE(fs::exists(folder / "views.bin"));
  EXPECT_FALSE(fs::exists(folder / "local.txt"));
  // Without tiling, the single tile has to list every photo of the project.
  EXPECT_EQ(r->tile(0).d().views.size(), p.world.photos.size());
  EXPECT_FALSE(r->tile(0).d().pairs.empty());

  lvx::testing::capture([&] { r->saveFiles(); });
  for (const char* name :
       {"views.bin", "tie_points.kvt", "pairs.txt", "Model/views.bin", "Model/pairs.txt"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_FALSE(fs::exists(folder / "recons.cfg")) << "no reconstruction parameters";
  KVT::Views saved;
  ASSERT_TRUE(saved.load(folder / "views.bin", 0, folder));
  EXPECT_EQ(saved.size(), p.world.photos.size());
  KVT::Tracks points;
  ASSERT_TRUE(points.load(folder / "tie_points.kvt"));
  EXPECT_EQ(points.size(), r->d().tiePoints->size());
  const std::string ply = readContainer(folder / "tie_points.kvt", "ply");
  // Keeps only the text before end_header, so that bytes of the binary body cannot match one of
  // the names by chance.
  const std::string header = ply.substr(0, ply.find("end_header"));
  EXPECT_NE(header.find("format binary_little_endian"), std::string::npos);
  EXPECT_NE(header.find("property float x"), std::string::npos);
  // Only positions and visibility are expected in the file, so normals and weights must not even
  // be declared.
  EXPECT_EQ(header.find("property float nx"), std::string::npos);
  EXPECT_EQ(header.find("weight"), std::string::npos);

  // A second save rewrites nothing of the preparation or the tiles.
  const auto viewsTime = modified(folder / "views.bin");
  const auto tileTime = modified(folder / "Model/views.bin");
  lvx::testing::capture([&] { r->saveFiles(); });
  EXPECT_EQ(modified(folder / "views.bin"), viewsTime);
  EXPECT_EQ(modified(folder / "Model/views.bin"), tileTime);

  // Read again (as after opening the project): the files are used and no tool runs.
  Reconstruction reopened(p.block, r->id());
  reopened.d().useSavedPreparation();
  // Forgets the MakeViews line of the first set-up; the count below then covers only the reopened
  // object.
  log.lines.clear();
  lvx::testing::capture([&] { tiles = reopened.tileCount(); });
  EXPECT_EQ(tiles, 1);
  EXPECT_EQ(log.count("Calling MakeViews"), 0);
  // MakeViews.log is already there, so another run would have written its log under this name.
  EXPECT_FALSE(fs::exists(folder / "MakeViews_0.log"));
  // Data that came from the files counts as saved, although this object has not saved anything
  // itself.
  EXPECT_TRUE(reopened.d().preparationSaved);
  EXPECT_EQ(reopened.tile(0).d().views.ids(), r->tile(0).d().views.ids());
  EXPECT_EQ(reopened.tile(0).d().pairs, r->tile(0).d().pairs);
}

TEST(Preparation, PlacedBlockGetsItsLocalFrameAndTheStructuredSelectionNoTiePoints) {
  // The argument places the block on the globe, near latitude 45.5 as checked below.
  PreparedProject p(true);
  ScopedKernelLog log;
  Reconstruction* r = addReconstruction(p);
  ReconstructionSettings settings = r->settings();
  settings.pairSelectionMode =
      ReconstructionSettings::PairSelectionMode::ForStructuredAerialDataset;
  r->setSettings(settings);
  int code = 0;
  lvx::testing::capture([&] { code = r->updateLayout(); });
  // The later checks need a fresh layout, so any code other than 2 ends the test here.
  ASSERT_EQ(code, 2);
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(KVT::parseENUDefinition(r->internalSRS(), latitude, longitude));
  EXPECT_NEAR(latitude, 45.5, 0.01);
  char origin[64];
  // Builds the text expected on the command line, with ten significant digits for each number. The
  // space at the end makes the longitude finish there, so the start of a longer number does not
  // match.
  std::snprintf(origin, sizeof origin, "--local_enu --local_origin %.10g %.10g ", latitude,
                longitude);
  EXPECT_NE(toolLog(r->directory() / "MakeViews.log").find(origin), std::string::npos) << origin;
  // No save has happened yet: unlike views.bin, this file is already written during the set-up.
  EXPECT_TRUE(fs::exists(r->directory() / "local.txt"));
  // A single value follows --views here. With the generic selection there are two, the second
  // being the tie points, so this pattern fails if they are passed after all.
  EXPECT_TRUE(std::regex_search(toolLog(r->directory() / "SelectPairs.log"),
                                std::regex("--views 0x[0-9a-f]+ --output 0x[0-9a-f]+")));
  // Views and tie points are in the local frame: the tie points lie near its origin.
  for (const KVT::Track& track : *r->d().tiePoints) ASSERT_LT(KVT::norm(track.position), 2000);

  // A change of the pair selection recomputes the data, and the next save rewrites the files.
  lvx::testing::capture([&] { r->saveFiles(); });
  const auto pairsTime = modified(r->directory() / "pairs.txt");
  settings.pairSelectionMode = ReconstructionSettings::PairSelectionMode::Generic;
  r->setSettings(settings);
  // Changing the settings only marks the set-up as needed. The tools run again in the updateLayout
  // call that follows.
  EXPECT_TRUE(r->d().setUpNeeded);
  lvx::testing::capture([&] {
    EXPECT_EQ(r->updateLayout(), 2);
    r->saveFiles();
  });
  // The second run keeps the first log and writes its own beside it.
  EXPECT_TRUE(fs::exists(r->directory() / "MakeViews_0.log"));
  EXPECT_NE(modified(r->directory() / "pairs.txt"), pairsTime);
}

// Each damaged file makes the read fail; the next set-up runs the tools again.
TEST(Preparation, DamagedFilesFailTheReadAndTheNextSetUpRunsTheTools) {
  PreparedProject p;
  Reconstruction* source = addReconstruction(p, "Reconstruction_1");
  lvx::testing::capture([&] { source->saveFiles(); });
  const fs::path folder = source->directory();
  // An undamaged copy outside the reconstruction's folder, from which each case below starts.
  const fs::path keep = p.dir / "keep";
  fs::copy(folder, keep, fs::copy_options::recursive);

  const auto truncate = [](const fs::path& path) {
    fs::resize_file(path, fs::file_size(path) / 2);
  };
  const auto writeText = [](const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before anything reads it.
    std::ofstream(path) << text;
  };
  const auto nanPoints = [](const fs::path& path) {
    // Three tracks written by the regular save with visibility, so the file itself is well formed.
    // Only the x of each position is not a number, which leaves no usable tie point.
    KVT::Tracks tracks(3);
    for (KVT::Track& t : tracks) {
      t.position = {std::nan(""), 0, 0};
      t.visibility = {0, 1};
    }
    KVT::Tracks::SaveOptions options;
    options.visibility = options.binary = true;
    tracks.save(path, options);
  };
  // Each case spoils one file and leaves the others whole, so the failure can be traced to it. The
  // cases range from a file cut in half to well-formed ones with useless content, such as a count
  // of a billion followed by a single pair.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"truncated views", [&](const fs::path& f) { truncate(f / "views.bin"); }},
      {"tie points without a finite position",
       [&](const fs::path& f) { nanPoints(f / "tie_points.kvt"); }},
      {"pair count -1", [&](const fs::path& f) { writeText(f / "pairs.txt", "-1\n"); }},
      {"pair count 10^9",
       [&](const fs::path& f) { writeText(f / "pairs.txt", "1000000000\n0 1\n"); }},
      {"no pair", [&](const fs::path& f) { writeText(f / "pairs.txt", "0\n"); }},
      {"pairs of unknown views",
       [&](const fs::path& f) { writeText(f / "pairs.txt", "1\n900 901\n"); }},
      {"no pairs file", [&](const fs::path& f) { fs::remove(f / "pairs.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied as well as refilled: a MakeViews_0.log left by the case before would
    // break the check that a failed read runs no tool.
    fs::remove_all(folder);
    fs::copy(keep, folder, fs::copy_options::recursive);
    c.damage(folder);
    // A new object for each case, so that no data in memory can stand in for the damaged file.
    Reconstruction reopened(p.block, source->id());
    reopened.d().useSavedPreparation();
    int first = 0, second = 0;
    lvx::testing::capture([&] { first = reopened.updateLayout(); });
    EXPECT_EQ(first, 1);
    EXPECT_FALSE(fs::exists(folder / "MakeViews_0.log")) << "a failed read runs no tool";
    lvx::testing::capture([&] { second = reopened.updateLayout(); });
    EXPECT_EQ(second, 2) << "the tools ran";
    EXPECT_TRUE(fs::exists(folder / "MakeViews_0.log"));
    // Once the tools have replaced the damaged data, the layout is up to date and a third call has
    // nothing to do.
    EXPECT_EQ(reopened.updateLayout(), 0);
    EXPECT_EQ(reopened.tileCount(), 1);
  }
}

TEST(Preparation, RefusedPairSelectionOptionsFailTheSetUpWithTheToolsLog) {
  PreparedProject p;
  // Each case sets one option that the selection must refuse. The first puts a second option
  // inside a value, which must not reach the tool as an argument of its own.
  const struct {
    const char* what;
    std::function<void(SelectPairsParams&)> set;
  } cases[] = {
      {"value holding an option",
       [](SelectPairsParams& s) { s.setString("exclude", "1 --output 0x1"); }},
      {"missing exclusion file",
       [](SelectPairsParams& s) { s.setString("exclude", "missing.txt"); }},
      {"NaN coverage", [](SelectPairsParams& s) { s.setDouble("coverage", std::nan("")); }},
      {"max 0", [](SelectPairsParams& s) { s.setInt("max", 0); }},
  };
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Ids from Reconstruction_1 to Reconstruction_4 give each case a folder of its own, so the log
    // read below cannot come from an earlier case.
    Reconstruction* r = addReconstruction(p, "Reconstruction_" + std::to_string(n++));
    ReconstructionSettings settings = r->settings();
    // The group is an optional inside another optional, so both have to be created before a value
    // can be set.
    settings.reconsParams.emplace();
    settings.reconsParams->selectPairs.emplace();
    c.set(*settings.reconsParams->selectPairs);
    r->setSettings(settings);
    int code = 0;
    lvx::testing::capture([&] { code = r->updateLayout(); });
    EXPECT_EQ(code, 1);
    // A failed set-up leaves no engine behind and keeps both flags raised, so the next call starts
    // the set-up again instead of using half of it.
    EXPECT_FALSE(r->d().tilingEngine);
    EXPECT_TRUE(r->d().setUpNeeded);
    EXPECT_TRUE(r->d().layoutOutOfDate);
    const std::string log = toolLog(r->directory() / "SelectPairs.log");
    EXPECT_FALSE(log.empty());
    // Compares the first run line that names SelectPairs with the first run line of any kind.
    // Another tool's run line ahead of it would make the two positions differ.
    EXPECT_EQ(log.find("running << SelectPairs"), log.find("running << "));
  }
}

// The pair selection group reaches the selection that runs, and the log says so.
TEST(Preparation, ThePairSelectionGroupIsWhatRuns) {
  PreparedProject p;
  // Sets up a reconstruction with an optional limit and returns its number of pairs with the text
  // of the SelectPairs log. Without a limit the settings are not touched at all, so the log must
  // not mention --max.
  const auto pairsWith = [&](const std::string& id, std::optional<int> max) {
    Reconstruction* r = addReconstruction(p, id);
    if (max) {
      ReconstructionSettings settings = r->settings();
      settings.reconsParams.emplace();
      settings.reconsParams->selectPairs.emplace();
      settings.reconsParams->selectPairs->setInt("max", *max);
      r->setSettings(settings);
    }
    lvx::testing::capture([&] { r->tileCount(); });
    EXPECT_TRUE(r->d().pairs) << id;
    // A failed expectation does not end the lambda, so missing pairs are counted as 0 here instead
    // of being dereferenced.
    return std::make_pair(r->d().pairs ? r->d().pairs->size() : 0,
                          toolLog(r->directory() / "SelectPairs.log"));
  };
  const auto [defaults, defaultLog] = pairsWith("Reconstruction_1", std::nullopt);
  const auto [one, oneLog] = pairsWith("Reconstruction_2", 1);
  // A limit of 1 must drop some pairs but not all; the default selection therefore has to give
  // more than the limited one.
  EXPECT_LT(one, defaults);
  EXPECT_GT(one, 0u);
  EXPECT_EQ(defaultLog.find("--max"), std::string::npos);
  // The space after the 1 keeps a value such as 10 from matching.
  EXPECT_NE(oneLog.find("--max 1 "), std::string::npos) << oneLog;
}

TEST(Preparation, BlocksThatGiveNoDataFailTheSetUpAndTheNextCallTriesAgain) {
  // No tie point: the block's AT file holds none.
  PreparedProject p;
  KVT::Calib empty;
  ASSERT_TRUE(empty.save(p.block->atFilePath(), KVT::Calib::kAllSections));
  // The block may still hold what it read before; without this call the set-up could work from the
  // old tie points and not from the emptied file.
  p.block->clearATCache();
  Reconstruction* r = addReconstruction(p);
  ScopedKernelLog log;
  lvx::testing::capture([&] {
    EXPECT_EQ(r->updateLayout(), 1);
    EXPECT_EQ(r->updateLayout(), 1) << "the set-up is tried again";
  });
  // One MakeViews call per attempt: the failure is not remembered as a final answer.
  EXPECT_EQ(log.count("Calling MakeViews..."), 2);
  // Placed after the count because asking for tiles can start the set-up once more.
  EXPECT_EQ(r->tileCount(), 0);
  // A reconstruction of a block without folder cannot run the tools at all.
  Reconstruction orphan(nullptr, "Reconstruction_9");
  EXPECT_EQ(orphan.updateLayout(), 1);
}

TEST(Preparation, ReplaceViewPathsRewritesEveryViewsFile) {
  PreparedProject p;
  Reconstruction* r = addReconstruction(p);
  lvx::testing::capture([&] { r->saveFiles(); });
  const fs::path folder = r->directory();
  // Gives the photo paths recorded in a views file, in the order of its views. It uses EXPECT
  // because the ASSERT macros return without a value, which a lambda with a result does not allow.
  const auto photoPaths = [](const fs::path& file) {
    KVT::Views v;
    EXPECT_TRUE(v.load(file, 0, {}));
    std::vector<std::string> paths;
    for (const KVT::View& view : v) paths.push_back(view.source.sourcePhotoPath.string());
    return paths;
  };
  const std::vector<std::string> before = photoPaths(folder / "views.bin");
  ASSERT_FALSE(before.empty());
  MasterKernel::PathMap map;
  // Only the folder changes. The photo names stay, so the map can be turned round further down.
  for (const std::string& path : before) map[path] = "/moved/" + fs::path(path).filename().string();

  // A map that matches nothing writes the same content back.
  std::string content = readContainer(folder / "views.bin", "txt");
  // A map without any match is not an error: the call still reports success.
  EXPECT_TRUE(r->d().replaceViewPaths({{"/nowhere/a.jpg", "/b.jpg"}}));
  EXPECT_EQ(readContainer(folder / "views.bin", "txt"), content);

  EXPECT_TRUE(r->d().replaceViewPaths(map));
  // The tile's file must be rewritten along with the reconstruction's own; a result of 0 from
  // rfind means that the path starts with the new folder.
  for (const fs::path& file : {folder / "views.bin", folder / "Model" / "views.bin"})
    for (const std::string& path : photoPaths(file)) EXPECT_EQ(path.rfind("/moved/", 0), 0u);
  // The views in memory must follow the files, or a later save would bring the old paths back.
  for (const KVT::View& view : *r->d().views)
    EXPECT_EQ(view.source.sourcePhotoPath.string().rfind("/moved/", 0), 0u);

  // A failed write: the result is false and the later files stay as they were.
  MasterKernel::PathMap back;
  for (const auto& [from, to] : map) back[to] = from;
  // Read after the successful move, so it holds the /moved/ paths that must survive the failed
  // call.
  content = readContainer(folder / "Model" / "views.bin", "txt");
  // A folder in the way of the first file's temporary copy makes its write fail.
  fs::create_directories(folder / "views.bin.part" / "x");
  // Starts as true so that the check passes only if the call really returned false.
  bool result = true;
  lvx::testing::capture([&] { result = r->d().replaceViewPaths(back); });
  fs::remove_all(folder / "views.bin.part");
  EXPECT_FALSE(result);
  // The reconstruction's file is written before those of the tiles, so after its failure the
  // tile's file must be untouched.
  EXPECT_EQ(readContainer(folder / "Model" / "views.bin", "txt"), content);
}

// Tiles share the reconstruction's view records; what each lists and writes must not change.
TEST(Preparation, TilesKeepTheirOwnViewsThroughPathChangesCopiesAndReleases) {
  PreparedProject p;
  Reconstruction* r = addReconstruction(p);
  MasterKernel::TilingSettings tiling = r->tiling();
  tiling.mode = MasterKernel::TilingMode::RegularPlanarGrid;
  tiling.tileSize = 40;
  r->setTiling(tiling);
  lvx::testing::capture([&] { r->saveFiles(); });
  const int count = r->tileCount();
  ASSERT_GT(count, 2);
  const fs::path folder = r->directory();
  // Lists the photo paths a tile holds in memory, without looking at its file.
  const auto photos = [](const MasterKernel::InternalTile& tile) {
    std::vector<std::string> paths;
    for (const KVT::View& view : tile.d().views)
      paths.push_back(view.source.sourcePhotoPath.string());
    return paths;
  };

  // Each tile's file holds its views only, each record as the reconstruction writes it.
  bool someTileHasFewerViews = false;
  for (int i = 0; i < count; ++i) {
    const MasterKernel::InternalTile& tile = r->tile(i);
    // At least one tile must see fewer photos than the whole block; otherwise a tile that wrongly
    // listed everything would pass as well.
    someTileHasFewerViews = someTileHasFewerViews || tile.d().views.size() < r->d().views->size();
    KVT::Views expected;
    // Builds the views the tile should have from its ids and the reconstruction's full records.
    // Saving them the regular way gives a file that can be compared with the tile's own.
    for (const std::int32_t id : tile.d().views.ids()) expected.insert(*r->d().views->find(id));
    const fs::path file = folder / ("expected_" + std::to_string(i) + ".bin");
    lvx::testing::capture([&] { ASSERT_TRUE(expected.save(file)); });
    EXPECT_EQ(readContainer(folder / tile.name() / "views.bin", "txt"), readContainer(file, "txt"))
        << tile.name();
  }
  EXPECT_TRUE(someTileHasFewerViews);

  // A path change reaches the tiles' views in memory.
  MasterKernel::PathMap moved, back;
  // Both directions are built before any path changes, while the views still have their original
  // paths: one map moves the photos, the other brings them back.
  for (const KVT::View& view : *r->d().views) {
    const fs::path& path = view.source.sourcePhotoPath;
    moved[path] = "/moved" / path.filename();
    back["/moved" / path.filename()] = path;
  }
  lvx::testing::capture([&] { EXPECT_TRUE(r->d().replaceViewPaths(moved)); });
  for (int i = 0; i < count; ++i)
    for (const std::string& path : photos(r->tile(i)))
      EXPECT_EQ(path.rfind("/moved/", 0), 0u) << r->tile(i).name();

  // A copy keeps the paths it was made with when the original's paths change back.
  Reconstruction copy(*r);
  lvx::testing::capture([&] { EXPECT_TRUE(r->d().replaceViewPaths(back)); });
  // Read straight from the layout, because asking the copy for its tile count could start a set-up
  // and replace what is to be checked.
  const std::vector<MasterKernel::InternalTile>& copied = copy.d().layout.tiles;
  ASSERT_EQ(copied.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const MasterKernel::InternalTile& tile = copied[static_cast<std::size_t>(i)];
    // Copy and original still list the same views; only the paths in their records may differ,
    // which shows that the change did not reach the copy through shared records.
    EXPECT_EQ(tile.d().views.ids(), r->tile(i).d().views.ids());
    for (const std::string& path : photos(tile)) EXPECT_EQ(path.rfind("/moved/", 0), 0u);
    for (const std::string& path : photos(r->tile(i))) EXPECT_NE(path.rfind("/moved/", 0), 0u);
  }

  // Releasing the preparation data leaves the tiles' views whole.
  std::vector<std::vector<std::int32_t>> ids;
  std::vector<std::vector<std::string>> paths;
  for (int i = 0; i < count; ++i) {
    // Ids and paths are stored by value, so they stay as a reference when the reconstruction's
    // views are released.
    ids.push_back(r->tile(i).d().views.ids());
    paths.push_back(photos(r->tile(i)));
  }
  // Drops the reconstruction's own views, which the next line confirms. The tiles share those
  // records and must keep them alive for themselves.
  r->d().releasePreparation();
  ASSERT_FALSE(r->d().views);
  // Again taken from the layout and not through tileCount(), which could prepare the released data
  // anew.
  const std::vector<MasterKernel::InternalTile>& tiles = r->d().layout.tiles;
  ASSERT_EQ(tiles.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(tiles[i].d().views.ids(), ids[i]);
    EXPECT_EQ(photos(tiles[i]), paths[i]);
  }
}

TEST(PowerOfTen, FloorAndCeil) {
  const struct {
    // The result is a multiple of 10 to the power n. For 123.4 and n = 1, 12.34 rounds to 12 or
    // 13, giving 120 and 130. For negative values floor still goes down: -0.051 with n = -2 is
    // -5.1 hundredths, so floor gives -0.06 and ceil -0.05. A value already on a multiple, such as
    // 5 with n = 0, stays as it is.
    double x;
    int n;
    double floor, ceil;
  } cases[] = {{123.4, 1, 120, 130}, {-123.4, 1, -130, -120}, {0.123, -1, 0.1, 0.2},
               {5, 0, 5, 5},         {123.4, 2, 100, 200},    {-0.051, -2, -0.06, -0.05}};
  for (const auto& c : cases) {
    // Decimal fractions such as 0.1 have no exact binary form, hence a small tolerance and not
    // equality.
    EXPECT_NEAR(KVT::floorToPowerOfTen(c.x, c.n), c.floor, 1e-12) << c.x << " " << c.n;
    EXPECT_NEAR(KVT::ceilToPowerOfTen(c.x, c.n), c.ceil, 1e-12) << c.x << " " << c.n;
  }
}

}  // namespace
