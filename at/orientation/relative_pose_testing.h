#pragma once

// Synthetic photo pairs with known relative pose, and angle measures, for the tests of the
// relative orientation.

#include <cmath>
#include <random>
#include <vector>

#include "at/base/keypoint_match.h"
#include "at/orientation/nearest_rotation.h"
#include "at/orientation/relative_pose_ransac.h"
#include "core/rigid_transform.h"
#include "data/camera.h"
#include "testing/ground_truth.h"
#include "testing/rotations.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

using KVT::operator*;
using KVT::operator+;
using KVT::operator-;

// Angle in radians of the rotation between a and b, accurate at small angles:
// |a - b|_F = 2 sqrt(2) sin(angle / 2).
inline double rotationAngle(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  double sum = 0;
  for (int i = 0; i < 9; ++i) sum += std::pow(a.elements()[i] - b.elements()[i], 2);
  return 2 * std::asin(std::min(1.0, std::sqrt(sum) / (2 * std::sqrt(2.0))));
}

// Angle in radians between two directions, accurate at small angles.
inline double angleBetween(const KVT::Vec3& a, const KVT::Vec3& b) {
  return std::atan2(KVT::norm(KVT::cross(a, b)), KVT::dot(a, b));
}

// The essential matrix [t]x R of a relative pose, t = -R c.
inline KVT::Matrix_3 essentialOf(const KVT::RigidTransform& pose) {
  const KVT::Vec3 t = -1.0 * (pose.rotation * pose.center);
  const KVT::Matrix_3 tx = KVT::Matrix_3::fromRows(0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0);
  return tx * pose.rotation;
}

// The rotation of a camera at `centre` whose optical axis points at `target`, turned by `roll`
// about that axis (rows: the camera axes in the frame of the first camera).
inline KVT::Matrix_3 lookAt(const KVT::Vec3& centre, const KVT::Vec3& target, double roll) {
  const KVT::Vec3 d = target - centre;
  const KVT::Vec3 z = (1.0 / KVT::norm(d)) * d;
  KVT::Vec3 x = KVT::cross({0, 1, 0}, z);
  if (KVT::norm(x) < 1e-9) x = KVT::cross({1, 0, 0}, z);
  x = (1.0 / KVT::norm(x)) * x;
  const KVT::Vec3 y = KVT::cross(z, x);
  const KVT::Matrix_3 base =
      KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  return rotationAbout({0, 0, 1}, roll) * base;
}

struct SyntheticPair {
  KVT::RigidTransform pose;  // second camera relative to the first
  std::vector<KVT::Vec3> points;
  std::vector<PointCorrespondence> correspondences;
};

inline PointCorrespondence correspondenceOf(const KVT::RigidTransform& pose, const KVT::Vec3& x) {
  const KVT::Vec3 p2 = pose(x);
  return {x[0] / x[2], x[1] / x[2], p2[0] / p2[2], p2[1] / p2[2]};
}

// n points seen by both cameras: the first camera at the origin looking along z, the scene at a
// distance `scale` spread over a half field of view `halfFov` (radians) and a depth of +-30 %; the
// second camera 0.1 to 0.5 scene distances away, looking at the scene centre with a random roll.
inline SyntheticPair makeSyntheticPair(std::mt19937& rng, int n, double scale, double halfFov) {
  std::uniform_real_distribution<double> uni(-1, 1);
  SyntheticPair pair;
  const KVT::Vec3 target{0, 0, scale};
  for (;;) {
    KVT::Vec3 dir{uni(rng), uni(rng), uni(rng)};
    if (KVT::norm(dir) < 0.1) continue;
    const double baseline = scale * (0.3 + 0.2 * uni(rng));
    const KVT::Vec3 c = (baseline / KVT::norm(dir)) * dir;
    if (c[2] > 0.5 * scale) continue;  // keep the scene in front of the second camera
    pair.pose = {lookAt(c, target, M_PI * uni(rng)), c};
    break;
  }
  const double spread = std::tan(halfFov);
  while (static_cast<int>(pair.points.size()) < n) {
    const double depth = scale * (1 + 0.3 * uni(rng));
    const KVT::Vec3 x{depth * spread * uni(rng), depth * spread * uni(rng), depth};
    if (pair.pose(x)[2] <= 0) continue;
    pair.points.push_back(x);
    pair.correspondences.push_back(correspondenceOf(pair.pose, x));
  }
  return pair;
}

