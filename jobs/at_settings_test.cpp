#include "jobs/at_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/locale.h"

using namespace lvx::jobs;

namespace {

using KVT::ptree;
using MasterKernel::ATSettings;
using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;
using MasterKernel::EstimationSetting;

std::string settingsXml(const ATSettings& settings) {
  ptree tree;
  KVT::writeChild(tree, "AT.Settings", settings);
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

TEST(ATSettings, DefaultsAreWrittenInOrder) {
  EXPECT_EQ(settingsXml(ATSettings()),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<AT>\n"
            "\t<Settings>\n"
            "\t\t<PresetName/>\n"
            "\t\t<RotationPolicy>Compute</RotationPolicy>\n"
            "\t\t<CenterPolicy>Compute</CenterPolicy>\n"
            "\t\t<FocalPolicy>Adjust</FocalPolicy>\n"
            "\t\t<PrincipalPolicy>Adjust</PrincipalPolicy>\n"
            "\t\t<RadialPolicy>Adjust</RadialPolicy>\n"
            "\t\t<TangentialPolicy>Keep</TangentialPolicy>\n"
            "\t\t<TiePointsPolicy>Compute</TiePointsPolicy>\n"
            "\t\t<PairSelectionMode>Generic</PairSelectionMode>\n"
            "\t\t<KeyPointsDensity>Normal</KeyPointsDensity>\n"
            "\t\t<ComponentConstructionMode>OnePass</ComponentConstructionMode>\n"
            "\t</Settings>\n"
            "</AT>\n");
}

TEST(ATSettings, PolicyTextsParseExactly) {
  struct Case {
    const char* text;
    bool accepted;
    EstimationPolicy policy;
    std::optional<double> tolerance;
  };
  const auto kept = EstimationPolicy::Keep;  // the setting before each parse
  const Case cases[] = {
      {"Compute", true, EstimationPolicy::Compute, std::nullopt},
      {"Adjust", true, EstimationPolicy::Adjust, std::nullopt},
      {"Keep", true, EstimationPolicy::Keep, std::nullopt},
      {"AdjustWithinTolerance 0.25", true, EstimationPolicy::AdjustWithinTolerance, 0.25},
      {"AdjustWithinTolerance:0.25", true, EstimationPolicy::AdjustWithinTolerance, 0.25},
      {"AdjustWithinTolerance_0.25abc", true, EstimationPolicy::AdjustWithinTolerance, 0.25},
      {"AdjustWithinTolerance  3e-2", true, EstimationPolicy::AdjustWithinTolerance, 0.03},
      {"AdjustWithinTolerance abc", false, kept, 9.0},
      {"AdjustWithinTolerance", false, kept, 9.0},
      {"AdjustWithinTolerance ", false, kept, 9.0},
      {"AdjustWithinTolerancX 1", false, kept, 9.0},
      {"compute", false, kept, 9.0},
      {" Adjust", false, kept, 9.0},
      {"", false, kept, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EstimationSetting setting{kept, 9.0};
    EXPECT_EQ(MasterKernel::parseEstimationPolicy(c.text, setting), c.accepted);
    EXPECT_EQ(setting.policy, c.policy);
    EXPECT_EQ(setting.tolerance, c.tolerance);
  }
}

TEST(ATSettings, PolicyTextsAreWrittenWithSixDigits) {
  const lvx::testing::CommaDecimalLocale commas;
  struct Case {
    EstimationSetting setting;
    const char* text;
    double readBack;
  };
  const Case cases[] = {
      {{EstimationPolicy::AdjustWithinTolerance, 0.5}, "AdjustWithinTolerance 0.5", 0.5},
      {{EstimationPolicy::AdjustWithinTolerance, 2.0}, "AdjustWithinTolerance 2", 2},
      {{EstimationPolicy::AdjustWithinTolerance, 0.1234567},
       "AdjustWithinTolerance 0.123457",
       0.123457},
      {{EstimationPolicy::AdjustWithinTolerance, 1234567.0},
       "AdjustWithinTolerance 1.23457e+06",
       1234570},
      {{EstimationPolicy::AdjustWithinTolerance, std::nullopt}, "Adjust", 0},
      {{static_cast<EstimationPolicy>(3), std::nullopt}, "Keep", 0},
      {{static_cast<EstimationPolicy>(0), std::nullopt}, "Keep", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasterKernel::formatEstimationPolicy(c.setting), c.text);
    EstimationSetting back;
    ASSERT_TRUE(MasterKernel::parseEstimationPolicy(c.text, back));
    EXPECT_EQ(back.tolerance.value_or(0), c.readBack);
  }
}

TEST(ATSettings, ReadingKeepsMissingPoliciesAndResetsMissingModes) {
  ATSettings settings;
  settings.presetName = "kept";
  settings.policy(EstimatedParameter::FocalLength) = {EstimationPolicy::Keep, std::nullopt};
  settings.policy(EstimatedParameter::PhotoCenters) = {EstimationPolicy::Keep, std::nullopt};
  settings.pairSelectionMode = MasterKernel::PairSelectionMode::Exhaustive;
  settings.keyPointsDensity = MasterKernel::KeyPointsDensity::High;
  settings.componentConstructionMode = MasterKernel::ComponentConstructionMode::MultiPass;
  ptree node;
  node.add("RotationPolicy", " AdjustWithinTolerance 0.5\n");
  node.add("CenterPolicy", "compute");  // rejected: kept
  node.add("KeyPointsDensity", "high");
  KVT::ReadingContext context;
  ASSERT_TRUE(settings.readTree(node, context));
  EXPECT_EQ(settings.presetName, "kept");
  EXPECT_EQ(settings.policy(EstimatedParameter::PhotoRotations),
            (EstimationSetting{EstimationPolicy::AdjustWithinTolerance, 0.5}));
  EXPECT_EQ(settings.policy(EstimatedParameter::PhotoCenters).policy, EstimationPolicy::Keep);
  EXPECT_EQ(settings.policy(EstimatedParameter::FocalLength).policy, EstimationPolicy::Keep);
  EXPECT_EQ(settings.pairSelectionMode, MasterKernel::PairSelectionMode::Generic);
  EXPECT_EQ(settings.keyPointsDensity, MasterKernel::KeyPointsDensity::Normal);
  EXPECT_EQ(settings.componentConstructionMode, MasterKernel::ComponentConstructionMode::OnePass);
  EXPECT_EQ(context.message, "Missing tag <ComponentConstructionMode>");
  EXPECT_FALSE(context.failed());
}

TEST(ATSettings, WriteThenReadGivesTheSameSettings) {
  ATSettings settings;
  settings.presetName = "a + b";
  settings.policy(EstimatedParameter::TiePoints) = {EstimationPolicy::Keep, std::nullopt};
  settings.policy(EstimatedParameter::RadialDistortion) = {EstimationPolicy::AdjustWithinTolerance,
                                                           0.125};
  settings.pairSelectionMode = MasterKernel::PairSelectionMode::Exhaustive;
  settings.keyPointsDensity = MasterKernel::KeyPointsDensity::High;
  settings.componentConstructionMode = MasterKernel::ComponentConstructionMode::MultiPass;
  ptree tree;
  KVT::writeChild(tree, "Settings", settings);
  ATSettings read;
  KVT::ReadingContext context;
  ASSERT_TRUE(KVT::readChild(tree, "Settings", read, &context));
  EXPECT_EQ(read, settings);
  EXPECT_EQ(read.presetName, "a + b");
  EXPECT_EQ(context.message, "");
  EXPECT_FALSE(KVT::readChild(tree, "Other", read, &context));
  EXPECT_EQ(context.message, "Missing tag <Other>");
}

TEST(ATSettings, EqualityIgnoresOnlyThePresetName) {
  ATSettings a, b;
  b.presetName = "other";
  EXPECT_EQ(a, b);
  a.policy(EstimatedParameter::PhotoRotations) = {EstimationPolicy::AdjustWithinTolerance, 0.5};
  b.policy(EstimatedParameter::PhotoRotations) = {EstimationPolicy::AdjustWithinTolerance, 0.6};
  EXPECT_NE(a, b);
  b = a;
  ATParams params;
  b.setATParams(params);
  EXPECT_NE(a, b);
  a.setATParams(params);
  EXPECT_EQ(a, b);
  a.atParams->extractKeys.emplace();
  EXPECT_NE(a, b);  // the copy taken in is deep
  b.reset();
  EXPECT_EQ(b, ATSettings());
  EXPECT_FALSE(b.atParams);
}

TEST(ATSettings, AnOutOfRangeIndexGivesAFreshSpare) {
  ATSettings settings;
  const ATSettings defaults;
  EstimationSetting& spare = settings.policy(static_cast<EstimatedParameter>(7));
  EXPECT_EQ(spare, (EstimationSetting{EstimationPolicy::Compute, std::nullopt}));
  spare = {EstimationPolicy::Keep, 1.0};
  EXPECT_EQ(settings, defaults);
  EXPECT_EQ(settings.policy(static_cast<EstimatedParameter>(-1)).policy, EstimationPolicy::Compute);
  // Another object's spare is its own.
  ATSettings other;
  other.policy(static_cast<EstimatedParameter>(9)).policy = EstimationPolicy::Adjust;
  EXPECT_EQ(defaults.policy(static_cast<EstimatedParameter>(9)).policy, EstimationPolicy::Compute);
}

TEST(ATSettings, ModeTexts) {
  using namespace MasterKernel;
  EXPECT_EQ(formatPairSelectionMode(static_cast<PairSelectionMode>(5)), "Generic");
  EXPECT_EQ(formatKeyPointsDensity(KeyPointsDensity::High), "High");
  EXPECT_EQ(formatComponentConstructionMode(static_cast<ComponentConstructionMode>(2)), "OnePass");
  PairSelectionMode mode = PairSelectionMode::Exhaustive;
  EXPECT_FALSE(parsePairSelectionMode("exhaustive", mode));
  EXPECT_EQ(mode, PairSelectionMode::Exhaustive);
  EXPECT_TRUE(parsePairSelectionMode("Generic", mode));
  EXPECT_EQ(mode, PairSelectionMode::Generic);
}

}  // namespace
