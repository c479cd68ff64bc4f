#include "reconstruction/job/tile_production.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "jobs/engine_process.h"
#include "jobs/feedback_queue.h"
#include "kernel/production/formats/las_testing.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/job/tile_tools.h"
#include "reconstruction/job/tile_tools_testing.h"
#include "reconstruction/texture/export_mesh.h"
#include "testing/capture.h"
#include "testing/full_disk.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;
using Files = std::set<std::string>;
using Names = std::vector<std::string>;
using lvx::testing::filesIn;
using lvx::testing::StubTools;
using lvx::testing::writeText;

KVT::MemoryProbe idleProbe() {
  KVT::MemoryProbe probe;
  probe.total = [] { return std::optional<std::uint64_t>(); };
  probe.usage = [] { return std::optional<std::uint64_t>(); };
  return probe;
}

const Files kPrepared = {"views.bin", "pairs.txt"};
const Files kTexturedTile = {"textured_geometry.kvt", "textured_geometry_0.jpg",
                             "textured_geometry_1.jpg", "color_equalization.bin"};

Files plus(Files files, const Files& more) {
  files.insert(more.begin(), more.end());
  return files;
}

// A tile job (see tileJobDefinition) in a project whose path holds blanks, quotes, an apostrophe
// and an ampersand; the engine's end of the channel receives what the job sends.
class TileProductionTest : public ::testing::Test {
 protected:
  TileProductionTest() {
    fs::create_directories(tile_);
    fs::create_directories(work_);
    for (const std::string& name : kPrepared) writeText(tile_ / name, name);
    definition_ = lvx::testing::tileJobDefinition(project_, dir_ / "out", "OBJ");
    recons().put("Settings.ReconsParams.ExtractCloudParams.mipmap", "2");
    recons().put("Settings.ReconsParams.SimplifyMeshParams.tol_factor", "0.35");
    EXPECT_TRUE(engine_.create(channel_));
  }
  using ptree = KVT::ptree;

  ptree& recons() { return definition_.get_child("Project.Block.Reconstruction"); }
  ptree& production() { return recons().get_child("Production"); }
  void setTexture(bool enabled) { production().put("DriverOptions.TextureEnabled", enabled); }
  void putInTile(const Files& names) {
    for (const std::string& name : names) writeText(tile_ / name, name + " old");
  }

  struct Run {
    int result = -1;
    lvx::testing::Printed printed;
    std::vector<int> progress;
    Names messages;  // "<status>: <message>", every one
  };
  // Runs the job in `work` and ends it (its temporary files go with it).
  Run run(const fs::path& work) {
    Run r;
    r.printed = lvx::testing::capture([&] {
      lvx::testing::ScopedWorkingDirectory inWork(work);
      KVT::EngineProcess job(false, idleProbe());
      ASSERT_TRUE(job.openFeedbackQueue(channel_));
      r.result = lvx::reconstruction::runTileProduction(job, definition_, tools_);
    });
    KVT::Feedback tree;
    while (engine_.receive(tree)) {
      if (tree.get<std::string>("Feedback.Status") == "Running")
        r.progress.push_back(tree.get<int>("Feedback.Progress"));
      r.messages.push_back(tree.get<std::string>("Feedback.Status") + ": " +
                           tree.get<std::string>("Feedback.Message", ""));
    }
    return r;
  }
  Run run() { return run(work_); }

  lvx::testing::TempDir dir_;
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  fs::path project_ = dir_ / "Pro ject \"q\" 'a' & b";
  fs::path recons_ = project_ / "Project files" / "Block_1" / "Reconstruction_1";
  fs::path tile_ = recons_ / "Tile_1";
  fs::path images_ = project_ / "Project files" / "Block_1" / "images";
  fs::path work_ = dir_ / "work";
  fs::path output_ = dir_ / "out" / "Data" / "Tile_1";
  std::string channel_ = "tile-production-1";
  KVT::FeedbackQueue engine_;
  ptree definition_;
  StubTools stubs_;
  lvx::reconstruction::TileTools tools_ = stubs_.tools();
};

