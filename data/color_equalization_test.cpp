/*
 * Exercises the geometric-mean estimator first in memory and then through its files. The in-memory
 * tests feed measures, merge estimators and compare the resulting laws with means worked out by
 * hand. The file tests build the expected bytes independently of the saving code, so a change of
 * layout shows up even if saving and loading still agree with each other. Failures are checked by
 * their printed message as well as their result, and by what they leave behind on disk.
 */
#include "data/color_equalization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <typeinfo>

#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace {

using KVT::LinearLawMeanEstimator;
using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::Quiet;
using lvx::testing::readContainer;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;
using Laws = KVT::ColorEqualizationEstimator::Laws;
using Values = std::array<double, 3>;

void expectLaw(const Laws& laws, int32_t photo, const Values& expected) {
  const auto found = laws.find(photo);
  // The assertion leaves this helper when the photo is missing, so the loop never dereferences the
  // end iterator. The calling test goes on.
  ASSERT_NE(found, laws.end()) << "no law for photo " << photo;
  // A tolerance is needed because a value that passes through log and exp rarely comes back bit
  // for bit.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(found->second[c], expected[c], 1e-12) << c;
}

TEST(LinearLawMean, LawsAreWeightedGeometricMeans) {
  struct Measure {
    int32_t photo;
    Values values;
    int32_t weight;
  };
  struct Case {
    std::vector<Measure> measures;
    Values law;
  };
  // In the second case the sum is 3 ln 2 + ln 32 = 8 ln 2; divided by the total weight 4 it is 2
  // ln 2, hence 4. In the last case the measure of weight 0 adds nothing, and the law is that of
  // the other measure.
  const Case cases[] = {
      {{{7, {2, 4, 8}, 1}, {7, {8, 4, 2}, 1}}, {4, 4, 4}},
      {{{7, {2, 2, 2}, 3}, {7, {32, 32, 32}, 1}}, {4, 4, 4}},  // weight 3 = three measures
      {{{7, {0.5, 1, 3}, 2}}, {0.5, 1, 3}},
      {{{7, {2, 4, 8}, 0}, {7, {3, 3, 3}, 1}}, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    LinearLawMeanEstimator estimator;
    for (const Measure& m : c.measures)
      EXPECT_TRUE(estimator.addMeasure(m.photo, m.values, m.weight));
    Laws laws;
    EXPECT_TRUE(estimator.estimate(laws));
    EXPECT_EQ(laws.size(), 1u);
    expectLaw(laws, 7, c.law);
  }
}

TEST(LinearLawMean, EstimateLeavesOtherLawsAndSkipsEmptyCounts) {
  LinearLawMeanEstimator estimator;
  EXPECT_TRUE(estimator.empty());
  EXPECT_EQ(estimator.name(), "LinearLawMeanEstimator");
  ASSERT_TRUE(estimator.addMeasure(1, {2, 2, 2}, 1));
  ASSERT_TRUE(estimator.addMeasure(2, {5, 5, 5}, 0));  // an entry without weight: no law
  EXPECT_FALSE(estimator.empty());
  // Three situations at once: photo 1 has measures and is overwritten, photo 2 has an entry of
  // zero weight and keeps its 9s, and photo 3 is unknown to the estimator.
  Laws laws{{2, {9, 9, 9}}, {3, {0.5, 0.5, 0.5}}, {1, {7, 7, 7}}};
  EXPECT_TRUE(estimator.estimate(laws));
  EXPECT_EQ(laws.size(), 3u);
  expectLaw(laws, 1, {2, 2, 2});
  expectLaw(laws, 2, {9, 9, 9});
  expectLaw(laws, 3, {0.5, 0.5, 0.5});
  estimator.clear();
  EXPECT_TRUE(estimator.empty());
}

TEST(LinearLawMean, RefusedMeasuresChangeNothing) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct Case {
    Values values;
    int32_t weight;
  };
  // The bad value moves between channels, so a check of the first channel alone would not pass.
  const Case cases[] = {
      {{0, 1, 1}, 1}, {{1, -2, 1}, 1}, {{1, 1, nan}, 1}, {{inf, 1, 1}, 1}, {{1, 1, 1}, -1}};
  for (const Case& c : cases) {
    LinearLawMeanEstimator estimator;
    EXPECT_FALSE(estimator.addMeasure(4, c.values, c.weight));
    // Emptiness shows that no entry was created at all, which comparing laws could not tell from
    // an entry of zero weight.
    EXPECT_TRUE(estimator.empty());
  }
  LinearLawMeanEstimator estimator;
  EXPECT_FALSE(estimator.addPairMeasure(1, {1, 2, 3}, 2, {4, 5, 6}));
  EXPECT_TRUE(estimator.empty());
}

