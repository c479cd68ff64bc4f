/*
 * Holds keypoints as parallel arrays grouped by type, thins them on loading, and matches
 * descriptors between two such sets. A load reads the records of a file, selects some by grid or
 * by suppression radius, and inserts them into the rows of their type, with the offset table
 * marking where each type begins and ends. A DescriptorIndex is then built over the rows of one
 * type of a set and searched with the descriptors of another set. The index refers to its set
 * instead of owning the rows, so the set must outlive it and stay unchanged. The remaining
 * functions filter match lists and find where a line meets the picture's border.
 */
#include "at/features/keypoint_set.h"

#include <flann/flann.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>

#include "at/features/keypoint_file.h"

namespace KVT {
namespace {

constexpr int kAnmsCellSize = 100;
// Marks a keypoint for which nothing sufficiently stronger was found. As the largest float it
// sorts ahead of every measured radius.
constexpr float kNoRadius = std::numeric_limits<float>::max();

// The cell of coordinate `v` among `count` cells along a side of `extent` pixels: truncated
// toward zero in float, clamped; a coordinate that is not a number falls into cell 0.
int cellOf(float v, int count, int extent) {
  if (extent <= 0) return 0;
  const float cell = static_cast<float>(count) * v / static_cast<float>(extent);
  // Written as a negation so that NaN, which fails every comparison, takes this branch along with
  // negative values. Both range checks come before the cast, so no value outside the int range is
  // converted. With 10 cells over 1000 pixels, v = 250 gives 2.5 and so cell 2.
  if (!(cell >= 1)) return 0;
  if (cell >= static_cast<float>(count - 1)) return count - 1;
  return static_cast<int>(cell);
}

// Grid of a thinning rule: the cell of each keypoint (cx + columns * cy).
struct Grid {
  int columns = 1;
  int rows = 1;
  int cellOf(const Keypoint& k, int width, int height) const {
    // The KVT:: prefix is needed because this member hides the free function of the same name.
    return KVT::cellOf(k.x, columns, width) + columns * KVT::cellOf(k.y, rows, height);
  }
};

}  // namespace

// The table has one entry more than there are types: type t owns the rows from typeOffsets[t] up
// to, but not including, typeOffsets[t + 1].
int KeypointSet::typeCount() const {
  return typeOffsets.empty() ? 0 : static_cast<int>(typeOffsets.size()) - 1;
}

// A type outside the table yields an empty range, so callers need no check of their own before
// asking for a type the set has never held.
std::pair<std::size_t, std::size_t> KeypointSet::typeRows(int type) const {
  if (type < 0 || type >= typeCount()) return {0, 0};
  return {static_cast<std::size_t>(typeOffsets[type]),
          static_cast<std::size_t>(typeOffsets[type + 1])};
}

void KeypointSet::clear() {
  descriptors.clear();
  positions.clear();
  orientations.clear();
  colours.clear();
  typeOffsets.clear();
}

// Adds to what the set already holds; loadAll is the variant that starts afresh. A negative type
// loads all types. If the records cannot be read, the set is left as it was.
bool KeypointSet::load(const std::filesystem::path& path, int type, int maxKeys, int gridSize) {
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> fileColours;
  std::int32_t width = 0, height = 0;
  if (!loadKeypointRecords(keypoints, fileColours, width, height, path, type < 0 ? -1 : type))
    return false;

  std::vector<std::size_t> selected;
  // A negative maxKeys keeps every record. Otherwise a gridSize below 1 selects by suppression
  // radius, and any other value by grid quota.
  if (maxKeys < 0) {
    selected.resize(keypoints.size());
    std::iota(selected.begin(), selected.end(), std::size_t{0});
  } else if (gridSize < 1) {
    selected = selectKeypointsByANMS(keypoints, maxKeys, width, height, kAnmsCellSize);
  } else {
    selected = selectKeypointsOnGrid(keypoints, maxKeys, width, height, gridSize);
  }

  // The type table reaches the last type loaded: one type t gives at least t + 2 entries, all
  // types the largest type present plus 2 (at least 2).
  int lastType = type;
  if (type < 0) {
    lastType = 0;
    for (std::size_t i : selected) lastType = std::max<int>(lastType, keypoints[i].type);
  }
  // New entries repeat the last offset, so the types they add start out empty. Loading only type 2
  // into an empty set gives {0, 0, 0, 0} before any row is inserted.
  if (typeOffsets.empty()) typeOffsets.push_back(0);
  while (static_cast<int>(typeOffsets.size()) < lastType + 2)
    typeOffsets.push_back(typeOffsets.back());

  // Each type's keypoints go in at the end of that type's rows.
  std::stable_sort(selected.begin(), selected.end(), [&](std::size_t a, std::size_t b) {
    // Stability keeps the order chosen by the selection within each type.
    return keypoints[a].type < keypoints[b].type;
  });
  // Takes one run of equal types at a time. The offsets are moved before the next run, so its
  // insertion point already counts the rows just added: with {0, 3, 5}, two keypoints of type 0 go
  // in at row 3, the table becomes {0, 5, 7}, and type 1 then appends at row 7.
  for (std::size_t begin = 0; begin < selected.size();) {
    const int t = keypoints[selected[begin]].type;
    std::size_t end = begin;
    while (end < selected.size() && keypoints[selected[end]].type == t) ++end;
    const std::size_t count = end - begin;
    const std::size_t at = static_cast<std::size_t>(typeOffsets[t + 1]);
    // All four arrays must grow at the same row, or a row number would no longer name the same
    // keypoint in each. The descriptor array is flat, so its position and count are scaled by
    // kDescriptorSize.
    descriptors.insert(descriptors.begin() + static_cast<std::ptrdiff_t>(at * kDescriptorSize),
                       count * kDescriptorSize, 0);
    positions.insert(positions.begin() + static_cast<std::ptrdiff_t>(at), count, Vec2{});
    orientations.insert(orientations.begin() + static_cast<std::ptrdiff_t>(at), count, 0.f);
    colours.insert(colours.begin() + static_cast<std::ptrdiff_t>(at), count, KeypointColour{});
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t source = selected[begin + i];
      const Keypoint& k = keypoints[source];
      std::memcpy(descriptors.data() + (at + i) * kDescriptorSize, k.descriptor.data(),
                  kDescriptorSize);
      positions[at + i] = {k.x, k.y};
      orientations[at + i] = k.orientation;
      // Colours are looked up by the record's index in the file, not by its place in the
      // selection. Records beyond the end of the colour list keep the default colour.
      if (source < fileColours.size()) colours[at + i] = fileColours[source];
    }
    for (std::size_t u = static_cast<std::size_t>(t) + 1; u < typeOffsets.size(); ++u)
      typeOffsets[u] += static_cast<std::int32_t>(count);
    begin = end;
  }
  return true;
}

