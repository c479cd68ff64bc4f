/*
 * Runs the pair selection tool inside the test process and checks the pairs it picks, the lines it
 * prints and its result code. Inputs reach the tool either as in-memory objects named by handle
 * texts on the command line, or as files in a temporary folder that serves as the tool's working
 * folder. The tests on the surveyed photo set share a fixture that first runs MakeViews to fill
 * the views and tracks. Small synthetic rows of views serve where the outcome must be known
 * exactly. The last tests leave the command line and call the typed stage, its option table and
 * the memory estimate directly.
 */
#include "kernel/reconstruction/select_pairs.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "data/pair_selection.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/view_testing.h"
#include "data/views.h"
#include "jobs/recons_params.h"
#include "kernel/reconstruction/make_views.h"
#include "kernel/reconstruction/select_pairs_internal.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ObjectRegistration;
using KVT::Pairs;
using KVT::Tracks;
using KVT::Views;
using lvx::testing::capture;
using lvx::testing::readContainer;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using PairList = std::vector<std::pair<int32_t, int32_t>>;

// What one run of SelectPairs printed and returned.
struct Printed {
  // No test expects -1, so a run that never sets a result fails its comparison.
  int result = -1;
  std::string out;  // the caller's streams when there is no log, else the log
  std::string err;
};

