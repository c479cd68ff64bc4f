#include "data/view.h"

#include <cmath>
#include <iomanip>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/matrix_text.h"
#include "core/text.h"

namespace KVT {
namespace {

// Replaces columns a and b of m by c a + s b and -s a + c b (m times a Givens rotation).
void rotateColumns(KVT::Matrix_3& m, int a, int b, double c, double s) {
  for (int r = 0; r < 3; ++r) {
    const double va = m(r, a);
    const double vb = m(r, b);
    m(r, a) = c * va + s * vb;
    m(r, b) = -s * va + c * vb;
  }
}

// Applies to k (and accumulates in q) the rotation of columns a and b with cosine x / h and sine
// y / h; nothing when both are 0, so a degenerate projection gives no division by zero.
void givens(KVT::Matrix_3& k, KVT::Matrix_3& q, int a, int b, double x, double y) {
  const double h = std::hypot(x, y);
  if (h == 0) return;
  rotateColumns(k, a, b, x / h, y / h);
  rotateColumns(q, a, b, x / h, y / h);
}

int64_t floorShift(int64_t v, int k) {
  const int64_t d = int64_t{1} << k;
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

template <typename T>
Image<T> copyWindow(const Image<T>& image, const Box2i& r) {
  if (image.empty()) return Image<T>();
  // A loaded image smaller than the view would be read past its end.
  if (r.xmax >= image.width() || r.ymax >= image.height())
    throw std::invalid_argument("Crop rectangle outside the view's loaded image");
  const int w = static_cast<int>(r.width());
  const int h = static_cast<int>(r.height());
  Image<T> out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out(x, y) = image(r.xmin + x, r.ymin + y);
  return out;
}

}  // namespace

void View::setProjection(const KVT::Affine_3& projection) {
  camera.projection = projection;
  decomposeProjection();
}

void View::decomposeProjection() {
  KVT::Affine_3& p = camera.projection;
  const double length = norm(p.matrix.row(2));
  if (length != 0) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) p(r, c) /= length;
  }

  // M = K R by Givens rotations on the columns of M: K = M Qx Qy Qz and R = (Qx Qy Qz)^T.
  KVT::Matrix_3 k = p.matrix;
  KVT::Matrix_3 q = KVT::Matrix_3::identity();
  givens(k, q, 1, 2, -k(2, 2), k(2, 1));  // zeroes (2, 1)
  givens(k, q, 0, 2, k(2, 2), -k(2, 0));  // zeroes (2, 0)
  givens(k, q, 0, 1, -k(1, 1), k(1, 0));  // zeroes (1, 0)
  KVT::Matrix_3 r = q.transposed();
  if (k(0, 0) < 0 && k(1, 1) < 0) {
    k(0, 0) = -k(0, 0);
    k(1, 1) = -k(1, 1);
    k(0, 1) = -k(0, 1);
    for (int c = 0; c < 3; ++c) {
      r(0, c) = -r(0, c);
      r(1, c) = -r(1, c);
    }
  }
  if (std::abs(k(0, 1)) < 1e-8) k(0, 1) = 0;

  camera.rotation = r;
  camera.cx = k(0, 2);
  camera.cy = k(1, 2);
  camera.fx = k(0, 0);
  camera.fy = k(1, 1);
  camera.skew = k(0, 1);
  if (const std::optional<KVT::Affine_3> inverse = p.inverse()) {
    camera.inverseProjection = *inverse;
    camera.center = inverse->translation;
  } else {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    camera.inverseProjection =
        KVT::Affine_3::fromRows({nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan});
    camera.center = {nan, nan, nan};
  }
}

bool View::isVisible(const Vec3& point, double* depthOut) const {
  const KVT::Affine_3& p = camera.projection;
  const double depth = p.applyRow(2, point);
  if (depthOut) *depthOut = depth;
  const double u = p.applyRow(0, point) / depth;
  if (!(u >= 0)) return false;
  const double v = p.applyRow(1, point) / depth;
  return u <= imageWidth() - 1 && v >= 0 && v <= imageHeight() - 1 && depth >= nearDepth &&
         depth <= farDepth;
}

