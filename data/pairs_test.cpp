/*
 * Checks pair files, text lists, filtering by views and statistics against exact set contents and
 * printed text. Files live in temporary directories, while Quiet and capture collect what the
 * calls print. The expected strings fix the wording of the messages, so changing a message in the
 * code means changing it here as well.
 */
#include "data/pairs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/view_testing.h"
#include "data/views.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::Quiet;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

// A view at `centre` looking along the third row of `rotation`.
View poseView(int32_t id, const Vec3& centre,
              const KVT::Matrix_3& rotation = KVT::Matrix_3::identity()) {
  return lvx::testing::viewAt(id, centre, rotation, 100);
}

// Each view sits on the x axis at its own id; the test using this helper depends on the ids alone.
Views viewsWithIds(std::initializer_list<int32_t> ids) {
  Views views;
  for (int32_t id : ids) views.insert(poseView(id, {double(id), 0, 0}));
  return views;
}

// The cases cover an empty set, a reversed duplicate, equal and negative ids, a missing last line
// end and pairs split over mixed white space.
TEST(PairsFile, LoadsWellFormedFiles) {
  struct Case {
    const char* text;
    PairSet expected;
  } cases[] = {
      {"0\n", {}},
      {"2\n3 1\n1 3\n", {{1, 3}}},
      {"3\n5 5\n-2 7\n9 4", {{5, 5}, {-2, 7}, {4, 9}}},
      {"2 0 2\t\t1\n\n3", {{0, 2}, {1, 3}}},
  };
  lvx::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = lvx::testing::writeFile(dir / "pairs.txt", c.text).string();
    Pairs pairs;
    // This pair must be gone afterwards, which shows that load replaces the set instead of adding
    // to it.
    pairs.insert({100, 200});
    Quiet quiet;
    EXPECT_TRUE(pairs.load(path)) << c.text;
    quiet.finish();
    const std::string out = quiet.out;
    EXPECT_EQ(static_cast<const PairSet&>(pairs), c.expected) << c.text;
    // The printed count is the size of the set, not the number in the file: the second case
    // announces 2 pairs and reports 1.
    EXPECT_EQ(out, std::to_string(c.expected.size()) + " pairs loaded from \"" + path + "\"\n");
  }
}

// Pairs read before the error must not survive: "2\n0 1\n1\n" inserts (0,1), then fails on the
// missing id and empties the set.
TEST(PairsFile, BadFilesFailWithOneMessageAndAnEmptySet) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"-1\n", "Invalid number of pairs\n"},
      {"3\n0 1\n1 2\n", "Input error\n"},
      {"2\n0 1\n1\n", "Input error\n"},
      {"2\n0 x\n", "Input error\n"},
      {"", "Input error\n"},
      {"pairs\n", "Input error\n"},
      {"2147483647\n0 1\n", "Input error\n"},
  };
  lvx::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = lvx::testing::writeFile(dir / "pairs.txt", c.text).string();
    Pairs pairs;
    pairs.insert({1, 2});
    const Printed p = capture([&] { return pairs.load(path); });
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, c.message) << c.text;
    EXPECT_TRUE(pairs.empty()) << c.text;
  }

  // When the file does not open, load returns before clearing, so the earlier pair stays.
  Pairs kept;
  kept.insert({1, 2});
  const std::string missing = (dir / "missing.txt").string();
  Quiet quiet;
  EXPECT_FALSE(kept.load(missing));
  EXPECT_EQ(quiet.finish(), "Error: failed to open file '" + missing + "' for reading\n");
  EXPECT_EQ(kept.size(), 1u);
}

