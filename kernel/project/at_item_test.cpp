/*
 * Tests the aerotriangulation item from its stored entry to the loading of a finished job's
 * result. Plain tests cover the mode texts, the block file entry and the choices proposed for an
 * input block. The job tests share a fixture with a project in a temporary folder, whose save
 * requests can be refused or followed by a hook that puts obstacles in the way. No real engine
 * runs: the tests claim the job from the queue, write feedback and a result themselves, and move
 * the job on. Job names change with the submission time, so tests that submit twice wait a little
 * over a second in between.
 */
#include "kernel/project/at_item.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include "core/property_tree.h"
#include "data/calib.h"
#include "jobs/job.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/file_status.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "testing/capture.h"
#include "testing/full_disk.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::addPhotogroup;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using namespace MasterKernel;

// Each text is read, and the mode it gave is written again. The two texts differ for
// RigidRegistrationFromGPSTags, which is read as the image position mode and written under that
// mode's name, and for texts that are not known, which end as Arbitrary. The lower-case entry
// shows that case matters.
TEST(ATItem, PositioningModeTexts) {
  struct Case {
    const char* read;
    PositioningMode mode;
    bool known;
    const char* written;
  };
  const Case cases[] = {
      {"Arbitrary", PositioningMode::Arbitrary, true, "Arbitrary"},
      {"AutomaticVertical", PositioningMode::AutomaticVertical, true, "AutomaticVertical"},
      {"RigidRegistrationFromGPSTags", PositioningMode::RigidRegistrationFromImagePositions, true,
       "RigidRegistrationFromImagePositions"},
      {"RigidRegistrationFromControlPoints", PositioningMode::RigidRegistrationFromControlPoints,
       true, "RigidRegistrationFromControlPoints"},
      {"AdjustmentFromControlPoints", PositioningMode::AdjustmentFromControlPoints, true,
       "AdjustmentFromControlPoints"},
      {"automaticvertical", PositioningMode::Arbitrary, false, "Arbitrary"},
      {"", PositioningMode::Arbitrary, false, "Arbitrary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // Starts as the opposite of what is expected, so a call that leaves the flag unset fails the
    // check below.
    bool known = !c.known;
    const PositioningMode mode = AT::positioningModeFromString(c.read, &known);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(AT::positioningModeToString(mode), c.written);
  }
  // 7 matches no entry of the text table, so this reaches the fallback after the loop.
  EXPECT_EQ(AT::positioningModeToString(static_cast<PositioningMode>(7)), "Arbitrary");
}

// Wraps the fragment in one AT root, since XML needs a single root element, and returns a copy of
// that node, which outlives the local tree.
KVT::ptree entry(const std::string& xml) {
  KVT::ptree tree;
  std::istringstream in("<AT>" + xml + "</AT>");
  KVT::readPropertyTreeXml(in, tree);
  return tree.get_child("AT");
}

TEST(ATItem, BlockFileEntry) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "P.lvp");
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  // The job file name is the one the item should hold after reading; an empty one means that the
  // entry's job was refused or not found.
  struct Case {
    const char* name;
    const char* version;
    std::string xml;
    PositioningMode mode;
    const char* jobFileName;
    JobStatus status;
  };
  // The version alone decides which job keys count: 1.1 ignores the Job group, 1.2 ignores
  // JobQueuePath and JobName, and "x" reads as 0 and so takes the older keys. Of the two refused
  // names, "../../x" fails at its start, while "job_/../x.xml" has the right start and end and
  // fails on the separators alone.
  const Case cases[] = {
      {"current keys", "1.2",
       "<InputBlockId>Block_7</InputBlockId><PositioningMode>RigidRegistrationFromGPSTags"
       "</PositioningMode><Job><Status>Completed</Status><QueuePath>/q</QueuePath><FileName>"
       "job_1_P_Block_1_AT.xml</FileName></Job><ComponentMask>2</ComponentMask>",
       PositioningMode::RigidRegistrationFromImagePositions, "job_1_P_Block_1_AT.xml",
       JobStatus::Completed},
      {"older keys", "1.1",
       "<PositioningMode>Arbitrary</PositioningMode><JobQueuePath>/q</JobQueuePath><JobName>"
       "job_2.xml</JobName><JobStatus>Completed</JobStatus>",
       PositioningMode::Arbitrary, "job_2.xml", JobStatus::Completed},
      {"current keys in an older file", "1.1",
       "<Job><QueuePath>/q</QueuePath><FileName>job_3.xml</FileName></Job>",
       PositioningMode::Arbitrary, "", JobStatus::Unknown},
      {"older keys in a current file", "1.2",
       "<JobQueuePath>/q</JobQueuePath><JobName>job_4.xml</JobName>", PositioningMode::Arbitrary,
       "", JobStatus::Unknown},
      {"a name that leaves the queue", "1.2",
       "<Job><QueuePath>/q</QueuePath><FileName>../../x</FileName></Job>",
       PositioningMode::Arbitrary, "", JobStatus::Unknown},
      {"a folder in the name", "1.2",
       "<Job><QueuePath>/q</QueuePath><FileName>job_/../x.xml</FileName></Job>",
       PositioningMode::Arbitrary, "", JobStatus::Unknown},
      {"unknown version text", "x", "<JobQueuePath>/q</JobQueuePath><JobName>job_5.xml</JobName>",
       PositioningMode::Arbitrary, "job_5.xml", JobStatus::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AT at(&block, "");
    KVT::ReadingContext context;
    context.version = c.version;
    EXPECT_TRUE(at.readTree(entry(c.xml), context));
    EXPECT_FALSE(context.failed());
    EXPECT_EQ(at.positioningMode, c.mode);
    EXPECT_EQ(at.jobFileName(), c.jobFileName);
    // The queue path must go together with a refused name, even though the entry gives "/q" in
    // each case.
    EXPECT_EQ(at.jobQueuePath().empty(), std::string(c.jobFileName).empty());
    EXPECT_EQ(at.jobState().status, c.status);
    // Without a job name cancelJob stops at its first check; with one, the queue holds no such job
    // to move.
    EXPECT_FALSE(at.cancelJob());
  }
  // A mask that is no integer fails the block's read.
  AT bad(&block, "");
  // A fresh context, because failures collect in it. The result of readTree is not looked at: it
  // is true here too, and the context alone tells of the bad number.
  KVT::ReadingContext context;
  context.version = "1.2";
  bad.readTree(entry("<ComponentMask>two</ComponentMask>"), context);
  EXPECT_TRUE(context.failed());

  // Written back: only Completed is stored; the old mode name is written anew.
  AT at(&block, "Block_7");
  KVT::ReadingContext reading;
  reading.version = "1.2";
  at.readTree(entry(cases[0].xml), reading);
  KVT::ptree written;
  KVT::WritingContext writing;
  at.writeTree(written, writing);
  EXPECT_EQ(written.get("PositioningMode", ""), "RigidRegistrationFromImagePositions");
  EXPECT_EQ(written.get("Job.Status", ""), "Completed");
  EXPECT_EQ(written.get("Job.FileName", ""), "job_1_P_Block_1_AT.xml");
  EXPECT_EQ(written.get("ComponentMask", ""), "2");
  EXPECT_TRUE(written.get_child_optional("Settings"));
  // A running job keeps its name and queue in the entry but loses its status, so that the next
  // reader starts from Unknown and looks the job up.
  at.d().setJobStatus(JobStatus::Running);
  KVT::ptree running;
  at.writeTree(running, writing);
  EXPECT_FALSE(running.get_child_optional("Job.Status"));
  EXPECT_EQ(running.get("Job.QueuePath", "-"), "/q");
}

