/*
 * Checks SRSTransformation against points, scales and rotations known beforehand, then its
 * behaviour without a route, for refused points, across threads and when reading an origin. The
 * two systems come from set() or from the constructor, which does not report a failure. Geographic
 * points are longitude, latitude, height in degrees and metres, while the ellipsoid helpers that
 * supply reference values take latitude first and radians.
 */
#include "geodesy/srs_transformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "geodesy/ellipsoid.h"

namespace {

using KVT::Vec3;
constexpr double kDeg = M_PI / 180.0;

void expectNear(const Vec3& a, const Vec3& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "coordinate " << i;
}

TEST(SRSTransformation, RoutesGiveKnownPoints) {
  const KVT::Ellipsoid wgs84;
  const Vec3 ecef453 = wgs84.geodeticToECEF({45 * kDeg, 3 * kDeg, 0});
  // Longitude 3 is the central meridian of zone 31, hence the easting 500000. At Bing Maps level 1
  // the map is 512 pixels wide and y grows downwards: (256, 256) is longitude and latitude 0, (0,
  // 0) the north-west corner. Each tolerance is in the units of the target system.
  struct Case {
    std::string source, target;
    Vec3 in, out;
    double tol;
  } cases[] = {
      {"EPSG:4326", "EPSG:32631", {3, 45, 0}, {500000, 4982950.4, 0}, 0.1},
      {"EPSG:32631", "EPSG:4326", {500000, 4982950.4, 0}, {3, 45, 0}, 1e-6},
      {"BINGMAPS:1", "EPSG:4326", {256, 256, 0}, {0, 0, 0}, 1e-9},
      {"BINGMAPS:1", "EPSG:4326", {0, 0, 0}, {-180, 85.0511287798, 0}, 1e-9},
      {"EPSG:4326", "BINGMAPS:1", {180, -85.0511287798, 0}, {512, 512, 0}, 1e-6},
      {"EPSG:4978", "ENU:45,3", ecef453, {0, 0, 0}, 1e-6},
      {"ENU:45,3", "EPSG:4326", {0, 0, 100}, {3, 45, 100}, 1e-6},
      {"ENU:45,3", "ENU:45,3", {10, -20, 30}, {10, -20, 30}, 1e-6},
      {"EPSG:4326", "EPSG:4326", {3.5, -45.25, 12}, {3.5, -45.25, 12}, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " to " + c.target);
    KVT::SRSTransformation t;
    ASSERT_TRUE(t.set(KVT::SRS(c.source), KVT::SRS(c.target)));
    // This holds for equal systems too: isNonIdentity() tells that a route was set, not that
    // points move.
    EXPECT_TRUE(t.isNonIdentity());
    const auto p = t.transform(c.in);
    ASSERT_TRUE(p);
    expectNear(*p, c.out, c.tol);
  }
}

TEST(SRSTransformation, OgrStageOnlyWhereNeeded) {
  KVT::SRSTransformation enu("ENU:45,3", "ENU:46,3");
  // Two ENU frames meet in ECEF, so rigid transforms are enough; two geographic systems take the
  // OGR stage even when equal.
  EXPECT_FALSE(enu.hasOgrStage());
  EXPECT_TRUE(enu.isNonIdentity());
  KVT::SRSTransformation geo("EPSG:4326", "EPSG:4326");
  EXPECT_TRUE(geo.hasOgrStage());
  EXPECT_EQ(geo.stepX(), 1e-5);
  EXPECT_EQ(geo.stepY(), 1e-5);
  EXPECT_EQ(geo.stepZ(), 1.0);
  EXPECT_NEAR(geo.scaleX({12, 34, 0}), 1.0, 1e-9);
  EXPECT_EQ(KVT::axisStep("radian"), 2e-7);
  EXPECT_EQ(KVT::axisStep("Degree"), 1.0);
}

TEST(SRSTransformation, NoRouteWithoutSystems) {
  const KVT::SRS none("");
  const KVT::SRS geo("EPSG:4326");
  const KVT::SRS enu("ENU:1,2");
  const std::pair<const KVT::SRS*, const KVT::SRS*> pairs[] = {
      {&none, &none}, {&none, &geo}, {&geo, &none}, {&enu, &none}};
  for (const auto& [s, t] : pairs) {
    KVT::SRSTransformation tr;
    // After a refused set() the object still answers as the identity: rotation and frame hold a
    // value instead of being empty.
    EXPECT_FALSE(tr.set(*s, *t));
    EXPECT_FALSE(tr.isNonIdentity());
    EXPECT_EQ(tr.transformOrKeep({1, 2, 3}), (Vec3{1, 2, 3}));
    EXPECT_EQ(tr.scaleX({1, 2, 3}), 1.0);
    EXPECT_EQ(tr.scaleZ({1, 2, 3}), 1.0);
    EXPECT_EQ(tr.localRotation({1, 2, 3}), KVT::Matrix_3::identity());
    EXPECT_EQ(*tr.transformFrame({1, 2, 3}), KVT::RigidTransform::identity());
  }
}

TEST(SRSTransformation, FailedPointsAreKept) {
  KVT::SRSTransformation t("EPSG:4326", "EPSG:32631");
  // The constructor drops the result of set(), so this makes sure that the failures below come
  // from the point, not from a missing route.
  ASSERT_TRUE(t.isNonIdentity());
  const Vec3 bad{3, 95, 0};  // beyond the pole
  EXPECT_FALSE(t.transform(bad));
  EXPECT_EQ(t.transformOrKeep(bad), bad);
  EXPECT_FALSE(t.localRotation(bad));
  EXPECT_FALSE(t.transformFrame(bad));
}

TEST(SRSTransformation, LocalScalesAndFrames) {
  // Metres of UTM per degree near (3, 45): about 78.8 km east, 111.1 km north.
  KVT::SRSTransformation toUtm("EPSG:4326", "EPSG:32631");
  const Vec3 p{3, 45, 0};
  // 0.9996 is the UTM scale on the central meridian. It takes 31.5 m off the 78846.8 m per degree,
  // more than the tolerance of 30, so a result without it would fail.
  EXPECT_NEAR(toUtm.scaleX(p) * 1.0, 78846.8 * 0.9996, 30.0);
  EXPECT_NEAR(toUtm.scaleY(p), 111131.7 * 0.9996, 30.0);
  EXPECT_NEAR(toUtm.scaleZ(p), 1.0, 1e-9);

  // ENU frames are rotations of ECEF: the local rotation is the ENU rotation itself.
  KVT::SRSTransformation toEnu("EPSG:4978", "ENU:45,3");
  const KVT::Ellipsoid wgs84;
  const Vec3 q = wgs84.geodeticToECEF({45 * kDeg, 3 * kDeg, 50});
  const auto r = toEnu.localRotation(q);
  ASSERT_TRUE(r);
  const KVT::Matrix_3 expected = KVT::enuRotation(45 * kDeg, 3 * kDeg);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r->elements()[i], expected.elements()[i], 1e-6);

