/*
 * Refines the poses of an existing AT, and on request its camera parameters, by bundle adjustment.
 * The command line fills an options struct through a table, and the stage then works on a copy of
 * the AT that replaces the caller's only at the end. Tie points pass through an optional draw of a
 * subset, a pruning, and either one adjustment or two with outliers erased in between. Points left
 * out of the subset take no part in the adjustment; they are triangulated afterwards with the
 * adjusted cameras to give an independent error.
 */
#include "at/orientation/adjust_at.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <numeric>
#include <random>
#include <sstream>

#include "at/base/calib_operations.h"
#include "at/base/calib_pruning.h"
#include "at/base/reprojection.h"
#include "at/orientation/adjust_at_internal.h"
#include "at/orientation/bundle_adjustment.h"
#include "core/application.h"
#include "core/tool_frame.h"
#include "data/at_file.h"
#include "data/tool_objects.h"

namespace KVT {

// Shuffles indices instead of points, so `points` keeps its order and each point is copied once.
// `points` must be a different vector from both outputs, because these are cleared before the
// points are read.
void splitAtRandom(const std::vector<KVT::CalibPoint>& points, std::vector<KVT::CalibPoint>& first,
                   std::size_t k, std::vector<KVT::CalibPoint>& second) {
  // The state carries over between calls: the first call in a thread repeats from run to run,
  // while a second call in the same thread continues the sequence and draws a different split.
  thread_local std::mt19937 generator(0);
  const std::size_t n = points.size();
  // Without the clamp, n - c would wrap around for k above n. With it, `first` takes all points
  // and `second` stays empty.
  const std::size_t c = std::min(k, n);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), generator);
  first.clear();
  second.clear();
  first.reserve(c);
  second.reserve(n - c);
  for (std::size_t i = 0; i < n; ++i) (i < c ? first : second).push_back(points[order[i]]);
}

// For m = 799 of 1000 points, k is trunc(399.5) = 399: the 399 best observed points move to the
// front, 399 more are drawn from the other 601, and 202 remain. The subset then holds 798 points,
// one fewer than the odd m.
void drawTiePointSubset(std::vector<KVT::CalibPoint>& points, std::vector<KVT::CalibPoint>& subset,
                        std::uint64_t m, std::vector<KVT::CalibPoint>& remainder) {
  const std::size_t k = std::min<std::size_t>(static_cast<std::uint32_t>(m * 0.5), points.size());
  // Only the first k places end up sorted. The order of the points behind them is unspecified, as
  // is the choice among points with equal numbers of measures at the cut.
  std::partial_sort(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k), points.end(),
                    [](const KVT::CalibPoint& a, const KVT::CalibPoint& b) {
                      return a.measures.size() > b.measures.size();
                    });
  const std::vector<KVT::CalibPoint> rest(points.begin() + static_cast<std::ptrdiff_t>(k),
                                          points.end());
  splitAtRandom(rest, subset, k, remainder);
  // Has to follow the split, which clears `subset` before filling it. The best observed points
  // therefore form the tail of the subset.
  subset.insert(subset.end(), points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k));
}

namespace {

// Successful steps in a row that keep the same tie points within the inlier threshold before the
// first pass ends.
constexpr int kSettledSteps = 5;

// The classic locale keeps the decimal point a dot and adds no digit grouping, whatever the global
// locale is, so that the log stays readable as key and number pairs.
void writeStatisticReal(const std::string& key, double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << key << ' ' << value;
  StatLine line{kStatisticsLevel, 0};
  line << text.str();
  line.endLine();
}

// `errors` must hold at least three values in the order minimum, median, maximum, as
// printReprojectionErrors leaves them.
void writeStatistics(const Calib& at, const std::vector<double>& errors, const char* when) {
  const std::string suffix = std::string("_") + when;
  writeStatistic("photos" + suffix, at.photos.size());
  writeStatistic("tie_points" + suffix, at.tiePoints.size());
  writeStatisticReal("error_min" + suffix, errors[0]);
  writeStatisticReal("error_median" + suffix, errors[1]);
  writeStatisticReal("error_max" + suffix, errors[2]);
}

// Needed before the first adjustment and again after outliers are erased, because dropping tie
// points can leave a photo with too few of them to determine its pose.
void eraseUnstableParts(Calib& at) {
  pruneIteratively(at, 10);
  at.printSummary(std::cout, Calib::kAllSections);
}

}  // namespace

