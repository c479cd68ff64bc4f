/*
 * Runs the ExtractBlocks tool by its command line on small ATs built here, and checks the result
 * code, both output streams and what is left of the AT. block() gives unlinked photos, the tests
 * add points or pairs to them, and an ObjectRegistration supplies the text that names the AT on
 * the command line. The tool changes such an AT in place, so a test reads the same object after
 * the run, and takes its copy before it if it needs one. The cases with files run inside a
 * temporary folder made the working directory.
 */
#include "at/features/extract_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "at/base/tool_testing.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::Calib;
using KVT::CalibPoint;
using lvx::testing::readFile;
using lvx::testing::runTool;
using lvx::testing::TempDir;
using lvx::testing::ToolRun;

// The measures keep the order of the ids given. The order matters, because links start from the
// first measure: point({11, 12, 10}) links 11 to 12 and 11 to 10, but not 12 to 10.
CalibPoint point(std::initializer_list<int32_t> photoIds) {
  CalibPoint p;
  for (int32_t id : photoIds) p.measures.push_back({-1, id, 10.0 + id, 20});
  return p;
}

// `n` photos on one camera; photo i has id 10 + i and pose 20 + i (so that ids, poses and
// positions never coincide).
Calib block(int n) {
  // No tie point, control point or pair is set, so each photo is a component of its own until the
  // test adds links.
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 100;
  camera.height = 80;
  camera.focalLength = 90;
  at.cameras.insert(camera);
  for (int i = 0; i < n; ++i) {
    KVT::Pose pose;
    pose.id = 20 + i;
    pose.transform = KVT::RigidTransform::identity();
    pose.transform.center = {double(i), 0, 0};
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = 10 + i;
    photo.cameraId = 0;
    photo.poseId = 20 + i;
    photo.imagePath = "p" + std::to_string(i) + ".jpg";
    at.photos.insert(photo);
  }
  return at;
}

// The arguments are one string, as typed in a shell, so option parsing is exercised together with
// the stage.
ToolRun extractBlocks(const std::string& arguments) {
  return runTool("ExtractBlocks " + arguments, KVT::ExtractBlocks);
}

// The ids come in the order of the container, so comparing them with a list checks the order of
// the remaining photos as well as their choice.
std::vector<int32_t> photoIds(const Calib& at) {
  std::vector<int32_t> ids;
  for (const KVT::Photo& p : at.photos) ids.push_back(p.id);
  return ids;
}

// Two groups: photos 10-12 tied by points and pairs, photos 13-14 tied by a point and a pair; one
// control point is measured in photo 10 only, one in the smaller group only.
Calib twoGroups() {
  // Both graphs give the same components, {10, 11, 12} and {13, 14}. The two control points are
  // too few to join them, as three shared ones are needed. The point measured in photo 12 alone is
  // there to be dropped although its photo is kept.
  Calib at = block(5);
  at.tiePoints = {point({10, 11}), point({11, 12, 10}), point({13, 14}), point({12})};
  at.controlPoints = {point({10}), point({14, 13})};
  at.pairs = {{10, 11}, {11, 12}, {13, 14}};
  return at;
}

// A line of the list reads: number of components, their size, then the number of poses in the
// whole graph. Sizes go upwards, so 2|5 comes before 3|5.
const char kTwoGroupsWarning[] =
    "** Warning ** : graph of poses has 2 connected components\n"
    " 1\tof size\t2|5\n"
    " 1\tof size\t3|5\n"
    "--> Keeping largest component only\n";