// Runs SelectPairs through the launcher in `folder`; with `log`, into an enciphered log.
Printed launch(const std::string& arguments, const fs::path& folder, bool log = false) {
  Printed p;
  // The lambda stores the tool's result itself, so what is kept of the capture is just its two
  // texts.
  const auto printed = capture([&] {
    // Relative names in the arguments are taken in the given folder, which is how tests can write
    // temp / "exclude.txt" and pass "exclude.txt".
    p.result = KVT::runToolInProcess(KVT::SelectPairs, "SelectPairs " + arguments, folder,
                                     log ? "SelectPairs.log" : "", false, true, true);
  });
  p.out = printed.out;
  p.err = printed.err;
  // With a log, the text captured from standard output is replaced by the log's content, read back
  // through its container; err still holds the captured error stream.
  if (log) p.out = readContainer(folder / "SelectPairs.log", "txt");
  return p;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Comparing vectors also compares order, so the expected lists in the tests are written in
// ascending order, lower id first within a pair.
PairList list(const Pairs& pairs) { return PairList(pairs.begin(), pairs.end()); }

// The views and tracks MakeViews makes of the surveyed photo set.
class SelectPairsSurveyed : public ::testing::Test {
 protected:
  // Skipping or failing an ASSERT here keeps the test body from running, so the tests can count on
  // filled views and tracks.
  void SetUp() override {
    auto found = lvx::testing::herzJesusBlock();
    if (!found) GTEST_SKIP() << "the shared photo sets are absent";
    block = std::move(*found);
    // Only the poses handed to MakeViews change; block.surveys keeps the values as found, and
    // FromTracks compares the printed distances and angles with those.
    for (KVT::Pose& pose : block.calib.poses)
      pose.transform.rotation = lvx::testing::nearestRotation(pose.transform.rotation);
    // MakeViews writes straight into the fixture's views and tracks through these handles, so the
    // registrations have to outlive the run below.
    ObjectRegistration a(block.calib), v(views), t(tracks);
    ASSERT_EQ(capture([&] {
                return KVT::runToolInProcess(KVT::MakeViews,
                                             "MakeViews --input " + a.text() + " --views " +
                                                 v.text() + " --tracks " + t.text(),
                                             temp.path(), "MakeViews.log", false, true, true) == 0;
              }).ok,
              true);
    // The expected lists use ids 0 to 7 and the message "8 views used", so another number of views
    // would invalidate the tests and not just this check.
    ASSERT_EQ(views.size(), 8u);
    ASSERT_GT(tracks.size(), 100u);
  }

  // SelectPairs on the handed views (and tracks with `withTracks`), into a handed pairs set.
  Pairs select(const std::string& options, bool withTracks, Printed* printed = nullptr) {
    // The tool fills this set through the handle passed as --output, so no file has to be read
    // back.
    Pairs pairs;
    ObjectRegistration v(views), t(tracks), o(pairs);
    // Without tracks the --input option is left out altogether, and that is what puts the tool in
    // its mode of camera positions and orientations only.
    const Printed p = launch((withTracks ? "--input " + t.text() + " " : std::string()) +
                                 "--views " + v.text() + " --output " + o.text() + " " + options,
                             temp.path());
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns pairs. After a failed run the caller still gets whatever the set
    // holds.
    EXPECT_EQ(p.result, 0) << p.out << p.err;
    if (printed) *printed = p;
    return pairs;
  }

  lvx::testing::SurveyedBlock block;
  Views views;
  Tracks tracks;
  TempDir temp;
};

// With --max 1 views 3 and 6 are still in two pairs each: the limit is on what a view picks, not
// on how often other views pick it.
TEST_F(SelectPairsSurveyed, FromPosesOnly) {
  // The first line is the number of pairs, then comes one pair per line. With 3-4 barred, the
  // expected list bridges the gap with 2-4 and 3-5.
  writeFile(temp / "exclude.txt", "1\n3 4\n");
  const struct {
    const char* options;
    PairList pairs;
  } cases[] = {
      {"", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
      {"--max 1", {{0, 1}, {2, 3}, {3, 4}, {5, 6}, {6, 7}}},
      {"--exclude exclude.txt", {{0, 1}, {1, 2}, {2, 3}, {2, 4}, {3, 5}, {4, 5}, {5, 6}, {6, 7}}},
      // max above n - 1 behaves as n - 1; the pose limits keep pairs out.
      {"--max 20 --min 0 --max_angle 1", {}},
      {"--max 20 --max_dist 0.01", {}},
      {"--max 20 --min_dist 1e6", {}},
  };
  for (const auto& c : cases) {
    Printed printed;
    EXPECT_EQ(list(select(c.options, false, &printed)), c.pairs) << c.options;
    // The whole error stream is compared, so this notice must be the only thing the tool writes
    // there; with tracks the same stream must stay empty.
    EXPECT_EQ(printed.err, "Selecting pairs from camera positions and orientations only...");
    EXPECT_TRUE(contains(printed.out, std::to_string(c.pairs.size()) + " pairs selected, "))
        << printed.out;
  }
}

TEST_F(SelectPairsSurveyed, FromTracks) {
  Printed printed;
  const Pairs pairs = select("", true, &printed);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(contains(printed.out, "Clustering tracks... ")) << printed.out;
  EXPECT_TRUE(contains(printed.out, "Selecting pairs from tracks... " +
                                        std::to_string(pairs.size()) +
                                        " pairs selected, 8 views used\n"))
      << printed.out;
  // Every view is in a pair, and the views of a pair share a track.
  std::set<int32_t> used;
  // Each pair must have its lower id first, and some track must list both of its views. The ids
  // gathered on the way show afterwards that no view was left without a pair.
  for (const auto& [a, b] : pairs) {
    EXPECT_LT(a, b);
    used.insert(a);
    used.insert(b);
    bool shared = false;
    for (const KVT::Track& track : tracks) {
      const auto& ids = track.visibility;
      shared = shared ||
               (std::count(ids.begin(), ids.end(), a) && std::count(ids.begin(), ids.end(), b));
    }
    EXPECT_TRUE(shared) << a << "," << b;
  }
  EXPECT_EQ(used.size(), 8u);

  // The statistics line of each pair, from the survey's numbers.
  std::istringstream lines(printed.out);
  std::string line;
  // Counts the lines that parse as pair statistics. Without it the checks in the loop would pass
  // when no such line is printed.
  size_t seen = 0;
  while (std::getline(lines, line)) {
    int a = 0, b = 0;
    double distance = 0, angle = 0;
    // sscanf returns how many values it converted, so anything but 4 means another kind of line,
    // which is passed over.
    if (std::sscanf(line.c_str(), "Pair %d,%d: distance=%lf angle=%lf", &a, &b, &distance,
                    &angle) != 4)
      continue;
    ++seen;
    const auto& sa = block.surveys[static_cast<size_t>(a)];
    const auto& sb = block.surveys[static_cast<size_t>(b)];
    // d2 gathers the squared distance between the two surveyed centres, and axes the dot product
    // of the third columns of the two rotations, the cosine of the angle between the viewing axes.
    double d2 = 0, axes = 0;
    for (int k = 0; k < 3; ++k) {
      d2 += (sa.C[k] - sb.C[k]) * (sa.C[k] - sb.C[k]);
      axes += sa.R[k][2] * sb.R[k][2];
    }
    EXPECT_NEAR(distance, std::sqrt(d2), 1e-6 + 1e-5 * distance) << line;
    // Degrees are taken here with 3.14 for pi. A true angle of 10 degrees comes out as about
    // 10.005, which is outside the 1e-3 tolerance, so the constant has to agree with the one
    // behind the printed figure.
    EXPECT_NEAR(angle, std::acos(axes) * 180 / 3.14, 1e-3) << line;
  }
  EXPECT_EQ(seen, pairs.size());
  EXPECT_TRUE(contains(printed.out, "Histogram of number of pairs per view: "));
}

// Lower coverage must give a strict subset: fewer pairs, and none that full coverage does not
// choose too.
TEST_F(SelectPairsSurveyed, CoverageAndExclusion) {
  const Pairs full = select("--coverage 1.0", true);
  const Pairs most = select("--coverage 0.8", true);
  ASSERT_FALSE(most.empty());
  EXPECT_LT(most.size(), full.size());
  for (const auto& pair : most) EXPECT_EQ(full.count(pair), 1u) << pair.first << "," << pair.second;

  // The pair each mode likes best, excluded, is never chosen.
  for (const char* mode : {"", "--coverage 1.0"}) {
    // Each mode runs with tracks and from poses alone, four combinations in all, since exclusion
    // has to hold in each.
    for (bool withTracks : {true, false}) {
      const Pairs chosen = select(mode, withTracks);
      ASSERT_FALSE(chosen.empty());
      const auto first = *chosen.begin();
      // The ids are written higher first, while the chosen pairs hold the lower first, so the
      // exclusion must work whichever way round the file names a pair.
      writeFile(temp / "exclude.txt",
                "1\n" + std::to_string(first.second) + " " + std::to_string(first.first) + "\n");
      const Pairs again = select(std::string(mode) + " --exclude exclude.txt", withTracks);
      EXPECT_EQ(again.count(first), 0u) << mode << " " << withTracks;
      // Barring one pair must not empty the selection; otherwise the check above would pass for
      // the wrong reason.
      EXPECT_FALSE(again.empty());
    }
  }
}

TEST_F(SelectPairsSurveyed, FilesGiveWhatHandlesGiveWhateverTheThreadCount) {
  // The reference for both halves of the test: the file run must write these pairs, and each
  // thread count must give them again.
  const Pairs byHandle = select("--spacing 4", true);
  ASSERT_TRUE(capture([&] { return views.save((temp / "views.bin").string()); }).ok);
  // Visibility carries which views see each track, and double precision keeps the saved positions
  // from being rounded, so the file run works on the same numbers as the handle run.
  Tracks::SaveOptions options;
  options.visibility = true;
  options.binary = true;
  options.doublePrecision = true;
  ASSERT_TRUE(capture([&] { return tracks.save((temp / "tie_points.kvt").string(), options); }).ok);
  const Printed files =
      launch("tie_points.kvt views.bin chosen.txt --spacing 4", temp.path(), true);
  ASSERT_EQ(files.result, 0) << files.out;
  // The expected file is built by hand: the number of pairs on the first line, then the two ids of
  // each pair separated by a space.
  std::ostringstream expected;
  expected << byHandle.size() << "\n";
  for (const auto& [a, b] : byHandle) expected << a << " " << b << "\n";
  EXPECT_EQ(readFile(temp / "chosen.txt"), expected.str());

  // The OpenMP thread count is a setting of the process, so it is put back at the end; otherwise
  // later tests would run with 16 threads.
  const int threads = omp_get_max_threads();
  for (int n : {1, 16}) {
    omp_set_num_threads(n);
    EXPECT_EQ(list(select("--spacing 4", true)), list(byHandle)) << n << " threads";
  }
  omp_set_num_threads(threads);
}

// Views of 100 x 100 pixels looking along z from (0, 0, 0), (1, 0, 0), ...
Views viewsInARow(int32_t count) {
  Views views;
  for (int32_t id = 0; id < count; ++id) {
    KVT::View view;
    view.id = id;
    view.imageRectangle = KVT::Box2i(0, 0, 99, 99);
    // The last column is minus the matrix times the centre (id, 0, 0), which is (-100 id, 0, 0).
    // For id 2 the point (2, 0, 5) gives x = (200 + 250 - 200) / 5 = 50, the middle of the image.
    view.setProjection(KVT::Affine_3(KVT::Matrix_3::fromRows(100, 0, 50, 0, 100, 50, 0, 0, 1),
                                     {-100.0 * id, 0, 0}));
    views.insert(view);
  }
  return views;
}

TEST(SelectPairs, OneViewSelectsNothing) {
  TempDir temp;
  Views views = viewsInARow(1);
  ObjectRegistration v(views);
  const Printed p = launch("--views " + v.text(), temp.path(), true);
  EXPECT_EQ(p.result, 0);
  // The leading line break pins the number to the start of its line, so "10 pairs selected" would
  // not match.
  EXPECT_TRUE(contains(p.out, "\n0 pairs selected, 0 views used\n")) << p.out;
  // No --output is given, so the tool writes to pairs.txt in its working folder, and an empty
  // selection still gets its count line.
  EXPECT_EQ(readFile(temp / "pairs.txt"), "0\n");
}

// Six views in a row looking along z, ids 10 to 15 at x = 0, 1, 2, 3, 4 and 4.3, and a wall at
// z = 5 with a point every 0.1 from x = -3 to 8.9, each seen by the views within 2 of it along
// the row. View 13 is better connected to 14 and to 15 than they are to each other, yet the wall
// from x = 5.1 to 6.0 is seen by 14 and 15 alone.
struct WallRow {
  Views views;
  Tracks tracks;
  WallRow() {
    // Positions are in tenths so that the distance test below is exact in integers; 4.3 and 2.3
    // have no exact double, and a point right at the limit could fall either way.
    const int tenths[] = {0, 10, 20, 30, 40, 43};
    for (int32_t k = 0; k < 6; ++k)
      views.insert(lvx::testing::viewAt(10 + k, {tenths[k] / 10.0, 0, 0},
                                        KVT::Matrix_3::fromRows(100, 0, 50, 0, 100, 50, 0, 0, 1),
                                        100));
    // View 13 sees tenths 10 to 50, view 14 sees 20 to 60 and view 15 sees 23 to 63, which leaves
    // 51 to 60 to the last two alone. Points that no view reaches, such as -30, make no track.
    for (int x = -30; x < 90; ++x) {
      KVT::Track track;
      track.position = {x / 10.0, 0, 5};
      for (int32_t k = 0; k < 6; ++k)
        if (std::abs(tenths[k] - x) <= 20) track.visibility.push_back(10 + k);
      if (!track.visibility.empty()) tracks.push_back(track);
    }
  }
};

// The surface that only two views see is matched by their pair, although a third view is better
// connected to both; a pair whose surface the selected pairs see, or only a stray point of it,
// stays left out, and an excluded pair stays out.
TEST(SelectPairs, KeepsThePairOfSurfaceOnlyItsViewsSee) {
  const WallRow row;
  KVT::PairScores scores;
  row.views.scorePairsFromTracks(row.tracks, scores);
  // Scores are indexed by position in the views, not by id: 3, 4 and 5 stand for views 13, 14 and
  // 15. Views 14 and 15 share 38 points against 31 for 13-14 and 28 for 13-15, so a score is not a
  // plain count of shared points. The cases below rest on this ranking.
  ASSERT_GT(scores(3, 4), scores(4, 5));
  ASSERT_GT(scores(3, 5), scores(4, 5));

  // The wall less the part that 14 and 15 alone see; the same with one point of it; the wall
  // with that part seen by 10 too, which gives both 10-14 and 10-15 a place among the best of a
  // view, but once 10-14 is matched, 10-15 sees nothing more.
  Tracks covered, stray, farther;
  for (const KVT::Track& track : row.tracks) {
    // Comparing whole vectors works because WallRow adds the ids of a track in ascending order.
    const bool alone = track.visibility == std::vector<int32_t>{14, 15};
    if (!alone) {
      covered.push_back(track);
      stray.push_back(track);
    } else if (stray.size() == covered.size()) {
      // The two sets are equally long only until the first such track arrives; from then on stray
      // stays one ahead, so just the point at x = 5.1 gets in.
      stray.push_back(track);
    }
    farther.push_back(track);
    if (alone) farther.back().visibility = {10, 14, 15};
  }
  // These are the ten points at x = 5.1 to 6.0. A change to the wall or the row that alters this
  // count would make the cases below test something else.
  ASSERT_EQ(row.tracks.size() - covered.size(), 10u);
  ASSERT_EQ(stray.size(), covered.size() + 1);

  const PairList rule = {{10, 11}, {10, 12}, {11, 13}, {12, 14}, {13, 14}, {13, 15}};
  PairList withTheLastTwo = rule, withTheFirst = rule;
  withTheLastTwo.push_back({14, 15});
  // Put at the third place, after 10-12 and before 11-13, so the list stays ascending; 14-15 above
  // is the greatest pair and can go last.
  withTheFirst.insert(withTheFirst.begin() + 2, {10, 14});
  const struct {
    const char* name;
    const Tracks& tracks;
    const char* options;
    PairList pairs;
  } cases[] = {
      {"wall", row.tracks, "", withTheLastTwo},
      {"wall seen by the others", covered, "", rule},
      {"one point seen by the last two alone", stray, "", rule},
      {"wall, the pair excluded", row.tracks, " --exclude exclude.txt", rule},
      {"wall whose right end the first view sees too", farther, "", withTheFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a chosen.txt from the case before cannot be taken for this
    // one's output.
    TempDir temp;
    // Written for each case but read only where the options name it; the ids are again higher
    // first.
    writeFile(temp / "exclude.txt", "1\n15 14\n");
    ASSERT_TRUE(capture([&] { return row.views.save((temp / "views.bin").string()); }).ok);
    Tracks::SaveOptions options;
    options.visibility = true;
    options.binary = true;
    options.doublePrecision = true;
    ASSERT_TRUE(capture([&] { return c.tracks.save((temp / "tracks.kvt").string(), options); }).ok);
    const Printed p = launch(std::string("tracks.kvt views.bin chosen.txt --spacing 0") + c.options,
                             temp.path(), true);
    ASSERT_EQ(p.result, 0) << p.out;
    Pairs chosen;
    ASSERT_TRUE(capture([&] { return chosen.load(temp / "chosen.txt"); }).ok);
    EXPECT_EQ(list(chosen), c.pairs);
  }
}

TEST(SelectPairs, HelpAndBadInput) {
  TempDir temp;
  const Views views = viewsInARow(2);
  // The file name matters: the rows that end with 0 on nan.kvt pass no --views, so the tool has to
  // find the views under this name by itself.
  ASSERT_TRUE(capture([&] { return views.save((temp / "views.bin").string()); }).ok);
  // One track whose position is not a number. The rows that use it expect it to be discarded with
  // a warning, and having no tracks left is still a success.
  Tracks nan(1);
  nan[0].position = {std::nan(""), 0, 5};
  nan[0].visibility = {0, 1};
  KVT::Tracks::SaveOptions options;
  options.visibility = true;
  options.binary = true;
  ASSERT_TRUE(capture([&] { return nan.save((temp / "nan.kvt").string(), options); }).ok);
  // A negative count is refused as such, while a count of 1000000000 followed by a single pair
  // must end in an input error when the pairs run out.
  writeFile(temp / "minus.txt", "-1\n0 1\n");
  writeFile(temp / "huge.txt", "1000000000\n0 1\n");
  // The other form of --bbox: a file with two opposite corners instead of six numbers in the
  // option itself.
  writeFile(temp / "box.txt", "0 0 0\n1 1 1\n");

  const struct {
    std::string arguments;
    int result;
    std::string message;  // part of the log
  } cases[] = {
      {"--help", 0, ""},
      {"--bogus", 1, "unrecognised option '--bogus'\n"},
      {"--max 0", 1, "the argument ('0') for option '--max' is invalid: at least 1 pair per view"},
      {"--max x", 1, "the argument ('x') for option '--max' is invalid\n"},
      {"--spacing nan", 1, "Error: spacing is not a number\n"},
      {"--coverage nan", 1, "Error: coverage is not a number\n"},
      {"--max_dist nan", 1, "Error: max_dist is not a number\n"},
      {"--views missing.bin", 1, "Cannot open \"missing.bin\""},
      {"--exclude nowhere.txt", 1, ""},
      {"--exclude minus.txt", 1, "Invalid number of pairs\n"},
      {"--exclude huge.txt", 1, "Input error\n"},
      {"--input nan.kvt --bbox \"1 2 3 4 5\"", 1, "Failed to read ROI from \"1 2 3 4 5\"\n"},
      {"--input nan.kvt --bbox garbage", 1, "Failed to read ROI from \"garbage\"\n"},
      {"--input nan.kvt --bbox \"-1e+05 -1e+05 -1e+05 1e+05 1e+05 1e+05\"", 0,
       "Warning: discarding a track with NaN or infinite position\n"},
      {"--input nan.kvt --bbox box.txt", 0, "0 tracks left\n"},
      {"--input 0x", 1, "Error: no tracks registered under the handle \"0x\"\n"},
      {"--output 0x1", 1, "Error: no pairs registered under the handle \"0x1\"\n"},
  };
  for (const auto& c : cases) {
    const Printed p = launch(c.arguments, temp.path(), true);
    EXPECT_EQ(p.result, c.result) << c.arguments << "\n" << p.out;
    EXPECT_TRUE(contains(p.out, c.message)) << c.arguments << "\n" << p.out;
    if (c.arguments == "--help") {
      // For --help the log must end with its starting line. If that line were missing, find would
      // return npos, and npos + 1 wraps to 0, which cannot equal the size of a log that holds
      // text.
      const size_t start = p.out.find("Starting SelectPairs");
      EXPECT_EQ(p.out.find('\n', start) + 1, p.out.size()) << p.out;
    }
  }
}

// A typed call refuses the options the command line refuses, with the same line on the same
// stream, and selects nothing.
TEST(SelectPairs, TypedCallsRefuseWhatTheCommandLineRefuses) {
  using Options = KVT::SelectPairsStage::Options;
  const Views views = viewsInARow(3);
  const struct {
    // Spoils one field of otherwise default options, so the refusal can only come from that field.
    std::function<void(Options&)> change;
    std::string out, err;
  } cases[] = {
      {[](Options& o) { o.max = 0; },
       "the argument ('0') for option '--max' is invalid: at least 1 pair per view is needed\n",
       ""},
      {[](Options& o) { o.spacing = std::nan(""); }, "", "Error: spacing is not a number\n"},
      {[](Options& o) { o.bbox = "garbage"; }, "", "Failed to read ROI from \"garbage\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + c.err);
    Options options;
    c.change(options);
    KVT::Pairs pairs;
    // Starts at 0 so that the 1 expected below has to come from the call.
    int result = 0;
    const auto p =
        capture([&] { result = KVT::SelectPairsStage::run(views, nullptr, pairs, options); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(p.out, c.out);
    EXPECT_TRUE(contains(p.err, c.err)) << p.err;
    EXPECT_TRUE(pairs.empty());
  }
}

// Every option of the reconstruction's pair selection group reaches the typed options as its
// command line gives them to the tool's parser.
TEST(SelectPairs, TheGroupGivesTheOptionsItsCommandLineGives) {
  lvx::jobs::SelectPairsParams group;
  int n = 0;
  // Values depend on n so that swapped options show up. Integers start at 3, which satisfies the
  // minimum of --max, doubles need many digits to survive as text, and strings contain spaces,
  // which would expose an argument split into words.
  for (const auto& [name, slot] : group.names()) {
    ++n;
    if (slot.kind == KVT::OptionKind::Int) group.setInt(name, 2 + n);
    if (slot.kind == KVT::OptionKind::Double) group.setDouble(name, 0.123456789 * n);
    if (slot.kind == KVT::OptionKind::String) group.setString(name, "file " + name + ".txt");
  }
  using Options = KVT::SelectPairsStage::Options;
  const auto& table = KVT::SelectPairsStage::optionTable();
  Options typed;
  table.read(group, typed);
  std::vector<std::string> words = {"SelectPairs"};
  for (const std::string& word : group.toArguments()) words.push_back(word);
  // The pointers are taken only once words is complete, since a push_back that reallocates would
  // move the strings and leave earlier pointers dangling.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  Options parsed;
  // Stays empty when parsing succeeds and the tool should go on; a value would be the code to end
  // with.
  std::optional<int> end;
  capture([&] { end = table.parse(static_cast<int>(argv.size()), argv.data(), parsed); });
  EXPECT_FALSE(end);
  EXPECT_EQ(table.differences(typed, parsed), std::vector<std::string>());
  // Each option of the group must differ from its default. Otherwise one that was neither set nor
  // passed on would be equal on both sides and slip through the check above.
  EXPECT_EQ(table.differences(typed, Options()).size(), group.names().size());
}

TEST(SelectPairsSteps, ScoreMatrixMustFitInMemory) {
  EXPECT_EQ(KVT::select_pairs::scoreMatrixBytes(0), 0u);
  // Three views give 3 * 4 / 2 = 6 scores of 8 bytes each.
  EXPECT_EQ(KVT::select_pairs::scoreMatrixBytes(3), 48u);
  EXPECT_EQ(KVT::select_pairs::scoreMatrixBytes(2000), 2000u * 2001 / 2 * 8);
  EXPECT_FALSE(KVT::select_pairs::scoreMatrixBytes(std::numeric_limits<std::uint64_t>::max()));
  // For 2^32 views the number of scores, about 2^63, still fits in 64 bits; only the
  // multiplication by 8 goes over.
  EXPECT_FALSE(KVT::select_pairs::scoreMatrixBytes(std::uint64_t{1} << 32));
  EXPECT_TRUE(KVT::select_pairs::scoreMatrixFits(2000, std::nullopt));
  // 16008000 is exactly what 2000 views need, so an exact fit is accepted and one byte less is
  // refused.
  EXPECT_TRUE(KVT::select_pairs::scoreMatrixFits(2000, 16008000));
  const auto refused = capture([] { return KVT::select_pairs::scoreMatrixFits(2000, 16007999); });
  EXPECT_FALSE(refused.ok);
  // Both figures are cut to whole megabytes: 16008000 and 16007999 bytes are each about 15.27 MB,
  // hence the same number twice.
  EXPECT_EQ(refused.err,
            "Error: the pair scores of 2000 views need 15 MB of memory, more than the 15 MB "
            "available\n");
}

}  // namespace
