#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "core/matrix3.h"
#include "core/rigid_transform.h"
#include "data/box2i.h"
#include "data/distortion.h"

namespace KVT {

// The intrinsic block of a camera: what a view copies from the camera of its source photo.
// Pixel (0, 0) is the centre of the top-left pixel, u grows to the right and v downwards.
struct CameraIntrinsics {
  int32_t width = 0;
  int32_t height = 0;
  double focalLength = 0;  // pixels, horizontal
  double aspectRatio = 1;  // vertical focal length / horizontal one
  double skew = 0;
  Vec2 principalPoint{0, 0};
  Distortion distortion;
  // True: the coefficients map ideal normalised points to observed ones, so projection applies
  // them; false: they map observed points to ideal ones, so projection inverts them.
  bool directDistortion = true;

  // [[f, skew, cx], [0, f * aspectRatio, cy], [0, 0, 1]].
  KVT::Matrix_3 calibrationMatrix() const;
  Vec2 normalizedToPixel(const Vec2& p) const;
  Vec2 pixelToNormalized(const Vec2& pixel) const;
  // Turns an ideal normalised point into the observed one.
  Vec2 distortNormalized(const Vec2& p) const;
  // Turns an observed normalised point into the ideal one (the other direction).
  Vec2 undistortNormalized(const Vec2& p) const;
  // The ideal pixel of an observed one: to normalised, undistorted, back to pixels.
  Vec2 undistortPixel(const Vec2& pixel) const;
  // Whether the ideal pixel (u, v) lands inside the physical image once distorted.
  bool isValidPixel(int32_t u, int32_t v) const;
  // The largest centred box whose whole border passes isValidPixel.
  Box2i validArea() const;

  bool operator==(const CameraIntrinsics& o) const;
  bool operator!=(const CameraIntrinsics& o) const { return !(*this == o); }
};

// A pinhole camera with lens distortion, as stored in an AT data set.
struct Camera : CameraIntrinsics {
  int32_t id = -1;
  // From the pose frame of a photo to this camera's frame.
  RigidTransform mounting = RigidTransform::identity();
  std::filesystem::path maskPath;  // mask of the photos that have none of their own; may be empty
  std::string name;

  // A threshold given as a ratio of the image size: max(2, ratio x the larger image side) pixels.
  double pixelThreshold(double ratio) const;

  // Pixel of a point given in the frame of a photo's pose; `depth` receives its depth in the
  // camera frame. The depth is not tested: callers reject points behind the camera.
  Vec2 project(const Vec3& point, double& depth) const;

  bool operator==(const Camera& o) const;
  bool operator!=(const Camera& o) const { return !(*this == o); }
};

// K [Rm | -Rm cm]: the calibration matrix after the mounting transform, mapping a point in the
// frame of a photo's pose to homogeneous undistorted pixels.
KVT::Affine_3 projectionMatrix(const Camera& camera);

// Text form of the intrinsic block: width height f aspect skew cx cy K1 K2 K3 P1 P2 flag, the ten
// reals in scientific notation with 10 digits after the point, the flag 0 or 1. The precision of
// 10 stays in effect on the stream.
void writeCameraIntrinsics(std::ostream& out, const CameraIntrinsics& c);
void readCameraIntrinsics(std::istream& in, CameraIntrinsics& c);

}  // namespace KVT