// Every row of the resume decision: which tools run, the progress, what the tile folder keeps
// and what the working folder gives the export; the working folder is empty after the job.
TEST_F(TileProductionTest, ResumesFromWhatTheTileFolderHolds) {
  const Files refined = {"refined_1.kvt"};
  const Files geometry = {"geometry.kvt"};
  const Files visibility = {"visib.kvt"};
  const Files all = plus(plus(plus(refined, geometry), visibility), kTexturedTile);
  struct Case {
    std::string name;
    Files tileBefore;
    bool texture;
    Names tools;
    std::vector<int> progress;
    Files tileAfter;         // besides views and pairs
    Files computed;          // files of the tile folder this run wrote
    std::string exportFile;  // the export's input, as the export found it
  };
  const Case cases[] = {
      {"textured mesh kept", all, true, {}, {0, 90}, all, {}, "textured_geometry.kvt old"},
      {"geometry kept, untextured", all, false, {}, {0, 90}, all, {}, "geometry.kvt old"},
      {"geometry and visibility, textured",
       plus(geometry, visibility),
       true,
       {"FinishMesh"},
       {0, 75, 90},
       plus(plus(geometry, visibility), kTexturedTile),
       kTexturedTile,
       "FinishMesh run1"},
      {"geometry without visibility, textured",
       geometry,
       true,
       {"ExtractCloud", "GlobalMesh", "FinishMesh"},
       {0, 5, 35, 75, 90},
       plus(plus(geometry, visibility), kTexturedTile),
       plus(visibility, kTexturedTile),
       "FinishMesh run1"},
      {"refined and visibility, textured",
       plus(refined, visibility),
       true,
       {"SimplifyMesh", "FinishMesh"},
       {0, 55, 75, 90},
       plus(plus(plus(refined, visibility), geometry), kTexturedTile),
       plus(geometry, kTexturedTile),
       "FinishMesh run1"},
      {"refined and visibility, untextured",
       plus(refined, visibility),
       false,
       {"SimplifyMesh"},
       {0, 55, 90},
       plus(plus(refined, visibility), geometry),
       geometry,
       "SimplifyMesh run1"},
      {"refined, untextured",
       refined,
       false,
       {"SimplifyMesh"},
       {0, 55, 90},
       plus(refined, geometry),
       geometry,
       "SimplifyMesh run1"},
      {"refined without visibility, textured",
       refined,
       true,
       {"ExtractCloud", "GlobalMesh", "SimplifyMesh", "FinishMesh"},
       {0, 5, 35, 55, 75, 90},
       plus(plus(plus(refined, visibility), geometry), kTexturedTile),
       plus(plus(visibility, geometry), kTexturedTile),
       "FinishMesh run1"},
      {"nothing, textured",
       {},
       true,
       {"ExtractCloud", "GlobalMesh", "RefineMesh", "SimplifyMesh", "FinishMesh"},
       {0, 5, 35, 35, 55, 75, 90},
       plus(plus(plus(refined, visibility), geometry), kTexturedTile),
       plus(plus(plus(refined, visibility), geometry), kTexturedTile),
       "FinishMesh run1"},
      {"nothing, untextured",
       {},
       false,
       {"ExtractCloud", "GlobalMesh", "RefineMesh", "SimplifyMesh"},
       {0, 5, 35, 35, 55, 90},
       plus(plus(refined, visibility), geometry),
       plus(plus(refined, visibility), geometry),
       "SimplifyMesh run1"},
      // The tile folder's older cloud belongs to an older surface: the new one replaces it.
      {"only an older visibility, textured",
       visibility,
       true,
       {"ExtractCloud", "GlobalMesh", "RefineMesh", "SimplifyMesh", "FinishMesh"},
       {0, 5, 35, 35, 55, 75, 90},
       plus(plus(plus(refined, visibility), geometry), kTexturedTile),
       plus(plus(plus(refined, visibility), geometry), kTexturedTile),
       "FinishMesh run1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tile_);
    fs::remove_all(dir_ / "out");
    fs::create_directories(tile_);
    putInTile(plus(kPrepared, c.tileBefore));
    setTexture(c.texture);
    stubs_.calls.clear();
    stubs_.exports.clear();

    const Run r = run();
    ASSERT_EQ(r.result, 0) << r.printed.err;
    EXPECT_EQ(stubs_.toolSequence(), c.tools);
    // The log names every stage that the tile folder spares, and no other.
    const std::pair<std::string, std::string> stages[] = {
        {"ExtractCloud", "photos pairwise matching"},
        {"GlobalMesh", "initial 3D mesh reconstruction"},
        {"RefineMesh", "3D mesh refinement"},
        {"SimplifyMesh", "3D mesh simplification"},
        {"FinishMesh", "3D mesh texturing"}};
    for (const auto& [tool, stage] : stages) {
      const bool ran = std::find(c.tools.begin(), c.tools.end(), tool) != c.tools.end();
      const bool spared = !ran && (c.texture || tool != "FinishMesh");
      const std::string line = "Skipping " + stage + ": the tile folder holds its result\n";
      EXPECT_EQ(r.printed.out.find(line) != std::string::npos, spared) << stage;
    }
    EXPECT_EQ(r.progress, c.progress);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), "Completed: ");

    EXPECT_EQ(filesIn(tile_), plus(kPrepared, c.tileAfter));
    for (const std::string& name : c.tileAfter) {
      const std::string content = lvx::testing::readFile(tile_ / name);
      const std::string writer = content.substr(0, content.find(' '));
      EXPECT_EQ(content.substr(content.find(' ') + 1), c.computed.count(name) ? "run1" : "old")
          << name;
      if (name == "visib.kvt" && c.computed.count(name)) {
        EXPECT_EQ(writer, "GlobalMesh");
      }
    }
    EXPECT_EQ(filesIn(work_), Files()) << "every file of the job is temporary";

    ASSERT_EQ(stubs_.exports.size(), 1u);
    const auto& exported = stubs_.exports.front();
    EXPECT_EQ(exported.textured, c.texture);
    EXPECT_EQ(lvx::testing::readFile(output_ / "Tile_1.obj"), "exported " + c.exportFile);
    const Files exportInput = c.texture ? Files{"textured_geometry.kvt", "textured_geometry_0.jpg",
                                                "textured_geometry_1.jpg"}
                                        : Files{"geometry.kvt"};
    for (const std::string& name : exportInput)
      EXPECT_EQ(exported.workingFiles.count(name), 1u) << name;
    // Texturing reads the cloud of the surface it textures.
    if (const auto* finish = stubs_.call("FinishMesh")) {
      ASSERT_EQ(finish->workingFiles.count("visib.kvt"), 1u);
      EXPECT_EQ(finish->workingFiles.count("geometry.kvt"), 1u);
    }
  }
}