// Merges only into a set whose other types are all empty; empty entries for other types do not
// prevent it. On refusal nothing is changed.
bool KeypointSet::appendType(const std::filesystem::path& path, int type, int maxKeys,
                             int gridSize) {
  for (int t = 0; t < typeCount(); ++t) {
    if (t != type && typeOffsets[t + 1] > typeOffsets[t]) {
      std::cerr << "Warning: cannot merge key points of different types" << std::endl;
      return false;
    }
  }
  return load(path, type, maxKeys, gridSize);
}

bool KeypointSet::loadAll(const std::filesystem::path& path, int maxKeys, int gridSize) {
  // Clearing comes first, so a failed load leaves an empty set rather than the previous contents.
  clear();
  return load(path, -1, maxKeys, gridSize);
}

// Gives every cell the same quota, and a quota that a sparse cell leaves unused is not passed on,
// so fewer than maxKeys may come back. The result is ordered by cell, not by input index. If there
// are fewer keypoints than maxKeys, all are returned in input order.
std::vector<std::size_t> selectKeypointsOnGrid(const std::vector<Keypoint>& keypoints, int maxKeys,
                                               int width, int height, int gridSize) {
  if (gridSize < 1) throw std::invalid_argument("selectKeypointsOnGrid: grid size below 1");
  const std::size_t n = keypoints.size();
  std::vector<std::size_t> kept;
  if (maxKeys < 0 || n < static_cast<std::size_t>(maxKeys)) {
    kept.resize(n);
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    return kept;
  }
  Grid grid;
  // The longer side gets gridSize cells and the shorter a proportional number, at least one. For
  // 3000 x 2000 and gridSize 4 that is 4 columns by 2 rows; maxKeys 100 then gives a quota of 100
  // / 8 = 12, so at most 96 are kept. The 64-bit type keeps shorter * gridSize from overflowing.
  const std::int64_t longer = std::max(width, height), shorter = std::min(width, height);
  const int across = longer > 0
                         ? static_cast<int>(std::max<std::int64_t>(1, shorter * gridSize / longer))
                         : gridSize;
  grid.columns = width >= height ? gridSize : across;
  grid.rows = width >= height ? across : gridSize;
  const unsigned cells = static_cast<unsigned>(grid.columns * grid.rows);
  const std::size_t quota = static_cast<unsigned>(maxKeys) / cells;

  std::vector<std::vector<std::size_t>> members(cells);
  for (std::size_t i = 0; i < n; ++i)
    members[grid.cellOf(keypoints[i], width, height)].push_back(i);
  for (std::vector<std::size_t>& cell : members) {
    if (cell.size() >= quota) {
      // Largest scale first; equal scales keep their order.
      std::stable_sort(cell.begin(), cell.end(), [&](std::size_t a, std::size_t b) {
        return keypoints[a].scale > keypoints[b].scale;
      });
      cell.resize(quota);
    }
    kept.insert(kept.end(), cell.begin(), cell.end());
  }
  return kept;
}

