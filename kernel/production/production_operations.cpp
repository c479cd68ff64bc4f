/*
 * Moves production jobs through their queue states in memory, on disk and in the job queue. An
 * operation serves as a pattern: each clone is bound to one job by prepare, which also records
 * what the later steps need, so stamp, execute and revert must not run before it. Stamp changes
 * the job in memory, execute does the file work and hands over the queue record, and revert takes
 * the job back when that work did not happen. An update chains a reset and a submission on the
 * same job, and the clones of a submission share one memo of resolved options. Resubmission works
 * on a whole production and puts failed jobs back if submitting fails.
 */
#include "kernel/production/production_operations.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/path_utils.h"
#include "geodesy/region.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

void markBlockModified(ProductionJob& job) {
  Production* production = job.production();
  if (Block* block = production ? production->block() : nullptr) block->setModified(true);
}

// Tolerates an empty path and a missing file, so a revert can call it whether or not the file was
// ever written.
void removeFile(const fs::path& path) {
  std::error_code ignored;
  if (!path.empty()) fs::remove(path, ignored);
}

// Whether a new file can be made in the folder now: made and removed again.
bool folderTakesNewFiles(const fs::path& folder) {
  // The process id keeps two processes from using the same probe: process 4242 makes
  // ".4242.probe".
  const fs::path probe = folder / ("." + std::to_string(::getpid()) + ".probe");
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    // The flush pushes the buffered byte out, so that a full disk shows up here as well as a
    // missing permission. The enclosing block closes the stream before the probe is removed.
    if (!out || !(out << '\n') || !out.flush()) {
      removeFile(probe);
      return false;
    }
  }
  removeFile(probe);
  return true;
}