// The log shows each tool's command line with its values and the project's paths whole, each as
// one argument, and the program's own tools know every option of them: asked for their help on
// them, they parse them all and stop.
TEST_F(TileProductionTest, ToolArguments) {
  recons().put("Settings.HoleFillingMode", "AllHoles");
  fs::create_directories(recons_ / "Constraints");
  writeText(recons_ / "Constraints" / "Constraints.xml", "<Constraints/>");
  writeText(recons_ / "color_equalization.bin", "given");
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(r.progress, (std::vector<int>{0, 5, 30, 35, 35, 55, 75, 90}));
  const std::map<std::string, Names> expected = {
      {"ExtractCloud",
       {"ExtractCloud", "--bbox", "tile_overlapping.bin", "--sampling", "2", "--mipmap", "2",
        "--level", "4", "--sub_sampling", "2", "--base", images_.string(), "--cache",
        (project_ / "cache dir" / "pair.kvt").string()}},
      {"GlobalMesh",
       {"GlobalMesh", "--bbox", "tile_overlapping.bin", "--sampling", "2", "--spacing", "0"}},
      {"RefineMesh",
       {"RefineMesh", "--bbox", "tile_overlapping.bin", "--sampling", "2", "--min_mipmap", "1",
        "--max_mipmap", "3", "--subdivide", "10", "--base", images_.string()}},
      {"SimplifyMesh",
       {"SimplifyMesh", "refined_1.kvt", "geometry.kvt", "--tolerance", "1", "--tol_factor",
        "0.35"}},
      {"FinishMesh",
       {"FinishMesh", "geometry.kvt", "-o", "textured_geometry.kvt", "--sampling", "2", "--base",
        images_.string(), "--color_correction_bbox", "tile_tight.bin", "--given_color_correction",
        (recons_ / "color_equalization.bin").string()}},
  };
  EXPECT_EQ(stubs_.toolSequence(),
            (Names{"ExtractCloud", "GlobalMesh", "RefineMesh", "SimplifyMesh", "FinishMesh"}));
  const std::map<std::string, KVT::ToolEntry> tools = {
      {"ExtractCloud", lvx::reconstruction::ExtractCloud},
      {"GlobalMesh", GlobalMeshAPI::GlobalMesh},
      {"RefineMesh", RefineMeshAPI::RefineMesh},
      {"SimplifyMesh", SimplifyMeshAPI::SimplifyMesh},
      {"FinishMesh", FinishMeshAPI::FinishMesh}};
  for (const auto& [name, arguments] : expected) {
    std::string line;
    for (const std::string& word : arguments) line += word + " ";
    EXPECT_NE(r.printed.out.find("running << " + line + ">>"), std::string::npos) << name << "\n"
                                                                                  << r.printed.out;
    std::vector<std::string> words = arguments;
    words.push_back("--help");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int code = -1;
    const lvx::testing::Printed printed = lvx::testing::capture(
        [&] { code = tools.at(name)(static_cast<int>(words.size()), argv.data()); });
    EXPECT_EQ(code, 0) << name << ": " << printed.out << printed.err;
  }
  // Every tool finds the region files and the prepared files of the tile.
  for (const char* name : {"tile_tight.bin", "tile_overlapping.bin", "views.bin", "pairs.txt"})
    EXPECT_EQ(stubs_.calls.front().workingFiles.count(name), 1u) << name;
  EXPECT_EQ(stubs_.call("RefineMesh")->workingFiles.count("visib.kvt"), 1u);
}

