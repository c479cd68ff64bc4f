/*
 * Checks the centre estimation from its arithmetic helpers up to a complete run on a synthetic
 * block. The later steps are fed hand-built tables with known answers, so a wrong scale or centre
 * can be traced to one step. Data runs from pair matches to relative poses, then to triplet ratios
 * and baselines, pair scales and finally centres, and each solving step consumes the table it
 * used. Centres are compared after a shift or a fitted similarity, since the solved ones have
 * their own origin and unit of length. Code that shows progress runs inside a capture, and its
 * result leaves the lambda through a captured variable.
 */
#include "at/global/global_translation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "at/global/component_testing.h"
#include "at/global/global_translation_internal.h"
#include "at/global/rotation_averaging_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

using KVT::operator+;
using KVT::operator-;
using KVT::operator*;

namespace {

using KVT::Vec3;

// The cases cover both ends of the clamp and the order of the zero tests: with both lengths 0 the
// answer is 1e6, so a == 0 decides before b == 0. For (1, 2e7) the quotient 2e7 is cut to 1e6, and
// for (1e7, 1) the quotient 1e-7 is raised to 1e-6.
TEST(MakeScaleRatio, ClampsToTheRange) {
  struct Case {
    double a, b, expected;
  };
  for (const Case& c :
       {Case{0.0, 3.0, 1e6}, Case{0.0, 0.0, 1e6}, Case{2.0, 0.0, 1e-6}, Case{1.0, 2e7, 1e6},
        Case{1e7, 1.0, 1e-6}, Case{2.0, 1.0, 0.5}, Case{1.0, 2.5, 2.5}}) {
    const ScaleRatio r = makeScaleRatio(c.a, c.b, 7.0);
    // Exact comparison is sound here: the clamped cases return the limits themselves, and 1/2 and
    // 2.5/1 have exact binary values.
    EXPECT_EQ(r.ratio, c.expected) << c.a << " " << c.b;
    EXPECT_EQ(r.weight, 7.0);
  }
}

TEST(WorldBaseline, MeansTheTwoWorldEstimates) {
  std::mt19937 g(1);
  const KVT::Matrix_3 ga = lvx::testing::randomRotation(g);
  const KVT::Matrix_3 gb = lvx::testing::randomRotation(g);
  // A relative pose consistent with the rotations: both estimates agree.
  KVT::RigidTransform t{gb * ga.transposed(), {0.3, -1.2, 0.5}};
  // With R = Gb Ga^T the second estimate Gb^T R c reduces to Ga^T c, so the mean equals either
  // one.
  const Vec3 expected = ga.transposed() * t.center;
  const Vec3 b = worldBaseline(t, ga, gb);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(b[static_cast<size_t>(k)], expected[static_cast<size_t>(k)], 1e-15);
  // Otherwise the mean of G_a^T c and -G_b^T c', c' = -R c.
  t.rotation = lvx::testing::randomRotation(g);
  // With an unrelated rotation the two estimates differ, so a result that used just one of them,
  // or left out the factor 0.5, would fail below.
  const Vec3 first = ga.transposed() * t.center;
  const Vec3 second = gb.transposed() * (t.rotation * t.center);
  const Vec3 mean = worldBaseline(t, ga, gb);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(mean[k], 0.5 * (first[k] + second[k]), 1e-15);
}

TEST(CollectTripleMatches, ChainsThePairsMatches) {
  MatchTable m;
  m[{1, 2}] = {{0, 10}, {0, 11}, {1, 12}, {2, 13}};      // (i0, i1): i0 index 0 twice, first wins
  m[{1, 3}] = {{0, 20}, {2, 22}, {5, 25}};               // (i0, i2)
  m[{2, 3}] = {{12, 21}, {12, 29}, {13, 22}, {14, 22}};  // (i1, i2)
  // (0,10,20) via 01+02; (2,13,22) via 01+02 and via 01+12 (13 -> 22); (1,12,21) via 01+12, the
  // first match of i1 index 12 winning; via 02+12 the last match of i2 index 22 (14) wins:
  // (2,14,22).
  const std::vector<TripleMatch> t = collectTripleMatches(m, {1, 2, 3});
  // Index 0 of i0 yields one triple only, (0, 10, 20), and its second match 11 is dropped. The
  // triple (2, 13, 22) is reached by two routes but listed once, while i0 index 5 has no partner
  // and vanishes. Keypoint 22 of i2 ends up in two triples, so a keypoint may repeat across the
  // result.
  EXPECT_EQ(t, (std::vector<TripleMatch>{{0, 10, 20}, {1, 12, 21}, {2, 13, 22}, {2, 14, 22}}));
  // Missing pairs give what the others allow.
  MatchTable two;
  two[{1, 2}] = m[{1, 2}];
  two[{1, 3}] = m[{1, 3}];
  // Without the pair (i1, i2) only the chain through i0 is left, so (1, 12, 21) and (2, 14, 22),
  // which both need that pair, disappear.
  EXPECT_EQ(collectTripleMatches(two, {1, 2, 3}),
            (std::vector<TripleMatch>{{0, 10, 20}, {2, 13, 22}}));
  EXPECT_TRUE(collectTripleMatches(MatchTable(), {1, 2, 3}).empty());
}

// Rows w (x_b - x_a) = w (t_b - t_a + noise) between neighbours of a grid of `columns` x `rows`
// variables (across one and two places, like the pairs of a strip block), weights between 1 and
// 10, and one row pinning the first variable unless `pinned` is false. With `cut`, no row joins
// the two halves of the grid.
KVT::SparseLinearSystem gridDifferences(int columns, int rows, bool pinned, bool cut,
                                        unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> weight(1.0, 10.0), truth(-50.0, 50.0);
  std::normal_distribution<double> noise(0.0, 0.05);
  KVT::SparseLinearSystem s;
  // Variable v stands for the cell at row v / columns and column v % columns. With 30 columns and
  // 8 rows there are 240 variables, and `cut` separates 0 to 119 from 120 to 239, which is a clean
  // split between the fourth and fifth grid rows.
  s.n = columns * rows;
  std::vector<double> t(static_cast<std::size_t>(s.n));
  for (double& v : t) v = truth(g);
  auto add = [&](int a, int b) {
    // Returning before the weight is drawn means that a skipped row uses no random numbers, so a
    // cut grid gets other weights and noise than an uncut one with the same seed.
    if (cut && (a < s.n / 2) != (b < s.n / 2)) return;
    const double w = weight(g);
    // The entry order matters to the caller: the start variable comes first and the end variable
    // second, and the comparison of differences reads them by position. Weight and right-hand side
    // are scaled together, so w changes the influence of a row, not its solution.
    s.rows.push_back({{a, -w}, {b, w}});
    s.rhs.push_back(w *
                    (t[static_cast<std::size_t>(b)] - t[static_cast<std::size_t>(a)] + noise(g)));
  };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int v = r * columns + c;
      for (int step : {1, 2}) {
        if (c + step < columns) add(v, v + step);
        if (r + step < rows) add(v, v + step * columns);
      }
      if (c + 1 < columns && r + 1 < rows) add(v, v + columns + 1);
    }
  }
  if (pinned) {
    // The pin goes in last and has a single entry, so code that reads two entries per row has to
    // stop before it.
    s.rows.push_back({{0, 1.0}});
    s.rhs.push_back(0.0);
  }
  return s;
}

