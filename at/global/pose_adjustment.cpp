/*
 * Prunes the component in place, reports its state before the adjustment, then optimises rotations
 * and centres; the order matters, since the printed errors and the adjustment must both see the
 * pruned AT.
 */
#include "at/global/pose_adjustment.h"

#include <iostream>

#include "at/base/calib_pruning.h"
#include "at/base/reprojection.h"
#include "at/orientation/bundle_adjustment.h"
#include "data/calib.h"

namespace KVT {

int adjustPrunedPoses(Calib& at, double inlierThreshold, int maxIterations) {
  pruneIteratively(at, 5);
  at.printSummary(std::cout, Calib::kAllSections);
  std::cout << "Reprojection errors before BA: " << std::endl;
  printReprojectionErrors(at, nullptr);
  BundleAdjustmentOptions options;
  options.optimizeRotation = true;
  options.optimizeCenter = true;
  options.inlierThreshold = inlierThreshold;
  return runBundleAdjustment(0, at, options, maxIterations, true);
}

}  // namespace KVT