// Photos 1..n of one photogroup; the first `centered` get a centre, the first `posed` a rotation
// too.
void addPhotos(Block& block, int count, int centered, int posed) {
  // Callers keep posed no larger than centered, since a pose is complete only with both a centre
  // and a rotation. With 4, 4 and 3, all four photos have centres and three are fully posed, which
  // is the case of one photo without rotation.
  std::vector<std::int32_t> ids;
  for (int i = 1; i <= count; ++i) ids.push_back(i);
  Photogroup* group = addPhotogroup(block, 1, ImageSize{400, 300}, 500.0, ids);
  for (int i = 0; i < count; ++i) {
    Photo& photo = *group->photos()[i];
    if (i < centered) photo.poseCenter = KVT::Vec3{double(i), 0, 100};
    if (i < posed) photo.poseRotation = KVT::Matrix_3::identity();
  }
}

// Checks which mode, policies and choices an AT block gets from its input block. The mode depends
// on control points, centres and level, the pose policies on whether every photo has a pose; the
// last case separates the two, as its four centres give a registration while its missing rotation
// rules out the adjustment.
TEST(ATItem, ProposedChoicesFollowTheInputBlock) {
  struct Case {
    const char* name;
    int photos, centered, posed, controlPoints;
    PositioningLevel level;
    PositioningMode mode;
    bool adjustPoses;
  };
  // Two and three centres lie on either side of the limit for a registration to image positions.
  // The case with control points also has four centres, which shows that control points go first.
  const Case cases[] = {
      {"two centres", 4, 2, 0, 0, PositioningLevel::Relative, PositioningMode::AutomaticVertical,
       false},
      {"three centres", 4, 3, 0, 0, PositioningLevel::Relative,
       PositioningMode::RigidRegistrationFromImagePositions, false},
      {"control points", 4, 4, 4, 3, PositioningLevel::Relative,
       PositioningMode::AdjustmentFromControlPoints, true},
      {"one centre, georeferenced", 4, 1, 0, 0, PositioningLevel::Georeferenced,
       PositioningMode::Arbitrary, false},
      {"absolute", 4, 0, 0, 0, PositioningLevel::Absolute, PositioningMode::Arbitrary, false},
      {"one photo without rotation", 4, 4, 3, 0, PositioningLevel::Relative,
       PositioningMode::RigidRegistrationFromImagePositions, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    Block& input = *project.addBlock(std::make_unique<Block>(&project, ""));
    addPhotos(input, c.photos, c.centered, c.posed);
    input.setPositioningLevel(c.level);
    for (int p = 0; p < c.controlPoints; ++p) {
      ControlPoint point;
      point.name = "P" + std::to_string(p);
      // Each point is measured in photos 1 and 2, so that the three of them count as enough
      // measured points for an adjustment.
      point.measurements = {{1, {10, 20}}, {2, {30, 40}}};
      input.controlPoints().points.push_back(point);
    }
    Block& result = *project.addBlock(std::make_unique<Block>(&project, ""));
    // The clone creates the AT item that is checked below, with the input block's id in it.
    ASSERT_TRUE(result.clone(Block::CloneMode::ATResult, &input));
    const AT& at = *result.at();
    EXPECT_EQ(at.positioningMode, c.mode);
    const auto policy = [&](EstimatedParameter p) { return at.settings.policy(p).policy; };
    const EstimationPolicy expected =
        c.adjustPoses ? EstimationPolicy::Adjust : EstimationPolicy::Compute;
    EXPECT_EQ(policy(EstimatedParameter::PhotoRotations), expected);
    EXPECT_EQ(policy(EstimatedParameter::PhotoCenters), expected);
    EXPECT_EQ(at.allowedPolicies(EstimatedParameter::PhotoRotations), c.adjustPoses ? 11 : 1);
    EXPECT_EQ(at.allowedPolicies(EstimatedParameter::PhotoCenters), c.adjustPoses ? 15 : 1);
    EXPECT_EQ(at.allowedPolicies(EstimatedParameter::RadialDistortion), 10);
    EXPECT_EQ(at.allowedPolicies(EstimatedParameter::TiePoints), 1) << "no tie points";
  }
  // Without an input block nothing is offered.
  Project project;
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  // No block has this id, so the constructor finds nothing to derive a mode from and
  // AutomaticVertical stays.
  AT orphan(&block, "Block_9");
  EXPECT_EQ(orphan.inputBlock(), nullptr);
  EXPECT_EQ(orphan.allowedPolicies(EstimatedParameter::FocalLength), 0);
  EXPECT_EQ(orphan.positioningMode, PositioningMode::AutomaticVertical);
}

// A project on disk whose saves the test allows or refuses, with an input block of photos with
// poses and its AT block. `duringSave` runs inside a save request once the project is saved.
class ATJobTest : public ::testing::Test {
 public:
  // The callbacks are global to the process, so they are copied before being replaced. The input
  // block gets five photos with full poses, which makes image positions the proposed mode and
  // Adjust the policy for the poses; the submission test relies on both.
  ATJobTest() : saved_(KernelCallbacks::instance()) {
    KernelCallbacks::instance().saveRequestFunction = &ATJobTest::save;
    KernelCallbacks::instance().saveRequestUser = this;
    project_.setFilePath(dir_ / "P.lvp");
    input_ = project_.addBlock(std::make_unique<Block>(&project_, ""));
    input_->setName("Input");
    addPhotos(*input_, 5, 5, 5);
    block_ = project_.addBlock(std::make_unique<Block>(&project_, ""));
    block_->clone(Block::CloneMode::ATResult, input_);
  }
  // Put back because the installed callback holds a pointer to this fixture, which would dangle in
  // the next test.
  ~ATJobTest() override { KernelCallbacks::instance() = saved_; }

  // The program's save request: a failed save is told, as the program shows it.
  static bool save(void* user) {
    // The callback is a plain function with a user pointer, so the fixture comes in through that
    // pointer.
    auto* self = static_cast<ATJobTest*>(user);
    // A refusal returns before anything is written, so the project on disk keeps its earlier
    // content.
    if (!self->allowSave_) return false;
    const MasterKernel::FileStatus status = self->project_.save();
    if (!status.ok()) {
      std::cerr << "Error: " << MasterKernel::openStatusText(status) << std::endl;
      return false;
    }
    // Runs after the project is written and before the submission learns of it, which is the
    // moment to put an obstacle in the way of the files that follow.
    if (self->duringSave_) self->duringSave_(*self);
    return true;
  }
  // Fetched anew at each call, because some tests replace the block's item with emplace; do not
  // keep the reference across that.
  AT& at() { return *block_->at(); }
  fs::path queue() const { return dir_ / "queue"; }
  // Regular files in the block folder, besides the block file and its backup.
  std::vector<std::string> blockFiles() const {
    // A missing folder sets the error code and gives an empty list, so tests can ask before
    // anything was written. The names are sorted because a directory is read in no fixed order and
    // the tests compare whole lists.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(block_->directory(), ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.rfind(block_->id() + ".bin", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<fs::path> pendingJobs() const {
    // Looks only in the High folder of the pending jobs, where submissions put theirs. A queue
    // that does not exist yet gives an empty list.
    std::vector<fs::path> jobs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(queue() / "Pending/High", ec))
      if (e.is_regular_file()) jobs.push_back(e.path());
    return jobs;
  }

  // Declared first because the members below build their paths from it; being destroyed last, the
  // folder also outlives the project that uses it.
  TempDir dir_;
  // The project takes the local queue of this temporary folder at construction.
  lvx::testing::ScopedVariable temp_{"TEMP", (dir_ / "temp").c_str()};
  KernelCallbacks saved_;
  Project project_;
  Block* input_ = nullptr;
  Block* block_ = nullptr;
  bool allowSave_ = true;
  // Empty when a test needs no hook; the save then just writes the project.
  std::function<void(ATJobTest&)> duringSave_;
};