TEST(SolveGraphLeastSquares, AgreesWithTheSparseQR) {
  struct Case {
    const char* name;
    int columns, rows;
    bool pinned, cut;
  };
  // The four systems differ in how far they fix the solution. The first two have one connected
  // part and a pin, hence a unique answer. "no pin" leaves one free constant, and "two parts"
  // leaves one for the half that does not contain variable 0.
  for (const Case& k :
       {Case{"a strip", 200, 1, true, false}, Case{"a block", 60, 12, true, false},
        Case{"no pin", 30, 8, false, false}, Case{"two parts", 30, 8, true, true}}) {
    SCOPED_TRACE(k.name);
    const KVT::SparseLinearSystem s = gridDifferences(k.columns, k.rows, k.pinned, k.cut, 5);
    KVT::Array<double> ours, reference;
    // This call comes before the reference solver is started, because the function starts and
    // finishes that workspace itself whenever it falls back to the sparse QR.
    const std::optional<double> residual = solveGraphLeastSquares(s, ours);
    KVT::startSparseSolver();
    const std::optional<double> referenceResidual = KVT::solveSparseLeastSquares(s, reference);
    KVT::finishSparseSolver();
    ASSERT_TRUE(residual && referenceResidual);
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(s.n));
    // Both are least-squares solutions; without a pin on every part they may differ by a
    // constant on each part, which the differences of the rows do not see.
    EXPECT_NEAR(*residual, *referenceResidual, 1e-9 * *referenceResidual);
    double largest = 0.0;
    // Stops one short of the end because a pin row has no second entry to read.
    for (std::size_t i = 0; i + 1 < s.rows.size(); ++i) {
      const auto& row = s.rows[i];
      const auto difference = [&](const KVT::Array<double>& x) {
        return x[static_cast<std::size_t>(row[1].first)] -
               x[static_cast<std::size_t>(row[0].first)];
      };
      largest = std::max(largest, std::fabs(difference(ours) - difference(reference)));
    }
    EXPECT_LT(largest, 1e-8);
    // Single values are comparable only where the solution is unique, which takes both a pin and a
    // connected grid.
    if (k.pinned && !k.cut) {
      for (std::size_t c = 0; c < ours.size(); ++c) EXPECT_NEAR(ours[c], reference[c], 1e-8);
    }
  }
}

