/*
 * Runs the orientation of a component on synthetic blocks, where the true poses are known. Two
 * tests start from keypoint files and go through the pairwise stage; others build matches and
 * relative poses from the truth, so that a failure can be placed in the orientation step itself.
 * In both cases the input loses its tie points and poses first, and the result of the successful
 * runs is compared after a similarity, since relative poses fix neither the world frame nor its
 * scale. The depth filter is tested alone.
 */
#include "at/global/component_orientation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "at/base/reprojection.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "at/global/component_testing.h"
#include "at/global/pairwise_stage.h"
#include "at/global/rotation_averaging_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

using KVT::operator-;

namespace {

constexpr double kDegree = M_PI / 180.0;

struct Pipeline {
  KVT::Calib at;
  KeypointTable keypoints;
  MatchTable matches;
  RelativePoseTable relativePoses;
  std::uint64_t matchCount = 0;
};

// The pairwise stage on the block's keypoint files, as the orientation tool runs it.
Pipeline pairwise(const KVT::Calib& at) {
  Pipeline p;
  // The pairwise stage works on the copy held in the result, so the tables and the AT they belong
  // to travel together.
  p.at = at;
  lvx::testing::Printed printed = lvx::testing::capture([&] {
    if (!loadKeypointTable(p.keypoints, p.at, -1, 4)) return false;
    normalizeKeypointTable(p.keypoints, p.at);
    p.matchCount = matchSelectedPairs(p.matches, p.at, p.at.pairs, p.keypoints, 0.8, 0.0);
    // The descriptors may go once the matches exist; the relative poses below use positions and
    // matches.
    releaseKeypointDescriptors(p.keypoints);
    estimatePairRelativePoses(p.relativePoses, p.at, p.at.pairs, p.keypoints, p.matches, 0.003, 15,
                              false);
    return true;
  });
  EXPECT_TRUE(printed.ok) << printed.err;
  return p;
}

// Number of tie points seen by both photos of each pair.
std::map<PhotoPair, int> trueMatchCounts(const KVT::Calib& at) {
  std::map<PhotoPair, int> counts;
  for (const KVT::CalibPoint& point : at.tiePoints) {
    for (const KVT::ImageMeasure& a : point.measures) {
      for (const KVT::ImageMeasure& b : point.measures) {
        // The strict order counts each pair once and puts the lower id first, as in the pair
        // table: a point seen by photos 3, 5 and 9 adds one to (3, 5), (3, 9) and (5, 9).
        if (a.photoId < b.photoId) ++counts[{a.photoId, b.photoId}];
      }
    }
  }
  return counts;
}

struct Alignment {
  double maxCentreError = 0.0;  // after the best similarity
  double maxRotationError = 0.0;
};

// One similarity, fitted to the centres, is used for both errors, so the rotations must agree with
// the centres and not just among themselves. This needs centres that are not on one line,
// otherwise the turn about that line would be loose.
Alignment alignToTruth(const KVT::Calib& estimate, const KVT::Calib& truth) {
  std::vector<KVT::Vec3> from, to;
  for (const KVT::Pose& pose : estimate.poses) {
    from.push_back(pose.transform.center);
    to.push_back(truth.poses.find(pose.id)->transform.center);
  }
  const Eigen::Matrix4d s = lvx::testing::similarityFit(from, to);
  KVT::Matrix_3 r;  // rotation part of the similarity, scale removed
  // The determinant of a rotation scaled by s is s cubed, so a scale of 2 gives 8 and the cube
  // root returns 2.
  const double scale = std::cbrt(s.block<3, 3>(0, 0).determinant());
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = s(i, j) / scale;
  }
  Alignment a;
  for (size_t k = 0; k < from.size(); ++k) {
    const Eigen::Vector4d mapped = s * Eigen::Vector4d(from[k][0], from[k][1], from[k][2], 1.0);
    a.maxCentreError =
        std::max(a.maxCentreError,
                 KVT::norm({mapped[0] - to[k][0], mapped[1] - to[k][1], mapped[2] - to[k][2]}));
  }
  for (const KVT::Pose& pose : estimate.poses) {
    // P_est = P_true R for a world change X_true = s R X_est + t.
    const KVT::Matrix_3 expected = truth.poses.find(pose.id)->transform.rotation * r;
    a.maxRotationError =
        std::max(a.maxRotationError, lvx::testing::angleBetween(pose.transform.rotation, expected));
  }
  return a;
}