std::optional<OptionRefusal> AdjustATStage::Options::check() const {
  // The range test is negated as a whole so that NaN, for which both comparisons are false, is
  // refused too. The bounds 0 and 1 themselves are accepted.
  if (!(crossValidation >= 0 && crossValidation <= 1))
    return OptionRefusal{"Error: the share of cross-validation tie points must lie between 0 and 1",
                         true};
  return std::nullopt;
}

int AdjustATStage::run(Calib& result, const Options& options) {
  // AdjustAT has already checked its options, but this method is public and can be called with
  // options that never passed through the command line.
  if (const auto refusal = options.check()) return printRefusal(*refusal);
  BundleAdjustmentOptions adjustment;
  adjustment.optimizeRotation = true;
  adjustment.optimizeCenter = true;
  adjustment.optimizeSubRotation = options.optimizeSubRotation;
  adjustment.optimizeSubCenter = options.optimizeSubCenter;
  adjustment.optimizeFocal = options.optimizeFocal;
  adjustment.optimizePrincipal = options.optimizePrincipal;
  adjustment.optimizeRadial = options.optimizeRadial;
  adjustment.optimizeTangential = options.optimizeTangential;
  adjustment.centerBound = 0;
  adjustment.inlierThreshold = options.inlier;
  adjustment.parameterTolerance = 0;
  // Stays alive until the method returns, so that the figures from before and after the adjustment
  // reach the same log.
  std::optional<ScopedStatistics> statistics;
  if (options.reportStat) statistics.emplace("AdjustAT_stat.log");
  // The run works on a copy: a failure leaves the AT as it was.
  Calib at = result;

  std::vector<CalibPoint> crossValidationPoints;
  const std::uint64_t n = at.tiePoints.size();
  // The share is a float, the product is taken in double (0.2 gives 799 of 1000).
  const auto budget = static_cast<std::uint64_t>(
      static_cast<double>(n) * (1.0 - static_cast<double>(options.crossValidation)));
  // The smaller limit wins: with 2000000 points and a share of 0.25 the budget is 1500000, and the
  // default maximum brings m down to 1000000. Points cut by the maximum alone are held back as
  // well, so the cross-validation report can appear with a share of 0.
  const std::uint64_t m = std::min(budget, options.nbTiePointsMax);
  if (n > m) {
    std::cout << "Extracting a random subset of size " << m << std::endl;
    std::vector<CalibPoint> subset;
    drawTiePointSubset(at.tiePoints, subset, m, crossValidationPoints);
    at.tiePoints.swap(subset);
  }

  std::cout << "Erasing unstable parts of AT to avoid degeneracy of bundle adjustment: ";
  eraseUnstableParts(at);
  std::vector<double> errors;
  std::cout << "Reprojection errors before BA: " << std::endl;
  printReprojectionErrors(at, &errors);
  if (options.reportStat) writeStatistics(at, errors, "before");

  int performed = 0;
  if (options.keepOutliers) {
    performed = runBundleAdjustment(0, at, adjustment, options.iterations, options.verbose);
    if (performed < 0) return 1;
  } else {
    // The first pass only tells the tie points to erase, and the second adjusts the kept ones
    // from wherever it ended: it may end as soon as that set has settled.
    adjustment.settledSteps = kSettledSteps;
    // Integer halves: 200 iterations give 100 to each pass, while 21 give 10 to each and at most
    // 20 in total.
    const int first =
        runBundleAdjustment(0, at, adjustment, options.iterations / 2, options.verbose);
    // The second pass delivers the final poses, so it must not end merely because the set of
    // inliers has stopped changing.
    adjustment.settledSteps = 0;
    if (first < 0) return 1;
    std::cout << "Reprojection errors after first 1/2 AdjustAT: " << std::endl;
    printReprojectionErrors(at, &errors);
    std::cout << "Erasing outliers: ";
    // A threshold of 0 would erase every tie point: it only switches the robust loss off.
    if (options.inlier != 0) removePointsAboveReprojectionError(at, options.inlier, true, false);
    eraseUnstableParts(at);
    std::cout << "Reprojection errors after outliers deletion: " << std::endl;
    printReprojectionErrors(at, &errors);
    adjustment.parameterTolerance = 1e-10;
    const int second =
        runBundleAdjustment(0, at, adjustment, options.iterations / 2, options.verbose);
    if (second < 0) return 1;
    performed = first + second;
  }
  std::cout << performed << " iterations performed" << std::endl;
  std::cout << "Reprojection errors after AdjustAT: " << std::endl;
  // Refills `errors` with the final values that the "after" statistics use. The held-back points
  // printed below do not touch them.
  printReprojectionErrors(at, &errors);

  if (!crossValidationPoints.empty()) {
    // Parks the adjusted tie points in the other vector while the held-back ones take their place.
    // The second swap brings them back, so nothing in between may leave the method early.
    at.tiePoints.swap(crossValidationPoints);
    std::cout << "Reprojection errors of " << at.tiePoints.size()
              << " cross-validation tie points:" << std::endl
              << "  ";
    // Pruning may have removed photos that held-back points still refer to. Dropping those
    // measures can leave a point with fewer than the two that triangulation needs, so the count is
    // checked second.
    at.removeMeasuresOfMissingPhotos();
    at.removeTiePointsWithFewMeasures(2);
    triangulatePoints(at, at.tiePoints);
    printErrorStatistics(at, at.tiePoints, 0, nullptr);
    std::cout << std::endl;
    at.tiePoints.swap(crossValidationPoints);
  }
  printPhotoGraphReport(at, 3);
  if (options.reportStat) writeStatistics(at, errors, "after");

  result = std::move(at);
  return 0;
}

