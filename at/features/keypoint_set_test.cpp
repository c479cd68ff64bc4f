/*
 * Checks keypoint loading, the two thinning methods, descriptor matching, the match filters and
 * the border point of a line. Small builders make keypoints, keypoint files and descriptor sets
 * whose values encode their own index, so a test can tell from a result which input it came from.
 * Expected results are worked out by hand or by a plain exhaustive search, and random data comes
 * from generators with fixed seeds. The files a test needs are written to a temporary directory of
 * that test.
 */
#include "at/features/keypoint_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "at/features/keypoint_file.h"
#include "core/little_endian.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::TempDir;

// Sets just the fields that thinning and loading by type depend on; tests that need an orientation
// or descriptor fill them in afterwards.
Keypoint keypointAt(float x, float y, float scale, float strength = 1, unsigned char type = 0) {
  Keypoint k;
  k.x = x;
  k.y = y;
  k.scale = scale;
  k.strength = strength;
  k.type = type;
  return k;
}

// Rebuilds the expected selection cell by cell and compares it with the result in order, so both
// the choice and the sequence of the indices are checked.
TEST(GridThinning, KeepsTheLargestScalesOfEachCell) {
  // 4000 x 3000 with 4 cells along the longer side: 4 columns, 3 rows, 1000 / 12 = 83 per cell.
  std::vector<Keypoint> keypoints;
  // Cells are numbered row by row: cell 6 is column 2, row 1, with its corner at (2000, 1000).
  for (int cell = 0; cell < 12; ++cell) {
    const float x0 = 1000.f * (cell % 4), y0 = 1000.f * (cell / 4);
    const int count = cell == 5 ? 40 : 100;  // cell 5 holds fewer than its quota
    // The largest offset is 5 + 9 * 99 = 896, so each point stays inside its cell of 1000 pixels.
    // The scales of a cell are distinct, since 101 is prime and i stays below it; the expected
    // order therefore has no ties.
    for (int i = 0; i < count; ++i)
      keypoints.push_back(
          keypointAt(x0 + 5 + 9 * (i % 100), y0 + 5 + 9 * i, float((i * 37) % 101)));
  }
  // Without the shuffle the members of a cell would be neighbours in the input, and a selection
  // that relied on this would pass.
  std::shuffle(keypoints.begin(), keypoints.end(), std::mt19937(3));
  const std::vector<std::size_t> kept = selectKeypointsOnGrid(keypoints, 1000, 4000, 3000, 4);
  // 953 keypoints, not 1000: the 43 places cell 5 leaves free are not given to the fuller cells.
  ASSERT_EQ(kept.size(), 11u * 83 + 40);
  std::size_t at = 0;
  for (int cell = 0; cell < 12; ++cell) {
    std::vector<std::size_t> members;
    // Recovers the members from the coordinates, in increasing index, which is the order a sparse
    // cell must keep.
    for (std::size_t i = 0; i < keypoints.size(); ++i)
      if (int(keypoints[i].x / 1000) + 4 * int(keypoints[i].y / 1000) == cell) members.push_back(i);
    std::vector<std::size_t> expected = members;  // in index order when the cell is sparse
    if (members.size() >= 83) {
      std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        return keypoints[a].scale > keypoints[b].scale;
      });
      expected.resize(83);
    }
    // Stops the test before the iterators below could run past the end of a result that is too
    // short.
    ASSERT_LE(at + expected.size(), kept.size());
    EXPECT_EQ(std::vector<std::size_t>(kept.begin() + at, kept.begin() + at + expected.size()),
              expected)
        << "cell " << cell;
    // The result is the concatenation of the cells in row order, so the next cell starts where
    // this one ended.
    at += expected.size();
  }
}

