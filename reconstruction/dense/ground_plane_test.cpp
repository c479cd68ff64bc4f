#include "reconstruction/dense/ground_plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "data/view_testing.h"
#include "testing/rotations.h"

namespace lvx::reconstruction {
namespace {

using KVT::operator*;
using KVT::operator+;
using KVT::operator-;

using testing::cameraRotation;

constexpr int kWidth = 640, kHeight = 480, kStep = 4;
constexpr double kFocal = 500, kFactor = 4 / kFocal;

// Level ground 1.5 below a camera that looks down at 10 degrees, its depths scattered by 3 % as
// the sweep facing the camera finds them there: level ground at their median height is the
// ground. Seen from above, it slants too little to sweep.
TEST(GroundPlane, LevelGroundLiesAtTheMedianHeightOfTheDepthsBelowTheHorizon) {
  constexpr double kDegree = 3.14159265358979323846 / 180;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (const double pitch : {10.0, 88.0}) {
    SCOPED_TRACE(pitch);
    const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(kFocal, 0, 319.5, 0, kFocal, 319.5, 0, 0, 1);
    const KVT::View view =
        testing::viewAt(0, {0, 0, 1.5}, k * cameraRotation(0.3, pitch * kDegree), 640);
    // The ground z = 0 at pixel (u, v): the ray's depth where it meets it.
    const auto groundDepth = [&](double u, double v) {
      const KVT::Vec3 ray = view.backProject(u, v, 1) - view.camera.center;
      return ray[2] < 0 ? -1.5 / ray[2] : 0.0;
    };
    KVT::Image<float> map(640 / kStep, 640 / kStep);
    for (int y = 0; y < map.height(); ++y)
      for (int x = 0; x < map.width(); ++x)
        map(x, y) = float(groundDepth((x + 0.5) * kStep - 0.5, (y + 0.5) * kStep - 0.5) *
                          (1 + 0.03 * unit(random)));
    const std::optional<InverseDepthPlane> plane =
        levelGroundPlane(map, view, {0, 0, 1}, kFactor, 3);
    ASSERT_EQ(plane.has_value(), pitch < 45);
    if (!plane) continue;
    for (const double u : {0.0, 320.0, 639.0})
      for (const double v : {400.0, 520.0, 639.0}) {
        const double truth = 1 / groundDepth(u, v), found = plane->at(u, v);
        EXPECT_NEAR(truth / found, 1, 0.02) << u << ", " << v;
      }
  }
}

// The same camera before a wall 2.5 ahead, which holds most of the depths below the horizon: the
// median height lies on the wall, the lowest ground on the ground at the wall's foot.
TEST(GroundPlane, TheLowestGroundLiesBelowAWallThatHoldsMostOfTheDepths) {
  constexpr double kDegree = 3.14159265358979323846 / 180;
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(kFocal, 0, 319.5, 0, kFocal, 319.5, 0, 0, 1);
  const KVT::View view = testing::viewAt(0, {0, 0, 1.5}, k * cameraRotation(0, 10 * kDegree), 640);
  // Where the ray of pixel (u, v) meets the ground z = 0, or first the wall x = 2.5.
  const auto depthAt = [&](double u, double v, bool wall) {
    const KVT::Vec3 ray = view.backProject(u, v, 1) - view.camera.center;
    const double ground = ray[2] < 0 ? -1.5 / ray[2] : INFINITY;
    return wall ? std::min(ground, 2.5 / ray[0]) : ground;
  };
  KVT::Image<float> map(640 / kStep, 640 / kStep);
  size_t onWall = 0, below = 0;
  for (int y = map.height() / 2; y < map.height(); ++y)
    for (int x = 0; x < map.width(); ++x) {
      const double u = (x + 0.5) * kStep - 0.5, v = (y + 0.5) * kStep - 0.5;
      map(x, y) = float(depthAt(u, v, true));
      onWall += depthAt(u, v, true) < depthAt(u, v, false);
      ++below;
    }
  ASSERT_GT(onWall, below / 2);
  const std::optional<InverseDepthPlane> lowest =
      lowestGroundPlane(map, view, {0, 0, 1}, kFactor, 3);
  const std::optional<InverseDepthPlane> level = levelGroundPlane(map, view, {0, 0, 1}, kFactor, 3);
  ASSERT_TRUE(lowest);
  ASSERT_TRUE(level);
  for (const double u : {0.0, 320.0, 639.0}) {
    const double truth = 1 / depthAt(u, 639, false);
    EXPECT_NEAR(truth / lowest->at(u, 639), 1, 0.02) << u;
    EXPECT_GT(level->at(u, 639) / truth, 1.1) << u;
  }
}

}  // namespace
}  // namespace lvx::reconstruction
