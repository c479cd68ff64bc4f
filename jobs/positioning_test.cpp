/*
 * Checks both positioning conversions against tables of inputs and expected results, including
 * inputs that have no match.
 */
#include "jobs/positioning.h"

#include <gtest/gtest.h>

namespace {

using MasterKernel::PositioningMode;

TEST(Positioning, ModeNamesAreExact) {
  // Two names lead to the image position mode, so a mode does not tell which name was read. The
  // last three rows expect no mode.
  const std::pair<const char*, std::optional<PositioningMode>> cases[] = {
      {"Arbitrary", PositioningMode::Arbitrary},
      {"AutomaticVertical", PositioningMode::AutomaticVertical},
      {"RigidRegistrationFromImagePositions", PositioningMode::RigidRegistrationFromImagePositions},
      {"RigidRegistrationFromGPSTags", PositioningMode::RigidRegistrationFromImagePositions},
      {"RigidRegistrationFromControlPoints", PositioningMode::RigidRegistrationFromControlPoints},
      {"AdjustmentFromControlPoints", PositioningMode::AdjustmentFromControlPoints},
      {"", std::nullopt},
      {"arbitrary", std::nullopt},
      {"Arbitrary ", std::nullopt},
  };
  for (const auto& [text, mode] : cases)
    EXPECT_EQ(MasterKernel::positioningModeFromString(text), mode) << '"' << text << '"';
}

TEST(Positioning, LevelTextsAsBlockFilesStoreThem) {
  using MasterKernel::PositioningLevel;
  // The enumeration has a fixed underlying type, so the cast of 7 is well defined and reaches the
  // fallback text.
  const std::pair<PositioningLevel, const char*> cases[] = {
      {PositioningLevel::Georeferenced, "Georeferenced"},
      {PositioningLevel::Absolute, "Absolute"},
      {PositioningLevel::Relative, "Relative"},
      {static_cast<PositioningLevel>(7), "Relative"},
  };
  // Both sides are C strings: EXPECT_STREQ compares their characters, where EXPECT_EQ would
  // compare addresses.
  for (const auto& [level, text] : cases)
    EXPECT_STREQ(MasterKernel::positioningLevelText(level), text) << static_cast<int>(level);
}

}  // namespace
