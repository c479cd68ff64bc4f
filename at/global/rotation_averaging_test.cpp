/*
 * Checks the rotation averaging, from its single steps to full runs of solve. Most tests build an
 * AT with known random rotations, derive a table of relative poses from them, copy it into a
 * problem and examine what comes out. The solution is free up to one common rotation, so results
 * are judged by the relative rotations they reproduce or by errors after alignment, not by
 * comparing pose rotations with the truth directly. Links have to be made before solve runs,
 * because the truth is looked up by pose position and solve may shorten the pose list. Fixed seeds
 * make the random data repeatable.
 */
#include "at/global/rotation_averaging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "at/global/rotation_averaging_testing.h"
#include "testing/capture.h"

using namespace KVT;

namespace {

constexpr double kDegree = M_PI / 180.0;

// An AT whose photo k has the id ids[k], a pose of the same id and one of two cameras with
// different, non-identity mounting rotations; relative poses are added between photo ids.
struct Block {
  KVT::Calib at;
  std::vector<KVT::Matrix_3> truth;  // pose rotations, by position
  RelativePoseTable table;

  // Reads the rotation now stored in the AT, so after solve this is the estimate. The lookups are
  // not checked: the photo, its camera and its pose must all exist.
  KVT::Matrix_3 cameraRotation(std::int32_t photoId) const {
    const KVT::Photo& photo = *at.photos.find(photoId);
    return at.cameras.find(photo.cameraId)->mounting.rotation *
           at.poses.find(photo.poseId)->transform.rotation;
  }
  KVT::Matrix_3 trueCameraRotation(std::int32_t photoId) const {
    const KVT::Photo& photo = *at.photos.find(photoId);
    // The truth is stored by position, so it matches only while at.poses holds the full list in
    // its original order.
    const auto position = static_cast<size_t>(at.poses.find(photo.poseId) - at.poses.begin());
    return at.cameras.find(photo.cameraId)->mounting.rotation * truth[position];
  }
  // A relative pose from the true rotations, turned by `error` (camera j's frame).
  void link(std::int32_t i, std::int32_t j, const KVT::Matrix_3& error = KVT::Matrix_3::identity(),
            double quality = 1.0) {
    RelativePose r;
    // The same convention as in the solver, R_ij = (M_j P_j)(M_i P_i)^T. With the error as the
    // leftmost factor, the angle by which the entry is wrong is exactly the angle of `error`.
    r.pose.rotation = error * trueCameraRotation(j) * trueCameraRotation(i).transposed();
    r.pose.center = {1.0, 0.0, 0.0};
    r.quality = quality;
    // A second link of the same two ids in the same order replaces the first.
    table[{i, j}] = r;
    // The pair is entered in the AT as well, since solve sorts the AT's own pairs into kept and
    // removed ones.
    at.pairs.insert({i, j});
  }
};

// One generator supplies the mounting rotations first and then the true pose rotations, so the ids
// and the seed fix the whole block.
Block makeBlock(const std::vector<std::int32_t>& ids, unsigned seed) {
  std::mt19937 generator(seed);
  Block b;
  for (int c = 0; c < 2; ++c) {
    KVT::Camera camera;
    camera.id = 7 + c;
    camera.width = 4000, camera.height = 3000, camera.focalLength = 3000;
    // Random mounting rotations make a result wrong if the change between camera and pose frames
    // is left out or applied the wrong way round.
    camera.mounting.rotation = lvx::testing::randomRotation(generator);
    b.at.cameras.insert(camera);
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    b.truth.push_back(lvx::testing::randomRotation(generator));
    KVT::Pose pose;
    pose.id = ids[k];
    // The start differs from the random truth, so a pose that is left unsolved shows up in the
    // checks.
    pose.transform.rotation = KVT::Matrix_3::identity();
    // The first coordinate is the position k, which tells the centres of different poses apart.
    pose.transform.center = {static_cast<double>(k), 2.0, 3.0};
    b.at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = ids[k];
    photo.poseId = ids[k];
    // Neighbouring photos get different cameras: positions 0, 1, 2 use cameras 7, 8, 7.
    photo.cameraId = 7 + static_cast<std::int32_t>(k % 2);
    b.at.photos.insert(photo);
  }
  return b;
}

// Photo ids 0 ... n - 1 with every pair of photos at most 3 apart linked.
Block chainBlock(int n, unsigned seed) {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(i);
  Block b = makeBlock(ids, seed);
  for (int i = 0; i < n; ++i) {
    // For n = 12 this makes 11 + 10 + 9 = 30 links. From three photos on, each link closes a
    // triplet, for example (0, 3) through photo 1 with (0, 1) and (1, 3), so exact links are not
    // reduced to a tenth of their weight.
    for (int j = i + 1; j < n && j <= i + 3; ++j) b.link(i, j);
  }
  return b;
}

// Compares relative rotations, in which a common rotation of all poses cancels out.
void expectCameraRotationsReproduceTheTable(const Block& b, double tolerance) {
  for (const auto& [pair, r] : b.table) {
    // Photo ids serve as pose ids here, which works because makeBlock gives a photo and its pose
    // the same id. Pairs that lost a pose are skipped, as cameraRotation would look up a missing
    // entry.
    if (!b.at.poses.contains(pair.first) || !b.at.poses.contains(pair.second)) continue;
    const KVT::Matrix_3 predicted =
        b.cameraRotation(pair.second) * b.cameraRotation(pair.first).transposed();
    EXPECT_LT(lvx::testing::angleBetween(predicted, r.pose.rotation), tolerance)
        << pair.first << " " << pair.second;
  }
}

TEST(RotationAveragingProblem, ExactTableGivesCameraRotationsThatReproduceIt) {
  Block b = chainBlock(12, 1);
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  std::set<PhotoPair> removed;
  const Block before = b;
  ASSERT_TRUE(problem.solve(b.at, removed));
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(b.at.poses.size(), 12u);
  expectCameraRotationsReproduceTheTable(b, 1e-9);
  for (size_t p = 0; p < b.at.poses.size(); ++p) {
    // Exact equality is right for the centres because solve writes rotations only.
    EXPECT_EQ(b.at.poses[p].transform.center, before.at.poses[p].transform.center);
    EXPECT_NEAR(b.at.poses[p].transform.rotation.determinant(), 1.0, 1e-12);
  }
  EXPECT_EQ(b.at.photos, before.at.photos);
  EXPECT_EQ(b.at.cameras, before.at.cameras);
}

TEST(RotationAveragingProblem, KeepsTheLargestComponent) {
  // Photos 0-4 linked among themselves, 5-7 among themselves, and a pair of the AT (4, 5) without
  // relative pose.
  Block b = makeBlock({0, 1, 2, 3, 4, 5, 6, 7}, 2);
  // Two triangles share photo 2 and make a part of five poses; the third triangle makes one of
  // three.
  for (auto [i, j] : std::vector<PhotoPair>{
           {0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {2, 4}, {5, 6}, {6, 7}, {5, 7}}) {
    b.link(i, j);
  }
  b.at.pairs.insert({4, 5});
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  std::set<PhotoPair> removed{{100, 101}};  // not cleared
  ASSERT_TRUE(problem.solve(b.at, removed));
  // (4, 5) is removed because pose 5 is gone, although pose 4 is kept. The links among 5, 6 and 7
  // lose both ends.
  EXPECT_EQ(removed, (std::set<PhotoPair>{{4, 5}, {5, 6}, {5, 7}, {6, 7}, {100, 101}}));
  EXPECT_EQ(b.at.poses.size(), 5u);
  for (std::int32_t id = 0; id < 5; ++id) EXPECT_TRUE(b.at.poses.contains(id));
  EXPECT_EQ(b.at.pairs, (std::set<PhotoPair>{{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 4}, {3, 4}}));
  EXPECT_EQ(b.at.photos.size(), 8u);  // photos stay; those outside have no pose now
  expectCameraRotationsReproduceTheTable(b, 1e-9);
}

TEST(KeepLargestRotationComponent, TieGoesToTheSmallestPosePosition) {
  // Poses listed as 10, 11, 12, 0, 1, 2: the part at positions 0-2 has the larger ids.
  const Block b = makeBlock({10, 11, 12, 0, 1, 2}, 3);
  const std::set<PhotoPair> pairs{{0, 1}, {1, 2}, {10, 11}, {11, 12}};
  KVT::IndexedVector<KVT::Pose> kept;
  // Position 4 holds id 1 of the other part, so a leftover would appear as a fourth kept pose.
  kept.insert(b.at.poses[4]);  // emptied first
  std::set<PhotoPair> keptPairs;
  keepLargestRotationComponent(b.at, pairs, kept, keptPairs, nullptr);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].id, 10);
  EXPECT_EQ(kept[1].id, 11);
  EXPECT_EQ(kept[2].id, 12);
}

