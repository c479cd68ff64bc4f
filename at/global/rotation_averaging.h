#pragma once

#include <set>

#include "at/global/relative_pose_table.h"
#include "core/matrix3.h"
#include "data/calib.h"

namespace KVT {

// Global rotations of a component from the relative poses of its photo pairs. Rotations here are
// the pose rotations P (world directions into the pose frame); a photo's camera rotation is its
// camera's mounting rotation M times P, and the relative rotation R_ij of a pair (i, j) is
// (M_j P_j)(M_i P_i)^T. Poses are indexed by their position in the AT's pose list.

// A relative pose takes part only with a finite rotation and a finite, positive quality; the
// others are skipped as if the pair had none.
bool isUsableRelativePose(const RelativePose& relativePose);

struct RotationAveragingProblem {
  // The component's relative poses (a copy); solve() rewrites their quality and cycleError.
  RelativePoseTable relativePoses;
  // Triplet cycle error, in degrees of rotationAngleMeasure, at which a pair keeps 0.55 of its
  // weight.
  double cycleThreshold = 2.0;

  // Keeps the largest connected part of the pose graph (the AT's poses and photo pairs are cut
  // down to it, the other pairs go into `removedPairs`, which is not cleared), lowers the weight
  // of pairs that close no consistent triplet, averages the rotations and writes them into the
  // poses. False, with the AT emptied in every section, when fewer than 3 poses remain or the
  // averaging fails; the component is then not oriented.
  bool solve(KVT::Calib& at, std::set<PhotoPair>& removedPairs);
};

// The keys of the usable entries of the table, in ascending order.
std::set<PhotoPair> collectRelativePosePairs(const RelativePoseTable& table);

// The poses of the largest connected part of the graph whose edges are the given photo pairs
// (joining the poses of their two photos; pairs naming a photo without pose add nothing), ties
// going to the part with the smallest pose position, into `keptPoses` (emptied first); then
// splitPhotoPairs of the AT's pairs. The AT is not changed.
void keepLargestRotationComponent(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                                  KVT::IndexedVector<KVT::Pose>& keptPoses,
                                  std::set<PhotoPair>& keptPairs,
                                  std::set<PhotoPair>* removedPairs);

// Every pair whose two ids are kept pose ids goes into `keptPairs`, every other one into
// `removedPairs`, for those outputs that are given.
void splitPhotoPairs(const std::set<PhotoPair>& pairs,
                     const KVT::IndexedVector<KVT::Pose>& keptPoses, std::set<PhotoPair>* keptPairs,
                     std::set<PhotoPair>* removedPairs);

// For each pair, the smallest cycle error e of the complete photo triplets it closes (the largest
// finite double when none), and its quality multiplied by 0.1 + 0.9 / (1 + (e / threshold)^2).
// The triplet loop runs in parallel on the current OpenMP team.
void reweightByTripletConsistency(RotationAveragingProblem& problem, double threshold);

// acos(trace(A^T B) / 3) in degrees, 0 and 180 outside [-1, 1]: 0 for equal rotations, about
// 109.47 for rotations half a turn apart.
double rotationAngleMeasure(const KVT::Matrix_3& a, const KVT::Matrix_3& b);

// Rotation averaging of the AT's poses from the problem's usable relative poses: method 2 is the
// spectral estimate refined by weighted Levenberg-Marquardt. On success every pose rotation is
// replaced and the result is true. A failed spectral step leaves the poses unchanged and gives
// false; another method prints "Unknown rotation averaging method: <method>" on the standard output
// and gives false.
bool averageRotations(KVT::Calib& at, const RotationAveragingProblem& problem, int method);

}  // namespace KVT
