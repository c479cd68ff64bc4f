#pragma once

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
enum class PositioningLevel : int { Georeferenced = 0, Absolute = 1, Relative = 2 };

}  // namespace MasterKernel
