#pragma once

// The ground a view sees, found in its own depth map: the sweep adds planes parallel to it where
// windows facing the camera cannot follow it.

#include <optional>

#include "core/image.h"

namespace lvx::reconstruction {

// A plane seen from a view, as its inverse depth over the view's pixels: 1 / depth = a u + b v + c.
struct InverseDepthPlane {
  double a = 0, b = 0, c = 0;
  double at(double u, double v) const { return a * u + b * v + c; }
};

// The ground a view sees in the bottom half of its depth map (one sample per map pixel over an
// image of imageWidth x imageHeight pixels, 0 where nothing matched): of the planes over which a
// window of 2 window + 1 pixels changes its depth by more than three depth factors, the one that
// most samples lie on within 3 depth factors (RANSAC with a fixed seed, then a least-squares fit
// to its samples, rounded onto a grid finer than the sweep's steps), when it holds at least a
// tenth of them and 64. A window facing the camera covers any other plane as well, such as a wall
// facing it or ground seen from above. Nothing when no such plane holds enough samples.
std::optional<InverseDepthPlane> slantedGroundPlane(const KVT::Image<float>& depths, int imageWidth,
                                                    int imageHeight, double factor, int window);

}  // namespace lvx::reconstruction