TEST(KeepLargestRotationComponent, PairsOfPhotosSharingAPoseOrWithoutOneAddNoEdge) {
  Block b = makeBlock({0, 1, 2, 3}, 4);
  // Pose 3 stays in the list without a photo and forms a part of its own.
  b.at.photos.find(3)->poseId = 2;  // photos 2 and 3 share a pose
  KVT::Photo loose;
  loose.id = 9;
  loose.poseId = 42;  // no such pose
  loose.cameraId = 7;
  b.at.photos.insert(loose);
  const std::set<PhotoPair> pairs{{2, 3}, {0, 9}, {0, 1}};
  KVT::IndexedVector<KVT::Pose> kept;
  std::set<PhotoPair> keptPairs, removed;
  keepLargestRotationComponent(b.at, pairs, kept, keptPairs, &removed);
  // (2, 3) leads to one position twice and (0, 9) to no position, so (0, 1) is the one edge and
  // the parts have sizes 2, 1 and 1.
  EXPECT_EQ(kept.size(), 2u);  // poses 0 and 1
}

TEST(RotationAveragingProblem, TwoPosedPhotosEmptyTheAT) {
  Block b = makeBlock({0, 1, 2}, 5);
  // One link among three poses leaves a largest part of two, one short of what solve needs.
  b.link(0, 1);
  // Values other than the defaults make it visible that the sections beyond poses and pairs are
  // emptied too.
  b.at.downsamplingRate = 0.5;
  b.at.tiePoints.emplace_back();
  b.at.controlPoints.emplace_back();
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  std::set<PhotoPair> removed;
  EXPECT_FALSE(problem.solve(b.at, removed));
  EXPECT_TRUE(b.at.cameras.empty() && b.at.poses.empty() && b.at.photos.empty() &&
              b.at.pairs.empty() && b.at.tiePoints.empty() && b.at.controlPoints.empty());
  EXPECT_EQ(b.at.downsamplingRate, 1.0);
}

