/*
 * Checks the subsets for size, range, even spread, use from several threads and repeatability. The
 * generator is shared by the whole process and cannot be reset, so no test here expects particular
 * values, and repeatability is checked by running a separate program twice.
 */
#include "at/base/random_subset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using lvx::testing::readFile;
using lvx::testing::TempDir;

void expectValidSubset(const std::set<int>& subset, int k, int n) {
  // A set holds no duplicates, so its size alone proves k distinct values; being ordered, its two
  // ends bound all the others.
  ASSERT_EQ(subset.size(), static_cast<std::size_t>(k));
  // An empty set has no first or last element to look at.
  if (k == 0) return;
  EXPECT_GE(*subset.begin(), 0);
  EXPECT_LT(*subset.rbegin(), n);
}

TEST(DrawRandomSubset, DrawsKDistinctValuesInRange) {
  struct Case {
    int k, n;
  };
  // Covers the empty draw, k equal to n, where only the full range is possible, and a few values
  // out of very many.
  for (const Case c :
       {Case{0, 0}, Case{0, 5}, Case{1, 1}, Case{3, 3}, Case{5, 7}, Case{8, 1000000}}) {
    SCOPED_TRACE(std::to_string(c.k) + " of " + std::to_string(c.n));
    std::set<int> subset = {-4, 99999999};  // stale content is replaced
    for (int draw = 0; draw < 50; ++draw) {
      KVT::drawRandomSubset(c.k, c.n, subset);
      expectValidSubset(subset, c.k, c.n);
    }
  }
}

TEST(DrawRandomSubset, RefusesImpossibleCounts) {
  std::set<int> subset;
  EXPECT_THROW(KVT::drawRandomSubset(4, 3, subset), std::invalid_argument);
  EXPECT_THROW(KVT::drawRandomSubset(-1, 3, subset), std::invalid_argument);
}

TEST(DrawRandomSubset, EveryIndexIsDrawnAboutEquallyOften) {
  // Floyd's algorithm gives each index the probability k / n; a biased draw (for instance a
  // half-open range that never yields i) shows up as a gap at the top or a heap at the bottom.
  const int n = 10, k = 3, draws = 30000;
  std::vector<int> counts(n, 0);
  std::set<int> subset;
  for (int draw = 0; draw < draws; ++draw) {
    KVT::drawRandomSubset(k, n, subset);
    for (int value : subset) ++counts[value];
  }
  // 30000 * 3 / 10 = 9000 draws per index, so 8100 to 9900 passes. The standard deviation is about
  // 79, which puts a chance failure far out of reach.
  const double expected = double(draws) * k / n;
  for (int i = 0; i < n; ++i) {
    EXPECT_GT(counts[i], 0.9 * expected) << "index " << i;
    EXPECT_LT(counts[i], 1.1 * expected) << "index " << i;
  }
}

TEST(DrawRandomSubset, ThreadsShareTheGeneratorSafely) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failures] {
      // Each thread has its own subset and its own failure slot, leaving the generator as the only
      // thing shared.
      std::set<int> subset;
      for (int draw = 0; draw < 2000; ++draw) {
        KVT::drawRandomSubset(4, 50, subset);
        if (subset.size() != 4 || *subset.begin() < 0 || *subset.rbegin() >= 50) ++failures[t];
      }
    });
  // The failure counts may be read only once all threads have ended.
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(DrawRandomSubset, TwoRunsOfAProgramDrawTheSameSamples) {
  TempDir dir;
  const std::string command = "\"" + std::string(RANDOM_SUBSET_PROBE) + "\"";
  ASSERT_EQ(KVT::runProcessHidden(command, "", dir / "first"), 0);
  ASSERT_EQ(KVT::runProcessHidden(command, "", dir / "second"), 0);
  const std::string first = readFile(dir / "first");
  // Twenty lines show that the probe really printed its draws; two empty outputs would also
  // compare equal.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 20);
  EXPECT_EQ(first, readFile(dir / "second"));
}

}  // namespace