TEST(PairsFile, SavesInSetOrderAndRoundTrips) {
  lvx::testing::TempDir dir;
  const std::string path = (dir / "pairs.txt").string();
  Pairs pairs;
  pairs.insert({1, 3});
  pairs.insert({0, 2});
  Quiet quiet;
  ASSERT_TRUE(pairs.save(path));
  quiet.finish();
  EXPECT_EQ(quiet.out, "2 pairs saved to \"" + path + "\"\n");
  // (0,2) was inserted last but is written first, because the set keeps its pairs sorted.
  EXPECT_EQ(lvx::testing::readFile(path), "2\n0 2\n1 3\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  Pairs back;
  Quiet quiet2;
  ASSERT_TRUE(back.load(path));
  quiet2.finish();
  EXPECT_EQ(back, pairs);
}

TEST(PairsFile, FailedSaveKeepsTheOldFile) {
  lvx::testing::TempDir dir;
  const std::filesystem::path target = dir / "pairs.txt";
  lvx::testing::writeFile(target, "1\n4 5\n");
  // A directory in place of the temporary file makes the write fail.
  std::filesystem::create_directory(target.string() + ".part");
  Pairs pairs;
  pairs.insert({0, 1});
  const Printed p = capture([&] { return pairs.save(target.string()); });
  EXPECT_FALSE(p.ok);
  // The message names the temporary path, since that is the file whose opening failed.
  EXPECT_EQ(p.err, "Error: failed to open file '" + target.string() + ".part' for writing\n");
  EXPECT_EQ(lvx::testing::readFile(target), "1\n4 5\n");
}

TEST(Pairs, ParseListTakesIdsTwoByTwo) {
  using List = std::vector<std::pair<int32_t, int32_t>>;
  const struct {
    const char* text;
    List pairs;
  } lists[] = {
      {"1 2 3 4", {{1, 2}, {3, 4}}}, {"3 1 1 3", {{1, 3}}}, {"1 2 3", {{1, 2}}}, {"", {}},
      {"  7\t-2\n", {{-2, 7}}},      {"2 2", {{2, 2}}},
  };
  for (const auto& c : lists) {
    const std::optional<Pairs> pairs = Pairs::parseList(c.text);
    // An empty text is a valid list without pairs, so it must give a value too.
    ASSERT_TRUE(pairs) << c.text;
    // Comparing as lists checks the order as well: "3 1 1 3" yields (1,3) twice and keeps one.
    EXPECT_EQ(List(pairs->begin(), pairs->end()), c.pairs) << c.text;
  }
  // Rejected in turn for a word, a word after valid ids, a fraction, an id beyond 32 bits and a
  // comma in place of white space.
  for (const char* text : {"pairs.txt", "1 2 x", "1.5 2", "1 99999999999", "1,2"})
    EXPECT_FALSE(Pairs::parseList(text)) << text;
}

TEST(Pairs, KeepPairsOfViewsAndCountViews) {
  Pairs pairs;
  pairs.insert({1, 2});
  pairs.insert({1, 3});
  pairs.insert({2, 4});
  const Views views12 = viewsWithIds({1, 2});
  EXPECT_EQ(viewsWithIds({1, 2, 3}).countViewsInPairs(pairs), 3u);
  // Ids 3 and 4 name no view here, so only views 1 and 2 are counted.
  EXPECT_EQ(views12.countViewsInPairs(pairs), 2u);
  EXPECT_EQ(Views().countViewsInPairs(pairs), 0u);
  // Only (1,2) has both its views; (1,3) and (2,4) each lack one and are removed.
  pairs.keepPairsOfViews(views12);
  EXPECT_EQ(static_cast<const PairSet&>(pairs), (PairSet{{1, 2}}));
}

TEST(Pairs, StatisticsPrintHistogramAndPairGeometry) {
  Pairs pairs;
  pairs.insert({1, 2});
  pairs.insert({1, 3});
  pairs.insert({3, 9});  // 9 is not a view
  Views views;
  views.insert(poseView(1, {0, 0, 0}));
  // Offsets of 3 and 4 put this view at a distance of exactly 5 from view 1.
  views.insert(poseView(2, {3, 4, 0}));
  // View 3 looks along +x: its optical axis is perpendicular to view 1's.
  views.insert(poseView(3, {0, 0, 1}, KVT::Matrix_3::fromRows(0, 1, 0, 0, 0, 1, 1, 0, 0)));
  Quiet quiet;
  pairs.printStatistics(views, false);
  quiet.finish();
  // Views 1, 2 and 3 are in 2, 1 and 2 pairs: no view has 0, one has 1 and two have 2.
  EXPECT_EQ(quiet.out, "Histogram of number of pairs per view: 0:1:2\n");
  Quiet quiet2;
  pairs.printStatistics(views, true);
  quiet2.finish();
  // Pair 3,9 still counts for view 3 but gets no line, as 9 has no position to measure from.
  EXPECT_EQ(quiet2.out,
            "Histogram of number of pairs per view: 0:1:2\n"
            "Pair 1,2: distance=5 angle=0\n"
            "Pair 1,3: distance=1 angle=90.0456\n");
  Quiet quiet3;
  pairs.printStatistics(Views(), true);
  quiet3.finish();
  // Without views there are no counters to print, and both lookups fail for each pair.
  EXPECT_EQ(quiet3.out, "Histogram of number of pairs per view: \n");
}

}  // namespace
}  // namespace KVT
