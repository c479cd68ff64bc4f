/*
 * Finds tie points between overlapping photos whose cameras and poses are roughly known. The
 * command-line entry reads the options and the calibration, and the stage copies the options into
 * an engine whose run carries the data through fixed steps: load keypoints, match every pair in
 * both directions under its epipolar geometry, merge keypoints at one position, keep matches found
 * both ways, then build and filter tracks. The keypoint sets are indexed like the photo list, and
 * the forward and backward match maps hold the same pairs as keys. Each step relies on what the
 * one before left in them. The parallel loops take no lock on the match lists, because no two
 * threads write the same data.
 */
#include "at/features/make_tie_points.h"

#include <omp.h>
#include <boost/timer/progress_display.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>

#include "at/base/calib_operations.h"
#include "at/base/tool_values.h"
#include "at/features/guided_matching.h"
#include "at/features/make_tie_points_internal.h"
#include "core/application.h"
#include "core/tool_frame.h"
#include "data/calib.h"
#include "data/tool_objects.h"

namespace KVT {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool isFinite(const KVT::Matrix_3& m) {
  for (double v : m.elements())
    if (!std::isfinite(v)) return false;
  return true;
}

bool isFinite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The matrix whose product with v is the cross product e x v: for e = (0, 0, 1) and v = (1, 0, 0)
// it gives (0, 1, 0).
KVT::Matrix_3 crossMatrix(const Vec3& e) {
  return KVT::Matrix_3::fromRows(0, -e[2], e[1], e[2], 0, -e[0], -e[1], e[0], 0);
}

// P scaled so that the third row of its left block has unit length; nothing when it is zero.
std::optional<KVT::Affine_3> normalized(const KVT::Affine_3& P) {
  // A common factor on P does not move the projected pixels. The negated comparison also turns
  // away a NaN, which a plain n <= 0 would let through.
  const double n = norm(P.matrix.row(2));
  if (!(n > 0) || !std::isfinite(n)) return std::nullopt;
  return KVT::Affine_3(P.matrix * (1 / n), (1 / n) * P.translation);
}

// The centre C is the point that P maps to zero: M C + t = 0, so C = -M^-1 t. A singular M has no
// such single point.
std::optional<Vec3> centreOf(const KVT::Affine_3& P) {
  const std::optional<KVT::Matrix_3> inverse = P.matrix.inverse();
  if (!inverse) return std::nullopt;
  return -1.0 * (*inverse * P.translation);
}

}  // namespace

// With M the left blocks, the direction of pixel xA is Ma^-1 xA, and its line in B joins the
// epipole of B to Mb Ma^-1 xA. Their cross product is that line, so F = [eB]x Mb Ma^-1 and
// matching pixels satisfy xB^T F xA = 0.
std::optional<PairRelation> pairRelation(const KVT::Affine_3& rawA, const KVT::Affine_3& rawB) {
  const std::optional<KVT::Affine_3> Pa = normalized(rawA), Pb = normalized(rawB);
  if (!Pa || !Pb) return std::nullopt;
  const std::optional<Vec3> ca = centreOf(*Pa), cb = centreOf(*Pb);
  const std::optional<KVT::Matrix_3> MaInverse = Pa->matrix.inverse();
  if (!ca || !cb || !MaInverse) return std::nullopt;
  PairRelation r;
  // Each epipole is the other camera's centre seen in this photo, in homogeneous form; swapping
  // the two would break F, which is built from the one in B.
  r.epipoleB = Pb->apply(*ca);
  r.epipoleA = Pa->apply(*cb);
  r.F = crossMatrix(r.epipoleB) * (Pb->matrix * *MaInverse);
  // Finite input can still overflow in the products, so the results are tested and not only the
  // matrices passed in.
  if (!isFinite(r.F) || !isFinite(r.epipoleA) || !isFinite(r.epipoleB)) return std::nullopt;
  return r;
}

// A share of the longer side, at least 2 pixels: for 4000 x 3000, a rho of 0.001 gives 4, and
// 0.0004 gives 1.6, raised to 2.
double pixelThreshold(const Camera& camera, double rho) {
  const double t = std::max(camera.width, camera.height) * rho;
  return t > 2.0 ? t : 2.0;
}

