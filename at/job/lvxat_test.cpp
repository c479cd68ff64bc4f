// The AT worker as the engine runs it: a process with a definition file and a feedback channel,
// its log an enciphered container.

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "at/job/lvxat_testing.h"
#include "core/child_process.h"
#include "core/identity.h"
#include "core/property_tree.h"
#include "data/calib.h"
#include "data/image_file.h"
#include "data/jpeg_file.h"
#include "jobs/feedback_queue.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/full_disk.h"
#include "testing/scoped_variable.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::operator*;
using KVT::operator-;

using lvx::testing::WorkerRun;

// Gives each test a project of its own in a temporary folder and runs the worker on its Block_1 as
// a separate process. The usual course is to write the input with writeInputAT, write a definition
// with writeDefinition and pass its path to run(). The test then judges the exit code, the log
// text and the feedback messages in the returned WorkerRun, and the files left in the block and
// work folders.
class LVXATTest : public ::testing::Test {
 protected:
  // Has to be declared first: members are initialised in the order of their declaration, and those
  // below take their paths from this one.
  lvx::testing::TempDir dir_;
  // Set in the test process, from which the worker inherits its environment.
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  // The definition carries this path, but the file is not created. What counts is its place beside
  // "Project files", where the block's folder lies.
  fs::path project_ = dir_ / "survey" / "project.lvxp";
  fs::path block_ = dir_ / "survey" / "Project files" / "Block_1";
  fs::path work_ = dir_ / "work";

  void SetUp() override {
    fs::create_directories(block_);
    fs::create_directories(work_);
  }

  // A definition of an AT of Block_1 with the given mode and policies (rotation, center, focal,
  // principal, radial, tangential, tie points).
  KVT::ptree definition(const std::string& mode, const std::vector<std::string>& policies) {
    // Policies are matched to these names by position, so a list may hold at most seven. A shorter
    // list leaves the later settings out of the definition, and an empty one leaves them all out,
    // which the refusal tests use.
    static const char* const keys[] = {"RotationPolicy",  "CenterPolicy", "FocalPolicy",
                                       "PrincipalPolicy", "RadialPolicy", "TangentialPolicy",
                                       "TiePointsPolicy"};
    KVT::ptree tree;
    tree.put("JobDefinition.Project.Block.AT.Job.ProjectPath", project_.string());
    tree.put("JobDefinition.Project.Block.Id", "Block_1");
    tree.put("JobDefinition.Project.Block.AT.PositioningMode", mode);
    for (size_t i = 0; i < policies.size(); ++i)
      tree.put(std::string("JobDefinition.Project.Block.AT.Settings.") + keys[i], policies[i]);
    return tree;
  }

  // The name is fixed, so a second call replaces the first definition. That suits runs made one
  // after the other; a test that needs two files at once has to move the first away.
  fs::path writeDefinition(const KVT::ptree& tree) {
    const fs::path path = dir_ / "definition.xml";
    EXPECT_TRUE(KVT::savePropertyTree(tree, path, true));
    return path;
  }

  // Writes the block's input AT and a file for each of its photos.
  void writeInputAT(const KVT::Calib& at) {
    // A fatal failure here leaves this helper alone, and the calling test goes on.
    ASSERT_TRUE(at.save(block_ / "AT0.bin", KVT::Calib::kAllSections));
    for (const auto& photo : at.photos) {
      // The photos' paths have to be relative to the block's folder, since joining with an
      // absolute path would drop block_.
      const fs::path image = block_ / photo.imagePath;
      fs::create_directories(image.parent_path());
      // Not an image, but enough for runs that read the files without decoding them. The id makes
      // the contents differ. Tests that extract keypoints write real images over these files.
      std::ofstream(image) << "image " << photo.id;
    }
  }

  // The log path is the same for each call, so a test that starts the worker repeatedly looks at
  // the log in the returned WorkerRun.
  WorkerRun run(const std::vector<std::string>& arguments, const std::string& channel = "") {
    return lvx::testing::runLVXAT(arguments, work_, dir_ / "tmp.log", channel);
  }
};

// A missing field gives an empty string and no exception, so it shows up as an ordinary mismatch
// with the expected text.
std::string statusOf(const KVT::Feedback& tree) { return tree.get("Feedback.Status", ""); }
std::string messageOf(const KVT::Feedback& tree) { return tree.get("Feedback.Message", ""); }

// Two strips of five photos make the ten that the tests expect in the feedback. The image noise
// means that positions can be compared with a tolerance but not for equality.
KVT::Calib syntheticAT() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 5;
  options.tiePoints = 400;
  options.controlPoints = 5;
  options.pixelNoise = 0.3;
  return lvx::testing::makeSyntheticBlock(options).calib;
}

