/*
 * Turns the relative rotations of photo pairs into one rotation per pose of the AT.
 * RotationAveragingProblem::solve runs the steps in a fixed order: take the pairs with usable
 * entries, cut the AT down to the largest part they connect, scale the usable qualities by how
 * well their triplets close, then pass the result to the spectral estimate and its refinement.
 * Poses are addressed by their position in at.poses, so the cut has to be finished before the
 * averaging input is built. The steps share state through the AT and the problem's own
 * relativePoses table.
 */
#include "at/global/rotation_averaging.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/connected_components.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include "at/base/photo_triplets.h"
#include "at/global/relative_rotations.h"
#include "at/global/spectral_rotation_averaging.h"
#include "at/global/weighted_rotation_refinement.h"

namespace KVT {

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

// Position of the photo's pose in the pose list, or -1.
std::int64_t posePosition(const KVT::Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return -1;
  const auto pose = at.poses.find(photo->poseId);
  if (pose == at.poses.end()) return -1;
  return pose - at.poses.begin();
}

bool finite(const KVT::Matrix_3& m) {
  for (double v : m.elements()) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

bool isUsableRelativePose(const RelativePose& relativePose) {
  // The finite test on the quality rejects infinity, which would pass the comparison with 0.
  return finite(relativePose.pose.rotation) && std::isfinite(relativePose.quality) &&
         relativePose.quality > 0.0;
}

std::set<PhotoPair> collectRelativePosePairs(const RelativePoseTable& table) {
  std::set<PhotoPair> keys;
  for (const auto& [pair, relativePose] : table) {
    if (isUsableRelativePose(relativePose)) keys.insert(pair);
  }
  return keys;
}

void splitPhotoPairs(const std::set<PhotoPair>& pairs,
                     const KVT::IndexedVector<KVT::Pose>& keptPoses, std::set<PhotoPair>* keptPairs,
                     std::set<PhotoPair>* removedPairs) {
  for (const PhotoPair& pair : pairs) {
    if (keptPoses.contains(pair.first) && keptPoses.contains(pair.second)) {
      if (keptPairs) keptPairs->insert(pair);
    } else if (removedPairs) {
      removedPairs->insert(pair);
    }
  }
}

void keepLargestRotationComponent(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                                  KVT::IndexedVector<KVT::Pose>& keptPoses,
                                  std::set<PhotoPair>& keptPairs,
                                  std::set<PhotoPair>* removedPairs) {
  keptPoses.clear();
  const std::size_t n = at.poses.size();
  if (n == 0) {
    keptPairs.clear();
    return;
  }
  // Each pose is a vertex, linked or not. A pose without a usable pair is a part of size 1, and
  // with no edge at all the pose at position 0 alone is kept.
  Graph graph(n);
  for (const PhotoPair& pair : pairs) {
    const std::int64_t a = posePosition(at, pair.first);
    const std::int64_t b = posePosition(at, pair.second);
    // Two photos on the same pose (a == b) say nothing about how poses relate, and -1 must not
    // reach the cast to an unsigned vertex index.
    if (a >= 0 && b >= 0 && a != b) {
      boost::add_edge(static_cast<std::size_t>(a), static_cast<std::size_t>(b), graph);
    }
  }
  // Components are numbered in increasing order of their smallest vertex, so the first largest
  // one holds the smallest pose position among the largest.
  std::vector<std::size_t> component(n);
  const std::size_t count = boost::connected_components(graph, component.data());
  std::vector<std::size_t> sizes(count, 0);
  for (std::size_t c : component) ++sizes[c];
  std::size_t largest = 0;
  for (std::size_t c = 1; c < count; ++c) {
    // The strict comparison keeps the first of equal parts: sizes 2, 3, 3 select part 1.
    if (sizes[c] > sizes[largest]) largest = c;
  }
  for (std::size_t p = 0; p < n; ++p) {
    // Walking the positions upwards keeps the poses in their old order while the positions close
    // up: old positions 1, 2 and 4 become 0, 1 and 2.
    if (component[p] == largest) keptPoses.insert(at.poses[p]);
  }
  // The AT's pairs are split here, not `pairs`, so a pair without a relative pose stays when both
  // its ends do.
  splitPhotoPairs(at.pairs, keptPoses, &keptPairs, removedPairs);
}

double rotationAngleMeasure(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  // The sum of elementwise products is trace(A^T B), which equals 1 + 2 cos t for rotations t
  // apart. A quarter turn gives x = 1/3 and so about 70.53 degrees; small angles come out as about
  // 0.816 t, so the measure is not the rotation angle itself.
  double sum = 0.0;
  for (int k = 0; k < 9; ++k)
    sum += a.elements()[static_cast<std::size_t>(k)] * b.elements()[static_cast<std::size_t>(k)];
  const double x = sum / 3.0;
  // Rounding can push x just past 1 for equal rotations, where acos would return NaN.
  if (x > 1.0) return 0.0;
  if (x < -1.0) return 180.0;
  return std::acos(x) * 180.0 / M_PI;
}

void reweightByTripletConsistency(RotationAveragingProblem& problem, double threshold) {
  RelativePoseTable& table = problem.relativePoses;
  std::set<PhotoPair> pairs;
  for (auto& [pair, relativePose] : table) {
    // Unusable entries are reset as well. The largest double survives the loop below as the mark
    // of a pair that closed no triplet.
    relativePose.cycleError = std::numeric_limits<double>::max();
    if (isUsableRelativePose(relativePose)) pairs.insert(pair);
  }
  std::set<KVT::PhotoTriplet> tripletSet;
  KVT::listTripletsFromPairs(pairs, tripletSet);
  // The parallel loop needs access by index, which a set does not offer.
  const std::vector<KVT::PhotoTriplet> triplets(tripletSet.begin(), tripletSet.end());

  const auto count = static_cast<std::int64_t>(triplets.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t t = 0; t < count; ++t) {
    // With R_xy = R_y R_x^T, the product R_bc^T R_ac reduces to R_b R_a^T, which is R_ab. This
    // needs the keys in exactly these directions: if a pair is stored only the other way round,
    // the lookup fails and the triplet is skipped.
    const auto [a, b, c] = triplets[static_cast<std::size_t>(t)];
    const auto ab = table.find({a, b});
    const auto ac = table.find({a, c});
    const auto bc = table.find({b, c});
    if (ab == table.end() || ac == table.end() || bc == table.end()) continue;
    if (!isUsableRelativePose(ab->second) || !isUsableRelativePose(ac->second) ||
        !isUsableRelativePose(bc->second)) {
      continue;
    }
    // R_ab against the rotation predicted through c.
    const double e = rotationAngleMeasure(
        ab->second.pose.rotation, bc->second.pose.rotation.transposed() * ac->second.pose.rotation);
#pragma omp critical(tripletCycleErrors)
    {
      // One pair can belong to several triplets handled by different threads, so the updates are
      // serialised. Taking the minimum makes the result independent of their order.
      for (RelativePose* r : {&ab->second, &ac->second, &bc->second}) {
        r->cycleError = std::min(r->cycleError, e);
      }
    }
  }

  // The minima are final only once the loop above has ended. The factor multiplies the stored
  // quality, so a second call would lower it again.
  for (auto& entry : table) {
    RelativePose& r = entry.second;
    if (!isUsableRelativePose(r)) continue;
    // For a pair without a triplet, d * d overflows to infinity at the default threshold and the
    // factor is exactly 0.1. An error of three thresholds gives 0.1 + 0.9 / 10 = 0.19. The floor
    // keeps poorly closing pairs in play, so the part chosen beforehand stays connected.
    const double d = r.cycleError / threshold;
    r.quality *= 0.1 + 0.9 / (1.0 + d * d);
  }
}

bool averageRotations(KVT::Calib& at, const RotationAveragingProblem& problem, int method) {
  if (method != 2) {
    std::cout << "Unknown rotation averaging method: " << method << std::endl;
    return false;
  }
  RelativeRotationInput input;
  input.n = static_cast<int>(at.poses.size());
  for (const auto& [pair, relativePose] : problem.relativePoses) {
    if (!isUsableRelativePose(relativePose)) continue;
    const std::int64_t i = posePosition(at, pair.first);
    const std::int64_t j = posePosition(at, pair.second);
    // The table still holds entries of the parts that solve cut off. Their poses are gone from the
    // AT, so they yield -1 and drop out here.
    if (i < 0 || j < 0 || i == j) continue;
    // The photo lookups are dereferenced without a check because a position of 0 or more proves
    // that the photo exists.
    const auto cameraI = at.cameras.find(at.photos.find(pair.first)->cameraId);
    const auto cameraJ = at.cameras.find(at.photos.find(pair.second)->cameraId);
    if (cameraI == at.cameras.end() || cameraJ == at.cameras.end()) continue;
    // P_j = Y P_i between the pose frames.
    const KVT::Matrix_3 y = cameraJ->mounting.rotation.transposed() * relativePose.pose.rotation *
                            cameraI->mounting.rotation;
    // The mounting rotations enter the product without an earlier check, so a non-finite one is
    // caught here.
    if (!finite(y)) continue;
    // The relation is entered in both directions with the same weight: for a rotation Y, P_j = Y
    // P_i also means P_i = Y^T P_j.
    input.add(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), y, relativePose.quality);
    input.add(static_cast<std::int32_t>(j), static_cast<std::int32_t>(i), y.transposed(),
              relativePose.quality);
  }

  std::vector<KVT::Matrix_3> rotations;
  // The estimate stays in a local list until the loop below, which is why an early return leaves
  // the poses as they were.
  if (!spectralRotationAveraging(input, rotations)) return false;
  refineRotationsWeightedLM(input, rotations);
  for (std::size_t k = 0; k < at.poses.size(); ++k) {
    // Pose centres are not touched. The rotations are determined only up to one common rotation G,
    // since replacing every P by P G leaves each P_j P_i^T unchanged.
    at.poses[k].transform.rotation = rotations[k];
  }
  return true;
}

bool RotationAveragingProblem::solve(KVT::Calib& at, std::set<PhotoPair>& removedPairs) {
  const std::set<PhotoPair> keys = collectRelativePosePairs(relativePoses);
  KVT::IndexedVector<KVT::Pose> keptPoses;
  std::set<PhotoPair> keptPairs;
  keepLargestRotationComponent(at, keys, keptPoses, keptPairs, &removedPairs);
  if (keptPoses.size() > 2) {
    at.poses = keptPoses;
    at.pairs = keptPairs;
    // Rewrites the qualities in this problem's table, which averageRotations then reads as
    // weights.
    reweightByTripletConsistency(*this, cycleThreshold);
    if (averageRotations(at, *this, 2)) return true;
  }
  // Reached with too few poses and also after a failed averaging, when the AT has already been cut
  // down. Pairs already added to removedPairs stay there.
  at.clear(KVT::Calib::kAllSections);
  return false;
}

}  // namespace KVT