TEST(ReweightByTripletConsistency, WeightsFollowTheBestTripletOfEachPair) {
  Block b = makeBlock({0, 1, 2, 3, 4}, 6);
  // Three different qualities show that each entry is scaled from its own value.
  b.link(0, 1, KVT::Matrix_3::identity(), 4.0);
  b.link(1, 2, KVT::Matrix_3::identity(), 2.0);
  b.link(0, 2, KVT::Matrix_3::identity(), 3.0);
  b.link(2, 3, KVT::Matrix_3::identity(),
         5.0);  // (2, 3) and (3, 4) close no triplet: (2, 4) is absent
  b.link(3, 4, KVT::Matrix_3::identity(), 5.0);
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  reweightByTripletConsistency(problem, 2.0);
  const RelativePoseTable& t = problem.relativePoses;
  // The consistent triplet keeps its weights (up to the rounding of the measure near 0).
  EXPECT_NEAR(t.at({0, 1}).quality, 4.0, 1e-9);
  EXPECT_NEAR(t.at({1, 2}).quality, 2.0, 1e-9);
  EXPECT_NEAR(t.at({0, 2}).quality, 3.0, 1e-9);
  // acos is steep near 1: a rounding error of about 1e-16 in its argument becomes about 1e-8
  // radians, so the tolerance is far wider than for the qualities.
  EXPECT_NEAR(t.at({0, 1}).cycleError, 0.0, 1e-5);
  // Equality holds exactly because the squared ratio overflows to infinity and leaves the bare
  // factor 0.1.
  EXPECT_EQ(t.at({2, 3}).quality, 5.0 * 0.1);
  EXPECT_EQ(t.at({3, 4}).quality, 5.0 * 0.1);
  EXPECT_EQ(t.at({2, 3}).cycleError, std::numeric_limits<double>::max());

  // A triplet that misses by the threshold keeps 0.55 of its weights.
  Block c = makeBlock({0, 1, 2}, 7);
  c.link(0, 1);
  c.link(1, 2);
  c.link(0, 2);
  RotationAveragingProblem missing;
  missing.relativePoses = c.table;
  // Turn (0, 2) so that its cycle measure becomes 2 degrees: acos((1 + 2 cos t) / 3) = 2.
  const double t2 = std::acos((3.0 * std::cos(2.0 * kDegree) - 1.0) / 2.0);
  // The turn t2 is about 2.45 degrees, which the measure reads as 2. As the other two entries are
  // exact, the trace depends on this turn alone.
  RelativePose& r02 = missing.relativePoses.at({0, 2});
  r02.pose.rotation = lvx::testing::rotationFromVector({0.0, t2, 0.0}) * r02.pose.rotation;
  reweightByTripletConsistency(missing, 2.0);
  // The three pairs share a single triplet, which cannot tell which of them is wrong, so all get
  // the same error and the factor 0.1 + 0.9 / 2 = 0.55.
  for (const auto& [pair, r] : missing.relativePoses) {
    EXPECT_NEAR(r.cycleError, 2.0, 1e-9);
    EXPECT_NEAR(r.quality, 0.55, 1e-9);
  }
}

