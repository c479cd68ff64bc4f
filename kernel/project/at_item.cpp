/*
 * Keeps a block's aerotriangulation choices and follows the job that computes it until its result
 * is in the block. The feedback, definition and log paths are derived from the job's name and the
 * block's folder, so they must be taken before that name is cleared. A refresh compares the status
 * before and after, and a change to Completed loads the result. setJob and setJobStatus also push
 * the state to the block's status monitor, from which syncStatus reads it back.
 */
#include "kernel/project/at_item.h"

#include <system_error>

#include "core/path_utils.h"
#include "core/property_tree.h"
#include "data/calib.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"

namespace fs = std::filesystem;

namespace MasterKernel {

namespace {

struct ModeText {
  PositioningMode mode;
  const char* text;
};
const ModeText kModeTexts[] = {
    {PositioningMode::Arbitrary, "Arbitrary"},
    {PositioningMode::AutomaticVertical, "AutomaticVertical"},
    {PositioningMode::RigidRegistrationFromImagePositions, "RigidRegistrationFromImagePositions"},
    {PositioningMode::RigidRegistrationFromControlPoints, "RigidRegistrationFromControlPoints"},
    {PositioningMode::AdjustmentFromControlPoints, "AdjustmentFromControlPoints"},
};

// A job file name as the queue names it: one path component "job_….xml". Anything else read
// from a block file could make a cancel or a clear act outside the queue or the block folder.
bool isJobFileNameComponent(const std::string& name) {
  // More than 8 characters means at least one between the two ends: "job_.xml" has 8 and fails,
  // "job_1.xml" has 9 and passes. The separator test catches "job_/../x.xml", whose ends are
  // right.
  return name.size() > 8 && name.compare(0, 4, "job_") == 0 &&
         name.compare(name.size() - 4, 4, ".xml") == 0 &&
         name.find_first_of("/\\") == std::string::npos;
}

std::string stemOf(const std::string& jobFileName) { return fs::path(jobFileName).stem().string(); }

// For job_1.xml, the prefix "feedback_" and the extension ".xml" give feedback_job_1.xml in the
// block's folder. An empty path means there is no such file; callers test for it before they
// remove anything.
fs::path blockFile(const Block* block, const std::string& jobFileName, const std::string& prefix,
                   const std::string& extension) {
  if (!block || jobFileName.empty()) return {};
  const fs::path folder = block->directory();
  if (folder.empty()) return {};
  return folder / (prefix + stemOf(jobFileName) + extension);
}

// The photos that take part in the AT, and those among them with a complete pose.
std::pair<std::size_t, std::size_t> consideredPhotos(const Block& input, std::int32_t mask) {
  const Photogroups& groups = input.photogroups();
  if (mask == 2) return {groups.numPhotosInComponent(1), groups.numPhotosWithPoseInComponent(1)};
  return {groups.numPhotos(), groups.numPhotosWithPose()};
}

// The block file's version as a number; 0 for a text that is none.
double versionNumber(const std::string& text) {
  // A text such as "x" gives 0, which is below 1.2, so readTree then looks for the older job keys.
  return KVT::valueFromText<double>(text).value_or(0);
}

}  // namespace

fs::path AT_private::feedbackFilePath() const {
  return blockFile(owner->block_, owner->jobFileName_, "feedback_", ".xml");
}

fs::path AT_private::definitionFilePath() const {
  return blockFile(owner->block_, owner->jobFileName_, "definition_", ".bin");
}

void AT_private::setJob(const std::string& jobFileName, const fs::path& jobQueuePath,
                        JobStatus status) {
  // The name goes to the owner first because feedbackFilePath() derives its path from it;
  // otherwise setPaths would get the previous job's file.
  owner->jobFileName_ = jobFileName;
  owner->jobQueuePath_ = jobQueuePath;
  jobState.setPaths(jobQueuePath, jobFileName, feedbackFilePath());
  jobState.status = status;
  jobState.time = currentFileTime();
  notifyStatusMonitor();
}

void AT_private::setJobStatus(JobStatus status) {
  jobState.status = status;
  jobState.time = currentFileTime();
  notifyStatusMonitor();
}

void AT_private::notifyStatusMonitor() {
  if (!owner->block_) return;
  const auto monitor = MasterStatusMonitor::instance().d().monitorOf(owner->block_);
  // The cast gives null both without a monitor and for a monitor of another kind; the state is
  // then not pushed.
  if (auto* blockMonitor = dynamic_cast<BlockStatusMonitor*>(monitor.get()))
    blockMonitor->setJobState(jobState);
}

void AT_private::resetJob() {
  // Taken while the job's name is still set; after the clear below the path would be empty and the
  // file would stay.
  const fs::path feedback = feedbackFilePath();
  std::error_code ec;
  if (!feedback.empty()) fs::remove(feedback, ec);
  owner->jobFileName_.clear();
  owner->jobQueuePath_.clear();
  if (owner->block_) owner->block_->setModified(true);
  KernelCallbacks::requestSave();
}

bool AT_private::loadResult() {
  Block* block = owner->block_;
  if (!block) return false;
  KVT::Calib calib;
  if (!block->loadCalibration(calib,
                              KVT::Calib::kCameras | KVT::Calib::kPoses | KVT::Calib::kPhotos))
    return false;
  // Kept because the level may be overwritten next, while the frame of a registration to photo
  // positions and the clearing of poses depend on the old one.
  const PositioningLevel before = block->positioningLevel();
  if (jobState.feedback.positioningLevel == 2)
    block->setPositioningLevel(PositioningLevel::Relative);
  // The worker registers the AT to the photo centres or to the control points, and leaves it in
  // their frame: earth-centred when they are georeferenced, so the block is too. Only a
  // registration to a local frame is merely absolute.
  if (jobState.feedback.positioningLevel == 1) {
    const PositioningMode mode = owner->positioningMode;
    const bool toControlPoints = mode == PositioningMode::RigidRegistrationFromControlPoints ||
                                 mode == PositioningMode::AdjustmentFromControlPoints;
    // A Relative block adjusted to georeferenced control points becomes Georeferenced; registered
    // to photo positions it becomes Absolute, as it was not georeferenced before. A reported level
    // other than 1 or 2 changes nothing.
    const bool earthCentred = toControlPoints ? block->hasGeoreferencedControlPoints()
                                              : before == PositioningLevel::Georeferenced;
    block->setPositioningLevel(earthCentred ? PositioningLevel::Georeferenced
                                            : PositioningLevel::Absolute);
  }
  // True when the level changed, or when it is Relative, where an earlier result and this one need
  // not share a frame. A Georeferenced block that stays so gives false.
  const bool clearPoses = block->positioningLevel() != before ||
                          block->positioningLevel() == PositioningLevel::Relative;
  block->applyCalibration(calib, clearPoses);
  block->cleanControlPoints();
  block->clearATCache();
  block->setATFileDirty(true);
  block->setModified(true);
  return true;
}

AT::AT(Block* block, const std::string& inputBlockId)
    : d_(std::make_unique<AT_private>(this)), block_(block), inputBlockId_(inputBlockId) {
  // Needs block_ and inputBlockId_, set by the initialisers above, to look up the input block.
  resetSettings();
}

// The private part must exist before the assignment, which writes the job state through d_.
AT::AT(const AT& other) : d_(std::make_unique<AT_private>(this)) { *this = other; }

AT& AT::operator=(const AT& other) {
  if (this == &other) return *this;
  positioningMode = other.positioningMode;
  settings = other.settings;
  componentMask = other.componentMask;
  jobQueuePath_ = other.jobQueuePath_;
  jobFileName_ = other.jobFileName_;
  block_ = other.block_;
  inputBlockId_ = other.inputBlockId_;
  // Only the state is copied, so each item keeps a private part of its own whose owner is itself.
  // The block is shared by pointer, and the status monitor is not told.
  d_->jobState = other.d_->jobState;
  d_->owner = this;
  return *this;
}

AT::~AT() = default;

void AT::setBlock(Block* block) {
  block_ = block;
  d_->jobState.feedbackFilePath = d_->feedbackFilePath();
}

Block* AT::inputBlock() const {
  // Looked up by id at each call, so a block removed from the project gives null and not a
  // dangling pointer.
  if (inputBlockId_.empty() || !block_ || !block_->parentProject()) return nullptr;
  return block_->parentProject()->findBlockById(inputBlockId_);
}

void AT::resetSettings() {
  positioningMode = PositioningMode::AutomaticVertical;
  settings = ATSettings();
  componentMask = 3;
  const Block* input = inputBlock();
  if (!input) return;
  const std::size_t withCenter = input->photogroups().numPhotosWithCenter();
  // The first match wins, so control points come before any number of centres. Two centres in a
  // Relative block match nothing and keep AutomaticVertical; one centre in a Georeferenced block
  // gives Arbitrary.
  if (input->controlPoints().hasEnoughMeasuredPoints())
    positioningMode = PositioningMode::AdjustmentFromControlPoints;
  else if (withCenter >= 3)
    positioningMode = PositioningMode::RigidRegistrationFromImagePositions;
  else if ((withCenter >= 1 && input->positioningLevel() == PositioningLevel::Georeferenced) ||
           input->positioningLevel() == PositioningLevel::Absolute)
    positioningMode = PositioningMode::Arbitrary;
}

// Returns a proposal and leaves the item's own settings alone. With three of four photos posed,
// the defaults of ATSettings stay.
ATSettings AT::defaultSettings() const {
  ATSettings proposed;
  if (const Block* input = inputBlock()) {
    const auto [photos, posed] = consideredPhotos(*input, componentMask);
    if (photos > 0 && photos == posed) {
      proposed.policy(EstimatedParameter::PhotoRotations) = {EstimationPolicy::Adjust, {}};
      proposed.policy(EstimatedParameter::PhotoCenters) = {EstimationPolicy::Adjust, {}};
    }
  }
  return proposed;
}

std::int32_t AT::allowedPolicies(EstimatedParameter parameter) const {
  Block* input = inputBlock();
  if (!input) return 0;
  const auto [photos, posed] = consideredPhotos(*input, componentMask);
  // The first test keeps an empty selection, 0 of 0, from counting as fully posed.
  const bool allPosed = photos > 0 && photos == posed;
  const bool outside = componentMask != 2 && input->photogroups().numPhotosInComponent(0) > 0;
  switch (parameter) {
    case EstimatedParameter::PhotoRotations:
      // The results are sums of policy bits: 11 is 8 + 2 + 1, 15 adds 4 to that, 10 is 8 + 2 and 9
      // is 8 + 1.
      return allPosed ? 11 : 1;
    case EstimatedParameter::PhotoCenters:
      return allPosed ? 15 : 1;
    case EstimatedParameter::FocalLength:
    case EstimatedParameter::PrincipalPoint:
    case EstimatedParameter::RadialDistortion:
    case EstimatedParameter::TangentialDistortion:
      return 10;
    case EstimatedParameter::TiePoints:
      return input->tiePointCount() > 0 && !outside ? 9 : 1;
  }
  return 0;
}

bool AT::isGeoreferencingMode() const {
  return positioningMode == PositioningMode::RigidRegistrationFromImagePositions ||
         positioningMode == PositioningMode::RigidRegistrationFromControlPoints ||
         positioningMode == PositioningMode::AdjustmentFromControlPoints;
}

PositioningMode AT::positioningModeFromString(const std::string& text, bool* known) {
  // The qualifier is needed: without it the name would find this member function and not the
  // namespace's.
  const auto mode = MasterKernel::positioningModeFromString(text);
  if (known) *known = mode.has_value();
  return mode.value_or(PositioningMode::Arbitrary);
}

std::string AT::positioningModeToString(PositioningMode mode) {
  for (const ModeText& entry : kModeTexts)
    if (mode == entry.mode) return entry.text;
  return "Arbitrary";
}

bool AT::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  KVT::readChild(node, "InputBlockId", inputBlockId_, &context);
  std::string mode;
  KVT::readChild(node, "PositioningMode", mode, &context);
  positioningMode = positioningModeFromString(mode);
  // Only the keys of the file's own version are read, so a Job.FileName in a 1.1 file is ignored.
  const bool before12 = versionNumber(context.version) < 1.2;
  fs::path queue;
  std::string name;
  KVT::readChild(node, before12 ? "JobQueuePath" : "Job.QueuePath", queue, &context);
  KVT::readChild(node, before12 ? "JobName" : "Job.FileName", name, &context);
  if (!isJobFileNameComponent(name)) {
    name.clear();
    queue.clear();
  }
  d_->setJob(name, queue, JobStatus::Unknown);
  std::string status;
  KVT::readChild(node, before12 ? "JobStatus" : "Job.Status", status, &context);
  // Any other text becomes Unknown, and a later refresh finds the real state. A restored Completed
  // is no change for afterRefresh, so the result is not loaded again.
  d_->setJobStatus(status == "Completed" ? JobStatus::Completed : JobStatus::Unknown);
  KVT::readChild(node, "ComponentMask", componentMask, &context);
  if (const auto child = node.get_child_optional("Settings"))
    settings.readTree(*child, context);
  else
    KVT::reportMissing(node, "Settings", &context);
  // Read errors are collected in the context, so callers must ask it and not this result.
  return true;
}

