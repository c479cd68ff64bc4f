#pragma once

#include <optional>
#include <string>

namespace MasterKernel {

// How an AT places a block in space.
enum class PositioningMode : int {
  Arbitrary = 0,
  AutomaticVertical = 1,
  RigidRegistrationFromImagePositions = 2,
  RigidRegistrationFromControlPoints = 3,
  AdjustmentFromControlPoints = 4,
};

// How far a block's orientation is tied to the earth.
// The mode of a name as AT entries and job definitions store it (exact case); nothing for any
// other text.
std::optional<PositioningMode> positioningModeFromString(const std::string& text);

enum class PositioningLevel : int { Georeferenced = 0, Absolute = 1, Relative = 2 };
// "Georeferenced", "Absolute", "Relative" (also for a value outside the enumeration), as block
// files store the level.
const char* positioningLevelText(PositioningLevel level);

}  // namespace MasterKernel
