/*
 * Feeds five sets of made-up camera rotations to uprightVertical and checks whether a vertical
 * comes back and, if so, that it lies along the world's z axis.
 */
#include "data/upright_vertical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "testing/rotations.h"

namespace lvx::data {
namespace {

using testing::cameraRotation;

TEST(UprightVertical, UprightPhotosShowTheVertical) {
  constexpr double kDegree = 3.14159265358979323846 / 180;
  std::vector<KVT::Matrix_3> ring, turned, oneWay, nadir;
  for (int i = 0; i < 6; ++i) {
    ring.push_back(cameraRotation(i * 25 * kDegree, (10 + 5 * i) * kDegree));
    turned.push_back(cameraRotation(i * 25 * kDegree, 15 * kDegree, i == 3 ? 90 * kDegree : 0));
    // The first angle runs only from 0 to 2.5 degrees, well inside the 5 degree spread the
    // function asks for, so the varied second angle does not help.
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
      // The first photo's y axis points towards -z here, so the summed y axes must have turned the
      // result to +z.
      EXPECT_NEAR((*up)[2], 1, 1e-9);
    }
  }
}

}  // namespace
}  // namespace lvx::data
