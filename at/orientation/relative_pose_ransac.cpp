#include "at/orientation/relative_pose_ransac.h"

#include "at/base/ransac_iterations.h"
#include "at/orientation/essential_pose.h"
#include "at/orientation/five_point.h"
#include "at/orientation/homography_decomposition.h"
#include "at/orientation/transfer_solvers.h"

namespace KVT {

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateFivePoint(
    const std::vector<KeypointMatch>& s, const std::vector<KeypointMatch>& m, double& best) const {
  if (s.size() < 5) return std::nullopt;
  const int iterations = ransacIterationCount(0.5, 5);
  std::optional<KVT::RigidTransform> result;
  PointCorrespondence sample[5];
  std::vector<Matrix_3> essentials;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    drawSample(s, 5, sample);
    essentials.clear();
    solveFivePoint(sample, sample + 5, essentials);
    for (const Matrix_3& e : essentials) {
      const std::optional<KVT::RigidTransform> pose = poseFromEssential(e, sample, sample + 5);
      if (pose && scorePose(*pose, m, best)) result = pose;
    }
  }
  return result;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateFivePointTwoSets(
    const MatchGroup& g, const std::vector<KeypointMatch>& b, const std::vector<KeypointMatch>& m,
    double& best) const {
  if (g.matches.size() < 3 || b.size() < 2) return std::nullopt;
  const int iterations = ransacIterationCount2(0.5, 3, 0.75, 2);
  std::optional<KVT::RigidTransform> result;
  PointCorrespondence sample[5];
  std::vector<Matrix_3> essentials;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    drawSample(g.matches, 3, sample);
    drawSample(b, 2, sample + 3);
    essentials.clear();
    solveFivePoint(sample, sample + 5, essentials);
    for (const Matrix_3& e : essentials) {
      const std::optional<KVT::RigidTransform> pose = poseFromEssential(e, sample, sample + 5);
      if (pose && scorePose(*pose, m, best)) result = pose;
    }
  }
  return result;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateTwoPoint(
    const Matrix_3& r, const std::vector<KeypointMatch>& s, const std::vector<KeypointMatch>& m,
    double& best) const {
  if (s.size() < 2) return std::nullopt;
  const int iterations = ransacIterationCount(0.75, 2);
  std::optional<KVT::RigidTransform> result;
  PointCorrespondence sample[2];
  for (int iteration = 0; iteration < iterations; ++iteration) {
    drawSample(s, 2, sample);
    const std::optional<KVT::RigidTransform> pose = solveTwoPoint(r, sample[0], sample[1]);
    if (pose && scorePose(*pose, m, best)) result = pose;
  }
  return result;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateFourPoint(
    const MatchGroup& g, const std::vector<KeypointMatch>& m, double& best) const {
  if (g.matches.size() < 4) return std::nullopt;
  const int iterations = ransacIterationCount(0.75, 4);
  std::optional<KVT::RigidTransform> result;
  PointCorrespondence sample[4];
  for (int iteration = 0; iteration < iterations; ++iteration) {
    drawSample(g.matches, 4, sample);
    const std::optional<Matrix_3> h = solveFourPoint(sample, sample + 4);
    if (!h) continue;
    const std::optional<KVT::RigidTransform> pose =
        scoreHomographyPoses(*h, sample, sample + 4, m, best);
    if (pose) result = pose;
  }
  return result;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::scoreHomographyPoses(
    const Matrix_3& h, const PointCorrespondence* first, const PointCorrespondence* last,
    const std::vector<KeypointMatch>& m, double& best) const {
  std::vector<KVT::RigidTransform> poses;
  std::vector<KVT::Vec3> normals;
  posesFromHomography(h, poses, normals, first, last);
  std::optional<KVT::RigidTransform> result;
  for (const KVT::RigidTransform& pose : poses)
    if (scorePose(pose, m, best)) result = pose;
  return result;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::scoreKnownRotation(
    const Matrix_3& r, const std::vector<KeypointMatch>& m, double& best) const {
  const KVT::RigidTransform pose{r, {0, 0, 0}};
  if (scorePose(pose, m, best)) return pose;
  return std::nullopt;
}

std::optional<KVT::RigidTransform> RelativePoseRansac::estimateCompeting(
    const std::vector<KeypointMatch>& matches, double& best, Estimator* winner) const {
  std::optional<KVT::RigidTransform> pose;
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
    classifyMatches3x3(groups.front().model, matches, nullptr, &unexplained);
    take(estimateFivePointTwoSets(groups.front(), unexplained, matches, best),
         Estimator::kFivePointTwoSets);
  }
  if (pose) {
    std::vector<KeypointMatch> parallax;
    classifyMatches3x3(pose->rotation, matches, nullptr, &parallax);
    take(estimateTwoPoint(pose->rotation, parallax, matches, best), Estimator::kTwoPoint);
  }
  return pose;
}

}  // namespace KVT
