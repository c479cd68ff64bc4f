#include "reconstruction/dense/ground_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

namespace lvx::reconstruction {
namespace {

constexpr int kWidth = 640, kHeight = 480, kStep = 4;
constexpr double kFocal = 500, kFactor = 4 / kFocal;

// A depth map of one sample per kStep x kStep pixels: `depth` at each pixel centre, 0 for none.
KVT::Image<float> depthMap(const std::function<double(double u, double v)>& depth) {
  KVT::Image<float> map(kWidth / kStep, kHeight / kStep);
  for (int y = 0; y < map.height(); ++y)
    for (int x = 0; x < map.width(); ++x)
      map(x, y) = float(depth((x + 0.5) * kStep - 0.5, (y + 0.5) * kStep - 0.5));
  return map;
}

// Ground 1.5 below a camera whose axis makes `tilt` with the vertical, principal point at the
// image's centre: 1 / depth = (cos tilt + sin tilt (v - cy) / f) / 1.5 in every column.
InverseDepthPlane groundSeenAt(double tilt) {
  const double c = std::cos(tilt) / 1.5, s = std::sin(tilt) / (1.5 * kFocal);
  return {0, s, c - s * (kHeight / 2.0 - 0.5)};
}

TEST(GroundPlane, TheGroundOfTheBottomHalfIsFoundWhereItSlants) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const InverseDepthPlane side = groundSeenAt(1.3), above = groundSeenAt(0.08);
  const struct {
    const char* name;
    std::function<double(double, double)> depth;
    std::optional<InverseDepthPlane> found;
  } cases[] = {
      {"ground seen from the side", [&](double u, double v) { return 1 / side.at(u, v); }, side},
      // Most samples elsewhere or unmatched: the ground still holds more than a sixth of them.
      {"ground among wrong depths and gaps",
       [&](double u, double v) {
         const double r = unit(random);
         if (r < 0.3) return 0.0;
         if (r < 0.75) return 1 + 9 * unit(random);
         // The depths of a window facing the camera scatter about the ground's.
         return (1 + 0.002 * (unit(random) - 0.5)) / side.at(u, v);
       },
       side},
      // A step in the bottom quarter: the larger part is the ground.
      {"ground beside a box standing on it",
       [&](double u, double v) { return u < 200 ? 1.2 : 1 / side.at(u, v); }, side},
      {"a wall facing the camera", [](double, double) { return 5.0; }, std::nullopt},
      {"ground seen from above", [&](double u, double v) { return 1 / above.at(u, v); },
       std::nullopt},
      {"depths without a surface", [&](double, double) { return 1 + 9 * unit(random); },
       std::nullopt},
      {"nothing matched", [](double, double) { return 0.0; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<InverseDepthPlane> plane =
        slantedGroundPlane(depthMap(c.depth), kWidth, kHeight, kFactor, 3);
    ASSERT_EQ(plane.has_value(), c.found.has_value());
    if (!plane) continue;
    // Parallel to the ground: over a window the plane's depth changes as the ground's but for a
    // quarter of a depth factor, over the bottom quarter; it lies near the ground.
    for (const double u : {0.0, 320.0, 639.0})
      for (const double v : {360.0, 420.0, 479.0}) {
        const double found = plane->at(u, v), truth = c.found->at(u, v);
        EXPECT_NEAR(7 * plane->a / found, 7 * c.found->a / truth, 0.25 * kFactor) << u << ", " << v;
        EXPECT_NEAR(7 * plane->b / found, 7 * c.found->b / truth, 0.25 * kFactor) << u << ", " << v;
        EXPECT_NEAR(truth / found, 1, 0.02) << u << ", " << v;
      }
  }
}

}  // namespace
}  // namespace lvx::reconstruction