// Adaptive suppression: each keypoint's radius is its distance to the nearest sufficiently
// stronger one, and the maxKeys largest radii win. This favours keypoints that dominate their
// surroundings and so spreads the selection over the picture.
std::vector<std::size_t> selectKeypointsByANMS(const std::vector<Keypoint>& keypoints, int maxKeys,
                                               int width, int height, int cellSize) {
  if (cellSize < 1) throw std::invalid_argument("selectKeypointsByANMS: cell size below 1");
  const std::size_t n = keypoints.size();
  std::vector<std::size_t> kept;
  if (maxKeys < 0 || n < static_cast<std::size_t>(maxKeys)) {
    kept.resize(n);
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    return kept;
  }
  Grid grid;
  grid.columns = std::max(1, width / cellSize);
  grid.rows = std::max(1, height / cellSize);
  // Each cell lists its keypoints in increasing strength, so that those stronger than a
  // threshold are a suffix found by binary search.
  std::vector<std::vector<std::size_t>> cells(static_cast<std::size_t>(grid.columns) * grid.rows);
  std::vector<int> cellOfKeypoint(n);
  for (std::size_t i = 0; i < n; ++i) {
    cellOfKeypoint[i] = grid.cellOf(keypoints[i], width, height);
    cells[cellOfKeypoint[i]].push_back(i);
  }
  for (std::vector<std::size_t>& cell : cells)
    std::stable_sort(cell.begin(), cell.end(), [&](std::size_t a, std::size_t b) {
      return keypoints[a].strength < keypoints[b].strength;
    });

  // Cells are at least cellSize pixels wide and high, so a keypoint of ring r (Chebyshev
  // distance in cells) lies at least (r - 1) * cellSize away.
  const int lastRing = std::max(grid.columns, grid.rows);
  // Radii are stored as squared pixel distances; only their order matters for the final sort.
  std::vector<float> radius(n, kNoRadius);
  for (std::size_t p = 0; p < n; ++p) {
    const Keypoint& kp = keypoints[p];
    // Another keypoint suppresses this one only if it is stronger by a margin: a strength of 99 is
    // suppressed only by strengths above about 100. Near-equal neighbours therefore leave each
    // other alone.
    const double threshold = static_cast<double>(kp.strength) / 0.99;
    // Undoes the cx + columns * cy numbering of Grid::cellOf.
    const int cx = cellOfKeypoint[p] % grid.columns, cy = cellOfKeypoint[p] / grid.columns;
    float best = kNoRadius;
    int stopRing = lastRing;
    // Searches outwards ring by ring until no farther ring can hold anything nearer. With cells of
    // 100 pixels and a nearest distance of 150, stopRing becomes 1 + 1 = 2, since ring 3 is at
    // least 200 pixels away. The ring where the first hit occurs is not enough, because a keypoint
    // in the next ring may be closer.
    for (int ring = 0; ring <= std::min(stopRing, lastRing); ++ring) {
      for (int y = cy - ring; y <= cy + ring; ++y) {
        if (y < 0 || y >= grid.rows) continue;
        const bool edgeRow = y == cy - ring || y == cy + ring;
        // The top and bottom rows of a ring are walked cell by cell; the rows between touch only
        // its left and right ends, hence the step of 2 * ring. Inner cells were covered by earlier
        // rings.
        for (int x = cx - ring; x <= cx + ring; x += edgeRow ? 1 : 2 * ring) {
          if (x >= 0 && x < grid.columns) {
            const std::vector<std::size_t>& cell = cells[x + grid.columns * y];
            auto first =
                std::upper_bound(cell.begin(), cell.end(), threshold, [&](double t, std::size_t q) {
                  return t < static_cast<double>(keypoints[q].strength);
                });
            for (; first != cell.end(); ++first) {
              const float dx = kp.x - keypoints[*first].x, dy = kp.y - keypoints[*first].y;
              best = std::min(best, dx * dx + dy * dy);
            }
          }
          if (ring == 0) break;
        }
      }
      if (best != kNoRadius)
        stopRing = static_cast<int>(std::sqrt(best) / static_cast<float>(cellSize)) + 1;
    }
    radius[p] = best;
  }

  kept.resize(n);
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  // Largest radius first; equal radii keep their order.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return radius[a] > radius[b]; });
  // The early return above guarantees n >= maxKeys, so this can only shorten the list.
  kept.resize(static_cast<std::size_t>(maxKeys));
  return kept;
}