// Turns a photo id into its place in the photo list, which is also its place in keypointSets; -1
// for an id that is not in the list.
long long MakeTiePointsEngine::photoPosition(std::int32_t id) const {
  const auto photo = at->photos.find(id);
  return photo == at->photos.end() ? -1 : photo - at->photos.begin();
}

void MakeTiePointsEngine::loadKeypoints() {
  std::cout << "[Loading keypoints] " << std::flush;
  const auto start = std::chrono::steady_clock::now();
  std::size_t total = 0;
  for (std::size_t j = 0; j < at->photos.size(); ++j) {
    const std::filesystem::path path = at->keypointsFilePath(at->photos[j]);
    // A photo that fails to load does not stop the run. loadAll empties the set before reading, so
    // that photo just takes part with no keypoints.
    if (!keypointSets[j].loadAll(path, nbKeysMax, gridSize))
      std::cout << "Cannot load \"" << path.string() << "\"" << std::endl;
    total += keypointSets[j].size();
  }
  std::cout << at->photos.size() << " files and " << total << " keypoints loaded in "
            << elapsedTimeText(secondsSince(start)) << "s" << std::endl;
}

// Forward matches are (row in the first photo, row in the second), backward ones (row in the
// second, row in the first). The later steps depend on this order.
void MakeTiePointsEngine::matchPair(const PhotoPair& pair, std::vector<KeypointMatch>& forward,
                                    std::vector<KeypointMatch>& backward) const {
  matchPairOneWay(pair, true, forward);
  matchPairOneWay(pair, false, backward);
}

// Adds nothing when a photo, camera, pose, rotation or the pair's geometry is missing. Beyond
// `matches` it only reads the engine, which lets matchPairs call it from several threads.
void MakeTiePointsEngine::matchPairOneWay(const PhotoPair& pair, bool forward,
                                          std::vector<KeypointMatch>& matches) const {
  const long long a = photoPosition(pair.first), b = photoPosition(pair.second);
  if (a < 0 || b < 0) return;
  const Photo& photoA = at->photos[static_cast<std::size_t>(a)];
  const Photo& photoB = at->photos[static_cast<std::size_t>(b)];
  const auto cameraA = at->cameras.find(photoA.cameraId);
  const auto cameraB = at->cameras.find(photoB.cameraId);
  const auto poseA = at->poses.find(photoA.poseId);
  const auto poseB = at->poses.find(photoB.poseId);
  if (cameraA == at->cameras.end() || cameraB == at->cameras.end() || poseA == at->poses.end() ||
      poseB == at->poses.end() || poseA->transform.rotation.isZero() ||
      poseB->transform.rotation.isZero())
    return;
  // The projection matrices are dereferenced without a test, so the checks on cameras, poses and
  // rotations have to stay ahead of this line.
  const std::optional<PairRelation> relation =
      pairRelation(*at->projectionMatrix(photoA), *at->projectionMatrix(photoB));
  if (!relation) return;
  const KeypointSet& setA = keypointSets[static_cast<std::size_t>(a)];
  const KeypointSet& setB = keypointSets[static_cast<std::size_t>(b)];
  // The geometry always belongs to the photo being searched: its epipole and its camera's pixel
  // threshold. Searching A for points of B needs the transposed F, which maps a pixel of B to its
  // line in A.
  if (forward)
    matchKeypointsGuided(*cameraA, *cameraB, setA, setB, relation->F, relation->epipoleB,
                         pixelThreshold(*cameraB, inlierThresholdRatio), matches, ratio);
  else
    matchKeypointsGuided(*cameraB, *cameraA, setB, setA, relation->F.transposed(),
                         relation->epipoleA, pixelThreshold(*cameraA, inlierThresholdRatio),
                         matches, ratio);
}

