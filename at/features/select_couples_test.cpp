/*
 * Runs the SelectCouples tool inside the test process and checks the pairs it leaves, the text it
 * prints and the files it writes. Most tests build a Block, register its Calib and pass the
 * handle's text as the input, so the result can be read from that same object after the run. Tests
 * about files save the block in a temporary working directory and name paths instead. The frustum
 * and vote stages are also called directly, on small inputs whose answers can be worked out by
 * hand.
 */
#include "at/features/select_couples.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "at/base/tool_testing.h"
#include "at/features/select_couples_internal.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::operator*;
using KVT::Calib;
using lvx::testing::readFile;
using lvx::testing::runTool;
using lvx::testing::TempDir;
using lvx::testing::ToolRun;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

// The arguments are one text, as on a command line, so a test can put quotes around a value that
// holds a space.
ToolRun selectCouples(const std::string& arguments) {
  return runTool("SelectCouples " + arguments, KVT::SelectCouples);
}

// Two strips of six photos with keypoint files for their tie points and some clutter; the pairs
// of the block are those that share tie points (kept in `sharing`), the AT starts without pairs.
struct Block {
  Calib at;
  PairSet sharing;
  // The order matters: the synthetic block comes with its pairs, which are copied to `sharing`
  // before they are cleared. Two strips of six photos make 12 photos, so 12 x 11 / 2 = 66 pairs
  // are possible, the number that later tests rely on.
  explicit Block(const TempDir& dir) {
    lvx::testing::SyntheticBlockOptions options;
    options.strips = 2;
    options.photosPerStrip = 6;
    options.tiePoints = 800;
    at = lvx::testing::makeSyntheticBlock(options).calib;
    lvx::testing::SyntheticKeypointOptions keys;
    keys.clutter = 300;
    lvx::testing::writeSyntheticKeypoints(at, dir.path(), keys);
    sharing = at.pairs;
    at.pairs.clear();
  }
};

TEST(SelectCouples, VotesSelectNeighboursThatShareKeypoints) {
  TempDir dir;
  Block block(dir);
  Calib& at = block.at;
  // The tool reaches this object through the handle's text and changes it in place, which is why
  // `at.pairs` can be checked below without loading a file. The handle has to be alive while the
  // tool runs.
  KVT::ObjectRegistration handle(at);
  const ToolRun run = selectCouples("--input " + handle.text());
  ASSERT_EQ(run.result, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // This text is a regular expression, so the bars and stars of the progress display are escaped.
  // The scale is ten groups of five characters and a closing bar, 10 x 5 + 1 = 51, and the
  // finished bar has as many stars.
  const std::string loading =
      "Loading keys... \n0%   10   20   30   40   50   60   70   80   90   100%\n"
      "\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|\n\\*{51}\n\n"
      "\\d+ keypoints loaded\nBuilding ANN index... OK\nSearching nearest neighbors... OK\n";
  // The whole body has to match, so an extra or missing line fails the test. Keypoint counts and
  // the number of pairs are left open because they depend on the synthetic data.
  const std::regex expected("Matching keypoints of type 0\n" + loading +
                            "Matching keypoints of type 1\n" + loading + "\\d+ pairs selected\n");
  EXPECT_TRUE(std::regex_match(run.body(), expected)) << run.body();
  // Stops here on an empty result, since the loop below would then pass without checking anything.
  ASSERT_FALSE(at.pairs.empty());
  std::map<int32_t, int> pairsOfPhoto;
  for (const auto& pair : at.pairs) {
    EXPECT_EQ(block.sharing.count(pair), 1u) << pair.first << "-" << pair.second;
    ++pairsOfPhoto[pair.first];
    ++pairsOfPhoto[pair.second];
  }
  // A photo enters the map only through a selected pair, so equal sizes mean that no photo was
  // left without a partner.
  EXPECT_EQ(pairsOfPhoto.size(), at.photos.size());
  // Consecutive photos of a strip share most points: they are all selected.
  for (size_t i = 0; i + 1 < at.photos.size(); ++i) {
    // Position 5 is the last photo of the first strip and position 6 belongs to the second, so 5-6
    // is not a pair of neighbours within a strip.
    if (i % 6 == 5) continue;
    EXPECT_EQ(at.pairs.count({at.photos[i].id, at.photos[i + 1].id}), 1u) << i;
  }
  // The thread count changes nothing (the index's trees are shuffled from a fixed seed).
  for (int threads : {1, 7}) {
    // `at` refers to `block.at`, which by now holds the pairs of the first run. The copy is
    // cleared so that it has to find them again, while `at` stays the reference for the
    // comparison.
    Calib again = block.at;
    again.pairs.clear();
    KVT::ObjectRegistration h(again);
    EXPECT_EQ(selectCouples(h.text() + " --omp " + std::to_string(threads)).result, 0);
    EXPECT_EQ(again.pairs, at.pairs) << threads << " threads";
  }
}

TEST(SelectCouples, AllPairsWithoutKeypoints) {
  TempDir dir;
  Block block(dir);
  // Without the files, a run that still wanted keypoints would have nothing to read, so success
  // shows that --all works from the photo list alone.
  fs::remove_all(dir / "keypoints");
  KVT::ObjectRegistration handle(block.at);
  const ToolRun run = selectCouples(handle.text() + " --all");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.body(), "66 pairs selected\n");
  EXPECT_EQ(block.at.pairs.size(), 66u);
}

