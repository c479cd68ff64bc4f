// The global orientation of a surveyed photo set from keypoints detected in its photos: relative
// poses of the neighbouring pairs, rotations and centres of the component, then the component's
// bundle adjustment, all against the survey.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "at/base/reprojection.h"
#include "at/base/tool_testing.h"
#include "at/features/extract_keys.h"
#include "at/global/component_orientation.h"
#include "at/global/component_testing.h"
#include "at/global/global_translation.h"
#include "at/global/pairwise_stage.h"
#include "at/global/rotation_averaging.h"
#include "at/global/rotation_averaging_testing.h"
#include "data/object_handles.h"
#include "testing/capture.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

using KVT::operator-;

namespace {

constexpr double kDegree = M_PI / 180.0;

struct Errors {
  double meanRotation = 0, maxRotation = 0;  // radians
  double centreRms = 0, maxCentre = 0;       // metres
};

// Errors of the AT's centres against the survey after the best similarity (Eigen's closed form),
// and of its rotations after the best common rotation (the cameras stand nearly on a line, so the
// centres alone leave the turn about that line loose).
Errors errorsAgainst(const KVT::Calib& estimate, const KVT::Calib& truth) {
  // Centres are paired by pose id, so each estimated pose must exist in the survey; the lookup is
  // not tested for a miss.
  std::vector<KVT::Vec3> from, to;
  for (const KVT::Pose& pose : estimate.poses) {
    from.push_back(pose.transform.center);
    to.push_back(truth.poses.find(pose.id)->transform.center);
  }
  const Eigen::Matrix4d s = lvx::testing::similarityFit(from, to);
  Errors e;
  for (size_t k = 0; k < from.size(); ++k) {
    const Eigen::Vector4d m = s * Eigen::Vector4d(from[k][0], from[k][1], from[k][2], 1.0);
    const double d = KVT::norm({m[0] - to[k][0], m[1] - to[k][1], m[2] - to[k][2]});
    // The sum gathers squared distances already divided by the count, so the root after the loop
    // gives the RMS directly.
    e.centreRms += d * d / static_cast<double>(from.size());
    e.maxCentre = std::max(e.maxCentre, d);
  }
  e.centreRms = std::sqrt(e.centreRms);
  std::vector<KVT::Matrix_3> estimated, surveyed;
  for (const KVT::Pose& pose : estimate.poses) {
    estimated.push_back(pose.transform.rotation);
    surveyed.push_back(truth.poses.find(pose.id)->transform.rotation);
  }
  for (double a : lvx::testing::alignedRotationErrors(estimated, surveyed)) {
    e.meanRotation += a / static_cast<double>(estimated.size());
    e.maxRotation = std::max(e.maxRotation, a);
  }
  return e;
}

// Follows the tool's path from photos to an oriented component and checks it at three points: the
// neighbouring pairs, the rotations and centres before adjustment, and the final AT. The bounds
// tighten from one to the next, so each stage has to improve on the one before.
TEST(SurveyedComponent, OrientsHerzJesusFromItsPhotos) {
  std::optional<lvx::testing::SurveyedBlock> block =
      lvx::testing::herzJesusBlock({/*sharedCamera=*/true, 0, 0});
  if (!block) GTEST_SKIP() << "photo sets absent: set LVX_DATASETS to run this test";
  const KVT::Calib& truth = block->calib;
  ASSERT_EQ(truth.photos.size(), 8u);
  // Eight photos give 8 * 7 / 2 = 28 pairs, so each photo is to be matched with every other one.
  ASSERT_EQ(truth.pairs.size(), 28u);

  lvx::testing::TempDir folder;
  KVT::Calib at = truth;
  at.tiePoints.clear();
  // The surveyed poses are wiped, as are the tie points, so that agreement with the survey at the
  // end can come from the photos alone. The cameras keep their known values.
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  at.baseDirectory = folder.path();
  // Each photo gets its own file name, built from its id, under the temporary base folder; the key
  // extraction and the loading of the table both work from this AT.
  for (KVT::Photo& photo : at.photos) {
    photo.keypointsFileName = "keypoints/" + std::to_string(photo.id) + ".bin";
  }
  {
    // The tool receives the AT in memory through the text of this handle. The block keeps the
    // registration alive for the tool's run and ends it before the next stage.
    KVT::ObjectRegistration handle(at);
    const lvx::testing::ToolRun run =
        lvx::testing::runTool("ExtractKeys --input " + handle.text(), KVT::ExtractKeys);
    ASSERT_EQ(run.result, 0) << run.out << run.err;
  }

  KeypointTable keypoints;
  MatchTable matches;
  RelativePoseTable relativePoses;
  const lvx::testing::Printed pairwise = lvx::testing::capture([&] {
    // A failed load returns false, which the assertion after the capture turns into a test failure
    // with the error text.
    if (!loadKeypointTable(keypoints, at, 5000, 4)) return false;
    // The positions are normalised before the relative poses are estimated, because the 0.003
    // threshold below is a normalised one.
    normalizeKeypointTable(keypoints, at);
    matchSelectedPairs(matches, at, at.pairs, keypoints, 0.8, 0.0);
    // Descriptors are needed for matching and no longer after it; the estimation works from the
    // keypoint positions and the matches.
    releaseKeypointDescriptors(keypoints);
    estimatePairRelativePoses(relativePoses, at, at.pairs, keypoints, matches,
                              0.003 * at.downsamplingRate, 15, false);
    return true;
  });
  ASSERT_TRUE(pairwise.ok) << pairwise.err;
  for (std::int32_t i = 0; i + 1 < 8; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i) + " " + std::to_string(i + 1));
    const auto r = relativePoses.find({i, i + 1});
    ASSERT_NE(r, relativePoses.end());
    const KVT::Pose& pi = *truth.poses.find(i);
    const KVT::Pose& pj = *truth.poses.find(i + 1);
    // With x_i = R_i (X - C_i), the turn from the frame of photo i to that of photo i + 1 is
    // R_(i+1) times the transpose of R_i.
    const KVT::Matrix_3 rotation = pj.transform.rotation * pi.transform.rotation.transposed();
    // The baseline is turned from the world into the frame of photo i, where the pair's centre is
    // expressed. Two photos do not fix its length, so only the angle between the directions is
    // compared.
    const KVT::Vec3 direction = pi.transform.rotate(pj.transform.center - pi.transform.center);
    // The pair refinement's own minimum lies up to about 0.2 degree from the survey on the
    // facade pairs (4, 5) to (6, 7), also when it starts from the surveyed pose.
    EXPECT_LT(lvx::testing::angleBetween(r->second.pose.rotation, rotation), 0.4 * kDegree);
    const KVT::Vec3& c = r->second.pose.center;
    // Rounding can lift the cosine of two nearly parallel vectors just above 1, where acos would
    // give NaN; the minimum prevents that.
    EXPECT_LT(
        std::acos(std::min(1.0, KVT::dot(direction, c) / (KVT::norm(direction) * KVT::norm(c)))),
        2.0 * kDegree);
  }

  // Rotations and centres, before any bundle adjustment.
  {
    // This stage works on a copy, so the full run further down starts again from the AT without
    // poses.
    KVT::Calib component = at;
    RelativePoseTable componentPoses = restrictRelativePoses(component, relativePoses);
    RotationAveragingProblem rotations;
    rotations.relativePoses = componentPoses;
    std::set<PhotoPair> removed;
    MatchTable componentMatches = restrictMatches(component, matches);
    GlobalTranslationEstimator translations;
    translations.relativePoses = &componentPoses;
    bool ok = false;
    lvx::testing::capture([&] {
      // Centres are estimated only after the rotations succeeded, unlike in optimizePosesWithBA,
      // which runs both and combines the results.
      ok = rotations.solve(component, removed) &&
           translations.estimateCentres(component, keypoints, componentMatches, 0.003, 15, false,
                                        removed);
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(component.poses.size(), 8u);
    const Errors e = errorsAgainst(component, truth);
    // These bounds are 2.5 times (rotation) and 5 times (centres) those after the bundle
    // adjustment.
    EXPECT_LE(e.meanRotation, 0.25 * kDegree);  // about 0.15 degree, from the pairs above
    EXPECT_LE(e.centreRms, 0.10);
  }

  KVT::Calib out;
  std::set<PhotoPair> leftOver;
  bool ok = false;
  const lvx::testing::Printed printed = lvx::testing::capture(
      [&] { ok = optimizePosesWithBA(at, keypoints, matches, relativePoses, out, leftOver); });
  ASSERT_TRUE(ok) << printed.out << printed.err;
  EXPECT_EQ(out.poses.size(), 8u);
  const Errors e = errorsAgainst(out, truth);
  EXPECT_LE(e.meanRotation, 0.1 * kDegree);
  EXPECT_LE(e.maxRotation, 0.2 * kDegree);
  EXPECT_LE(e.centreRms, 0.02);
  EXPECT_LE(e.maxCentre, 0.04);
  EXPECT_GE(out.tiePoints.size(), 300u);
  std::map<std::int32_t, int> perPhoto;
  for (const KVT::CalibPoint& p : out.tiePoints) {
    for (const KVT::ImageMeasure& m : p.measures) ++perPhoto[m.photoId];
  }
  // Indexing the map yields 0 for a photo without measures, so such a photo fails the check
  // instead of being passed over.
  for (const KVT::Photo& photo : out.photos) EXPECT_GE(perPhoto[photo.id], 50) << photo.id;
  std::vector<double> errors;
  KVT::computeReprojectionErrors(out, out.tiePoints, errors);
  ASSERT_FALSE(errors.empty());
  // Puts just the median in its place, which is cheaper than a full sort; the rest of the list
  // stays unordered.
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  EXPECT_LE(errors[errors.size() / 2], 1.0);  // measures in pixels
  std::cout << "pairs with a relative pose: " << relativePoses.size() << ", tie points "
            << out.tiePoints.size() << ", mean rotation error " << e.meanRotation / kDegree
            << " degree, centre RMS " << e.centreRms << " m\n";
}

}  // namespace