TEST(SolveGraphLeastSquares, RefusesWhatTheSparseQRRefuses) {
  KVT::SparseLinearSystem s = gridDifferences(5, 2, true, false, 1);
  KVT::Array<double> x;
  x.resize(1);
  // The marker value shows whether a failed solve writes to its output: the size 1 and the 7 must
  // both survive.
  x[0] = 7.0;
  KVT::SparseLinearSystem infinite = s;
  infinite.rhs[3] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(solveGraphLeastSquares(infinite, x));
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0], 7.0);
  KVT::SparseLinearSystem outside = s;
  // Valid variable numbers run from 0 to n - 1, here 0 to 9, so n is the first one out of range. A
  // bad index throws, whereas a value that is not finite makes the solve return no result.
  outside.rows[2][0].first = s.n;
  EXPECT_THROW(solveGraphLeastSquares(outside, x), std::invalid_argument);
}

// An AT of photos with poses of the same ids, one camera.
KVT::Calib posedAT(const std::vector<std::int32_t>& ids) {
  KVT::Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 3000, camera.height = 2000, camera.focalLength = 2500;
  at.cameras.insert(camera);
  for (std::int32_t id : ids) {
    KVT::Pose pose;
    pose.id = id;
    // Identity transforms are enough because the tests using this AT supply the baselines already
    // in the world frame, so no rotation has to be applied. The pairs stay empty, and a test that
    // needs them sets them itself.
    pose.transform = KVT::RigidTransform::identity();
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = id, photo.poseId = id, photo.cameraId = 0;
    at.photos.insert(photo);
  }
  return at;
}

