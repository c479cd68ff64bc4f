/*
 * Checks the ellipsoid's constants, its conversions between geodetic and Earth-centred
 * coordinates, and its local east-north-up frames. Geodetic vectors hold latitude and longitude in
 * radians, then height in metres. The forward conversion is pinned to points known in closed form,
 * and the inverse is then judged through it, so a failure there also casts doubt on the round
 * trips.
 */
#include "geodesy/ellipsoid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KVT::operator-;

constexpr double kDeg = M_PI / 180.0;

TEST(Ellipsoid, Wgs84Constants) {
  const KVT::Ellipsoid wgs84;
  // Exact comparison on purpose: even a last-bit change in how b is obtained fails here.
  EXPECT_EQ(wgs84.a(), 6378137.0);
  EXPECT_EQ(wgs84.b(), 6356752.314245179);
  EXPECT_NEAR(wgs84.e() * wgs84.e(), 0.006694379990141316, 1e-18);
  // The second eccentricity is relative to the minor axis, (a² - b²) / b², so e2() is not the
  // square of e().
  EXPECT_NEAR(wgs84.e2() * wgs84.e2(), 0.006739496742276434, 1e-18);
}

TEST(Ellipsoid, GeodeticToEcefKnownPoints) {
  const KVT::Ellipsoid wgs84;
  struct Case {
    KVT::Vec3 geodetic, ecef;
  } cases[] = {
      {{0, 0, 0}, {6378137, 0, 0}},
      {{M_PI / 2, 0, 0}, {0, 0, 6356752.314245179}},
      {{-M_PI / 2, 0, 100}, {0, 0, -6356852.314245179}},
      {{0, M_PI / 2, 10}, {0, 6378147, 0}},
  };
  for (const Case& c : cases) {
    const KVT::Vec3 x = wgs84.geodeticToECEF(c.geodetic);
    // cos(M_PI / 2) is about 6e-17 rather than zero, which leaves x near 4e-10 m at the poles;
    // hence a tolerance.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], c.ecef[i], 1e-6);
  }
}

TEST(Ellipsoid, RoundTripBelowAMillimetreIncludingPoles) {
  const KVT::Ellipsoid wgs84;
  // 89.9999999 degrees lies about 1 cm from the pole, where the distance to the axis nearly
  // vanishes.
  const double latitudes[] = {-90,  -89.9999999, -89.99, -60,    -45,        -1e-9, 0,
                              12.5, 45,          80,     89.999, 89.9999999, 90};
  const double longitudes[] = {-180, -97.3, 0, 3, 179.9};
  const double heights[] = {-1000, 0, 345.6, 10000};
  for (double lat : latitudes)
    for (double lon : longitudes)
      for (double h : heights) {
        const KVT::Vec3 g{lat * kDeg, lon * kDeg, h};
        const KVT::Vec3 back = wgs84.ecefToGeodetic(wgs84.geodeticToECEF(g));
        // Compare positions on the ground rather than angles.
        const KVT::Vec3 d = wgs84.geodeticToECEF(back) - wgs84.geodeticToECEF(g);
        EXPECT_LT(KVT::norm(d), 1e-3) << lat << " " << lon << " " << h;
        EXPECT_NEAR(back[2], h, 1e-3) << lat << " " << lon << " " << h;
        // Longitude gets no check of its own because at a pole every longitude names the same
        // point; the ground distance covers it elsewhere.
        EXPECT_NEAR(back[0], g[0], 1e-9) << lat << " " << lon << " " << h;
      }
}

TEST(Ellipsoid, PolarAxisGivesPoleAndHeightAboveIt) {
  const KVT::Ellipsoid wgs84;
  // With x and y both zero the longitude is undefined, and a height formula dividing by
  // cos(latitude) would break down.
  const KVT::Vec3 north = wgs84.ecefToGeodetic({0, 0, 6356852.314245179});
  EXPECT_DOUBLE_EQ(north[0], M_PI / 2);
  EXPECT_NEAR(north[2], 100.0, 1e-6);
  const KVT::Vec3 south = wgs84.ecefToGeodetic({0, 0, -6355752.314245179});
  EXPECT_DOUBLE_EQ(south[0], -M_PI / 2);
  EXPECT_NEAR(south[2], -1000.0, 1e-6);
}

TEST(Ellipsoid, EnuFrames) {
  const KVT::Ellipsoid wgs84;
  const double lat = 45 * kDeg, lon = 3 * kDeg;
  const KVT::RigidTransform toEnu = wgs84.ecefToENU(lat, lon);
  const KVT::Vec3 origin = toEnu(wgs84.geodeticToECEF({lat, lon, 0}));
  const KVT::Vec3 up = toEnu(wgs84.geodeticToECEF({lat, lon, 100}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(origin[i], 0.0, 1e-8);
  EXPECT_NEAR(up[0], 0.0, 1e-8);
  EXPECT_NEAR(up[1], 0.0, 1e-8);
  EXPECT_NEAR(up[2], 100.0, 1e-8);
  // A point slightly north has a positive north coordinate and nothing east.
  const KVT::Vec3 north = toEnu(wgs84.geodeticToECEF({lat + 1e-5, lon, 0}));
  // 1e-5 rad of latitude is roughly 64 m on the ground, far above this bound.
  EXPECT_GT(north[1], 1.0);
  EXPECT_NEAR(north[0], 0.0, 1e-6);

  const KVT::RigidTransform toEcef = wgs84.enuToECEF(lat, lon);
  const KVT::Vec3 p{120.5, -33.25, 7};
  const KVT::Vec3 back = toEnu(toEcef(p));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-8);

  const KVT::Matrix_3 r = KVT::enuRotation(lat, lon);
  EXPECT_EQ(r.row(0), (KVT::Vec3{-std::sin(lon), std::cos(lon), 0}));
  EXPECT_NEAR((r * r.transposed())(1, 1), 1.0, 1e-15);
}

}  // namespace
