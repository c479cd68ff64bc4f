/*
 * Turns the putative matches of a photo pair into a relative pose by letting several minimal
 * solvers compete under one score. A solver is wrapped in a small struct whose propose draws a
 * sample and appends candidate poses, and whose inherited accept scores a candidate on the full
 * scoring set; runRansac receives the struct with a round count. The caller's best runs through
 * all of it by reference, so a later estimator returns a pose only if it beats what earlier ones
 * reached. The sampling estimators check their set sizes first, because drawSample throws on a set
 * that is too small.
 */
#include "at/orientation/relative_pose_ransac.h"

#include "at/base/ransac_iterations.h"
#include "at/orientation/essential_pose.h"
#include "at/orientation/five_point.h"
#include "at/orientation/homography_decomposition.h"
#include "at/orientation/transfer_solvers.h"
#include "core/ransac_loop.h"

namespace KVT {

namespace {

// Candidate poses scored on all matches against the pair's running best.
struct PoseEstimator {
  using Model = KVT::RigidTransform;
  const RelativePoseRansac& pair;
  const std::vector<KeypointMatch>& scored;
  double& best;
  // Computed once per estimator; it reads pair and scored, so it must be declared after them.
  const double ceiling = pair.scoreCeiling(scored);

  bool accept(const Model& pose) const { return pair.scorePose(pose, scored, best, ceiling); }
};

// Five matches, `count1` of them from set1 and the rest from set2, through the five-point solver.
struct FivePointEstimator : PoseEstimator {
  const std::vector<KeypointMatch>& set1;
  // 5 takes the whole sample from set1 and leaves set2 unread; 3 fills sample[0..2] from set1 and
  // sample[3..4] from set2.
  int count1;
  const std::vector<KeypointMatch>& set2;
  PointCorrespondence sample[5]{};
  std::vector<KVT::Matrix_3> essentials{};

  void propose(std::vector<Model>& poses) {
    pair.drawSample(set1, count1, sample);
    if (count1 < 5) pair.drawSample(set2, 5 - count1, sample + count1);
    essentials.clear();
    solveFivePoint(sample, sample + 5, essentials);
    for (const KVT::Matrix_3& e : essentials)
      if (const std::optional<Model> pose = poseFromEssential(e, sample, sample + 5))
        poses.push_back(*pose);
  }
};

// Two matches through the two-point solver under a known rotation.
struct TwoPointEstimator : PoseEstimator {
  const KVT::Matrix_3& rotation;
  const std::vector<KeypointMatch>& set;
  PointCorrespondence sample[2]{};

  void propose(std::vector<Model>& poses) {
    pair.drawSample(set, 2, sample);
    if (const std::optional<Model> pose = solveTwoPoint(rotation, sample[0], sample[1]))
      poses.push_back(*pose);
  }
};

// Four matches through the homography fit and the poses of its decomposition that see the plane
// from the front on the sample.
struct FourPointEstimator : PoseEstimator {
  const std::vector<KeypointMatch>& set;
  PointCorrespondence sample[4]{};
  std::vector<KVT::RigidTransform> decomposed{};
  std::vector<KVT::Vec3> normals{};

  void propose(std::vector<Model>& poses) {
    pair.drawSample(set, 4, sample);
    const std::optional<KVT::Matrix_3> h = solveFourPoint(sample, sample + 4);
    if (!h) return;
    posesFromHomography(*h, decomposed, normals, sample, sample + 4);
    poses.insert(poses.end(), decomposed.begin(), decomposed.end());
  }
};

}  // namespace

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateFivePoint(
    const std::vector<KeypointMatch>& s, const std::vector<KeypointMatch>& m, double& best) const {
  if (s.size() < 5) return std::nullopt;
  FivePointEstimator estimator{{*this, m, best}, s, 5, s};
  // 0.5 is the assumed share of outliers: a sample is clean with chance 0.5^5 = 1/32, and 145
  // rounds miss every clean one about once in a hundred.
  return runRansac(estimator, ransacIterationCount(0.5, 5));
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateFivePointTwoSets(
    const MatchGroup& g, const std::vector<KeypointMatch>& b, const std::vector<KeypointMatch>& m,
    double& best) const {
  if (g.matches.size() < 3 || b.size() < 2) return std::nullopt;
  FivePointEstimator estimator{{*this, m, best}, g.matches, 3, b};
  // The group is taken as half outliers, the other set as three quarters: 0.5^3 x 0.25^2 = 1/128
  // per sample, hence 587 rounds.
  return runRansac(estimator, ransacIterationCount2(0.5, 3, 0.75, 2));
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateTwoPoint(
    const KVT::Matrix_3& r, const std::vector<KeypointMatch>& s,
    const std::vector<KeypointMatch>& m, double& best) const {
  if (s.size() < 2) return std::nullopt;
  TwoPointEstimator estimator{{*this, m, best}, r, s};
  return runRansac(estimator, ransacIterationCount(0.75, 2));
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateFourPoint(
    const MatchGroup& g, const std::vector<KeypointMatch>& m, double& best) const {
  if (g.matches.size() < 4) return std::nullopt;
  FourPointEstimator estimator{{*this, m, best}, g.matches};
  return runRansac(estimator, ransacIterationCount(0.75, 4));
}

std::optional<KVT::RigidTransform> RelativePoseRansac::scoreKnownRotation(
    const KVT::Matrix_3& r, const std::vector<KeypointMatch>& m, double& best) const {
  const KVT::RigidTransform pose{r, {0, 0, 0}};
  if (scorePose(pose, m, best)) return pose;
  return std::nullopt;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateCompeting(
    const std::vector<KeypointMatch>& matches, double& best, Estimator* winner) const {
  std::optional<KVT::RigidTransform> pose;
  // Replacing without comparing is right because a returned pose has already beaten the shared
  // best.
  const auto take = [&](std::optional<KVT::RigidTransform> found, Estimator which) {
    if (!found) return;
    pose = found;
    if (winner) *winner = which;
  };
  std::vector<MatchGroup> groups;
  std::vector<KeypointMatch> copy = matches;
  extractModelsSequentially(copy, groups);
  for (const MatchGroup& group : groups)
    take(estimateFourPoint(group, matches, best), Estimator::kFourPoint);
  if (groups.empty()) {
    take(estimateFivePoint(matches, matches, best), Estimator::kFivePoint);
  } else {
    std::vector<KeypointMatch> unexplained;
    // Only the first group's model is tested, so matches of later groups can land in unexplained
    // too.
    classifyMatches3x3(groups.front().model, matches, nullptr, &unexplained);
    take(estimateFivePointTwoSets(groups.front(), unexplained, matches, best),
         Estimator::kFivePointTwoSets);
  }
  if (pose) {
    std::vector<KeypointMatch> parallax;
    // Without a baseline x2 ~ R x1, so the rotation serves as a transfer model; the matches it
    // explains say little about the centre's direction.
    classifyMatches3x3(pose->rotation, matches, nullptr, &parallax);
    // The estimator holds a reference to pose->rotation; this works since take overwrites pose
    // only after the estimator has returned.
    take(estimateTwoPoint(pose->rotation, parallax, matches, best), Estimator::kTwoPoint);
  }
  return pose;
}

}  // namespace KVT