TEST(SolvePairScales, OneTripletScalesItsBaselinesToTheLongest) {
  GlobalTranslationEstimator e;
  // The ratios are 2, 2.5 and 1.25, which agree since 2 * 1.25 = 2.5. The log-scales are therefore
  // 0, ln 2 and ln 2.5, and after subtracting the largest the lengths become 1/2.5 = 0.4, 2/2.5 =
  // 0.8 and 1.
  e.scaleRatios[{0, 1, 0, 2}] = makeScaleRatio(1.0, 2.0, 1.0);
  e.scaleRatios[{0, 1, 1, 2}] = makeScaleRatio(1.0, 2.5, 1.0);
  e.scaleRatios[{0, 2, 1, 2}] = makeScaleRatio(2.0, 2.5, 1.0);
  // The starting lengths 3, 0.1 and 7 have nothing to do with the ratios: only the direction of a
  // baseline may survive the rescaling. That is why the third one ends at -1 and keeps its sign.
  e.baselines[{0, 1}] = {{3.0, 0.0, 0.0}, 1.0};
  e.baselines[{0, 2}] = {{0.0, 0.1, 0.0}, 1.0};
  e.baselines[{1, 2}] = {{0.0, 0.0, -7.0}, 1.0};
  e.baselines[{5, 6}] = {{0.0, 0.0, 0.0}, 1.0};  // zero stays zero
  ASSERT_TRUE(e.solvePairScales());
  EXPECT_TRUE(e.scaleRatios.empty());
  EXPECT_NEAR(e.baselines.at(PhotoPair(0, 1)).offset[0], 0.4, 1e-12);
  EXPECT_NEAR(e.baselines.at(PhotoPair(0, 2)).offset[1], 0.8, 1e-12);
  EXPECT_NEAR(e.baselines.at(PhotoPair(1, 2)).offset[2], -1.0, 1e-12);
  EXPECT_EQ(e.baselines.at(PhotoPair(5, 6)).offset, (Vec3{0.0, 0.0, 0.0}));
}

TEST(SolveCentres, ExactBaselinesGiveTheCentresUpToTranslation) {
  KVT::Calib at = posedAT({4, 7, 9});
  const std::map<std::int32_t, Vec3> truth{
      {4, {1.0, 2.0, 3.0}}, {7, {4.0, 2.0, 3.5}}, {9, {2.0, 6.0, 1.0}}};
  GlobalTranslationEstimator e;
  for (auto [i, j] : std::vector<PhotoPair>{{4, 7}, {4, 9}, {7, 9}}) {
    // A baseline points from the first photo of the key to the second, so the difference is end
    // minus start; the reverse would mirror the solved centres.
    e.baselines[{i, j}] = {truth.at(j) - truth.at(i), 2.0};
  }
  ASSERT_TRUE(e.solveCentres(at));
  EXPECT_TRUE(e.baselines.empty());
  // The first pose is put at the origin, so the shift is minus its true centre, (-1, -2, -3).
  // Photo 7 at (4, 2, 3.5) is then expected at (3, 0, 0.5).
  const Vec3 shift = at.poses.find(4)->transform.center - truth.at(4);
  for (const auto& [id, c] : truth) {
    const Vec3 solved = at.poses.find(id)->transform.center;
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(solved[k], c[k] + shift[k], 1e-12);
  }
}

// Scale ratios and baselines of a triplet whose centres are given.
void addTriplet(GlobalTranslationEstimator& e, const std::map<std::int32_t, Vec3>& centres,
                std::int32_t a, std::int32_t b, std::int32_t c) {
  const double lab = KVT::norm(centres.at(b) - centres.at(a));
  const double lac = KVT::norm(centres.at(c) - centres.at(a));
  const double lbc = KVT::norm(centres.at(c) - centres.at(b));
  // The key names the pair in the denominator first: {a, b, a, c} holds |ac| / |ab|. The lengths
  // must be passed in the same order as the pairs of the key.
  e.scaleRatios[{a, b, a, c}] = makeScaleRatio(lab, lac, 3.0);
  e.scaleRatios[{a, b, b, c}] = makeScaleRatio(lab, lbc, 3.0);
  e.scaleRatios[{a, c, b, c}] = makeScaleRatio(lac, lbc, 3.0);
  // The factors 0.1, 3 and 0.5 give each baseline a false length that the solved scales must
  // replace. A pair shared by two triplets is simply overwritten by the later call, which is
  // harmless because its direction is the same.
  e.baselines[{a, b}] = {0.1 * (centres.at(b) - centres.at(a)), 3.0};
  e.baselines[{a, c}] = {3.0 * (centres.at(c) - centres.at(a)), 3.0};
  e.baselines[{b, c}] = {0.5 * (centres.at(c) - centres.at(b)), 3.0};
}

