#pragma once

// The keypoints and matches of a synthetic block as the orientation tool holds them after its
// pairwise stage, built straight from the block's measures: photo p's keypoint k is its measure
// with keypoint index k, in normalised undistorted coordinates; each pair's matches are the tie
// points both photos see.

#include <Eigen/Geometry>

#include <algorithm>
#include <map>
#include <vector>

#include "at/global/keypoint_tables.h"
#include "data/calib.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

struct ComponentTables {
  KeypointTable keypoints;
  MatchTable matches;
};

inline ComponentTables componentTables(const KVT::Calib& at) {
  ComponentTables t;
  for (const KVT::Photo& photo : at.photos) t.keypoints[photo.id];
  for (const KVT::CalibPoint& point : at.tiePoints) {
    for (const KVT::ImageMeasure& m : point.measures) {
      const KVT::Camera& camera = *at.cameras.find(at.photos.find(m.photoId)->cameraId);
      std::vector<KVT::Vec2>& positions = t.keypoints[m.photoId].positions;
      if (positions.size() <= static_cast<size_t>(m.keypointIndex)) {
        positions.resize(static_cast<size_t>(m.keypointIndex) + 1);
      }
      positions[static_cast<size_t>(m.keypointIndex)] =
          camera.undistortNormalized(camera.pixelToNormalized({m.x, m.y}));
    }
  }
  for (const KVT::CalibPoint& point : at.tiePoints) {
    for (const KVT::ImageMeasure& a : point.measures) {
      for (const KVT::ImageMeasure& b : point.measures) {
        if (a.photoId < b.photoId && at.pairs.count({a.photoId, b.photoId})) {
          t.matches[{a.photoId, b.photoId}].push_back(
              {static_cast<std::uint32_t>(a.keypointIndex),
               static_cast<std::uint32_t>(b.keypointIndex)});
        }
      }
    }
  }
  for (auto& entry : t.matches) std::sort(entry.second.begin(), entry.second.end());
  for (const auto& pair : at.pairs) t.matches[pair];
  return t;
}

// The similarity (scale, rotation, translation) that maps `from` onto `to` best in the least
// squares sense, by Eigen's closed form.
inline Eigen::Matrix4d similarityFit(const std::vector<KVT::Vec3>& from,
                                     const std::vector<KVT::Vec3>& to) {
  Eigen::Matrix3Xd a(3, from.size()), b(3, to.size());
  for (size_t i = 0; i < from.size(); ++i) {
    a.col(static_cast<int>(i)) << from[i][0], from[i][1], from[i][2];
    b.col(static_cast<int>(i)) << to[i][0], to[i][1], to[i][2];
  }
  return Eigen::umeyama(a, b, true);
}

// Pose centres of the AT, by pose id.
inline std::map<std::int32_t, KVT::Vec3> centresById(const KVT::Calib& at) {
  std::map<std::int32_t, KVT::Vec3> c;
  for (const KVT::Pose& pose : at.poses) c[pose.id] = pose.transform.center;
  return c;
}

}  // namespace lvx::testing
