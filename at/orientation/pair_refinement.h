#pragma once

// Refinement of the relative pose of a photo pair by a small bundle adjustment of its two poses
// and triangulated matches, and the estimation of a photo triplet from two pair poses brought to
// one scale and refined together. Positions are the keypoints' normalised undistorted coordinates
// and the adjustments use an ideal camera (focal length 1, principal point 0, no distortion).
// Poses follow the relative pose convention: the first photo is the origin with the identity
// rotation, and the pose (R, c) of another photo maps x to R (x - c).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "at/base/keypoint_match.h"
#include "at/orientation/relative_pose_ransac.h"
#include "core/rigid_transform.h"

namespace KVT {

// cos(1 degree): viewing rays closer than this are not triangulated.
extern const double minRayAngleCosine;

// One keypoint in each photo of a triplet, in ascending photo order.
struct TripleMatch {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t third = 0;

  bool operator==(const TripleMatch& o) const {
    return first == o.first && second == o.second && third == o.third;
  }
};

// The record of one photo triplet: the three photos' keypoint positions (which must outlive it),
// their inlier distances and the least number of triple matches a triplet needs.
struct TripletPoseEstimator {
  const std::vector<KVT::Vec2>* keypoints1 = nullptr;
  const std::vector<KVT::Vec2>* keypoints2 = nullptr;
  const std::vector<KVT::Vec2>* keypoints3 = nullptr;
  double threshold1 = 0;
  double threshold2 = 0;
  double threshold3 = 0;
  double squaredThreshold1 = 0;
  double squaredThreshold2 = 0;
  double squaredThreshold3 = 0;
  std::uint64_t minTripleMatches = 0;
};

// Poses of the second and the third photo relative to the first.
using TripletHypothesis = std::pair<KVT::RigidTransform, KVT::RigidTransform>;

struct TripletEstimate {
  KVT::RigidTransform pose2;  // second photo relative to the first
  KVT::RigidTransform pose3;  // third photo relative to the first
  std::vector<TripleMatch> inliers;
};

// The image of X through the 3x4 matrix P (column by column), and with its depth.
KVT::Vec2 projectWithMatrix(const std::array<double, 12>& p, const KVT::Vec3& x);
KVT::Vec2 projectWithMatrixDepth(const std::array<double, 12>& p, const KVT::Vec3& x,
                                 double& depth);

// The pose of the pair refined from its matches (normally the inliers of the RANSAC pose at twice
// the thresholds): points triangulated (or far along both rays when they are within 1 degree),
// kept in front of both cameras, then adjusted with the robust loss at the geometric mean of the
// pair's thresholds, the rotation held when `optimizeRotation` is false; a solution with most
// points behind both cameras is mirrored. Nothing when no point lies in front of both cameras or
// the adjustment fails ("Error: failed to optimize pose of pair with BA" on the error stream).
std::optional<KVT::RigidTransform> estimatePairPose(const RelativePoseRansac& estimator,
                                                    const KVT::RigidTransform& pose,
                                                    const std::vector<KeypointMatch>& matches,
                                                    bool optimizeRotation);

// The hypothesis of a triplet from the poses P and Q of its two other photos relative to the
// photo at `centre` (0, 1 or 2): the longer of the two baselines is shortened to the scale of the
// other by the median ratio of the depths that the triple matches triangulate to in the centre
// photo, then both poses are expressed relative to the first photo. Nothing when fewer than
// minTripleMatches ratios exist. Poses with a zero centre are not rescaled.
std::optional<TripletHypothesis> buildTripletHypothesis(const TripletPoseEstimator& estimator,
                                                        int centre, KVT::RigidTransform p,
                                                        KVT::RigidTransform q,
                                                        const std::vector<TripleMatch>& matches);

// The triplet refined from a hypothesis: triple matches and the unused pair matches that fit it
// within `gate` times the thresholds, adjusted together; the triple matches that fit the
// adjusted poses within the thresholds are its inliers. A result only when they outnumber
// `best`, which is then raised to their number ("Error: failed to optimize pose of triplet with
// BA" on the error stream when the adjustment fails).
std::optional<TripletEstimate> estimateTripletPose(const TripletPoseEstimator& estimator,
                                                   const TripletHypothesis& hypothesis,
                                                   const std::vector<KeypointMatch>& matches12,
                                                   const std::vector<KeypointMatch>& matches13,
                                                   const std::vector<KeypointMatch>& matches23,
                                                   const std::vector<TripleMatch>& triples,
                                                   std::uint64_t& best, double gate);

}  // namespace KVT