// Follows one job through its whole life: submission, the files and their order, a running report
// read by updateStatus, then completion seen through the status monitor and the result loaded into
// the block.
TEST_F(ATJobTest, SubmissionWritesItsFilesAndTheEngineSideCompletesTheJob) {
  ASSERT_EQ(at().submitNew(queue()), 0);
  EXPECT_EQ(at().jobState().status, JobStatus::Pending);
  const auto jobs = pendingJobs();
  ASSERT_EQ(jobs.size(), 1u);
  const std::string name = jobs[0].filename().string();
  EXPECT_EQ(name, at().jobFileName());
  EXPECT_EQ(name.rfind("job_", 0), 0u);
  // The name carries the project's name P, the block's id Block_2 and the item AT after the part
  // that tells jobs apart.
  EXPECT_NE(name.find("_P_Block_2_AT.xml"), std::string::npos) << name;
  const std::string stem = fs::path(name).stem().string();
  EXPECT_EQ(blockFiles(), (std::vector<std::string>{"AT0.bin", "definition_" + stem + ".bin",
                                                    "feedback_" + stem + ".xml"}));
  // Files come in order: the input data set, the feedback, the definition, the job file.
  const auto written = [&](const fs::path& p) { return fs::last_write_time(p); };
  // Equal times are accepted, since files written in quick succession can get the same time stamp.
  // The job file comes last, so an engine that finds it also finds the files it needs.
  EXPECT_LE(written(at().inputDataFilePath()), written(at().d().feedbackFilePath()));
  EXPECT_LE(written(at().d().feedbackFilePath()), written(at().d().definitionFilePath()));
  EXPECT_LE(written(at().d().definitionFilePath()), written(jobs[0]));
  std::array<std::uint64_t, 6> counts{};
  ASSERT_TRUE(KVT::Calib().loadCalibInfos(at().inputDataFilePath(), counts));
  EXPECT_EQ(counts[2], 5u) << "photos";
  JobFeedback initial;
  ASSERT_TRUE(initial.read(at().d().feedbackFilePath()));
  // The feedback file exists before any engine has seen the job, and its first status reads as
  // NotSubmitted although the item itself says Pending.
  EXPECT_EQ(initial.status, JobStatus::NotSubmitted) << "Unprocessed";

  KVT::ptree definition;
  ASSERT_TRUE(KVT::loadPropertyTree(definition, at().d().definitionFilePath(), true));
  EXPECT_EQ(definition.get("JobDefinition.<xmlattr>.Version", ""), "1.0");
  const KVT::ptree& element = definition.get_child("JobDefinition.Project.Block");
  EXPECT_EQ(element.get("Id", ""), "Block_2");
  EXPECT_TRUE(element.get_child_optional("Type"));
  EXPECT_FALSE(element.get_child_optional("PhotoDownsamplingRate"));
  EXPECT_EQ(element.get("AT.PositioningMode", ""), "RigidRegistrationFromImagePositions");
  EXPECT_EQ(element.get_child("AT.Settings").size(), 11u) << "no ATParams";
  EXPECT_EQ(element.get("AT.Settings.RotationPolicy", ""), "Adjust") << "all photos posed";
  EXPECT_EQ(element.get("AT.Job.Type", ""), "AT");
  EXPECT_EQ(element.get("AT.Job.ProjectPath", ""), (dir_ / "P.lvp").string());
  EXPECT_EQ(element.get("AT.Job.ItemPath", ""), "Block_2");

  // A stand-in engine claims the job, reports, writes the AT result and completes the job.
  auto claimed = KVT::takeNextJob(queue(), {"AT"});
  // Claims the job as an engine for AT jobs would; the claimed job also tells where its feedback
  // is expected.
  ASSERT_TRUE(claimed);
  KVT::Feedback running;
  KVT::setFeedbackRunning(running, 40, "Matching");
  running.put("Feedback.NumberOfPhotos", 5);
  ASSERT_TRUE(
      KVT::savePropertyTreeLocked(running, *claimed->first.feedbackFilePath(), KVT::kFileTimeout));
  // The direct refresh, without the monitor. The values checked next come from the feedback just
  // written: 40 percent, 5 photos and the message.
  at().updateStatus();
  EXPECT_EQ(at().jobState().status, JobStatus::Running);
  EXPECT_EQ(at().progress(), 40);
  EXPECT_EQ(at().photoCount(), 5);
  EXPECT_EQ(at().jobMessage(), "Matching");

  KVT::Calib result;
  // The block's own data, with all its poses, stands in for a computed result. It must be saved
  // before the rotations are removed below, or there would be no poses to load.
  ASSERT_TRUE(block_->atData(result, false));
  ASSERT_TRUE(result.save(block_->atFilePath(), KVT::Calib::kAllSections));
  for (const auto& group : block_->photogroups().list())
    for (const auto& photo : group->photos()) photo->poseRotation.reset();
  // Makes sure that the poses found at the end can come only from the result.
  ASSERT_EQ(block_->photogroups().numPhotosWithPose(), 0u);
  KVT::Feedback completed;
  KVT::setFeedbackCompleted(completed);
  completed.put("Feedback.NumberOfPhotos", 5);
  completed.put("Feedback.PositioningLevel", "Relative");
  // The feedback is written before the job moves to the completed ones, so whoever sees the job
  // completed also finds its positioning level.
  ASSERT_TRUE(KVT::savePropertyTreeLocked(completed, *claimed->first.feedbackFilePath(),
                                          KVT::kFileTimeout));
  ASSERT_TRUE(KVT::moveJobToCompleted(queue(), claimed->first));

  // Through the status monitor's thread and syncStatus.
  auto& monitor = MasterStatusMonitor::instance();
  // From here on the monitor watches the job on its own thread, while the result is loaded by
  // syncStatus on this one.
  monitor.addBlock(block_);
  // The loop ends as soon as the status is Completed; the limit only keeps a job that is never
  // seen as finished from hanging the test.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (at().jobState().status != JobStatus::Completed && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    at().syncStatus();
  }
  // Taken out before the fixture destroys the block, which the monitor would otherwise go on
  // watching.
  monitor.removeItem(block_);
  EXPECT_EQ(at().jobState().status, JobStatus::Completed);
  EXPECT_EQ(at().progress(), 100);
  EXPECT_EQ(block_->photogroups().numPhotosWithPoseInComponent(1), 5u) << "the result is loaded";
  EXPECT_EQ(block_->positioningLevel(), PositioningLevel::Relative);
  EXPECT_FALSE(at().clearJob()) << "a completed job stays";
}