TEST(ExtractBlocks, KeepsTheLargestComponentAndWhatBelongsToIt) {
  for (const char* flag : {"--points", "--pairs"}) {
    SCOPED_TRACE(flag);
    Calib at = twoGroups();
    KVT::ObjectRegistration handle(at);
    const ToolRun run = extractBlocks(std::string(flag) + " --input " + handle.text());
    EXPECT_EQ(run.result, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The merging step belongs to the graph of points: with --pairs the same control points are
    // present but the line is not printed.
    const std::string merging = std::string(flag) == "--points"
                                    ? "Merging components with at least 3 control points\n"
                                    : "";
    // rfind with position 0 can match at the very start only, so this tests a prefix; whatever the
    // tool prints after the warning is left open.
    EXPECT_EQ(run.body().rfind(merging + kTwoGroupsWarning, 0), 0u) << run.body();
    EXPECT_EQ(photoIds(at), (std::vector<int32_t>{10, 11, 12}));
    ASSERT_EQ(at.poses.size(), 3u);
    // Poses are indexed by position here: the third one left is 22, the pose of photo 12, so 23
    // and 24 went with their photos.
    EXPECT_EQ(at.poses[2].id, 22);
    EXPECT_EQ(at.pairs, (std::set<std::pair<int32_t, int32_t>>{{10, 11}, {11, 12}}));
    // Tie points keep two measures or more of the kept photos, control points one or more.
    ASSERT_EQ(at.tiePoints.size(), 2u);
    // This is the point {11, 12, 10}: its three photos are all kept, so it loses no measure.
    EXPECT_EQ(at.tiePoints[1].measures.size(), 3u);
    ASSERT_EQ(at.controlPoints.size(), 1u);
    EXPECT_EQ(at.controlPoints[0].measures.size(), 1u);
    // A single measure is enough for a control point, while the tie point seen in photo 12 alone
    // is gone.
    EXPECT_EQ(at.controlPoints[0].measures[0].photoId, 10);
    EXPECT_EQ(at.cameras.size(), 1u);
  }
}

TEST(ExtractBlocks, ConnectedGraphChangesNothingAndReportsThePhotoGraph) {
  Calib at = block(3);
  at.tiePoints = {point({10, 11}), point({12, 10})};
  // The copy is taken before the run, as the tool works on the registered object itself.
  const Calib before = at;
  KVT::ObjectRegistration handle(at);
  const ToolRun run = extractBlocks("--points --input " + handle.text());
  EXPECT_EQ(run.result, 0);
  const std::string banner(74, '=');
  // The histogram gives the number of photos with 0, 1, 2 links and so on. Photo 10 is linked to
  // 11 and 12, which have one link each: no photo with 0, two with 1, one with 2, hence 0:2:1. The
  // AT has no control point, and no merging line is expected.
  EXPECT_EQ(run.body(), "The graph of poses is connected\n" + banner +
                            "\nGraph of photos report (two photos are linked if sharing at least "
                            "1 points)\n" +
                            banner + "\nHistogram of number of links per photo: 0:2:1\n" + banner +
                            "\n");
  EXPECT_TRUE(at.tiePoints == before.tiePoints && at.photos == before.photos &&
              at.poses == before.poses && at.pairs == before.pairs);
}

TEST(ExtractBlocks, PointGraphRules) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> tiePoints;
    const char* options;
    std::vector<int32_t> kept;
  };
  // In the last case the first measure, of photo 99, is passed over and the link starts from the
  // next one, giving 10-11; {12, 77} has one usable measure and links nothing. With a minimum of 0
  // taken literally, all five photos would be linked; the expected {12, 13, 14} shows that one
  // shared point is still needed.
  const Case cases[] = {
      // Links come from the first measure only: 11 and 12 are not linked through 10's point.
      {"first measure links", {{10, 11}, {10, 12}, {13, 14}, {11, 13}}, "", {10, 11, 12, 13, 14}},
      {"later measures do not link", {{10, 11, 12}, {13, 11, 14}}, "", {10, 11, 12, 13, 14}},
      {"min 2 drops single links",
       {{10, 11}, {10, 11}, {12, 13}, {13, 14}},
       "--min_nb_of_points 2",
       {10, 11}},
      {"min 0 acts like 1", {{10, 11}, {12, 13}, {13, 14}}, "--min_nb_of_points 0", {12, 13, 14}},
      // Equal sizes: the component of the lowest pose wins.
      {"tie goes to the lowest pose", {{13, 14}, {10, 11}}, "", {10, 11}},
      {"no link at all keeps the first pose", {}, "", {10}},
      {"measures of missing photos are skipped", {{99, 10, 11}, {12, 77}}, "", {10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh block for each case, since the run before has removed photos from its own.
    Calib at = block(5);
    for (const auto& ids : c.tiePoints) {
      CalibPoint p;
      for (int32_t id : ids) p.measures.push_back({-1, id, 1, 1});
      at.tiePoints.push_back(p);
    }
    KVT::ObjectRegistration handle(at);
    const ToolRun run = extractBlocks(std::string("--points ") + c.options + " " + handle.text());
    EXPECT_EQ(run.result, 0) << run.out << run.err;
    EXPECT_EQ(photoIds(at), c.kept) << run.body();
  }
}

TEST(ExtractBlocks, ComponentsSeenByThreeControlPointsAreJoined) {
  // With links of two points, the components are {10, 11}, {12}, {13} and {14, 15}. Each control
  // point adds single links only; the first, third and fourth components are each seen by three
  // control points or more, the second by two.
  Calib at = block(6);
  // The two points of a pair of photos are given in opposite orders, and must still add up to the
  // two links asked for: 10-11 and 11-10 count as the same link.
  at.tiePoints = {point({10, 11}), point({11, 10}), point({14, 15}), point({15, 14})};
  // The first three control points are each seen by {10, 11}, {13} and {14, 15}, so these share
  // three and become one component of five. Photo 12 shares one control point with {10, 11} and
  // another with {14, 15}, too few to join, so it stays alone: from 4 components to 2.
  at.controlPoints = {point({10, 13, 14}), point({11, 13, 15}), point({14, 11, 13}),
                      point({12, 10}), point({12, 15})};
  KVT::ObjectRegistration handle(at);
  const ToolRun run = extractBlocks("--points --min_nb_of_points 2 --input " + handle.text());
  EXPECT_EQ(run.result, 0) << run.err;
  EXPECT_EQ(run.body().rfind("Merging components with at least 3 control points\n"
                             "Reducing the number of components from 4 to 2\n"
                             "** Warning ** : graph of poses has 2 connected components\n"
                             " 1\tof size\t1|6\n"
                             " 1\tof size\t5|6\n"
                             "--> Keeping largest component only\n",
                             0),
            0u)
      << run.body();
  EXPECT_EQ(photoIds(at), (std::vector<int32_t>{10, 11, 13, 14, 15}));
}

TEST(ExtractBlocks, HistogramOfComponentSizes) {
  Calib at = block(7);
  // Photo 10 comes first in four points, which ties 10 to 14 into a component of five. Photos 15
  // and 16 have no link and are counted on one line, as two components of size 1.
  at.tiePoints = {point({10, 11}), point({10, 12}), point({10, 13}), point({10, 14})};
  KVT::ObjectRegistration handle(at);
  const ToolRun run = extractBlocks("--points " + handle.text());
  EXPECT_EQ(run.body().rfind("** Warning ** : graph of poses has 3 connected components\n"
                             " 2\tof size\t1|7\n"
                             " 1\tof size\t5|7\n",
                             0),
            0u)
      << run.body();
}

// The frame's cases, through this tool.
TEST(ExtractBlocks, InputsOutputsAndOptionsOfTheFrame) {
  TempDir dir;
  // Declared after dir and so destroyed before it: the old working directory is back before the
  // temporary one goes. Relative names such as in.bin are found in dir.
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib original = twoGroups();
  // The tool is never given `original` itself, so a later call writes the five photos again,
  // whatever a run has done to the file in between.
  const auto saveOriginal = [&](const std::string& name) {
    lvx::testing::Quiet quiet;
    EXPECT_TRUE(original.save(dir / name, Calib::kAllSections));
  };
  // Reads the file into a new AT, so the answer depends on what is on disk and not on an object in
  // memory.
  const auto photosOfFile = [&](const std::string& name) {
    Calib at;
    lvx::testing::Quiet quiet;
    EXPECT_TRUE(at.load(dir / name, Calib::kAllSections, false));
    return photoIds(at);
  };
  const std::vector<int32_t> all{10, 11, 12, 13, 14}, kept{10, 11, 12};

  // An address as the only argument: the AT changes in place, no file appears.
  {
    Calib at = twoGroups();
    KVT::ObjectRegistration handle(at);
    EXPECT_EQ(extractBlocks("--pairs " + handle.text()).result, 0);
    EXPECT_EQ(photoIds(at), kept);
    // This check needs the folder still empty, so the case must come before the first
    // saveOriginal.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // Two file names: the first is read, the second written with all sections.
  saveOriginal("in.bin");
  EXPECT_EQ(extractBlocks("--pairs in.bin out.bin").result, 0);
  EXPECT_EQ(photosOfFile("in.bin"), all);
  EXPECT_EQ(photosOfFile("out.bin"), kept);
  // A file without output is overwritten.
  EXPECT_EQ(extractBlocks("--pairs --input in.bin").result, 0);
  // The run has reduced in.bin, hence the second saveOriginal before the help cases.
  EXPECT_EQ(photosOfFile("in.bin"), kept);
  // An address as input and another as output: the input stays, the output receives the result.
  {
    Calib at = twoGroups(), result;
    KVT::ObjectRegistration in(at), out(result);
    EXPECT_EQ(extractBlocks("--pairs -i " + in.text() + " -o " + out.text()).result, 0);
    EXPECT_EQ(photoIds(at), all);
    EXPECT_EQ(photoIds(result), kept);
  }
  // Help: 0, nothing printed, nothing touched.
  saveOriginal("in.bin");
  // These bytes serve three times: to show that help and the failures leave in.bin alone, and to
  // make a file cut in half.
  const std::string before = readFile(dir / "in.bin");
  // The last entry would be a complete run without --help, so it shows that help wins over the
  // valid input and output beside it.
  for (const char* help : {"--help", "-h", "--pairs in.bin out2.bin --help"}) {
    SCOPED_TRACE(help);
    const ToolRun run = extractBlocks(help);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.body(), "");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(readFile(dir / "in.bin"), before);
  EXPECT_FALSE(fs::exists(dir / "out2.bin"));

  lvx::testing::writeFile(dir / "damaged.bin", before.substr(0, before.size() / 2));
  lvx::testing::writeFile(dir / "text.bin", "not an AT at all\n");
  // Both texts are compared as prefixes, so an empty one accepts whatever was printed; the result
  // must be 1 in every case.
  struct Failure {
    std::string arguments;
    std::string body;  // what the standard output shows (prefix)
    std::string err;   // what the error stream shows (prefix)
  };
  // Errors found while parsing the options show on the standard output, the missing choice of a
  // graph and the bad handles on the error stream. An argument starting with 0x is taken as a
  // handle, not as a file name, even when the rest is no number.
  const Failure failures[] = {
      {"--pairs --frobnicate in.bin", "unrecognised option '--frobnicate'\n", ""},
      {"--pairs in.bin out.bin extra.bin", "too many positional options have been specified", ""},
      {"in.bin", "", "Either the option --pairs or --points or both must be used\n"},
      {"--points 0x", "", "Error: \"0x\" is not the handle of an AT of this process\n"},
      {"--points 0xZZ", "", "Error: \"0xZZ\" is not the handle of an AT of this process\n"},
      {"--points missing.bin", "Loading AT from \"missing.bin\": ", "Cannot open file"},
      {"--points damaged.bin", "Loading AT from \"damaged.bin\": ", ""},
      {"--points text.bin", "Loading AT from \"text.bin\": ", ""},
      {"--points --min_nb_of_points x in.bin", "the argument ('x') for option", ""},
      {"--pairs in.bin no-folder/out.bin", "", ""},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.arguments);
    const ToolRun run = extractBlocks(f.arguments);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.body().rfind(f.body, 0), 0u) << run.body();
    EXPECT_EQ(run.err.rfind(f.err, 0), 0u) << run.err;
  }
  EXPECT_EQ(readFile(dir / "in.bin"), before);
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

TEST(ExtractBlocks, StatisticsFileNamedAfterTheGraph) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  {
    Calib at = twoGroups();
    KVT::ObjectRegistration handle(at);
    // With both flags the file takes the name of the points graph. The numbers are those of
    // twoGroups: 2 components, 5 poses, 3 kept.
    EXPECT_EQ(extractBlocks("--pairs --points --report_stat " + handle.text()).result, 0);
  }
  EXPECT_EQ(readFile(dir / "ExtractBlocksPoints_stat.log"),
            "old_nb_compo 2\nold_nb_poses 5\nposes_kept 3\n");
  // Must be checked before the next block, whose run creates that very file.
  EXPECT_FALSE(fs::exists(dir / "ExtractBlocksPairs_stat.log"));
  {
    Calib at = block(2);
    at.pairs = {{10, 11}};
    KVT::ObjectRegistration handle(at);
    // A connected graph still writes its statistics, with as many poses kept as before. By pairs
    // there is no report on the graph of photos, so the body is a single line.
    const ToolRun run = extractBlocks("--pairs --report_stat " + handle.text());
    EXPECT_EQ(run.body(), "The graph of poses is connected\n");
  }
  EXPECT_EQ(readFile(dir / "ExtractBlocksPairs_stat.log"),
            "old_nb_compo 1\nold_nb_poses 2\nposes_kept 2\n");
  // The first file keeps only its own lines.
  EXPECT_EQ(readFile(dir / "ExtractBlocksPoints_stat.log"),
            "old_nb_compo 2\nold_nb_poses 5\nposes_kept 3\n");
}

