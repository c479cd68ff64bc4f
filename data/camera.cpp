/*
 * Maps points to observed pixels and back by way of normalised coordinates, where the lens
 * distortion acts, and derives from these mappings the part of the image that stays valid once
 * undistorted. A camera adds its mounting transform in front of that chain. The text writer and
 * reader handle the same fields in the same order, so they must change together.
 */
#include "data/camera.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "data/lens_model.h"

namespace KVT {

// Distortion is not linear and is left out, so the result agrees with Camera::project only for a
// lens that does not distort.
KVT::Affine_3 projectionMatrix(const Camera& camera) {
  return composeWithPose(KVT::Affine_3(camera.calibrationMatrix(), {0, 0, 0}), camera.mounting);
}

KVT::Matrix_3 CameraIntrinsics::calibrationMatrix() const {
  return KVT::Matrix_3::fromRows(focalLength, skew, principalPoint[0], 0, focalLength * aspectRatio,
                                 principalPoint[1], 0, 0, 1);
}

Vec2 CameraIntrinsics::normalizedToPixel(const Vec2& p) const {
  Vec2 pixel;
  lens::normalizedToPixel(focalLength, aspectRatio, skew, principalPoint[0], principalPoint[1],
                          p[0], p[1], pixel[0], pixel[1]);
  return pixel;
}

Vec2 CameraIntrinsics::pixelToNormalized(const Vec2& pixel) const {
  Vec2 p;
  lens::pixelToNormalized(focalLength, aspectRatio, skew, principalPoint[0], principalPoint[1],
                          pixel[0], pixel[1], p[0], p[1]);
  return p;
}

Vec2 CameraIntrinsics::distortNormalized(const Vec2& p) const {
  return directDistortion ? distortion.apply(p) : distortion.remove(p);
}

// Takes the opposite branch to distortNormalized; the two undo each other only while both read the
// flag this way round.
Vec2 CameraIntrinsics::undistortNormalized(const Vec2& p) const {
  return directDistortion ? distortion.remove(p) : distortion.apply(p);
}

Vec2 CameraIntrinsics::undistortPixel(const Vec2& pixel) const {
  return normalizedToPixel(undistortNormalized(pixelToNormalized(pixel)));
}

// The limits are width - 1 and height - 1 because whole coordinates are pixel centres. A result
// that is not a number fails the comparisons and counts as invalid.
bool CameraIntrinsics::isValidPixel(int32_t u, int32_t v) const {
  const Vec2 observed =
      normalizedToPixel(distortNormalized(pixelToNormalized({double(u), double(v)})));
  return observed[0] >= 0 && observed[0] <= width - 1 && observed[1] >= 0 &&
         observed[1] <= height - 1;
}

Box2i CameraIntrinsics::validArea() const {
  const int32_t halfWidth = width / 2, halfHeight = height / 2;
  int32_t i = 0;
  // Tests one border ring at a time from the outside in; i is the number of pixels cut from each
  // side, and the first ring that passes completely ends the search.
  for (; i < halfWidth && i < halfHeight; ++i) {
    bool ok = true;
    for (int32_t j = i; ok && j < width - i; ++j) {
      ok = isValidPixel(j, i) && isValidPixel(j, height - i - 1);
    }
    // The corners were covered by the rows above, so the columns start one pixel further in.
    for (int32_t j = i + 1; ok && j < height - i - 1; ++j) {
      ok = isValidPixel(i, j) && isValidPixel(width - i - 1, j);
    }
    if (ok) break;
  }
  Box2i box(0, 0, width - 1, height - 1);
  box.shrink(i);
  return box;
}

bool CameraIntrinsics::operator==(const CameraIntrinsics& o) const {
  return width == o.width && height == o.height && focalLength == o.focalLength &&
         aspectRatio == o.aspectRatio && skew == o.skew && principalPoint == o.principalPoint &&
         distortion == o.distortion && directDistortion == o.directDistortion;
}

// For a 1000 x 800 image, a ratio of 0.005 gives 5 pixels, while 0.001 would give 1 and is raised
// to 2.
double Camera::pixelThreshold(double ratio) const {
  return std::max(2.0, ratio * std::max(width, height));
}

Vec2 Camera::project(const Vec3& point, double& depth) const {
  const Vec3 q = mounting.apply(point);
  depth = q[2];
  // Behind the camera the signs cancel in the division and the pixel can look ordinary, so only
  // the sign of the depth gives it away.
  return normalizedToPixel(distortNormalized({q[0] / q[2], q[1] / q[2]}));
}

bool Camera::operator==(const Camera& o) const {
  return CameraIntrinsics::operator==(o) && id == o.id && mounting == o.mounting &&
         maskPath == o.maskPath && name == o.name;
}

void writeCameraIntrinsics(std::ostream& out, const CameraIntrinsics& c) {
  out << c.width << ' ' << c.height << ' ';
  out.precision(10);
  out.setf(std::ios::scientific, std::ios::floatfield);
  out << c.focalLength << ' ' << c.aspectRatio << ' ' << c.skew << ' ' << c.principalPoint[0] << ' '
      << c.principalPoint[1] << ' ';
  writeDistortion(out, c.distortion);
  out << ' ' << (c.directDistortion ? '1' : '0');
}

void readCameraIntrinsics(std::istream& in, CameraIntrinsics& c) {
  in >> c.width >> c.height >> c.focalLength >> c.aspectRatio >> c.skew >> c.principalPoint[0] >>
      c.principalPoint[1];
  readDistortion(in, c.distortion);
  int flag = 0;
  // If the flag cannot be read, directDistortion keeps the value it had before the call.
  if (in >> flag) c.directDistortion = flag != 0;
}

}  // namespace KVT
