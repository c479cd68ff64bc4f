#pragma once

#include "core/matrix3.h"
#include "core/rigid_transform.h"

namespace KVT {

// Geodetic points are (latitude, longitude, height): radians and metres above the ellipsoid.
// ECEF points are (X, Y, Z) in metres.
class Ellipsoid {
 public:
  // WGS84.
  Ellipsoid();

  double a() const { return a_; }
  double inverseFlattening() const { return invF_; }
  double b() const { return b_; }
  double e() const { return e_; }
  double e2() const { return e2_; }

  Vec3 geodeticToECEF(const Vec3& geodetic) const;
  Vec3 ecefToGeodetic(const Vec3& ecef) const;
  // ECEF to the local East-North-Up frame whose origin is the ellipsoid point (height 0) at the
  // given latitude and longitude (radians).
  RigidTransform ecefToENU(double latitude, double longitude) const;
  // The inverse: ENU coordinates to ECEF.
  RigidTransform enuToECEF(double latitude, double longitude) const;

 private:
  double a_;
  double invF_;
  double b_;
  double e_;   // first eccentricity
  double e2_;  // second eccentricity
};

// Rows are the east, north and up unit vectors in ECEF axes at (latitude, longitude) in radians.
KVT::Matrix_3 enuRotation(double latitude, double longitude);

}  // namespace KVT
