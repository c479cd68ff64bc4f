#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/property_tree.h"
#include "jobs/at_settings.h"
#include "jobs/job_state.h"
#include "jobs/positioning.h"

namespace MasterKernel {

class AT;
class Block;

// The AT item's job: its state and the files named after its job file.
class AT_private {
 public:
  explicit AT_private(AT* owner) : owner(owner) {}
  virtual ~AT_private() = default;

  // "feedback_<stem>.xml" and "definition_<stem>.bin" in the block's folder; empty without a job
  // file name or a block folder.
  std::filesystem::path feedbackFilePath() const;
  std::filesystem::path definitionFilePath() const;

  // Registers a job (its name and queue, a status stamped now) and pushes the state to the
  // block's status monitor.
  void setJob(const std::string& jobFileName, const std::filesystem::path& jobQueuePath,
              JobStatus status);
  void setJobStatus(JobStatus status);
  void notifyStatusMonitor();
  // Undoes a registration: the feedback file goes, the job's name and queue are cleared (the
  // status stays), the block is marked modified and a save is requested.
  void resetJob();
  // Loads the finished AT into the block; false, the block untouched, when the result cannot be
  // read.
  bool loadResult();

  AT* owner;
  JobState jobState;
};

// The aerotriangulation of a block: the user's choices for it, the block whose photos it starts
// from, and the AT job that computes it, followed until its result is loaded into the block.
// Stored as the "AT" entry of the block file. For the GUI thread only.
class AT {
 public:
  // With the initial choices for that input block (resetSettings).
  AT(Block* block, const std::string& inputBlockId);
  AT(const AT& other);
  AT& operator=(const AT& other);
  virtual ~AT();

  // Choices.
  PositioningMode positioningMode = PositioningMode::AutomaticVertical;
  ATSettings settings;
  // 2: only the photos of component 1 take part; any other value: all photos.
  std::int32_t componentMask = 3;

  Block* block() const { return block_; }
  // The job's feedback file follows the block's folder.
  void setBlock(Block* block);
  const std::string& inputBlockId() const { return inputBlockId_; }
  void setInputBlockId(const std::string& id) { inputBlockId_ = id; }
  // The project's block of that id; null without one.
  Block* inputBlock() const;

  // The initial mode, default settings and component mask, the mode chosen from what the input
  // block has: control points for an adjustment, else photo positions, else an absolute block.
  void resetSettings();
  // Rotations and centres adjusted when every photo taking part has a pose.
  ATSettings defaultSettings() const;
  // The policies (bits of EstimationPolicy) offered for a group of unknowns.
  std::int32_t allowedPolicies(EstimatedParameter parameter) const;
  bool isGeoreferencingMode() const;

  static PositioningMode positioningModeFromString(const std::string& text, bool* known = nullptr);
  static std::string positioningModeToString(PositioningMode mode);

  // The block file's "AT" entry. The job keys follow the block file's version (the context's).
  // A job file name that is not one "job_….xml" component means no job.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  // Job.
  const std::filesystem::path& jobQueuePath() const { return jobQueuePath_; }
  const std::string& jobFileName() const { return jobFileName_; }
  const JobState& jobState() const { return d_->jobState; }
  AT_private& d() { return *d_; }
  bool isCompleted() const;
  bool isJobActive() const;
  bool canSubmitAgain() const;
  // Refresh from the feedback file and the queue, or from the block's status monitor; a change
  // to Completed loads the result (Failed when it cannot be loaded).
  void updateStatus();
  void syncStatus();
  int progress() const;
  std::string jobMessage() const;
  std::optional<int> photoCount() const;
  // "<stem>.log" in the block's folder, or the "<stem>_<n>.log" beside it of the job's latest run;
  // empty without a job.
  std::filesystem::path logFilePath() const;
  // Moves a pending or running job to "Cancelled" and writes the cancelled feedback.
  bool cancelJob();
  // Forgets a cancelled or failed job and deletes its files once the project is saved; the job
  // is kept when the save is refused.
  bool clearJob();

  // Submission: 0 when the job lies in the queue, 1 otherwise (see at_submission.cpp), with the
  // cause in the user's words in `why` when given. An empty queue directory means the project's
  // queue.
  int submit(const std::filesystem::path& queueDirectory, bool again, std::string* why = nullptr);
  int submitNew(const std::filesystem::path& queueDirectory, std::string* why = nullptr) {
    return submit(queueDirectory, false, why);
  }
  int submitAgain(const std::filesystem::path& queueDirectory, std::string* why = nullptr) {
    return submit(queueDirectory, true, why);
  }
  // "AT0.bin" in the block's folder: the input data set written by the first submission.
  std::filesystem::path inputDataFilePath() const;

 private:
  friend class AT_private;
  // The queue a submission goes to; null when there is none.
  void afterRefresh(JobStatus before);

  std::unique_ptr<AT_private> d_;
  std::filesystem::path jobQueuePath_;
  std::string jobFileName_;
  Block* block_ = nullptr;
  std::string inputBlockId_;
};

}  // namespace MasterKernel