// The level a finished AT leaves on its block: a registration keeps the frame it registered to,
// so positions or control points on the globe give a georeferenced block and local ones an
// absolute one.
TEST_F(ATJobTest, TheLoadedResultTakesTheFrameOfWhatItWasRegisteredTo) {
  // The earlier level and the mode are set by hand for each case, so no job is needed.
  struct Case {
    const char* name;
    PositioningLevel before;
    PositioningMode mode;
    const char* controlPointSystem;  // none when empty
    int reported;                    // 1 "Absolute", 2 "Relative", 3 "Unchanged"
    PositioningLevel after;
  };
  const PositioningLevel geo = PositioningLevel::Georeferenced, abs = PositioningLevel::Absolute,
                         rel = PositioningLevel::Relative;
  const PositioningMode gps = PositioningMode::RigidRegistrationFromImagePositions,
                        points = PositioningMode::AdjustmentFromControlPoints,
                        vertical = PositioningMode::AutomaticVertical;
  ASSERT_TRUE(project_.save().ok());  // results are read only for a project on disk
  for (const Case& c : {
           Case{"photo positions on the globe", geo, gps, "", 1, geo},
           Case{"photo positions in a local frame", rel, gps, "", 1, abs},
           Case{"an absolute block registered again", abs, gps, "", 1, abs},
           Case{"control points on the globe", rel, points, "EPSG:4326", 1, geo},
           Case{"local control points", geo, points, "Local:1", 1, abs},
           Case{"rigid on control points on the globe", rel,
                PositioningMode::RigidRegistrationFromControlPoints, "EPSG:32631", 1, geo},
           Case{"relative", geo, vertical, "", 2, rel},
           Case{"unchanged", geo, PositioningMode::Arbitrary, "", 3, geo},
       }) {
    SCOPED_TRACE(c.name);
    block_->setPositioningLevel(c.before);
    // The same block serves all cases, so the points of the previous one must go first.
    block_->controlPoints().points.clear();
    if (*c.controlPointSystem) {
      ControlPoint point;
      // The system is all that matters about this point; it has no name, position or measurements.
      // EPSG:4326 and EPSG:32631 are expected to count as georeferenced, Local:1 is not.
      point.srsId = project_.spatialReferenceSystems().findOrAdd(c.controlPointSystem, "");
      block_->controlPoints().points = {point};
    }
    at().positioningMode = c.mode;
    KVT::Calib result;
    ASSERT_TRUE(block_->atData(result, false));
    // loadResult reads the block's AT file, so one has to be there before each call.
    ASSERT_TRUE(result.save(block_->atFilePath(), KVT::Calib::kAllSections));
    // Set directly in the item's state, where a refresh would have put it from the feedback file.
    at().d().jobState.feedback.positioningLevel = c.reported;
    ASSERT_TRUE(at().d().loadResult());
    EXPECT_EQ(block_->positioningLevel(), c.after);
    EXPECT_EQ(block_->isGeoreferenced(), c.after == geo);
  }
}

