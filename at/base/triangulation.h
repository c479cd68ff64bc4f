#pragma once

#include <optional>
#include <vector>

#include "core/affine3.h"
#include "data/distortion.h"

namespace KVT {

// One view of a point: a 3x4 projection P (world point to homogeneous undistorted pixel; its
// third row gives the depth) and the observed undistorted pixel.
struct TriangulationObservation {
  KVT::Affine_3 projection;
  Vec2 point{0, 0};
};

// The input of one triangulation, and the statistics of its last solve.
struct TriangulationInput {
  double minDepth = 0;
  double maxDepth = 0;
  double squaredError = 0;  // sum of the squared pixel residuals
  std::vector<TriangulationObservation> observations;
};

// Iteratively reweighted linear triangulation: each iteration solves the weighted linear system of
// all observations, then weights each observation by the inverse of its depth for the next one.
// Fills the depth range and the squared error of the last iteration. Nothing when no point is
// defined: no iteration, or a normal matrix that is singular (fewer than two independent rays,
// all rays parallel) or a solution that is not finite. Safe to call from several threads.
std::optional<Vec3> triangulatePoint(TriangulationInput& input, int iterations);

}  // namespace KVT