TEST(PlaceCentres, TripletGroupsSharingOnlyAPhotoKeepTheLargerGroup) {
  // Triplets (0,1,2), (1,2,3) share the pair (1,2): one group of 4 photos. (3,4,5) shares only
  // photo 3 with it: its scale is unrelated, so its photos stay without pose.
  KVT::Calib at = posedAT({0, 1, 2, 3, 4, 5});
  at.pairs = {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}, {3, 4}, {3, 5}, {4, 5}};
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  std::map<std::int32_t, Vec3> truth;
  for (std::int32_t id = 0; id < 6; ++id) truth[id] = {u(g), u(g), u(g)};
  GlobalTranslationEstimator e;
  // The pair (1, 2) is written twice, first at half its true length and then at a tenth, so the
  // result can be right only if lengths come from the ratios.
  addTriplet(e, truth, 0, 1, 2);
  addTriplet(e, truth, 1, 2, 3);
  addTriplet(e, truth, 3, 4, 5);
  std::set<PhotoPair> removed;
  ASSERT_TRUE(e.placeCentres(at, removed));
  EXPECT_EQ(at.poses.size(), 4u);
  EXPECT_FALSE(at.poses.contains(4));
  EXPECT_FALSE(at.poses.contains(5));
  // Pairs are dropped as soon as one of their photos leaves the kept set: photo 3 stays, yet its
  // pairs with 4 and 5 go.
  EXPECT_EQ(removed, (std::set<PhotoPair>{{3, 4}, {3, 5}, {4, 5}}));
  EXPECT_EQ(at.pairs, (std::set<PhotoPair>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
  // The kept centres are the truth up to a similarity.
  std::vector<Vec3> solved, expected;
  for (const auto& [id, c] : lvx::testing::centresById(at)) {
    solved.push_back(c);
    expected.push_back(truth.at(id));
  }
  // Scale and origin of the solved centres are arbitrary, the longest baseline having length 1 and
  // the first pose lying at the origin, so a fitted similarity has to absorb both before the
  // comparison.
  const Eigen::Matrix4d s = lvx::testing::similarityFit(solved, expected);
  for (size_t k = 0; k < solved.size(); ++k) {
    const Eigen::Vector4d mapped = s * Eigen::Vector4d(solved[k][0], solved[k][1], solved[k][2], 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mapped[c], expected[k][static_cast<size_t>(c)], 1e-9);
  }
}

TEST(PlaceCentres, FewerThanThreePosesEmptyTheAT) {
  KVT::Calib at = posedAT({0, 1, 2});
  at.pairs = {{0, 1}, {1, 2}};
  GlobalTranslationEstimator e;  // no triplet: every pose is a part of its own
  std::set<PhotoPair> removed;
  EXPECT_FALSE(e.placeCentres(at, removed));
  // The pairs alone do not hold photos together: with no scale ratio the largest group has one
  // photo, below the minimum of 3, and the photos and cameras are cleared along with the poses.
  EXPECT_TRUE(at.poses.empty() && at.photos.empty() && at.cameras.empty());
  EXPECT_EQ(at.downsamplingRate, 1.0);
}

TEST(RestrictTables, KeepThePairsOfPosedPhotos) {
  KVT::Calib at = posedAT({1, 2, 3});
  KVT::Photo loose;
  // Photo 4 belongs to the AT but names pose 40, which does not exist, while photo 5 in the table
  // below is not in the AT at all. Both kinds of pair must be dropped.
  loose.id = 4, loose.poseId = 40, loose.cameraId = 0;
  at.photos.insert(loose);
  RelativePoseTable poses;
  // The quality value serves as a marker showing that the kept entry carries its contents over,
  // not just its key. The two bare index expressions that follow insert default entries.
  poses[{1, 2}].quality = 2.0;
  poses[{2, 4}];
  poses[{3, 5}];
  const RelativePoseTable restricted = restrictRelativePoses(at, poses);
  EXPECT_EQ(restricted.size(), 1u);
  EXPECT_EQ(restricted.at({1, 2}).quality, 2.0);
  MatchTable matches;
  matches[{1, 3}] = {{1, 2}};
  matches[{1, 4}] = {{1, 2}};
  const MatchTable restrictedMatches = restrictMatches(at, matches);
  EXPECT_EQ(restrictedMatches.size(), 1u);
  EXPECT_EQ(restrictedMatches.at({1, 3}).size(), 1u);
}

TEST(GlobalTranslationEstimator, ExactBlockGivesTheCentresUpToASimilarity) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 800;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  const std::map<std::int32_t, Vec3> truth = lvx::testing::centresById(block.calib);
  KVT::Calib at = block.calib;
  // Only the rotations are left as input; the true centres were saved beforehand and must be
  // recovered from matches alone.
  for (KVT::Pose& pose : at.poses) pose.transform.center = {0.0, 0.0, 0.0};
  RelativePoseTable relativePoses;
  GlobalTranslationEstimator e;
  // The estimator holds only a pointer, so the table has to outlive it. The re-estimation fills
  // the table, which is why it can start empty.
  e.relativePoses = &relativePoses;
  std::set<PhotoPair> removed;
  bool ok = false;
  lvx::testing::capture([&] {
    ok = e.estimateCentres(at, tables.keypoints, tables.matches, 0.003, 15, false, removed);
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(at.poses.size(), block.calib.poses.size());
  EXPECT_TRUE(removed.empty());
  // The triple matches are still there after the run, unlike the scale ratios and baselines, which
  // the two solves empty.
  EXPECT_FALSE(e.tripletMatches.empty());
  // Re-estimated rotations are G_j G_i^T.
  for (const auto& [pair, r] : relativePoses) {
    // Photo ids are used directly to look up poses, and the pose rotation alone stands for G_k, so
    // this check relies on equal ids and an identity mounting rotation.
    const KVT::Matrix_3 gi = at.poses.find(pair.first)->transform.rotation;
    const KVT::Matrix_3 gj = at.poses.find(pair.second)->transform.rotation;
    EXPECT_LT(lvx::testing::angleBetween(r.pose.rotation, gj * gi.transposed()), 1e-12);
  }
  std::vector<Vec3> solved, expected;
  for (const auto& [id, c] : lvx::testing::centresById(at)) {
    solved.push_back(c);
    expected.push_back(truth.at(id));
  }
  const Eigen::Matrix4d s = lvx::testing::similarityFit(solved, expected);
  // The tolerance grows with the diagonal of the block, so it stays a relative one whatever the
  // size of the synthetic scene.
  const double size = KVT::norm(block.upper - block.lower);
  for (size_t k = 0; k < solved.size(); ++k) {
    const Eigen::Vector4d mapped = s * Eigen::Vector4d(solved[k][0], solved[k][1], solved[k][2], 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(mapped[c], expected[k][static_cast<size_t>(c)], 1e-6 * size);
    }
  }
}

}  // namespace

// Three photos of one strip, every tie point seen by all three, with their exact tables.
struct ThreePhotos {
  lvx::testing::SyntheticBlock block;
  lvx::testing::ComponentTables tables;
  std::int32_t a = 0, b = 0, c = 0;

  ThreePhotos() {
    lvx::testing::SyntheticBlockOptions options;
    options.strips = 1;
    options.photosPerStrip = 3;
    options.tiePoints = 300;
    block = lvx::testing::makeSyntheticBlock(options);
    // Keep the points of all three photos, so that every match chains into a triple match.
    std::vector<KVT::CalibPoint>& points = block.calib.tiePoints;
    // A point with three measures is one seen by the whole strip. The filter has to run before the
    // tables are built, since they are derived from the remaining tie points.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const KVT::CalibPoint& p) { return p.measures.size() != 3; }),
                 points.end());
    tables = lvx::testing::componentTables(block.calib);
    a = block.calib.photos[0].id, b = block.calib.photos[1].id, c = block.calib.photos[2].id;
  }
};

