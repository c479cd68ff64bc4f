/*
 * Triangulates points seen by cameras built from known centres and turns, and compares the result
 * with the point that was projected. Exact observations must return it, noisy ones must come near
 * it, and inputs that leave the position open must return nothing. The statistics left in the
 * input are checked as well.
 */
#include "at/base/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace KVT;

namespace {

using KVT::operator*;
using KVT::TriangulationInput;
using KVT::Vec2;
using KVT::Vec3;

// A camera of focal length 1000 and principal point (500, 400) at `centre`, turned by `yaw`
// radians about the vertical axis: P = K [R | -R C].
KVT::Affine_3 camera(const Vec3& centre, double yaw = 0) {
  const KVT::Matrix_3 K = KVT::Matrix_3::fromRows(1000, 0, 500, 0, 1000, 400, 0, 0, 1);
  const KVT::Matrix_3 R = KVT::Matrix_3::fromRows(std::cos(yaw), 0, -std::sin(yaw), 0, 1, 0,
                                                  std::sin(yaw), 0, std::cos(yaw));
  return K * KVT::Affine_3(R, -1.0 * (R * centre));
}

// Gives the pixel by dividing the homogeneous result by its third component, the depth, so X must
// not lie at depth 0.
Vec2 project(const KVT::Affine_3& P, const Vec3& X) {
  const Vec3 h = P.apply(X);
  return {h[0] / h[2], h[1] / h[2]};
}

TEST(TriangulatePoint, ExactObservationsGiveThePointAndNoError) {
  const Vec3 X{0.3, -0.2, 10};
  TriangulationInput input;
  for (const KVT::Affine_3& P : {camera({0, 0, 0}), camera({1, 0, 0}, 0.05)})
    input.observations.push_back({P, project(P, X)});
  const std::optional<Vec3> got = KVT::triangulatePoint(input, 3);
  ASSERT_TRUE(got.has_value());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*got)[i], X[i], 1e-9);
  EXPECT_NEAR(input.squaredError, 0, 1e-12);
  // Depths along each viewing axis: 10 for the first camera, the turned one sees it a bit nearer.
  EXPECT_NEAR(input.maxDepth, 10, 1e-9);
  // The turned camera's depth is sin(0.05) * (0.3 - 1) + cos(0.05) * 10, about 9.95.
  EXPECT_LT(input.minDepth, 10);
  EXPECT_GT(input.minDepth, 9.5);
}

TEST(TriangulatePoint, NoisyObservationsReprojectNearThem) {
  const Vec3 X{2, 1, 25};
  TriangulationInput input;
  const Vec2 noise[] = {{0.8, -0.5}, {-0.6, 0.9}, {0.3, 0.4}, {-0.7, -0.2}};
  for (int k = 0; k < 4; ++k) {
    const KVT::Affine_3 P = camera({k * 1.5, 0.2 * k, -k * 0.5}, 0.02 * k);
    const Vec2 exact = project(P, X);
    input.observations.push_back({P, {exact[0] + noise[k][0], exact[1] + noise[k][1]}});
  }
  const std::optional<Vec3> got = KVT::triangulatePoint(input, 3);
  ASSERT_TRUE(got.has_value());
  // The camera centres are close together compared with the distance of 25, so noise in the pixels
  // shows mostly in the depth and the tolerance there is wide.
  EXPECT_LT(std::abs((*got)[2] - X[2]), 0.5);
  double sum = 0;
  for (const auto& o : input.observations) {
    const Vec2 p = project(o.projection, *got);
    sum += std::pow(p[0] - o.point[0], 2) + std::pow(p[1] - o.point[1], 2);
  }
  // Recomputing the sum from the returned point shows that the stored error belongs to that point
  // and not to an earlier iteration.
  EXPECT_NEAR(input.squaredError, sum, 1e-9);
  EXPECT_GT(input.squaredError, 0);
  EXPECT_LT(input.squaredError, 4.0);  // below the sum of the squared noise
}

TEST(TriangulatePoint, UndefinedPointsGiveNothing) {
  const Vec3 X{0.3, -0.2, 10};
  const KVT::Affine_3 P = camera({0, 0, 0});
  struct Case {
    const char* what;
    std::vector<KVT::TriangulationObservation> observations;
    int iterations;
  };
  const KVT::Affine_3 moved = camera({0, 0, -5});  // on the same ray as P for the image centre
  // One observation gives two equations for three unknowns, and repeating it adds nothing new. Two
  // cameras on one ray agree on every point of that ray. The case without iterations has two good
  // views, so only its count of 0 can refuse it.
  const Case cases[] = {
      {"one ray seen twice", {{P, project(P, X)}, {P, project(P, X)}}, 3},
      {"one observation", {{P, project(P, X)}}, 3},
      {"no observation", {}, 3},
      {"no iteration", {{P, project(P, X)}, {camera({1, 0, 0}), project(camera({1, 0, 0}), X)}}, 0},
      {"two cameras on the ray", {{P, {500, 400}}, {moved, {500, 400}}}, 3},
      {"a zero projection", {{KVT::Affine_3(), {1, 2}}, {KVT::Affine_3(), {3, 4}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh input for each case keeps statistics of one from reaching the next.
    TriangulationInput input;
    input.observations = c.observations;
    EXPECT_FALSE(KVT::triangulatePoint(input, c.iterations).has_value());
  }
}

}  // namespace