// Covers the edges of the quota, maxKeys divided by the number of cells with the remainder
// dropped.
TEST(GridThinning, CountsAndShortcuts) {
  std::vector<Keypoint> twelve;
  // All twelve lie between x = 10 and 21 at y = 10, so with an image size given they share the
  // first cell and the result is that one cell's quota.
  for (int i = 0; i < 12; ++i) twelve.push_back(keypointAt(10.f + i, 10, float(i)));
  struct Case {
    const char* name;
    int maxKeys, width, height, gridSize;
    std::size_t expected;
  } cases[] = {
      {"all kept: fewer than maxKeys", 13, 400, 300, 4, 12},
      {"all kept: maxKeys -1", -1, 400, 300, 4, 12},
      // Exactly maxKeys keypoints are thinned: all in one of 12 cells with a quota of 1.
      {"exactly maxKeys", 12, 400, 300, 4, 1},
      {"quota 0 keeps none", 11, 400, 300, 4, 0},
      {"one cell", 5, 400, 300, 1, 5},
      {"square image", 12, 300, 300, 2, 3},
      {"no image size: 16 cells", 12, 0, 0, 4, 0},
  };
  // Worked quotas: 400 x 300 with gridSize 4 has 4 x 3 cells, so 12 / 12 = 1 and 11 / 12 = 0; 300
  // x 300 with gridSize 2 has 2 x 2 cells, so 12 / 4 = 3; with 16 cells 12 / 16 = 0.
  for (const Case& c : cases)
    EXPECT_EQ(selectKeypointsOnGrid(twelve, c.maxKeys, c.width, c.height, c.gridSize).size(),
              c.expected)
        << c.name;
  EXPECT_THROW(selectKeypointsOnGrid(twelve, 5, 400, 300, 0), std::invalid_argument);
}

// The suppression radius of every keypoint, by brute force.
std::vector<float> bruteForceRadii(const std::vector<Keypoint>& keypoints) {
  // The start value remains for a keypoint that no other one suppresses, which makes it rank ahead
  // of all the rest.
  std::vector<float> radii(keypoints.size(), std::numeric_limits<float>::max());
  for (std::size_t p = 0; p < keypoints.size(); ++p)
    for (const Keypoint& q : keypoints)
      if (double(q.strength) > double(keypoints[p].strength) / 0.99) {
        // Squared distances in float, the same type as the start value; a strength of 0.1 is
        // suppressed only by strengths above 0.1 / 0.99, about 0.101.
        const float dx = keypoints[p].x - q.x, dy = keypoints[p].y - q.y;
        radii[p] = std::min(radii[p], dx * dx + dy * dy);
      }
  return radii;
}

TEST(AnmsThinning, MatchesABruteForceRadiusSearch) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(0, 1234), y(0, 567), strength(0.01f, 0.2f);
  std::vector<Keypoint> keypoints;
  for (int i = 0; i < 3000; ++i)
    keypoints.push_back(keypointAt(x(random), y(random), 1, strength(random)));
  // Clusters and equal strengths, so that radii tie and near neighbours decide.
  for (int i = 0; i < 200; ++i) keypoints.push_back(keypointAt(600 + 0.01f * i, 300, 1, 0.05f));
  const std::vector<float> radii = bruteForceRadii(keypoints);
  // There are 3200 keypoints, so 3199 is the largest count that still goes through the selection
  // instead of returning everything in order.
  for (int maxKeys : {1, 500, 3199}) {
    const std::vector<std::size_t> kept = selectKeypointsByANMS(keypoints, maxKeys, 1234, 567, 100);
    ASSERT_EQ(kept.size(), std::size_t(maxKeys));
    std::vector<float> sorted = radii;
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    // Compares radii, not indices: where radii tie, more than one choice is right, but the
    // sequence of radii is the same for all of them.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(radii[kept[i]], sorted[i]) << i;
  }
  // An image narrower than a cell has one column; the strongest keypoints have the largest
  // radius and are kept first.
  std::vector<Keypoint> column;
  // Strengths run from 0.100 to 0.109. Only 0.108 and 0.109 have no stronger rival, as 0.108 /
  // 0.99 is about 0.1091; that is 10 of the 50 keypoints, exactly the number asked for below.
  for (int i = 0; i < 50; ++i)
    column.push_back(keypointAt(float(i % 7), 13.f * i, 1, 0.1f + 0.001f * (i % 10)));
  const std::vector<float> columnRadii = bruteForceRadii(column);
  const std::vector<std::size_t> kept = selectKeypointsByANMS(column, 10, 60, 650, 100);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(columnRadii[kept[i]], std::numeric_limits<float>::max()) << i;
    EXPECT_GE(column[kept[i]].strength, 0.99f * 0.109f);
  }
  // A negative limit and one above the number of keypoints both return everything.
  EXPECT_EQ(selectKeypointsByANMS(column, -1, 60, 650, 100).size(), 50u);
  EXPECT_EQ(selectKeypointsByANMS(column, 51, 60, 650, 100).size(), 50u);
}