// Covers the refusals that come before a stage has begun: the exit code is 1 and the reason is in
// the log, but the engine receives no message. Refusals after that point send two messages and are
// covered by the next test.
TEST_F(LVXATTest, RefusalsBeforeTheFirstStageSendNothing) {
  // Three files that cannot be loaded for different reasons: XML outside a container, a container
  // whose XML lacks its closing tag, and a container with well-formed XML but another type.
  std::ofstream(dir_ / "clear.xml") << "<JobDefinition/>";
  lvx::testing::writeContainer(dir_ / "notxml.bin", "<JobDefinition>", "xml");
  lvx::testing::writeContainer(dir_ / "text.bin", "<JobDefinition/>", "txt");
  // This one loads, as it is well-formed and in the right container, but its root is not
  // JobDefinition. The expected text is therefore the fatal error of a later step and not the
  // loading error.
  const fs::path other = writeDefinition([] {
    KVT::ptree tree;
    tree.put("Other.Project.Block.Id", "x");
    return tree;
  }());
  // Moved away because the next writeDefinition would overwrite it.
  fs::rename(other, dir_ / "other.xml");
  // The policies are missing too, yet the expected error is about the mode: the mode is refused
  // first, before the stage in which missing policies are reported.
  const fs::path unknownMode = writeDefinition(definition("Vertical", {}));
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // The first two cases name no definition at all. For the second, the log shows the empty file
  // name between its quotes.
  const Case cases[] = {
      {{"--bogus"}, "bogus"},
      {{}, "Error: Failed to load AT job definition \"\""},
      {{"--definition", (dir_ / "missing.xml").string()},
       "Error: Failed to load AT job definition"},
      {{"--definition", (dir_ / "clear.xml").string()}, "Error: Failed to load AT job definition"},
      {{"--definition", (dir_ / "text.bin").string()}, "Bad file type"},
      {{"--definition", (dir_ / "notxml.bin").string()}, "Error: Failed to load AT job definition"},
      {{"--definition", (dir_ / "other.xml").string()}, "Fatal error: "},
      {{"--definition", unknownMode.string()}, "Error: Unknown positioning mode\"Vertical\""},
  };
  for (const Case& c : cases) {
    // A channel is passed in these runs, so the empty message list checked below means that the
    // worker sent nothing, not that it had nowhere to send.
    const WorkerRun result = run(c.arguments, "refusal");
    EXPECT_EQ(result.exitCode, 1) << c.expected;
    EXPECT_NE(result.log.find(c.expected), std::string::npos) << result.log;
    EXPECT_TRUE(result.messages.empty()) << c.expected;
  }
  const WorkerRun help = run({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.log.find("Allowed options"), std::string::npos) << "help prints nothing";
  const WorkerRun noChannel = run({"--definition", unknownMode.string(), "--feedback", "none"});
  EXPECT_EQ(noChannel.exitCode, 1);
}

// These definitions load and have a known mode, so the first stage begins and is announced before
// the refusal. The engine then gets a general sentence, and the particular reason goes to the log.
TEST_F(LVXATTest, RefusedJobsFailTheirFirstStage) {
  const std::vector<std::string> computeAll = {"Compute", "Compute", "Adjust", "Adjust",
                                               "Adjust",  "Keep",    "Compute"};
  KVT::ptree outside = definition("Arbitrary", computeAll);
  // From "Project files" this leads to survey/x. That folder is created below, so the refusal
  // comes from its lying outside the project's files and not from its absence.
  outside.put("JobDefinition.Project.Block.Id", "../x");
  fs::create_directories(dir_ / "survey" / "x");
  // SetUp creates the folder of Block_1 alone, so this block has none.
  KVT::ptree noFolder = definition("Arbitrary", computeAll);
  noFolder.put("JobDefinition.Project.Block.Id", "Block_2");
  struct Case {
    KVT::ptree tree;
    std::string expected;
  };
  // None of these cases has an AT0.bin. The two with unsuitable policies report the policy all the
  // same, which shows that policies are checked before the input is opened.
  const Case cases[] = {
      {definition("Arbitrary", {}), "Error: Unsupported tie points estimation policy"},
      {definition("Arbitrary", {"Keep", "Compute", "Adjust", "Adjust", "Adjust", "Keep", "Keep"}),
       "Error: When pose centers are computed, pose rotations must be computed too"},
      {outside, "is not a valid directory"},
      {noFolder, "is not a valid directory"},
      {definition("Arbitrary", computeAll), "Cannot open"},  // no AT0.bin
      {definition("Arbitrary", {"Keep", "Keep", "Keep", "Keep", "Keep", "Keep", "Keep"}),
       "Cannot open"},
  };
  for (const Case& c : cases) {
    // The definition is written inside the loop because the cases share one file name.
    const WorkerRun result = run({"--definition", writeDefinition(c.tree).string()}, "refused");
    EXPECT_EQ(result.exitCode, 1) << c.expected;
    EXPECT_NE(result.log.find(c.expected), std::string::npos) << result.log;
    // Fatal, because the lines below index both messages.
    ASSERT_EQ(result.messages.size(), 2u) << c.expected;
    EXPECT_EQ(messageOf(result.messages[0]), "Initializing...");
    EXPECT_EQ(statusOf(result.messages[1]), "Failed");
    EXPECT_EQ(messageOf(result.messages[1]), "Failed during initialization.");
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "survey" / "x")) << "nothing written outside the block";
  EXPECT_FALSE(fs::exists(block_ / "ATReport.html"));
}

