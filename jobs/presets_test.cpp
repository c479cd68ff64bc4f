/*
 * Runs preset loading and merging through their public functions and compares results, settings
 * and the exact text on the output streams. The loading tests work on files in a temporary
 * directory: good ones are written by saveParamsPreset, bad ones by the container helpers, so that
 * each fails at a chosen layer. The merge tests need no files and build their sets in memory.
 * Expected messages are spelled out in full, so a change of wording in the loader has to be
 * repeated here.
 */
#include "jobs/presets.h"

#include <gtest/gtest.h>

#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

using namespace lvx::jobs;

namespace {

using lvx::testing::capture;
using lvx::testing::TempDir;
using MasterKernel::ATSettings;
using MasterKernel::ReconstructionSettings;
namespace fs = std::filesystem;

// Groups are optional members, so extractKeys has to be emplaced before options can be set. The
// set serves as the saved preset, as the state that failed loads must keep, and as the first set
// merged.
ATParams keysPreset() {
  ATParams at;
  at.extractKeys.emplace();
  at.extractKeys->setInt("num1", 4000);
  at.extractKeys->setDouble("thres1", 0.5);
  return at;
}

TEST(Presets, LoadingNamesThePresetAndListsIt) {
  TempDir dir;
  ATSettings source;
  source.setATParams(keysPreset());
  // Differs from the file's stem, so the check further down shows that loading replaces the stored
  // description.
  source.atParams->description = "stored";
  ASSERT_TRUE(source.saveParamsPreset(dir / "fine.detail.cfg"));
  ATSettings settings;
  const auto printed =
      capture([&] { return MasterKernel::loadATParamsPreset(settings, dir / "fine.detail.cfg"); });
  ASSERT_TRUE(printed.ok) << printed.err;
  // "-Description" stands alone because the listing prints values only for entries inside a group.
  EXPECT_EQ(printed.out,
            "Preset 'fine.detail' loaded:\n"
            "-Description\n"
            "-ExtractKeysParams\n"
            "    num1: 4000\n"
            "    thres1: 0.5\n"
            "\n");
  EXPECT_EQ(settings.presetName, "fine.detail");
  EXPECT_EQ(settings.atParams->description, "fine.detail");
  EXPECT_EQ(settings.atParams->extractKeys, keysPreset().extractKeys);

  // A set without groups loads as present and empty; a name without extension is the whole name.
  ReconstructionSettings empty;
  // Sets a present but empty parameter set, which can be saved, unlike the settings without any
  // set in the next test.
  empty.setReconsParams(ReconsParams());
  ASSERT_TRUE(empty.saveParamsPreset(dir / "plain"));
  ReconstructionSettings recons;
  const auto listed =
      capture([&] { return MasterKernel::loadReconsParamsPreset(recons, dir / "plain"); });
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.out, "Preset 'plain' loaded:\n\n");
  EXPECT_EQ(recons.presetName, "plain");
  EXPECT_EQ(recons.reconsParams, ReconsParams());
}

