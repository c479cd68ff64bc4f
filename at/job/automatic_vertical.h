#pragma once

// The vertical of an AT found from how its photos were held: in an upright photo the world's
// vertical shows as the image's up direction and stays perpendicular to the image rows.

#include <optional>

#include "at/base/similarity.h"

namespace KVT {

class Calib;
struct Photo;

// How a photo was held: 0 unknown, 1 upright, 2 turned with the image's right edge up (EXIF
// orientation 8), 3 upside down (3), 4 turned with the left edge up (6).
int photoOrientationClass(const Calib& at, const Photo& photo);

// The image's up direction of an orientation class in camera coordinates (x right, y down, z
// forward); zero for class 0.
Vec3 imageUpDirection(int orientationClass);

// How well the unit vector v (camera coordinates) agrees with the vertical of a photo of that
// class, from 0 to 1: (1 - |v.h|)^5 when v points to the image's up side (h the image's
// horizontal axis), else 0. Class 0 weighs classes 1, 2 and 4 by 1/2, 1/3 and 1/6.
double verticalAgreementScore(const Vec3& v, int orientationClass);

// The size of one pixel of the photo at its median depth: median depth over the focal length of
// its camera; 0 when the photo has no camera.
double photoPixelFootprint(const Calib& at, const Photo& photo);

// The similarity that turns the AT so that its z axis is the vertical most photos agree with,
// about the mean of its oriented pose centres, and scales it so that the coarsest photo's pixel
// spans 0.01 units at its median depth (scale 1 without depths). Photos without camera or
// oriented pose take no part. The candidates come from 1000 random pairs of photos drawn from
// automaticVerticalGenerator(). Nothing when fewer than 2 photos take part or no candidate agrees
// with any photo. With `verbose` prints on the standard output "Insufficient photos to estimate a
// similarity transformation", "No vertical direction agrees with the photos" or "A similarity
// transformation was estimated". The AT is not changed.
std::optional<Similarity> estimateAutomaticVertical(const Calib& at, bool verbose);

}  // namespace KVT
