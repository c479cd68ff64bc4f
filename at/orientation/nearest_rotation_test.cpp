#include "at/orientation/nearest_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/matrix3_testing.h"
#include "testing/rotations.h"

using namespace KVT;

namespace {

using lvx::testing::expectMatrixNear;
using lvx::testing::rotationAbout;

TEST(NearestRotation, ProjectsPerturbedAndScaledRotationsBack) {
  const KVT::Matrix_3 r = rotationAbout({1, -2, 0.5}, 0.7);
  expectMatrixNear(nearestRotationMatrix(r), r, 1e-14);
  expectMatrixNear(nearestRotationMatrix(r * 3.0), r, 1e-14);

  // A small symmetric perturbation of the identity projects to the identity exactly (to first
  // order): the polar factor of I + S is I.
  const KVT::Matrix_3 sym =
      KVT::Matrix_3::fromRows(0.01, 0.002, -0.003, 0.002, -0.02, 0.004, -0.003, 0.004, 0.005);
  expectMatrixNear(nearestRotationMatrix(KVT::Matrix_3::identity() + sym),
                   KVT::Matrix_3::identity(), 1e-14);

  // An asymmetric one: the result is orthonormal, closer to r than the input, and transposing
  // the input transposes it.
  const KVT::Matrix_3 noisy =
      r + KVT::Matrix_3::fromRows(0.01, -0.03, 0.02, 0.0, 0.01, 0.05, -0.02, 0.01, 0.0);
  const KVT::Matrix_3 q = nearestRotationMatrix(noisy);
  expectMatrixNear(q * q.transposed(), KVT::Matrix_3::identity(), 1e-14);
  EXPECT_NEAR(q.determinant(), 1.0, 1e-14);
  expectMatrixNear(nearestRotationMatrix(noisy.transposed()), q.transposed(), 1e-14);
  double fromQ = 0, fromR = 0;
  for (int i = 0; i < 9; ++i) {
    fromQ += std::pow(noisy.elements()[i] - q.elements()[i], 2);
    fromR += std::pow(noisy.elements()[i] - r.elements()[i], 2);
  }
  EXPECT_LT(fromQ, fromR);
}

TEST(NearestRotation, KeepsReflectionsAndReportsUndefinedInput) {
  const KVT::Matrix_3 flip = KVT::Matrix_3::fromRows(1, 0, 0, 0, 1, 0, 0, 0, -1);
  expectMatrixNear(nearestRotationMatrix(flip), flip, 1e-15);

  KVT::Matrix_3 bad = KVT::Matrix_3::identity();
  bad(1, 2) = std::numeric_limits<double>::quiet_NaN();
  const KVT::Matrix_3 result = nearestRotationMatrix(bad);
  for (double v : result.elements()) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