// Without noise or wrong matches, the remaining errors are those of rounding, so the bounds can be
// as tight as a millionth of the block's size.
TEST(ComponentOrientation, ExactBlockGivesTheTruthUpToASimilarity) {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlockOptions options;  // 3 strips of 10 photos
  options.tiePoints = 1500;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  lvx::testing::writeSyntheticKeypoints(block.calib, folder.path());
  KVT::Calib input = block.calib;
  input.tiePoints.clear();
  // Identity poses replace the true ones, so nothing of the answer reaches the pipeline through
  // its input.
  for (KVT::Pose& pose : input.poses) pose.transform = KVT::RigidTransform();
  Pipeline p = pairwise(input);

  const std::map<PhotoPair, int> trueCounts = trueMatchCounts(block.calib);
  for (const auto& [pair, count] : trueCounts) {
    // Pairs with fewer than 30 common points may lack a relative pose; from 30 on a missing one is
    // a failure.
    if (count < 30) continue;
    const auto r = p.relativePoses.find(pair);
    ASSERT_NE(r, p.relativePoses.end()) << pair.first << " " << pair.second;
    const KVT::Pose& pi = *block.calib.poses.find(pair.first);
    const KVT::Pose& pj = *block.calib.poses.find(pair.second);
    const KVT::Matrix_3 truth = pj.transform.rotation * pi.transform.rotation.transposed();
    EXPECT_LT(lvx::testing::angleBetween(r->second.pose.rotation, truth), 1e-3);
    const KVT::Vec3 direction = pi.transform.rotate(pj.transform.center - pi.transform.center);
    const KVT::Vec3& c = r->second.pose.center;
    // The cosine is compared with that of 0.002 radian, which bounds the angle between the
    // directions without calling acos; the length of the baseline is not checked.
    EXPECT_GT(KVT::dot(direction, c) / (KVT::norm(direction) * KVT::norm(c)), std::cos(2e-3));
  }

  KVT::Calib out;
  std::set<PhotoPair> leftOver;
  bool ok = false;
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    ok = optimizePosesWithBA(p.at, p.keypoints, p.matches, p.relativePoses, out, leftOver);
  });
  ASSERT_TRUE(ok) << printed.out << printed.err;
  EXPECT_NE(printed.out.find("AT have found 30 poses... and "), std::string::npos);
  EXPECT_EQ(out.poses.size(), 30u);
  const double size = KVT::norm(block.upper - block.lower);
  const Alignment a = alignToTruth(out, block.calib);
  EXPECT_LT(a.maxCentreError, 1e-6 * size);
  EXPECT_LT(a.maxRotationError, 1e-6);
  std::vector<double> errors;
  KVT::computeReprojectionErrors(out, out.tiePoints, errors);
  ASSERT_FALSE(errors.empty());
  // Keypoint files hold single-precision positions: about 1e-4 pixel at 1500 pixels.
  EXPECT_LT(*std::max_element(errors.begin(), errors.end()), 3e-4);
}

TEST(ComponentOrientation, NoisyBlockWithWrongMatches) {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlockOptions options;
  options.tiePoints = 1500;
  options.pixelNoise = 0.5;
  options.outlierFraction = 0.2;
  options.seed = 3;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  lvx::testing::writeSyntheticKeypoints(block.calib, folder.path());
  KVT::Calib input = block.calib;
  input.tiePoints.clear();
  for (KVT::Pose& pose : input.poses) pose.transform = KVT::RigidTransform();
  Pipeline p = pairwise(input);

  KVT::Calib out;
  std::set<PhotoPair> leftOver;
  bool ok = false;
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    ok = optimizePosesWithBA(p.at, p.keypoints, p.matches, p.relativePoses, out, leftOver);
  });
  ASSERT_TRUE(ok) << printed.out << printed.err;
  EXPECT_EQ(out.poses.size(), 30u);
  const double size = KVT::norm(block.upper - block.lower);
  const Alignment a = alignToTruth(out, block.calib);
  EXPECT_LT(a.maxCentreError, 0.002 * size);
  EXPECT_LT(a.maxRotationError, 0.05 * kDegree);
}

// A small block with its tables built from the truth: exact matches and relative poses.
struct TruthComponent {
  lvx::testing::SyntheticBlock block;
  lvx::testing::ComponentTables tables;
  RelativePoseTable relativePoses;
  KVT::Calib input;
};

TruthComponent truthComponent(int strips, int photosPerStrip) {
  TruthComponent c;
  lvx::testing::SyntheticBlockOptions options;
  options.strips = strips;
  options.photosPerStrip = photosPerStrip;
  options.tiePoints = 600;
  c.block = lvx::testing::makeSyntheticBlock(options);
  c.tables = lvx::testing::componentTables(c.block.calib);
  for (const PhotoPair& pair : c.block.calib.pairs) {
    const KVT::RigidTransform& a = c.block.calib.poses.find(pair.first)->transform;
    const KVT::RigidTransform& b = c.block.calib.poses.find(pair.second)->transform;
    RelativePose r;
    // Going back from camera a to the world and on into camera b gives the relative pose; for x_a
    // = a(X) it yields x_b = b(X). Its centre keeps the true baseline length.
    r.pose = b.compose(a.inverse());
    // The pairs share one quality, so none is marked as better than another.
    r.quality = 10.0;
    c.relativePoses[pair] = r;
  }
  c.input = c.block.calib;
  c.input.tiePoints.clear();
  for (KVT::Pose& pose : c.input.poses) pose.transform = KVT::RigidTransform();
  return c;
}