// The keypoints of two photos and their matches: keypoint i of each photo is the i-th
// correspondence, and match i pairs them.
struct MatchedPair {
  std::vector<KVT::Vec2> keypoints1;
  std::vector<KVT::Vec2> keypoints2;
  std::vector<KeypointMatch> matches;
};

inline MatchedPair matchedPair(const std::vector<PointCorrespondence>& cs) {
  MatchedPair pair;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    pair.keypoints1.push_back({cs[i].x1, cs[i].y1});
    pair.keypoints2.push_back({cs[i].x2, cs[i].y2});
    pair.matches.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)});
  }
  return pair;
}

// A record over the pair with the same inlier distance in both photos, the given image areas
// and minimum counts.
inline RelativePoseRansac recordFor(const MatchedPair& pair, double threshold,
                                    std::uint64_t minPoseInliers, std::uint64_t minModelInliers,
                                    double imageArea = 1.0) {
  RelativePoseRansac r;
  r.keypoints1 = &pair.keypoints1;
  r.keypoints2 = &pair.keypoints2;
  r.imageArea1 = r.imageArea2 = imageArea;
  r.threshold1 = r.threshold2 = threshold;
  r.squaredThreshold1 = r.squaredThreshold2 = threshold * threshold;
  r.minPoseInliers = minPoseInliers;
  r.minModelInliers = minModelInliers;
  return r;
}

// World to camera rotation of a survey, orthonormalised (the files carry six digits).
inline KVT::Matrix_3 surveyedRotation(const SurveyedCamera& s) {
  return nearestRotationMatrix(KVT::Matrix_3::fromColumns(s.R[0], s.R[1], s.R[2]));
}

// Replaces the survey's rotation by its orthonormalised one, so that exact data made from it has
// an exact relative pose.
inline void orthonormalize(SurveyedCamera& s) {
  const KVT::Matrix_3 r = surveyedRotation(s);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) s.R[row][col] = r(col, row);
}

// Photo b's camera relative to photo a's.
inline KVT::RigidTransform surveyedRelativePose(const SurveyedCamera& a, const SurveyedCamera& b) {
  const KVT::Matrix_3 ra = surveyedRotation(a), rb = surveyedRotation(b);
  return {rb * ra.transposed(), ra * KVT::Vec3{b.C[0] - a.C[0], b.C[1] - a.C[1], b.C[2] - a.C[2]}};
}

// Up to `count` matches of points back-projected from random pixels of photo a at 8 to 20 m and
// seen by photo b, in normalised coordinates, with Gaussian pixel noise and a share of outliers
// (second position anywhere in photo b). Fewer when photo b sees too few of them.
inline MatchedPair surveyedMatches(const SurveyedCamera& a, const SurveyedCamera& b,
                                   const KVT::CameraIntrinsics& ca, const KVT::CameraIntrinsics& cb,
                                   int count, double noise, double outlierShare,
                                   std::mt19937& rng) {
  std::uniform_real_distribution<double> ua(0, a.width), va(0, a.height), depth(8, 20);
  std::uniform_real_distribution<double> ub(0, b.width), vb(0, b.height);
  std::normal_distribution<double> g(0, noise > 0 ? noise : 1);
  const auto noisy = [&] { return noise > 0 ? g(rng) : 0.0; };
  std::bernoulli_distribution outlier(outlierShare);
  MatchedPair c;
  for (int attempt = 0; attempt < 100 * count && static_cast<int>(c.matches.size()) < count;
       ++attempt) {
    const double u = ua(rng), v = va(rng);
    const auto x = surveyedBackProjection(a, u, v, depth(rng));
    const auto p = surveyedProjection(b, x);
    if (!insideSurveyedPhoto(b, p)) continue;
    KVT::Vec2 second{p.u + noisy(), p.v + noisy()};
    if (outlier(rng)) second = {ub(rng), vb(rng)};
    const auto index = static_cast<std::uint32_t>(c.matches.size());
    c.keypoints1.push_back(ca.pixelToNormalized({u + noisy(), v + noisy()}));
    c.keypoints2.push_back(cb.pixelToNormalized(second));
    c.matches.push_back({index, index});
  }
  return c;
}

}  // namespace lvx::testing