TEST_F(LVXATTest, AFullDiskFailsTheStageWithTheSystemsReason) {
  const KVT::Calib at = syntheticAT();
  writeInputAT(at);
  // Replaces the text from writeInputAT with images that can be decoded, so that the extraction
  // gets as far as writing its keypoints, which is where the full disk has to stop it.
  for (const auto& photo : at.photos)
    ASSERT_TRUE(KVT::saveImage(KVT::RgbImage(64, 48), block_ / photo.imagePath, 90));
  const fs::path keypoints = dir_ / "survey" / "Project files" / "keypoints";
  fs::create_directories(keypoints);
  // A trial mount with an action that does nothing. Where it is refused the test is skipped, so a
  // failure further down is not due to missing rights to mount.
  if (!lvx::testing::runOnFullDisk(keypoints, [] { return 0; }))
    GTEST_SKIP() << "no file system can be mounted here";
  // The keypoints folder a full one-page file system, in a mount namespace of the worker's own.
  const std::string fullDisk =
      "mount -t tmpfs -o size=4k tmpfs \"$0\" && head -c 4096 /dev/zero > \"$0/filler\" && "
      "exec \"$@\"";
  const std::vector<std::string> computeAll = {"Compute", "Compute", "Adjust", "Adjust",
                                               "Adjust",  "Keep",    "Compute"};
  // After sh -c and its script the next argument becomes $0, here the keypoints folder, and the
  // rest become $@, the worker with its options. The && chain starts the worker only once the
  // folder is mounted and filled. exec puts it in the shell's place, so the exit code is its own,
  // and the private propagation keeps the mount from the rest of the system.
  const WorkerRun result =
      lvx::testing::runWorker("/usr/bin/unshare",
                              {"--mount", "--propagation", "private", "sh", "-c", fullDisk,
                               keypoints.string(), LVXAT_PROGRAM, "--definition",
                               writeDefinition(definition("Arbitrary", computeAll)).string()},
                              work_, dir_ / "tmp.log", "full");
  EXPECT_EQ(result.exitCode, 1) << result.log;
  ASSERT_FALSE(result.messages.empty()) << result.log;
  EXPECT_EQ(statusOf(result.messages.back()), "Failed");
  EXPECT_EQ(messageOf(result.messages.back()),
            "Failed during keypoint extraction: No space left on device.");
  EXPECT_NE(result.log.find("No space left on device"), std::string::npos) << result.log;
}

