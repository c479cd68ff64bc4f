#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "at/base/photo_triplets.h"
#include "at/global/keypoint_tables.h"
#include "at/global/relative_pose_table.h"
#include "at/orientation/pair_refinement.h"
#include "core/rigid_transform.h"
#include "data/calib.h"

namespace KVT {

// Camera centres of a component whose poses carry global rotations: the pairs' baseline
// directions are estimated again under those rotations, photo triplets fix the ratios of their
// baseline lengths, one scale per pair is solved from the ratios and the centres from the scaled
// baselines, both by sparse least squares. The global rotation of photo k is G_k = M_k P_k (camera
// mounting rotation times pose rotation).

// Two photo pairs of one triplet: (first pair, second pair).
using PairOfPairs = std::array<std::int32_t, 4>;

// Length of the second pair's baseline over the first's, and the triplet's weight.
struct ScaleRatio {
  double ratio = 1e-6;
  double weight = 0.0;
};

// World-frame baseline from the first photo's camera centre towards the second's, in the scale of
// the triplet that gave it, with that triplet's weight.
struct Baseline {
  KVT::Vec3 offset{0.0, 0.0, 0.0};
  double weight = 0.0;
};

// The relative poses and matches of the pairs whose two photos have a pose in the AT.
RelativePoseTable restrictRelativePoses(const KVT::Calib& at, const RelativePoseTable& table);
MatchTable restrictMatches(const KVT::Calib& at, const MatchTable& table);

// The triple matches of a triplet gathered from its three pairs' matches (ascending, distinct):
// (a, b) of (i0, i1) extended by (a, c) of (i0, i2), (a, b) of (i0, i1) extended through (b, c)
// of (i1, i2), and (a, c) of (i0, i2) extended through (b, c) of (i1, i2); the first match of a
// repeated keypoint wins in the first two lookups, the last in the third.
std::vector<TripleMatch> collectTripleMatches(const MatchTable& matches,
                                              const KVT::PhotoTriplet& triplet);

// A pair's matches with the lookups of collectTripleMatches, built once for all the triplets
// that share the pair: by first keypoint (ascending, the first match of a repeated keypoint) and
// by second keypoint (ascending, the last match of a repeated keypoint).
struct PairMatchLookup {
  const std::vector<KeypointMatch>* matches = nullptr;
  std::vector<KeypointMatch> byFirst;
  std::vector<KeypointMatch> bySecond;
};
PairMatchLookup makePairMatchLookup(const std::vector<KeypointMatch>& matches);

// collectTripleMatches from the lookups of the pairs (i0, i1), (i0, i2) and (i1, i2); a missing
// pair is null.
std::vector<TripleMatch> collectTripleMatches(const PairMatchLookup* m01,
                                              const PairMatchLookup* m02,
                                              const PairMatchLookup* m12);

// b / a clamped to [1e-6, 1e6]; 1e6 when a is 0, 1e-6 when b is 0.
ScaleRatio makeScaleRatio(double a, double b, double weight);

// The mean of the two world-frame estimates of C_b - C_a from a relative pose T of the pair (a, b)
// and the global rotations: 0.5 (Ga^T c_T + Gb^T R_T c_T).
KVT::Vec3 worldBaseline(const KVT::RigidTransform& t, const KVT::Matrix_3& ga,
                        const KVT::Matrix_3& gb);

// Drop the entries naming a photo id that is not a kept pose id.
void pruneScaleRatios(std::map<PairOfPairs, ScaleRatio>& scaleRatios,
                      const KVT::IndexedVector<KVT::Pose>& keptPoses);
void pruneBaselines(std::map<PhotoPair, Baseline>& baselines,
                    const KVT::IndexedVector<KVT::Pose>& keptPoses);

class GlobalTranslationEstimator {
 public:
  // The component's relative poses (not owned); rewritten by reestimatePairPoses.
  RelativePoseTable* relativePoses = nullptr;
  std::map<KVT::PhotoTriplet, std::vector<TripleMatch>> tripletMatches;
  std::map<PairOfPairs, ScaleRatio> scaleRatios;
  std::map<PhotoPair, Baseline> baselines;

  // For every photo pair of the AT, a relative pose with the rotation G_j G_i^T and a baseline
  // direction estimated from the pair's matches, whose list is cut to the pose's inliers (emptied
  // when the pair fails). Parallel over the pairs.
  void reestimatePairPoses(const KVT::Calib& at, const KeypointTable& keypoints,
                           MatchTable& matches, double thresholdRatio, int minMatches,
                           bool largeDistortion);
  // Every triplet of two re-estimated pairs sharing a photo, estimated from its triple matches:
  // scale ratios, world baselines and inlier triple matches of the successful ones. Parallel over
  // the triplets, with a progress display on the standard output.
  void estimateTriplets(const KVT::Calib& at, const KeypointTable& keypoints,
                        const MatchTable& matches, double thresholdRatio,
                        std::uint64_t minTripleMatches);
  // Re-estimates pairs and triplets, keeps the largest set of photos whose successful triplets
  // are connected through shared pairs (the AT's other pairs go into `removedPairs`; its poses and
  // pairs are cut down to that set), solves the pair scales and the centres of every pose. False,
  // with the AT emptied, when fewer than 3 poses remain or a solve fails.
  bool estimateCentres(KVT::Calib& at, const KeypointTable& keypoints, MatchTable& matches,
                       double thresholdRatio, int minPairMatches, bool largeDistortion,
                       std::set<PhotoPair>& removedPairs);
  // The part of estimateCentres after the re-estimation: keeps the largest set of photos whose
  // triplets (the keys of scaleRatios) are connected through shared pairs, prunes the tables to
  // it, solves the scales and the centres. Same result and effects as estimateCentres.
  bool placeCentres(KVT::Calib& at, std::set<PhotoPair>& removedPairs);
  // Rescales every non-zero baseline to exp(x - max x) from the log-scales x solved from the
  // ratios, and empties scaleRatios. False (nothing changed) when the solve fails.
  bool solvePairScales();
  // The centres of all poses from the baselines, the first pose of the AT at the origin, and
  // empties baselines. False (nothing changed) when the solve fails.
  bool solveCentres(KVT::Calib& at);
};

}  // namespace KVT