std::vector<std::pair<fs::path, std::string>> fileContents(const std::vector<fs::path>& files) {
  std::vector<std::pair<fs::path, std::string>> contents;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gets no entry, so restoreFiles does not later create an empty
    // one in its place.
    if (in) contents.emplace_back(file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return contents;
}

// Writes each file whole, recreating it if it was deleted and replacing whatever was written there
// since.
void restoreFiles(const std::vector<std::pair<fs::path, std::string>>& contents) {
  for (const auto& [file, content] : contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
}

}  // namespace

KVT::ptree ResolvedOptionsMemo::resolvedOptions(const Production& production) {
  const ReconstructionFrame frame = reconstructionFrame(production);
  // Everything compared here decides the result, so a new input to the resolution has to join both
  // this test and the assignments below. With 200 jobs of one unchanged production, the first call
  // resolves and the other 199 compare.
  if (!resolved_ || production_ != &production || driverName_ != production.driverName() ||
      stored_ != production.driverOptions() || frame_.georeferenced != frame.georeferenced ||
      frame_.internalSrs != frame.internalSrs) {
    production_ = &production;
    driverName_ = production.driverName();
    stored_ = production.driverOptions();
    frame_ = frame;
    resolved_ = production.resolvedDriverOptions();
  }
  // Returned by value: the caller adds values for a single job to its copy, and these must not
  // reach the next job.
  return *resolved_;
}

// ---- job definition ----

KVT::ptree productionJobDefinition(const ProductionJob& job, const KVT::ptree& driverOptions,
                                   const KVT::Job& record, const fs::path& cachePath) {
  // The job must have a production, a reconstruction and a block; SubmitOperation::prepare refuses
  // jobs without them.
  Production& production = *job.production();
  Reconstruction& reconstruction = *production.parentReconstruction();
  const Block& block = *reconstruction.parentBlock();
  KVT::WritingContext context;
  KVT::ptree tree;
  tree.put("JobDefinition.<xmlattr>.Version", "1.0");
  KVT::writeChild(tree, "JobDefinition.Project.Block.Id", block.id(), &context);
  // get_child throws when the node is missing, so the Id has to be written first: that creates the
  // Block node. Reconstruction and Production below follow the same order.
  KVT::ptree& blockNode = tree.get_child("JobDefinition.Project.Block");
  if (block.photoDownsamplingRate())
    KVT::writeChild(blockNode, "PhotoDownsamplingRate", *block.photoDownsamplingRate(), &context);
  KVT::writeChild(blockNode, "Reconstruction.Id", reconstruction.id(), &context);
  KVT::ptree& reconsNode = blockNode.get_child("Reconstruction");
  KVT::writeChild(reconsNode, "SRS", reconstruction.srs(), &context);
  KVT::writeChild(reconsNode, "InternalSRS", reconstruction.internalSRS(), &context);
  KVT::ptree& settings = reconsNode.add_child("Settings", KVT::ptree());
  reconstruction.settings().writeTree(settings, context);
  if (reconstruction.settings().reconsParams)
    reconstruction.settings().reconsParams->save(settings.add_child("ReconsParams", KVT::ptree()));
  KVT::RegionWritingContext regions(true);
  for (const std::string& name : job.tileNames()) {
    const InternalTile* tile = reconstruction.findTile(name);
    if (!tile) continue;
    // add_child appends a node even when one of that name exists, so two tiles give two Tile nodes
    // under one Layout. A tile name the reconstruction no longer knows is left out.
    KVT::ptree& node = reconsNode.add_child("Layout.Tile", KVT::ptree());
    KVT::writeChild(node, "Name", tile->name(), &context);
    tile->d().tightRegion(true).save(node.add_child("TightRegion", KVT::ptree()), &regions);
    tile->d().overlappingRegion(true).save(node.add_child("OverlappingRegion", KVT::ptree()),
                                           &regions);
  }
  KVT::writeChild(reconsNode, "Production.Id", production.id(), &context);
  KVT::writeChild(reconsNode, "Production.Destination", production.destination(), &context);
  KVT::writeChild(reconsNode, "Production.DriverName", production.driverName(), &context);
  reconsNode.get_child("Production").add_child("DriverOptions", driverOptions);
  KVT::ptree& entry = reconsNode.get_child("Production").add_child("Job", KVT::ptree());
  KVT::writeChild(entry, "Type", job.jobType(), &context);
  KVT::writeChild(entry, "ProjectPath", record.projectPath, &context);
  KVT::writeChild(entry, "ItemPath", record.itemPath, &context);
  KVT::writeChild(entry, "CachePath", cachePath, &context);
  job.write(entry, context);
  return tree;
}

// ---- submit ----

SubmitOperation::SubmitOperation(fs::path jobQueuePath) : jobQueuePath_(std::move(jobQueuePath)) {}

// The copy shares the memo but not the job, the record or the queue directory, which prepare sets
// for each copy.
std::shared_ptr<ProductionJobOperation> SubmitOperation::clone() const {
  auto copy = std::make_shared<SubmitOperation>(jobQueuePath_);
  copy->options_ = options_;
  return copy;
}

bool SubmitOperation::isApplicable(ProductionJob& job) {
  job.updateStatus();
  return job.status() == JobStatus::NotSubmitted;
}

bool SubmitOperation::prepare(ProductionJob& job) {
  Production* production = job.production();
  Reconstruction* reconstruction = production ? production->parentReconstruction() : nullptr;
  Block* block = reconstruction ? reconstruction->parentBlock() : nullptr;
  Project* project = production ? production->project() : nullptr;
  if (!block || !project) return false;
  const fs::path queue = jobQueuePath_.empty() ? project->jobQueuePath() : jobQueuePath_;
  if (queue.empty()) return false;
  if (!KVT::createJobQueue(queue)) return false;
  // The record below stores the project's file path, so a project without a file has to be saved
  // first. The request is made in that case alone, and a refusal skips the job.
  if (!project->hasFile() && !KernelCallbacks::requestSave()) return false;

  const auto& jobs = production->jobs();
  const auto position = std::find_if(
      jobs.begin(), jobs.end(), [&](const auto& candidate) { return candidate.get() == &job; });
  if (position == jobs.end()) return false;
  // The number is the job's position counted from 1, padded to the digits of the job count, so
  // that names sort in job order: the third of 120 jobs starts with "003_".
  const int number = static_cast<int>(position - jobs.begin()) + 1;
  const int width = static_cast<int>(KVT::decimalDigitCount(static_cast<int>(jobs.size())));
  const std::string queueName =
      KVT::zeroPaddedNumber(number, width) + "_" + project->name() + "_" + job.name();

  record_ = KVT::Job();
  record_.type = job.jobType();
  record_.projectPath = project->filePath();
  record_.itemPath = fs::path(block->id()) / reconstruction->id() / production->id() / job.name();
  // The record starts blank and its job file path is not set above, yet stamp takes the queue
  // entry's name from it and the update tests its folder. This call therefore has to come before
  // both.
  KVT::submitJob(queue, record_, queueName, KVT::kNormalPriority);
  queueDirectory_ = queue;
  job_ = &job;
  done_ = false;
  return true;
}

void SubmitOperation::stamp() {
  // The status stays Unknown until execute has handed the record over and sets Pending.
  job_->setQueueEntry(record_.jobFilePath.filename().string(), queueDirectory_, JobStatus::Unknown);
  job_->setObsolete(false);
  // The job takes the highest touch-up level among its tiles: levels 1, 3 and 2 give 3. Without a
  // reconstruction or a known tile it is 0.
  int level = 0;
  if (Reconstruction* reconstruction = job_->production()->parentReconstruction()) {
    for (const std::string& name : job_->tileNames())
      if (const InternalTile* tile = reconstruction->findTile(name))
        level = std::max(level, static_cast<int>(tile->touchupLevel()));
  }
  job_->setTouchupLevel(level);
  job_->setLastSubmittedDateTime(KVT::currentUtcSecond());
  markBlockModified(*job_);
}

// Leaves the job as one never submitted, with no queue entry, level 0 and no submission time.
// SubmitUpdateOperation::revert relies on this and then lays the older values over it.
void SubmitOperation::revert() {
  removeFile(job_->feedbackFilePath());
  removeFile(job_->definitionFilePath());
  job_->setQueueEntry("", "", JobStatus::NotSubmitted);
  job_->setTouchupLevel(0);
  job_->setLastSubmittedDateTime(std::nullopt);
  markBlockModified(*job_);
}

bool SubmitOperation::execute() {
  const fs::path folder = job_->directory();
  const fs::path feedback = job_->feedbackFilePath();
  const fs::path definition = job_->definitionFilePath();
  if (folder.empty() || feedback.empty() || definition.empty()) return false;
  if (!KVT::makeDirectories(folder)) return false;
  if (!JobFeedback::writeInitial(feedback)) return false;
  Production& production = *job_->production();
  const ProductionDriver_private* driver = production.driver();
  if (!driver) return false;
  KVT::ptree options = options_->resolvedOptions(production);
  const std::string cache = job_->cacheFolderName();
  if (cache.empty()) return false;
  // Old outputs are deleted only after the folder, feedback, driver, options and cache name are in
  // order, so a failure in those leaves them in place.
  job_->deletePreviousOutputs();
  if (!driver->tileExtraData(*job_, options)) return false;
  const fs::path cachePath = production.parentReconstruction()->parentBlock()->directory() / cache;
  if (!KVT::savePropertyTree(productionJobDefinition(*job_, options, record_, cachePath),
                             definition, true))
    return false;
  // The record goes out last: a worker may take the job as soon as it is queued, and the
  // definition must be complete by then. A failure at any step returns with done_ still false.
  if (!KVT::saveJobCallback(nullptr, record_)) return false;
  job_->setStatus(JobStatus::Pending);
  done_ = true;
  return true;
}

// ---- reset ----

std::shared_ptr<ProductionJobOperation> ResetOperation::clone() const {
  return std::make_shared<ResetOperation>();
}

bool ResetOperation::isApplicable(ProductionJob& job) {
  // The state is refreshed first: a job resubmitted by hand meanwhile is pending again.
  job.updateStatus();
  return job.status() == JobStatus::Cancelled || job.status() == JobStatus::Failed;
}

// Takes the queue entry and file paths before stamp clears the entry. The name kept is the one in
// the queue entry, which revert hands back to setQueueEntry, not the job's own name.
bool ResetOperation::prepare(ProductionJob& job) {
  job_ = &job;
  done_ = false;
  jobName_ = job.jobName();
  jobQueuePath_ = job.jobQueuePath();
  status_ = job.status();
  feedbackFile_ = job.feedbackFilePath();
  definitionFile_ = job.definitionFilePath();
  logFile_ = job.logFilePath();
  return true;
}

void ResetOperation::stamp() {
  job_->setQueueEntry("", "", JobStatus::NotSubmitted);
  markBlockModified(*job_);
}

void ResetOperation::revert() {
  job_->setQueueEntry(jobName_, jobQueuePath_, status_);
  markBlockModified(*job_);
}

// Works from the paths kept by prepare, since the job's queue entry has been cleared by now.
// Missing files are no failure.
bool ResetOperation::execute() {
  done_ = true;
  if (!feedbackFile_.empty() && fs::exists(feedbackFile_)) KVT::deleteFileDefault(feedbackFile_);
  removeFile(definitionFile_);
  removeFile(logFile_);
  return true;
}

// ---- submit update ----

SubmitUpdateOperation::SubmitUpdateOperation(fs::path jobQueuePath)
    : jobQueuePath_(jobQueuePath), submit_(std::move(jobQueuePath)) {}

std::shared_ptr<ProductionJobOperation> SubmitUpdateOperation::clone() const {
  auto copy = std::make_shared<SubmitUpdateOperation>(jobQueuePath_);
  // The constructor gave the copy a memo of its own; it is replaced by the shared one so that all
  // clones of an update resolve the options once.
  copy->submit_.options_ = submit_.options_;
  return copy;
}

bool SubmitUpdateOperation::isApplicable(ProductionJob& job) {
  job.updateStatus();
  return job.status() == JobStatus::Completed && job.isObsolete();
}

bool SubmitUpdateOperation::prepare(ProductionJob& job) {
  job_ = &job;
  done_ = false;
  obsolete_ = job.isObsolete();
  touchupLevel_ = job.touchupLevel();
  lastSubmitted_ = job.lastSubmittedDateTime();
  // The contents are read while the old files still exist; execute deletes them and revert needs
  // them.
  files_ = fileContents({job.feedbackFilePath(), job.definitionFilePath(), job.logFilePath()});
  // The reset part must record the old queue entry before any stamp overwrites it. Its result
  // needs no test because its prepare accepts every job.
  reset_.prepare(job);
  return submit_.prepare(job);
}

void SubmitUpdateOperation::stamp() {
  // The order matters: the reset clears the queue entry and the submission then sets the new one.
  // Swapped, the job would end as NotSubmitted.
  reset_.stamp();
  submit_.stamp();
  markBlockModified(*job_);
}

void SubmitUpdateOperation::revert() {
  submit_.revert();  // which removes the feedback and definition, whoever wrote them
  // Must follow the removal above, or the files just written back would be deleted again.
  restoreFiles(files_);
  reset_.revert();
  // The submission's revert has cleared the level and the time, so the kept values go in last: a
  // job at touch-up level 2 was set to 0 above and returns to 2 here.
  job_->setObsolete(obsolete_);
  job_->setTouchupLevel(touchupLevel_);
  job_->setLastSubmittedDateTime(lastSubmitted_);
  markBlockModified(*job_);
}

bool SubmitUpdateOperation::execute() {
  // The old files and outputs go only once the queue can take the job: a queue that cannot
  // leaves the completed job and its model as they were.
  if (!folderTakesNewFiles(submit_.record_.jobFilePath.parent_path())) return false;
  // The reset goes first because it deletes the paths kept by prepare, where the submission may
  // write its new files. If the reset fails, the submission is not started.
  if (!reset_.execute() || !submit_.execute()) return false;
  done_ = true;
  return true;
}

// ---- resubmission ----

int resubmitProduction(Production& production, const fs::path& jobQueuePath) {
  // Holds a plain pointer to the job, so it relies on the production keeping the same job objects
  // through resetJobs and submit.
  struct Kept {
    ProductionJob* job;
    std::string jobName;
    fs::path queue;
    JobStatus status;
    std::vector<std::pair<fs::path, std::string>> files;
  };
  std::vector<Kept> kept;
  for (const auto& job : production.jobs()) {
    // The status is refreshed so that the selection rests on the current state. All of this has to
    // happen before resetJobs, which removes the files and queue entries being kept.
    job->updateStatus();
    if (job->status() != JobStatus::Failed && job->status() != JobStatus::Cancelled) continue;
    Kept entry{job.get(), job->jobName(), job->jobQueuePath(), job->status(), {}};
    entry.files =
        fileContents({job->feedbackFilePath(), job->definitionFilePath(), job->logFilePath()});
    kept.push_back(std::move(entry));
  }
  production.resetJobs();
  if (production.submit(jobQueuePath) == 0) return 0;
  bool restored = false;
  for (const Kept& entry : kept) {
    // A job that did get submitted keeps its new state. If three failed jobs were reset and one
    // was queued before the submission failed, the other two get their old files and entries back.
    if (entry.job->status() != JobStatus::NotSubmitted) continue;
    restoreFiles(entry.files);
    entry.job->setQueueEntry(entry.jobName, entry.queue, entry.status);
    markBlockModified(*entry.job);
    restored = true;
  }
  // One save request covers all restored jobs, and none is made when nothing was put back. Its
  // outcome does not change the result, which reports the failed submission.
  if (restored) KernelCallbacks::requestSave();
  return 1;
}

}  // namespace MasterKernel