// What the user set reaches the tools digit for digit, whether the pipeline writes the value
// itself (sampling, tolerance) or hands on the tool's group.
// Dense matching's share of the job, 5 to 30 %, moves as its tool reports the pairs done; the
// step shown stays the stage's.
TEST_F(TileProductionTest, TheMatchingPercentageMovesAsPairsAreDone) {
  // The other tools' reports reach nobody: the other stages have their own steps.
  stubs_.onStart = [](const std::string& tool) {
    const std::vector<double> reports =
        tool == "ExtractCloud" ? std::vector<double>{0.25, 0.5, 0.51, 1.0} : std::vector{0.5};
    for (double done : reports) KVT::reportToolProgress(done);
  };
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(r.progress, (std::vector<int>{0, 5, 11, 17, 30, 35, 35, 55, 75, 90}));
  EXPECT_EQ(
      std::count(r.messages.begin(), r.messages.end(), "Running: Matching photos pairwise..."), 4);
}

TEST_F(TileProductionTest, UserValuesReachTheToolsWithEveryDigit) {
  recons().put("Settings.ReconsParams.SharedReconsParams.sampling", "1.23456789");
  recons().put("Settings.ReconsParams.SharedReconsParams.tolerance", "1.23456789");
  recons().put("Settings.ReconsParams.SimplifyMeshParams.tol_factor", "0.123456789");
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  using namespace lvx::reconstruction;
  ASSERT_TRUE(stubs_.optionsOf<ExtractCloudStage::Options>("ExtractCloud"));
  EXPECT_EQ(stubs_.optionsOf<ExtractCloudStage::Options>("ExtractCloud")->sampling, 1.23456789);
  EXPECT_EQ(stubs_.optionsOf<GlobalMeshAPI::GlobalMeshStage::Options>("GlobalMesh")->sampling,
            1.23456789);
  EXPECT_EQ(stubs_.optionsOf<RefineMeshAPI::RefineMeshStage::Options>("RefineMesh")->sampling,
            1.23456789);
  EXPECT_EQ(stubs_.optionsOf<FinishMeshAPI::FinishMeshStage::Options>("FinishMesh")->sampling,
            1.23456789);
  const auto* simplify =
      stubs_.optionsOf<SimplifyMeshAPI::SimplifyMeshStage::Options>("SimplifyMesh");
  EXPECT_EQ(simplify->tolerance, 1.23456789);
  EXPECT_EQ(simplify->tolFactor, 0.123456789);
  // The log says so too.
  for (const char* text :
       {"--sampling 1.23456789 ", "--tolerance 1.23456789 ", "--tol_factor 0.123456789 "})
    EXPECT_NE(r.printed.out.find(text), std::string::npos) << text;
}