void MakeTiePointsEngine::matchPairs() {
  std::cout << "[Matching pairs] " << at->pairs.size() << " " << std::flush;
  forwardMatches.clear();
  backwardMatches.clear();
  // The atomic member makes this type neither copyable nor movable, so the vector below is created
  // at its full size and cannot grow with push_back.
  struct Work {
    const PhotoPair* pair;
    std::vector<KeypointMatch>* forward;
    std::vector<KeypointMatch>* backward;
    std::atomic<int> searchesLeft{2};
  };
  std::vector<Work> work(at->pairs.size());
  std::size_t next = 0;
  // Creates both lists of every pair before the threads start. Inside the parallel loop the maps
  // are not touched, only the lists behind these pointers.
  for (const PhotoPair& pair : at->pairs) {
    Work& w = work[next++];
    w.pair = &pair;
    w.forward = &forwardMatches[pair];
    w.backward = &backwardMatches[pair];
  }
  const auto start = std::chrono::steady_clock::now();
  // The count is kept at 1 or more, even with no work.
  boost::timer::progress_display progress(std::max<std::size_t>(work.size(), 1), std::cout);
  // Each search of a pair writes only its own list, and searches differ widely in cost: threads
  // take them one at a time, so that none waits on a thread that drew a run of slow ones. A pair
  // moves the progress on when its second search ends.
  const long long n = 2 * static_cast<long long>(work.size());
#pragma omp parallel for schedule(dynamic)
  // Two searches per pair: k = 6 is the forward and k = 7 the backward search of pair 3.
  for (long long k = 0; k < n; ++k) {
    Work& item = work[static_cast<std::size_t>(k / 2)];
    const bool forward = k % 2 == 0;
    matchPairOneWay(*item.pair, forward, forward ? *item.forward : *item.backward);
    // The atomic decrement returns zero to just one of the two searches, so each pair counts once.
    // The display itself is not atomic, hence the critical section.
    if (--item.searchesLeft == 0) {
#pragma omp critical(makeTiePointsProgress)
      ++progress;
    }
  }
  std::size_t total = 0;
  for (const Work& item : work) total += item.forward->size() + item.backward->size();
  std::cout << "- " << work.size() << " pairs matched in " << elapsedTimeText(secondsSince(start))
            << "s" << std::endl
            << total << " initial matches" << std::endl;
  // Only positions, colours and types are needed from here on.
  for (KeypointSet& set : keypointSets) {
    // Swapping with an empty vector gives the memory back, which clear would not do. The sets
    // cannot be matched again after this without loading them anew.
    std::vector<unsigned char>().swap(set.descriptors);
    std::vector<float>().swap(set.orientations);
  }
}

// Where a position holds several keypoints, matches to any of them become matches to one, and the
// pairs made equal by this are then removed. The renumbering must be complete for both photos of a
// pair before its duplicates are dropped, hence two separate loops.
void MakeTiePointsEngine::keepUniqueMatches() {
  const std::size_t photoCount = at->photos.size();
  // Lists the pairs by photo, so the table of new indices is built once per photo and not once per
  // pair.
  std::vector<std::vector<PhotoPair>> pairsOfPhoto(photoCount);
  for (const auto& entry : forwardMatches) {
    const long long a = photoPosition(entry.first.first), b = photoPosition(entry.first.second);
    if (a < 0 || b < 0) continue;
    pairsOfPhoto[static_cast<std::size_t>(a)].push_back(entry.first);
    if (b != a) pairsOfPhoto[static_cast<std::size_t>(b)].push_back(entry.first);
  }
  const long long photos = static_cast<long long>(photoCount);
#pragma omp parallel for schedule(static)
  // Two threads can work on the lists of one pair at the same time, one for each photo. They do
  // not collide: each changes only the member, first or second, that belongs to its own photo, and
  // no list changes its length here.
  for (long long j = 0; j < photos; ++j) {
    const std::vector<Vec2>& positions = keypointSets[static_cast<std::size_t>(j)].positions;
    // Keypoints at one position (one per orientation) collapse onto the lowest index.
    std::vector<std::uint32_t> renumber(positions.size());
    std::map<std::pair<double, double>, std::uint32_t> firstAt;
    // emplace keeps the entry that is already there, and i increases, so the lowest index wins. If
    // rows 1 and 2 of three share a position, renumber is {0, 1, 1} and a match (2, 7) becomes (1,
    // 7).
    for (std::size_t i = 0; i < positions.size(); ++i)
      renumber[i] = firstAt
                        .emplace(std::make_pair(positions[i][0], positions[i][1]),
                                 static_cast<std::uint32_t>(i))
                        .first->second;
    const std::int32_t id = at->photos[static_cast<std::size_t>(j)].id;
    const auto apply = [&renumber](std::uint32_t& index) {
      // An index beyond the table is left as it is.
      if (index < renumber.size()) index = renumber[index];
    };
    for (const PhotoPair& pair : pairsOfPhoto[static_cast<std::size_t>(j)]) {
      // find only reads the map, whereas operator[] could insert and must not run in several
      // threads at once.
      std::vector<KeypointMatch>& forward = forwardMatches.find(pair)->second;
      std::vector<KeypointMatch>& backward = backwardMatches.find(pair)->second;
      // In the backward list the roles are reversed, so the first photo's rows are in `second`.
      if (pair.first == id) {
        for (KeypointMatch& m : forward) apply(m.first);
        for (KeypointMatch& m : backward) apply(m.second);
      }
      if (pair.second == id) {
        for (KeypointMatch& m : forward) apply(m.second);
        for (KeypointMatch& m : backward) apply(m.first);
      }
    }
  }
  // Gathers the lists in vectors that the parallel loop can index. Both maps have the same pairs
  // as keys, so the one length serves for both.
  std::vector<std::vector<KeypointMatch>*> forward, backward;
  for (auto& entry : forwardMatches) forward.push_back(&entry.second);
  for (auto& entry : backwardMatches) backward.push_back(&entry.second);
  const long long pairs = static_cast<long long>(forward.size());
  std::size_t unique = 0;
#pragma omp parallel for schedule(static) reduction(+ : unique)
  for (long long k = 0; k < pairs; ++k) {
    removeDuplicateMatches(*forward[static_cast<std::size_t>(k)]);
    removeDuplicateMatches(*backward[static_cast<std::size_t>(k)]);
    unique += forward[static_cast<std::size_t>(k)]->size() +
              backward[static_cast<std::size_t>(k)]->size();
  }
  std::cout << unique << " unique matches" << std::endl;
}