TEST(RotationAngleMeasure, TraceOverThree) {
  std::mt19937 generator(1);
  const KVT::Matrix_3 a = lvx::testing::randomRotation(generator);
  EXPECT_EQ(rotationAngleMeasure(a, a * 1.0000001), 0.0);  // trace just above 3
  // Rounding may leave the trace just below 3, so the result can be a tiny angle instead of 0.
  EXPECT_NEAR(rotationAngleMeasure(a, a), 0.0, 1e-5);
  const KVT::Matrix_3 half = lvx::testing::rotationFromVector({0.0, M_PI, 0.0});
  // Half a turn has the trace 1 + 2 cos 180 = -1, a third of which is -1/3.
  EXPECT_NEAR(rotationAngleMeasure(a, half * a), std::acos(-1.0 / 3.0) * 180.0 / M_PI, 1e-9);
  EXPECT_NEAR(rotationAngleMeasure(a, half * a), 109.47, 0.01);
  // Two rotations do not get below -1/3, so reaching the lower limit takes a negated matrix,
  // scaled to pass -1.
  EXPECT_EQ(rotationAngleMeasure(a, a * -1.0000001), 180.0);
}

TEST(AverageRotations, OtherMethodsPrintAndChangeNothing) {
  Block b = chainBlock(5, 8);
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  // The values on either side of 2, the one method that is accepted.
  for (int method : {1, 3}) {
    const KVT::Calib before = b.at;
    const lvx::testing::Printed p =
        lvx::testing::capture([&] { return averageRotations(b.at, problem, method); });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.out, "Unknown rotation averaging method: " + std::to_string(method) + "\n");
    EXPECT_EQ(b.at.poses, before.poses);
  }
}

TEST(RotationAveragingProblem, NoisyTableWithWrongPairs) {
  const lvx::testing::PoseGraph g = lvx::testing::stripGraph(500, 3, 1.0 * kDegree, 0.1, 31);
  std::vector<std::int32_t> ids;
  // Position 0 gets id 1, position 1 id 4 and position 499 id 1498, so mistaking an id for a
  // position cannot go unnoticed.
  for (int p = 0; p < g.input.n; ++p) ids.push_back(3 * p + 1);  // ids unlike positions
  Block b = makeBlock(ids, 9);
  b.truth = g.truth;
  std::set<PhotoPair> wrong;
  for (size_t k = 0; k < g.input.size(); k += 2) {  // the (i < j) direction of each pair
    const auto [i, j] = g.input.pairs[k];
    const std::int32_t a = ids[static_cast<size_t>(i)], c = ids[static_cast<size_t>(j)];
    const KVT::Matrix_3 y = g.input.rotations[k];
    const KVT::Matrix_3 mi = b.at.cameras.find(b.at.photos.find(a)->cameraId)->mounting.rotation;
    const KVT::Matrix_3 mj = b.at.cameras.find(b.at.photos.find(c)->cameraId)->mounting.rotation;
    RelativePose r;
    // The inverse of the conversion in averageRotations: M_j^T (M_j Y M_i^T) M_i = Y, so the
    // solver works on the generated relations again.
    r.pose.rotation = mj * y * mi.transposed();
    b.table[{a, c}] = r;
    b.at.pairs.insert({a, c});
    if (g.outlier[k]) wrong.insert({a, c});
  }
  // Makes sure that the last loop of this test has enough wrong pairs to check.
  ASSERT_GT(wrong.size(), 100u);

  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  std::set<PhotoPair> removed;
  ASSERT_TRUE(problem.solve(b.at, removed));
  // Collected in pose order, which matches g.truth position by position as long as solve has cut
  // off no pose.
  std::vector<KVT::Matrix_3> estimate;
  for (const KVT::Pose& pose : b.at.poses) {
    estimate.push_back(pose.transform.rotation);
    EXPECT_NEAR(pose.transform.rotation.determinant(), 1.0, 1e-12);
  }
  double mean = 0.0, worst = 0.0;
  for (double e : lvx::testing::alignedRotationErrors(estimate, g.truth)) {
    mean += e / static_cast<double>(estimate.size());
    worst = std::max(worst, e);
  }
  EXPECT_LE(mean, 0.8 * kDegree);
  EXPECT_LE(worst, 2.0 * kDegree);
  for (const PhotoPair& pair : wrong) {
    // Starting from a quality of 1, a result below 0.12 needs 0.9 / (1 + d^2) < 0.02, so d above
    // about 6.6: a best cycle error of more than 13 degrees at the default threshold of 2.
    EXPECT_LT(problem.relativePoses.at(pair).quality, 0.12) << pair.first << " " << pair.second;
  }
}