TEST(SelectCouples, VoteRulesThatSelectNothing) {
  TempDir dir;
  Block block(dir);
  struct Case {
    const char* options;
    size_t pairs;
  };
  // One neighbour searched is the keypoint itself: no vote. Huge thresholds: no weight.
  for (const Case c : {Case{"--nb_neighbors 1", 0}, Case{"--nb_matches 100000", 0}}) {
    // A fresh copy for each case, so pairs selected by one run cannot show up in the next.
    Calib at = block.at;
    KVT::ObjectRegistration handle(at);
    const ToolRun run = selectCouples(handle.text() + " " + c.options);
    EXPECT_EQ(run.result, 0) << c.options;
    EXPECT_EQ(at.pairs.size(), c.pairs) << c.options;
  }
}

// Distance of two photo centres.
double centreDistance(const Calib& at, int32_t a, int32_t b) {
  // The pose is looked up through the photo's `poseId`, because photo and pose ids need not be
  // equal. Both ids must belong to photos of the block that have a pose: the results of `find` are
  // used without a check.
  const auto pa = at.poses.find(at.photos.find(a)->poseId);
  const auto pb = at.poses.find(at.photos.find(b)->poseId);
  return KVT::norm(KVT::operator-(pa->transform.center, pb->transform.center));
}

TEST(SelectCouples, DistanceFilterKeepsPairsWithinTheRange) {
  TempDir dir;
  Block block(dir);
  const Calib& base = block.at;
  // The unit of the range is measured on the block itself, so the test keeps working when the
  // spacing of the synthetic photos changes.
  const double step = centreDistance(base, base.photos[0].id, base.photos[1].id);
  std::ostringstream range;
  // The stream writes six significant digits while the checks below use the full values. Factors
  // of 0.5 and 1.5 keep both bounds well away from the distance of one step, where rounding could
  // otherwise decide.
  range << step * 0.5 << " " << step * 1.5;
  // Quoted as one value, and as the two words of the pipeline's unquoted text.
  for (const std::string& distance : {"\"" + range.str() + "\"", range.str()}) {
    SCOPED_TRACE(distance);
    Calib at = base;
    KVT::ObjectRegistration handle(at);
    const ToolRun run = selectCouples("--input " + handle.text() + " --all --distance " + distance);
    EXPECT_EQ(run.result, 0) << run.err;
    ASSERT_FALSE(at.pairs.empty());
    for (const auto& [a, b] : at.pairs) {
      const double d = centreDistance(at, a, b);
      EXPECT_TRUE(d >= step * 0.5 && d <= step * 1.5) << a << "-" << b << ": " << d;
    }
    // With --all the filter starts from the 66 possible pairs, so the number removed and the
    // number kept must add up to 66.
    EXPECT_EQ(run.body(), "Distance constraint removed " + std::to_string(66 - at.pairs.size()) +
                              " pairs\n" + std::to_string(at.pairs.size()) + " pairs selected\n");
  }
}

