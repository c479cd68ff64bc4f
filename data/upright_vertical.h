#pragma once

// Which way is up in a set of photos taken upright.

#include <optional>
#include <vector>

#include "core/matrix3.h"

namespace lvx::data {

// The world's vertical when the photos stand upright, from their rotations (world to camera): the
// rows of an upright photo run level, so the vertical is the direction across all their rows (the
// least-squares normal of their x axes), turned against their columns' downward y axes. Nothing
// for fewer than two photos, when their rows share one direction within about 5 degrees (the
// vertical is then any direction across it), or when a photo's rows slant from the level that fits
// them by more than 10 degrees (a photo turned on its side, an oblique camera rolled on its mount).
std::optional<KVT::Vec3> uprightVertical(const std::vector<KVT::Matrix_3>& rotations);

}  // namespace lvx::data