TEST(RotationAveragingProblem, APairListedBothWaysIsOneMoreMeasurement) {
  Block b = chainBlock(6, 12);
  // (4, 2) beside (2, 4): the same relation read from the other side.
  RelativePose reversed = b.table.at({2, 4});
  // The transpose of R_24 is R_42, so the added entry agrees with the exact table.
  reversed.pose.rotation = reversed.pose.rotation.transposed();
  // (4, 2) is a key of its own, so averageRotations enters the relation between these poses twice,
  // as four input entries instead of two.
  b.table[{4, 2}] = reversed;
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  std::set<PhotoPair> removed;
  ASSERT_TRUE(problem.solve(b.at, removed));
  EXPECT_EQ(b.at.poses.size(), 6u);
  expectCameraRotationsReproduceTheTable(b, 1e-9);
}

TEST(RotationAveragingProblem, UnusableEntriesCountAsMissing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double quality;
    double rotationValue;
  };
  // A rotationValue of 1.0 means that the rotation is left alone; in the last two cases NaN or
  // infinity replaces one element.
  for (const Case& c : {Case{"NaN quality", nan, 1.0}, Case{"infinite quality", inf, 1.0},
                        Case{"zero quality", 0.0, 1.0}, Case{"negative quality", -1.0, 1.0},
                        Case{"NaN rotation", 1.0, nan}, Case{"infinite rotation", 1.0, inf}}) {
    SCOPED_TRACE(c.name);
    // A chain 0-1-2-3 plus a bad entry (3, 4) that alone would join photo 4.
    Block b = makeBlock({0, 1, 2, 3, 4}, 10);
    // Photos 0 to 3 hold together without photo 4, so four poses remain and solve can succeed.
    for (auto [i, j] : std::vector<PhotoPair>{{0, 1}, {1, 2}, {0, 2}, {2, 3}, {1, 3}}) b.link(i, j);
    b.link(3, 4, KVT::Matrix_3::identity(), c.quality);
    // link has stored a valid rotation; a single bad element is enough to make the entry unusable.
    b.table.at({3, 4}).pose.rotation(1, 2) =
        c.rotationValue == 1.0 ? b.table.at({3, 4}).pose.rotation(1, 2) : c.rotationValue;
    RotationAveragingProblem problem;
    problem.relativePoses = b.table;
    std::set<PhotoPair> removed;
    ASSERT_TRUE(problem.solve(b.at, removed));
    // link also put (3, 4) into the AT's pairs, so it has to be reported as removed once pose 4 is
    // gone.
    EXPECT_EQ(removed, (std::set<PhotoPair>{{3, 4}}));
    EXPECT_FALSE(b.at.poses.contains(4));
    expectCameraRotationsReproduceTheTable(b, 1e-9);
  }
  // Every weight 0: no usable pair, no component of 3 poses.
  Block b = chainBlock(6, 11);
  // Without edges each pose is a part of size 1, so solve gives up and empties the AT.
  for (auto& entry : b.table) entry.second.quality = 0.0;
  RotationAveragingProblem problem;
  problem.relativePoses = b.table;
  std::set<PhotoPair> removed;
  EXPECT_FALSE(problem.solve(b.at, removed));
  EXPECT_TRUE(b.at.poses.empty());
}

}  // namespace