namespace {

// FLANN 1.9 shuffles the rows of each randomized tree with a generator seeded from
// std::random_device, so two indexes of the same rows differed and approximate searches (and the
// pairs SelectCouples votes for) changed from run to run. SeededKDTreeIndex builds the same trees,
// shuffled from a fixed seed, with FLANN's own tree division. The parts of the index it needs are
// private to FLANN; an explicit instantiation may name them (access is not checked there), so
// Reach hands them over without anything being added to FLANN's namespace.
//
// The trees are searched with FLANN's L2 distance computed on vector units: the same exact
// values, a fraction of the time of the search's innermost step.
struct DescriptorL2 : flann::L2<unsigned char> {
  template <typename Iterator1, typename Iterator2>
  ResultType operator()(Iterator1 a, Iterator2 b, std::size_t size,
                        ResultType worstDistance = -1) const {
    // The vector routine handles exactly kDescriptorSize contiguous bytes, so other lengths go to
    // FLANN's own loop. It computes the full distance and does not use worstDistance to stop
    // early.
    if (size != kDescriptorSize)
      return flann::L2<unsigned char>::operator()(a, b, size, worstDistance);
    return squaredDescriptorDistance(&*a, &*b);
  }
};
using KDTree = flann::KDTreeIndex<DescriptorL2>;

// Instantiating Reach for a tag defines the friend function member(Tag), which returns the given
// member pointer. Each tag struct below declares that function so that argument-dependent lookup
// finds it, as in this->*member(Rows{}). The return type is deduced, so the explicit
// instantiations must come before any use.
template <class Tag, auto Member>
struct Reach {
  friend auto member(Tag) { return Member; }
};
struct Rows {
  friend auto member(Rows);
};
struct Length {
  friend auto member(Length);
};
struct Trees {
  friend auto member(Trees);
};
struct Roots {
  friend auto member(Roots);
};
struct Mean {
  friend auto member(Mean);
};
struct Variance {
  friend auto member(Variance);
};
struct DivideTree {
  friend auto member(DivideTree);
};
template struct Reach<Rows, &KDTree::size_>;
template struct Reach<Length, &KDTree::veclen_>;
template struct Reach<Trees, &KDTree::trees_>;
template struct Reach<Roots, &KDTree::tree_roots_>;
template struct Reach<Mean, &KDTree::mean_>;
template struct Reach<Variance, &KDTree::var_>;
template struct Reach<DivideTree, &KDTree::divideTree>;

class SeededKDTreeIndex : public KDTree {
 public:
  SeededKDTreeIndex(const flann::Matrix<unsigned char>& rows, const flann::IndexParams& params)
      : KDTree(rows, params) {}

