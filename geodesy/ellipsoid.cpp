/*
 * Converts points between geodetic and Earth-centred coordinates on WGS84, and builds the rigid
 * transforms to and from a local East-North-Up frame. Both directions use closed formulas without
 * iteration. The frame functions combine enuRotation with the converted origin, and enuToECEF
 * inverts ecefToENU, so the two stay consistent.
 */
#include "geodesy/ellipsoid.h"

#include <cmath>

namespace KVT {

Ellipsoid::Ellipsoid()
    : a_(6378137.0),
      invF_(298.257223563),
      b_(6356752.314245179),
      e_(std::sqrt(0.006694379990141316)),
      e2_(std::sqrt(0.006739496742276434)) {}

// At latitude and longitude 0 the rows are east (0, 1, 0), north (0, 0, 1) and up (1, 0, 0).
KVT::Matrix_3 enuRotation(double phi, double lambda) {
  const double sp = std::sin(phi), cp = std::cos(phi);
  const double sl = std::sin(lambda), cl = std::cos(lambda);
  return KVT::Matrix_3::fromRows(-sl, cl, 0.0,            //
                                 -sp * cl, -sp * sl, cp,  //
                                 cp * cl, cp * sl, sp);
}

Vec3 Ellipsoid::geodeticToECEF(const Vec3& g) const {
  const double phi = g[0], lambda = g[1], h = g[2];
  const double es = e_ * std::sin(phi);
  // The radius of curvature in the prime vertical: a at the equator, growing towards the poles.
  // The Z term below scales it by b²/a², which equals 1 - e².
  const double n = a_ / std::sqrt(1.0 - es * es);
  return {(n + h) * std::cos(phi) * std::cos(lambda), (n + h) * std::cos(phi) * std::sin(lambda),
          (b_ * b_ * n / (a_ * a_) + h) * std::sin(phi)};
}

Vec3 Ellipsoid::ecefToGeodetic(const Vec3& x) const {
  const double p = std::hypot(x[0], x[1]);
  // On the polar axis the closed form divides by zero: the point lies straight above a pole.
  if (p < 1e-9) {
    // Longitude is undefined on the axis and is returned as 0; a Z of exactly 0 counts as north.
    const double phi = x[2] >= 0.0 ? M_PI / 2 : -M_PI / 2;
    return {phi, 0.0, std::abs(x[2]) - b_};
  }
  // Bowring's formula: theta is an auxiliary angle, and the latitude follows from it using the
  // second eccentricity with b and the first with a. Since p is positive here, atan is enough for
  // theta.
  const double theta = std::atan(a_ * x[2] / (b_ * p));
  const double st = std::sin(theta), ct = std::cos(theta);
  const double phi =
      std::atan((x[2] + e2_ * e2_ * b_ * st * st * st) / (p - e_ * e_ * a_ * ct * ct * ct));
  // atan2 keeps the quadrant, giving longitudes from -pi to pi.
  const double lambda = std::atan2(x[1], x[0]);
  const double sp = std::sin(phi), cp = std::cos(phi);
  const double n = a_ / std::sqrt(1.0 - e_ * e_ * sp * sp);
  // p / cos(phi) - N loses precision near the poles; Z / sin(phi) - N (1 - e^2) is the same
  // height and well conditioned there.
  const double h = std::abs(cp) >= std::abs(sp) ? p / cp - n : x[2] / sp - n * (1.0 - e_ * e_);
  return {phi, lambda, h};
}

RigidTransform Ellipsoid::ecefToENU(double latitude, double longitude) const {
  return {enuRotation(latitude, longitude), geodeticToECEF({latitude, longitude, 0.0})};
}

RigidTransform Ellipsoid::enuToECEF(double latitude, double longitude) const {
  return ecefToENU(latitude, longitude).inverse();
}

}  // namespace KVT
