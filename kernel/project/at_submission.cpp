// Submission of an AT: the input data set, the feedback file, the job definition and last the job
// file, which an engine may claim as soon as it lies in the queue.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "core/path_utils.h"
#include "core/property_tree.h"
#include "data/calib.h"
#include "jobs/job.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"

namespace fs = std::filesystem;

namespace MasterKernel {

namespace {

// The queue of the project: the one its job queue path names, else the local queue.
JobQueue* projectJobQueue(const Project& project) {
  if (!project.jobQueuePath().empty())
    return &JobQueueManager::instance().jobQueue(project.jobQueuePath());
  return JobQueueManager::instance().localJobQueue();
}

// The job definition the AT worker reads.
KVT::ptree atJobDefinition(const AT& at, const Block& block, const KVT::Job& job) {
  // The caller must have filled projectPath and itemPath of the job, since both are copied here as
  // they stand. Nothing is written to disk: submit saves the returned tree as the definition file.
  KVT::ptree tree;
  KVT::WritingContext context;
  tree.put("JobDefinition.<xmlattr>.Version", "1.0");
  KVT::writeChild(tree, "JobDefinition.Project.Block.Id", block.id(), &context);
  // The Id written just above creates this path. get_child needs an existing node, so that write
  // has to come first.
  KVT::ptree& element = tree.get_child("JobDefinition.Project.Block");
  KVT::writeChild(element, "Type", block.blockType(), &context);
  // This tests whether a rate is set, not its value: a block without one gets no element at all.
  if (block.photoDownsamplingRate())
    KVT::writeChild(element, "PhotoDownsamplingRate", *block.photoDownsamplingRate(), &context);
  KVT::writeChild(element, "AT.PositioningMode", AT::positioningModeToString(at.positioningMode),
                  &context);
  KVT::ptree& settings = element.add_child("AT.Settings", KVT::ptree());
  at.settings.writeTree(settings, context);
  if (at.settings.atParams) at.settings.atParams->save(settings.add_child("ATParams", {}));
  KVT::writeChild(element, "AT.Job.Type", std::string("AT"), &context);
  KVT::writeChild(element, "AT.Job.ProjectPath", job.projectPath, &context);
  KVT::writeChild(element, "AT.Job.ItemPath", job.itemPath, &context);
  return tree;
}

}  // namespace

// Returns 0 when the job is queued, otherwise 1 with the reason in why, which may be null. With
// again set, the input block is not checked and the input data file is not rewritten, so the one
// from the earlier submission is used.
int AT::submit(const fs::path& queueDirectory, bool again, std::string* why) {
  const auto refuse = [why](const std::string& cause) {
    if (why) *why = cause;
    return 1;
  };
  if (!block_ || !block_->parentProject())
    return refuse("The aerotriangulation belongs to no block of a project.");
  Project& project = *block_->parentProject();
  if (!again) {
    const Block* input = inputBlock();
    if (inputBlockId().empty()) return refuse("The aerotriangulation names no input block.");
    if (!input)
      return refuse("The input block \"" + inputBlockId() +
                    "\" of the aerotriangulation is not in the project.");
    // The rules are applied to the input block, not to the block that will receive the result.
    const std::string refusal = input->atSubmissionRefusal();
    if (!refusal.empty()) return refuse(refusal);
  }
  // A queue directory given by the caller wins over the project's choice. The local queue may be
  // null, hence the test that follows.
  JobQueue* queue = queueDirectory.empty() ? projectJobQueue(project)
                                           : &JobQueueManager::instance().jobQueue(queueDirectory);
  if (!queue || queue->directory().empty())
    return refuse("No job queue: the project names none and the local job queue has no folder.");
  if (!KVT::createJobQueue(queue->directory())) {
    // The system's reason, which the queue's own line does not give.
    std::error_code ec;
    // Creation is tried once more only to obtain an error code. If it succeeds this time, ec stays
    // clear and the message ends without a reason.
    fs::create_directories(queue->directory() / "Pending", ec);
    return refuse("The job queue \"" + queue->directory().string() + "\" cannot be created" +
                  (ec ? ": " + ec.message() : std::string()) + ".");
  }
  // A project without a file is saved first because the job takes its project path from that file
  // just below.
  if (!project.hasFile() && !KernelCallbacks::requestSave())
    return refuse("The project must be saved before its jobs are submitted, and it was not.");

  KVT::Job job;
  job.type = "AT";
  job.projectPath = project.filePath();
  job.itemPath = block_->id();
  KVT::submitJob(queue->directory(), job, project.name() + "_" + block_->id() + "_AT",
                 KVT::kHighPriority);
  // The job file name is known only after submitJob. The status stays Unknown until the job file
  // has been written, and becomes Pending at the very end.
  d_->setJob(job.jobFilePath.filename().string(), queue->directory(), JobStatus::Unknown);
  // Saving skips an unmodified block, so without this flag the job would not reach the block file.
  block_->setModified(true);
  // The block file records the job before any file of it exists.
  if (!KernelCallbacks::requestSave()) {
    d_->setJob("", "", JobStatus::NotSubmitted);
    return refuse("The project could not be saved, so it would not know the job.");
  }

  // Every refusal after the save goes through here, so that the recorded job is reset before the
  // reason is returned. Errors while removing the written file are ignored, as it may not exist.
  const auto fail = [&](const std::string& cause, const fs::path& written = {}) {
    std::error_code ec;
    if (!written.empty()) fs::remove(written, ec);
    d_->resetJob();
    return refuse(cause);
  };
  // A file of the job that could not be written, and the system's reason (a full disk, rights).
  const auto failWriting = [&](const fs::path& file, const fs::path& written = {}) {
    // errno is read before anything else, because building the strings below can change it.
    // Successful calls do not clear it, so each writing step sets it to 0 first; a value of 0 here
    // gives "unknown reason".
    const int error = errno;
    const std::string cause = "Cannot write \"" + file.string() +
                              "\": " + (error ? std::strerror(error) : "unknown reason");
    std::cerr << "Error: " << cause << std::endl;
    return fail(cause + ".", written);
  };
  const fs::path folder = block_->directory();
  if (folder.empty()) return fail("Block \"" + block_->name() + "\" has no folder.");
  errno = 0;
  if (!KVT::makeDirectories(folder)) return failWriting(folder);
  if (!again) {
    Block* input = inputBlock();
    const auto tiePointsUnreadable = [](const Block& block) {
      return "The tie points of block \"" + block.name() + "\" cannot be read.";
    };
    KVT::Calib calib;
    // A component mask of 2 restricts the data set to the main component; with other values it
    // covers the whole block.
    if (!block_->atData(calib, componentMask == 2)) return fail(tiePointsUnreadable(*block_));
    const EstimationSetting& ties = settings.policy(EstimatedParameter::TiePoints);
    // Ties kept without a tolerance come from the input block. Tie points and pairs are replaced
    // separately, and only by non-empty sets, so an empty one leaves what atData delivered.
    if (ties.policy == EstimationPolicy::Keep && !ties.tolerance) {
      if (!input) return fail("The input block of the aerotriangulation is not in the project.");
      // The tie points must be in memory before the pointers of the private part are read below.
      if (!input->loadTiePoints()) return fail(tiePointsUnreadable(*input));
      const Block_private& kept = input->privatePart();
      if (kept.tiePoints() && !kept.tiePoints()->empty()) calib.tiePoints = *kept.tiePoints();
      if (kept.pairs() && !kept.pairs()->empty()) calib.pairs = *kept.pairs();
    }
    errno = 0;
    if (!calib.save(inputDataFilePath(), KVT::Calib::kAllSections))
      return failWriting(inputDataFilePath());
  }
  errno = 0;
  if (!JobFeedback::writeInitial(d_->feedbackFilePath()))
    return failWriting(d_->feedbackFilePath());
  const fs::path definition = d_->definitionFilePath();
  errno = 0;
  // A failed save can leave a partial definition, so the file is named for removal as well.
  if (!KVT::savePropertyTree(atJobDefinition(*this, *block_, job), definition, true))
    return failWriting(definition, definition);
  errno = 0;
  // Without a job file nothing would use the definition, so it is removed when this last write
  // fails.
  if (!KVT::saveJobCallback(nullptr, job)) return failWriting(job.jobFilePath, definition);
  d_->setJobStatus(JobStatus::Pending);
  return 0;
}

}  // namespace MasterKernel
