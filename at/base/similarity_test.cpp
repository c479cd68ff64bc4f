/*
 * Fits similarities to generated point lists and compares them with the known one that made the
 * targets. The helpers supply the true similarity, repeatable points, their images and a measure
 * of how far two rotations differ. The tests cover exact recovery, inputs that fix no similarity,
 * mirrored targets and coplanar points, where a wrong sign would turn the rotation into a mirror.
 */
#include "at/base/similarity.h"
#include "testing/rotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

using namespace KVT;

namespace {

using KVT::Vec3;
using lvx::testing::rotationAbout;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;

KVT::Similarity knownSimilarity() {
  KVT::Similarity s;
  s.rotation = rotationAbout({0.3, -1, 0.6}, 2.1);
  s.center = {-12.5, 40, 3};
  s.scale = 3.75;
  return s;
}

// The generator starts from the same seed in each call, so equal arguments give equal points and a
// failure can be repeated.
std::vector<Vec3> scatteredPoints(int n, double spread, Vec3 offset = {0, 0, 0}) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-spread, spread);
  std::vector<Vec3> points;
  for (int i = 0; i < n; ++i) points.push_back(offset + Vec3{u(random), u(random), u(random)});
  return points;
}

std::vector<Vec3> mapped(const KVT::Similarity& s, const std::vector<Vec3>& points) {
  std::vector<Vec3> out;
  for (const Vec3& p : points) out.push_back(s.apply(p));
  return out;
}

// The angle between two rotations, precise down to rounding (unlike the arc cosine of the
// trace): the chord of their difference.
double rotationAngleBetween(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  // For rotations an angle t apart the squared element differences add up to 8 sin^2(t/2), so the
  // result is 2 sin(t/2). That is t itself for small angles, but only 2 for a half turn.
  double sum = 0;
  for (int k = 0; k < 9; ++k) sum += std::pow(a.elements()[k] - b.elements()[k], 2);
  return std::sqrt(sum / 2);
}

TEST(EstimateSimilarity, RecoversAnExactSimilarity) {
  // Three points are enough; far-off targets (geocentric size) keep the precision.
  const KVT::Similarity truth = knownSimilarity();
  for (int n : {3, 4, 25}) {
    const std::vector<Vec3> source = scatteredPoints(n, 50);
    KVT::Similarity far = truth;
    // The centre ends up about 6.4e6 from the origin, which at scale 3.75 puts the targets near
    // 2.4e7 while they still spread over only a few hundred units.
    far.center = far.center - Vec3{4.2e6, -1.1e6, 4.7e6};
    for (const KVT::Similarity& s : {truth, far}) {
      const std::optional<KVT::Similarity> found =
          KVT::estimateSimilarity(source, mapped(s, source));
      ASSERT_TRUE(found) << n;
      EXPECT_NEAR(found->scale, s.scale, 1e-9 * s.scale) << n;
      EXPECT_LT(rotationAngleBetween(found->rotation, s.rotation), 1e-9) << n;
      // The tolerance grows with the centre's distance: about 4e-8 for the near centre (norm 42)
      // and 6e-3 for the far one.
      EXPECT_LT(KVT::norm(found->center - s.center), 1e-9 * KVT::norm(s.center)) << n;
      for (const Vec3& p : source)
        EXPECT_LT(KVT::norm(found->apply(p) - s.apply(p)), 1e-9 * KVT::norm(s.apply(p))) << n;
    }
  }
}

TEST(EstimateSimilarity, NoResultWithoutAFixedSimilarity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Vec3> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    const char* what;
    std::vector<Vec3> source, target;
  };
  // The cases stop at different checks: too few points, a source variance of 0, a cross-covariance
  // of 0 for coincident targets, rank 1 for points on a line, and the test for finite values.
  const Case cases[] = {
      {"no points", {}, {}},
      {"two points", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}},
      {"coincident sources", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, three},
      {"coincident targets", three, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
      {"collinear sources", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}, scatteredPoints(4, 1)},
      {"collinear targets", scatteredPoints(4, 1), {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {9, 0, 0}}},
      {"not finite", {{0, 0, 0}, {1, 0, nan}, {0, 1, 0}}, three},
  };
  for (const Case& c : cases) EXPECT_FALSE(KVT::estimateSimilarity(c.source, c.target)) << c.what;
  // The lengths are compared before the number of points, so a single target throws instead of
  // giving an empty result.
  EXPECT_THROW(KVT::estimateSimilarity(three, {{0, 0, 0}}), std::invalid_argument);
}

TEST(EstimateSimilarity, MirroredTargetsStillGiveAProperRotation) {
  const std::vector<Vec3> source = scatteredPoints(12, 10);
  std::vector<Vec3> target;
  for (const Vec3& p : source) target.push_back({p[0], p[1], -p[2]});
  // Three points always span a plane, so a proper rotation can still carry them onto their mirror
  // image. The twelve scattered points cannot be matched that way and leave residuals, yet must
  // give a rotation too.
  for (size_t n : {size_t(3), source.size()}) {
    const std::vector<Vec3> a(source.begin(), source.begin() + n);
    const std::vector<Vec3> b(target.begin(), target.begin() + n);
    const std::optional<KVT::Similarity> found = KVT::estimateSimilarity(a, b);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->rotation.determinant(), 1, 1e-12);
    EXPECT_GT(found->scale, 0);
  }
}

TEST(EstimateSimilarity, CoplanarPointsGiveTheRotationNotItsMirror) {
  // Camera centres of a level flight lie in one plane: a mirror through that plane fits them as
  // well as the rotation does, and the sign of the cross-covariance's determinant is rounding
  // noise. The result must still be the rotation, with a positive scale.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(-1, 1);
  // The sign of a noisy determinant may come out right by chance, so one trial would prove little.
  for (int trial = 0; trial < 40; ++trial) {
    KVT::Similarity truth = knownSimilarity();
    truth.rotation = rotationAbout({u(random), u(random), u(random)}, 3 * u(random));
    const Vec3 a{u(random), u(random), u(random)}, b{u(random), u(random), u(random)};
    std::vector<Vec3> source;
    // Each source is a combination of a and b, so all of them lie in one plane through the origin,
    // up to rounding.
    for (int i = 0; i < 12; ++i) source.push_back((200 * u(random)) * a + (200 * u(random)) * b);
    const std::optional<KVT::Similarity> found =
        KVT::estimateSimilarity(source, mapped(truth, source));
    ASSERT_TRUE(found);
    EXPECT_GT(found->scale, 0);
    EXPECT_LT(rotationAngleBetween(found->rotation, truth.rotation), 1e-8) << trial;
  }
}

}  // namespace