TEST_F(LVXATTest, AdjustsGivenTiePointsAndRegistersToControlPoints) {
  const KVT::Calib truth = syntheticAT();
  KVT::Calib input = truth;
  // The input AT lives in a frame of its own: shifted and scaled, control points surveyed.
  for (auto& pose : input.poses) pose.transform.center = 0.5 * pose.transform.center;
  // Centres and tie points shrink about the same origin, so the points still project to the same
  // pixels and the block is consistent in itself. Just its scale is wrong against the control
  // points, and the registration has to undo the factor of 0.5.
  for (auto& point : input.tiePoints) point.position = 0.5 * point.position;
  writeInputAT(input);
  const std::vector<std::string> policies = {"Adjust", "Adjust", "Keep", "Keep",
                                             "Keep",   "Keep",   "Keep"};
  const fs::path definitionFile =
      writeDefinition(definition("RigidRegistrationFromControlPoints", policies));
  const WorkerRun result =
      run({"--definition", definitionFile.string(), "--keep_tmp_files"}, "synthetic");
  ASSERT_EQ(result.exitCode, 0) << result.log;
  std::vector<std::string> progress;
  for (const auto& m : result.messages) progress.push_back(m.get("Feedback.Progress", "-"));
  // With tie points and start poses given, the run goes straight from 0 to the adjustment at 75. A
  // run from scratch passes through 5, 25, 30 and 50 in between.
  EXPECT_EQ(progress, (std::vector<std::string>{"0", "75", "95", "-"}));
  EXPECT_EQ(result.messages[1].get("Feedback.NumberOfPhotos", 0), 10);
  const KVT::Feedback& last = result.messages.back();
  EXPECT_EQ(statusOf(last), "Completed");
  EXPECT_EQ(last.get("Feedback.NumberOfPhotos", 0), 10);
  EXPECT_EQ(last.get("Feedback.PositioningLevel", ""), "Absolute");
  EXPECT_NE(result.log.find("Keeping temporary files"), std::string::npos);
  for (const char* snapshot : {"AT1.bin", "AT6.bin", "AT7.bin"})
    EXPECT_TRUE(fs::exists(work_ / snapshot)) << snapshot;
  EXPECT_FALSE(fs::exists(work_ / "AT2.bin")) << "tie points were given";

  // The final result and the snapshot AT6.bin are loaded one after the other, because the control
  // points have to be absent from the snapshot and present again in the result.
  KVT::Calib output;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(output.load(block_ / "AT.bin", KVT::Calib::kAllSections, true));
  }
  EXPECT_EQ(output.controlPoints.size(), truth.controlPoints.size()) << "back after the tools";
  KVT::Calib snapshot;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(snapshot.load(work_ / "AT6.bin", KVT::Calib::kAllSections, true));
  }
  EXPECT_TRUE(snapshot.controlPoints.empty()) << "set aside while the tools run";
  // Compares by index, which relies on the output keeping the poses in the order of the input.
  // Without the registration the centres would stay near half their true coordinates.
  for (size_t i = 0; i < truth.poses.size(); ++i)
    EXPECT_LT(KVT::norm(output.poses[i].transform.center - truth.poses[i].transform.center), 0.25)
        << i;
  const std::string page = [&] {
    std::ifstream in(block_ / "ATReport.html");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  EXPECT_NE(page.find("- Positioning mode: Rigid registration from control points<br>"),
            std::string::npos);
  EXPECT_NE(page.find("Reprojection error per control point"), std::string::npos);
}

TEST_F(LVXATTest, RegistersToThePhotosGivenPositions) {
  const KVT::Calib truth = syntheticAT();
  KVT::Calib input = truth;  // the given positions (initial transforms) stay those of the truth
  for (auto& pose : input.poses) pose.transform.center = 0.5 * pose.transform.center;
  for (auto& point : input.tiePoints) point.position = 0.5 * point.position;
  // Nine of the ten photos are left to register with, and the report has to show nine rows.
  input.poses[0].initialTransform.center = {0, 0, 0};  // a photo without a given position
  writeInputAT(input);
  const std::vector<std::string> policies = {"Adjust", "Adjust", "Keep", "Keep",
                                             "Keep",   "Keep",   "Keep"};
  const WorkerRun result =
      run({"--definition",
           writeDefinition(definition("RigidRegistrationFromGPSTags", policies)).string()},
          "positions");
  ASSERT_EQ(result.exitCode, 0) << result.log;
  EXPECT_EQ(result.messages.back().get("Feedback.PositioningLevel", ""), "Absolute");
  KVT::Calib output;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(output.load(block_ / "AT.bin", KVT::Calib::kAllSections, true));
  }
  // Photo 0 is included: the registration found from the other nine has to bring it to its true
  // place as well.
  for (size_t i = 0; i < truth.poses.size(); ++i)
    EXPECT_LT(KVT::norm(output.poses[i].transform.center - truth.poses[i].transform.center), 0.25)
        << i;
  std::ifstream in(block_ / "ATReport.html");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The rows are counted from this heading on, so tables further up do not add to them.
  const size_t table = page.find("<br><u>Rigid registration error per photo:</u><br>");
  ASSERT_NE(table, std::string::npos);
  size_t rows = 0;
  // Continuing at at + 1 steps past the match just found. The count runs to the end of the page,
  // so it holds as long as no later table starts its rows the same way.
  for (size_t at = page.find("<tr><td", table); at != std::string::npos;
       at = page.find("<tr><td", at + 1))
    ++rows;
  EXPECT_EQ(rows, truth.photos.size() - 1) << "no row for the photo without a position";
}