// RefineMesh refines from the precision's coarsest level down to its finest: every level file the
// job registers is one the tool wrote by the time the next stage starts, the finest goes to the
// tile folder and the others go with the job.
TEST_F(TileProductionTest, TheRefinementWritesEveryLevelTheJobRegisters) {
  struct Case {
    std::string precision;
    std::optional<int> minMipmap, maxMipmap;  // RefineMeshParams
    Files levels;
    std::string kept;
  };
  const Files zeroToThree = {"refined_0.kvt", "refined_1.kvt", "refined_2.kvt", "refined_3.kvt"};
  const Case cases[] = {
      {"Medium", {}, {}, {"refined_1.kvt", "refined_2.kvt", "refined_3.kvt"}, "refined_1.kvt"},
      {"Highest", {}, {}, zeroToThree, "refined_0.kvt"},
      {"Ultra", {}, {}, zeroToThree, "refined_0.kvt"},
      {"High", 2, 2, {"refined_2.kvt"}, "refined_2.kvt"},
      {"High", {}, 1, {"refined_0.kvt", "refined_1.kvt"}, "refined_0.kvt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precision + " " + std::to_string(c.levels.size()));
    fs::remove_all(tile_);
    fs::create_directories(tile_);
    putInTile(kPrepared);
    recons().put("Settings.GeometryPrecisionMode", c.precision);
    recons().put_child("Settings.ReconsParams.RefineMeshParams", ptree());
    if (c.minMipmap)
      recons().put("Settings.ReconsParams.RefineMeshParams.min_mipmap", *c.minMipmap);
    if (c.maxMipmap)
      recons().put("Settings.ReconsParams.RefineMeshParams.max_mipmap", *c.maxMipmap);
    stubs_.calls.clear();
    const Run r = run();
    ASSERT_EQ(r.result, 0) << r.printed.err;
    Files refined;
    for (const std::string& name : stubs_.call("SimplifyMesh")->workingFiles)
      if (name.rfind("refined_", 0) == 0) refined.insert(name);
    EXPECT_EQ(refined, c.levels);
    EXPECT_EQ(stubs_.optionsOf<SimplifyMeshAPI::SimplifyMeshStage::Options>("SimplifyMesh")->input,
              c.kept);
    EXPECT_EQ(fs::exists(tile_ / c.kept), true);
    EXPECT_EQ(filesIn(work_), Files());
  }
}

// Without colour correction FinishMesh writes no equalization of the tile: the textured mesh
// still reaches the tile folder and the export.
TEST_F(TileProductionTest, WithoutColourCorrectionTheTexturedMeshReachesTheTileFolder) {
  recons().put("Settings.ReconsParams.FinishMeshParams.no_color_correction", true);
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(r.messages.back(), "Completed: ");
  EXPECT_TRUE(
      stubs_.optionsOf<FinishMeshAPI::FinishMeshStage::Options>("FinishMesh")->noColorCorrection);
  EXPECT_EQ(filesIn(tile_),
            plus(kPrepared, {"visib.kvt", "refined_1.kvt", "geometry.kvt", "textured_geometry.kvt",
                             "textured_geometry_0.jpg", "textured_geometry_1.jpg"}));
  EXPECT_EQ(lvx::testing::readFile(output_ / "Tile_1.obj"), "exported FinishMesh run1");
  EXPECT_EQ(filesIn(work_), Files());
}

TEST_F(TileProductionTest, AToolEndingAbnormallyEndsTheJobWithItsCode) {
  stubs_.exitCodes["RefineMesh"] = 3;
  const Run r = run();
  EXPECT_EQ(r.result, 3);
  EXPECT_NE(r.printed.err.find("Error: Abnormal termination of RefineMesh (Process error 0X3)\n"),
            std::string::npos)
      << r.printed.err;
  EXPECT_EQ(r.messages.back(), "Failed: Failed during 3D mesh refinement.");
  EXPECT_EQ(r.progress, (std::vector<int>{0, 5, 35, 35}));
  // What the finished stages kept stays for the next run.
  EXPECT_EQ(filesIn(tile_), plus(kPrepared, {"visib.kvt"}));
  EXPECT_EQ(lvx::testing::readFile(tile_ / "visib.kvt"), "GlobalMesh run1");
  EXPECT_EQ(filesIn(work_), Files());

  // The refinement needs the first surface, which is not kept: the next run starts over and
  // completes.
  stubs_.exitCodes.clear();
  stubs_.calls.clear();
  stubs_.run = "run2";
  const Run again = run();
  EXPECT_EQ(again.result, 0) << again.printed.err;
  EXPECT_EQ(stubs_.toolSequence(),
            (Names{"ExtractCloud", "GlobalMesh", "RefineMesh", "SimplifyMesh", "FinishMesh"}));
  EXPECT_EQ(lvx::testing::readFile(tile_ / "visib.kvt"), "GlobalMesh run2");
}

// A job that cannot go on fails in its stage with exit code 1 and never reports completion.
TEST_F(TileProductionTest, FailuresOfCopiesAndOutputs) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    std::string failure;
  };
  const Case cases[] = {
      {"views missing", [&] { fs::remove(tile_ / "views.bin"); },
       "Error: Failed to copy \"" + (tile_ / "views.bin").string() + "\" to \"views.bin\": ",
       "Failed during initialization: No such file or directory."},
      {"pairs missing", [&] { fs::remove(tile_ / "pairs.txt"); },
       "Error: Failed to copy \"" + (tile_ / "pairs.txt").string() + "\"",
       "Failed during initialization: No such file or directory."},
      {"no dense cloud", [&] { stubs_.silent = {"ExtractCloud"}; },
       "Error: ExtractCloud ended without writing \"dense.kvt\"\n",
       "Failed during photos pairwise matching."},
      {"no simplified mesh", [&] { stubs_.silent = {"SimplifyMesh"}; },
       "Error: SimplifyMesh ended without writing \"geometry.kvt\"\n",
       "Failed during 3D mesh simplification."},
      {"no textured mesh", [&] { stubs_.silent = {"FinishMesh"}; },
       "Error: FinishMesh ended without writing \"textured_geometry.kvt\"\n",
       "Failed during 3D mesh texturing."},
      {"result cannot replace what the tile folder holds",
       [&] { fs::create_directories(tile_ / "visib.kvt" / "x"); },
       "Error: Failed to copy \"visib.kvt\" to \"" + (tile_ / "visib.kvt").string() + "\"",
       "Failed during initial 3D mesh reconstruction."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tile_);
    fs::create_directories(tile_);
    putInTile(kPrepared);
    stubs_.silent.clear();
    c.arrange();
    const Run r = run();
    EXPECT_EQ(r.result, 1);
    EXPECT_NE(r.printed.err.find(c.error), std::string::npos) << r.printed.err;
    EXPECT_EQ(r.messages.back(), "Failed: " + c.failure);
    EXPECT_EQ(filesIn(work_), Files());
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    for (const auto& entry : fs::directory_iterator(tile_))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// Textures are listed up to the first gap; an older texture right after the new ones would join
// the list of the new mesh and goes.
TEST_F(TileProductionTest, TexturesEndAtTheFirstGap) {
  stubs_.textureIndices = {0, 2};
  putInTile({"geometry.kvt", "visib.kvt", "textured_geometry_1.jpg", "textured_geometry_5.jpg"});
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(filesIn(tile_), plus(kPrepared, {"geometry.kvt", "visib.kvt", "textured_geometry.kvt",
                                             "textured_geometry_0.jpg", "textured_geometry_5.jpg",
                                             "color_equalization.bin"}));
  EXPECT_EQ(lvx::testing::readFile(tile_ / "textured_geometry_0.jpg"), "FinishMesh run1");
  // The one texture of the list is what the export gets; the working folder's other one is
  // not the mesh's and stays out of the job's files.
  EXPECT_EQ(stubs_.exports.front().workingFiles.count("textured_geometry_0.jpg"), 1u);
  EXPECT_EQ(filesIn(work_), Files{"textured_geometry_2.jpg"});
}

// Started inside its tile folder, the job copies nothing and removes only what it does not keep.
TEST_F(TileProductionTest, InPlace) {
  writeText(tile_ / "refined_3.kvt", "older");
  const Run r = run(tile_);
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(stubs_.toolSequence(),
            (Names{"ExtractCloud", "GlobalMesh", "RefineMesh", "SimplifyMesh", "FinishMesh"}));
  EXPECT_EQ(filesIn(tile_),
            plus(plus(kPrepared, kTexturedTile), {"visib.kvt", "refined_1.kvt", "geometry.kvt"}));
  EXPECT_EQ(lvx::testing::readFile(tile_ / "views.bin"), "views.bin") << "never copied";
  EXPECT_EQ(lvx::testing::readFile(output_ / "Tile_1.obj"), "exported FinishMesh run1");
}

// The export of a tile whose folder holds its textured mesh already.
class TileExportTest : public TileProductionTest {
 protected:
  TileExportTest() { putInTile(kTexturedTile); }
  const lvx::testing::MeshExportCall& exported() const { return stubs_.exports.at(0); }
  void setDriver(const std::string& name) { production().put("DriverName", name); }
};

TEST_F(TileExportTest, MeshThroughTheDriverIntoTheOutputFolder) {
  production().put("DriverOptions.SRS", "EPSG:4326");
  production().put("DriverOptions.SRSOrigin", "1,2,3");
  production().put("DriverOptions.TextureQuality", "high");
  recons().put("InternalSRS", "ENU:45.5,6.25");
  recons().put("SRS", "EPSG:4978");
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(r.progress, (std::vector<int>{0, 90}));
  EXPECT_NE(r.printed.out.find("Exporting mesh...\n"), std::string::npos);
  EXPECT_NE(
      r.printed.out.find("Copying tmp files to output directory...\nCopying \"Tile_1.obj\"\n"),
      std::string::npos)
      << r.printed.out;
  EXPECT_EQ(exported().meshFile, "textured_geometry.kvt");
  EXPECT_FALSE(exported().viewsMipmap) << "no views without levels of detail";
  const auto& request = exported().request;
  EXPECT_EQ(request.outputFile, "Tile_1.obj");
  EXPECT_EQ(request.outputFormat, "OBJ");
  EXPECT_EQ(request.targetSRS, "EPSG:4326");
  EXPECT_EQ(request.srsOrigin, "1 2 3");
  EXPECT_EQ(request.localOrigin, "45.5 6.25");
  EXPECT_EQ(request.tolerance, 2) << "tolerance 1 at the finest refined level 1";
  EXPECT_EQ(request.driverOptions.get<std::string>("TextureQuality"), "high");
  EXPECT_FALSE(request.driverOptions.get_optional<std::string>("KeepUntexturedFaces"));
  EXPECT_EQ(request.cropRegion.kind, KVT::Region::Box3D) << "the tight region";
  EXPECT_EQ(filesIn(output_), Files{"Tile_1.obj"});
  EXPECT_EQ(filesIn(work_), Files());
}

// A destination disk too small for the tile's new files fails the tile in its export stage with
// the system's reason and leaves its earlier output as it was: with a small texture each new file
// fits alone and the two together do not; a large one does not fit at all, which the kernel's copy
// reports as an I/O error.
TEST_F(TileExportTest, FullDiskKeepsTheEarlierOutput) {
  fs::create_directories(dir_ / "out");
  lvx::testing::FullDiskOnThisThread full(dir_ / "out");
  if (!full.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  // Empty, so that the disk's one page is free for a new file.
  const Files earlier = {"Tile_1.obj", "Tile_1_0.jpg"};
  fs::create_directories(output_);
  for (const std::string& name : earlier) writeText(output_ / name, "");
  for (const std::size_t textureBytes : {std::size_t(100), std::size_t(1) << 20}) {
    SCOPED_TRACE(textureBytes);
    stubs_.exportedTextureBytes = textureBytes;
    const Run r = run();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages.back(), "Failed: Failed during 3D mesh export: No space left on device.");
    EXPECT_NE(r.printed.err.find("No space left on device"), std::string::npos) << r.printed.err;
    EXPECT_EQ(filesIn(output_), earlier) << "no partial file";
    for (const std::string& name : earlier)
      EXPECT_EQ(lvx::testing::readFile(output_ / name), "") << name;
    EXPECT_EQ(filesIn(work_), Files());
  }
}

// With touch-up the crop region is the overlapping one, untextured faces are kept grey whatever
// the production says, and the tile's box is delivered beside its mesh.
TEST_F(TileExportTest, TouchUp) {
  production().put("DriverOptions.TouchupEnabled", true);
  production().put("DriverOptions.KeepUntexturedFaces", false);
  production().put("DriverOptions.UntexturedFacesColor", "255 0 0");
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  const auto& options = exported().request.driverOptions;
  EXPECT_EQ(options.get<std::string>("KeepUntexturedFaces"), "true");
  EXPECT_EQ(options.get<std::string>("UntexturedFacesColor"), "128 128 128");
  EXPECT_EQ(exported().request.cropRegion.kind, KVT::Region::Full);
  EXPECT_EQ(filesIn(output_), (Files{"Tile_1.obj", "Tile_1_bbox.obj", "Tile_1_bbox.mtl"}));
  EXPECT_NE(lvx::testing::readFile(output_ / "Tile_1_bbox.obj").find("v 10 10 5"),
            std::string::npos);
}

TEST_F(TileExportTest, ViewsForLevelsOfDetail) {
  production().put("DriverOptions.LODType", "Quadtree");
  Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(exported().viewsMipmap, 0);
  EXPECT_EQ(exported().imageFolder, images_);
  EXPECT_EQ(exported().denseCloudFile, "") << "the tile folder holds no visibility cloud";
  EXPECT_EQ(r.printed.out.find("overridden"), std::string::npos);

  // The views reach the surface that dense matching found nearer than the tie points.
  writeText(tile_ / "visib.kvt", "visib.kvt");
  stubs_.exports.clear();
  r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(exported().denseCloudFile, tile_ / "visib.kvt");

  recons().put("Settings.ReconsParams.ExportMeshParams.mipmap", "1");
  stubs_.exports.clear();
  r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(exported().viewsMipmap, 1);
  EXPECT_NE(r.printed.out.find("ExportMesh mipmap overridden.\n"), std::string::npos);
}

// The tree export writes the tile as one scene-graph tree in a folder of its name, then converts
// it; the reference system reaches the converter only with the internal frame.
TEST_F(TileExportTest, TreeExport) {
  setDriver("LODTreeExport");
  Names treeArguments;
  tools_.exportTree = [&](int argc, char** argv) {
    treeArguments.assign(argv, argv + argc);
    writeText("Tile_1.xml", "tree");
    return 0;
  };
  const std::string wkt =
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
  production().put("DriverOptions.SRS", wkt);
  const Names fixed = {
      "--centerLeaf",    "--writeOnlyTriangles", "-f",          "dae", "--tileXMLTree",
      "--dontWriteRoot", "--dontCreateTileDirs", "--outputDir", ".",   "Tile_1"};
  Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  Names expected = {"ExportTree"};
  expected.insert(expected.end(), fixed.begin(), fixed.end());
  EXPECT_EQ(treeArguments, expected) << "no internal frame";
  EXPECT_EQ(exported().request.outputFile, fs::path("Tile_1") / "Tile_1.osgb");
  EXPECT_EQ(exported().request.outputFormat, "OSGB");
  EXPECT_EQ(exported().request.targetSRS, "");
  EXPECT_EQ(filesIn(output_), Files{"Tile_1.xml"});

  recons().put("InternalSRS", "ENU:45.5,6.25");
  recons().put("SRS", "EPSG:4978");
  stubs_.exports.clear();
  r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  expected = {"ExportTree", "--srs", wkt, "--local", "45.5", "6.25", "0"};
  expected.insert(expected.end(), fixed.begin(), fixed.end());
  EXPECT_EQ(treeArguments, expected);

  tools_.exportTree = [](int, char**) { return 2; };
  r = run();
  EXPECT_EQ(r.result, 2);
  EXPECT_NE(r.printed.err.find("Error: Abnormal termination of ExportTree (Process error 0X2)\n"),
            std::string::npos)
      << r.printed.err;
  EXPECT_EQ(r.messages.back(), "Failed: Failed during 3D mesh export.");
}

// An output folder that is the working folder gets the files where they are written.
TEST_F(TileExportTest, DirectOutput) {
  production().put("Destination", (dir_ / "out").string());
  fs::create_directories(output_);
  Run r = run(output_);
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(r.printed.out.find("Copying"), std::string::npos);
  EXPECT_EQ(filesIn(output_), Files{"Tile_1.obj"}) << "the output is not temporary";

  setDriver("LODTreeExport");
  tools_.exportTree = [](int, char**) { return 2; };
  r = run(output_);
  EXPECT_EQ(r.result, 2);
  EXPECT_NE(r.printed.err.find("Error: Abnormal termination of exportMesh  (Process error 0X2)\n"),
            std::string::npos)
      << r.printed.err;
}

TEST_F(TileExportTest, EndsWithoutExport) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    int result;
    std::vector<int> progress;
    std::string out;  // printed on the standard output
    std::string err;  // printed on the error stream
    std::string last;
  };
  const Case cases[] = {
      {"internal", [&] { setDriver("Internal"); }, 0, {0}, "", "", "Completed: "},
      {"empty mesh",
       [&] { writeText(tile_ / "textured_geometry.kvt", "empty"); },
       0,
       {0, 90},
       "Empty mesh: nothing to export\n",
       "",
       "Completed: "},
      {"raster",
       [&] { setDriver("Orthophoto/DSM"); },
       1,
       {0, 90},
       "",
       "Error: Unknown format type.\n",
       "Failed: Failed during 3D mesh export."},
      {"unreadable mesh",
       [&] { stubs_.failRead = true; },
       1,
       {0, 90},
       "",
       "Error: failed to read exportMesh polyhedron \n",
       "Failed: Failed during 3D mesh export."},
      {"failed export",
       [&] { stubs_.failExport = true; },
       1,
       {0, 90},
       "",
       "Error: failed to run exportMesh\n",
       "Failed: Failed during 3D mesh export."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setDriver("OBJ");
    putInTile(kTexturedTile);
    stubs_.failRead = stubs_.failExport = false;
    c.arrange();
    const Run r = run();
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.progress, c.progress);
    EXPECT_NE(r.printed.out.find(c.out), std::string::npos) << r.printed.out;
    EXPECT_NE(r.printed.err.find(c.err), std::string::npos) << r.printed.err;
    EXPECT_EQ(r.messages.back(), c.last);
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_EQ(filesIn(work_), Files());
  }
}

