#pragma once

// Robust relative orientation of one photo pair from its putative keypoint matches: the estimator
// record with the pair's thresholds, the sample drawing, the inlier tests and the coverage-capped
// score, the transfer-model groups and the competing estimators.
//
// Poses (R, c) give the second camera relative to the first: a point x of the first camera's
// frame maps to R (x - c). Positions are normalised image coordinates with the lens distortion
// removed; thresholds are distances (squared where named so) in those units. Nothing here throws
// or prints; a failure is an empty result.

#include <cstdint>
#include <optional>
#include <vector>

#include "at/base/keypoint_match.h"
#include "core/rigid_transform.h"
#include "data/camera.h"

namespace KVT {

// The matches of one group and the 3x3 transfer model (x2, y2, 1) ~ M (x1, y1, 1) that explains
// them.
struct MatchGroup {
  std::vector<KeypointMatch> matches;
  KVT::Matrix_3 model;
};

// The estimator record of one photo pair, built by makeRelativePoseRansac; it refers to the two
// photos' keypoint positions, which must outlive it and stay unchanged. Each thread uses its own
// record. The running best score of the pair is the caller's: set to 0 before the first
// estimator, passed to every one, it only grows.
struct RelativePoseRansac {
  const std::vector<KVT::Vec2>* keypoints1 = nullptr;
  const std::vector<KVT::Vec2>* keypoints2 = nullptr;
  double imageArea1 = 0;  // image area in normalised units
  double imageArea2 = 0;
  double threshold1 = 0;  // inlier distance in the first photo, normalised
  double threshold2 = 0;
  double squaredThreshold1 = 0;
  double squaredThreshold2 = 0;
  double refitThresholdFactor = 4.0;
  double groupThresholdFactor = 16.0;
  std::uint64_t minModelInliers = 0;
  std::uint64_t minPoseInliers = 0;
  bool largeDistortion = false;

  PointCorrespondence correspondence(const KeypointMatch& m) const {
    const KVT::Vec2& p1 = (*keypoints1)[m.first];
    const KVT::Vec2& p2 = (*keypoints2)[m.second];
    return {p1[0], p1[1], p2[0], p2[1]};
  }

  // Draws k distinct matches with drawRandomSubset (the process-wide generator) and writes their
  // correspondences to `sample` in ascending match order. Throws std::invalid_argument when
  // there are fewer than k matches (the estimators check their sizes first).
  void drawSample(const std::vector<KeypointMatch>& matches, int k,
                  PointCorrespondence* sample) const;

  // --- Inlier tests and score ---

  // Sends each match, in order, to `inliers` or `outliers` (either may be null; each given list
  // is emptied first) by the symmetric epipolar test of `pose` at `factor` times the thresholds.
  void classifyMatches(const KVT::RigidTransform& pose, const std::vector<KeypointMatch>& matches,
                       std::vector<KeypointMatch>* inliers, std::vector<KeypointMatch>* outliers,
                       double factor) const;
  // The same with the transfer test of model m at groupThresholdFactor times the squared
  // thresholds; a model without inverse sends every match to the outliers.
  void classifyMatches3x3(const KVT::Matrix_3& m, const std::vector<KeypointMatch>& matches,
                          std::vector<KeypointMatch>* inliers,
                          std::vector<KeypointMatch>* outliers) const;
  // Scores a candidate pose: its inliers (symmetric test at the plain thresholds), capped at
  // minPoseInliers x coverage / 0.2, coverage being the larger share of an image covered by the
  // convex hull of the inliers. True when that beats `best` (strictly), which is then raised to
  // it. Gives up as soon as the pose cannot beat best or reach minPoseInliers.
  bool scorePose(const KVT::RigidTransform& pose, const std::vector<KeypointMatch>& matches,
                 double& best) const;
  // The same, giving up at once when `best` has reached `ceiling`, the scoreCeiling of matches.
  bool scorePose(const KVT::RigidTransform& pose, const std::vector<KeypointMatch>& matches,
                 double& best, double ceiling) const;
  // The most any pose can score on the matches: their number, capped at minPoseInliers x the
  // coverage of all of them / 0.2 (the inliers of a pose cover no more than all the matches).
  double scoreCeiling(const std::vector<KeypointMatch>& matches) const;

  // --- Transfer models ---