TEST(Presets, SavingWithoutAParameterSetWritesNothing) {
  TempDir dir;
  EXPECT_FALSE(ReconstructionSettings().saveParamsPreset(dir / "r.cfg"));
  EXPECT_FALSE(ATSettings().saveParamsPreset(dir / "a.cfg"));
  // The return value alone would not show a file that was created and then abandoned; the empty
  // directory does.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A preset file that cannot be read prints the reader's lines and changes nothing.
TEST(Presets, BadFilesLeaveTheSettingsUntouched) {
  TempDir dir;
  const auto path = [&](const char* name) { return (dir / name).string(); };
  // Correct XML but no container around it, so the refusal comes before any parsing.
  lvx::testing::writeFile(dir / "plain.cfg", "<ATParams version=\"1\"/>\n");
  // A proper container whose payload type is not XML.
  lvx::testing::writeContainer(dir / "table.cfg", "a;1\n", "csv");
  // The container opens, but its XML stops inside a tag and the parser throws.
  lvx::testing::writeContainer(dir / "broken.cfg", "<ATParams><Extract", "xml");
  // Parses without error and fails only when the set looks for its own root.
  lvx::testing::writeContainer(dir / "other.cfg", "<ReconsParams version=\"1\"/>\n", "xml");
  // Sets this version cannot take whole: another version, an option it does not know, a value
  // not of its option's kind.
  lvx::testing::writeContainer(dir / "newer.cfg", "<ATParams version=\"2\"/>\n", "xml");
  // The set's own version is accepted here, so the check has to reach the group to find version 3.
  lvx::testing::writeContainer(
      dir / "newer group.cfg",
      "<ATParams version=\"1\"><ExtractKeysParams version=\"3\"/></ATParams>\n", "xml");
  lvx::testing::writeContainer(
      dir / "unknown.cfg",
      "<ATParams version=\"1\"><ExtractKeysParams version=\"1\"><num9>4</num9>"
      "</ExtractKeysParams></ATParams>\n",
      "xml");
  // num1 is a known option, so this passes the name check and fails on its value.
  lvx::testing::writeContainer(
      dir / "word.cfg",
      "<ATParams version=\"1\"><ExtractKeysParams version=\"1\"><num1>many</num1>"
      "</ExtractKeysParams></ATParams>\n",
      "xml");
  // A directory with a preset's name exists but is not a regular file.
  fs::create_directory(dir / "folder.cfg");
  struct Case {
    const char* name;
    std::string err;
    std::string reason;
  };
  // Builds the error stream's line from the same text that the caller gets as reason; a refused
  // set reports both.
  const auto refused = [&](const char* name, const std::string& why) {
    return "Error: Refused preset file \"" + path(name) + "\": " + why + "\n";
  };
  const std::string newer =
      "It was written by another version of the suite: its settings are of version 2, this "
      "version reads version 1.";
  const std::string newerGroup =
      "It was written by another version of the suite: its \"ExtractKeysParams\" settings are of "
      "version 3, this version reads version 1.";
  const std::string unknown =
      "It sets the option \"num9\" of \"ExtractKeysParams\", which this version of the suite does "
      "not know.";
  const std::string word =
      "The file is damaged: the option \"num1\" of \"ExtractKeysParams\" holds \"many\", which "
      "is not a whole number.";
  // Each row pairs the lines on the error stream with the reason for the user. The two differ when
  // a lower layer fails and share their text when the set itself is refused.
  const Case cases[] = {
      {"missing.cfg", "Cannot open " + path("missing.cfg") + "\n", "The file does not exist."},
      {"folder.cfg", "Not an KVT file\nBad file type " + path("folder.cfg") + "\n",
       "It is not a file."},
      // The container layer says why before the reader's own line.
      {"plain.cfg", "Not an KVT file\nBad file type " + path("plain.cfg") + "\n",
       "It is not a preset file of this suite."},
      {"table.cfg", "Bad internal file type\nBad file type " + path("table.cfg") + "\n",
       "It is not a preset file of this suite."},
      {"broken.cfg", "Cannot read serializable\nBad file " + path("broken.cfg") + "\n",
       "The file is damaged (line 2): expected >."},
      {"other.cfg", "Field ATParams not found\nBad file " + path("other.cfg") + "\n",
       "It holds reconstruction settings, not AT settings."},
      {"newer.cfg", refused("newer.cfg", newer), newer},
      {"newer group.cfg", refused("newer group.cfg", newerGroup), newerGroup},
      {"unknown.cfg", refused("unknown.cfg", unknown), unknown},
      {"word.cfg", refused("word.cfg", word), word},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ATSettings settings;
    // Name and set are both filled beforehand, so a load that cleared or replaced either of them
    // would show.
    settings.presetName = "before";
    settings.setATParams(keysPreset());
    const ATSettings before = settings;
    std::string reason;
    const auto printed =
        capture([&] { return MasterKernel::loadATParamsPreset(settings, dir / c.name, &reason); });
    EXPECT_FALSE(printed.ok);
    // The listing belongs to success only; a failed load must not print even its heading.
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, c.err);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(settings, before);
    // Checked by itself, so the test does not depend on whether comparing settings covers the
    // name.
    EXPECT_EQ(settings.presetName, "before");
  }
  // An AT preset offered as a reconstruction preset says what it is.
  ReconstructionSettings recons;
  std::string reason;
  // The reverse of other.cfg: here the AT root is found where the reconstruction root was wanted.
  lvx::testing::writeContainer(dir / "at.cfg", "<ATParams version=\"1\"/>\n", "xml");
  EXPECT_FALSE(capture([&] {
                 return MasterKernel::loadReconsParamsPreset(recons, dir / "at.cfg", &reason);
               }).ok);
  EXPECT_EQ(reason, "It holds AT settings, not reconstruction settings.");
  EXPECT_FALSE(recons.reconsParams);
}

