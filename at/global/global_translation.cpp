/*
 * Places the camera centres of a reconstruction whose rotations are already known. estimateCentres
 * first refits a relative pose for matched photo pairs, starting from the global rotations, then
 * estimates photo triplets, which tie the lengths of their three baselines together. placeCentres
 * keeps the group of linked pairs that covers the most photos and solves two sparse least-squares
 * systems in turn: the logarithms of the baseline lengths, then the centres. The stages
 * communicate through the members relativePoses, scaleRatios and baselines, filled by one stage
 * and read by a later one, so their order is fixed.
 */
#include "at/global/global_translation.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <boost/timer/progress_display.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>

#include "at/global/global_translation_internal.h"
#include "at/global/rotation_averaging.h"
#include "at/orientation/relative_pose_ransac.h"
#include "core/array.h"
#include "core/blas_threads.h"
#include "core/sparse_least_squares.h"

namespace KVT {

namespace {

bool finite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// One NaN or infinity in the rotation or the centre rejects the whole pose. Let through, it would
// reach the triplet hypotheses or the right-hand sides of the two linear systems.
bool finite(const KVT::RigidTransform& t) {
  for (double v : t.rotation.elements()) {
    if (!std::isfinite(v)) return false;
  }
  return finite(t.center);
}

// The ids of the photos whose pose is in the AT.
std::set<std::int32_t> posedPhotoIds(const KVT::Calib& at) {
  std::set<std::int32_t> ids;
  for (const KVT::Photo& photo : at.photos) {
    // The test is on the pose id but the set holds photo ids, because the pair tables are keyed by
    // photo.
    if (at.poses.contains(photo.poseId)) ids.insert(photo.id);
  }
  return ids;
}

// G = M P of a photo, or nothing without pose or camera.
std::optional<KVT::Matrix_3> globalRotation(const KVT::Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return std::nullopt;
  const auto pose = at.poses.find(photo->poseId);
  const auto camera = at.cameras.find(photo->cameraId);
  if (pose == at.poses.end() || camera == at.cameras.end()) return std::nullopt;
  // The right factor acts first: the pose turns world axes into its own, the mounting turns those
  // into camera axes. Hence Gj Gi^T is the rotation from camera i to camera j.
  return camera->mounting.rotation * pose->transform.rotation;
}

// Returns a pointer into at.cameras, null where the photo or its camera is missing. Callers below
// dereference it untested, but only after globalRotation gave a value for the same photo, which
// proves that both exist.
const KVT::Camera* cameraOf(const KVT::Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return nullptr;
  const auto camera = at.cameras.find(photo->cameraId);
  return camera == at.cameras.end() ? nullptr : &*camera;
}

// Normalised threshold of a camera: max(ratio x larger side, 2) pixels over the focal length.
double normalizedThreshold(const KVT::Camera& camera, double ratio) {
  // Dividing pixels by the focal length gives a distance on the image plane at depth 1: 6 pixels
  // at a focal length of 3000 pixels become 0.002.
  return camera.pixelThreshold(ratio) / camera.focalLength;
}

// Position of the photo's pose in the pose list, or -1.
std::int64_t posePosition(const KVT::Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return -1;
  const auto pose = at.poses.find(photo->poseId);
  // The position numbers the unknowns in centreSystem, so it holds only as long as at.poses keeps
  // its order.
  return pose == at.poses.end() ? -1 : pose - at.poses.begin();
}

}  // namespace

// Copies the entries whose photos both have a pose and leaves the input table as it is.
RelativePoseTable restrictRelativePoses(const KVT::Calib& at, const RelativePoseTable& table) {
  const std::set<std::int32_t> ids = posedPhotoIds(at);
  RelativePoseTable result;
  result.max_load_factor(1.0);
  for (const auto& [pair, pose] : table) {
    if (ids.count(pair.first) && ids.count(pair.second)) result.emplace(pair, pose);
  }
  return result;
}

MatchTable restrictMatches(const KVT::Calib& at, const MatchTable& table) {
  const std::set<std::int32_t> ids = posedPhotoIds(at);
  MatchTable result;
  for (const auto& [pair, matches] : table) {
    if (ids.count(pair.first) && ids.count(pair.second)) result.emplace(pair, matches);
  }
  return result;
}

// Indexes one match list by either keypoint, one entry per key. Duplicates are resolved
// differently on the two sides: (4,1), (4,2), (5,2) gives (4,1) for first key 4, the earliest
// match, but (5,2) for second key 2, the latest. The result keeps a pointer to the given list,
// which must outlive it and stay unchanged.
PairMatchLookup makePairMatchLookup(const std::vector<KeypointMatch>& matches) {
  PairMatchLookup lookup;
  lookup.matches = &matches;
  lookup.byFirst = matches;
  std::stable_sort(
      lookup.byFirst.begin(), lookup.byFirst.end(),
      [](const KeypointMatch& a, const KeypointMatch& b) { return a.first < b.first; });
  lookup.byFirst.erase(std::unique(lookup.byFirst.begin(), lookup.byFirst.end(),
                                   [](const KeypointMatch& a, const KeypointMatch& b) {
                                     return a.first == b.first;
                                   }),
                       lookup.byFirst.end());
  // Reversed before the stable sort, so that the first of equal keys is the last match.
  lookup.bySecond.assign(matches.rbegin(), matches.rend());
  std::stable_sort(
      lookup.bySecond.begin(), lookup.bySecond.end(),
      [](const KeypointMatch& a, const KeypointMatch& b) { return a.second < b.second; });
  lookup.bySecond.erase(std::unique(lookup.bySecond.begin(), lookup.bySecond.end(),
                                    [](const KeypointMatch& a, const KeypointMatch& b) {
                                      return a.second == b.second;
                                    }),
                        lookup.bySecond.end());
  return lookup;
}

namespace {

// A binary search, which needs byFirst sorted on first as makePairMatchLookup leaves it. The
// returned pointer goes into the lookup itself.
const KeypointMatch* findByFirst(const PairMatchLookup& lookup, std::uint32_t first) {
  const auto it =
      std::lower_bound(lookup.byFirst.begin(), lookup.byFirst.end(), first,
                       [](const KeypointMatch& m, std::uint32_t key) { return m.first < key; });
  return it != lookup.byFirst.end() && it->first == first ? &*it : nullptr;
}

const KeypointMatch* findBySecond(const PairMatchLookup& lookup, std::uint32_t second) {
  const auto it =
      std::lower_bound(lookup.bySecond.begin(), lookup.bySecond.end(), second,
                       [](const KeypointMatch& m, std::uint32_t key) { return m.second < key; });
  return it != lookup.bySecond.end() && it->second == second ? &*it : nullptr;
}

}  // namespace

// Joins two pair lists at a time over the photo they share, so a keypoint seen in three photos is
// found even if one of its three matches is missing. With (3,7) in m01 and (3,9) in m02 the first
// block gives (3,7,9). If m12 holds (7,8), the second block adds (3,7,8): contradictory triples
// are both kept for the later estimation to sort out. A null lookup skips the two blocks that use
// it.
std::vector<TripleMatch> collectTripleMatches(const PairMatchLookup* m01,
                                              const PairMatchLookup* m02,
                                              const PairMatchLookup* m12) {
  std::vector<TripleMatch> triples;
  if (m01 && m02) {
    for (const KeypointMatch& m : *m02->matches) {
      if (const KeypointMatch* a = findByFirst(*m01, m.first)) {
        triples.push_back({m.first, a->second, m.second});
      }
    }
  }
  if (m01 && m12) {
    for (const KeypointMatch& m : *m01->matches) {
      if (const KeypointMatch* b = findByFirst(*m12, m.second)) {
        triples.push_back({m.first, m.second, b->second});
      }
    }
  }
  if (m02 && m12) {
    for (const KeypointMatch& m : *m02->matches) {
      if (const KeypointMatch* d = findBySecond(*m12, m.second)) {
        triples.push_back({m.first, d->first, m.second});
      }
    }
  }
  const auto order = [](const TripleMatch& a, const TripleMatch& b) {
    return std::tie(a.first, a.second, a.third) < std::tie(b.first, b.second, b.third);
  };
  // unique drops only neighbouring duplicates, so equal triples must be brought together first; a
  // track matched in all three pairs is found three times and kept once.
  std::sort(triples.begin(), triples.end(), order);
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
  return triples;
}

std::vector<TripleMatch> collectTripleMatches(const MatchTable& matches,
                                              const KVT::PhotoTriplet& triplet) {
  const auto [i0, i1, i2] = triplet;
  std::optional<PairMatchLookup> lookups[3];
  const PhotoPair pairs[3] = {{i0, i1}, {i0, i2}, {i1, i2}};
  for (int k = 0; k < 3; ++k) {
    const auto it = matches.find(pairs[k]);
    if (it != matches.end()) lookups[k] = makePairMatchLookup(it->second);
  }
  // An absent pair stays an empty optional and becomes a null pointer, so with fewer than two
  // pairs present the result is empty.
  auto pointer = [](const std::optional<PairMatchLookup>& l) { return l ? &*l : nullptr; };
  return collectTripleMatches(pointer(lookups[0]), pointer(lookups[1]), pointer(lookups[2]));
}

// The ratio is b / a, limited to 1e-6 .. 1e6 so that its logarithm in pairScaleSystem stays
// finite: lengths 2 and 6 give 3. A zero a is tested first to avoid the division and gives the
// upper limit, even when b is zero too.
ScaleRatio makeScaleRatio(double a, double b, double weight) {
  ScaleRatio r;
  r.weight = weight;
  if (a == 0.0) {
    r.ratio = 1e6;
  } else if (b == 0.0 || b / a < 1e-6) {
    r.ratio = 1e-6;
  } else if (b / a > 1e6) {
    r.ratio = 1e6;
  } else {
    r.ratio = b / a;
  }
  return r;
}

// World vector from camera a to camera b, computed once from each end and averaged. The centre of
// t is b seen from a, turned into world axes by the transpose of ga; the reverse vector seen from
// b is turned by the transpose of gb and subtracted, as it points the other way. The two agree
// exactly when t.rotation equals gb ga^T; otherwise the average splits the difference between the
// local and the global rotation.
KVT::Vec3 worldBaseline(const KVT::RigidTransform& t, const KVT::Matrix_3& ga,
                        const KVT::Matrix_3& gb) {
  const Vec3 inverseCentre = -1.0 * (t.rotation * t.center);  // camera a seen from camera b
  return 0.5 * (ga.transposed() * t.center - gb.transposed() * inverseCentre);
}

void pruneScaleRatios(std::map<PairOfPairs, ScaleRatio>& scaleRatios,
                      const KVT::IndexedVector<KVT::Pose>& keptPoses) {
  for (auto it = scaleRatios.begin(); it != scaleRatios.end();) {
    const PairOfPairs& k = it->first;
    const bool kept =
        std::all_of(k.begin(), k.end(), [&](std::int32_t id) { return keptPoses.contains(id); });
    // erase returns the entry after the removed one, so the loop steps forward once in either case
    // and never uses an erased iterator.
    it = kept ? std::next(it) : scaleRatios.erase(it);
  }
}

void pruneBaselines(std::map<PhotoPair, Baseline>& baselines,
                    const KVT::IndexedVector<KVT::Pose>& keptPoses) {
  for (auto it = baselines.begin(); it != baselines.end();) {
    const bool kept = keptPoses.contains(it->first.first) && keptPoses.contains(it->first.second);
    it = kept ? std::next(it) : baselines.erase(it);
  }
}

// Refits the pose of each pair in at.pairs and narrows its match list to the inliers. A pair with
// too few matches or a failed step keeps its table entry with an empty list and gets no relative
// pose, which excludes it from the pairs that triplets are built from.
void GlobalTranslationEstimator::reestimatePairPoses(const KVT::Calib& at,
                                                     const KeypointTable& keypoints,
                                                     MatchTable& matches, double thresholdRatio,
                                                     int minMatches, bool largeDistortion) {
  // Small LAPACK calls inside the parallel loop: a team of BLAS threads per call only spins.
  KVT::ScopedBlasThreads singleThreadedBlas(1);
  relativePoses->clear();
  const std::vector<PhotoPair> pairs(at.pairs.begin(), at.pairs.end());
  const auto count = static_cast<std::int64_t>(pairs.size());
  // Pairs differ widely in cost: threads take them one at a time.
#pragma omp parallel for schedule(dynamic)
  for (std::int64_t k = 0; k < count; ++k) {
    const PhotoPair pair = pairs[static_cast<std::size_t>(k)];
    // Only find is used on the shared table, so no entry is added or removed while other threads
    // read it; each thread changes the list of its own pair.
    const auto entry = matches.find(pair);
    if (entry == matches.end()) continue;
    std::vector<KeypointMatch>& list = entry->second;
    const std::size_t n = list.size();
    const std::optional<KVT::Matrix_3> gi = globalRotation(at, pair.first);
    const std::optional<KVT::Matrix_3> gj = globalRotation(at, pair.second);
    const auto keys1 = keypoints.find(pair.first);
    const auto keys2 = keypoints.find(pair.second);
    // Five matches are required whatever minMatches says. The max with 0 keeps a negative
    // minMatches from turning into a huge unsigned number that would reject every pair.
    if (n < 5 || n < static_cast<std::size_t>(std::max(minMatches, 0)) || !gi || !gj ||
        keys1 == keypoints.end() || keys2 == keypoints.end()) {
      list.clear();
      continue;
    }
    const std::optional<RelativePoseRansac> record = makeRelativePoseRansac(
        *cameraOf(at, pair.first), *cameraOf(at, pair.second), keys1->second.positions,
        keys2->second.positions, n, thresholdRatio, minMatches, largeDistortion);
    if (!record || !matchesFitKeypoints(list, keys1->second.positions, keys2->second.positions)) {
      list.clear();
      continue;
    }
    // Rotation from the first camera to the second as the global rotations imply it; the starting
    // candidates below are built on it instead of searching for a rotation.
    const KVT::Matrix_3 r = *gj * gi->transposed();
    double score = 0.0;
    std::optional<KVT::RigidTransform> best = record->scoreKnownRotation(r, list, score);
    std::vector<KeypointMatch> parallax;
    record->classifyMatches3x3(r, list, nullptr, &parallax);
    // The two-point estimate draws on the parallax matches but is given the whole list and the
    // score so far. It replaces the first candidate only when it returns a pose, and can also
    // supply one where the first attempt gave none.
    if (std::optional<KVT::RigidTransform> twoPoint =
            record->estimateTwoPoint(r, parallax, list, score)) {
      best = twoPoint;
    }
    if (!best) {
      list.clear();
      continue;
    }
    std::vector<KeypointMatch> inliers;
    // The refit works on matches collected with factor 2.0 around the starting pose; the list
    // finally kept is collected with factor 1.0 around the refitted pose.
    record->classifyMatches(*best, list, &inliers, nullptr, 2.0);
    best = estimatePairPose(*record, *best, inliers, false);
    if (!best || !finite(*best)) {
      list.clear();
      continue;
    }
    // The old score belongs to the starting pose, so it is reset before the refitted pose is
    // scored.
    score = 0.0;
    if (!record->scorePose(*best, list, score) || !std::isfinite(score)) {
      list.clear();
      continue;
    }
    record->classifyMatches(*best, list, &inliers, nullptr, 1.0);
    list = inliers;
#pragma omp critical(relativePoseTable)
    {
      // Inserting may rehash the table and move its buckets, so only one thread at a time may be
      // here.
      RelativePose& relative = (*relativePoses)[pair];
      relative.pose = *best;
      relative.quality = std::sqrt(score);
    }
  }
}

// Turns the pairs that have a relative pose into triplets and estimates each one in a single
// common scale. That scale is arbitrary per triplet, so what is carried on is the ratios of its
// three baseline lengths and the world baselines; the results land in scaleRatios, baselines and
// tripletMatches.
void GlobalTranslationEstimator::estimateTriplets(const KVT::Calib& at,
                                                  const KeypointTable& keypoints,
                                                  const MatchTable& matches, double thresholdRatio,
                                                  std::uint64_t minTripleMatches) {
  // Small LAPACK calls inside the parallel loop: a team of BLAS threads per call only spins.
  KVT::ScopedBlasThreads singleThreadedBlas(1);
  std::set<PhotoPair> pairSet;
  // The ordered sets give the triplets an order that does not depend on the hash table, which the
  // last-one-wins rule below relies on.
  for (const auto& entry : *relativePoses) pairSet.insert(entry.first);
  std::set<KVT::PhotoTriplet> tripletSet;
  KVT::listTripletsFromPairs(pairSet, tripletSet);
  const std::vector<KVT::PhotoTriplet> triplets(tripletSet.begin(), tripletSet.end());

  // Every pair takes part in many triplets: its lookups are built once, in parallel.
  std::set<PhotoPair> tripletPairs;
  for (const auto& [i0, i1, i2] : triplets) tripletPairs.insert({{i0, i1}, {i0, i2}, {i1, i2}});
  std::vector<PhotoPair> lookupPairs;
  for (const PhotoPair& pair : tripletPairs) {
    if (matches.count(pair)) lookupPairs.push_back(pair);
  }
  // Sized in advance so that each thread fills its own slot and no growth moves lookups that
  // others are writing.
  std::vector<PairMatchLookup> lookups(lookupPairs.size());
  const auto lookupCount = static_cast<std::int64_t>(lookupPairs.size());
#pragma omp parallel for schedule(dynamic)
  for (std::int64_t k = 0; k < lookupCount; ++k) {
    const auto u = static_cast<std::size_t>(k);
    lookups[u] = makePairMatchLookup(matches.at(lookupPairs[u]));
  }
  auto lookupOf = [&](std::int32_t a, std::int32_t b) -> const PairMatchLookup* {
    // Binary search works because lookupPairs was filled from an ordered set; lookups has the same
    // positions.
    const auto it = std::lower_bound(lookupPairs.begin(), lookupPairs.end(), PhotoPair{a, b});
    if (it == lookupPairs.end() || *it != PhotoPair{a, b}) return nullptr;
    return &lookups[static_cast<std::size_t>(it - lookupPairs.begin())];
  };

  boost::timer::progress_display progress(std::max<unsigned long>(triplets.size(), 1), std::cout);
  // matchesOf returns a reference, so an absent pair needs an empty list that outlives the call.
  static const std::vector<KeypointMatch> none;
  auto matchesOf = [&](std::int32_t a, std::int32_t b) -> const std::vector<KeypointMatch>& {
    const auto it = matches.find({a, b});
    return it == matches.end() ? none : it->second;
  };
  auto poseOf = [&](std::int32_t a, std::int32_t b) -> std::optional<KVT::RigidTransform> {
    const auto it = relativePoses->find({a, b});
    if (it == relativePoses->end()) return std::nullopt;
    return it->second.pose;
  };

  // What a successful triplet gives. The results are stored in triplet order after the loop:
  // triplets sharing a pair write the same entries, and the last triplet in order must win
  // whatever the number of threads.
  struct TripletResult {
    double l01 = 0, l02 = 0, l12 = 0, weight = 0;
    Vec3 b01, b02, b12;
    std::vector<TripleMatch> inliers;
  };
  std::vector<std::optional<TripletResult>> results(triplets.size());

  const auto count = static_cast<std::int64_t>(triplets.size());
  // Triplets differ widely in cost: threads take them one at a time.
#pragma omp parallel for schedule(dynamic)
  for (std::int64_t k = 0; k < count; ++k) {
    const KVT::PhotoTriplet triplet = triplets[static_cast<std::size_t>(k)];
    // Named copies, not structured bindings: the lambda below captures them.
    const std::int32_t i0 = triplet[0], i1 = triplet[1], i2 = triplet[2];
    // The lambda is called on the spot so that a return gives up this triplet only and still
    // reaches the progress count below.
    [&] {
      const std::vector<TripleMatch> tm =
          collectTripleMatches(lookupOf(i0, i1), lookupOf(i0, i2), lookupOf(i1, i2));
      if (tm.size() < minTripleMatches) return;
      const auto photo0 = at.photos.find(i0);
      const auto photo1 = at.photos.find(i1);
      const auto photo2 = at.photos.find(i2);
      if (photo0 == at.photos.end() || photo1 == at.photos.end() || photo2 == at.photos.end()) {
        return;
      }
      // Two photos on one pose have no baseline between two unknown centres; centreSystem skips
      // such pairs as well.
      if (photo0->poseId == photo1->poseId || photo0->poseId == photo2->poseId ||
          photo1->poseId == photo2->poseId) {
        return;
      }
      const std::optional<KVT::Matrix_3> g0 = globalRotation(at, i0);
      const std::optional<KVT::Matrix_3> g1 = globalRotation(at, i1);
      const std::optional<KVT::Matrix_3> g2 = globalRotation(at, i2);
      const auto k0 = keypoints.find(i0), k1 = keypoints.find(i1), k2 = keypoints.find(i2);
      if (!g0 || !g1 || !g2 || k0 == keypoints.end() || k1 == keypoints.end() ||
          k2 == keypoints.end()) {
        return;
      }
      TripletPoseEstimator estimator;
      estimator.keypoints1 = &k0->second.positions;
      estimator.keypoints2 = &k1->second.positions;
      estimator.keypoints3 = &k2->second.positions;
      estimator.threshold1 = normalizedThreshold(*cameraOf(at, i0), thresholdRatio);
      estimator.threshold2 = normalizedThreshold(*cameraOf(at, i1), thresholdRatio);
      estimator.threshold3 = normalizedThreshold(*cameraOf(at, i2), thresholdRatio);
      estimator.squaredThreshold1 = estimator.threshold1 * estimator.threshold1;
      estimator.squaredThreshold2 = estimator.threshold2 * estimator.threshold2;
      estimator.squaredThreshold3 = estimator.threshold3 * estimator.threshold3;
      estimator.minTripleMatches = minTripleMatches;
      for (const TripleMatch& t : tm) {
        // The triples index the keypoint arrays directly, so a single index out of range drops the
        // whole triplet.
        if (t.first >= estimator.keypoints1->size() || t.second >= estimator.keypoints2->size() ||
            t.third >= estimator.keypoints3->size()) {
          return;
        }
      }

      const std::vector<KeypointMatch>& m01 = matchesOf(i0, i1);
      const std::vector<KeypointMatch>& m02 = matchesOf(i0, i2);
      const std::vector<KeypointMatch>& m12 = matchesOf(i1, i2);
      const std::optional<KVT::RigidTransform> t01 = poseOf(i0, i1);
      const std::optional<KVT::RigidTransform> t02 = poseOf(i0, i2);
      const std::optional<KVT::RigidTransform> t12 = poseOf(i1, i2);
      std::vector<TripletHypothesis> hypotheses;
      // A hypothesis joins two relative poses that both start at the photo numbered centre, hence
      // the inverses: for centre 1 the pose 0 to 1 is turned into 1 to 0 beside 1 to 2. Two of the
      // three relative poses are enough for one hypothesis, and all three give three.
      auto tryHypothesis = [&](int centre, const KVT::RigidTransform& p,
                               const KVT::RigidTransform& q) {
        if (std::optional<TripletHypothesis> h =
                buildTripletHypothesis(estimator, centre, p, q, tm)) {
          hypotheses.push_back(*h);
        }
      };
      if (t01 && t02) tryHypothesis(0, *t01, *t02);
      if (t01 && t12) tryHypothesis(1, t01->inverse(), *t12);
      if (t02 && t12) tryHypothesis(2, t02->inverse(), t12->inverse());
      if (hypotheses.empty()) return;

      // The score starts at the required number of triples and is handed from one hypothesis to
      // the next. The last estimate returned is the one kept, and the final score also sets the
      // weight of the triplet.
      std::uint64_t score = minTripleMatches;
      std::optional<TripletEstimate> best;
      for (const TripletHypothesis& h : hypotheses) {
        if (std::optional<TripletEstimate> e =
                estimateTripletPose(estimator, h, m01, m02, m12, tm, score, 2.0)) {
          best = std::move(e);
        }
      }
      if (!best || !finite(best->pose2) || !finite(best->pose3)) return;
      // Camera 0 is the origin here, so the two centres and their difference give all three
      // lengths in one scale: (1,0,0) and (1,2,0) yield l01 = 1, l02 = 2.236 and l12 = 2.
      const Vec3& c1 = best->pose2.center;
      const Vec3& c2 = best->pose3.center;
      const double l01 = KVT::norm(c1), l02 = KVT::norm(c2), l12 = KVT::norm(c1 - c2);
      const double w = std::sqrt(static_cast<double>(score));
      // Goes from camera 1 back to camera 0 and on to camera 2.
      const KVT::RigidTransform t12Best = best->pose3.compose(best->pose2.inverse());
      const Vec3 b01 = worldBaseline(best->pose2, *g0, *g1);
      const Vec3 b02 = worldBaseline(best->pose3, *g0, *g2);
      const Vec3 b12 = worldBaseline(t12Best, *g1, *g2);
      if (!std::isfinite(l01) || !std::isfinite(l02) || !std::isfinite(l12) || !finite(b01) ||
          !finite(b02) || !finite(b12)) {
        return;
      }
      results[static_cast<std::size_t>(k)] =
          TripletResult{l01, l02, l12, w, b01, b02, b12, std::move(best->inliers)};
    }();
#pragma omp critical(tripletProgress)
    ++progress;
  }

  for (std::size_t k = 0; k < triplets.size(); ++k) {
    if (!results[k]) continue;
    TripletResult& r = *results[k];
    const auto [i0, i1, i2] = triplets[k];
    // The ratio is the second pair's length over the first's. A key names all three photos of the
    // triplet, whereas the baseline keys below are shared with other triplets and get overwritten.
    scaleRatios[{i0, i1, i0, i2}] = makeScaleRatio(r.l01, r.l02, r.weight);
    scaleRatios[{i0, i1, i1, i2}] = makeScaleRatio(r.l01, r.l12, r.weight);
    scaleRatios[{i0, i2, i1, i2}] = makeScaleRatio(r.l02, r.l12, r.weight);
    baselines[{i0, i1}] = {r.b01, r.weight};
    baselines[{i0, i2}] = {r.b02, r.weight};
    baselines[{i1, i2}] = {r.b12, r.weight};
    tripletMatches[triplets[k]] = std::move(r.inliers);
  }
}

// Builds one row per length ratio. Taking logarithms turns the products of scales into
// differences: the row states x_q - x_p = log(ratio), multiplied by the weight. For a ratio of 2,
// x_q lies 0.693 above x_p, so its length comes out twice as large.
KVT::SparseLinearSystem pairScaleSystem(const std::map<PairOfPairs, ScaleRatio>& scaleRatios,
                                        std::map<PhotoPair, int>& index) {
  index.clear();
  for (const auto& entry : scaleRatios) {
    index.emplace(PhotoPair{entry.first[0], entry.first[1]}, 0);
    index.emplace(PhotoPair{entry.first[2], entry.first[3]}, 0);
  }
  int n = 0;
  // Numbered only after all pairs are in, so that the unknowns follow the order of the pairs.
  for (auto& entry : index) entry.second = n++;

  KVT::SparseLinearSystem system;
  system.n = n;
  for (const auto& [key, ratio] : scaleRatios) {
    const int p = index.at({key[0], key[1]});
    const int q = index.at({key[2], key[3]});
    system.rows.push_back({{p, ratio.weight}, {q, -ratio.weight}});
    system.rhs.push_back(-ratio.weight * std::log(ratio.ratio));
  }
  // The log-scales are defined up to a common offset: pin the first.
  if (n > 0) {
    system.rows.push_back({{0, 1.0}});
    system.rhs.push_back(0.0);
  }
  return system;
}

// Builds three rows per baseline, each stating that centre b minus centre a equals the offset on
// one axis, times the weight. Unknown 3 * position + axis is a pose coordinate: between poses 0
// and 2, with weight 3 and x offset 1, the first row reads -3 x0 + 3 x6 = 3. The offsets must
// already share one scale, which solvePairScales provides.
KVT::SparseLinearSystem centreSystem(const KVT::Calib& at,
                                     const std::map<PhotoPair, Baseline>& baselines) {
  KVT::SparseLinearSystem system;
  system.n = static_cast<int>(3 * at.poses.size());
  for (const auto& [pair, baseline] : baselines) {
    const std::int64_t a = posePosition(at, pair.first);
    const std::int64_t b = posePosition(at, pair.second);
    // A missing pose has no unknown, and with a == b the two coefficients would cancel and leave a
    // row without content.
    if (a < 0 || b < 0 || a == b) continue;
    const double c = baseline.weight;
    for (int k = 0; k < 3; ++k) {
      system.rows.push_back({{static_cast<int>(3 * a + k), -c}, {static_cast<int>(3 * b + k), c}});
      system.rhs.push_back(c * baseline.offset[static_cast<std::size_t>(k)]);
    }
  }
  // The centres are defined up to a common translation: the first pose at the origin.
  if (system.n > 0) {
    for (int k = 0; k < 3; ++k) {
      system.rows.push_back({{k, 1.0}});
      system.rhs.push_back(0.0);
    }
  }
  return system;
}

// Solves the system by conjugate gradients on the normal equations and returns the norm of the
// weighted residual. Input that this path cannot take, or a run that does not converge, goes to
// the sparse QR solver instead, whose result, including an empty one, is passed on. On the fast
// path the solution is written only after success.
std::optional<double> solveGraphLeastSquares(const KVT::SparseLinearSystem& system,
                                             KVT::Array<double>& solution) {
  const auto sparseQR = [&] {
    KVT::startSparseSolver();
    const std::optional<double> residual = KVT::solveSparseLeastSquares(system, solution);
    KVT::finishSparseSolver();
    return residual;
  };
  const std::size_t m = system.rows.size();
  const int n = system.n;
  // A right-hand side shorter than the rows would be read past its end in the loop below.
  if (n <= 0 || system.rhs.size() < m) return sparseQR();
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::VectorXd b(static_cast<Eigen::Index>(m));
  for (std::size_t i = 0; i < m; ++i) {
    if (!std::isfinite(system.rhs[i])) return sparseQR();
    b[static_cast<Eigen::Index>(i)] = system.rhs[i];
    for (const auto& [c, v] : system.rows[i]) {
      if (c < 0 || c >= n || !std::isfinite(v)) return sparseQR();
      entries.emplace_back(static_cast<int>(i), c, v);
    }
  }
  Eigen::SparseMatrix<double> a(static_cast<Eigen::Index>(m), n);
  a.setFromTriplets(entries.begin(), entries.end());
  // Both triangles of the product are stored, which matches the Lower | Upper setting of the
  // solver.
  const Eigen::SparseMatrix<double> normal = a.transpose() * a;
  // The Laplacian of a connected block is well conditioned enough for the plain Jacobi
  // preconditioner; a factorization fills in far more than the graph has edges.
  Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper> solver;
  solver.setTolerance(1e-12);
  solver.compute(normal);
  const Eigen::VectorXd x = solver.solve(a.transpose() * b);
  // Convergence is checked along with the values, since an iterative solver returns its last
  // iterate even when it has stopped early.
  if (solver.info() != Eigen::Success || !x.allFinite()) return sparseQR();
  solution.resize(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) solution[static_cast<std::size_t>(c)] = x[c];
  return (a * x - b).norm();
}

// Gives the baselines a common scale: direction and weight stay, the length is replaced by the
// solved one. On success the ratios are used up and cleared; on failure both maps stay untouched.
bool GlobalTranslationEstimator::solvePairScales() {
  std::map<PhotoPair, int> index;
  const KVT::SparseLinearSystem system = pairScaleSystem(scaleRatios, index);
  KVT::Array<double> x;
  const std::optional<double> residual = KVT::solveGraphLeastSquares(system, x);
  if (!residual) return false;

  double largest = -std::numeric_limits<double>::infinity();
  // Subtracting the largest logarithm keeps the exponentials at 1 or below, so they cannot
  // overflow. Logarithms 0 and 0.693 become lengths 0.5 and 1; the overall size is free anyway.
  for (std::size_t k = 0; k < x.size(); ++k) largest = std::max(largest, x[k]);
  for (auto& [pair, baseline] : baselines) {
    const auto it = index.find(pair);
    const double length = KVT::norm(baseline.offset);
    // A zero vector has no direction to scale, and dividing by its length would give NaN.
    if (it == index.end() || length == 0.0) continue;
    const double scale = std::exp(x[static_cast<std::size_t>(it->second)] - largest) / length;
    baseline.offset = scale * baseline.offset;
  }
  scaleRatios.clear();
  return true;
}

// Solves for the centres and writes them into the poses; rotations are not changed. The baselines
// are cleared only on success.
bool GlobalTranslationEstimator::solveCentres(KVT::Calib& at) {
  const KVT::SparseLinearSystem system = centreSystem(at, baselines);
  KVT::Array<double> x;
  const std::optional<double> residual = KVT::solveGraphLeastSquares(system, x);
  if (!residual) return false;
  for (std::size_t m = 0; m < at.poses.size(); ++m) {
    // Reads the unknowns in the numbering of centreSystem, so at.poses must not be reordered
    // between building the system and this loop.
    at.poses[m].transform.center = {x[3 * m], x[3 * m + 1], x[3 * m + 2]};
  }
  baselines.clear();
  return true;
}

// Runs the whole chain. Pairs use 1.5 times the threshold ratio and triplets 2 times, with at
// least 5 common triples. The match lists are narrowed in place, and the triplet step reads these
// narrowed lists.
bool GlobalTranslationEstimator::estimateCentres(KVT::Calib& at, const KeypointTable& keypoints,
                                                 MatchTable& matches, double thresholdRatio,
                                                 int minPairMatches, bool largeDistortion,
                                                 std::set<PhotoPair>& removedPairs) {
  reestimatePairPoses(at, keypoints, matches, 1.5 * thresholdRatio, minPairMatches,
                      largeDistortion);
  estimateTriplets(at, keypoints, matches, 2.0 * thresholdRatio, 5);
  return placeCentres(at, removedPairs);
}

// Needs scaleRatios and baselines filled by estimateTriplets. Success leaves at with only the kept
// poses and pairs and with new centres; on failure all sections of at are cleared and false is
// returned.
bool GlobalTranslationEstimator::placeCentres(KVT::Calib& at, std::set<PhotoPair>& removedPairs) {
  // The pairs of the successful triplets, grouped by the triplets that share a pair: only the
  // relative scales inside one group are determined.
  std::map<PhotoPair, std::size_t> pairIndex;
  for (const auto& entry : scaleRatios) {
    pairIndex.emplace(PhotoPair{entry.first[0], entry.first[1]}, 0);
    pairIndex.emplace(PhotoPair{entry.first[2], entry.first[3]}, 0);
  }
  std::vector<PhotoPair> pairs;
  for (auto& entry : pairIndex) {
    entry.second = pairs.size();
    pairs.push_back(entry.first);
  }
  std::vector<std::size_t> group(pairs.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  // Root of a group, halving the path on the way so that later searches are shorter.
  auto find = [&](std::size_t x) {
    while (group[x] != x) x = group[x] = group[group[x]];
    return x;
  };
  for (const auto& entry : scaleRatios) {
    const std::size_t p = find(pairIndex.at({entry.first[0], entry.first[1]}));
    const std::size_t q = find(pairIndex.at({entry.first[2], entry.first[3]}));
    // Each ratio links its two pairs. The smaller index becomes the root, so a group is named by
    // its smallest pair. Triplets (0,1,2) and (1,2,3) share pair (1,2) and form one group of four
    // photos; (0,1,2) and (2,3,4) share only photo 2 and stay apart.
    if (p != q) group[std::max(p, q)] = std::min(p, q);
  }
  // The group covering the most photos; a tie goes to the group of the smallest pair.
  std::map<std::size_t, std::set<std::int32_t>> photosOf;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    photosOf[find(k)].insert({pairs[k].first, pairs[k].second});
  }
  std::size_t kept = 0, keptPhotos = 0;
  for (const auto& [root, photos] : photosOf) {
    // The roots come in ascending order and the comparison is strict, so an equal count does not
    // displace the earlier group.
    if (photos.size() > keptPhotos) kept = root, keptPhotos = photos.size();
  }
  std::set<PhotoPair> pairSet;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (find(k) == kept) pairSet.insert(pairs[k]);
  }