// A camera at `centre` looking along `direction` (its image x axis horizontal).
KVT::Pose lookingAlong(int32_t id, const KVT::Vec3& centre, const KVT::Vec3& direction) {
  // The direction may have any length except zero, which would make this a division by zero.
  const KVT::Vec3 z = (1 / KVT::norm(direction)) * direction;
  // The cross product with the vertical gives a horizontal axis. For direction (0, 1, 0) it is x =
  // (-1, 0, 0), and y below becomes (0, 0, 1).
  KVT::Vec3 x = KVT::cross(KVT::Vec3{0, 0, 1}, z);
  // Looking straight up or down makes the cross product vanish. Any horizontal axis is then
  // perpendicular to the view, and a fixed one avoids dividing by zero in the next line.
  if (KVT::norm(x) < 1e-9) x = {1, 0, 0};
  x = (1 / KVT::norm(x)) * x;
  // Two perpendicular unit vectors give a unit vector, so y needs no scaling. The order z, x makes
  // the three axes right-handed, which the matrix needs to be a rotation and not a mirror image.
  const KVT::Vec3 y = KVT::cross(z, x);
  KVT::Pose pose;
  pose.id = id;
  // Rows of R are the camera axes in world coordinates.
  pose.transform.rotation = KVT::Matrix_3::fromColumns(x, y, z).transposed();
  pose.transform.center = centre;
  return pose;
}

// Both photos share one camera with a centred principal point, so at unit depth the image reaches
// 500 / 800 = 0.625 to either side and 400 / 800 = 0.5 up and down. Photo ids are 1 and 2, while
// the poses keep the ids they come with, so these must differ.
Calib twoCameras(const KVT::Pose& a, const KVT::Pose& b) {
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 1000;
  camera.height = 800;
  camera.focalLength = 800;
  camera.principalPoint = {500, 400};
  at.cameras.insert(camera);
  int32_t id = 1;
  for (const KVT::Pose& pose : {a, b}) {
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = id++;
    photo.cameraId = 0;
    photo.poseId = pose.id;
    at.photos.insert(photo);
  }
  return at;
}