// Builds a set from triples of group, option and value. A group text other than "select" or
// "shared" means the global mesh group.
ReconsParams reconsWith(std::initializer_list<std::tuple<const char*, const char*, int>> options) {
  ReconsParams set;
  for (const auto& [group, name, value] : options) {
    const std::string g = group;
    // The groups are of different types, so each branch is cast to their common base to give the
    // conditional one type.
    auto& bag = g == "select"   ? static_cast<KVT::CommandLineOptions&>(set.selectPairs.emplace())
                : g == "shared" ? static_cast<KVT::CommandLineOptions&>(set.sharedRecons.emplace())
                                : static_cast<KVT::CommandLineOptions&>(set.globalMesh.emplace());
    // An empty name leaves the group present without options, which the rows with an empty group
    // need.
    if (*name) bag.setInt(name, value);
  }
  return set;
}

TEST(Presets, MergeRulesForReconstructionSettings) {
  struct Case {
    const char* name;
    // No value stands for settings without a set, which differs from a set without groups.
    std::optional<ReconsParams> current, loaded, merged;
  };
  const Case cases[] = {
      {"current's group stays", reconsWith({{"select", "min", 1}}),
       reconsWith({{"global", "component", 2}}),
       reconsWith({{"select", "min", 1}, {"global", "component", 2}})},
      {"loaded options win, others stay", reconsWith({{"select", "min", 1}, {"select", "max", 5}}),
       reconsWith({{"select", "max", 7}}),
       reconsWith({{"select", "min", 1}, {"select", "max", 7}})},
      {"loaded empty group on current's", reconsWith({{"select", "min", 1}}),
       reconsWith({{"select", "", 0}}), reconsWith({{"select", "min", 1}})},
      {"loaded empty group alone", reconsWith({{"global", "component", 3}}),
       reconsWith({{"select", "", 0}}),
       reconsWith({{"global", "component", 3}, {"select", "", 0}})},
      {"no current set", std::nullopt, reconsWith({{"shared", "tex_size", 8}}),
       reconsWith({{"shared", "tex_size", 8}})},
      {"no loaded set", reconsWith({{"select", "min", 1}}), std::nullopt,
       reconsWith({{"select", "min", 1}})},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReconstructionSettings current, loaded;
    current.presetName = "a";
    current.reconsParams = c.current;
    loaded.presetName = "b";
    loaded.reconsParams = c.loaded;
    // Kept to show that the merge only reads the loaded settings.
    const ReconstructionSettings loadedBefore = loaded;
    const auto printed = capture([&] { MasterKernel::mergeReconsParamsPreset(current, loaded); });
    // Holds for every row, even where neither side has a set, because the names are joined before
    // the sets are looked at.
    EXPECT_EQ(current.presetName, "a + b");
    EXPECT_EQ(current.reconsParams, c.merged);
    EXPECT_EQ(loaded, loadedBefore);
    // rfind from position 0 tests for a prefix. The heading must appear exactly when a set was
    // loaded, since the merge otherwise returns before printing.
    EXPECT_EQ(printed.out.rfind("Merged preset:\n", 0) == 0, c.loaded.has_value());
  }
}

TEST(Presets, MergingTwiceJoinsThreeNamesAndDescribesTheATSet) {
  // a starts without an AT set, so the first merge copies b's set and the second lays c's over it.
  ATSettings a, b, c;
  a.presetName = "a";
  b.presetName = "b";
  c.presetName = "c";
  b.setATParams(keysPreset());
  b.atParams->description = "b";
  c.atParams.emplace();
  c.atParams->description = "c";
  c.atParams->extractKeys.emplace();
  c.atParams->extractKeys->setInt("num1", 10);
  // A group without options that neither a nor b has; it must still be present after the merge.
  c.atParams->adjustAT.emplace();
  // One capture spans both merges, so the expected output holds two listings in order.
  const auto printed = capture([&] {
    MasterKernel::mergeATParamsPreset(a, b);
    MasterKernel::mergeATParamsPreset(a, c);
  });
  EXPECT_EQ(a.presetName, "a + b + c");
  ASSERT_TRUE(a.atParams);
  // The description follows the joined name, not the "c" that the last loaded set carries.
  EXPECT_EQ(a.atParams->description, "a + b + c");
  // c's 10 replaces b's 4000, while thres1 keeps 0.5 because c does not set it.
  EXPECT_EQ(a.atParams->extractKeys->intValue("num1"), 10);
  EXPECT_EQ(a.atParams->extractKeys->doubleValue("thres1"), 0.5);
  EXPECT_TRUE(a.atParams->adjustAT);
  // The added group shows in the second listing as a bare "-AdjustATParams" line.
  EXPECT_EQ(printed.out,
            "Merged preset:\n-Description\n-ExtractKeysParams\n    num1: 4000\n    thres1: 0.5\n\n"
            "Merged preset:\n-Description\n-ExtractKeysParams\n    num1: 10\n    thres1: 0.5\n"
            "-AdjustATParams\n\n");
}

}  // namespace
