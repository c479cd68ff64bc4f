/*
 * Turns keypoint files into relative poses of photo pairs, through tables that the caller owns and
 * hands from step to step. Loading fills the keypoint table, normalisation rewrites its positions
 * in place, matching searches every pair from both sides and keeps what both sides found, and the
 * pose estimation reads the positions and the kept matches. Normalisation has to run once, after
 * loading and before the pose estimation. The parallel loops write without locks where no other
 * iteration touches the same data; the pose table grows inside its loop and is therefore written
 * in a critical section.
 */
#include "at/global/pairwise_stage.h"

#include <boost/timer/progress_display.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "at/orientation/pair_refinement.h"
#include "at/orientation/relative_pose_ransac.h"
#include "core/blas_threads.h"

namespace KVT {

namespace {

// Infinite values fail as well as NaN. Matching uses this to drop keypoints, and the cleaning to
// keep NaN out of its map keys.
bool finite(const KVT::Vec2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// A single bad rotation element or centre coordinate rejects the whole transform.
bool finite(const KVT::RigidTransform& t) {
  for (double v : t.rotation.elements()) {
    if (!std::isfinite(v)) return false;
  }
  return std::isfinite(t.center[0]) && std::isfinite(t.center[1]) && std::isfinite(t.center[2]);
}

// The expected count is at least 1, so an empty run still gets a valid display. Incrementing the
// display is not thread-safe, which is why the parallel loops do it inside the critical section
// progressDisplay.
std::unique_ptr<boost::timer::progress_display> progressOver(std::size_t count) {
  return std::make_unique<boost::timer::progress_display>(
      static_cast<unsigned long>(std::max<std::size_t>(count, 1)), std::cout);
}

// Goes from photo id to photo to camera and gives null when either lookup fails, so callers have
// to test the result. The pointer refers into the calibration and holds only while its cameras
// stay unchanged.
const KVT::Camera* cameraOf(const KVT::Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return nullptr;
  const auto camera = at.cameras.find(photo->cameraId);
  return camera == at.cameras.end() ? nullptr : &*camera;
}

}  // namespace

// Each count is looked up once and sorted along with its pair, which spares hash lookups in the
// comparisons. The input comes in the set's order and the sort is stable, so pairs of equal counts
// keep that order and the list is the same on every run.
std::vector<PhotoPair> pairsByDecreasingMatches(const std::set<PhotoPair>& pairs,
                                                const MatchTable& matches) {
  std::vector<std::pair<std::size_t, PhotoPair>> sized;
  sized.reserve(pairs.size());
  for (const PhotoPair& pair : pairs) {
    const auto entry = matches.find(pair);
    sized.emplace_back(entry == matches.end() ? 0 : entry->second.size(), pair);
  }
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PhotoPair> list;
  list.reserve(sized.size());
  for (const auto& entry : sized) list.push_back(entry.second);
  return list;
}

bool loadKeypointTable(KeypointTable& table, const KVT::Calib& at, int nbKeysMax, int gridSize) {
  table.max_load_factor(1.0);
  auto progress = progressOver(at.photos.size());
  for (const KVT::Photo& photo : at.photos) {
    const std::filesystem::path path = at.keypointsFilePath(photo);
    KVT::KeypointSet set;
    // The set is stored only after a successful load, so a failing file leaves no entry of its
    // own. If the third photo fails, the table holds the first two.
    if (!set.loadAll(path, nbKeysMax, gridSize)) {
      std::cerr << "Cannot load \"" << path.string() << "\"" << std::endl;
      return false;
    }
    table[photo.id] = std::move(set);
    ++*progress;
  }
  return true;
}

void normalizeKeypointTable(KeypointTable& table, const KVT::Calib& at) {
  // The parallel loop needs an integer index, which a hash table cannot offer, so it runs over
  // pointers to the entries. They stay valid because nothing is inserted or erased meanwhile.
  std::vector<KeypointTable::value_type*> entries;
  for (auto& entry : table) entries.push_back(&entry);
  const auto count = static_cast<std::int64_t>(entries.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < count; ++k) {
    auto& [id, set] = *entries[static_cast<std::size_t>(k)];
    const KVT::Camera* camera = cameraOf(at, id);
    if (!camera) continue;
    // The positions are overwritten, so a second call would take normalised coordinates for
    // pixels.
    for (KVT::Vec2& p : set.positions)
      p = camera->undistortNormalized(camera->pixelToNormalized(p));
  }
}

// Each photo is indexed once and serves as the searched side of all its pairs. For the pair (1,
// 2), the iteration of photo 2 fills the forward list with photo 1's keypoints as queries, and the
// iteration of photo 1 fills the backward list the other way round. Backward matches therefore
// hold the second photo's keypoint first.
void matchPairsBothWays(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                        const KeypointTable& table, double ratio, double descDist,
                        MatchTable& forwardMatches, MatchTable& backwardMatches) {
  std::map<std::int32_t, std::set<PhotoPair>> pairsAsSecond, pairsAsFirst;
  for (const PhotoPair& pair : pairs) {
    pairsAsSecond[pair.second].insert(pair);
    pairsAsFirst[pair.first].insert(pair);
    // Every list exists before the loop; threads only write lists they own.
    forwardMatches[pair];
    backwardMatches[pair];
  }
  auto progress = progressOver(at.photos.size());
  const auto count = static_cast<std::int64_t>(at.photos.size());
  // Photos differ in their pairs and keypoints: threads take them one at a time. A photo's
  // searches, one per pair, each writing only its own pair's list, are tasks that threads without
  // a photo of their own take up, so that a block of fewer photos than threads keeps every thread
  // busy; the photo's indexes live until its last search ends.
#pragma omp parallel for schedule(dynamic)
  for (std::int64_t k = 0; k < count; ++k) {
    const KVT::Photo& photo = at.photos[static_cast<std::size_t>(k)];
    const auto entry = table.find(photo.id);
    const auto second = pairsAsSecond.find(photo.id);
    const auto first = pairsAsFirst.find(photo.id);
    // A photo without keypoints or without pairs builds no index; the lists it would have filled
    // keep the entries made above.
    if (entry != table.end() && !entry->second.positions.empty() &&
        (second != pairsAsSecond.end() || first != pairsAsFirst.end())) {
      const KVT::KeypointSet& set = entry->second;
      std::vector<std::unique_ptr<KVT::DescriptorIndex>> indexes(
          static_cast<std::size_t>(set.typeCount()));
      // One slot per keypoint type. A type without rows leaves its slot null, and the searches
      // below skip it.
      for (int type = 0; type < set.typeCount(); ++type) {
        const auto [begin, end] = set.typeRows(type);
        if (begin != end)
          indexes[static_cast<std::size_t>(type)] =
              std::make_unique<KVT::DescriptorIndex>(set, type);
      }
      // (pair, whether the photo is its second: the first photo's keypoints are the queries).
      std::vector<std::pair<const PhotoPair*, bool>> searches;
      if (second != pairsAsSecond.end())
        for (const PhotoPair& pair : second->second) searches.emplace_back(&pair, true);
      if (first != pairsAsFirst.end())
        for (const PhotoPair& pair : first->second) searches.emplace_back(&pair, false);
      // A taskloop ends only when all its tasks have ended, so the tasks may refer to these local
      // variables although other threads run them.
      const std::size_t searchCount = searches.size();
#pragma omp taskloop grainsize(1) shared(set, indexes, searches)
      for (std::size_t s = 0; s < searchCount; ++s) {
        const auto [pair, forward] = searches[s];
        const auto query = table.find(forward ? pair->first : pair->second);
        if (query == table.end()) continue;
        // Lookup with at() never inserts. The operator [] could add an entry and rehash the table
        // while other threads read it.
        std::vector<KeypointMatch>& matches =
            forward ? forwardMatches.at(*pair) : backwardMatches.at(*pair);
        // Types in order, as the matches of one pair have always been listed.
        for (const auto& index : indexes)
          if (index)
            KVT::matchKeypointsOfType(query->second, set, *index, index->type(), matches, ratio,
                                      descDist);
      }
    }
#pragma omp critical(progressDisplay)
    ++*progress;
  }
}

// Works in two passes: the first, by photo, replaces each keypoint index by that of the first
// keypoint at the same position; the second, by pair, removes the matches that have become equal.
// It needs only ids and positions, so it works on pixels and on normalised coordinates alike.
void cleanPairMatches(const KVT::Calib& at, const std::set<PhotoPair>& pairs,
                      const KeypointTable& table, MatchTable& forwardMatches,
                      MatchTable& backwardMatches) {
  std::map<std::int32_t, std::set<PhotoPair>> pairsOf;
  for (const PhotoPair& pair : pairs) {
    pairsOf[pair.first].insert(pair);
    pairsOf[pair.second].insert(pair);
  }
  const auto count = static_cast<std::int64_t>(at.photos.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int32_t id = at.photos[static_cast<std::size_t>(k)].id;
    const auto entry = table.find(id);
    const auto photoPairs = pairsOf.find(id);
    if (entry == table.end() || photoPairs == pairsOf.end()) continue;
    // Keypoints at exactly equal positions share the smallest index.
    const std::vector<KVT::Vec2>& positions = entry->second.positions;
    std::vector<std::uint32_t> representative(positions.size());
    std::map<std::pair<double, double>, std::uint32_t> first;
    // Indexes rise, and emplace keeps an existing entry, so the smallest index wins. Positions
    // (0.1, 0.2), (0.3, 0.4), (0.1, 0.2), (NaN, 0) give the representatives 0, 1, 0, 3.
    for (std::size_t i = 0; i < positions.size(); ++i) {
      representative[i] = static_cast<std::uint32_t>(i);
      if (!finite(positions[i])) continue;  // NaN would break the ordering of the map
      representative[i] =
          first.emplace(std::make_pair(positions[i][0], positions[i][1]), representative[i])
              .first->second;
    }
    // An index beyond the photo's keypoints is left as it is; matchSelectedPairs drops such
    // matches afterwards.
    auto replace = [&](std::uint32_t& index) {
      if (index < representative.size()) index = representative[index];
    };
    // The photo's own index is the second member in a forward match when it is the pair's second
    // photo, and the first member in a backward match. Two threads can work on the same list at
    // once, one for each photo of the pair, but they write different members of each match.
    for (const PhotoPair& pair : photoPairs->second) {
      const bool isSecond = pair.second == id;
      const auto forward = forwardMatches.find(pair);
      const auto backward = backwardMatches.find(pair);
      if (forward != forwardMatches.end()) {
        for (KeypointMatch& m : forward->second) replace(isSecond ? m.second : m.first);
      }
      if (backward != backwardMatches.end()) {
        for (KeypointMatch& m : backward->second) replace(isSecond ? m.first : m.second);
      }
    }
  }
  // Duplicates show only after both photos of a pair have had their indexes replaced: 2-0 and 0-0
  // become equal once keypoint 2 turns into 0. The implicit barrier at the end of the loop above
  // makes sure of that.
  const std::vector<PhotoPair> list(pairs.begin(), pairs.end());
  const auto pairCount = static_cast<std::int64_t>(list.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < pairCount; ++k) {
    const PhotoPair& pair = list[static_cast<std::size_t>(k)];
    const auto forward = forwardMatches.find(pair);
    const auto backward = backwardMatches.find(pair);
    if (forward != forwardMatches.end()) KVT::removeDuplicateMatches(forward->second);
    if (backward != backwardMatches.end()) KVT::removeDuplicateMatches(backward->second);
  }
}

// The result replaces the forward list and the backward list is emptied. Forward 0-0, 1-1, 3-1
// with backward 0-0, 1-3 leaves 0-0 and 3-1, a count of 2. A pair missing from either table is
// passed over and adds nothing to the total.
std::uint64_t keepSymmetricPairMatches(const std::set<PhotoPair>& pairs, MatchTable& forwardMatches,
                                       MatchTable& backwardMatches) {
  const std::vector<PhotoPair> list(pairs.begin(), pairs.end());
  std::atomic<std::uint64_t> total{0};
  const auto count = static_cast<std::int64_t>(list.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < count; ++k) {
    const PhotoPair& pair = list[static_cast<std::size_t>(k)];
    const auto forward = forwardMatches.find(pair);
    const auto backward = backwardMatches.find(pair);
    if (forward == forwardMatches.end() || backward == backwardMatches.end()) continue;
    std::vector<KeypointMatch> kept;
    KVT::keepSymmetricMatches(forward->second, backward->second, kept);
    // Matches are kept for many pairs until the poses are estimated, so spare capacity is given
    // back. Swapping with a temporary vector also frees the backward list's memory, which clear()
    // would not do.
    kept.shrink_to_fit();
    forward->second.swap(kept);
    std::vector<KeypointMatch>().swap(backward->second);
    total += forward->second.size();
  }
  return total;
}

// The backward lists live only inside this call. Cleaning comes before the comparison of both
// directions, because two searches may have picked different keypoints at one position and would
// agree only after the indexes are merged.
std::uint64_t matchSelectedPairs(MatchTable& forwardMatches, const KVT::Calib& at,
                                 const std::set<PhotoPair>& pairs, const KeypointTable& table,
                                 double ratio, double descDist) {
  MatchTable backwardMatches;
  matchPairsBothWays(at, pairs, table, ratio, descDist, forwardMatches, backwardMatches);
  cleanPairMatches(at, pairs, table, forwardMatches, backwardMatches);
  // A keypoint whose position is not finite (a damaged file) takes no part.
  auto usable = [&](std::int32_t id) {
    // A photo without keypoints in the table gives an empty vector, so the range test below
    // rejects all its matches.
    const auto entry = table.find(id);
    std::vector<bool> ok;
    if (entry == table.end()) return ok;
    for (const KVT::Vec2& p : entry->second.positions) ok.push_back(finite(p));
    return ok;
  };
  for (const PhotoPair& pair : pairs) {
    const std::vector<bool> first = usable(pair.first), second = usable(pair.second);
    // Brings both directions to the order (first photo, second photo) before testing. If keypoint
    // 3 of the first photo is not finite, forward 3-1 and backward 1-3 both go.
    auto bad = [&](const KeypointMatch& m, bool forward) {
      const std::uint32_t a = forward ? m.first : m.second;
      const std::uint32_t b = forward ? m.second : m.first;
      return a >= first.size() || !first[a] || b >= second.size() || !second[b];
    };
    // The at() calls rely on matchPairsBothWays having made an entry for every pair in both
    // tables.
    std::vector<KeypointMatch>& forward = forwardMatches.at(pair);
    forward.erase(std::remove_if(forward.begin(), forward.end(),
                                 [&](const KeypointMatch& m) { return bad(m, true); }),
                  forward.end());
    std::vector<KeypointMatch>& backward = backwardMatches.at(pair);
    backward.erase(std::remove_if(backward.begin(), backward.end(),
                                  [&](const KeypointMatch& m) { return bad(m, false); }),
                   backward.end());
  }
  return keepSymmetricPairMatches(pairs, forwardMatches, backwardMatches);
}

// Swapping with an empty vector releases the memory at once. Call it only after the last matching;
// the pose estimation takes just the positions from these sets.
void releaseKeypointDescriptors(KeypointTable& table) {
  for (auto& entry : table) {
    std::vector<unsigned char>().swap(entry.second.descriptors);
    std::vector<float>().swap(entry.second.orientations);
  }
}

// Each pair passes a chain of checks, and the first one that fails leaves it without an entry.
// Callers have to expect fewer entries than pairs.
std::uint64_t estimatePairRelativePoses(RelativePoseTable& table, const KVT::Calib& at,
                                        const std::set<PhotoPair>& pairs,
                                        const KeypointTable& keypoints,
                                        const MatchTable& forwardMatches, double t, int nbMatches,
                                        bool largeDistortion) {
  // Small LAPACK calls inside the parallel loop: a team of BLAS threads per call only spins.
  KVT::ScopedBlasThreads singleThreadedBlas(1);
  table.clear();
  table.max_load_factor(1.0);
  const std::vector<PhotoPair> list = pairsByDecreasingMatches(pairs, forwardMatches);
  auto progress = progressOver(list.size());
  const auto count = static_cast<std::int64_t>(list.size());
  // Pairs differ widely in cost, which grows with their matches: threads take them one at a time,
  // the costliest first, so that the last ones taken are short and no thread waits long on another
  // at the end.
#pragma omp parallel for schedule(dynamic)
  for (std::int64_t k = 0; k < count; ++k) {
    const PhotoPair& pair = list[static_cast<std::size_t>(k)];
    // The lambda lets a pair give up with a plain return, which may not leave an OpenMP loop.
    // Progress is then still counted for skipped pairs.
    [&] {
      const auto entry = forwardMatches.find(pair);
      if (entry == forwardMatches.end()) return;
      const std::vector<KeypointMatch>& m = entry->second;
      const std::size_t n = m.size();
      // Five matches are needed whatever nbMatches asks: 4 matches with nbMatches 2 are skipped,
      // and so are 19 with nbMatches 20. A negative nbMatches is raised to 0 first, as the cast
      // would turn it into a huge number.
      if (n < 5 || n < static_cast<std::size_t>(std::max(nbMatches, 0))) return;
      const KVT::Camera* camera1 = cameraOf(at, pair.first);
      const KVT::Camera* camera2 = cameraOf(at, pair.second);
      const auto keys1 = keypoints.find(pair.first);
      const auto keys2 = keypoints.find(pair.second);
      if (!camera1 || !camera2 || keys1 == keypoints.end() || keys2 == keypoints.end()) return;
      if (!matchesFitKeypoints(m, keys1->second.positions, keys2->second.positions)) return;
      const std::optional<RelativePoseRansac> record =
          makeRelativePoseRansac(*camera1, *camera2, keys1->second.positions,
                                 keys2->second.positions, n, t, nbMatches, largeDistortion);
      if (!record) return;
      double best = 0.0;
      std::optional<KVT::RigidTransform> pose = record->estimateCompeting(m, best);
      if (!pose) return;
      // The winning pose selects the inliers from which estimatePairPose computes the final one.
      // That pose is then scored over all matches of the pair, not only the inliers.
      std::vector<KeypointMatch> inliers;
      record->classifyMatches(*pose, m, &inliers, nullptr, 2.0);
      pose = estimatePairPose(*record, *pose, inliers, true);
      if (!pose || !finite(*pose)) return;
      // Reset so that the score of the earlier pose does not carry over into the scoring of the
      // final one.
      best = 0.0;
      if (!record->scorePose(*pose, m, best) || !std::isfinite(best)) return;
#pragma omp critical(relativePoseTable)
      {
        // The entry is created only here, after every check, so each pair in the table has a
        // finite pose and came from a finite score. Insertion may rehash the table, hence the
        // critical section.
        RelativePose& r = table[pair];
        r.pose = *pose;
        r.quality = std::sqrt(best);
      }
    }();
#pragma omp critical(progressDisplay)
    ++*progress;
  }
  return table.size();
}

}  // namespace KVT