// Leaves the result in forwardMatches and empties the backward lists, so from here on the forward
// map alone holds the matches. A pair (4, 9) stays only if the backward list has (9, 4).
void MakeTiePointsEngine::filterSymmetricMatches() {
  std::vector<std::pair<std::vector<KeypointMatch>*, std::vector<KeypointMatch>*>> lists;
  for (auto& entry : forwardMatches)
    lists.push_back({&entry.second, &backwardMatches.find(entry.first)->second});
  std::atomic<std::size_t> total{0};
  const long long n = static_cast<long long>(lists.size());
#pragma omp parallel for schedule(static)
  // Each turn handles the two lists of one pair and no others; the total is the one value shared
  // between threads, and it is atomic.
  for (long long k = 0; k < n; ++k) {
    auto [forward, backward] = lists[static_cast<std::size_t>(k)];
    std::vector<KeypointMatch> kept;
    keepSymmetricMatches(*forward, *backward, kept);
    forward->swap(kept);
    std::vector<KeypointMatch>().swap(*backward);
    total += forward->size();
  }
  std::cout << total << " symmetric matches" << std::endl;
}

int MakeTiePointsEngine::run() {
  // Scales the member in place, so a second run on one engine would scale it again; the stage
  // makes a new engine for each run.
  inlierThresholdRatio *= at->downsamplingRate;
  // One empty set per photo, in the order of the photo list, so that a photo's position finds its
  // set.
  keypointSets.assign(at->photos.size(), KeypointSet());
  if (at->pairs.empty()) {
    std::cout << "You need to run SelectCouples first! (no pairs found)" << std::endl;
    return 0;
  }
  loadKeypoints();
  matchPairs();
  keepUniqueMatches();
  filterSymmetricMatches();
  buildTracks();
  // The sets are released once the tracks exist, so the steps after this line cannot use keypoint
  // positions or colours.
  std::vector<KeypointSet>().swap(keypointSets);
  filterTracks();
  printPhotoGraphReport(*at, 3);
  if (exportTracksRequested) exportTracks("tracks.xml");
  if (reportStat) {
    const ScopedStatistics statistics("MakeTiePoints_stat.cout");
    writeStatistic("photos", at->photos.size());
    writeStatistic("tie_points", at->tiePoints.size());
  }
  return 0;
}

