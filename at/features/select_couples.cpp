/*
 * Fills the AT's pair set in two stages: candidates first, then optional filters that erase from
 * the set. Candidates are either every couple of photos or the outcome of a vote, where the
 * keypoints of all photos are pooled per keypoint type, each photo's descriptors are searched in
 * the shared index, and the votes of both types add up in one matrix. The weaker of the two
 * directions becomes the weight of a couple, and the pair selection works on these weights. The
 * filters look at the whole set, so pairs present before the run are subject to them too. The
 * command-line entry parses and checks the options before the AT is opened, then hands over to the
 * same run method that other code can call directly.
 */
#include "at/features/select_couples.h"

#include <omp.h>
#include <boost/timer/progress_display.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

#include "at/base/tool_values.h"
#include "at/features/keypoint_set.h"
#include "at/features/select_couples_internal.h"
#include "core/application.h"
#include "core/system_memory.h"
#include "core/tool_frame.h"
#include "data/calib.h"
#include "data/pair_selection.h"
#include "data/tool_objects.h"

namespace KVT {

namespace {

// dmin and dmax of a "dmin dmax" text: two finite numbers, 0 <= dmin <= dmax, nothing after.
std::optional<std::pair<double, double>> readDistanceRange(const std::string& text) {
  std::istringstream in(text);
  // The classic locale keeps the dot as decimal separator whatever the global locale is.
  in.imbue(std::locale::classic());
  double dmin = 0, dmax = 0;
  std::string rest;
  // Reading a further word must fail, so "0 10 x" is refused, as are "5" and "10 5". The finite
  // tests are needed because NaN would pass both comparisons.
  if (!(in >> dmin >> dmax) || (in >> rest) || !std::isfinite(dmin) || !std::isfinite(dmax) ||
      dmin < 0 || dmax < dmin)
    return std::nullopt;
  return std::make_pair(dmin, dmax);
}

bool isUndefined(const Pose& pose) {
  return pose.transform.rotation.isZero() || !isPointSet(pose.transform.center);
}

// Null when the photo or its pose is missing. The pointer refers into at.poses, so that container
// must not change while it is in use.
const Pose* poseOfPhoto(const Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return nullptr;
  const auto pose = at.poses.find(photo->poseId);
  return pose == at.poses.end() ? nullptr : &*pose;
}

// The plane is not normalised, so the result is a scaled distance: its sign and ratios are
// meaningful, its size is not. Planes from cameraFrustum give values of zero or more on the inner
// side.
double side(const std::array<double, 4>& plane, const Vec3& x) {
  return plane[0] * x[0] + plane[1] * x[1] + plane[2] * x[2] + plane[3];
}

// Points on a face count as inside. There is no near or far plane, so the pyramid extends without
// limit.
bool inside(const CameraFrustum& f, const Vec3& x) {
  for (const auto& plane : f.planes)
    if (side(plane, x) < 0) return false;
  return true;
}

}  // namespace

// Lays out the rows photo by photo and keeps the mapping in both directions. Counts of 3, 0 and 2
// give firstRow 0, 3, 3 and photoOfRow 0, 0, 0, 2, 2. The pool must come in empty, because set and
// photoOfRow are appended to and their rows have to stay aligned. On false the pool is partly
// filled.
bool poolKeypoints(const Calib& at, int type, int maxKeys, int gridSize, PooledKeypoints& pool) {
  const std::size_t n = at.photos.size();
  pool.firstRow.assign(n, 0);
  pool.count.assign(n, 0);
  std::cout << "Loading keys... ";
  boost::timer::progress_display progress(static_cast<unsigned long>(n), std::cout);
  for (std::size_t i = 0; i < n; ++i) {
    pool.firstRow[i] = pool.set.size();
    const std::filesystem::path path = at.keypointsFilePath(at.photos[i]);
    if (!pool.set.appendType(path, type, maxKeys, gridSize)) {
      std::cerr << "Cannot load \"" << path.string() << "\"" << std::endl;
      return false;
    }
    pool.count[i] = pool.set.size() - pool.firstRow[i];
    pool.photoOfRow.insert(pool.photoOfRow.end(), pool.count[i], static_cast<std::uint32_t>(i));
    ++progress;
  }
  std::cout << std::endl << pool.set.size() << " keypoints loaded" << std::endl;
  return true;
}

// Every photo's keypoints vote for the photos of their nearest neighbours (the nearest of another
// photo gives nbNeighbors votes, the next one one less, at most nbNeighbors of them count).
void voteForNeighbours(const PooledKeypoints& pool, const DescriptorIndex& index, int nbNeighbors,
                       std::vector<std::vector<double>>& votesBy) {
  // Asks for more neighbours than may vote, since some are skipped. With 6 wanted, 9 are
  // requested; leaving out rank 0 keeps 8, so two from the same photo can be passed over and 6
  // votes still be cast.
  const int k = nbNeighbors * 3 / 2;
  const long long n = static_cast<long long>(pool.count.size());
#pragma omp parallel for schedule(static)
  // Each iteration writes to its own photo's row of votesBy and reads the pool and index, so the
  // loop needs no locking.
  for (long long i = 0; i < n; ++i) {
    const std::size_t photo = static_cast<std::size_t>(i);
    if (pool.count[photo] == 0) continue;
    std::vector<std::int32_t> neighbours;
    std::vector<float> distances;
    // The result is both the number of neighbours per keypoint and the row stride of the
    // neighbours array, so it, and not k, must be used for indexing.
    const int found = index.search(pool.set.descriptor(pool.firstRow[photo]), pool.count[photo], k,
                                   neighbours, distances);
    std::vector<double>& votes = votesBy[photo];
    for (std::size_t row = 0; row < pool.count[photo]; ++row) {
      int m = 0;
      // Rank 0 is skipped because the queries are themselves in the index, so the nearest hit is
      // normally the keypoint itself. Should it turn up at a later rank, the same-photo test drops
      // it.
      for (int rank = 1; rank < found && m < nbNeighbors; ++rank) {
        const std::size_t neighbour =
            index.firstRow() + static_cast<std::size_t>(neighbours[row * found + rank]);
        const std::uint32_t g = pool.photoOfRow[neighbour];
        if (g == photo) continue;
        // A skipped neighbour does not use up a vote. With nbNeighbors 6 and neighbours from
        // photos self, B, C, B, photo B gets 6 + 4 = 10 and C gets 5.
        votes[g] += nbNeighbors - m;
        ++m;
      }
    }
  }
}

bool computeLinkWeights(const Calib& at, int nbKeysMax, int gridSize, int nbNeighbors,
                        int nbMatches, PairScores& weights) {
  const std::size_t n = at.photos.size();
  // votesBy[i][g]: the votes that photo i's keypoints gave to photo g.
  std::vector<std::vector<double>> votesBy(n, std::vector<double>(n, 0.0));
  for (int type = 0; type < 2; ++type) {
    std::cout << "Matching keypoints of type " << type << std::endl;
    // Declared inside the loop so that each type starts with an empty pool, and the keypoints of
    // one type are released before the next are loaded.
    PooledKeypoints pool;
    if (!poolKeypoints(at, type, nbKeysMax, gridSize, pool)) return false;
    if (pool.set.size() == 0) continue;
    std::cout << "Building ANN index... " << std::flush;
    const DescriptorIndex index(pool.set, type);
    std::cout << "OK" << std::endl << "Searching nearest neighbors... " << std::flush;
    voteForNeighbours(pool, index, nbNeighbors, votesBy);
    std::cout << "OK" << std::endl;
  }
  weights.reset(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < k; ++j) {
      // Both photos must support the link: 40 votes one way and 3 the other give 3, which a
      // threshold of 5 turns into 0. The threshold is compared with votes, and a weight equal to
      // it is kept.
      const double w = std::min(votesBy[k][j], votesBy[j][k]);
      weights(j, k) = w < nbMatches ? 0 : w;
    }
  return true;
}

// Builds the viewing pyramid in world coordinates. Returns nothing when the camera or a defined
// pose is missing, the calibration cannot be inverted or a plane is not finite; the culling then
// keeps the pair.
std::optional<CameraFrustum> cameraFrustum(const Calib& at, const Photo& photo) {
  const auto camera = at.cameras.find(photo.cameraId);
  const auto pose = at.poses.find(photo.poseId);
  if (camera == at.cameras.end() || pose == at.poses.end() || isUndefined(*pose))
    return std::nullopt;
  const std::optional<KVT::Matrix_3> inverseK = camera->calibrationMatrix().inverse();
  if (!inverseK) return std::nullopt;
  // The product turns world directions into camera directions; for a rotation the transpose is the
  // inverse, which takes pixel rays back to the world.
  const KVT::Matrix_3 toWorld = (camera->mounting.rotation * pose->transform.rotation).transposed();
  CameraFrustum f;
  f.apex = pose->transform.center;
  const double w = camera->width, h = camera->height;
  // The corners go round the image in order. The planes are built from consecutive corners, and
  // frustumsIntersect relies on planes i - 1 and i + 1 being the neighbours of plane i.
  const std::array<Vec3, 4> pixels{Vec3{0, 0, 1}, Vec3{w, 0, 1}, Vec3{w, h, 1}, Vec3{0, h, 1}};
  Vec3 axis{0, 0, 0};
  for (int c = 0; c < 4; ++c) {
    const Vec3 direction = toWorld * (*inverseK * pixels[c]);
    f.corners[c] = f.apex + direction;
    axis = axis + direction;
  }
  const Vec3 inner = f.apex + axis;  // a point inside the pyramid
  for (int p = 0; p < 4; ++p) {
    // Planes through the apex and the corners 4-1, 1-2, 2-3, 3-4.
    const Vec3& u = f.corners[(p + 3) % 4];
    const Vec3& v = f.corners[p];
    Vec3 normal = cross(u - f.apex, v - f.apex);
    double offset = -dot(normal, f.apex);
    // The cross product may point either way, so the sign is settled with the inner point. Normal
    // and offset flip together, which keeps the same plane and makes side() positive inside.
    if (dot(normal, inner) + offset < 0) {
      normal = -1.0 * normal;
      offset = -offset;
    }
    f.planes[p] = {normal[0], normal[1], normal[2], offset};
  }
  for (const auto& plane : f.planes)
    for (double v : plane)
      if (!std::isfinite(v)) return std::nullopt;
  return f;
}

// Looks first for an apex inside the other pyramid, then follows the four edge rays of b and tests
// where they cross the faces of a.
bool frustumsIntersect(const CameraFrustum& a, const CameraFrustum& b) {
  if (inside(a, b.apex) || inside(b, a.apex)) return true;
  for (const Vec3& corner : b.corners) {
    const Vec3 direction = corner - b.apex;
    for (int i = 0; i < 4; ++i) {
      const auto& plane = a.planes[i];
      const double along =
          plane[0] * direction[0] + plane[1] * direction[1] + plane[2] * direction[2];
      if (along == 0) continue;  // parallel to the plane: no single point
      // Solves side(plane, b.apex + t * direction) = 0: a side value of -4 and a slope of 2 give t
      // = 2. The hit counts if it lies ahead of the apex and on the inner side of both
      // neighbouring planes, which confines it to the face itself.
      const double t = -side(plane, b.apex) / along;
      const Vec3 p = b.apex + t * direction;
      if (dot(direction, p - b.apex) > 0 && side(a.planes[(i + 3) % 4], p) >= 0 &&
          side(a.planes[(i + 1) % 4], p) >= 0)
        return true;
    }
  }
  return false;
}

std::optional<OptionRefusal> SelectCouplesStage::Options::check() const {
  constexpr int kMaxNeighbors = 1000;
  if (nbKeysMax < -1) return invalidOptionValue("nb_keys_max", nbKeysMax);
  if (gridSize < 0 || gridSize > kMaxGridSize) return invalidOptionValue("grid_size", gridSize);
  // The upper bound also limits the search size to 1500 neighbours per keypoint and keeps
  // nbNeighbors * 3 / 2 far from integer overflow.
  if (nbNeighbors < 1 || nbNeighbors > kMaxNeighbors)
    return invalidOptionValue("nb_neighbors", nbNeighbors);
  if (graphDegree < 0) return invalidOptionValue("graph_degree", graphDegree);
  if (!distance.empty() && !readDistanceRange(distance))
    return OptionRefusal{"Failed to read distance range from \"" + distance + "\""};
  return std::nullopt;
}

int SelectCouplesStage::run(Calib& at, const Options& options) {
  // Checked here as well as in the tool's entry, for callers that fill in Options without a
  // command line.
  if (const auto refusal = options.check()) return printRefusal(*refusal);
  const ScopedOpenMPThreads threads(options.threads);
  std::optional<std::pair<double, double>> range;
  if (!options.distance.empty()) range = readDistanceRange(options.distance);
  const std::size_t n = at.photos.size();

  if (options.all) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        const std::int32_t a = at.photos[i].id, b = at.photos[j].id;
        // The smaller id goes first so that a couple has one key whatever the order of the photos.
        // Ten photos give 45 pairs.
        at.pairs.insert({std::min(a, b), std::max(a, b)});
      }
  } else {
    // The votes take n^2 values and the link weights n (n + 1) / 2: refuse a block that cannot
    // hold them.
    const long double bytes =
        (static_cast<long double>(n) * n + static_cast<long double>(n) * (n + 1) / 2) *
        sizeof(double);
    const std::optional<std::uint64_t> available = availableSystemMemory();
    // 20000 photos need about 4.8 GB, so at least 9.6 GB must be available. The sum is done in
    // floating point to avoid integer overflow, and the test is skipped when the available memory
    // is unknown.
    if (available && bytes > static_cast<long double>(*available) / 2) {
      std::cerr << "Error: Not enough memory to select pairs among " << n << " photos" << std::endl;
      return 1;
    }
    PairScores weights;
    if (!computeLinkWeights(at, options.nbKeysMax, options.gridSize, options.nbNeighbors,
                            options.nbMatches, weights))
      return 1;
    // Entry i must be the id of photo i, because the weights are indexed by position in at.photos
    // and not by id.
    std::vector<std::int32_t> ids;
    for (const Photo& photo : at.photos) ids.push_back(photo.id);
    Pairs selected;
    selectPairsFromScores(ids, weights, selected, options.graphDegree, 1, INT_MAX);
    at.pairs.insert(selected.begin(), selected.end());
  }

  if (range) {
    // Squared bounds avoid a square root per pair. "3 5" becomes 9 to 25, and both ends are kept.
    const double low = range->first * range->first, high = range->second * range->second;
    std::size_t removed = 0;
    for (auto it = at.pairs.begin(); it != at.pairs.end();) {
      const Pose* a = poseOfPhoto(at, it->first);
      const Pose* b = poseOfPhoto(at, it->second);
      if (a && b) {
        const Vec3 d = a->transform.center - b->transform.center;
        const double d2 = dot(d, d);
        // Written as a negated range test so that a NaN distance also removes the pair. A pair
        // with a missing photo or pose never gets here and stays.
        if (!(d2 >= low && d2 <= high)) {
          it = at.pairs.erase(it);
          ++removed;
          continue;
        }
      }
      ++it;
    }
    std::cout << "Distance constraint removed " << removed << " pairs" << std::endl;
  }
  if (options.frustumCulling) {
    std::size_t removed = 0;
    for (auto it = at.pairs.begin(); it != at.pairs.end();) {
      const auto a = at.photos.find(it->first), b = at.photos.find(it->second);
      std::optional<CameraFrustum> fa, fb;
      if (a != at.photos.end() && b != at.photos.end()) {
        fa = cameraFrustum(at, *a);
        fb = cameraFrustum(at, *b);
      }
      // A pair is removed only when both frustums exist and do not meet; without a frustum there
      // is no evidence against it.
      if (fa && fb && !frustumsIntersect(*fa, *fb)) {
        it = at.pairs.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    std::cout << "Frustum constraint removed " << removed << " pairs" << std::endl;
  }
  std::cout << at.pairs.size() << " pairs selected" << std::endl;
  if (options.reportStat) {
    const ScopedStatistics statistics("SelectCouples_stat.log");
    writeStatistic("photos", n);
    writeStatistic("pairs", at.pairs.size());
  }
  return 0;
}

const lvx::jobs::OptionTable<SelectCouplesStage::Options>& SelectCouplesStage::optionTable() {
  using O = Options;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The distance option takes one or two words, which admits both a quoted "0 100" and the
  // bare form.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          ToolDescription{
              "SelectCouples: Select pairs of photographs, later used to match keypoints", true,
              "omp", true})
          .flag("all", &O::all, "select all pairs instead of using keypoint matches")
          .value("nb_keys_max", &O::nbKeysMax,
                 "max nb of keypoints selected per photograph per keypoint type. -1 to keep all "
                 "keypoints")
          .value("grid_size", &O::gridSize,
                 "size of the grid used for keypoint filtering (default=4x4, 0=ANMS)")
          .value("nb_neighbors", &O::nbNeighbors, "number of nearest neighbors per keypoint")
          .value("nb_matches", &O::nbMatches, "minimum number of matches per pair")
          .value("graph_degree", &O::graphDegree, "relative graph degree")
          .words("distance", &O::distance, 1, 2,
                 "range of distance between pair centers, in \"dmin dmax\" format")
          .flag("frustum_culling", &O::frustumCulling,
                "discard pairs of camera frustums that do not intersect")
          .frameThreads(&O::threads)
          .frameReportStat(&O::reportStat);
  return table;
}

int SelectCouples(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  SelectCouplesStage::Options o;
  lvx::jobs::ToolPaths paths;
  if (const std::optional<int> end = SelectCouplesStage::optionTable().parse(argc, argv, o, &paths))
    return *end;
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  // Pairs are left out of the requested sections because the stage produces them and needs none as
  // input.
  return runOnAT(paths.input, paths.output, Calib::kAllSections & ~Calib::kPairs,
                 [&](Calib& at) { return SelectCouplesStage::run(at, o); });
}

}  // namespace KVT