const lvx::jobs::OptionTable<AdjustATStage::Options>& AdjustATStage::optionTable() {
  using O = Options;
  static const auto table =
      lvx::jobs::OptionTable<O>(
          ToolDescription{"AdjustAT: Adjust an existing AT using bundle adjustment", true, nullptr,
                          true})
          .value("inlier", &O::inlier, "inlier threshold (0 = no outlier filtering)")
          .value("iterations", &O::iterations, "maximum number of iterations")
          .value("nb_tie_points_max", &O::nbTiePointsMax,
                 "maximum number of tie points used for BA. If needed, a random subset is "
                 "extracted (default: use all tie points)")
          .value("cross_validation", &O::crossValidation,
                 "proportion of tie points used for cross-validation (default: no "
                 "cross-validation)")
          // Rotations and centres are always adjusted.
          .ignoredFlag("rotation", "optimize rotation")
          .ignoredFlag("center", "optimize center")
          .flag("subrotation", &O::optimizeSubRotation, "optimize sub-rotation")
          .flag("subcenter", &O::optimizeSubCenter, "optimize sub-center")
          .flag("focal", &O::optimizeFocal, "optimize focal length")
          .flag("principal", &O::optimizePrincipal, "optimize principal point")
          .flag("radial", &O::optimizeRadial, "optimize radial distortion")
          .flag("tangential", &O::optimizeTangential, "optimize tangential distortion")
          .flag("verbose", &O::verbose, "verbose during optimization")
          .flag("keep_outliers", &O::keepOutliers, "keep outliers in output AT file")
          // Passed by the AT pipeline with its parameters; the centres stay unbounded.
          .ignoredValue<double>("center_constraint", "constraint on centers")
          .frameReportStat(&O::reportStat);
  return table;
}

int AdjustAT(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  AdjustATStage::Options o;
  lvx::jobs::ToolPaths paths;
  if (const std::optional<int> end = AdjustATStage::optionTable().parse(argc, argv, o, &paths))
    return *end;
  // Refuses a bad share before the input AT is opened.
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  return runOnAT(paths.input, paths.output, Calib::kAllSections,
                 [&](Calib& at) { return AdjustATStage::run(at, o); });
}

}  // namespace KVT
