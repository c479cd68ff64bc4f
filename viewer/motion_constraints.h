#pragma once

#include <optional>
#include <string>

namespace lvx::viewer {

// The motion-constraint model: ground height G, and R, the largest distance from the eye to the
// ground plane along the upper edge of the view.
struct MotionConstraintModel {
  double ground = 0;
  double range = 0;
};

// The model of a text "D G W S" (R = S - W/2); none when D is not 0. `valid` is false for a text
// that does not hold the four numbers or gives R <= 0.
std::optional<MotionConstraintModel> parseMotionConstraints(const std::string& text, bool& valid);

}  // namespace lvx::viewer
