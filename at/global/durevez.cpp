/*
 * Runs the whole orientation initialization on one AT: keypoints are loaded and matched, relative
 * poses estimated from the matches, and the component stage orients and optionally fuses what they
 * connect. The best oriented AT is then completed from the input and georeferenced. Each step
 * fills a table that the next ones read, so their order is fixed. The caller's AT is replaced only
 * at the very end of run, and the command-line entry point wraps that same run with option parsing
 * and file handling.
 */
#include "at/global/durevez.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "at/base/georeferencing.h"
#include "at/base/tool_values.h"
#include "at/global/components.h"
#include "at/global/pairwise_stage.h"
#include "core/application.h"
#include "core/blas_threads.h"
#include "core/tool_frame.h"
#include "data/calib.h"
#include "data/tool_objects.h"

namespace KVT {

namespace {

// The result AT of the stage: the best oriented AT with the reference's pairs between its photos
// and the reference's control points measured on its photos.
Calib resultOf(const CalibratedComponents& calibrated, const Calib& reference) {
  // A copy, so that the caller can clear the map afterwards.
  Calib result = bestComponent(calibrated);
  // A merged AT starts as a new one: the block's scale value stays the input's.
  result.downsamplingRate = reference.downsamplingRate;
  // The pairs the AT carries from its orientation or fusion give way to the reference's selected
  // pairs, including those the orientation did not use. A pair stays only if both of its photos
  // were oriented.
  result.pairs.clear();
  for (const PhotoPair& pair : reference.pairs) {
    if (result.photos.contains(pair.first) && result.photos.contains(pair.second)) {
      result.pairs.insert(pair);
    }
  }
  // Orientation ran without control points, so they return here. Measures on photos outside the
  // result go first, so that the count that follows sees only the measures that remain.
  result.controlPoints = reference.controlPoints;
  result.removeMeasuresOfMissingPhotos();
  result.removeControlPointsWithFewMeasures(1);
  return result;
}

// Tries control points, then GPS positions, and applies the first similarity found. If neither
// gives one, the AT stays in the frame it was oriented in, and the run still succeeds.
void georeference(Calib& at) {
  std::cout << "Trying to use control points for georeferencing: " << std::endl;
  if (const std::optional<Similarity> s = georeferenceFromControlPoints(at, true)) {
    applySimilarity(at, *s);
    return;
  }
  // Control points that gave no similarity are dropped, so the result has none when it is placed
  // by GPS or not at all.
  at.controlPoints.clear();
  std::cout << "Trying to use GPS tags for georeferencing: " << std::endl;
  if (const std::optional<Similarity> s = georeferenceFromGpsPositions(at, true)) {
    applySimilarity(at, *s);
  }
}

}  // namespace

std::optional<OptionRefusal> DurevEZStage::Options::check() const {
  // -1 keeps all keypoints; 0 and anything below -1 are refused.
  if (nbKeysMax == 0 || nbKeysMax < -1) return invalidOptionValue("nb_keys_max", nbKeysMax);
  if (gridSize < 0 || gridSize > kMaxGridSize) return invalidOptionValue("grid_size", gridSize);
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too. The same holds for the checks below.
  if (!(ratio > 0)) return invalidOptionValue("ratio", ratio);
  // Zero is accepted here; it is the default.
  if (!(descDist >= 0)) return invalidOptionValue("desc_dist", descDist);
  if (!(inlierThresholdRatio > 0) || !std::isfinite(inlierThresholdRatio))
    return invalidOptionValue("inlier_th_ratio", inlierThresholdRatio);
  if (nbMatches < 1) return invalidOptionValue("nb_matches", nbMatches);
  return std::nullopt;
}

// Returns 1 at the first step that fails, before anything is written to `at`.
int DurevEZStage::run(Calib& at, const Options& o) {
  // Checked here as well as in DurevEZ, since run can be called directly with options no command
  // line has checked.
  if (const auto refusal = o.check()) return printRefusal(*refusal);
  const ScopedOpenMPThreads threads(o.threads);
  // Its many small LAPACK calls run inside parallel loops, where a team of BLAS threads per call
  // only spins.
  const ScopedBlasThreads singleThreadedBlas(1);
  // Declared outside the condition so that the statistics, when asked for, last until run returns.
  std::optional<ScopedStatistics> statistics;
  if (o.reportStat) statistics.emplace("DurevEZ_stat.log");
  const auto start = std::chrono::steady_clock::now();
  // Everything up to the result works on copies: a failure leaves the AT as it was.
  const Calib& working = at;
  // The threshold follows the block's scale: a ratio of 0.003 at a downsampling rate of 2 gives
  // 0.006. The relative poses and the component stage both use this value, not the option itself.
  const double x = o.inlierThresholdRatio * working.downsamplingRate;
  const std::set<PhotoPair> pairs = working.pairs;

  KeypointTable keypoints;
  MatchTable matches;
  RelativePoseTable relativePoses;
  std::cout << "Loading keypoints... ";
  if (!loadKeypointTable(keypoints, working, o.nbKeysMax, o.gridSize)) return 1;
  // From here on the keypoints are normalized; the component stage turns the fused tie points back
  // into pixels.
  normalizeKeypointTable(keypoints, working);
  std::cout << "Matching " << pairs.size() << " pairs... " << std::flush;
  const std::uint64_t matchCount =
      matchSelectedPairs(matches, working, pairs, keypoints, o.ratio, o.descDist);
  std::cout << matchCount << " matches" << std::endl;
  // Matching has to be finished by now, as it compares the descriptors; the later steps do without
  // them.
  releaseKeypointDescriptors(keypoints);
  std::cout << "Estimating relative poses... " << std::flush;
  const std::uint64_t poseCount = estimatePairRelativePoses(
      relativePoses, working, pairs, keypoints, matches, x, o.nbMatches, o.largeDistortion);
  std::cout << poseCount << " relative poses estimated" << std::endl;
  // Without a single relative pose the graph has no edges, and no component could reach three
  // poses.
  if (poseCount == 0) {
    std::cout << "Not enough poses. Exiting" << std::endl;
    return 1;
  }

  const Calib reference = working;
  // Holds references to the AT and the tables, so these locals must outlive it and stay unchanged
  // while the stage runs.
  const ComponentStageInput stage{reference, keypoints, matches, relativePoses, x, o.fusion};
  CalibratedComponents calibrated = orientComponents(stage);
  if (calibrated.empty()) {
    std::cerr << "Error: no component of the block could be oriented" << std::endl;
    return 1;
  }
  // A single oriented AT with every photo, say 20 of 20, leaves nothing to merge or register, so
  // fusion is skipped.
  const bool complete =
      calibrated.size() == 1 && calibrated.begin()->second.photos.size() == reference.photos.size();
  if (o.fusion && !complete) fuseComponents(calibrated, stage);

  Calib result = resultOf(calibrated, reference);
  calibrated.clear();
  // Has to follow resultOf, which puts the control points back.
  georeference(result);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[Smart AT performed in " << elapsedTimeText(seconds) << "s]" << std::endl;

  at = std::move(result);
  return 0;
}

const lvx::jobs::OptionTable<DurevEZStage::Options>& DurevEZStage::optionTable() {
  using O = Options;
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          ToolDescription{"DurevEZ: Compute an initial estimation of poses from keypoint matches",
                          true, "omp", true})
          .value("nb_keys_max", &O::nbKeysMax,
                 "max nb of keypoints selected per photograph. Filtering is based on keypoint "
                 "scale (-1 to keep all keypoints)")
          .value("grid_size", &O::gridSize,
                 "size of the grid used for keypoint filtering (default=4x4, 0=AMNS")
          .value("ratio", &O::ratio, "max dist ratio between nearest descriptor /2nd nearest")
          .value("desc_dist", &O::descDist, "max absolute descriptor distance")
          .value("inlier_th_ratio", &O::inlierThresholdRatio,
                 "inlier threshold, as a ratio of image size")
          .flag("large_distortion", &O::largeDistortion, "adapt error threshold wrt radius")
          .value("nb_matches", &O::nbMatches, "min number of matches per pair")
          .value("nb_triple_matches", &O::nbTripleMatches,
                 "min number of triple matches per triplet")
          .flag("at_fusion", &O::fusion, "enable fusion of the AT groups")
          .ignoredFlag("compare", "compare estimated and current relative poses")
          .value("previews", &O::previews, "previews directory")
          // Passed by the AT pipeline with its parameters; they change nothing here.
          .ignoredFlag("report_matches", "report matches")
          .ignoredFlag("cache_rotations", "cache rotations")
          .ignoredFlag("multi_component", "multiple components")
          .frameThreads(&O::threads)
          .frameReportStat(&O::reportStat);
  return table;
}

int DurevEZ(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  DurevEZStage::Options o;
  lvx::jobs::ToolPaths paths;
  // A value from the parser ends the tool with that exit code, before any AT is read.
  if (const std::optional<int> end = DurevEZStage::optionTable().parse(argc, argv, o, &paths))
    return *end;
  // Refuses bad values before the AT is loaded; run would find them only afterwards.
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  return runOnAT(
      paths.input, paths.output,
      Calib::kCameras | Calib::kPoses | Calib::kPhotos | Calib::kPairs | Calib::kControlPoints,
      [&](Calib& at) { return DurevEZStage::run(at, o); });
}

}  // namespace KVT
