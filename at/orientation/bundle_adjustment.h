#pragma once

// The bundle adjustment of the AT worker: one nonlinear least-squares problem (Ceres) over the
// poses, cameras and points, with a reprojection residual per image measure, a robust loss on
// tie points and control points held fixed. Two entry points: a whole AT, or a few poses and
// points held in lists. Poses map a world point X to R (X - c); image positions are in the units
// of the cameras (pixels for an AT).
//
// Results: the number of solver iterations (0 or more) when the data were adjusted; -1 when the
// adjustment was refused (the reason on the standard output, "Error: ..."); -2 when the solver
// found no usable solution ("Ceres error: " and its message on the error stream when verbose).
// The data change only for a result of 0 or more.

#include <cstddef>
#include <vector>

#include "core/rigid_transform.h"
#include "data/calib.h"

namespace KVT {

struct BundleAdjustmentOptions {
  bool optimizeRotation = true;      // false: every pose rotation is held constant
  bool optimizeCenter = true;        // false: every pose centre is held constant
  bool optimizeSubRotation = false;  // not available: the adjustment is refused
  bool optimizeSubCenter = false;    // not available: the adjustment is refused
  bool optimizeFocal = false;
  bool optimizePrincipal = false;
  bool optimizeRadial = false;      // K1, K2, K3
  bool optimizeTangential = false;  // P1, P2
  // 0: none; otherwise every pose centre stays within this distance of where it started.
  double centerBound = 0;
  // 0: plain squared residuals; otherwise the arctangent loss of scale (1.5 inlierThreshold)^2
  // on tie point residuals, in image units.
  double inlierThreshold = 0;
  // 0: 1e-8.
  double parameterTolerance = 0;
  // 0: the solver's own criteria end the solve. Otherwise, with an inlierThreshold, the solve also
  // ends after that many successful steps in a row that leave every tie point on the same side of
  // the threshold (a point is out when one of its measures is off by more): for a pass that only
  // tells the points to erase.
  int settledSteps = 0;
};

// One image observation of runPoseBundleAdjustment: its position and what it observes.
struct PoseObservation {
  KVT::Vec2 position{0, 0};
  int pose = 0;    // index into the poses
  int point = 0;   // index into the points
  int camera = 0;  // index into the cameras
};

// Adjusts the AT's poses, cameras (as the options allow) and tie points against its tie and
// control points with optimizer 0 (the only one: "Unknown bundle optimizer" and -1 otherwise).
// `iterations` / 2 bounds the solver's iterations. An AT without tie and control points gives 0
// at once. Refused (-1): a camera with a mounting transform other than the identity, indirect
// distortion, a skew or aspect ratio other than exactly 0 and 1, a focal length that is not
// positive and finite; sub-pose flags; a measure whose photo, camera or pose is missing;
// non-finite numbers among the values to adjust.
int runBundleAdjustment(int optimizer, KVT::Calib& at, const BundleAdjustmentOptions& options,
                        int iterations, bool verbose);

// The same for poses, points and cameras held in lists; every point is a tie point. Observations
// whose indices lie outside the lists are refused (-1).
int runPoseBundleAdjustment(int optimizer, std::vector<KVT::RigidTransform>& poses,
                            std::vector<KVT::Vec3>& points, std::vector<KVT::Camera>& cameras,
                            const std::vector<PoseObservation>& observations,
                            const BundleAdjustmentOptions& options, int iterations, bool verbose);

// Optimizer 0 of the two entry points.
int adjustWithCeres(KVT::Calib& at, const BundleAdjustmentOptions& options, int iterations,
                    bool verbose);
int adjustPosesWithCeres(std::vector<KVT::RigidTransform>& poses, std::vector<KVT::Vec3>& points,
                         std::vector<KVT::Camera>& cameras,
                         const std::vector<PoseObservation>& observations,
                         const BundleAdjustmentOptions& options, int iterations, bool verbose);

// The angle-axis vector (unit axis times the angle in radians) of a rotation matrix, and back,
// as the adjustment packs and unpacks pose rotations.
KVT::Vec3 rotationToAngleAxis(const KVT::Matrix_3& rotation);
KVT::Matrix_3 angleAxisToRotation(const KVT::Vec3& angleAxis);

// Prints on the standard output "min=<e> ; median=<e> ; max=<e>" (no line end) of the
// reprojection errors in pixels of every measure of the points; all 0 when there is none. With
// `statistics`, stores the three values from position `start` (which must fit).
void printErrorStatistics(const KVT::Calib& at, const std::vector<KVT::CalibPoint>& points,
                          std::size_t start, std::vector<double>* statistics);

// Prints on the standard output "  Tie points: " and their statistics, then "  Control points: "
// and theirs, one line each, for the lists that are not empty. With `statistics`, resizes it to
// six values (tie points min, median, max, then control points), new ones 0.
void printReprojectionErrors(const KVT::Calib& at, std::vector<double>* statistics);

}  // namespace KVT
