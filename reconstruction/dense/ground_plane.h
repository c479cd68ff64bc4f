#pragma once

// The ground a view sees: level ground under upright photos, which the sweep adds planes parallel
// to where windows facing the camera cannot follow it.

#include <optional>

#include "core/image.h"
#include "core/matrix3.h"
#include "data/view.h"

namespace lvx::reconstruction {

// A plane seen from a view, as its inverse depth over the view's pixels: 1 / depth = a u + b v + c.
struct InverseDepthPlane {
  double a = 0, b = 0, c = 0;
  double at(double u, double v) const { return a * u + b * v + c; }
};

// Level ground under view x, whose vertical is `up` (data/upright_vertical.h): the plane normal to
// it at the median height below x's centre of the depths in the bottom half of x's depth map (one
// sample per map pixel, 0 where nothing matched) that lie below the horizon, rounded onto a grid
// finer than the sweep's steps. Nothing when fewer than 64 do, or when over a window at the middle
// of the depths below the horizon such ground changes its depth by no more than three depth
// factors, as ground seen from above.
std::optional<InverseDepthPlane> levelGroundPlane(const KVT::Image<float>& depths,
                                                  const KVT::View& x, const KVT::Vec3& up,
                                                  double factor, int window);

// The same at the height of the lowest tenth of those depths instead of their median: the ground
// at the photos' feet is the lowest surface they see, while a wall or plinth rising from it may
// hold most of the bottom half. A tenth rather than the lowest resists the few depths matched
// below the ground.
constexpr double kLowestGroundQuantile = 0.1;
std::optional<InverseDepthPlane> lowestGroundPlane(const KVT::Image<float>& depths,
                                                   const KVT::View& x, const KVT::Vec3& up,
                                                   double factor, int window);

}  // namespace lvx::reconstruction