  // Splits `matches` (emptied) into groups, each explained by one affine transform or homography
  // found on the matches that earlier groups did not take, until no model with minModelInliers
  // inliers is left; the rest is dropped. Appends the groups in the order found.
  void extractModelsSequentially(std::vector<KeypointMatch>& matches,
                                 std::vector<MatchGroup>& groups) const;
  // The best affine (inliers counted at refitThresholdFactor times the thresholds) or homography
  // model of the matches, the affine one on a tie; nothing unless one has minModelInliers
  // inliers, or with fewer than three matches.
  std::optional<KVT::Matrix_3> estimateTransferModel(
      const std::vector<KeypointMatch>& matches) const;
  // True when the model has more transfer inliers at `factor` times the thresholds than `best`
  // (or no outlier at all), `best` then being set to their number.
  bool countTransferInliers(const KVT::Matrix_3& model, const std::vector<KeypointMatch>& matches,
                            std::uint64_t& best, double factor) const;
  // The model fitted to at most 100 of its inliers chosen at random (a per-thread generator with
  // a fixed seed).
  std::optional<KVT::Matrix_3> refitTransferModel(const KVT::Matrix_3& model,
                                                  const std::vector<KeypointMatch>& matches,
                                                  bool affine) const;

  // --- Estimators ---
  // Each returns the best candidate of its iterations that beat `best`, or nothing; too few
  // matches for its sample give nothing at once, without drawing.

  // 145 samples of five matches of s, by the five-point solver, scored on m.
  std::optional<KVT::RigidTransform> estimateFivePoint(const std::vector<KeypointMatch>& s,
                                                       const std::vector<KeypointMatch>& m,
                                                       double& best) const;
  // 587 samples of three matches of g and two of b.
  std::optional<KVT::RigidTransform> estimateFivePointTwoSets(const MatchGroup& g,
                                                              const std::vector<KeypointMatch>& b,
                                                              const std::vector<KeypointMatch>& m,
                                                              double& best) const;
  // 71 samples of two matches of s, by the two-point solver under the rotation r.
  std::optional<KVT::RigidTransform> estimateTwoPoint(const KVT::Matrix_3& r,
                                                      const std::vector<KeypointMatch>& s,
                                                      const std::vector<KeypointMatch>& m,
                                                      double& best) const;
  // 1176 samples of four matches of g, by the homography fit and its decomposition.
  std::optional<KVT::RigidTransform> estimateFourPoint(const MatchGroup& g,
                                                       const std::vector<KeypointMatch>& m,
                                                       double& best) const;
  // Scores the pure rotation (r, zero centre).
  std::optional<KVT::RigidTransform> scoreKnownRotation(const KVT::Matrix_3& r,
                                                        const std::vector<KeypointMatch>& m,
                                                        double& best) const;

  // The estimators in the order of the pairwise stage, before any refinement: the groups of
  // extractModelsSequentially (on a copy of the matches) each through estimateFourPoint; then
  // estimateFivePoint on all matches when there is no group, else estimateFivePointTwoSets on the
  // first group and the matches its model does not explain; then, when a pose was found,
  // estimateTwoPoint under its rotation on the matches with parallax (those a pure rotation does
  // not explain). Every estimator is scored on all matches; the last pose returned wins, and
  // `winner` (when given) tells which estimator found it.
  enum class Estimator { kFourPoint, kFivePoint, kFivePointTwoSets, kTwoPoint };
  std::optional<KVT::RigidTransform> estimateCompeting(const std::vector<KeypointMatch>& matches,
                                                       double& best,
                                                       Estimator* winner = nullptr) const;
};

// The record of a pair with `matchCount` matches, its thresholds from the two cameras:
// max(ratio x larger image side, 2) pixels over the focal length, image areas width x height /
// (focal^2 x aspect), minModelInliers = max(nbMatches, trunc(N / 4)) and minPoseInliers =
// max(nbMatches, trunc(N / 2)). Nothing for a camera without a usable image (a focal length or
// aspect ratio that is not positive and finite, an empty image).
std::optional<RelativePoseRansac> makeRelativePoseRansac(const KVT::CameraIntrinsics& camera1,
                                                         const KVT::CameraIntrinsics& camera2,
                                                         const std::vector<KVT::Vec2>& keypoints1,
                                                         const std::vector<KVT::Vec2>& keypoints2,
                                                         std::size_t matchCount, double ratio,
                                                         int nbMatches, bool largeDistortion);

// Whether every match names a keypoint of both photos.
bool matchesFitKeypoints(const std::vector<KeypointMatch>& matches,
                         const std::vector<KVT::Vec2>& keypoints1,
                         const std::vector<KVT::Vec2>& keypoints2);

}  // namespace KVT
