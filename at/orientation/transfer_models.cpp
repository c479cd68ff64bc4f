#include <algorithm>
#include <numeric>
#include <random>

#include "at/base/ransac_iterations.h"
#include "at/orientation/relative_pose_ransac.h"
#include "at/orientation/relative_pose_scoring.h"
#include "at/orientation/transfer_solvers.h"
#include "core/ransac_loop.h"

namespace KVT {

namespace {

// Refits choose their inliers with a generator of their own thread, seeded alike in every thread,
// so that a single-threaded run repeats.
std::mt19937& refitGenerator() {
  thread_local std::mt19937 generator(0);
  return generator;
}

constexpr std::size_t kRefitSize = 100;

}  // namespace

void RelativePoseRansac::extractModelsSequentially(std::vector<KeypointMatch>& matches,
                                                   std::vector<MatchGroup>& groups) const {
  std::vector<KeypointMatch> remaining;
  remaining.swap(matches);
  std::vector<KeypointMatch> outliers;
  for (;;) {
    const std::optional<KVT::Matrix_3> model = estimateTransferModel(remaining);
    if (!model) break;
    MatchGroup group;
    group.model = *model;
    classifyMatches3x3(*model, remaining, &group.matches, &outliers);
    groups.push_back(std::move(group));
    remaining.swap(outliers);
  }
}

namespace {

struct TransferCandidate {
  KVT::Matrix_3 model;
  bool affine = true;
};

// Per round an affine transform from three matches, then a homography from those three and one
// match the affine transform leaves unexplained. Each kind keeps its own best: a candidate whose
// inliers beat its kind's raw best is refitted on its inliers, and the refit is kept when it beats
// the kind's refit best.
struct TransferModelEstimator {
  using Model = TransferCandidate;
  const RelativePoseRansac& pair;
  const std::vector<KeypointMatch>& matches;
  PointCorrespondence sample[4]{};
  std::vector<KeypointMatch> outliers{};
  std::uint64_t rawAffineBest = 0, affineBest = 0, rawHomographyBest = 0, homographyBest = 0;
  std::optional<KVT::Matrix_3> bestAffine{}, bestHomography{};

  void propose(std::vector<Model>& candidates) {
    pair.drawSample(matches, 3, sample);
    const std::optional<KVT::Matrix_3> affine = solveAffine(sample, sample + 3);
    if (!affine) return;
    candidates.push_back({*affine, true});
    pair.classifyMatches3x3(*affine, matches, nullptr, &outliers);
    if (outliers.empty()) return;
    pair.drawSample(outliers, 1, sample + 3);
    if (const std::optional<KVT::Matrix_3> homography = solveFourPoint(sample, sample + 4))
      candidates.push_back({*homography, false});
  }

  bool accept(const Model& candidate) {
    if (candidate.affine)
      return keepRefit(candidate, rawAffineBest, affineBest, pair.refitThresholdFactor, bestAffine);
    return keepRefit(candidate, rawHomographyBest, homographyBest, 1.0, bestHomography);
  }

  bool keepRefit(const Model& candidate, std::uint64_t& rawBest, std::uint64_t& refitBest,
                 double refitFactor, std::optional<KVT::Matrix_3>& kept) const {
    if (!pair.countTransferInliers(candidate.model, matches, rawBest, 1.0)) return false;
    const std::optional<KVT::Matrix_3> refit =
        pair.refitTransferModel(candidate.model, matches, candidate.affine);
    if (!refit || !pair.countTransferInliers(*refit, matches, refitBest, refitFactor)) return false;
    kept = refit;
    return true;
  }
};

}  // namespace

std::optional<KVT::Matrix_3> RelativePoseRansac::estimateTransferModel(
    const std::vector<KeypointMatch>& matches) const {
  const std::size_t n = matches.size();
  // Three matches are the least a sample needs, whatever minModelInliers allows.
  if (n < minModelInliers || n < 3) return std::nullopt;
  TransferModelEstimator estimator{*this, matches};
  estimator.outliers.reserve(n);
  runRansac(estimator, ransacIterationCount(0.75, 4));
  const TransferModelEstimator& e = estimator;
  if (e.affineBest < minModelInliers && e.homographyBest < minModelInliers) return std::nullopt;
  // A count of at least minModelInliers (>= 1 when non-zero) comes with its model.
  if (e.homographyBest <= e.affineBest) return e.bestAffine;
  return e.bestHomography;
}

bool RelativePoseRansac::countTransferInliers(const KVT::Matrix_3& model,
                                              const std::vector<KeypointMatch>& matches,
                                              std::uint64_t& best, double factor) const {
  const std::optional<KVT::Matrix_3> inverse = model.inverse();
  if (!inverse) return false;
  const double t1 = factor * factor * squaredThreshold1;
  const double t2 = factor * factor * squaredThreshold2;
  std::uint64_t bound = matches.size();
  for (const KeypointMatch& m : matches) {
    if (isTransferInlier(model, *inverse, correspondence(m), t1, t2, largeDistortion)) continue;
    --bound;
    if (bound <= best) return false;
  }
  best = bound;
  return true;
}

std::optional<KVT::Matrix_3> RelativePoseRansac::refitTransferModel(
    const KVT::Matrix_3& model, const std::vector<KeypointMatch>& matches, bool affine) const {
  const std::optional<KVT::Matrix_3> inverse = model.inverse();
  if (!inverse) return std::nullopt;
  std::vector<std::size_t> order(matches.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), refitGenerator());
  std::vector<PointCorrespondence> inliers;
  inliers.reserve(std::min(kRefitSize, matches.size()));
  for (std::size_t i : order) {
    const PointCorrespondence c = correspondence(matches[i]);
    if (isTransferInlier(model, *inverse, c, squaredThreshold1, squaredThreshold2, largeDistortion))
      inliers.push_back(c);
    if (inliers.size() == kRefitSize) break;
  }
  const PointCorrespondence* first = inliers.data();
  const PointCorrespondence* last = first + inliers.size();
  return affine ? solveAffine(first, last) : solveFourPoint(first, last);
}

}  // namespace KVT