// A minimal estimator of another kind. Only its type matters: it makes the cast inside merge()
// fail.
struct OtherEstimator : KVT::ColorEqualizationEstimator {
  std::string name() const override { return "Other"; }
  void clear() override {}
  bool empty() const override { return true; }
  bool save(const std::filesystem::path&) const override { return false; }
  bool load(const std::filesystem::path&) override { return false; }
  void merge(const ColorEqualizationEstimator&) override {}
  bool estimate(Laws&) const override { return false; }
  bool addPairMeasure(const int32_t&, const KVT::RGB<unsigned char>&, const int32_t&,
                      const KVT::RGB<unsigned char>&) override {
    return false;
  }
  bool addMeasure(const int32_t&, const Values&, int32_t) override { return false; }
};

TEST(LinearLawMean, MergeAddsSumsAndCounts) {
  LinearLawMeanEstimator a, b;
  // Photo 5 is in both estimators, photo 1 only in the target and photo 9 only in the source,
  // which covers summing, keeping and copying.
  ASSERT_TRUE(a.addMeasure(5, {2, 4, 8}, 1));
  ASSERT_TRUE(a.addMeasure(1, {3, 3, 3}, 1));
  ASSERT_TRUE(b.addMeasure(5, {8, 4, 2}, 1));
  ASSERT_TRUE(b.addMeasure(9, {6, 6, 6}, 2));
  a.merge(b);
  EXPECT_EQ(a.entries().size(), 3u);
  EXPECT_EQ(a.entries().at(5).count, 2);
  EXPECT_EQ(a.entries().at(9).count, 2);
  Laws laws;
  a.estimate(laws);
  // The first channel sums to ln 2 + ln 8 = ln 16 over two measures, so the merged law is 4, as if
  // one estimator had seen both.
  expectLaw(laws, 5, {4, 4, 4});
  expectLaw(laws, 1, {3, 3, 3});
  expectLaw(laws, 9, {6, 6, 6});

  OtherEstimator other;
  EXPECT_THROW(a.merge(other), std::bad_cast);
  // The failed merge must leave the target as it was.
  EXPECT_EQ(a.entries().size(), 3u);
}

// Builds the 32 bytes of one record by hand: photo at 0, weight at 4, sums at 8, 16 and 24.
// Copying memory keeps the machine's byte order, so this matches the file format on little-endian
// machines.
std::string record(int32_t photo, int32_t count, double s0, double s1, double s2) {
  std::string bytes(32, '\0');
  std::memcpy(&bytes[0], &photo, 4);
  std::memcpy(&bytes[4], &count, 4);
  std::memcpy(&bytes[8], &s0, 8);
  std::memcpy(&bytes[16], &s1, 8);
  std::memcpy(&bytes[24], &s2, 8);
  return bytes;
}

TEST(ColorEqualizationFile, SavedLayoutAndExactRoundTrip) {
  TempDir dir;
  LinearLawMeanEstimator estimator;
  ASSERT_TRUE(estimator.addMeasure(12, {2, 4, 8}, 3));
  // Added second but expected first in the file, since records follow ascending photo id. The
  // negative id also checks that the sign survives.
  ASSERT_TRUE(estimator.addMeasure(-3, {1.5, 1, 0.25}, 1));
  const auto path = dir / "color_equalization.bin";
  Quiet quiet;
  ASSERT_TRUE(estimator.save(path));
  quiet.finish();
  EXPECT_EQ(quiet.out, "");
  // A successful save must leave no partial file beside the final one.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
  // The sums are written as weight times logarithm, the same arithmetic as addMeasure(), because
  // the bytes have to match exactly and not just within a tolerance.
  EXPECT_EQ(readContainer(path, "txt"),
            "#ColorEqualizationEstimator\n#Version 2\n2\n" +
                record(-3, 1, std::log(1.5), 0, std::log(0.25)) +
                record(12, 3, 3 * std::log(2), 3 * std::log(4), 3 * std::log(8)));
  LinearLawMeanEstimator loaded;
  ASSERT_TRUE(loaded.load(path));
  ASSERT_EQ(loaded.entries().size(), 2u);
  for (const auto& [photo, accumulator] : estimator.entries()) {
    // Doubles are stored in full binary form, so exact equality is expected here.
    EXPECT_EQ(loaded.entries().at(photo).sums, accumulator.sums);
    EXPECT_EQ(loaded.entries().at(photo).count, accumulator.count);
  }

  LinearLawMeanEstimator empty;
  // Saving to the same path replaces the earlier file. An estimator without entries is valid and
  // writes a count of 0, which loads back as empty.
  ASSERT_TRUE(empty.save(path));
  EXPECT_EQ(readContainer(path, "txt"), "#ColorEqualizationEstimator\n#Version 2\n0\n");
  LinearLawMeanEstimator fromEmpty;
  EXPECT_TRUE(fromEmpty.load(path));
  EXPECT_TRUE(fromEmpty.empty());
}