 protected:
  // FLANN's build with the shuffler seeded.
  void buildIndexImpl() override {
    const std::size_t rows = this->*member(Rows{});
    const std::size_t length = this->*member(Length{});
    std::vector<int> ind(rows);
    std::iota(ind.begin(), ind.end(), 0);
    auto& mean = this->*member(Mean{});
    auto& variance = this->*member(Variance{});
    auto& roots = this->*member(Roots{});
    // FLANN's tree division uses these two buffers as working space, so they must exist before the
    // first root is built. They are released and nulled once all trees are done.
    mean = new DistanceType[length];
    variance = new DistanceType[length];
    roots.resize(this->*member(Trees{}));
    // One generator serves all trees without being reseeded, so each tree starts from a different
    // permutation while the whole sequence repeats from build to build.
    std::mt19937 shuffler(20090305);
    for (auto& root : roots) {
      std::shuffle(ind.begin(), ind.end(), shuffler);
      root = (this->*member(DivideTree{}))(ind.data(), static_cast<int>(rows));
    }
    delete[] mean;
    delete[] variance;
    mean = variance = nullptr;
  }
};

}  // namespace

struct DescriptorIndex::Flann {
  SeededKDTreeIndex index;
  explicit Flann(const flann::Matrix<unsigned char>& rows)
      : index(rows, flann::KDTreeIndexParams(4)) {}
};

namespace {
// The index builder draws from the process's C generator: seeding it right before each build,
// under one lock, makes builds of the same rows draw the same values whatever the threads do.
std::mutex& flannBuildMutex() {
  // A function-local static is initialised once, even when several threads arrive first together.
  static std::mutex mutex;
  return mutex;
}
}  // namespace

// Keeps the address of the set, and FLANN keeps pointers into its descriptor array, so loading
// more keypoints into the set or destroying it invalidates the index. For a type without rows no
// trees are built and flann_ stays null.
DescriptorIndex::DescriptorIndex(const KeypointSet& set, int type) : set_(&set), type_(type) {
  const auto [first, end] = set.typeRows(type);
  firstRow_ = first;
  rows_ = end - first;
  if (rows_ == 0) return;
  const flann::Matrix<unsigned char> rows(const_cast<unsigned char*>(set.descriptor(first)), rows_,
                                          kDescriptorSize);
  std::lock_guard<std::mutex> lock(flannBuildMutex());
  // Seeding and building must stay under the same lock; otherwise another build could draw from
  // the generator in between.
  flann::seed_random(0);
  flann_ = std::make_unique<Flann>(rows);
  flann_->index.buildIndex();
}

// Defined here because Flann is a complete type only after its definition above.
DescriptorIndex::~DescriptorIndex() = default;

// Returns the number of neighbours per query, which is also the stride of both output arrays:
// query i owns the entries from i * found. It is k limited to the rows available, so k = 2 on a
// single row gives 1. An empty index returns 0 before flann_ is touched.
int DescriptorIndex::search(const unsigned char* queries, std::size_t count, int k,
                            std::vector<std::int32_t>& neighbours,
                            std::vector<float>& distances) const {
  const int found = static_cast<int>(std::min<std::size_t>(std::max(k, 0), rows_));
  // Slots the search does not fill keep -1, which matchKeypointsOfType skips.
  neighbours.assign(count * found, -1);
  distances.assign(count * found, 0.f);
  if (found == 0 || count == 0) return found;
  const flann::Matrix<unsigned char> queryRows(const_cast<unsigned char*>(queries), count,
                                               kDescriptorSize);
  flann::Matrix<int> indexRows(neighbours.data(), count, found);
  flann::Matrix<float> distanceRows(distances.data(), count, found);
  // At most about 128 leaves are checked per query, so neighbours are approximate. The last
  // argument asks for results sorted by distance, which the ratio test relies on to compare the
  // nearest with the second nearest.
  flann::SearchParams params(128, 0, true);
  flann_->index.knnSearch(queryRows, indexRows, distanceRows, found, params);
  return found;
}