TEST(CameraFrustums, IntersectWhenTheViewsMeet) {
  struct Case {
    const char* what;
    KVT::Pose a, b;
    bool intersect;
  };
  // The pyramids have side planes but no far end. Side by side, 3 apart, the facing edge rays meet
  // at depth 3 / (2 x 0.625) = 2.4, exactly on the border of a side face, so touching has to
  // count. For the facing and the apex case, B's centre lies on A's axis. In the two cases that do
  // not intersect, the views open away from each other.
  const Case cases[] = {
      {"side by side, same direction", lookingAlong(0, {0, 0, 1}, {0, 1, 0}),
       lookingAlong(1, {3, 0, 1}, {0, 1, 0}), true},
      {"back to back", lookingAlong(0, {0, 0, 1}, {0, 1, 0}),
       lookingAlong(1, {0, -1, 1}, {0, -1, 0}), false},
      {"facing each other", lookingAlong(0, {0, 0, 1}, {0, 1, 0}),
       lookingAlong(1, {0, 10, 1}, {0, -1, 0}), true},
      {"apex of one inside the other", lookingAlong(0, {0, 0, 1}, {0, 1, 0}),
       lookingAlong(1, {0, 5, 1}, {1, 0, 0}), true},
      {"far apart, looking away", lookingAlong(0, {0, 0, 1}, {-1, 0, 0}),
       lookingAlong(1, {10, 0, 1}, {1, 0, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Calib at = twoCameras(c.a, c.b);
    const auto fa = KVT::cameraFrustum(at, at.photos[0]);
    const auto fb = KVT::cameraFrustum(at, at.photos[1]);
    // Both poses are defined, so a missing frustum is a failure in itself, and stopping here keeps
    // the next line from dereferencing nothing.
    ASSERT_TRUE(fa && fb);
    EXPECT_EQ(KVT::frustumsIntersect(*fa, *fb), c.intersect);
  }
}

TEST(SelectCouples, FrustumFilterKeepsPairsThatSeeTogetherOrHaveNoPose) {
  Calib at =
      twoCameras(lookingAlong(0, {0, 0, 1}, {0, 1, 0}), lookingAlong(1, {0, -1, 1}, {0, -1, 0}));
  // Photo 3 looks the same way as photo 1 from 5 to the side, so their views meet at depth 5 /
  // 1.25 = 4 and the pair 1-3 stays.
  KVT::Pose third = lookingAlong(2, {5, 0, 1}, {0, 1, 0});
  at.poses.insert(third);
  KVT::Photo photo;
  photo.id = 3;
  photo.cameraId = 0;
  photo.poseId = 2;
  at.photos.insert(photo);
  KVT::Pose undefined;  // nine zero rotation values
  undefined.id = 3;
  // A centre away from the origin leaves the zero rotation as the one reason why this pose counts
  // as undefined.
  undefined.transform.center = {0, 5, 1};
  at.poses.insert(undefined);
  photo.id = 4;
  photo.poseId = 3;
  at.photos.insert(photo);
  KVT::ObjectRegistration handle(at);
  const ToolRun run = selectCouples(handle.text() + " --all --frustum_culling");
  EXPECT_EQ(run.result, 0) << run.err;
  // 1-2 are back to back; 2-3 too (3 looks like 1, from the side); 4 has no pose.
  EXPECT_EQ(at.pairs, (PairSet{{1, 3}, {1, 4}, {2, 4}, {3, 4}}));
  EXPECT_EQ(run.body(), "Frustum constraint removed 2 pairs\n4 pairs selected\n");
}

TEST(SelectCouples, FilesStatisticsAndTheOptionTextOfThePipeline) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Block block(dir);
  // A pair of photos that share no point, which no vote can select: in the file, not read.
  std::pair<int32_t, int32_t> stranger{-1, -1};
  // Keeps the last pair found that shares no tie point. If every pair shared points, the ids would
  // stay -1 and the assertion below would stop the test, as the later check would prove nothing.
  for (const auto& a : block.at.photos)
    for (const auto& b : block.at.photos)
      if (a.id < b.id && !block.sharing.count({a.id, b.id})) stranger = {a.id, b.id};
  ASSERT_NE(stranger.first, -1);
  // The file's one pair serves as a marker: found in the output of a vote run, it could only have
  // come from the input file.
  block.at.pairs = {stranger};
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(block.at.save(dir / "in.bin", Calib::kAllSections));
  }
  // Every option of the group, in name order, as the pipeline writes it (strings unquoted).
  const ToolRun run = selectCouples(
      "--input in.bin --all --distance 0 100000 --frustum_culling --graph_degree 3 --grid_size 4 "
      "--nb_keys_max 1000 --nb_matches 5 --nb_neighbors 6 --omp 2 --report_stat --output out.bin");
  EXPECT_EQ(run.result, 0) << run.out << run.err;
  Calib out;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(out.load(dir / "out.bin", Calib::kAllSections, true));
  quiet.finish();
  // The filters are given limits so wide that nothing is removed, so the 66 pairs of --all come
  // through and the statistics file must report the same number.
  EXPECT_EQ(out.pairs.size(), 66u);
  EXPECT_EQ(readFile(dir / "SelectCouples_stat.log"), "photos 12\npairs 66\n");
  // The vote selection from the file: the file's pairs are not read, so only votes count.
  EXPECT_EQ(selectCouples("in.bin votes.bin").result, 0);
  Calib votes;
  lvx::testing::Quiet quiet2;
  ASSERT_TRUE(votes.load(dir / "votes.bin", Calib::kAllSections, true));
  quiet2.finish();
  EXPECT_EQ(votes.pairs.count(stranger), 0u);
  EXPECT_FALSE(votes.pairs.empty());
}

TEST(SelectCouples, RefusedOptionsAndInputsWriteNothing) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Block block(dir);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(block.at.save(dir / "in.bin", Calib::kAllSections));
  }
  // A damaged keypoint file stops the vote selection.
  Block damaged(dir);
  const std::string keys = damaged.at.keypointsFilePath(damaged.at.photos[3]).string();
  // The intact bytes are kept here and the file is cut only after the table of cases, so in those
  // cases the refusal comes from the arguments and not from the keypoints.
  const std::string bytes = readFile(keys);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(damaged.at.save(dir / "damaged-keys.bin", Calib::kAllSections));
  }
  struct Case {
    std::string arguments;
    std::string out;  // start of the standard output after the banner
    std::string err;  // start of the error stream
  };
  const Case cases[] = {
      {"in.bin out.bin --distance 5", "", "Failed to read distance range from \"5\"\n"},
      {"in.bin out.bin --distance a b", "", "Failed to read distance range from \"a b\"\n"},
      {"in.bin out.bin --distance \"200 10\"", "",
       "Failed to read distance range from \"200 10\"\n"},
      {"in.bin out.bin --distance 1 2 3", "too many positional options", ""},
      {"in.bin out.bin --nb_neighbors 0", "", "Error: Invalid value 0 of option --nb_neighbors\n"},
      {"in.bin out.bin --nb_neighbors 1000000000", "",
       "Error: Invalid value 1000000000 of option --nb_neighbors\n"},
      {"in.bin out.bin --grid_size 1000000000", "",
       "Error: Invalid value 1000000000 of option --grid_size\n"},
      {"in.bin out.bin --grid_size -1", "", "Error: Invalid value -1 of option --grid_size\n"},
      {"in.bin out.bin --graph_degree -1", "",
       "Error: Invalid value -1 of option --graph_degree\n"},
      {"in.bin out.bin --nb_keys_max -5", "", "Error: Invalid value -5 of option --nb_keys_max\n"},
      {"in.bin out.bin --omp x", "the argument ('x') for option '--omp' is invalid\n", ""},
      {"missing.bin out.bin", "Loading AT from \"missing.bin\": ", "Cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = selectCouples(c.arguments);
    EXPECT_EQ(run.result, 1);
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning of the text and leaves the rest, such as a usage text, open.
    EXPECT_EQ(run.body().rfind(c.out, 0), 0u) << run.body();
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    // The cases share one folder and one output name, so a file left by any of them would also
    // fail those that follow.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
  // Half the file remains, so it still exists and can be opened but its content is incomplete.
  lvx::testing::writeFile(keys, bytes.substr(0, bytes.size() / 2));
  const ToolRun run = selectCouples("damaged-keys.bin out.bin");
  EXPECT_EQ(run.result, 1);
  // The AT file's folder is the working directory: its keypoint paths stay relative.
  EXPECT_NE(
      run.err.find("Cannot load \"" + damaged.at.photos[3].keypointsFileName.string() + "\"\n"),
      std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  // Help prints nothing and writes nothing.
  const ToolRun help = selectCouples("in.bin out.bin --all -h");
  // Help wins over an otherwise valid command: the run succeeds, yet the selection does not take
  // place.
  EXPECT_EQ(help.result, 0);
  EXPECT_EQ(help.body(), "");
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST(SelectCouples, EmptyBlocks) {
  TempDir dir;
  struct Case {
    const char* what;
    int photos;
  };
  for (const Case c : {Case{"no photo", 0}, Case{"one photo", 1}}) {
    SCOPED_TRACE(c.what);
    Calib at;
    for (int i = 0; i < c.photos; ++i) {
      KVT::Photo photo;
      photo.id = i;
      photo.keypointsFileName = "none.bin";
      at.photos.insert(photo);
    }
    lvx::testing::writeSyntheticKeypoints(at, dir.path());
    KVT::ObjectRegistration handle(at);
    // Without --all the vote selection runs, so this covers loading, indexing and searching with
    // no keypoints or with those of a single photo, which has no other photo to vote for.
    const ToolRun run = selectCouples(handle.text());
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_TRUE(at.pairs.empty());
    // The vote run prints its loading lines first, so the count is searched for in the text.
    EXPECT_NE(run.body().find("0 pairs selected\n"), std::string::npos);
  }
}

TEST(VoteForNeighbours, SameVotesForAnyThreadCount) {
  TempDir dir;
  Block block(dir);
  KVT::PooledKeypoints pool;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(KVT::poolKeypoints(block.at, 0, 1000, 4, pool));
  quiet.finish();
  const KVT::DescriptorIndex index(pool.set, 0);
  // The thread count is a setting that outlasts this test, so it is saved here and put back after
  // the loop.
  const int before = omp_get_max_threads();
  std::vector<std::vector<std::vector<double>>> votes;
  // Photos are the unit of parallel work, so 16 threads for 12 photos also covers threads that get
  // none.
  for (int threads : {1, 16}) {
    omp_set_num_threads(threads);
    // Votes are added to what the table holds, so each run needs its own table, one row and one
    // column per photo, starting from zero.
    votes.emplace_back(block.at.photos.size(), std::vector<double>(block.at.photos.size(), 0.0));
    KVT::voteForNeighbours(pool, index, 6, votes.back());
  }
  omp_set_num_threads(before);
  EXPECT_EQ(votes[0], votes[1]);
  // The diagonal stays zero because neighbours from the same photo give no votes.
  for (size_t i = 0; i < votes[0].size(); ++i) EXPECT_EQ(votes[0][i][i], 0) << i;
}

TEST(VoteForNeighbours, NearerNeighboursOfOtherPhotosGiveMoreVotes) {
  // Descriptors differ in their first byte only: photo 0 holds 100 and 103, photo 1 holds 101,
  // photo 2 holds 110.
  KVT::PooledKeypoints pool;
  // The rows of type 0 lie between the first two offsets. Both start at 0 and `add` raises the
  // second, so the range always covers the rows added so far.
  pool.set.typeOffsets = {0, 0};
  // Appends one row to each of the parallel arrays, which must stay equally long because a row
  // number indexes them all. With one differing byte, the distance of two descriptors is the
  // difference of their first bytes: 100 and 103 are 3 apart.
  const auto add = [&](uint32_t photo, unsigned char first) {
    std::vector<unsigned char> d(KVT::kDescriptorSize, 100);
    d[0] = first;
    pool.set.descriptors.insert(pool.set.descriptors.end(), d.begin(), d.end());
    pool.set.positions.push_back({0, 0});
    pool.set.orientations.push_back(0);
    pool.set.colours.push_back({});
    pool.photoOfRow.push_back(photo);
    ++pool.set.typeOffsets[1];
  };
  add(0, 100);
  add(0, 103);
  add(1, 101);
  add(2, 110);
  // These follow from the order of the calls above: rows 0 and 1 belong to photo 0, row 2 to photo
  // 1 and row 3 to photo 2. Rows of one photo have to be added together, as a first row and a
  // count describe them.
  pool.firstRow = {0, 2, 3};
  pool.count = {2, 1, 1};
  const KVT::DescriptorIndex index(pool.set, 0);
  std::vector<std::vector<double>> votes(3, std::vector<double>(3, 0.0));
  KVT::voteForNeighbours(pool, index, 2, votes);  // k = 3 neighbours, 2 of other photos count
  // Photo 0: 100 finds itself, 101 (photo 1: 2 votes), 103 (own: nothing); 103 finds itself,
  // 101 (2 votes), 100 (own).
  EXPECT_EQ(votes[0], (std::vector<double>{0, 4, 0}));
  // Photo 1: itself, 100 (2 votes), 103 (1 vote): both for photo 0.
  EXPECT_EQ(votes[1], (std::vector<double>{3, 0, 0}));
  // Photo 2: itself, 103 (photo 0: 2 votes), 101 (photo 1: 1 vote).
  EXPECT_EQ(votes[2], (std::vector<double>{2, 1, 0}));
}

}  // namespace