TEST(ReestimatePairPoses, SkipsPairsWithTooFewMatchesOrWithoutPose) {
  struct Case {
    const char* name;
    std::size_t kept;  // matches left to the pair (a, b); 0 keeps all
    int minMatches;
    bool withoutPose;  // photo b loses its pose
    bool expected;
  };
  // Four matches fail even with a minimum of 2, so lowering minMatches is not enough to get a pose
  // from so few. The 19 matches against a minimum of 20 miss the limit by one.
  for (const Case& k :
       {Case{"all matches", 0, 15, false, true}, Case{"4 matches", 4, 2, false, false},
        Case{"19 of 20", 19, 20, false, false}, Case{"no pose", 0, 15, true, false}}) {
    SCOPED_TRACE(k.name);
    ThreePhotos t;
    KVT::Calib at = t.block.calib;
    // This is a reference into the match table, which the call below edits in place, so the checks
    // after it see the shortened or emptied list.
    std::vector<KeypointMatch>& list = t.tables.matches.at({t.a, t.b});
    ASSERT_GE(list.size(), 40u);
    if (k.kept > 0) list.resize(k.kept);
    if (k.withoutPose) {
      // Photo b stays in the AT but its pose id no longer resolves, which is the condition that
      // must make its pairs fail.
      at.poses.keepIds({at.photos.find(t.a)->poseId, at.photos.find(t.c)->poseId});
    }
    RelativePoseTable poses;
    poses[{90, 91}];  // emptied first
    GlobalTranslationEstimator e;
    e.relativePoses = &poses;
    lvx::testing::capture([&] {
      e.reestimatePairPoses(at, t.tables.keypoints, t.tables.matches, 0.0045, k.minMatches, false);
    });
    EXPECT_FALSE(poses.count({90, 91}));
    EXPECT_EQ(poses.count({t.a, t.b}), k.expected ? 1u : 0u);
    // A failed pair's list is emptied; a kept pair's list holds the pose's inliers, all of them
    // on exact data.
    EXPECT_EQ(list.empty(), !k.expected);
    if (k.expected) {
      // Each remaining point is seen by all three photos, so the pairs (a, b) and (a, c) start
      // with equally many matches and must keep equally many inliers.
      EXPECT_EQ(list.size(), t.tables.matches.at({t.a, t.c}).size());
    }
    EXPECT_EQ(poses.count({t.a, t.c}), 1u);  // the other pairs go on
  }
}

