/*
 * Searches for the vertical by random pairs: the level image axes of two photos span a plane whose
 * normal is a candidate, and the candidate that scores best over the held photos becomes the new z
 * axis. estimateAutomaticVertical first reduces each usable photo to a HeldPhoto, then searches,
 * then completes the rotation, centre and scale. The draws all come from one generator taken by
 * reference, so adding or removing a draw changes the candidates that follow.
 */
#include "at/job/automatic_vertical.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "at/job/rand48.h"
#include "data/calib.h"
#include "data/photo_metadata.h"

namespace KVT {

namespace {

// The axis that lies level in the world: image rows for classes 1 and 3, columns for the turned
// ones. Its sign doesn't matter, as the score takes an absolute value and the search orients its
// cross product afterwards.
Vec3 imageHorizontalAxis(int orientationClass) {
  switch (orientationClass) {
    case 1:
    case 3:
      return {1, 0, 0};
    case 2:
    case 4:
      return {0, 1, 0};
    default:
      return {0, 0, 0};
  }
}

Vec3 normalized(const Vec3& v) { return (1 / norm(v)) * v; }

// What the search keeps of one photo.
struct HeldPhoto {
  KVT::Matrix_3 worldToCamera;  // R_m R_p
  int orientationClass = 0;
};

// A class drawn for a photo of unknown orientation: upright 3 times in 6, right edge up 2 times,
// left edge up once, never upside down.
int drawOrientationClass(Rand48& generator) {
  const int r = generator.draw(0, 5);
  return r <= 2 ? 1 : r <= 4 ? 2 : 4;
}

}  // namespace

int photoOrientationClass(const Calib& at, const Photo& photo) {
  const auto camera = at.cameras.find(photo.cameraId);
  if (camera != at.cameras.end() && camera->width < camera->height) return 1;
  PhotoMetadata metadata;
  if (!metadata.open(at.absoluteImagePath(photo))) return 0;
  const std::optional<double> orientation = metadata.number("Exif.Image.Orientation");
  if (!orientation || !(*orientation >= 1 && *orientation <= 8)) return 0;
  switch (static_cast<int>(*orientation)) {
    case 3:
      return 3;
    case 6:
      return 4;
    case 8:
      return 2;
    // Tag 1 ends here too, so a landscape photo tagged as normal stays unknown and is weighed by
    // the prior.
    default:
      return 0;
  }
}

Vec3 imageUpDirection(int orientationClass) {
  switch (orientationClass) {
    case 1:
      return {0, -1, 0};
    case 2:
      return {1, 0, 0};
    case 3:
      return {0, 1, 0};
    case 4:
      return {-1, 0, 0};
    default:
      return {0, 0, 0};
  }
}

double verticalAgreementScore(const Vec3& v, int orientationClass) {
  if (orientationClass < 1 || orientationClass > 4)
    return 0.5 * verticalAgreementScore(v, 1) + verticalAgreementScore(v, 2) / 3 +
           verticalAgreementScore(v, 4) / 6;
  if (!(dot(v, imageUpDirection(orientationClass)) > 0)) return 0;
  const double b = std::abs(dot(v, imageHorizontalAxis(orientationClass)));
  // For v = (0.6, -0.8, 0) and class 1, b is 0.6 and the score 0.4^5 = 0.01024. The guard covers a
  // b that rounding lifts above 1, whose odd power would be negative.
  return b < 1 ? std::pow(1 - b, 5) : 0;
}

double photoPixelFootprint(const Calib& at, const Photo& photo) {
  const auto camera = at.cameras.find(photo.cameraId);
  if (camera == at.cameras.end()) return 0;
  return photo.medianDepth / camera->focalLength;
}

std::optional<Similarity> estimateAutomaticVertical(const Calib& at, bool verbose) {
  std::vector<HeldPhoto> held;
  for (const Photo& photo : at.photos) {
    const auto camera = at.cameras.find(photo.cameraId);
    const auto pose = at.poses.find(photo.poseId);
    if (camera == at.cameras.end() || pose == at.poses.end()) continue;
    if (pose->transform.rotation.isZero()) continue;
    held.push_back(
        {camera->mounting.rotation * pose->transform.rotation, photoOrientationClass(at, photo)});
  }
  const int n = static_cast<int>(held.size());
  if (n < 2) {
    if (verbose) std::cout << "Insufficient photos to estimate a similarity transformation\n";
    return std::nullopt;
  }

  Rand48& generator = automaticVerticalGenerator();
  double best = 0;
  Vec3 vertical{0, 0, 0};
  for (int trial = 0; trial < 1000; ++trial) {
    const int i = generator.draw(0, n - 1);
    const int j = generator.draw(0, n - 1);
    if (i == j) continue;
    int ki = held[i].orientationClass, kj = held[j].orientationClass;
    // Only this trial uses the drawn class; the held photo stays at 0, so scoring still weighs it
    // by the prior.
    if (ki == 0) ki = drawOrientationClass(generator);
    if (kj == 0) kj = drawOrientationClass(generator);
    const KVT::Matrix_3 mi = held[i].worldToCamera.transposed();
    const KVT::Matrix_3 mj = held[j].worldToCamera.transposed();
    Vec3 v = cross(mi * imageHorizontalAxis(ki), mj * imageHorizontalAxis(kj));
    if (!(dot(v, v) > 0)) continue;
    v = normalized(v);
    const double ai = dot(mi * imageUpDirection(ki), v);
    const double aj = dot(mj * imageUpDirection(kj), v);
    // Both photos must place their up on the same side of the candidate. With -0.9 and -0.8 the
    // product is positive and v is flipped; with 0.9 and -0.8 the pair is dropped.
    if (!(ai * aj > 0)) continue;
    if (ai < 0) v = -1.0 * v;
    double score = 0;
    for (const HeldPhoto& p : held)
      score += verticalAgreementScore(p.worldToCamera * v, p.orientationClass);
    if (score > best) {
      best = score;
      vertical = v;
    }
  }
  if (!(best > 0)) {
    if (verbose) std::cout << "No vertical direction agrees with the photos\n";
    return std::nullopt;
  }

  // The new x axis is horizontal, across the first photo's viewing direction; a photo looking
  // straight along the vertical fixes none, so the next one does, or a world axis.
  Vec3 x{0, 0, 0};
  for (const HeldPhoto& p : held) {
    x = cross(p.worldToCamera.row(2), vertical);
    if (norm(x) > 1e-6) break;
  }
  if (!(norm(x) > 1e-6)) {
    // The axis chosen is at least 30 degrees away from the vertical, so the cross product can't
    // vanish.
    const Vec3 axis = std::abs(vertical[0]) < 0.5 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    x = cross(axis, vertical);
  }
  x = normalized(x);
  const Vec3 y = cross(vertical, x);

  Similarity result;
  result.rotation = KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], vertical[0],
                                            vertical[1], vertical[2]);
  Vec3 sum{0, 0, 0};
  int centres = 0;
  for (const Pose& pose : at.poses) {
    if (pose.transform.rotation.isZero()) continue;
    sum = sum + pose.transform.center;
    ++centres;
  }
  // centres is at least 1, since the held photos have oriented poses among those counted.
  result.center = (1.0 / centres) * sum;
  double footprint = 0;
  for (const Photo& photo : at.photos) {
    const double f = photoPixelFootprint(at, photo);
    if (std::isfinite(f) && f > footprint) footprint = f;
  }
  // Depth 10 at focal length 2500 is a footprint of 0.004, which gives scale 2.5.
  result.scale = footprint > 0 ? 0.01 / footprint : 1;
  if (verbose) std::cout << "A similarity transformation was estimated\n";
  return result;
}

}  // namespace KVT