TEST(ExtractBlocks, EmptyAndOddBlocks) {
  struct Case {
    const char* what;
    Calib at;
    const char* flag;
  };
  Calib pairsOfMissingPhotos = block(2);
  pairsOfMissingPhotos.pairs = {{10, 77}, {66, 11}};
  Calib photoWithoutPose = block(3);
  // photos[1] is photo 11, the middle of the chain 10-11-12. Without its pose neither pair can
  // link two poses, and the chain falls apart.
  photoWithoutPose.photos[1].poseId = 99;
  photoWithoutPose.pairs = {{10, 11}, {11, 12}};
  Case cases[] = {
      {"no photo", Calib(), "--points"},
      {"one photo", block(1), "--pairs"},
      {"no pairs", block(3), "--pairs"},
      {"pairs of missing photos", pairsOfMissingPhotos, "--pairs"},
      {"photo without pose", photoWithoutPose, "--pairs"},
  };
  // By reference, so that the tool changes the AT held in the table; the checks after the loop
  // read it there by position, and must follow if cases are added or moved.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    KVT::ObjectRegistration handle(c.at);
    const ToolRun run = extractBlocks(std::string(c.flag) + " " + handle.text());
    EXPECT_EQ(run.result, 0) << run.err;
  }
  // Neither pair has both its photos in the AT, so the two poses stay apart and the first one wins
  // the tie.
  EXPECT_EQ(photoIds(cases[3].at), (std::vector<int32_t>{10}));
  // The photo whose pose is missing takes no part; the poses 20 and 22 are apart.
  EXPECT_EQ(photoIds(cases[4].at), (std::vector<int32_t>{10}));
}

}  // namespace
