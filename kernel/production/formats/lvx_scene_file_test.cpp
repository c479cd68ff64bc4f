/*
 * Checks LVXSceneFile from both ends: fixture files are read into argument lists, and command
 * lines are written to temporary containers that are then read raw and through the class. Text is
 * UTF-8 in memory and Latin-1 in the file, so the round-trip test compares both forms of one
 * string. The failure tests look at the status and also at what has to survive it: the old file
 * after a refused write, the old commandLine after a failed read.
 */
#include "kernel/production/formats/lvx_scene_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/container.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

namespace fs = std::filesystem;
using lvx::testing::readContainer;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;
using lvx::testing::writeFile;

const fs::path kFixtures = fs::path(LVX_TEST_SOURCE_DIR) / "testdata" / "scene_files";

// Scene files written by the production driver, the scene composer's save and its instant-loading
// copy before they shared this reader, with the arguments the viewer read from them then.
TEST(LVXSceneFile, ReadsTheFilesOfEveryWriter) {
  struct Case {
    const char* file;
    std::vector<std::string> arguments;
  };
  // Expected values are the arguments after unquoting, in UTF-8: the pair 48.5 2.25 stays one
  // argument despite its space, and \xC3\xA9 is one accented letter.
  const Case cases[] = {
      {"production_local.lvx",
       {"Data/Tile_+000_+000/Tile_+000_+000.lvx", "Data/Tuil\xC3\xA9_1/Tuil\xC3\xA9_1.lvx",
        "--max_paged_lod", "50", "--local", "48.5 2.25"}},
      {"production_srs.lvx",
       {"Data/A/A.lvx", "--max_paged_lod", "800", "--srs", "GEOGCS[\"WGS 84\",DATUM[\"x\\\\\"]]",
        "--srs_origin", "1 0 0"}},
      {"production_empty.lvx", {"--max_paged_lod", "200"}},
      {"composer.lvx",
       {"Data/Tile_1/Tile_1.lvx",
        "Data/Tuil\xC3\xA9 2/Tuil\xC3\xA9 2.lvx",
        "http://host/x.lvx",
        "--srs",
        "EPSG:2154",
        "--srs_origin",
        "1 2 3",
        "--height_fix",
        "1.5",
        "--title",
        "Ch\xC3\xA2teau \"vieux\"",
        "--logo",
        "logo dir\\logo.png",
        "--removeLVXLogo",
        "--navigation_mode",
        "hand",
        "--min_height_relative",
        "5",
        "--max_vertical_deviation",
        "30",
        "--db_threads",
        "4",
        "--instant_loading",
        "--fov",
        "30",
        "--motion_constraints",
        "0 1 2 3"}},
      {"composer_local.lvx",
       {"a b.lvx", "--local", "48.5 2.25", "--title", "a\\b\\", "--navigation_mode", "orbit",
        "--url_base", "http://server/folder/"}},
      // The copy's line feed ends the last argument, as the viewer has always read it.
      {"instant.lvx",
       {"instant.kvt", "model.osgb", "--title", "T\xC3\xAAte", "--navigation_mode", "orbit",
        "--instant_loading", "--fov", "15", "--lod_scale", "1", "--motion_constraints",
        "0 0 0 8000\n"}},
  };
  for (const Case& c : cases) {
    LVXSceneFile scene;
    ASSERT_EQ(scene.read(kFixtures / c.file), SceneFileRead::Done) << c.file;
    EXPECT_EQ(scene.arguments(), c.arguments) << c.file;
  }
}

TEST(LVXSceneFile, WritesLatin1AndReadsItBackAsUtf8) {
  TempDir dir;
  const LVXSceneFile written{"\"Data/Tuil\u00e9/Tuil\u00e9.lvx\" --title \"\u00ff \\\"q\\\"\" "};
  ASSERT_EQ(written.write(dir.path() / "s.lvx"), SceneFileWrite::Done);
  // The raw payload proves the encoding: the letter U+00E9, two bytes in memory, is the single
  // byte E9 in the file, while quotes, backslashes and the final space pass unchanged.
  EXPECT_EQ(readContainer(dir.path() / "s.lvx", "args"),
            "\"Data/Tuil\xE9/Tuil\xE9.lvx\" --title \"\xFF \\\"q\\\"\" ");
  // A finished write must leave no .part file beside its target.
  EXPECT_FALSE(fs::exists(dir.path() / "s.lvx.part"));
  LVXSceneFile read;
  ASSERT_EQ(read.read(dir.path() / "s.lvx"), SceneFileRead::Done);
  EXPECT_EQ(read.commandLine, written.commandLine);
  // Only arguments() removes the quoting: the commandLine compared above still holds the outer
  // quotes and the backslashes.
  EXPECT_EQ(read.arguments(), (std::vector<std::string>{"Data/Tuil\u00e9/Tuil\u00e9.lvx", "--title",
                                                        "\u00ff \"q\""}));
}

