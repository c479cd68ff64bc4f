#include "reconstruction/dense/ground_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "data/view_testing.h"

namespace lvx::reconstruction {
namespace {

using KVT::operator*;
using KVT::operator+;
using KVT::operator-;

constexpr int kWidth = 640, kHeight = 480, kStep = 4;
constexpr double kFocal = 500, kFactor = 4 / kFocal;

// World to camera: rows are the camera's x (right), y (down) and z (forward) axes in the world,
// z up. Upright: x level; yaw turns about the vertical, pitch looks down, roll turns the photo.
KVT::Matrix_3 cameraRotation(double yaw, double pitch, double roll = 0) {
  const KVT::Vec3 z{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                    -std::sin(pitch)};
  const KVT::Vec3 level{std::sin(yaw), -std::cos(yaw), 0};
  const KVT::Vec3 below = KVT::cross(z, level);
  const KVT::Vec3 x = std::cos(roll) * level + std::sin(roll) * below;
  const KVT::Vec3 y = KVT::cross(z, x);
  return KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
}

TEST(GroundPlane, UprightPhotosShowTheVertical) {
  constexpr double kDegree = 3.14159265358979323846 / 180;
  std::vector<KVT::Matrix_3> ring, turned, oneWay, nadir;
  for (int i = 0; i < 6; ++i) {
    ring.push_back(cameraRotation(i * 25 * kDegree, (10 + 5 * i) * kDegree));
    turned.push_back(cameraRotation(i * 25 * kDegree, 15 * kDegree, i == 3 ? 90 * kDegree : 0));
    oneWay.push_back(cameraRotation(i * 0.5 * kDegree, (10 + 5 * i) * kDegree));
    nadir.push_back(cameraRotation(i * 70 * kDegree, 90 * kDegree));
  }
  const struct {
    const char* name;
    std::vector<KVT::Matrix_3> rotations;
    bool found;
  } cases[] = {
      {"a ring of upright photos", ring, true},
      {"photos from above", nadir, true},
      {"one photo turned on its side", turned, false},
      {"rows that share one direction", oneWay, false},
      {"one photo", {ring[0]}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<KVT::Vec3> up = uprightVertical(c.rotations);
    ASSERT_EQ(up.has_value(), c.found);
    if (!up) continue;
    EXPECT_NEAR(std::abs((*up)[2]), 1, 1e-9);
    // From above, the photos' columns do not show which way is up.
    if (c.rotations[0].row(1)[2] < -0.5) {
      EXPECT_NEAR((*up)[2], 1, 1e-9);
    }
  }
}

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

}  // namespace
}  // namespace lvx::reconstruction
