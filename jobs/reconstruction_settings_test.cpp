/*
 * Checks the stored form of the settings, the precedence of current over older keys, the failure
 * of older keys that do not convert, and the two kinds of comparison. The reading tests build a
 * small property tree by hand and look at the fields as well as the context, since a missing key
 * is only noted there while a bad older value is an error. Equality leaves out the preset name, so
 * tests that care about the name compare it separately.
 */
#include "jobs/reconstruction_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/temp_dir.h"

using namespace lvx::jobs;

namespace {

using MasterKernel::ReconstructionSettings;
using Precision = ReconstructionSettings::GeometryPrecisionMode;
using PairMode = ReconstructionSettings::PairSelectionMode;
using HoleFilling = ReconstructionSettings::HoleFillingMode;
using KVT::ptree;

// Writes the settings under a "Settings" root, as an enclosing file would hold them, and returns
// the whole XML document as text.
std::string settingsXml(const ReconstructionSettings& settings) {
  ptree tree;
  KVT::WritingContext context;
  settings.writeTree(tree.add_child("Settings", ptree()), context);
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

// Pins the exact text: the key order, the tab indentation, the defaults, and an empty preset name
// written as an empty element rather than left out.
TEST(ReconstructionSettings, DefaultsAreWrittenInOrder) {
  EXPECT_EQ(settingsXml(ReconstructionSettings()),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Settings>\n"
            "\t<PresetName/>\n"
            "\t<PairSelectionMode>Generic</PairSelectionMode>\n"
            "\t<GeometryPrecisionMode>Highest</GeometryPrecisionMode>\n"
            "\t<HoleFillingMode>SmallHoles</HoleFillingMode>\n"
            "</Settings>\n");
}

TEST(ReconstructionSettings, WriteThenReadGivesTheSameSettings) {
  ReconstructionSettings settings;
  // The two escaped bytes are one UTF-8 letter; with the blanks and the plus sign they show that
  // the name comes back byte for byte.
  settings.presetName = "Z\xC3\xBCrich + b";
  // All three modes are moved off their defaults, so a key lost on the way would show up as a
  // default value in the copy.
  settings.pairSelectionMode = PairMode::ForStructuredAerialDataset;
  settings.geometryPrecisionMode = Precision::Ultra;
  settings.holeFillingMode = HoleFilling::AllHoles;
  ptree node;
  KVT::WritingContext writing;
  settings.writeTree(node, writing);
  ReconstructionSettings read;
  KVT::ReadingContext context;
  ASSERT_TRUE(read.readTree(node, context));
  EXPECT_EQ(read, settings);
  EXPECT_EQ(read.presetName, settings.presetName);
  // An empty message means that no key was noted as missing, so writeTree produced every key that
  // readTree asks for without condition.
  EXPECT_EQ(context.message, "");
}

TEST(ReconstructionSettings, ReadingFollowsModeTextsThenOlderKeys) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> keys;
    PairMode pair;
    Precision precision;
    HoleFilling holes;
    const char* message;  // the last missing key noted
  };
  // Every case starts from Exhaustive-like values so that "kept" shows.
  const Case cases[] = {
      {{{"PresetName", ""},
        {"PairSelectionMode", "Generic"},
        {"GeometryPrecisionMode", "Medium"},
        {"HoleFillingMode", "SmallHoles"}},
       PairMode::Generic,
       Precision::Medium,
       HoleFilling::SmallHoles,
       ""},
      {{{"GeometryPrecision", "0.5"}},
       PairMode::ForStructuredAerialDataset,
       Precision::Highest,
       HoleFilling::AllHoles,
       "Missing tag <HoleFillingMode>"},
      {{{"GeometryPrecision", " 1 "}},
       PairMode::ForStructuredAerialDataset,
       Precision::High,
       HoleFilling::AllHoles,
       "Missing tag <HoleFillingMode>"},
      {{{"GeometryPrecisionMode", "ultra"}, {"GeometryPrecision", "1"}},
       PairMode::ForStructuredAerialDataset,
       Precision::High,
       HoleFilling::AllHoles,
       "Missing tag <HoleFillingMode>"},
      {{{"GeometryPrecisionMode", "ultra"}, {"HoleFillingMode", "Some"}},
       PairMode::ForStructuredAerialDataset,
       Precision::Medium,
       HoleFilling::AllHoles,
       "Missing tag <PairSelectionMode>"},
      {{{"PairSelectionMode", "Other"}, {"HoleFillingMode", "SmallHoles"}},
       PairMode::ForStructuredAerialDataset,
       Precision::Medium,
       HoleFilling::SmallHoles,
       "Missing tag <GeometryPrecisionMode>"},
      {{{"PairSelectionMode", "Other"}, {"IsOptimizedForStructuredAerialFlight", "0"}},
       PairMode::Generic,
       Precision::Medium,
       HoleFilling::AllHoles,
       "Missing tag <HoleFillingMode>"},
      {{{"IsOptimizedForStructuredAerialFlight", "false"}, {"PairSelectionMode", "Generic"}},
       PairMode::Generic,
       Precision::Medium,
       HoleFilling::AllHoles,
       "Missing tag <HoleFillingMode>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front().first);
    ptree node;
    // Keys are added in the order of the table, and the last case puts the older flag first to
    // show that the position in the tree does not matter to the read.
    for (const auto& [key, text] : c.keys) node.add(key, text);
    ReconstructionSettings settings;
    settings.presetName = "kept";
    settings.pairSelectionMode = PairMode::ForStructuredAerialDataset;
    settings.geometryPrecisionMode = Precision::Medium;
    settings.holeFillingMode = HoleFilling::AllHoles;
    KVT::ReadingContext context;
    EXPECT_TRUE(settings.readTree(node, context));
    EXPECT_EQ(settings.pairSelectionMode, c.pair);
    EXPECT_EQ(settings.geometryPrecisionMode, c.precision);
    EXPECT_EQ(settings.holeFillingMode, c.holes);
    EXPECT_EQ(context.message, c.message);
    // A missing key leaves a message but does not count as a failure, so the read succeeds even
    // when most keys are absent.
    EXPECT_FALSE(context.failed());
    // Only the first case has a PresetName, and its text is empty, so an empty text replaces the
    // name while an absent key keeps it.
    EXPECT_EQ(settings.presetName, node.count("PresetName") ? "" : "kept");
  }
}

// Each tree holds one older key and no current one, so the fallback is taken and its text, neither
// a flag nor a number, makes the read fail.
TEST(ReconstructionSettings, UnconvertibleOlderKeysFailTheRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"IsOptimizedForStructuredAerialFlight", "maybe"},
      {"GeometryPrecision", "fine"},
  };
  for (const auto& [key, text] : cases) {
    ptree node;
    node.add(key, text);
    ReconstructionSettings settings;
    KVT::ReadingContext context;
    EXPECT_FALSE(settings.readTree(node, context)) << key;
    EXPECT_EQ(context.error, std::string("Bad value in tag <") + key + ">");
    // The failed conversion must leave the modes at their defaults instead of storing a half-read
    // value.
    EXPECT_EQ(settings, ReconstructionSettings());
  }
}

