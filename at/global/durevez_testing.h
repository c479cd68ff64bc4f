#pragma once

// Comparisons of oriented ATs with their truth, and ATs moved into other frames, for the tests of
// the orientation tool's components.

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "at/global/component_testing.h"
#include "at/global/rotation_averaging_testing.h"
#include "data/calib.h"
#include "testing/synthetic_block.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

// Errors of the poses of an AT against the poses of the truth with the same ids: centres after the
// similarity that maps the estimated centres best onto the true ones, rotations after the common
// rotation that aligns them best.
struct PoseErrors {
  std::size_t poses = 0;
  double meanRotation = 0, maxRotation = 0;  // radians
  double centreRms = 0, maxCentre = 0;       // units of the truth
};

inline PoseErrors poseErrors(const KVT::Calib& estimate, const KVT::Calib& truth) {
  std::vector<KVT::Vec3> from, to;
  for (const KVT::Pose& pose : estimate.poses) {
    from.push_back(pose.transform.center);
    to.push_back(truth.poses.find(pose.id)->transform.center);
  }
  PoseErrors e;
  e.poses = from.size();
  if (from.size() < 3) return e;
  const Eigen::Matrix4d s = similarityFit(from, to);
  for (std::size_t k = 0; k < from.size(); ++k) {
    const Eigen::Vector4d m = s * Eigen::Vector4d(from[k][0], from[k][1], from[k][2], 1.0);
    const double d = KVT::norm({m[0] - to[k][0], m[1] - to[k][1], m[2] - to[k][2]});
    e.centreRms += d * d / static_cast<double>(from.size());
    e.maxCentre = std::max(e.maxCentre, d);
  }
  e.centreRms = std::sqrt(e.centreRms);
  // The rotation of the world is aligned on the rotations themselves: centres of a flat block
  // fix the tilt about its long axis only as well as their noise over the block's width allows.
  std::vector<KVT::Matrix_3> estimated, expected;
  for (const KVT::Pose& pose : estimate.poses) {
    estimated.push_back(pose.transform.rotation);
    expected.push_back(truth.poses.find(pose.id)->transform.rotation);
  }
  for (const double a : alignedRotationErrors(estimated, expected)) {
    e.meanRotation += a / static_cast<double>(from.size());
    e.maxRotation = std::max(e.maxRotation, a);
  }
  return e;
}

// A similarity of the world: X -> scale q X + t.
struct WorldChange {
  double scale = 1;
  KVT::Matrix_3 q = KVT::Matrix_3::identity();
  KVT::Vec3 t{0, 0, 0};

  KVT::Vec3 apply(const KVT::Vec3& x) const {
    const KVT::Vec3 y = q * x;
    return {scale * y[0] + t[0], scale * y[1] + t[1], scale * y[2] + t[2]};
  }
  // Poses and tie points move with the world.
  void move(KVT::Calib& at) const {
    for (KVT::Pose& pose : at.poses) {
      pose.transform.center = apply(pose.transform.center);
      pose.transform.rotation = pose.transform.rotation * q.transposed();
    }
    for (KVT::CalibPoint& point : at.tiePoints) point.position = apply(point.position);
  }
};

inline WorldChange randomWorldChange(std::mt19937& generator) {
  std::uniform_real_distribution<double> scale(0.2, 5.0), offset(-1000.0, 1000.0);
  WorldChange c;
  c.scale = scale(generator);
  c.q = randomRotation(generator);
  c.t = {offset(generator), offset(generator), offset(generator)};
  return c;
}

// Turns the pixel measures of the points into normalised undistorted ones through their photos'
// cameras, as the orientation tool's tracks hold them.
inline void measuresToNormalised(const KVT::Calib& at, std::vector<KVT::CalibPoint>& points) {
  for (KVT::CalibPoint& point : points) {
    for (KVT::ImageMeasure& m : point.measures) {
      const KVT::Camera& camera = *at.cameras.find(at.photos.find(m.photoId)->cameraId);
      const KVT::Vec2 n = camera.undistortNormalized(camera.pixelToNormalized({m.x, m.y}));
      m.x = n[0];
      m.y = n[1];
    }
  }
}

// The AT reduced to the photos of the ids, with their poses and cameras (tie points dropped).
inline KVT::Calib subBlock(const KVT::Calib& at, const std::set<std::int32_t>& photoIds) {
  KVT::Calib sub = at;
  sub.tiePoints.clear();
  sub.controlPoints.clear();
  sub.photos.keepIds(photoIds);
  std::set<std::int32_t> poses, cameras;
  for (const KVT::Photo& photo : sub.photos) {
    poses.insert(photo.poseId);
    cameras.insert(photo.cameraId);
  }
  sub.poses.keepIds(poses);
  sub.cameras.keepIds(cameras);
  sub.removePairsOfMissingPhotos();
  return sub;
}

// The synthetic blocks of the orientation tool's benchmarks: about `photos` photos in strips of
// about four times as many photos as strips, 60 tie points per photo, 0.3 pixel noise.
inline SyntheticBlockOptions benchmarkBlockOptions(int photos) {
  SyntheticBlockOptions options;
  options.strips = std::max(2, static_cast<int>(std::lround(std::sqrt(photos / 4.0))));
  options.photosPerStrip = std::max(3, photos / options.strips);
  options.tiePoints = 60 * options.strips * options.photosPerStrip;
  options.pixelNoise = 0.3;
  return options;
}

}  // namespace lvx::testing