TEST(EstimateTriplets, SkipsFewTripleMatchesAndPhotosSharingAPose) {
  struct Case {
    const char* name;
    std::size_t tiePoints;  // tie points left to the matches of the three pairs; 0 keeps all
    bool sharedPose;        // photos b and c on one pose
    bool expected;
  };
  for (const Case& k :
       {Case{"all triple matches", 0, false, true}, Case{"4 triple matches", 4, false, false},
        Case{"photos sharing a pose", 0, true, false}}) {
    SCOPED_TRACE(k.name);
    ThreePhotos t;
    KVT::Calib& at = t.block.calib;
    RelativePoseTable poses;
    GlobalTranslationEstimator e;
    e.relativePoses = &poses;
    lvx::testing::capture([&] {
      e.reestimatePairPoses(at, t.tables.keypoints, t.tables.matches, 0.0045, 15, false);
    });
    // All three pairs must have a relative pose first, otherwise a missing triplet could be blamed
    // on its pairs and not on the condition under test.
    ASSERT_EQ(poses.size(), 3u);
    if (k.tiePoints > 0) {
      // The matches of the first few points only: as many triple matches.
      at.tiePoints.resize(k.tiePoints);
      MatchTable few = lvx::testing::componentTables(at).matches;
      // The lists are cut only after the pair poses exist, so the pairs remain valid and the 4
      // triple matches fall below the minimum of 5 given to estimateTriplets.
      for (auto& [pair, list] : few) t.tables.matches.at(pair) = list;
      ASSERT_EQ(collectTripleMatches(t.tables.matches, {t.a, t.b, t.c}).size(), k.tiePoints);
    }
    if (k.sharedPose) {
      // Photos on one pose share a camera position, so their baseline has no direction and no
      // usable ratio. The relative pose of (b, c) is already in the table, so the triplet itself
      // has to be refused.
      at.photos.find(t.c)->poseId = at.photos.find(t.b)->poseId;
    }
    lvx::testing::capture(
        [&] { e.estimateTriplets(at, t.tables.keypoints, t.tables.matches, 0.006, 5); });
    EXPECT_EQ(e.tripletMatches.size(), k.expected ? 1u : 0u);
    // One triplet has three pairs, which give three baselines and three pairs of pairs: ab with
    // ac, ab with bc, and ac with bc.
    EXPECT_EQ(e.scaleRatios.size(), k.expected ? 3u : 0u);
    EXPECT_EQ(e.baselines.size(), k.expected ? 3u : 0u);
  }
}