// Appends to matches without clearing it. A ratio of exactly 1.0 turns the ratio test off and
// fetches one neighbour; a maxDistance of 0 or less turns the distance limit off.
void matchKeypointsOfType(const KeypointSet& query, const KeypointSet& train,
                          const DescriptorIndex& index, int type,
                          std::vector<KeypointMatch>& matches, double ratio, double maxDistance) {
  // Compared by address, because the rows the index returns have meaning only in the set it was
  // built on.
  if (&index.set() != &train || index.type() != type)
    throw std::invalid_argument("matchKeypointsOfType: index of another set or type");
  const auto [first, end] = query.typeRows(type);
  const std::size_t n = end - first;
  if (n == 0) return;
  const int k = ratio == 1.0 ? 1 : 2;
  std::vector<std::int32_t> neighbours;
  std::vector<float> distances;
  const int found = index.search(query.descriptor(first), n, k, neighbours, distances);
  if (found == 0) return;
  // The distances are squared, so both limits are squared too. A ratio of 0.6 becomes 0.36: a
  // nearest value of 30000 passes against a second of 100000, while 40000 does not.
  const float ratio2 = static_cast<float>(ratio * ratio);
  const float maxDistance2 = static_cast<float>(maxDistance * maxDistance);
  for (std::size_t i = 0; i < n; ++i) {
    const float* d = distances.data() + i * found;
    const std::int32_t nearest = neighbours[i * found];
    if (nearest < 0) continue;
    // When the type has a single row in train there is no second neighbour to compare, and the
    // ratio test is skipped.
    if (k == 2 && found == 2 && d[0] > ratio2 * d[1]) continue;
    if (maxDistance > 0 && d[0] > maxDistance2) continue;
    // Both numbers become rows of the whole set: neighbour 7 in a type that starts at row 500 is
    // stored as 507.
    matches.push_back({static_cast<std::uint32_t>(first + i),
                       static_cast<std::uint32_t>(index.firstRow() + nearest)});
  }
  matches.shrink_to_fit();
}

// A forward match (3, 8) survives only if backward contains (8, 3). Backward is copied and sorted
// for the binary search, leaving the caller's list untouched, and survivors are appended in
// forward order.
void keepSymmetricMatches(const std::vector<KeypointMatch>& forward,
                          const std::vector<KeypointMatch>& backward,
                          std::vector<KeypointMatch>& kept) {
  std::vector<KeypointMatch> reverse(backward);
  std::sort(reverse.begin(), reverse.end());
  for (const KeypointMatch& m : forward)
    if (std::binary_search(reverse.begin(), reverse.end(), KeypointMatch{m.second, m.first}))
      kept.push_back(m);
}

void removeDuplicateMatches(std::vector<KeypointMatch>& matches) {
  // std::unique drops only adjacent equals, so sorting must come first; the original order of the
  // matches is lost.
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  matches.shrink_to_fit();
}

// For the line ax + by + c = 0, finds the border pixel where it leaves the picture when followed
// in the direction (b, -a). The sign therefore matters: in a 100 x 50 picture, {0, 1, -10} gives
// (99, 10), while {0, -1, 10}, the same line reversed, gives (0, 10).
std::optional<BorderPixel> lineBorderPoint(const std::array<double, 3>& line, int width,
                                           int height) {
  const auto [a, b, c] = line;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || (a == 0 && b == 0) ||
      width < 1 || height < 1)
    return std::nullopt;
  // Clamped before the conversion, so that a far-away intersection cannot overflow an int.
  const auto clampTrunc = [](double v, int last) {
    return static_cast<std::int32_t>(std::clamp(v, 0.0, static_cast<double>(last)));
  };
  constexpr double kNone = std::numeric_limits<double>::max();
  BorderPixel side{0, 0}, topOrBottom{0, 0};
  double sideResidual = kNone, topOrBottomResidual = kNone;
  if (b != 0) {
    const std::int32_t x = b < 0 ? 0 : width - 1;
    // Adding 0.5 before truncation rounds to the nearest pixel: 10.4 becomes 10 and 10.6 becomes
    // 11.
    side = {x, clampTrunc(0.5 - (a * x + c) / b, height - 1)};
    sideResidual = std::fabs(a * side[0] + b * side[1] + c);
  }
  if (a != 0) {
    const std::int32_t y = a < 0 ? height - 1 : 0;
    topOrBottom = {clampTrunc(0.5 - (b * y + c) / a, width - 1), y};
    topOrBottomResidual = std::fabs(a * topOrBottom[0] + b * topOrBottom[1] + c);
  }
  // A candidate that had to be clamped no longer lies on the line and shows a larger residual, so
  // the better fit wins. A candidate that was never computed keeps kNone and loses to any finite
  // residual. A line that misses the picture still yields a border pixel.
  return sideResidual < topOrBottomResidual ? side : topOrBottom;
}

}  // namespace KVT
