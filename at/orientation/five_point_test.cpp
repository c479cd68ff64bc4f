#include "at/orientation/five_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "at/orientation/essential_pose.h"
#include "at/orientation/five_point_internal.h"
#include "at/orientation/relative_pose_testing.h"

using namespace KVT;

namespace {

using lvx::testing::angleBetween;
using lvx::testing::essentialOf;
using lvx::testing::makeSyntheticPair;
using lvx::testing::rotationAngle;

FivePointPolynomial linear(double x, double y, double z, double one) {
  FivePointPolynomial p = FivePointPolynomial::Zero();
  p[16] = x;
  p[17] = y;
  p[18] = z;
  p[19] = one;
  return p;
}

TEST(FivePoint, PolynomialProductsExpandInMonomialOrder) {
  // (x + 2y - z + 3) (2x - y + 4z - 1)
  const FivePointPolynomial q =
      multiplyLinearPolynomials(linear(1, 2, -1, 3), linear(2, -1, 4, -1));
  FivePointPolynomial expected = FivePointPolynomial::Zero();
  expected[10] = 2;       // x^2
  expected[11] = -1 + 4;  // xy
  expected[12] = -2;      // y^2
  expected[13] = 4 - 2;   // xz
  expected[14] = 8 + 1;   // yz
  expected[15] = -4;      // z^2
  expected[16] = -1 + 6;  // x
  expected[17] = -2 - 3;  // y
  expected[18] = 1 + 12;  // z
  expected[19] = -3;      // 1
  EXPECT_EQ(q, expected);

  // (x^2 - yz + 2) (z - 1): reads only the quadratic and the linear coefficients.
  FivePointPolynomial quad = FivePointPolynomial::Zero();
  quad[10] = 1;
  quad[14] = -1;
  quad[19] = 2;
  quad[0] = 99;  // a cubic coefficient is not part of a degree-2 factor
  FivePointPolynomial lin = linear(0, 0, 1, -1);
  lin[10] = 99;  // nor a quadratic one part of a degree-1 factor
  const FivePointPolynomial c = multiplyQuadraticByLinear(quad, lin);
  FivePointPolynomial e = FivePointPolynomial::Zero();
  e[4] = 1;    // x^2 z
  e[8] = -1;   // y z^2
  e[10] = -1;  // x^2
  e[14] = 1;   // yz
  e[18] = 2;   // z
  e[19] = -2;  // 1
  EXPECT_EQ(c, e);
}

TEST(FivePoint, OtherThanFiveCorrespondencesLeaveTheListUnchanged) {
  std::mt19937 rng(3);
  const auto pair = makeSyntheticPair(rng, 6, 10, 0.5);
  const std::vector<KVT::Matrix_3> sentinel{KVT::Matrix_3::identity()};
  for (int n : {0, 4, 6}) {
    std::vector<KVT::Matrix_3> solutions = sentinel;
    solveFivePoint(pair.correspondences.data(), pair.correspondences.data() + n, solutions);
    EXPECT_EQ(solutions, sentinel) << n;
  }
}

// Whether `e` is the essential matrix of the true pose up to scale and sign.
bool matchesTruth(const KVT::Matrix_3& e, const KVT::Matrix_3& truth, double tol) {
  double ne = 0, nt = 0, dot = 0;
  for (int i = 0; i < 9; ++i) {
    ne += e.elements()[i] * e.elements()[i];
    nt += truth.elements()[i] * truth.elements()[i];
    dot += e.elements()[i] * truth.elements()[i];
  }
  const double sign = dot < 0 ? -1 : 1;
  double diff = 0;
  for (int i = 0; i < 9; ++i)
    diff = std::max(diff, std::abs(e.elements()[i] / std::sqrt(ne) -
                                   sign * truth.elements()[i] / std::sqrt(nt)));
  return diff <= tol;
}

TEST(FivePoint, RecoversTheTruePoseOfRandomExactSamples) {
  std::mt19937 rng(11);
  const double scales[] = {1e-3, 1e-1, 1, 1e1, 1e3};
  const double halfFovs[] = {45 * M_PI / 180, 10 * M_PI / 180, 2 * M_PI / 180, 0.5 * M_PI / 180};
  int trials = 0, recovered = 0, posed = 0;
  int worstPerFov[4] = {0, 0, 0, 0};
  for (int trial = 0; trial < 10000; ++trial) {
    const double scale = scales[trial % 5];
    const int fovIndex = (trial / 5) % 4;
    const auto pair = makeSyntheticPair(rng, 5, scale, halfFovs[fovIndex]);
    std::vector<KVT::Matrix_3> solutions;
    const PointCorrespondence* first = pair.correspondences.data();
    solveFivePoint(first, first + 5, solutions);
    ++trials;
    ASSERT_LE(solutions.size(), 10u);
    const KVT::Matrix_3 truth = essentialOf(pair.pose);
    bool found = false, poseFound = false;
    for (const KVT::Matrix_3& e : solutions) {
      double norm2 = 0;
      for (double v : e.elements()) norm2 += v * v;
      EXPECT_NEAR(norm2, 1.0, 1e-12);
      // Spurious roots of badly conditioned samples (narrow fields of view) meet the cubic
      // constraints less tightly than the true one.
      EXPECT_NEAR(e.determinant(), 0.0, 1e-5);
      // 2 E E^T E - trace(E E^T) E = 0
      const KVT::Matrix_3 eet = e * e.transposed();
      const KVT::Matrix_3 trace =
          e * e.transposed() * e * 2.0 - e * (eet(0, 0) + eet(1, 1) + eet(2, 2));
      for (double v : trace.elements()) EXPECT_NEAR(v, 0.0, 1e-5);
      for (const PointCorrespondence& c : pair.correspondences) {
        const KVT::Vec3 x2{c.x2, c.y2, 1};
        EXPECT_NEAR(KVT::dot(x2, e * KVT::Vec3{c.x1, c.y1, 1}), 0.0, 1e-9);
      }
      if (!matchesTruth(e, truth, 1e-6)) continue;
      found = true;
      const auto pose = poseFromEssential(e, first, first + 5);
      if (pose && rotationAngle(pose->rotation, pair.pose.rotation) < 1e-6 &&
          angleBetween(pose->center, pair.pose.center) < 1e-6)
        poseFound = true;
    }
    recovered += found;
    posed += poseFound;
    if (!poseFound) ++worstPerFov[fovIndex];
  }
  std::cout << "essential matrix recovered in " << recovered << " of " << trials << ", pose in "
            << posed << "; misses per field of view 45/10/2/0.5 degrees: " << worstPerFov[0] << " "
            << worstPerFov[1] << " " << worstPerFov[2] << " " << worstPerFov[3] << "\n";
  EXPECT_GE(recovered, 0.999 * trials);
  EXPECT_GE(posed, 0.999 * trials);
}

TEST(FivePoint, AxisAlignedExactSampleWithZeroCoefficientsStillSolves) {
  // Motion along x with no rotation and points on a grid: many entries of the constraint matrix
  // are exactly zero, which an elimination without row exchanges divides by.
  const KVT::RigidTransform pose{KVT::Matrix_3::identity(), {1, 0, 0}};
  const KVT::Vec3 points[5] = {{0, 0, 4}, {1, 1, 5}, {-1, 1, 6}, {1, -1, 4}, {-1, -1, 7}};
  std::vector<PointCorrespondence> sample;
  for (const auto& x : points) sample.push_back(lvx::testing::correspondenceOf(pose, x));
  std::vector<KVT::Matrix_3> solutions;
  solveFivePoint(sample.data(), sample.data() + 5, solutions);
  bool found = false;
  for (const KVT::Matrix_3& e : solutions)
    found = found || matchesTruth(e, essentialOf(pose), 1e-9);
  EXPECT_TRUE(found);
}

}  // namespace