// Returns the first value that is out of range, or nothing when all are accepted.
std::optional<OptionRefusal> MakeTiePointsStage::Options::check() const {
  if (nbKeysMax < -1) return invalidOptionValue("nb_keys_max", nbKeysMax);
  if (gridSize < 0 || gridSize > kMaxGridSize) return invalidOptionValue("grid_size", gridSize);
  // Written as a negated test so that a NaN, for which every comparison is false, is refused as
  // well; the tests of the threshold and the angle do the same.
  if (!(ratio > 0) || !std::isfinite(ratio)) return invalidOptionValue("ratio", ratio);
  if (nbPhotos < 2) return invalidOptionValue("nb_photos", nbPhotos);
  if (nbMatches < 0) return invalidOptionValue("nb_matches", nbMatches);
  if (!(inlierThresholdRatio >= 0) || !std::isfinite(inlierThresholdRatio))
    return invalidOptionValue("inlier_th_ratio", inlierThresholdRatio);
  if (!(angleMin >= 0 && angleMin < 180)) return invalidOptionValue("angle_min", angleMin);
  return std::nullopt;
}

int MakeTiePointsStage::run(Calib& at, const Options& options) {
  // Checked here too, because a caller can reach the stage without going through the command line.
  if (const auto refusal = options.check()) return printRefusal(*refusal);
  MakeTiePointsEngine engine;
  engine.nbKeysMax = options.nbKeysMax;
  engine.gridSize = options.gridSize;
  engine.threads = clampThreadCount(options.threads);
  engine.ratio = options.ratio;
  engine.nbPhotos = options.nbPhotos;
  engine.nbMatches = options.nbMatches;
  engine.inlierThresholdRatio = options.inlierThresholdRatio;
  engine.angleMin = options.angleMin;
  engine.exportTracksRequested = options.exportTracks;
  engine.disableProgressInfo = options.disableProgressInfo;
  engine.reportStat = options.reportStat;
  // The engine keeps a pointer and works on the caller's object directly; nothing is copied back
  // at the end.
  engine.at = &at;
  return engine.run();
}

const lvx::jobs::OptionTable<MakeTiePointsStage::Options>& MakeTiePointsStage::optionTable() {
  using O = Options;
  // Built at the first call and shared by later ones. The option names are those that check uses
  // in its refusals, so a renamed option has to change in both places.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          ToolDescription{"MakeTiePoints: Find tie points from an approximate AT", true, "threads",
                          true})
          .value("nb_keys_max", &O::nbKeysMax,
                 "max nb of keypoints selected per photograph. Filtering is based on keypoint "
                 "scale (-1 to keep all keypoints)")
          .value("grid_size", &O::gridSize,
                 "size of the grid used for keypoint filtering (default=0=ANMS)")
          .value("ratio", &O::ratio, "max dist ratio between nearest descriptor /2nd nearest")
          .value("nb_photos", &O::nbPhotos, "min number of photos per tie point")
          .value("nb_matches", &O::nbMatches, "min number of matches per pair")
          .value("inlier_th_ratio", &O::inlierThresholdRatio,
                 "inlier threshold, as a ratio of image size")
          .value("angle_min", &O::angleMin, "min angle between 2 rays in degree")
          .flag("export_tracks", &O::exportTracks, "XML export of tracks for debug purpose")
          .flag("disable_progress_info", &O::disableProgressInfo,
                "disable progress info (speed, remaining time, %)")
          .frameThreads(&O::threads)
          .frameReportStat(&O::reportStat);
  return table;
}

// Returns 0 on success, 1 when the input cannot be loaded or the output cannot be made or saved,
// and otherwise the code of the step that ended the run.
int MakeTiePoints(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  MakeTiePointsStage::Options o;
  lvx::jobs::ToolPaths paths;
  if (const std::optional<int> end = MakeTiePointsStage::optionTable().parse(argc, argv, o, &paths))
    return *end;
  // Bad options end the run here, before the input is loaded.
  if (const auto refusal = o.check()) return printRefusal(*refusal);
  plainATReadable = true;

  CalibHandle input(paths.input, Calib::kCameras | Calib::kPoses | Calib::kPhotos | Calib::kPairs |
                                     Calib::kControlPoints);
  if (!input.loaded) return 1;
  CalibOutput output(*input.at, paths.output);
  if (!output.at) return 1;
  // An AT without pairs is left as it is: nothing is written.
  const bool noPairs = output.at->pairs.empty();
  if (const int code = MakeTiePointsStage::run(*output.at, o)) return code;
  // With no pairs the condition is settled before save is called, so the exit code is 0 and no
  // output is saved.
  return noPairs || output.save() ? 0 : 1;
}

}  // namespace KVT