TEST(LVXSceneFile, RefusedTextWritesNothingAndKeepsTheOldFile) {
  TempDir dir;
  const fs::path path = dir.path() / "s.lvx";
  // Puts a valid file in place first, so that each refusal below has something it could destroy.
  ASSERT_EQ(LVXSceneFile{"old "}.write(path), SceneFileWrite::Done);
  struct Case {
    std::string text;
    SceneFileWrite expected;
  };
  // One row per reason for refusal: U+20AC lies above U+00FF, a lone E9 byte is not valid UTF-8,
  // and the last text is one byte over the payload limit.
  const Case cases[] = {
      {"a.lvx --title \u20ac", SceneFileWrite::NotLatin1},
      {"a.lvx --title \xE9", SceneFileWrite::NotLatin1},  // Latin-1, not UTF-8
      {std::string(kMaxScenePayloadBytes + 1, 'a'), SceneFileWrite::TooLarge},
  };
  for (const Case& c : cases) {
    const LVXSceneFile scene{c.text};
    EXPECT_EQ(scene.check(), c.expected);
    EXPECT_EQ(scene.write(path), c.expected);
    EXPECT_EQ(readContainer(path, "args"), "old ");
  }
  // The limit itself is still accepted, so the bound is inclusive.
  EXPECT_EQ(LVXSceneFile{std::string(kMaxScenePayloadBytes, 'a')}.check(), SceneFileWrite::Done);
  // The writer does not create missing folders.
  EXPECT_EQ(LVXSceneFile{"a "}.write(dir.path() / "missing" / "s.lvx"), SceneFileWrite::CannotOpen);
}

TEST(LVXSceneFile, ReadStatuses) {
  TempDir dir;
  writeContainer(dir.path() / "model.lvx", "model", "osgb");
  writeContainer(dir.path() / "untyped.lvx", "a.lvx ", "");
  writeFile(dir.path() / "plain.lvx", "a.lvx --title x");
  // The content is no container either, yet Unreadable is expected: the size limit has to win over
  // the header check.
  writeFile(dir.path() / "huge.lvx", std::string(kMaxSceneFileBytes + 1, 'x'));
  writeContainer(dir.path() / "large.lvx", std::string(kMaxScenePayloadBytes + 1, 'a'), "args");
  fs::create_directory(dir.path() / "folder.lvx");
  struct Case {
    const char* file;
    SceneFileRead expected;
  };
  const Case cases[] = {
      {"absent.lvx", SceneFileRead::CannotOpen},    {"plain.lvx", SceneFileRead::NotAContainer},
      {"folder.lvx", SceneFileRead::NotAContainer}, {"model.lvx", SceneFileRead::NotAScene},
      {"untyped.lvx", SceneFileRead::NotAScene},    {"huge.lvx", SceneFileRead::Unreadable},
      {"large.lvx", SceneFileRead::Unreadable},
  };
  for (const Case& c : cases) {
    // Starts with text in place, to show that a failed read leaves commandLine as it was instead
    // of clearing it.
    LVXSceneFile scene{"kept"};
    EXPECT_EQ(scene.read(dir.path() / c.file), c.expected) << c.file;
    EXPECT_EQ(scene.commandLine, "kept") << c.file;
  }
  // A stream is read no further than the limit.
  std::istringstream endless(std::string(kMaxSceneFileBytes + 100, 'x'));
  LVXSceneFile scene;
  EXPECT_EQ(scene.read(endless), SceneFileRead::Unreadable);
  // One byte past the limit is enough to tell a file that is too large from one of exactly the
  // limit; the other 99 bytes stay unread.
  EXPECT_EQ(endless.tellg(), std::streampos(kMaxSceneFileBytes + 1));
}

TEST(LVXSceneFile, Latin1OnlyAndNothingElse) {
  EXPECT_EQ(utf8ToLatin1("plain"), "plain");
  EXPECT_EQ(utf8ToLatin1("t\u00e9te \u00ff\u0080"), "t\xE9te \xFF\x80");
  // The first two are valid UTF-8 but above U+00FF, U+0100 being the first such character; the
  // others are a lead byte alone, twice, and a lead byte followed by a wrong second byte.
  for (const char* refused : {"\u6f22", "\u0100", "\xE9", "\xC3", "\xC3("}) {
    EXPECT_FALSE(utf8ToLatin1(refused)) << refused;
  }
  std::string everyByte;
  // Starts at 1, so the zero byte is not covered by this round trip.
  for (int c = 1; c < 256; ++c) everyByte += char(c);
  EXPECT_EQ(utf8ToLatin1(latin1ToUtf8(everyByte)), everyByte);
}

TEST(LVXSceneFile, OptionTable) {
  struct Case {
    const char* argument;
    bool known;
    bool takesValue;
  };
  // Lookup is by the exact, case-sensitive name, without any =value part. --removeLVXLogo is not
  // in the table, although the composer.lvx fixture contains it as an argument.
  const Case cases[] = {
      {"--title", true, true},
      {"--transform", true, true},
      {"--instant_loading", true, false},
      {"--motion_constraints", true, true},
      {"--removeLVXLogo", false, false},
      {"--TITLE", false, false},
      {"--title=x", false, false},
      {"a.lvx", false, false},
  };
  for (const Case& c : cases) {
    const SceneOption* option = findSceneOption(c.argument);
    EXPECT_EQ(option != nullptr, c.known) << c.argument;
    if (option) {
      EXPECT_EQ(option->takesValue, c.takesValue) << c.argument;
    }
  }
}

}  // namespace
}  // namespace KVT