  KVT::IndexedVector<KVT::Pose> keptPoses;
  std::set<PhotoPair> keptPairs;
  keepLargestRotationComponent(at, pairSet, keptPoses, keptPairs, &removedPairs);
  // Without triplets the pair set is empty and ends here too.
  if (keptPoses.size() < 3) {
    at.clear(KVT::Calib::kAllSections);
    return false;
  }
  // Must come before the solves, since centreSystem sizes and numbers its unknowns by at.poses.
  at.poses = keptPoses;
  at.pairs = keptPairs;
  pruneScaleRatios(scaleRatios, keptPoses);
  pruneBaselines(baselines, keptPoses);
  // Also drop what other groups left among the kept photos.
  for (auto it = scaleRatios.begin(); it != scaleRatios.end();) {
    // Testing the first pair of the key is enough: the key itself joined both pairs into one
    // group, so either both are in pairSet or neither is.
    it = pairSet.count({it->first[0], it->first[1]}) ? std::next(it) : scaleRatios.erase(it);
  }
  for (auto it = baselines.begin(); it != baselines.end();) {
    it = pairSet.count(it->first) ? std::next(it) : baselines.erase(it);
  }
  // The scales come first because solveCentres takes the baseline lengths as they stand; the short
  // circuit skips it when they could not be solved.
  if (!solvePairScales() || !solveCentres(at)) {
    at.clear(KVT::Calib::kAllSections);
    return false;
  }
  return true;
}

}  // namespace KVT