void AT::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "InputBlockId", inputBlockId_, &context);
  KVT::writeChild(node, "PositioningMode", positioningModeToString(positioningMode), &context);
  // The other states can change while the project is closed, so they are not stored.
  if (isCompleted()) KVT::writeChild(node, "Job.Status", std::string("Completed"), &context);
  KVT::writeChild(node, "Job.QueuePath", jobQueuePath_, &context);
  KVT::writeChild(node, "Job.FileName", jobFileName_, &context);
  KVT::writeChild(node, "ComponentMask", static_cast<int>(componentMask), &context);
  settings.writeTree(node.add_child("Settings", KVT::ptree()), context);
}

bool AT::isCompleted() const { return d_->jobState.status == JobStatus::Completed; }

bool AT::isJobActive() const {
  return inMask(JobStatus::Pending | JobStatus::Running, d_->jobState.status);
}

bool AT::canSubmitAgain() const {
  return inMask(JobStatus::Cancelled | JobStatus::Failed | JobStatus::NotSubmitted,
                d_->jobState.status);
}

void AT::afterRefresh(JobStatus before) {
  // Only the step into Completed goes on. Refreshing a completed job again returns here, so later
  // changes to the block are not overwritten by its result.
  if (d_->jobState.status == before || d_->jobState.status != JobStatus::Completed) return;
  // Failed lets canSubmitAgain and clearJob accept the job; both refuse a completed one.
  if (!d_->loadResult()) d_->setJobStatus(JobStatus::Failed);
}

