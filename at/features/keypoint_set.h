#pragma once

// Keypoint sets: the keypoints of one or more photos loaded for matching, thinned to a bound per
// photo, their descriptors one contiguous n x 128 byte matrix that a descriptor index searches in
// place; and the descriptor matching of one keypoint type with the ratio test.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "at/base/keypoint_match.h"
#include "at/features/descriptor_distance.h"
#include "at/features/feature_point.h"
#include "data/distortion.h"

namespace KVT {

// The keypoints of one or more photos, in parallel lists; a keypoint's index is its row. The
// keypoints of type t are the rows typeOffsets[t] up to, not including, typeOffsets[t + 1].
// Descriptor rows keep the detector's byte order: every set uses that same order, so all
// descriptors compared with each other are laid out alike.
class KeypointSet {
 public:
  std::vector<unsigned char> descriptors;  // kDescriptorSize bytes per keypoint, row after row
  std::vector<Vec2> positions;             // (x, y) in pixels, as in the file
  std::vector<float> orientations;
  std::vector<KeypointColour> colours;  // black when the file holds no colours
  std::vector<std::int32_t> typeOffsets;

  // Reads one photo's keypoint file (of `type`, or of all types for -1), selects at most
  // `maxKeys` of them (-1: all, in file order; otherwise `gridSize` < 1 thins by
  // selectKeypointsByANMS over 100-pixel cells, any other `gridSize` by selectKeypointsOnGrid)
  // and adds them to the set, each to the rows of its type. Loading one type extends the type
  // table to that type. False, the set unchanged, when the file cannot be read; the reader's
  // messages go to the standard output.
  bool load(const std::filesystem::path& path, int type, int maxKeys, int gridSize);
  // load of one type, refused with "Warning: cannot merge key points of different types" on the
  // error stream (false, set unchanged) when the set holds keypoints of another type.
  bool appendType(const std::filesystem::path& path, int type, int maxKeys, int gridSize);
  // Empties the set, then loads all types.
  bool loadAll(const std::filesystem::path& path, int maxKeys, int gridSize);
  void clear();

  // Number of types: the table's length minus one, 0 for an empty table.
  int typeCount() const;
  std::size_t size() const { return positions.size(); }
  // The rows of `type`: [first, second); empty for a type the set does not have.
  std::pair<std::size_t, std::size_t> typeRows(int type) const;
  const unsigned char* descriptor(std::size_t row) const {
    return descriptors.data() + row * kDescriptorSize;
  }
};

// Indices of at most `maxKeys` keypoints (all of them, in order, when there are fewer or
// `maxKeys` is negative) on a grid of `gridSize` cells along the image's longer side: each cell
// keeps up to maxKeys / cells keypoints, those of largest scale in decreasing scale (a cell with
// fewer keeps all, in order). An unused quota does not pass to another cell. Throws
// std::invalid_argument when `gridSize` < 1.
std::vector<std::size_t> selectKeypointsOnGrid(const std::vector<Keypoint>& keypoints, int maxKeys,
                                               int width, int height, int gridSize);

// Indices of the `maxKeys` keypoints of largest suppression radius, in decreasing radius (all of
// them, in order, when there are fewer or `maxKeys` is negative). A keypoint's squared radius is
// its squared distance to the nearest keypoint stronger than its strength / 0.99, the largest
// float when there is none; searched exactly, ring by ring over cells of about `cellSize` pixels.
// Throws std::invalid_argument when `cellSize` < 1.
std::vector<std::size_t> selectKeypointsByANMS(const std::vector<Keypoint>& keypoints, int maxKeys,
                                               int width, int height, int cellSize);

// An approximate nearest-neighbour index (randomized kd-trees, 4 trees) over the descriptor rows
// of one type of a set, used in place: the set must stay unchanged while the index lives. Built
// once, it serves any number of searches, also from several threads at once.
class DescriptorIndex {
 public:
  // Indexes the rows of `type` of `set`; none when the set has no keypoint of that type.
  DescriptorIndex(const KeypointSet& set, int type);
  ~DescriptorIndex();
  DescriptorIndex(const DescriptorIndex&) = delete;
  DescriptorIndex& operator=(const DescriptorIndex&) = delete;

  int type() const { return type_; }
  const KeypointSet& set() const { return *set_; }
  std::size_t firstRow() const { return firstRow_; }
  std::size_t rows() const { return rows_; }

  // The k nearest indexed rows of each of `count` descriptors stored at `queries` (row after
  // row), nearest first, with 128 checks: k' = min(k, rows()) neighbours per query, as rows
  // relative to firstRow() in `neighbours` and squared L2 distances in `distances` (count x k'
  // entries each). Returns k' (0 for an empty index or k < 1).
  int search(const unsigned char* queries, std::size_t count, int k,
             std::vector<std::int32_t>& neighbours, std::vector<float>& distances) const;

 private:
  struct Flann;
  const KeypointSet* set_;
  int type_;
  std::size_t firstRow_ = 0;
  std::size_t rows_ = 0;
  std::unique_ptr<Flann> flann_;
};

// Appends (query row, train row) for every keypoint of `type` of `query` whose nearest keypoint
// of that type in `train` (searched in `index`, built over `train` and `type`) passes the tests:
// with `ratio` other than 1, the squared distance to the nearest is at most ratio^2 times that to
// the second nearest (a query with a single candidate passes); with `maxDistance` > 0, the
// nearest squared distance is at most maxDistance^2. Throws std::invalid_argument when `index`
// was not built over `train` and `type`.
void matchKeypointsOfType(const KeypointSet& query, const KeypointSet& train,
                          const DescriptorIndex& index, int type,
                          std::vector<KeypointMatch>& matches, double ratio, double maxDistance);

// Appends to `kept` every pair (i, j) of `forward`, in order, whose reverse (j, i) is in
// `backward`.
void keepSymmetricMatches(const std::vector<KeypointMatch>& forward,
                          const std::vector<KeypointMatch>& backward,
                          std::vector<KeypointMatch>& kept);

// Replaces the list by its distinct pairs in increasing order.
void removeDuplicateMatches(std::vector<KeypointMatch>& matches);

// A pixel (column, row).
using BorderPixel = std::array<std::int32_t, 2>;

// A pixel of the image border on or nearest to the line a x + b y + c = 0 (x column, y row): on
// a side border when b is not 0, on the top or bottom border when a is not 0, whichever fits the
// line better. Nothing for a line with a = b = 0, a non-finite coefficient or an empty image.
std::optional<BorderPixel> lineBorderPoint(const std::array<double, 3>& line, int width,
                                           int height);

}  // namespace KVT