// Each step's failure, injected while the block file records the job: the job is undone and the
// files already written are those the step leaves.
TEST_F(ATJobTest, AFailureAtEachStepUndoesTheJob) {
  // The obstacle is asked for only once the job is recorded or about to be, because the feedback,
  // definition and job file paths depend on a name the submission chooses.
  struct Case {
    const char* name;
    std::function<fs::path(ATJobTest&)> obstacle;  // a folder where the step writes a file
    bool inputWritten;
    // Without a block folder the block file cannot record the job: it is never submitted.
    JobStatus status = JobStatus::Unknown;
  };
  const Case cases[] = {
      {"block folder",
       [](ATJobTest& t) {
         // The folder is moved away and a plain file takes its place, so nothing can be written
         // below that path. An empty path is returned because the block folder itself is the
         // obstacle.
         fs::rename(t.block_->directory(), t.dir_ / "moved");
         writeFile(t.block_->directory(), "");
         return fs::path();
       },
       false, JobStatus::NotSubmitted},
      {"AT0.bin", [](ATJobTest& t) { return t.at().inputDataFilePath(); }, false},
      {"feedback", [](ATJobTest& t) { return t.at().d().feedbackFilePath(); }, true},
      {"definition", [](ATJobTest& t) { return t.at().d().definitionFilePath(); }, true},
      {"job file", [](ATJobTest& t) { return t.queue() / "Pending/High" / t.at().jobFileName(); },
       true},
  };
  lvx::testing::Quiet quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left: the moved folder, the queue, the file or folder at the
    // block's path, and the item with its job. The new item starts with the status Unknown, which
    // most cases expect to see again at the end.
    fs::remove_all(dir_ / "moved");
    fs::remove_all(queue());
    if (fs::is_regular_file(block_->directory())) fs::remove(block_->directory());
    fs::remove_all(block_->directory());
    block_->at().emplace(block_, input_->id());
    fs::path obstacle;
    duringSave_ = [&](ATJobTest& t) {
      t.duringSave_ = nullptr;  // the undo's own save request passes
      obstacle = c.obstacle(t);
      // A folder with something in it cannot be replaced by a file, nor removed by a plain remove,
      // so the write at that path fails.
      if (!obstacle.empty()) fs::create_directories(obstacle / "x");
    };
    std::string why;
    EXPECT_EQ(at().submitNew(queue(), &why), 1);
    // A save that cannot record the job refuses it; a job file that cannot be written is named.
    const std::string expected =
        c.status == JobStatus::NotSubmitted
            ? "The project could not be saved, so it would not know the job."
            : "Cannot write \"" + (obstacle.empty() ? block_->directory() : obstacle).string() +
                  "\": ";
    // Only the start is compared, because the reason that follows the colon comes from the system.
    EXPECT_EQ(why.rfind(expected, 0), 0u) << why;
    EXPECT_TRUE(at().jobFileName().empty());
    EXPECT_TRUE(at().jobQueuePath().empty());
    EXPECT_EQ(at().jobState().status, c.status);
    EXPECT_TRUE(pendingJobs().empty());
    const auto files = blockFiles();
    // Folders are not listed, so the obstacle itself does not show. AT0.bin may stay once written,
    // while a feedback or definition file written before the failing step must be gone.
    EXPECT_EQ(files,
              c.inputWritten ? std::vector<std::string>{"AT0.bin"} : std::vector<std::string>{});
  }
  quiet.finish();
}

TEST_F(ATJobTest, AFullDiskNamesTheFileAndTheReason) {
  // The folder must exist before a full file system can take its place.
  fs::create_directories(block_->directory());
  // Lies outside the folder that is full, so the captured messages can still be written.
  const fs::path err = dir_ / "err.txt";
  const auto outcome = lvx::testing::runOnFullDisk(block_->directory(), [&] {
    const auto printed = lvx::testing::capture([&] { return at().submitNew(queue()) == 0; });
    writeFile(err, printed.err);
    // 1 stands for a submission that went through, so the check below expects 0.
    return printed.ok ? 1 : 0;
  });
  // No outcome means the full disk could not be set up, which says nothing about the submission,
  // so the test is skipped.
  if (!outcome) GTEST_SKIP() << "no file system can be mounted here";
  EXPECT_EQ(*outcome, 0) << "the submission failed";
  // Which of the block's and the job's files meets the full disk first depends on their sizes.
  const std::regex line("Error: (Cannot write|Failed to write block file) \"" +
                        block_->directory().string() + "/[^\"]+\": No space left on device\n");
  // The message must name a file in the block's folder and end with the system's reason; which of
  // the two wordings appears is left open.
  EXPECT_TRUE(std::regex_search(readFile(err), line)) << readFile(err);
}

