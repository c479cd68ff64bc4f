/*
 * Carries a photo's camera rigidly about a pivot to give a viewpoint that no photo had. upOfViews
 * can supply the axis for rotationAbout, and lookedAtPoint the pivot. turnedView joins matrix and
 * pivot into a new projection and depth range, and leaves its input view unchanged.
 */
#include "reconstruction/texture/turned_view.h"

#include <cmath>
#include <vector>

#include "data/quantile.h"

namespace KVT {

Vec3 upOfViews(const Views& views) {
  Vec3 sum{0, 0, 0};
  for (const View& v : views) {
    const Matrix_3& r = v.camera.rotation;  // world to camera: row 1 is the image's down
    sum = sum + Vec3{-r(1, 0), -r(1, 1), -r(1, 2)};
  }
  const double n = norm(sum);
  // Directions that cancel out also give a zero sum, so they share the fallback of an empty set.
  return n > 0 ? (1 / n) * sum : Vec3{0, 0, 1};
}

Matrix_3 rotationAbout(const Vec3& axis, double radians) {
  const double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  return Matrix_3::fromRows(t * x * x + c, t * x * y - s * z, t * x * z + s * y, t * x * y + s * z,
                            t * y * y + c, t * y * z - s * x, t * x * z - s * y, t * y * z + s * x,
                            t * z * z + c);
}

Vec3 lookedAtPoint(const View& view, const Tracks& tiePoints) {
  std::vector<double> depths;
  for (const Track& t : tiePoints) {
    double depth = 0;
    if (view.isVisible(t.position, &depth)) depths.push_back(depth);
  }
  const double depth =
      depths.empty() ? (view.nearDepth + view.farDepth) / 2 : quantile(depths, 0.5);
  return view.backProject(view.camera.cx, view.camera.cy, depth);
}

View turnedView(const View& view, const Vec3& pivot, const Matrix_3& rotation) {
  View turned = view.downsampled(0);
  const ViewCamera& c = view.camera;
  const Vec3 centre = pivot + rotation * (c.center - pivot);
  const Matrix_3 k = Matrix_3::fromRows(c.fx, c.skew, c.cx, 0, c.fy, c.cy, 0, 0, 1);
  // Turning the camera by R equals turning the world by its inverse, hence the transposed rotation
  // on the right.
  const Matrix_3 m = k * (c.rotation * rotation.transposed());
  // The last column is -m * centre, which makes the projection vanish at the new centre.
  const Vec3 t = m * centre;
  turned.setProjection(Affine_3(m, Vec3{-t[0], -t[1], -t[2]}));
  const double distance = norm(centre - pivot);
  turned.nearDepth = distance / 20;
  turned.farDepth = distance * 20;
  return turned;
}

}  // namespace KVT