View View::downsampled(int shift) const {
  if (shift < 0 || shift > kMaxViewLevel)
    throw std::invalid_argument("Level shift outside 0 to 30");
  View v = *this;
  if (shift == 0) return v;
  v.colorImage.release();
  v.greyImage.release();
  v.maskImage.release();
  v.level = level + shift;

  const Box2i& b = imageRectangle;
  const int64_t xmin = floorShift(b.xmin, shift);
  const int64_t ymin = floorShift(b.ymin, shift);
  v.imageRectangle = Box2i(static_cast<int32_t>(xmin), static_cast<int32_t>(ymin),
                           static_cast<int32_t>(floorShift(int64_t{b.xmax} + 1, shift) - 1),
                           static_cast<int32_t>(floorShift(int64_t{b.ymax} + 1, shift) - 1));

  // The old origin lies at (ox, oy) inside its coarse pixel; pixel centres stay at integers.
  const double s = 1.0 / static_cast<double>(int64_t{1} << shift);
  const double ox = static_cast<double>(b.xmin - xmin * (int64_t{1} << shift));
  const double oy = static_cast<double>(b.ymin - ymin * (int64_t{1} << shift));
  const KVT::Matrix_3 a =
      KVT::Matrix_3::fromRows(s, 0, s * (ox + 0.5) - 0.5, 0, s, s * (oy + 0.5) - 0.5, 0, 0, 1);
  v.setProjection(a * camera.projection);
  return v;
}

View View::cropped(const Box2i& r) const {
  if (r.isEmpty() || r.xmin < 0 || r.ymin < 0 || r.xmax >= imageWidth() || r.ymax >= imageHeight())
    throw std::invalid_argument("Crop rectangle outside the view's image");
  if (r.xmin == 0 && r.ymin == 0 && r.width() == imageWidth() && r.height() == imageHeight())
    return *this;
  View v = *this;
  const Box2i& b = imageRectangle;
  v.imageRectangle = Box2i(b.xmin + r.xmin, b.ymin + r.ymin, b.xmin + r.xmax, b.ymin + r.ymax);
  const KVT::Matrix_3 a = KVT::Matrix_3::fromRows(1, 0, -r.xmin, 0, 1, -r.ymin, 0, 0, 1);
  v.setProjection(a * camera.projection);
  v.colorImage = copyWindow(colorImage, r);
  v.greyImage = copyWindow(greyImage, r);
  v.maskImage = copyWindow(maskImage, r);
  return v;
}

std::ostream& writeViewRecord(std::ostream& out, const View& view) {
  const std::string image = view.imageName.string();
  const std::string mask = view.maskName.string();
  if (image.find('"') != std::string::npos || mask.find('"') != std::string::npos) {
    out.setstate(std::ios::failbit);
    return out;
  }
  out << view.id << " \"" << image << "\" \"" << mask << "\" " << view.level << ' '
      << view.imageRectangle << ' ';
  out << std::scientific << std::setprecision(10) << view.nearDepth << ' ' << view.farDepth << ' '
      << view.camera.projection;
  out.unsetf(std::ios::floatfield);
  out << ' ';
  writePhotoCorrection(out, view.source);
  return out;
}

std::istream& readViewRecord(std::istream& in, View& view) {
  std::string image, mask;
  in >> view.id;
  if (!readQuoted(in, image) || !readQuoted(in, mask)) return in;
  in >> view.level;
  // Levels are pyramid steps of a photo: deeper ones would overflow with a level shift.
  if (in && (view.level < 0 || view.level > kMaxViewLevel)) in.setstate(std::ios::failbit);
  in >> view.imageRectangle >> view.nearDepth >> view.farDepth >> view.camera.projection;
  if (!in) return in;
  view.decomposeProjection();
  readPhotoCorrection(in, view.source);
  view.imageName = image;
  view.maskName = mask;
  return in;
}

}  // namespace KVT