// Goes through the refusals in the order in which a submission meets them: a project without a
// file, a save that cannot record the job, and then a queue or an input block that cannot be used.
TEST_F(ATJobTest, RefusedSavesAndBadQueues) {
  lvx::testing::Quiet quiet;
  std::string why;
  // A project that has no file yet must be saved first: refused, nothing changes.
  allowSave_ = false;
  EXPECT_EQ(at().submitNew(queue(), &why), 1);
  EXPECT_EQ(why, "The project must be saved before its jobs are submitted, and it was not.");
  EXPECT_TRUE(at().jobFileName().empty());
  // Unknown shows that the refusal came before a job was registered.
  EXPECT_EQ(at().jobState().status, JobStatus::Unknown);
  // The save that records the job refused: no job, NotSubmitted.
  allowSave_ = true;
  ASSERT_TRUE(project_.save().ok());
  // Tells the project that it has its file, so the next refusal hits the save that records the job
  // and not the one asked for beforehand.
  project_.setHasFile(true);
  allowSave_ = false;
  EXPECT_EQ(at().submitNew(queue(), &why), 1);
  EXPECT_EQ(why, "The project could not be saved, so it would not know the job.");
  EXPECT_TRUE(at().jobFileName().empty());
  // Unlike the first refusal, this one comes after the job was registered and undone, which the
  // status shows.
  EXPECT_EQ(at().jobState().status, JobStatus::NotSubmitted);
  EXPECT_TRUE(pendingJobs().empty());
  EXPECT_TRUE(blockFiles().empty());
  allowSave_ = true;

  // A plain file at the queue's path, so its folders cannot be created.
  writeFile(dir_ / "file", "");
  EXPECT_EQ(at().submitNew(dir_ / "file", &why), 1) << "a queue path naming a file";
  EXPECT_EQ(why, "The job queue \"" + (dir_ / "file").string() +
                     "\" cannot be created: Not a directory.");
  EXPECT_TRUE(blockFiles().empty());
  // A separate item on the same block, so that the block's own item keeps its valid input id.
  AT missing(block_, "Block_9");
  EXPECT_EQ(missing.submitNew(queue(), &why), 1) << "no input block";
  EXPECT_EQ(why, "The input block \"Block_9\" of the aerotriangulation is not in the project.");
  AT unnamed(block_, "");
  EXPECT_EQ(unnamed.submitNew(queue(), &why), 1);
  EXPECT_EQ(why, "The aerotriangulation names no input block.");
  // Neither refusal got as far as writing the input data set.
  EXPECT_FALSE(fs::exists(block_->directory() / "AT0.bin"));
  quiet.finish();
}

