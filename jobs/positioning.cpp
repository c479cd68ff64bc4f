/*
 * Converts positioning modes from their stored names and positioning levels to theirs, without any
 * shared state.
 */
#include "jobs/positioning.h"

namespace MasterKernel {

std::optional<PositioningMode> positioningModeFromString(const std::string& text) {
  if (text == "Arbitrary") return PositioningMode::Arbitrary;
  if (text == "AutomaticVertical") return PositioningMode::AutomaticVertical;
  // Photo positions usually come from the GPS tags: both names mean the same registration.
  if (text == "RigidRegistrationFromImagePositions" || text == "RigidRegistrationFromGPSTags")
    return PositioningMode::RigidRegistrationFromImagePositions;
  if (text == "RigidRegistrationFromControlPoints")
    return PositioningMode::RigidRegistrationFromControlPoints;
  if (text == "AdjustmentFromControlPoints") return PositioningMode::AdjustmentFromControlPoints;
  // The comparisons neither trim nor fold case, so "arbitrary" and "Arbitrary " both end here.
  return std::nullopt;
}

const char* positioningLevelText(PositioningLevel level) {
  switch (level) {
    case PositioningLevel::Georeferenced:
      return "Georeferenced";
    case PositioningLevel::Absolute:
      return "Absolute";
    case PositioningLevel::Relative:
      // Leaves the switch to share the final return with values outside the enumeration, so a
      // level of 7 also reads "Relative".
      break;
  }
  return "Relative";
}

}  // namespace MasterKernel
