// Runs the pairwise stage and the orientation of one component of a small synthetic block on one
// thread and prints every result bit for bit, so that a test can compare two runs.

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "at/features/synthetic_keypoints_testing.h"
#include "at/global/component_orientation.h"
#include "at/global/pairwise_stage.h"
#include "core/blas_threads.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

// The %a format writes a double in hexadecimal without rounding, so two values that differ in
// their last bit print differently. A decimal format with few digits could hide that.
void print(const char* name, double v) { std::printf("%s %a\n", name, v); }

void print(const KVT::RigidTransform& t) {
  for (double v : t.rotation.elements()) print("r", v);
  for (double v : t.center) print("c", v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The thread limits are set before any work starts. With several threads the relative poses
  // would enter their table in the order in which the pairs finish, which can change from run to
  // run.
  setenv("LVX_MAX_THREADS", "1", 1);
  omp_set_num_threads(1);
  KVT::ScopedBlasThreads singleThreadedBlas(1);

  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 5;
  options.tiePoints = 600;
  options.pixelNoise = 0.5;
  options.outlierFraction = 0.1;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  lvx::testing::writeSyntheticKeypoints(block.calib, argv[1]);
  KVT::Calib at = block.calib;
  // The true tie points and poses are taken out of the copy, so the orientation has to rebuild
  // both from the keypoint files.
  at.tiePoints.clear();
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();

  KeypointTable keypoints;
  MatchTable matches;
  RelativePoseTable relativePoses;
  if (!loadKeypointTable(keypoints, at, -1, 4)) return 1;
  normalizeKeypointTable(keypoints, at);
  matchSelectedPairs(matches, at, at.pairs, keypoints, 0.8, 0.0);
  releaseKeypointDescriptors(keypoints);
  estimatePairRelativePoses(relativePoses, at, at.pairs, keypoints, matches, 0.003, 15, false);
  KVT::Calib out;
  std::set<PhotoPair> leftOver;
  const bool ok = optimizePosesWithBA(at, keypoints, matches, relativePoses, out, leftOver);

  // The repeat test compares the output from this marker on, so progress displays and other
  // earlier printing do not count.
  std::printf("=== results\nok %d\n", ok ? 1 : 0);
  // Hash tables have no fixed iteration order; the copy into a map prints the pairs sorted by
  // photo ids.
  for (const auto& [pair, list] :
       std::map<PhotoPair, std::vector<KeypointMatch>>(matches.begin(), matches.end())) {
    std::printf("matches %d %d:", pair.first, pair.second);
    for (const KeypointMatch& m : list) std::printf(" %u-%u", m.first, m.second);
    std::printf("\n");
  }
  for (const auto& [pair, r] :
       std::map<PhotoPair, RelativePose>(relativePoses.begin(), relativePoses.end())) {
    std::printf("relative pose %d %d\n", pair.first, pair.second);
    print(r.pose);
    print("quality", r.quality);
  }
  for (const KVT::Pose& pose : out.poses) {
    std::printf("pose %d\n", pose.id);
    print(pose.transform);
  }
  for (const KVT::CalibPoint& p : out.tiePoints) {
    std::printf("point %a %a %a:", p.position[0], p.position[1], p.position[2]);
    for (const KVT::ImageMeasure& m : p.measures) {
      std::printf(" %d/%d %a %a", m.photoId, m.keypointIndex, m.x, m.y);
    }
    std::printf("\n");
  }
  // A failed orientation also ends with 0 and shows only as "ok 0" in the output; 1 stands for a
  // keypoint file that did not load, 2 for a wrong argument count.
  return 0;
}