// An input block that cannot be submitted is refused with what it lacks and how to give it.
TEST_F(ATJobTest, ARefusedInputBlockSaysWhatItLacks) {
  // Each case starts from a block that could be submitted, and the change takes one thing away.
  struct Case {
    const char* name;
    std::function<void(Block&)> change;
    std::string why;
  };
  // Leaves a focal length of 18 but neither a sensor size nor a focal length in pixels, so the
  // message names the sensor size alone.
  const auto unknownCamera = [](Photogroup& group) {
    group.focalLengthPixel.reset();
    group.exifSummary.make = "Acme";
    group.exifSummary.model = "Shooter X1";
    group.focalLength = 18;
  };
  const std::string advice =
      "\nEnter the missing values in the photogroup's properties on the 'Photos' tab: the focal "
      "length and the sensor size (the sensor's largest dimension), in millimetres.";
  const Case cases[] = {
      {"no name", [](Block& b) { b.setName(""); },
       "The block has no name: give it one in its properties."},
      {"two photos",
       [](Block& b) {
         Photogroup& group = *b.photogroups().list().front();
         // Three of the five photos go, which leaves two, one below the minimum.
         std::set<const Photo*> three{group.photos()[0].get(), group.photos()[1].get(),
                                      group.photos()[2].get()};
         group.removePhotos(three);
       },
       "Block \"Input\" has 2 photo(s); an aerotriangulation needs at least 3. Add photos on the "
       "'Photos' tab."},
      {"an unknown camera", [&](Block& b) { unknownCamera(*b.photogroups().list().front()); },
       "Photogroup 1 lacks a sensor size: the camera database does not know \"Acme Shooter X1\" "
       "and its photos give no focal-plane resolution." +
           advice},
      {"a sensor without focal length",
       [](Block& b) {
         Photogroup& group = *b.photogroups().list().front();
         group.focalLengthPixel.reset();
         group.sensorSize = 23.5;
       },
       "Photogroup 1 lacks a focal length: its photos give no focal length and no 35 mm "
       "equivalent." +
           advice},
      {"unreadable photos",
       [](Block& b) {
         Photogroup& group = *b.photogroups().list().front();
         group.focalLengthPixel.reset();
         group.imageDimensions.reset();
       },
       "Photogroup 1 has no image size: its photos cannot be read." + advice +
           " Replace or remove the photos that cannot be read there."},
      {"five incomplete photogroups, three named",
       [&](Block& b) {
         // Splits the one photogroup into five with one photo each. The message names three of
         // them and counts the rest, 5 - 3 = 2. The names follow the photo ids, which makes the
         // expected text predictable.
         std::vector<Photogroup*> all{b.photogroups().list().front().get()};
         b.photogroups().ungroup(all);
         for (const auto& group : b.photogroups().list()) {
           unknownCamera(*group);
           group->name = "Cam " + std::to_string(group->photos().front()->id);
         }
       },
       "Cam 1 lacks a sensor size: the camera database does not know \"Acme Shooter X1\" and its "
       "photos give no focal-plane resolution.\nCam 2 lacks a sensor size: the camera database "
       "does not know \"Acme Shooter X1\" and its photos give no focal-plane resolution.\nCam 3 "
       "lacks a sensor size: the camera database does not know \"Acme Shooter X1\" and its photos "
       "give no focal-plane resolution.\n2 other photogroup(s) lack them too." +
           advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new input block for each case, so that one case's change does not reach the next.
    Block& input = *project_.addBlock(std::make_unique<Block>(&project_, ""));
    input.setName("Input");
    addPhotos(input, 5, 0, 0);
    c.change(input);
    // The item has the fixture's block but this case's input, so the block's own item takes no
    // part.
    AT item(block_, input.id());
    std::string why;
    EXPECT_EQ(item.submitNew(queue(), &why), 1);
    EXPECT_EQ(why, c.why);
    // Three ways of asking must agree: the submission's reason, the block's yes or no, and the
    // block's own refusal text, which an interface can show before anything is submitted.
    EXPECT_EQ(why.empty(), input.canSubmitAT());
    EXPECT_EQ(input.atSubmissionRefusal(), why);
    EXPECT_TRUE(pendingJobs().empty());
  }
}

TEST_F(ATJobTest, WithoutAQueueDirectoryTheProjectsQueueIsUsed) {
  // This is the queue below the temporary TEMP folder that the fixture sets before it creates the
  // project, so the job does not land in a user's own queue.
  JobQueue* local = JobQueueManager::instance().localJobQueue();
  ASSERT_NE(local, nullptr);
  ASSERT_EQ(project_.jobQueuePath(), local->directory());
  ASSERT_EQ(at().submitNew({}), 0);
  EXPECT_EQ(at().jobQueuePath(), local->directory());
  EXPECT_TRUE(fs::exists(local->directory() / "Pending/High" / at().jobFileName()));

  // A new item without a job, so the second submission is again a first one; the earlier job stays
  // in the local queue.
  block_->at().emplace(block_, input_->id());
  project_.setJobQueuePath(queue());
  std::this_thread::sleep_for(1100ms);  // the next job gets a name of its own
  ASSERT_EQ(at().submitNew({}), 0);
  EXPECT_EQ(at().jobQueuePath(), queue());
  // Exactly one, since the first job went to the other queue.
  EXPECT_EQ(pendingJobs().size(), 1u);
}

// Removing a block whose AT job waits or runs cancels the job first; a job that cannot be
// cancelled keeps the block.
TEST_F(ATJobTest, RemovingABlockCancelsItsActiveJob) {
  ASSERT_EQ(at().submitNew(queue()), 0);
  const std::string name = at().jobFileName();
  const std::string id = block_->id();
  fs::remove_all(queue() / "Cancelled");
  // A file in place of the Cancelled folder makes the move of the job fail, so the removal must be
  // refused with the block, its folder and the pending job still there.
  writeFile(queue() / "Cancelled", "in the way");
  EXPECT_FALSE(project_.removeBlock(block_, 4 + 8));
  EXPECT_EQ(project_.findBlockById(id), block_);
  EXPECT_TRUE(fs::exists(queue() / "Pending/High" / name));
  EXPECT_TRUE(fs::is_directory(block_->directory()));

  fs::remove(queue() / "Cancelled");
  fs::create_directory(queue() / "Cancelled");
  // Copied before the removal, as the name and id were, because block_ must not be used once the
  // project has dropped the block.
  const fs::path folder = block_->directory();
  EXPECT_TRUE(project_.removeBlock(block_, 4 + 8));
  EXPECT_EQ(project_.findBlockById(id), nullptr);
  EXPECT_TRUE(fs::exists(queue() / "Cancelled" / name));
  EXPECT_FALSE(fs::exists(folder));
}

// Two cases in which removal must leave the queue alone: a block that is not loaded, whose pending
// job stays pending, and a block whose job has completed before the item noticed.
TEST_F(ATJobTest, RemovingABlockLeavesFinishedAndUnloadedJobsAlone) {
  ASSERT_EQ(at().submitNew(queue()), 0);
  const std::string name = at().jobFileName();
  block_->setLoaded(false);  // an unloaded block's AT is not looked at
  EXPECT_TRUE(project_.removeBlock(block_, 0));
  EXPECT_TRUE(fs::exists(queue() / "Pending/High" / name));
  // Takes the job out of the pending ones, or the claim below would get it instead of the second
  // block's job.
  ASSERT_TRUE(KVT::cancelJob(queue(), name, JobStatus::Pending | JobStatus::Running));

  Block* other = project_.addBlock(std::make_unique<Block>(&project_, ""));
  other->clone(Block::CloneMode::ATResult, input_);
  ASSERT_EQ(other->at()->submitNew(queue()), 0);
  const std::string second = other->at()->jobFileName();
  auto claimed = KVT::takeNextJob(queue(), {"AT"});
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->first.jobFilePath.filename(), second);
  // The job is finished in the queue while the item still holds the state from its submission, so
  // the removal has to look at the real state before it decides to cancel.
  ASSERT_TRUE(KVT::moveJobToCompleted(queue(), claimed->first));
  lvx::testing::Quiet quiet;  // the finished job has no result to load
  EXPECT_TRUE(project_.removeBlock(other, 0));
  quiet.finish();
  // A finished job must not turn up among the cancelled ones.
  EXPECT_FALSE(fs::exists(queue() / "Cancelled" / second));
}

// With the tie-points policy Keep the input data set carries the input block's pairs and tie
// points; otherwise the AT block's own (none here).
TEST_F(ATJobTest, KeptTiePointsTravelInTheInputDataSet) {
  KVT::Calib inputAT;
  ASSERT_TRUE(input_->atData(inputAT, false));
  // Two pairs and two tie points, each point measured in three photos, so the counts read back
  // later can be told from the zeros of the other case.
  inputAT.pairs = {{1, 2}, {2, 3}};
  KVT::CalibPoint tie;
  tie.measures = {{-1, 1, 10, 20}, {-1, 2, 30, 40}, {-1, 3, 50, 60}};
  inputAT.tiePoints = {tie, tie};
  fs::create_directories(input_->directory());
  ASSERT_TRUE(inputAT.save(input_->atFilePath(), KVT::Calib::kAllSections));
  // The data was changed in the file, so what the block holds in memory must go for the file to be
  // read.
  input_->clearATCache();

  for (const EstimationPolicy policy : {EstimationPolicy::Compute, EstimationPolicy::Keep}) {
    SCOPED_TRACE(static_cast<int>(policy));
    // A submission can reuse an AT0.bin that is already there; without the removal the second case
    // might see the data set of the first.
    fs::remove(at().inputDataFilePath());
    block_->at().emplace(block_, input_->id());
    // Set after emplace, which gives the block an item with fresh settings.
    at().settings.policy(EstimatedParameter::TiePoints) = {policy, {}};
    ASSERT_EQ(at().submitNew(queue()), 0);
    std::array<std::uint64_t, 6> counts{};
    ASSERT_TRUE(KVT::Calib().loadCalibInfos(at().inputDataFilePath(), counts));
    const bool kept = policy == EstimationPolicy::Keep;
    // Compute expects 0 and 0 although the input block has both; Keep expects 2 and 2.
    EXPECT_EQ(counts[3], kept ? 2u : 0u) << "pairs";
    EXPECT_EQ(counts[5], kept ? 2u : 0u) << "tie points";
    std::this_thread::sleep_for(1100ms);  // the next job gets a name of its own
  }
}