TEST(ReconstructionSettings, EqualityAndPairSelection) {
  ReconstructionSettings a, b;
  b.presetName = "other";
  EXPECT_EQ(a, b);
  ReconsParams params;
  // The group is present but has no options set, which is already enough to differ from an absent
  // one.
  params.selectPairs.emplace();
  b.setReconsParams(params);
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.hasSamePairSelection(b));
  // Swaps the pair group for an unrelated one: the parameter sets still differ, but the pair
  // selection counts as the same.
  params.selectPairs.reset();
  params.globalMesh.emplace();
  b.setReconsParams(params);
  EXPECT_TRUE(a.hasSamePairSelection(b));  // no set counts as no SelectPairsParams group
  EXPECT_NE(a, b);
  a.setReconsParams(params);
  a.reconsParams->selectPairs.emplace();
  b.reconsParams->selectPairs.emplace();
  // Both sides now have the group and only b's holds a value, so the contents decide; giving a the
  // same 12 below makes them match again.
  b.reconsParams->selectPairs->setInt("max", 12);
  EXPECT_FALSE(a.hasSamePairSelection(b));
  a.reconsParams->selectPairs->setInt("max", 12);
  // A difference in another group must not affect the pair selection.
  a.reconsParams->globalMesh->setBool("old", true);
  EXPECT_TRUE(a.hasSamePairSelection(b));
  // The groups are still equal here, so the mode alone makes the result false.
  a.pairSelectionMode = PairMode::ForStructuredAerialDataset;
  EXPECT_FALSE(a.hasSamePairSelection(b));
  b.setReconsParams(std::nullopt);
  EXPECT_FALSE(b.reconsParams);
}

TEST(ReconstructionSettings, PrecisionModeNames) {
  // 7 and -1 lie outside the enumerators; the enum's fixed int type lets it hold them, and they
  // fall to the default branch.
  const std::pair<int, const char*> names[] = {{0, "Medium"}, {1, "High"},    {2, "Highest"},
                                               {3, "Ultra"},  {7, "Highest"}, {-1, "Highest"}};
  for (const auto& [mode, name] : names)
    EXPECT_EQ(MasterKernel::geometryPrecisionModeName(static_cast<Precision>(mode)), name);
  Precision mode = Precision::Medium;
  // Parsing neither folds case nor trims blanks, and after both failures the mode must still be
  // Medium.
  EXPECT_FALSE(MasterKernel::parseGeometryPrecisionMode("ultra", mode));
  EXPECT_FALSE(MasterKernel::parseGeometryPrecisionMode(" Ultra", mode));
  EXPECT_EQ(mode, Precision::Medium);
  EXPECT_TRUE(MasterKernel::parseGeometryPrecisionMode("Ultra", mode));
  EXPECT_EQ(mode, Precision::Ultra);
}

}  // namespace
