#pragma once

// The camera's per-point lens arithmetic, inline so that loops over every pixel of a photo can
// keep it in registers and vectorise it. CameraIntrinsics and Distortion use these; results are
// the same to the bit.

#include "data/distortion.h"

namespace KVT::lens {

// Distortion::apply: a point where the radial factor leaves [0.5, 2] is returned unchanged.
inline void applyDistortion(const Distortion& d, double x, double y, double& xd, double& yd) {
  const double r2 = x * x + y * y;
  const double f = ((d.K3 * r2 + d.K2) * r2 + d.K1) * r2 + 1;
  // Both values are computed before the choice, so that loops over pixels stay branch-free.
  const double xm = x * f + d.P1 * (r2 + 2 * x * x) + 2 * d.P2 * x * y;
  const double ym = y * f + d.P2 * (r2 + 2 * y * y) + 2 * d.P1 * x * y;
  const bool guarded = (f >= 0.5) & (f <= 2);
  xd = guarded ? xm : x;
  yd = guarded ? ym : y;
}

// Pixel to normalised coordinates of a camera of focal length f, aspect ratio a, skew s and
// principal point (cx, cy), and back.
inline void pixelToNormalized(double f, double a, double s, double cx, double cy, double u,
                              double v, double& x, double& y) {
  y = ((v - cy) / f) / a;
  x = (u - s * y - cx) / f;
}
inline void normalizedToPixel(double f, double a, double s, double cx, double cy, double x,
                              double y, double& u, double& v) {
  u = f * x + s * y + cx;
  v = f * a * y + cy;
}

}  // namespace KVT::lens