void AT::updateStatus() {
  const JobStatus before = d_->jobState.status;
  d_->jobState.update(false);
  afterRefresh(before);
}

void AT::syncStatus() {
  const JobStatus before = d_->jobState.status;
  const auto monitor = MasterStatusMonitor::instance().d().monitorOf(block_);
  if (auto* blockMonitor = dynamic_cast<BlockStatusMonitor*>(monitor.get()))
    blockMonitor->syncJobState(d_->jobState);
  afterRefresh(before);
}

int AT::progress() const {
  const JobState& state = d_->jobState;
  if (state.status == JobStatus::Completed) return 100;
  if (state.status == JobStatus::Running && state.feedback.progress)
    return *state.feedback.progress;
  return 0;
}

std::string AT::jobMessage() const { return d_->jobState.feedback.message.value_or(""); }

std::optional<int> AT::photoCount() const {
  const JobState& state = d_->jobState;
  // After completion this counts the block's photos in component 1, not the number the job
  // reported while running.
  if (state.status == JobStatus::Completed && block_)
    return static_cast<int>(block_->photogroups().numPhotosInComponent(1));
  if (state.status == JobStatus::Running) return state.feedback.numberOfPhotos;
  return std::nullopt;
}

fs::path AT::logFilePath() const {
  // A job run again (after an interruption) logs to a file of its own beside the first.
  return KVT::latestUniqueFilePath(blockFile(block_, jobFileName_, "", ".log"));
}