// One pair cannot form a triplet, so there are no baselines to place centres from. The flag starts
// as true and the set holds a foreign pair, so the test also shows that the call sets the one and
// empties the other.
TEST(ComponentOrientation, TwoPosesAreNotAComponent) {
  TruthComponent c = truthComponent(1, 2);
  KVT::Calib out;
  std::set<PhotoPair> leftOver{{40, 41}};
  bool ok = true;
  lvx::testing::capture([&] {
    ok = optimizePosesWithBA(c.input, c.tables.keypoints, c.tables.matches, c.relativePoses, out,
                             leftOver);
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(out.poses.empty() && out.photos.empty() && out.cameras.empty());
  EXPECT_FALSE(leftOver.count({40, 41}));  // emptied first
}

TEST(ComponentOrientation, AFailedBundleAdjustmentEndsTheStep) {
  TruthComponent c = truthComponent(2, 4);
  // The ratio is changed after the tables were built from the unchanged block, so rotations and
  // centres still succeed and the adjustment is the first stage to fail.
  c.input.cameras[0].aspectRatio = 1.01;  // a camera model the adjustment refuses
  KVT::Calib out;
  std::set<PhotoPair> leftOver;
  bool ok = true;
  const lvx::testing::Printed p = lvx::testing::capture([&] {
    ok = optimizePosesWithBA(c.input, c.tables.keypoints, c.tables.matches, c.relativePoses, out,
                             leftOver);
  });
  EXPECT_FALSE(ok);
  EXPECT_NE(p.err.find("Error: failed to optimize poses with BA\n"), std::string::npos) << p.err;
  // The failure returns before the depth filter, so its line must be missing, while the eight
  // poses found until then stay in the output.
  EXPECT_EQ(p.out.find("#point depth filter: "), std::string::npos);
  EXPECT_EQ(out.poses.size(), 8u);
}

TEST(FilterMeasuresByDepth, DropsFarMeasuresAndKeepsThoseBehind) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 3;
  options.tiePoints = 60;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  KVT::Calib at = block.calib;
  // One point far away along the first photo's axis and one behind it.
  const KVT::Pose& pose = at.poses[0];
  const KVT::Matrix_3 toWorld = pose.transform.rotation.transposed();
  // Gives the world point at a signed depth on the photo's axis: the camera vector (0, 0, depth)
  // is turned back into the world and added to the centre. The first pose and the first photo are
  // taken to belong together.
  auto along = [&](double depth) {
    const KVT::Vec3 d = toWorld * KVT::Vec3{0.0, 0.0, depth};
    return KVT::Vec3{pose.transform.center[0] + d[0], pose.transform.center[1] + d[1],
                     pose.transform.center[2] + d[2]};
  };
  const std::int32_t photo = at.photos[0].id;
  // The filter looks at the point's position and the photo id, so the pixel coordinates given here
  // play no part.
  at.tiePoints.push_back({along(100.0 * 6.0), {{0, photo, 1500, 1000}}, {0, 0, 0}, ""});
  at.tiePoints.push_back({along(-50.0), {{1, photo, 1500, 1000}}, {0, 0, 0}, ""});
  size_t before = 0;
  for (const KVT::CalibPoint& p : at.tiePoints) before += p.measures.size();
  // A count of exactly one also shows that the block's own measures are left alone.
  EXPECT_EQ(filterMeasuresByDepth(at), 1u);
  // The far point was added next to last; it loses its measure but stays in the list. The one
  // behind has a negative depth, which is below the limit.
  EXPECT_TRUE(at.tiePoints[at.tiePoints.size() - 2].measures.empty());
  EXPECT_EQ(at.tiePoints.back().measures.size(), 1u);

  // A photo with fewer than three depths has a median of 0: its measures in front go.
  KVT::Calib few = block.calib;
  // Two points, reduced to the measures of one photo, keep that photo under three depths, so its
  // limit is 0 and each positive depth reaches it.
  few.tiePoints.resize(2);
  for (KVT::CalibPoint& p : few.tiePoints) {
    p.measures.erase(std::remove_if(p.measures.begin(), p.measures.end(),
                                    [&](const KVT::ImageMeasure& m) { return m.photoId != photo; }),
                     p.measures.end());
  }
  // Counted before the call, because the filter erases the measures it drops.
  size_t inFront = 0;
  for (const KVT::CalibPoint& p : few.tiePoints) inFront += p.measures.size();
  EXPECT_EQ(filterMeasuresByDepth(few), inFront);
}

}  // namespace