// Takes a job from submission to cancelling, clearing and a second submission, and checks that the
// input data set written the first time serves both jobs.
TEST_F(ATJobTest, CancelClearAndResubmit) {
  ASSERT_EQ(at().submitNew(queue()), 0);
  const std::string first = at().jobFileName();
  const auto inputTime = fs::last_write_time(at().inputDataFilePath());
  ASSERT_TRUE(at().cancelJob());
  EXPECT_TRUE(fs::exists(queue() / "Cancelled" / first));
  JobFeedback feedback;
  ASSERT_TRUE(feedback.read(at().d().feedbackFilePath()));
  EXPECT_EQ(feedback.message, "The job has been cancelled while it was pending.");
  // cancelJob changes the queue and the feedback file but not the item's state, so the status is
  // Cancelled only after this refresh.
  at().updateStatus();
  EXPECT_EQ(at().jobState().status, JobStatus::Cancelled);
  EXPECT_TRUE(at().canSubmitAgain());

  // A refused save keeps the job.
  allowSave_ = false;
  // clearJob empties the item before it asks for the save, so this also checks that the refusal
  // brings back the name and the status.
  EXPECT_FALSE(at().clearJob());
  EXPECT_EQ(at().jobFileName(), first);
  EXPECT_EQ(at().jobState().status, JobStatus::Cancelled);
  allowSave_ = true;
  // The path depends on the job's name and would be empty once the job is cleared.
  const fs::path oldFeedback = at().d().feedbackFilePath();
  ASSERT_TRUE(at().clearJob());
  EXPECT_FALSE(fs::exists(oldFeedback));
  EXPECT_EQ(at().jobState().status, JobStatus::NotSubmitted);
  EXPECT_FALSE(at().clearJob()) << "nothing left to clear";

  std::this_thread::sleep_for(1100ms);  // a new SubmitTime
  ASSERT_EQ(at().submitAgain(queue()), 0);
  EXPECT_NE(at().jobFileName(), first);
  // The same time stamp as after the first submission shows that the file was not written again.
  EXPECT_EQ(fs::last_write_time(at().inputDataFilePath()), inputTime) << "AT0.bin untouched";
  EXPECT_EQ(pendingJobs().size(), 1u);
}

// A project closed while its AT runs: the engine completes the job meanwhile, and opening the
// project again loads the result instead of failing the AT.
TEST(ATItem, AResultThatArrivedWhileTheProjectWasClosedIsLoaded) {
  TempDir dir;
  // The quotes show that an unusual project name goes unchanged into the job's file name, which is
  // checked below.
  const fs::path file = dir / "Q \"x\".lvp";
  const fs::path queue = dir / "queue";
  KernelCallbacks saved = KernelCallbacks::instance();
  {
    Project project;
    // The lambda captures nothing and gets the project through the user pointer set next.
    KernelCallbacks::instance().saveRequestFunction = [](void* user) {
      return static_cast<Project*>(user)->save().ok();
    };
    KernelCallbacks::instance().saveRequestUser = &project;
    project.setFilePath(file);
    Block& input = *project.addBlock(std::make_unique<Block>(&project, ""));
    input.setName("Input");
    addPhotos(input, 4, 4, 4);
    Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
    block.clone(Block::CloneMode::ATResult, &input);
    ASSERT_EQ(block.at()->submitNew(queue), 0);

    // The engine's side, while the project is still open: the result is written; then closed.
    auto claimed = KVT::takeNextJob(queue, {"AT"});
    ASSERT_TRUE(claimed);
    EXPECT_NE(claimed->first.jobFilePath.filename().string().find("_Q \"x\"_Block_2_AT.xml"),
              std::string::npos);
    // The block's data with all four poses becomes the result, before the rotations are taken away
    // in memory.
    KVT::Calib result;
    ASSERT_TRUE(block.atData(result, false));
    ASSERT_TRUE(result.save(block.atFilePath(), KVT::Calib::kAllSections));
    // The block as saved has no orientation yet: only the result can bring it.
    for (const auto& group : block.photogroups().list())
      for (const auto& photo : group->photos()) photo->poseRotation.reset();
    // Marks the block as changed, so that the save below stores it without rotations.
    block.setModified(true);
    ASSERT_TRUE(project.save().ok());
    KVT::Feedback completed;
    KVT::setFeedbackCompleted(completed);
    completed.put("Feedback.PositioningLevel", "Unchanged");
    // Written after the last save, so the stored project knows nothing of the completion and has
    // to find it in the feedback and the queue when it is opened.
    ASSERT_TRUE(KVT::savePropertyTreeLocked(completed, *claimed->first.feedbackFilePath(),
                                            KVT::kFileTimeout));
    ASSERT_TRUE(KVT::moveJobToCompleted(queue, claimed->first));
    // Restored before the scope ends, since the callback's user pointer refers to the project
    // destroyed there.
    KernelCallbacks::instance() = saved;
  }
  Project reopened;
  ASSERT_TRUE(reopened.load(file).ok());
  Block* block = reopened.findBlockById("Block_2");
  ASSERT_TRUE(block && block->isLoaded() && block->at());
  EXPECT_EQ(block->at()->jobState().status, JobStatus::Completed);
  // The project was saved without rotations, so four full poses can come only from the result
  // loaded on opening.
  EXPECT_EQ(block->photogroups().numPhotosWithPoseInComponent(1), 4u);
}

}  // namespace