  // The frame maps the point to its transform, for any working transformation.
  for (KVT::SRSTransformation* t : {&toUtm, &toEnu}) {
    const Vec3 x = t == &toUtm ? p : q;
    const auto frame = t->transformFrame(x);
    ASSERT_TRUE(frame);
    expectNear(frame->apply(x), *t->transform(x), 1e-6);
    // The diagonal holds the squared lengths of the columns: 1 means that the frame does not
    // stretch, although toUtm itself turns a degree into kilometres.
    const KVT::Matrix_3 rtr = frame->rotation.transposed() * frame->rotation;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rtr(i, i), 1.0, 1e-9);
  }

  // A Bing Maps side turns y over: the rotation is a reflection and is left so.
  KVT::SRSTransformation bing("EPSG:3857", "BINGMAPS:5");
  const auto rb = bing.localRotation({1000, 2000, 0});
  ASSERT_TRUE(rb);
  EXPECT_NEAR(rb->determinant(), -1.0, 1e-9);
}

TEST(SRSTransformation, ThreadsSharingOneTransformationGetOneThreadsResults) {
  // The vertical datum makes the OGR stage read its grid for every point.
  for (const char* source : {"EPSG:4326", "EPSG:4326+5773"}) {
    SCOPED_TRACE(source);
    KVT::SRSTransformation t(source, "EPSG:4978");
    ASSERT_TRUE(t.isNonIdentity());
    std::vector<Vec3> points;
    for (int i = 0; i < 400; ++i) points.push_back({-170.0 + i * 0.85, -80.0 + i * 0.4, i * 3.0});
    std::vector<Vec3> expected;
    for (const Vec3& p : points) expected.push_back(t.transformOrKeep(p));

    // The eight vectors exist before any thread starts and thread k appends only to results[k], so
    // they need no lock.
    std::vector<std::vector<Vec3>> results(8);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
      threads.emplace_back([&, k] {
        for (int round = 0; round < 5; ++round)
          for (const Vec3& p : points) results[k].push_back(t.transformOrKeep(p));
      });
    for (std::thread& th : threads) th.join();
    // The comparison has no tolerance: each thread must get the very values of the first one. A
    // result holds the 400 points five times in order, hence the index modulo 400.
    for (const auto& r : results) {
      ASSERT_EQ(r.size(), points.size() * 5);
      for (std::size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i], expected[i % points.size()]);
    }
  }
}

}  // namespace

TEST(SRSTransformation, OriginFromThreeBlankSeparatedNumbers) {
  struct Case {
    const char* text;
    bool accepted;
    Vec3 origin;
  };
  // 6e2 reads as 600. A comma is not white space: in "1,2,3" reading stops after the 1, so the
  // second number is missing and the origin is reset.
  const Case cases[] = {
      {"1 2 3", true, {1, 2, 3}},  {"  -4.5\t6e2 0.25 trailing", true, {-4.5, 600, 0.25}},
      {"1,2,3", false, {0, 0, 0}}, {"1 2", false, {0, 0, 0}},
      {"", false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    KVT::SRSTransformation t;
    // A refused text resets an origin set before.
    ASSERT_TRUE(t.setOrigin("7 8 9"));
    EXPECT_EQ(t.setOrigin(c.text), c.accepted) << c.text;
    EXPECT_EQ(t.origin(), c.origin) << c.text;
  }
}