bool AT::cancelJob() {
  if (jobFileName_.empty() || jobQueuePath_.empty()) return false;
  const JobQueue& queue = JobQueueManager::instance().jobQueue(jobQueuePath_);
  // The move comes first: when the job is no longer pending or running, its feedback must not be
  // overwritten with a cancelled one.
  if (!KVT::cancelJob(queue.directory(), jobFileName_, JobStatus::Pending | JobStatus::Running))
    return false;
  JobFeedback::writeCancelled(d_->feedbackFilePath());
  // The state in memory is unchanged; the next refresh brings Cancelled.
  return true;
}

bool AT::clearJob() {
  const JobStatus status = d_->jobState.status;
  if (status != JobStatus::Cancelled && status != JobStatus::Failed) return false;
  // All that depends on the job's name is taken now, because setJob empties it below. The name and
  // queue also serve to restore the job.
  const std::string name = jobFileName_;
  const fs::path queue = jobQueuePath_;
  const fs::path feedback = d_->feedbackFilePath();
  const fs::path definition = d_->definitionFilePath();
  const fs::path log = logFilePath();
  d_->setJob("", "", JobStatus::NotSubmitted);
  if (block_) block_->setModified(true);
  // The files go only after the save; otherwise a refused save would leave a stored project naming
  // a job whose files are gone. The restored job gets a new time stamp.
  if (!KernelCallbacks::requestSave()) {
    d_->setJob(name, queue, status);
    return false;
  }
  if (!feedback.empty()) KVT::deleteFileDefault(feedback);
  std::error_code ec;
  if (!definition.empty()) fs::remove(definition, ec);
  if (!log.empty()) fs::remove(log, ec);
  return true;
}

fs::path AT::inputDataFilePath() const {
  if (!block_) return {};
  const fs::path folder = block_->directory();
  return folder.empty() ? fs::path() : folder / "AT0.bin";
}

}  // namespace MasterKernel
