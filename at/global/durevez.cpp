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
  Calib result = bestComponent(calibrated);
  // A merged AT starts as a new one: the block's scale value stays the input's.
  result.downsamplingRate = reference.downsamplingRate;
  result.pairs.clear();
  for (const PhotoPair& pair : reference.pairs) {
    if (result.photos.contains(pair.first) && result.photos.contains(pair.second)) {
      result.pairs.insert(pair);
    }
  }
  result.controlPoints = reference.controlPoints;
  result.removeMeasuresOfMissingPhotos();
  result.removeControlPointsWithFewMeasures(1);
  return result;
}

void georeference(Calib& at) {
  std::cout << "Trying to use control points for georeferencing: " << std::endl;
  if (const std::optional<Similarity> s = georeferenceFromControlPoints(at, true)) {
    applySimilarity(at, *s);
    return;
  }
  at.controlPoints.clear();
  std::cout << "Trying to use GPS tags for georeferencing: " << std::endl;
  if (const std::optional<Similarity> s = georeferenceFromGpsPositions(at, true)) {
    applySimilarity(at, *s);
  }
}

}  // namespace

std::optional<OptionRefusal> DurevEZStage::Options::check() const {
  if (nbKeysMax == 0 || nbKeysMax < -1) return invalidOptionValue("nb_keys_max", nbKeysMax);
  if (gridSize < 0 || gridSize > kMaxGridSize) return invalidOptionValue("grid_size", gridSize);
  if (!(ratio > 0)) return invalidOptionValue("ratio", ratio);
  if (!(descDist >= 0)) return invalidOptionValue("desc_dist", descDist);
  if (!(inlierThresholdRatio > 0) || !std::isfinite(inlierThresholdRatio))
    return invalidOptionValue("inlier_th_ratio", inlierThresholdRatio);
  if (nbMatches < 1) return invalidOptionValue("nb_matches", nbMatches);
  return std::nullopt;
}

int DurevEZStage::run(Calib& at, const Options& o) {
  omp_set_num_threads(clampThreadCount(o.threads));
  useSingleThreadedBlas();
  if (o.reportStat) openStatistics("DurevEZ_stat.log");
  const auto start = std::chrono::steady_clock::now();
  // Everything up to the result works on copies: a failure leaves the AT as it was.
  const Calib& working = at;
  const double x = o.inlierThresholdRatio * working.downsamplingRate;
  const std::set<PhotoPair> pairs = working.pairs;

  KeypointTable keypoints;
  MatchTable matches;
  RelativePoseTable relativePoses;
  std::cout << "Loading keypoints... ";
  if (!loadKeypointTable(keypoints, working, o.nbKeysMax, o.gridSize)) return 1;
  normalizeKeypointTable(keypoints, working);
  std::cout << "Matching " << pairs.size() << " pairs... " << std::flush;
  const std::uint64_t matchCount =
      matchSelectedPairs(matches, working, pairs, keypoints, o.ratio, o.descDist);
  std::cout << matchCount << " matches" << std::endl;
  releaseKeypointDescriptors(keypoints);
  std::cout << "Estimating relative poses... " << std::flush;
  const std::uint64_t poseCount = estimatePairRelativePoses(
      relativePoses, working, pairs, keypoints, matches, x, o.nbMatches, o.largeDistortion);
  std::cout << poseCount << " relative poses estimated" << std::endl;
  if (poseCount == 0) {
    std::cout << "Not enough poses. Exiting" << std::endl;
    return 1;
  }

  const Calib reference = working;
  const ComponentStageInput stage{reference, keypoints, matches, relativePoses, x, o.fusion};
  CalibratedComponents calibrated = orientComponents(stage);
  if (calibrated.empty()) {
    std::cerr << "Error: no component of the block could be oriented" << std::endl;
    return 1;
  }
  const bool complete =
      calibrated.size() == 1 && calibrated.begin()->second.photos.size() == reference.photos.size();
  if (o.fusion && !complete) fuseComponents(calibrated, stage);

  Calib result = resultOf(calibrated, reference);
  calibrated.clear();
  georeference(result);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[Smart AT performed in " << elapsedTimeText(seconds) << "s]" << std::endl;

  at = std::move(result);
  return 0;
}

int DurevEZ(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  ToolCommandLine commandLine(
      {"DurevEZ: Compute an initial estimation of poses from keypoint matches", true, "omp", true});
  DurevEZStage::Options o;
  commandLine
      .value<int>("nb_keys_max", &o.nbKeysMax, 5000,
                  "max nb of keypoints selected per photograph. Filtering is based on keypoint "
                  "scale (-1 to keep all keypoints)")
      .value<int>("grid_size", &o.gridSize, 4,
                  "size of the grid used for keypoint filtering (default=4x4, 0=AMNS")
      .value<double>("ratio", &o.ratio, 0.8,
                     "max dist ratio between nearest descriptor /2nd nearest")
      .value<double>("desc_dist", &o.descDist, 0, "max absolute descriptor distance")
      .value<double>("inlier_th_ratio", &o.inlierThresholdRatio, 0.003,
                     "inlier threshold, as a ratio of image size")
      .flag("large_distortion", "adapt error threshold wrt radius", true)
      .value<int>("nb_matches", &o.nbMatches, 15, "min number of matches per pair")
      .value<int>("nb_triple_matches", &o.nbTripleMatches, 5,
                  "min number of triple matches per triplet")
      .flag("at_fusion", "enable fusion of the AT groups", true)
      .flag("compare", "compare estimated and current relative poses", true)
      .value<std::filesystem::path>("previews", &o.previews, "previews directory")
      // Passed by the AT pipeline with its parameters; they change nothing here.
      .flag("report_matches", "report matches", true)
      .flag("cache_rotations", "cache rotations", true)
      .flag("multi_component", "multiple components", true);
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;
  o.largeDistortion = commandLine.has("large_distortion");
  o.fusion = commandLine.has("at_fusion");
  o.threads = commandLine.threads();
  o.reportStat = commandLine.reportStat();
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  return runOnAT(
      commandLine.input(), commandLine.output(),
      Calib::kCameras | Calib::kPoses | Calib::kPhotos | Calib::kPairs | Calib::kControlPoints,
      [&](Calib& at) { return DurevEZStage::run(at, o); });
}

}  // namespace KVT