// Writes a keypoint file of the given types, one keypoint per entry, with colours.
std::filesystem::path writeKeypointFile(const TempDir& dir, const std::string& name,
                                        const std::vector<unsigned char>& types) {
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  // Position, orientation, descriptor and first colour byte all carry the index i in the file, so
  // a row that mixes fields of different keypoints shows up.
  for (std::size_t i = 0; i < types.size(); ++i) {
    Keypoint k = keypointAt(float(i), float(2 * i), 1, 1, types[i]);
    k.orientation = 0.5f * i;
    k.descriptor.fill(static_cast<unsigned char>(i));
    keypoints.push_back(k);
    colours.push_back({static_cast<unsigned char>(i), 1, 2});
  }
  const auto path = dir / (name + ".bin");
  // EXPECT, because the ASSERT macros return without a value and cannot be used in a function that
  // returns a path.
  EXPECT_TRUE(saveKeypoints(keypoints, colours, 100, 100, path));
  return path;
}

// Follows one set through a series of loads; each step starts from the rows the step before left,
// so the order of the blocks matters.
TEST(KeypointSetLoading, TypeTablesAndRows) {
  TempDir dir;
  const auto mixed = writeKeypointFile(dir, "mixed", {1, 0, 1, 0, 0});
  const auto typeOne = writeKeypointFile(dir, "one", {1, 1, 1});
  const auto none = writeKeypointFile(dir, "none", {});

  KeypointSet set;
  ASSERT_TRUE(set.loadAll(mixed, -1, 4));
  // Three keypoints of type 0 take rows 0 to 2 and two of type 1 rows 3 and 4, although the file
  // mixes them.
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 3, 5}));
  EXPECT_EQ(set.typeCount(), 2);
  ASSERT_EQ(set.size(), 5u);
  ASSERT_EQ(set.descriptors.size(), 5u * 128);
  // Row to file index: within a type the order of the file is kept.
  const int fileIndex[] = {1, 3, 4, 0, 2};  // type 0 first
  for (int row = 0; row < 5; ++row) {
    const int i = fileIndex[row];
    EXPECT_EQ(set.positions[row], (Vec2{double(i), double(2 * i)}));
    EXPECT_EQ(set.orientations[row], 0.5f * i);
    EXPECT_EQ(set.colours[row], (KeypointColour{static_cast<unsigned char>(i), 1, 2}));
    EXPECT_EQ(set.descriptor(row)[0], i);
    EXPECT_EQ(set.descriptor(row)[127], i);
  }

  ASSERT_TRUE(set.loadAll(typeOne, -1, 4));
  // The five earlier rows are gone, and type 0 remains in the table as an empty range before the
  // three rows of type 1.
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 0, 3}));
  ASSERT_TRUE(set.loadAll(none, -1, 4));
  // An empty file still gives a table with one empty type, unlike clear, which leaves no table at
  // all.
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(set.size(), 0u);

  // Appending type 1 into an empty set, then more type 1; type 0 is refused.
  set.clear();
  EXPECT_EQ(set.typeCount(), 0);
  ASSERT_TRUE(set.appendType(mixed, 1, -1, 4));
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 0, 2}));
  ASSERT_TRUE(set.appendType(typeOne, 1, -1, 4));
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 0, 5}));
  // Rows 0 and 1 came from the mixed file, so the appended file begins at row 2 with its index 0.
  EXPECT_EQ(set.positions[2], (Vec2{0, 0}));  // the first keypoint of the second file
  const Printed refused = capture([&] { return set.appendType(mixed, 0, -1, 4); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.err, "Warning: cannot merge key points of different types\n");
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 0, 5}));
  EXPECT_EQ(set.size(), 5u);
  // A type the file lacks still extends the table; loading keeps every type in its rows.
  ASSERT_TRUE(set.load(mixed, 0, -1, 4));
  // The three rows of type 0 go in front and push the five of type 1 from rows 0 to 4 up to rows 3
  // to 7. All parallel lists have to shift together.
  EXPECT_EQ(set.typeOffsets, (std::vector<std::int32_t>{0, 3, 8}));
  // Row 0 is now file index 1, the first of type 0 in the mixed file; row 3 is the former row 0.
  EXPECT_EQ(set.positions[0], (Vec2{1, 2}));
  EXPECT_EQ(set.positions[3], (Vec2{0, 0}));

  // A file that cannot be read leaves the set as it was.
  KeypointSet before = set;
  const Printed missing = capture([&] { return set.load(dir / "missing.bin", -1, -1, 4); });
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(set.typeOffsets, before.typeOffsets);
  EXPECT_EQ(set.descriptors, before.descriptors);
}

