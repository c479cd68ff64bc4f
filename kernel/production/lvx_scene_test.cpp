/*
 * Checks the scene text, the scene file and the tree export from the outside. Text builders are
 * compared with whole expected strings, files are read back from a temporary folder, and the
 * export tool is replaced by a lambda that records its arguments. Calls expected to fail run
 * inside capture, so their messages can be examined.
 */
#include "kernel/production/lvx_scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/child_process.h"
#include "kernel/production/formats/model_metadata.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using lvx::testing::capture;
using lvx::testing::readContainer;
using lvx::testing::TempDir;
using MasterKernel::ReconstructionFrame;

// An option given as "" is present but empty, which differs from one left out: an empty LODSize is
// refused, while a missing one means 1.
ptree options(std::vector<std::pair<const char*, const char*>> values) {
  ptree tree;
  for (const auto& [key, value] : values) tree.put(key, value);
  return tree;
}

// Compares the full text, blanks included, since the blanks between and after the arguments are
// part of what the function promises.
TEST(LvxScene, PayloadForEachCase) {
  const std::vector<std::string> tiles{"Tile_1", "Tile 2"};
  // The lone backslash before "b" must stay single, while each inner quote gains a backslash.
  const std::string wkt = R"(PROJCS["a \b",UNIT["metre",1]])";
  struct Case {
    const char* name;
    std::vector<std::string> tiles;
    ptree options;
    bool georeferenced;
    std::string expected;
  };
  // The limit is 200 / size²: 2 gives 200 / 4 = 50, and a size near 0.7071 gives 200 / 0.5 = 400.
  // The two long decimals lie just below the true roots, so the quotient doesn't fall under 100 or
  // 400 before its fraction is cut off. In the row with quotes the origin starts with "x", so all
  // three numbers stay 0.
  const Case cases[] = {
      {"no tiles", {}, ptree(), true, " --max_paged_lod 200 "},
      {"tiles, two blanks before the limit", tiles, ptree(), false,
       R"("Data/Tile_1/Tile_1.lvx" "Data/Tile 2/Tile 2.lvx"  --max_paged_lod 200 )"},
      {"XL", {}, options({{"LODSize", "2"}}), false, " --max_paged_lod 50 "},
      {"Large", {}, options({{"LODSize", "1.414213562373095"}}), false, " --max_paged_lod 100 "},
      {"Medium", {}, options({{"LODSize", "1"}}), false, " --max_paged_lod 200 "},
      {"Small", {}, options({{"LODSize", "0.7071067811865475"}}), false, " --max_paged_lod 400 "},
      {"local frame",
       {},
       options({{"SRS", "ENU:48.5,2.25"}, {"SRSOrigin", ""}}),
       true,
       R"( --max_paged_lod 200 --local "48.5 2.25" )"},
      {"local frame, zero origin",
       {},
       options({{"SRS", "ENU:48.5,2.25"}, {"SRSOrigin", "0,0,0"}}),
       true,
       R"( --max_paged_lod 200 --local "48.5 2.25" )"},
      {"local frame, shifted",
       {},
       options({{"SRS", "ENU:48.5,2.25"}, {"SRSOrigin", "1,0,0"}}),
       true,
       R"( --max_paged_lod 200 --srs "ENU:48.5,2.25" --srs_origin "1 0 0" )"},
      {"projected",
       {},
       options({{"SRS", "EPSG:32631"}, {"SRSOrigin", "448252,5372108,0"}}),
       true,
       R"( --max_paged_lod 200 --srs "EPSG:32631" --srs_origin "448252 5372108 0" )"},
      {"quotes escaped",
       {},
       options({{"SRS", wkt.c_str()}, {"SRSOrigin", "x,1,2"}}),
       true,
       R"( --max_paged_lod 200 --srs "PROJCS[\"a \b\",UNIT[\"metre\",1]]" --srs_origin "0 0 0" )"},
      {"not georeferenced", {}, options({{"SRS", "EPSG:32631"}}), false, " --max_paged_lod 200 "},
      {"empty SRS",
       {},
       options({{"SRS", ""}, {"SRSOrigin", "1,2,3"}}),
       true,
       " --max_paged_lod 200 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasterKernel::lvxScenePayload(c.tiles, c.options, c.georeferenced), c.expected)
        << c.name;
  }
}

// Escapes each value, puts it between quotes and splits the joined text again; the split must
// return the same list, empty value included.
TEST(LvxScene, QuotedValuesSplitBackUnchanged) {
  // Backslashes alone, before a quote (even and odd runs) and at the end, an empty value.
  const std::vector<std::string> values{"C:\\my dir\\", "a\\b", "a\\\"b", "a\\\\\"b",
                                        "\"",           "",     "x\\\\",  "t\u00e9te \\\\srv\\x"};
  std::string text;
  for (const std::string& value : values) text += "\"" + MasterKernel::escapeQuotes(value) + "\" ";
  EXPECT_EQ(KVT::splitCommandLineText(text), values);
  // Fixes the exact output as well: the first backslash stays single, the one before the quote
  // becomes three, and the last one is doubled.
  EXPECT_EQ(MasterKernel::escapeQuotes("a\\b\\\"c\\"), "a\\b\\\\\\\"c\\\\");
}

TEST(LvxScene, RefusedLodSizesNeverThrow) {
  // "1e-300" is positive and finite but is refused because its page limit would not fit; the
  // others fail as zero, negative, not finite or not a number.
  for (const char* size : {"0", "-1", "nan", "abc", "inf", "1e-300", ""}) {
    // Starts with a value, so the check passes only if the call really returned nothing.
    std::optional<std::string> payload = "stale";
    const auto printed = capture([&] {
      payload = MasterKernel::lvxScenePayload({"T"}, options({{"LODSize", size}}), false);
    });
    EXPECT_FALSE(payload) << size;
    EXPECT_NE(printed.err.find("Error: "), std::string::npos) << size;
  }
}

TEST(LvxScene, OriginTextReadsAsFarAsItCan) {
  struct Case {
    const char* text;
    KVT::Vec3 expected;
  };
  // Shows where reading stops: blanks after a comma and a plus sign are accepted, "x" ends the
  // reading after the first number, and "1e999" is out of range at once, which leaves all three at
  // 0.
  for (const Case& c :
       {Case{"1,2,3", {1, 2, 3}}, Case{" 1.5, -2e3,+4", {1.5, -2000, 4}}, Case{"1,x,3", {1, 0, 0}},
        Case{"", {0, 0, 0}}, Case{"7", {7, 0, 0}}, Case{"1e999,2,3", {0, 0, 0}}}) {
    EXPECT_EQ(MasterKernel::readOriginText(c.text), c.expected) << c.text;
  }
}

// Covers writing, replacing and refusing. After each refusal the older file or folder must be
// found unchanged.
TEST(LvxScene, FileIsAnArgsContainerWrittenWhole) {
  TempDir temp;
  const fs::path destination = temp / "out" / "deep";
  // Neither "out" nor "deep" exists yet, so this also shows that the whole path is created.
  ASSERT_TRUE(MasterKernel::writeLvxScene(destination, "Production 1 é", " --max_paged_lod 200 "));
  const fs::path scene = destination / "Production 1 é.lvx";
  EXPECT_EQ(MasterKernel::sceneFileName(destination, "Production 1 é"), scene);
  EXPECT_EQ(readContainer(scene, "args"), " --max_paged_lod 200 ");
  // Written again, it replaces the first.
  ASSERT_TRUE(MasterKernel::writeLvxScene(destination, "Production 1 é", "x "));
  EXPECT_EQ(readContainer(scene, "args"), "x ");
  // Names are stored in Latin-1; one beyond it is refused and the older file stays.
  ASSERT_TRUE(MasterKernel::writeLvxScene(destination, "Production 1 é", "\"Data/\u00e9\" "));
  // The accented letter takes two bytes in the UTF-8 payload but is stored as the single byte E9.
  EXPECT_EQ(readContainer(scene, "args"), "\"Data/\xE9\" ");
  bool refused = true;
  auto message = capture([&] {
    // This character lies above FF, the last code Latin-1 can hold.
    refused = !MasterKernel::writeLvxScene(destination, "Production 1 é", "\"Data/\u6f22\" ");
  });
  EXPECT_TRUE(refused);
  EXPECT_NE(message.err.find("Latin-1"), std::string::npos);
  EXPECT_EQ(readContainer(scene, "args"), "\"Data/\xE9\" ");
  message = capture([&] { refused = !MasterKernel::writeLvxScene(temp / "new", "P", "\u6f22 "); });
  EXPECT_TRUE(refused);
  // The payload is checked before the destination is made, so the refused call leaves no folder.
  EXPECT_FALSE(fs::exists(temp / "new"));

  // A destination that is a file: false, with the reason, and nothing written.
  lvx::testing::writeFile(temp / "file", "keep");
  // Set to true first, so that a false result must come from the call.
  bool ok = true;
  auto printed = capture([&] { ok = MasterKernel::writeLvxScene(temp / "file", "P", "x"); });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(printed.err.empty());
  // Creating the folder failed on the existing file, whose content must still be there.
  EXPECT_EQ(lvx::testing::readFile(temp / "file"), "keep");
  // The scene path taken by a folder: the old content stays, no ".part" is left.
  fs::create_directories(destination / "Q.lvx");
  printed = capture([&] { ok = MasterKernel::writeLvxScene(destination, "Q", "x"); });
  EXPECT_FALSE(ok);
  EXPECT_NE(printed.err.find("Q.lvx"), std::string::npos);
  EXPECT_FALSE(fs::exists(destination / "Q.lvx.part"));
}

TEST(LodTreeExport, ArgumentsRecordedByATool) {
  TempDir temp;
  const fs::path destination = temp / "out";
  const fs::path work = temp / "work";
  fs::create_directories(work);
  std::vector<std::string> seen;
  // Copies the arguments into strings, because the argv array need not last beyond the call.
  const KVT::ToolEntry record = [&](int argc, char** argv) {
    seen.assign(argv, argv + argc);
    return 0;
  };
  // The fixed start of each list; a row's georeferencing arguments follow it and the tile names
  // close it.
  const std::vector<std::string> head{"ExportTree",
                                      "--centerLeaf",
                                      "--writeOnlyTriangles",
                                      "-f",
                                      "dae",
                                      "--tileXMLTree",
                                      "--dontWriteTiles",
                                      "--outputDir",
                                      (destination / "Data").string()};
  struct Case {
    const char* name;
    ptree options;
    ReconstructionFrame frame;
    std::vector<std::string> georeferencing;
  };
  // Without georeferencing, both the SRS option and the local frame are ignored. With it,
  // "--local" is present in both rows, and "--srs" comes before it only when the SRS isn't empty.
  const Case cases[] = {
      {"not georeferenced", options({{"SRS", "EPSG:32631"}}), {false, "ENU:48.5,2.25"}, {}},
      {"georeferenced, empty SRS",
       options({{"SRS", ""}}),
       {true, "ENU:48.5,2.25"},
       {"--local", "48.5", "2.25", "0"}},
      {"georeferenced, SRS",
       options({{"SRS", "EPSG:32631"}, {"SRSOrigin", "1,2,3"}}),
       {true, "ENU:48.5,2.25"},
       {"--srs", "EPSG:32631", "--srs_origin", "1 2 3", "--local", "48.5", "2.25", "0"}},
  };
  // Selects the expected log name. All rows share one working folder, so the runs leave
  // "CreateRootFiles.log", "CreateRootFiles_0.log" and "CreateRootFiles_1.log" in turn.
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, so that arguments recorded by an earlier run cannot satisfy the
    // comparison.
    seen.clear();
    bool ok = false;
    capture([&] {
      ok = MasterKernel::runLodTreeExport(record, destination, work, {"Tile_1", "Tile 2"},
                                          c.options, c.frame);
    });
    ASSERT_TRUE(ok);
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), c.georeferencing.begin(), c.georeferencing.end());
    expected.insert(expected.end(), {"Tile_1", "Tile 2"});
    EXPECT_EQ(seen, expected);
    // One log per run: the first free name.
    EXPECT_TRUE(
        fs::exists(work / (runs == 0 ? std::string("CreateRootFiles.log")
                                     : "CreateRootFiles_" + std::to_string(runs - 1) + ".log")));
    ++runs;
  }
  // A georeferenced reconstruction without a local frame runs nothing.
  seen.clear();
  bool ok = true;
  const auto printed = capture([&] {
    // EPSG:4978 is an earth-centred system and not an ENU definition, so no argument list is built
    // and the recorder must stay untouched.
    ok = MasterKernel::runLodTreeExport(record, destination, work, {"T"}, ptree(),
                                        {true, "EPSG:4978"});
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(seen.empty());
  EXPECT_NE(printed.err.find("Error: "), std::string::npos);
  // A failing tool fails the step.
  const KVT::ToolEntry failing = [](int, char**) { return 2; };
  // The tool returns 2, and any result other than 0 counts as a failure.
  capture([&] {
    ok = MasterKernel::runLodTreeExport(failing, destination, work, {"T"}, ptree(), {false, ""});
  });
  EXPECT_FALSE(ok);
}

// Reads the written metadata back and checks the system and the origin for each kind of frame.
TEST(LodTreeExport, MetadataTakesTheUnroundedOrigin) {
  TempDir temp;
  struct Case {
    const char* name;
    ptree options;
    ReconstructionFrame frame;
    std::optional<std::string> srs, origin;
  };
  // The frame names latitude 45.5 first, while the origin text has longitude first: 6.25, then
  // 45.5.
  const Case cases[] = {
      {"not georeferenced",
       options({{"SRS", "EPSG:4326"}}),
       {false, "ENU:45.5,6.25"},
       std::nullopt,
       std::nullopt},
      {"empty SRS", options({{"SRS", ""}}), {true, "ENU:45.5,6.25"}, std::nullopt, std::nullopt},
      // The internal frame's origin in degrees, as transformed (cs2cs: 6.25, 45.5).
      {"geographic",
       options({{"SRS", "EPSG:4326"}}),
       {true, "ENU:45.5,6.25"},
       std::string("EPSG:4326"),
       std::string("6.25,45.5,0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own folder, so no row can read the metadata file of another.
    const fs::path out = temp / c.name;
    ASSERT_TRUE(MasterKernel::writeLodTreeExportMetadata(out, c.options, c.frame));
    KVT::ModelMetadata read;
    ASSERT_TRUE(read.loadFromFile(out / "metadata.xml", false, KVT::kModelMetadataRoot));
    EXPECT_EQ(read.SRS, c.srs);
    // The row's origin text only says whether one is expected. The numbers are compared with a
    // tolerance, since a transformation need not return 45.5 to the last digit; the looser limit
    // applies to the height.
    if (c.origin) {
      ASSERT_TRUE(read.SRSOrigin);
      const KVT::Vec3 o = MasterKernel::readOriginText(*read.SRSOrigin);
      EXPECT_NEAR(o[0], 6.25, 1e-9);
      EXPECT_NEAR(o[1], 45.5, 1e-9);
      EXPECT_NEAR(o[2], 0.0, 1e-3);
    } else {
      EXPECT_FALSE(read.SRSOrigin);
    }
  }
  // A refused system writes nothing.
  bool ok = true;
  capture([&] {
    // The internal frame is valid here, so the refusal comes from the unknown target system,
    // before any file is written.
    ok = MasterKernel::writeLodTreeExportMetadata(
        temp / "refused", options({{"SRS", "EPSG:999999"}}), {true, "ENU:45.5,6.25"});
  });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(temp / "refused" / "metadata.xml"));
}

}  // namespace
