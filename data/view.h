#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

#include "core/affine3.h"
#include "core/image.h"
#include "core/matrix3.h"
#include "data/box2i.h"
#include "data/photo_correction.h"

namespace KVT {

// What the projection of a view determines. Only the projection is stored in files; the other
// values are recomputed from it by View::decomposeProjection.
struct ViewCamera {
  KVT::Matrix_3 rotation;  // world to camera
  Vec3 center{0, 0, 0};
  double cx = 0, cy = 0;
  double fx = 0, fy = 0;
  double skew = 0;
  // World point to homogeneous pixel coordinates of the view (pixel centres at integers, origin
  // at the rectangle's corner), normalised so that the third coordinate is the depth.
  KVT::Affine_3 projection;
  KVT::Affine_3 inverseProjection;  // [M^-1 | -M^-1 t]; not a number when M is singular
};

// Deepest pyramid level a view may have, and the largest level shift.
constexpr int32_t kMaxViewLevel = 30;

// One calibrated image as the reconstruction sees it: a rectangle of a working image at some
// pyramid level, with its projection, depth range and source photo.
struct View {
  int32_t id = -1;
  std::filesystem::path baseDirectory;  // never stored; set by Views::load
  std::filesystem::path imageName;      // relative to the base directory
  std::filesystem::path maskName;       // empty when the view has no mask
  int32_t level = 0;                    // 0 is the source photo's full resolution
  Box2i imageRectangle;                 // inclusive, within the working image at this level
  double nearDepth = 0;
  double farDepth = 0;  // 0: not estimated yet
  ViewCamera camera;
  PhotoCorrection source;
  // Loaded pixels; copies of a view share these buffers.
  Image<RGB<unsigned char>> colorImage;
  Image<unsigned char> greyImage;
  Image<unsigned char> maskImage;

  int32_t imageWidth() const { return static_cast<int32_t>(imageRectangle.width()); }
  int32_t imageHeight() const { return static_cast<int32_t>(imageRectangle.height()); }

  // Sets the projection and recomputes every other camera value from it.
  void setProjection(const KVT::Affine_3& projection);
  // Normalises the projection P = [M | t] so that the third row of M has unit length, splits M
  // into an upper-triangular K and a rotation R (M = K R) and stores R, the centre, the
  // intrinsics and the inverse projection.
  void decomposeProjection();

  // Whether the point projects inside the image with a depth within [near, far]; the depth is
  // stored in `depth` when given, whatever the result.
  bool isVisible(const Vec3& point, double* depth = nullptr) const;

  // The world point seen at pixel (u, v) at depth `depth`: B (u d, v d, d, 1).
  Vec3 backProject(double u, double v, double depth) const {
    return camera.inverseProjection.apply({u * depth, v * depth, depth});
  }

  // The same view at level + shift (shift 0 to 30), without images. Throws
  // std::invalid_argument for another shift.
  View downsampled(int shift) const;
  // The view restricted to `r`, given in the view's own pixel coordinates; images are copied.
  // Throws std::invalid_argument when `r` is empty or not inside the view's image.
  View cropped(const Box2i& r) const;
};

// One line of the views file, without its line end: id, "image" "mask", level, rectangle, the
// depths and the projection in scientific notation, then the source record. Leaves the stream in
// general notation with precision 10. A name holding a double quote could not be read back: the
// stream is failed instead.
std::ostream& writeViewRecord(std::ostream& out, const View& view);
// Reads one record into `view` and recomputes its camera from the projection. A level outside 0
// to kMaxViewLevel fails the stream.
std::istream& readViewRecord(std::istream& in, View& view);

}  // namespace KVT