TEST(EstimateTriplets, ResultsDoNotDependOnTheThreadCount) {
  // Triplets sharing a pair all write its baseline: the last in triplet order must win.
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 800;
  // Noise makes triplets sharing a pair disagree slightly about its baseline, so a change in the
  // order of writing shows up in the values.
  options.pixelNoise = 0.5;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  RelativePoseTable poses;
  GlobalTranslationEstimator first;
  first.relativePoses = &poses;
  lvx::testing::capture([&] {
    first.reestimatePairPoses(block.calib, tables.keypoints, tables.matches, 0.0045, 15, false);
  });
  // Copying after the pair step gives both runs the same starting state. The copies share the
  // relative pose table through the pointer, and both read the same shortened matches.
  GlobalTranslationEstimator second = first;
  lvx::testing::capture(
      [&] { first.estimateTriplets(block.calib, tables.keypoints, tables.matches, 0.006, 5); });
  omp_set_num_threads(4);
  lvx::testing::capture(
      [&] { second.estimateTriplets(block.calib, tables.keypoints, tables.matches, 0.006, 5); });
  // The thread count is restored before the first ASSERT, because a failing ASSERT leaves the test
  // at once and would pass the setting on to later tests.
  omp_set_num_threads(saved);
  ASSERT_GT(first.baselines.size(), 20u);
  ASSERT_EQ(second.baselines.size(), first.baselines.size());
  for (const auto& [pair, b] : first.baselines) {
    // Exact equality is intended: each triplet's result must be the same bit for bit, and so must
    // the choice of which one is stored.
    EXPECT_EQ(second.baselines.at(pair).offset, b.offset);
    EXPECT_EQ(second.baselines.at(pair).weight, b.weight);
  }
  ASSERT_EQ(second.scaleRatios.size(), first.scaleRatios.size());
  for (const auto& [key, r] : first.scaleRatios) {
    EXPECT_EQ(second.scaleRatios.at(key).ratio, r.ratio);
    EXPECT_EQ(second.scaleRatios.at(key).weight, r.weight);
  }
  EXPECT_TRUE(second.tripletMatches == first.tripletMatches);
}