// Writes the payload by hand, since writeKeypointFile always stores colours: six little-endian
// integers, then two records of 148 bytes each and nothing after them.
TEST(KeypointSetLoading, OldFilesWithoutColoursGiveBlack) {
  TempDir dir;
  std::string payload;
  const auto add = [&](std::int32_t v) {
    unsigned char b[4];
    encodeLittleEndian(v, b);
    payload.append(reinterpret_cast<char*>(b), 4);
  };
  for (std::int32_t v : {0, 1, 10, 10, 1, 2}) add(v);
  payload.append(2 * 148, '\x01');
  lvx::testing::writeContainer(dir / "v1.bin", payload, "kpt");
  KeypointSet set;
  ASSERT_TRUE(set.loadAll(dir / "v1.bin", -1, 0));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.colours[1], (KeypointColour{0, 0, 0}));
}

// A set of one type whose descriptors are the given rows (all 128 bytes equal to the value).
KeypointSet setOfType(int type, const std::vector<int>& rows) {
  KeypointSet set;
  // One entry more than there are types up to this one: type 1 with two rows gives {0, 0, 2}, so
  // the lower types exist but are empty.
  set.typeOffsets.assign(type + 2, 0);
  set.typeOffsets.back() = static_cast<std::int32_t>(rows.size());
  for (int v : rows) {
    set.descriptors.insert(set.descriptors.end(), 128, static_cast<unsigned char>(v));
    set.positions.push_back({double(v), 0});
    set.orientations.push_back(0);
    set.colours.push_back({});
  }
  return set;
}