// A point-cloud production gets the tile's mesh as points in a LAS file; a colour component beyond
// a byte is taken as the nearest byte.
TEST_F(TileExportTest, PointCloud) {
  setDriver("LAS");
  setTexture(false);
  production().put("DriverOptions.KeepUntexturedFaces", true);
  production().put("DriverOptions.UntexturedFacesColor", "300 -5 7");
  production().put("DriverOptions.PointSamplingDistance", 0.5);
  production().put("DriverOptions.PointSamplingUnit", "unit");
  KVT::ExportMeshPolyhedron mesh;
  mesh.make_triangle(KVT::Point3(0, 0, 1), KVT::Point3(10, 0, 1), KVT::Point3(0, 10, 1));
  ASSERT_TRUE(lvx::testing::capture([&] {
                return KVT::savePolyhedron(mesh, tile_ / "geometry.kvt", true, false);
              }).ok);
  const Run r = run();
  ASSERT_EQ(r.result, 0) << r.printed.err;
  EXPECT_EQ(r.progress, (std::vector<int>{0, 90}));
  EXPECT_NE(r.printed.out.find("Exporting point cloud..."), std::string::npos);
  EXPECT_TRUE(stubs_.exports.empty()) << "no mesh export";
  EXPECT_EQ(filesIn(output_), Files{"Tile_1.las"});
  EXPECT_EQ(filesIn(work_), Files());
  const auto node = lvx::testing::lasReaderNode();
  if (!node) GTEST_SKIP() << "Node.js or the LAS reader is missing: run make deps";
  const auto read = lvx::testing::readLas(*node, output_ / "Tile_1.las");
  ASSERT_TRUE(read);
  // The tight region (0 0 0)-(10 10 5) holds the whole triangle.
  EXPECT_NEAR(double((*read)["count"]), 50 * 841.0 / 50, 841 * 0.05);
  for (const auto& p : (*read)["points"]) {
    ASSERT_EQ(p[2], 1);
    ASSERT_EQ((std::array<int, 3>{p[3], p[4], p[5]}), (std::array<int, 3>{255, 0, 7}));
  }

  // Without the mesh the stage fails in its own words.
  fs::remove(tile_ / "geometry.kvt");
  const Run missing = run();
  EXPECT_EQ(missing.result, 1);
  EXPECT_NE(missing.printed.err.find("Error: Failed to read the mesh of the point cloud"),
            std::string::npos)
      << missing.printed.err;
  EXPECT_EQ(missing.messages.back(), "Failed: Failed during 3D mesh export.");
}

}  // namespace