TEST_F(LVXATTest, APhotoDeletedAfterSubmissionFailsBeforeAnyTool) {
  const KVT::Calib at = syntheticAT();
  writeInputAT(at);
  const fs::path gone = block_ / at.photos[3].imagePath;
  fs::remove(gone);
  // With Keep throughout there is nothing to estimate, and the definition itself is acceptable.
  // What remains to fail is the reading of the photos.
  const std::vector<std::string> policies = {"Keep", "Keep", "Keep", "Keep",
                                             "Keep", "Keep", "Keep"};
  const WorkerRun result =
      run({"--definition", writeDefinition(definition("Arbitrary", policies)).string()}, "deleted");
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(statusOf(result.messages[1]), "Failed");
  // In this failure the engine is told which file is concerned, unlike the general "Failed during
  // initialization." of the refused jobs.
  EXPECT_EQ(messageOf(result.messages[1]), "Failed to read image file '" + gone.string() + "'.");
  EXPECT_NE(result.log.find("Error: Failed to create hash for photo \"" + gone.string() + "\""),
            std::string::npos)
      << result.log;
  EXPECT_FALSE(fs::exists(block_ / "AT.bin"));
  EXPECT_FALSE(fs::exists(block_ / "ATReport.html"));
  EXPECT_FALSE(fs::exists(block_ / "ATReport.html.part"));
}

TEST_F(LVXATTest, ADamagedInputATFailsWithTheLoadersMessage) {
  // The file exists and can be opened, so it is the loader that refuses its content. This sets the
  // case apart from the missing AT0.bin, which gives "Cannot open".
  std::ofstream(block_ / "AT0.bin") << "KVTF damaged";
  const std::vector<std::string> policies = {"Keep", "Keep", "Keep", "Keep",
                                             "Keep", "Keep", "Keep"};
  const WorkerRun result =
      run({"--definition", writeDefinition(definition("Arbitrary", policies)).string()}, "damaged");
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(messageOf(result.messages[1]), "Failed during initialization.");
  EXPECT_NE(result.log.find("AT0.bin"), std::string::npos) << result.log;
  EXPECT_FALSE(fs::exists(block_ / "ATReport.html"));
  EXPECT_FALSE(fs::exists(block_ / "ATReport.html.part"));
}

// Photos of noise: nothing can be oriented, and the result of an earlier run stays as it was.
TEST_F(LVXATTest, NothingOrientedLeavesThePreviousResult) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 3;
  options.tiePoints = 50;
  // The size has to match the images written below. The principal point is the centre when pixels
  // are counted from 0: (640 - 1) / 2 = 319.5 and (480 - 1) / 2 = 239.5.
  options.intrinsics.width = 640;
  options.intrinsics.height = 480;
  options.intrinsics.focalLength = 600;
  options.intrinsics.principalPoint = {319.5, 239.5};
  KVT::Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  at.tiePoints.clear();
  at.pairs.clear();
  writeInputAT(at);
  // With a fixed seed mt19937 gives the same numbers everywhere, so the photos are the same in
  // each run.
  std::mt19937 random(7);
  std::vector<std::uint8_t> pixels(640 * 480 * 3);
  for (const auto& photo : at.photos) {
    // The generator runs on from photo to photo, so each gets noise of its own. Identical images
    // would match one another and might be oriented after all.
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(KVT::encodeRgbJpeg(pixels.data(), 640, 480, 640 * 3, 90, jpeg));
    // Replaces the text that writeInputAT left in this place.
    std::ofstream(block_ / photo.imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
  }
  std::ofstream(block_ / "AT.bin") << "previous AT";
  std::ofstream(block_ / "ATReport.html") << "previous report";
  const std::vector<std::string> policies = {"Adjust", "Adjust", "Keep",   "Keep",
                                             "Keep",   "Keep",   "Compute"};
  const WorkerRun result =
      run({"--definition", writeDefinition(definition("Arbitrary", policies)).string()}, "noise");
  EXPECT_NE(result.exitCode, 0);
  ASSERT_FALSE(result.messages.empty());
  const std::string message = messageOf(result.messages.back());
  EXPECT_EQ(statusOf(result.messages.back()), "Failed");
  // How far the worker gets depends on what it finds in the noise, so a failure within a stage and
  // a result without photos both pass. rfind with position 0 tries the beginning of the message
  // alone, which makes it a test for the prefix.
  EXPECT_TRUE(message.rfind("Failed during ", 0) == 0 ||
              message == "The aerotriangulation contains no photo.")
      << message;
  // A file that cannot be opened reads as an empty string, so a deleted result fails the
  // comparison just like an overwritten one.
  const auto content = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(content(block_ / "AT.bin"), "previous AT");
  EXPECT_EQ(content(block_ / "ATReport.html"), "previous report");
  EXPECT_FALSE(fs::exists(block_ / "ATReport.html.part"));
}

}  // namespace