// Descriptors of equal bytes make the distances easy to work out: rows of value 10 and 12 are 128
// * 2^2 = 512 apart, squared.
TEST(DescriptorMatching, RatioDistanceAndTypes) {
  // Query rows 0, 10, 20, 200 against train rows 1, 12, 100 (all bytes equal): squared
  // distances 128 d^2.
  const KeypointSet query = setOfType(0, {0, 10, 20, 200});
  const KeypointSet train = setOfType(0, {1, 12, 100});
  const DescriptorIndex index(train, 0);
  EXPECT_EQ(index.rows(), 3u);
  // A ratio of 0.3 allows a quotient of 0.09, which 4/81 passes and 64/361 fails; 0.6 allows 0.36,
  // which all four pass. The distance limit is a byte difference of 8, so 20 -> 12 sits on the
  // limit and is kept, and 200 -> 100 is dropped.
  struct Case {
    const char* name;
    double ratio, maxDistance;
    std::vector<KeypointMatch> expected;
  } cases[] = {
      // Squared ratios: 0 -> 1 vs 12 (1/144); 10 -> 12 vs 1 (4/81); 20 -> 12 vs 1 (64/361);
      // 200 -> 100 vs 12 (10000/35344).
      {"ratio 0.3", 0.3, 0, {{0, 0}, {1, 1}}},
      {"ratio 0.6", 0.6, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"ratio 1 searches one neighbour", 1.0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"max distance", 1.0, std::sqrt(128.0 * 64), {{0, 0}, {1, 1}, {2, 1}}},
      {"max distance 0 sets no limit", 1.0, 0.0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"negative max distance sets no limit", 0.6, -5, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
  };
  for (const Case& c : cases) {
    // The entry already in the list must survive, as matches are appended.
    std::vector<KeypointMatch> matches{{9, 9}};
    matchKeypointsOfType(query, train, index, 0, matches, c.ratio, c.maxDistance);
    std::vector<KeypointMatch> expected{{9, 9}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(matches, expected) << c.name;
  }
}

// The trees are shuffled from a fixed seed: two indexes of the same rows give the same
// approximate neighbours, where trees of other shuffles would give others for some queries.
TEST(DescriptorMatching, IndexesOfTheSameRowsSearchAlike) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // Both sets draw from the one generator, so the queries are not copies of train rows.
  const auto randomSet = [&](int rows) {
    KeypointSet set = setOfType(0, std::vector<int>(rows, 0));
    for (unsigned char& b : set.descriptors) b = static_cast<unsigned char>(byte(random));
    return set;
  };
  const KeypointSet train = randomSet(20000);
  const KeypointSet queries = randomSet(300);
  std::vector<std::vector<std::int32_t>> found;
  for (int i = 0; i < 2; ++i) {
    // A new index on each pass; searching one index twice would not show that building it is
    // repeatable.
    const DescriptorIndex index(train, 0);
    std::vector<std::int32_t> neighbours;
    std::vector<float> distances;
    ASSERT_EQ(index.search(queries.descriptor(0), 300, 2, neighbours, distances), 2);
    found.push_back(neighbours);
  }
  EXPECT_EQ(found[0], found[1]);
  // The search is approximate on these rows: the exact nearest row is missed for some queries.
  int missed = 0;
  // Exhaustive search over 300 * 20000 * 128 byte pairs, 768 million in all, which makes this the
  // costly part of the test.
  for (int q = 0; q < 300; ++q) {
    long best = std::numeric_limits<long>::max();
    int nearest = -1;
    for (int r = 0; r < 20000; ++r) {
      long d = 0;
      for (int k = 0; k < 128; ++k) {
        const long diff = long(queries.descriptors[q * 128 + k]) - train.descriptors[r * 128 + k];
        d += diff * diff;
      }
      if (d < best) best = d, nearest = r;
    }
    // Two neighbours are stored per query, nearest first, so entry 2 * q is the nearest one found
    // for query q.
    missed += found[0][2 * q] != nearest;
  }
  // If every query found its exact nearest row, any shuffle of the trees would agree and the
  // comparison above would prove nothing.
  EXPECT_GT(missed, 0);
}

TEST(DescriptorMatching, IndicesCountFromTheTypeRows) {
  // Type 1 of both sets, after type-0 rows that must not be matched.
  KeypointSet query = setOfType(1, {30, 60});
  KeypointSet train = setOfType(1, {61, 29});
  // Puts two rows of type 0 in front of each list and rewrites the table to match. Their bytes are
  // 30, so they would be perfect matches for the query of value 30 if types were mixed.
  for (KeypointSet* set : {&query, &train}) {
    set->descriptors.insert(set->descriptors.begin(), 2 * 128, 30);
    set->positions.insert(set->positions.begin(), 2, Vec2{});
    set->orientations.insert(set->orientations.begin(), 2, 0.f);
    set->colours.insert(set->colours.begin(), 2, KeypointColour{});
    set->typeOffsets = {0, 2, 4};
  }
  const DescriptorIndex index(train, 1);
  EXPECT_EQ(index.firstRow(), 2u);
  std::vector<KeypointMatch> matches;
  matchKeypointsOfType(query, train, index, 1, matches, 0.8, 0);
  // Rows count from the start of the set: query row 2 (30) goes to train row 3 (29), and row 3
  // (60) to row 2 (61).
  EXPECT_EQ(matches, (std::vector<KeypointMatch>{{2, 3}, {3, 2}}));
  // The index belongs to one set and one type.
  EXPECT_THROW(matchKeypointsOfType(query, train, index, 0, matches, 0.8, 0),
               std::invalid_argument);
  EXPECT_THROW(matchKeypointsOfType(train, query, index, 1, matches, 0.8, 0),
               std::invalid_argument);
}

TEST(DescriptorMatching, EmptyAndOneSidedSetsGiveNothing) {
  // A default set has an empty type table, not just empty ranges.
  const KeypointSet empty;
  const KeypointSet typeZero = setOfType(0, {5, 50});
  const KeypointSet typeOne = setOfType(1, {5});
  std::vector<KeypointMatch> matches;
  const DescriptorIndex emptyIndex(empty, 0);
  EXPECT_EQ(emptyIndex.rows(), 0u);
  matchKeypointsOfType(typeZero, empty, emptyIndex, 0, matches, 0.8, 0);
  // The second index asks for a type its set does not have and is left without rows.
  const DescriptorIndex zeroIndex(typeZero, 0), noTypeOne(typeZero, 1);
  matchKeypointsOfType(empty, typeZero, zeroIndex, 0, matches, 0.8, 0);
  matchKeypointsOfType(typeOne, typeZero, noTypeOne, 1, matches, 0.8, 0);
  matchKeypointsOfType(typeOne, typeZero, zeroIndex, 0, matches, 0.8, 0);
  EXPECT_TRUE(matches.empty());
  // One indexed row for two neighbours asked: the nearest passes without a ratio test.
  const KeypointSet single = setOfType(1, {7});
  const DescriptorIndex singleIndex(single, 1);
  matchKeypointsOfType(typeOne, single, singleIndex, 1, matches, 0.5, 0);
  EXPECT_EQ(matches, (std::vector<KeypointMatch>{{0, 0}}));
  std::vector<std::int32_t> neighbours;
  std::vector<float> distances;
  // Nine neighbours are asked for but one row is indexed, so one is returned; the bytes 5 and 7
  // differ by 2, hence 128 * 4.
  EXPECT_EQ(singleIndex.search(typeOne.descriptor(0), 1, 9, neighbours, distances), 1);
  EXPECT_EQ(neighbours, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(distances, (std::vector<float>{128.f * 4}));
}

// (3, 1) and (5, 5) have no reverse and fall out. The repeated (0, 2) is kept twice, as the
// symmetric filter does not remove duplicates.
TEST(MatchFilters, SymmetricAndDuplicate) {
  const std::vector<KeypointMatch> forward{{3, 1}, {0, 2}, {5, 5}, {1, 4}, {0, 2}};
  const std::vector<KeypointMatch> backward{{2, 0}, {4, 1}, {1, 2}};
  std::vector<KeypointMatch> kept{{9, 9}};
  keepSymmetricMatches(forward, backward, kept);
  EXPECT_EQ(kept, (std::vector<KeypointMatch>{{9, 9}, {0, 2}, {1, 4}, {0, 2}}));
  std::vector<KeypointMatch> none;
  keepSymmetricMatches(forward, {}, none);
  EXPECT_TRUE(none.empty());

  // Compared as unsigned numbers.
  std::vector<KeypointMatch> matches{{2, 1}, {0xFFFFFFFFu, 0}, {2, 1}, {0, 7}, {2, 0}, {0, 7}};
  removeDuplicateMatches(matches);
  EXPECT_EQ(matches, (std::vector<KeypointMatch>{{0, 7}, {2, 0}, {2, 1}, {0xFFFFFFFFu, 0}}));
}

// The sign of the coefficients picks between two borders that fit equally well, so the same line
// appears with both signs.
TEST(LineBorderPoint, PointsOnTheBorder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::array<double, 3> line;
    std::optional<BorderPixel> expected;
  } cases[] = {
      // 640 x 480 image.
      {"horizontal y = 100, b > 0: right side", {0, 1, -100}, BorderPixel{639, 100}},
      {"horizontal y = 100, b < 0: left side", {0, -1, 100}, BorderPixel{0, 100}},
      {"vertical x = 200, a > 0: top", {1, 0, -200}, BorderPixel{200, 0}},
      {"vertical x = 200, a < 0: bottom", {-1, 0, 200}, BorderPixel{200, 479}},
      {"horizontal below the image: clamped", {0, 1, -1000}, BorderPixel{639, 479}},
      {"diagonal y = x: top wins at the origin", {1, -1, 0}, BorderPixel{0, 0}},
      {"steep line: top border fits", {10, 1, -3000}, BorderPixel{300, 0}},
      {"far intersections are clamped", {0, 1e-300, 1}, BorderPixel{639, 0}},
      {"a = b = 0", {0, 0, 5}, std::nullopt},
      {"not a number", {nan, 1, 0}, std::nullopt},
      {"infinite", {1, inf, 0}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lineBorderPoint(c.line, 640, 480), c.expected) << c.name;
  EXPECT_EQ(lineBorderPoint({1, 1, 0}, 0, 480), std::nullopt);
}

}  // namespace
}  // namespace KVT
