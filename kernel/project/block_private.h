#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/matrix3.h"
#include "data/calib.h"

namespace MasterKernel {

class Block;
class Photogroups;
struct ControlPoint;

// What a block keeps of its aerotriangulation beyond its photos: the pairs and tie points of its
// AT file, loaded only when needed, their counts, and the cached geometry values. Copies carry
// the owner pointer; the block that takes a copy sets it back to itself.
class Block_private {
 public:
  using PhotoPairs = std::set<std::pair<std::int32_t, std::int32_t>>;

  explicit Block_private(Block* owner) : owner(owner) {}
  Block_private(const Block_private&) = default;
  Block_private& operator=(const Block_private&) = default;

  // AT results.

  // Loads the sections of the block's AT file that the mask selects; false when the project has
  // no folder yet, the file is absent or unreadable. Logs the time it took.
  bool loadCalibration(KVT::Calib& calib, std::uint32_t mask);
  // Copies poses, depths and intrinsics of the data set into the photos and photogroups: Component
  // 1 for a photo with a usable pose, 0 for the others (whose pose goes when clearPoses is set).
  void applyCalibration(const KVT::Calib& calib, bool clearPoses);
  // Makes sure the pairs and tie points are in memory; no AT file gives empty ones.
  bool loadTiePoints();
  // The counts from the AT file's header; no AT file gives 0 and 0.
  bool readATFileCounts();
  // 0 when it cannot be determined.
  std::uint32_t tiePointCount();
  // Rewrites the AT file with only pairs and tie points when they are marked dirty.
  bool saveATFile();
  // Forgets every cached and loaded value; the dirty mark stays.
  void clearATCache();
  // Drops pairs and measures of photos no longer in the block, then tie points left with fewer
  // than two measures.
  void cleanTiePoints();
  const std::optional<PhotoPairs>& pairs() const { return pairs_; }
  // Brings the folder of a version "1.0" block (the project folder joined with the block's Id)
  // into the block's folder and takes its AT result: keypoints into the project's keypoint cache,
  // "AT.cfg" into "v1", image pyramids renamed, poses, depths and control points. False, when the
  // folder cannot be moved or its AT file cannot be read (see at_results_v1.cpp).
  bool migrateV1AT();
  const std::optional<std::vector<KVT::CalibPoint>>& tiePoints() const { return tiePoints_; }

  // Geometry.

  // Ground size of a pixel over the block's photos; 0, 0, 0 (nothing cached) when no photo
  // yields one.
  void resolutions(double& min, double& median, double& max);
  // The mean of the pose centres (or else of the control points) in degrees with five decimals;
  // false when there is neither.
  bool defaultENUOrigin(double& latitude, double& longitude);
  // The point's position in earth-centred coordinates; unchanged for a local, unknown or
  // earth-centred system, or one that cannot be converted.
  KVT::Vec3 controlPointToECEF(const ControlPoint& point) const;

  // AT data set.

  // Leading number, cameras, photos and poses of the block's photogroups.
  void photogroupsToCalib(const Photogroups& photogroups, KVT::Calib& calib,
                          bool onlyMainComponent) const;
  // Replaces the control-point section; measures only of photos already in the data set.
  void controlPointsToCalib(const std::vector<ControlPoint>& points, KVT::Calib& calib) const;
  // The whole data set; false (and an empty data set) when the tie points cannot be loaded.
  bool atData(KVT::Calib& calib, bool onlyMainComponent);
  // Replaces the block's control points by those of the data set, in earth-centred coordinates
  // when every point lies between -1000 and 10000 m of ellipsoidal height, else in a local frame.
  void setATData(const KVT::Calib& calib);

  Block* owner;
  std::optional<double> minRes;
  std::optional<double> medRes;
  std::optional<double> maxRes;
  std::optional<std::pair<double, double>> enuOrigin;  // latitude, longitude in degrees
  bool atFileDirty = false;

 private:
  std::optional<PhotoPairs> pairs_;
  std::optional<std::vector<KVT::CalibPoint>> tiePoints_;
  std::optional<std::uint32_t> tiePointCount_;
  std::optional<std::uint32_t> pairCount_;
};

}  // namespace MasterKernel