TEST(ColorEqualizationFile, LoadAddsToWhatIsHeld) {
  TempDir dir;
  const auto path = dir / "c.bin";
  writeContainer(path, "#ColorEqualizationEstimator\n#Version 2\n2\n" + record(2, 1, 0, 0, 0) +
                           record(3, 2, 1, 1, 1));
  LinearLawMeanEstimator estimator;
  ASSERT_TRUE(estimator.addMeasure(1, {5, 5, 5}, 1));
  ASSERT_TRUE(estimator.addMeasure(2, {5, 5, 5}, 4));
  ASSERT_TRUE(estimator.load(path));
  ASSERT_EQ(estimator.entries().size(), 3u);
  EXPECT_EQ(estimator.entries().at(1).count, 1);
  // Photo 2 held weight 4 and the file has weight 1: the result is 1 and not 5, so the file's
  // record replaces the held one.
  EXPECT_EQ(estimator.entries().at(2).count, 1);
  EXPECT_EQ(estimator.entries().at(2).sums, (Values{0, 0, 0}));
  EXPECT_EQ(estimator.entries().at(3).count, 2);
}

TEST(ColorEqualizationFile, RefusedFiles) {
  const std::string header = "#ColorEqualizationEstimator\n#Version 2\n";
  // Each case prepares a file, or deliberately none, and gives the exact output expected. An empty
  // message means that the load fails silently, as it does once the header has been accepted and a
  // record is incomplete.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;  // "@" stands for the path
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}, "Cannot load @\n"},
      {"not a container",
       [&](const std::filesystem::path& p) { lvx::testing::writeFile(p, header + "0\n"); },
       "Bad file @\n"},
      {"other file type",
       [&](const std::filesystem::path& p) { writeContainer(p, header + "0\n", "xml"); },
       "Bad file @\n"},
      {"other version",
       [](const std::filesystem::path& p) {
         writeContainer(p, "#ColorEqualizationEstimator\n#Version 3\n0\n");
       },
       "Bad version @\n"},
      {"other first line",
       [](const std::filesystem::path& p) { writeContainer(p, "#Estimator\n#Version 2\n0\n"); },
       "Bad version @\n"},
      {"count not a number",
       [&](const std::filesystem::path& p) { writeContainer(p, header + "x\n"); }, "Bad file @\n"},
      {"negative count",
       [&](const std::filesystem::path& p) { writeContainer(p, header + "-1\n"); }, "Bad file @\n"},
      {"records cut short",
       [&](const std::filesystem::path& p) {
         // The 20 bytes kept of the second record hold its photo, weight, first sum and half of
         // the second sum, so reading stops inside a double.
         writeContainer(
             p, header + "2\n" + record(1, 1, 0, 0, 0) + record(2, 1, 0, 0, 0).substr(0, 20));
       },
       ""},
      {"count beyond the records",
       [&](const std::filesystem::path& p) {
         // The count has 12 digits and passes the parser, which allows 18. The load must then stop
         // when the second record is not there, without reserving room for the announced number.
         writeContainer(p, header + "999999999999\n" + record(1, 1, 0, 0, 0));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps the file of one from being found by another, which the
    // case without a file relies on.
    TempDir dir;
    const auto path = dir / "c.bin";
    c.make(path);
    LinearLawMeanEstimator estimator;
    const Printed p = capture([&] { return estimator.load(path); });
    EXPECT_FALSE(p.ok);
    std::string expected = c.message;
    // Guarded because a search for "@" in an empty message finds nothing, and replacing at that
    // position would throw.
    if (!expected.empty()) expected.replace(expected.find('@'), 1, path.string());
    EXPECT_EQ(p.out, expected);
  }
}

TEST(ColorEqualizationFile, FailedSaveLeavesThePreviousFile) {
  TempDir dir;
  LinearLawMeanEstimator estimator;
  ASSERT_TRUE(estimator.addMeasure(1, {2, 2, 2}, 1));
  Quiet quiet;
  // The parent directory does not exist, so the file cannot be opened for writing.
  EXPECT_FALSE(estimator.save(dir / "missing" / "c.bin"));
  quiet.finish();
  EXPECT_EQ(quiet.out, "Cannot save " + (dir / "missing" / "c.bin").string() + "\n");

  // Weight sums beyond the file's 32 bits are refused rather than wrapped.
  const auto path = lvx::testing::writeFile(dir / "c.bin", "previous");
  LinearLawMeanEstimator heavy;
  // Each weight fits in 32 bits, whose maximum is 2147483647, but their sum of 4000000000 does
  // not. The estimator holds it in 64 bits, so only saving fails.
  ASSERT_TRUE(heavy.addMeasure(1, {2, 2, 2}, 2000000000));
  ASSERT_TRUE(heavy.addMeasure(1, {2, 2, 2}, 2000000000));
  Quiet quiet2;
  EXPECT_FALSE(heavy.save(path));
  quiet2.finish();
  EXPECT_EQ(quiet2.out,
            "Cannot save " + path.string() + ": the weight of photo 1 exceeds 32 bits\n");
  // The old content survives because the weights are checked before anything is written.
  EXPECT_EQ(lvx::testing::readFile(path), "previous");
}

}  // namespace
