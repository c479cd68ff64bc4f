#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/property_tree.h"
#include "jobs/job.h"
#include "jobs/job_status.h"
#include "kernel/production/driver_options.h"

// The changes of the queue state of production jobs: submitting, submitting an update, resetting.
// Each first changes the job in memory (stamp), then the project is saved, then the files are
// written and the job file placed in the queue (execute); a job whose file work did not happen is
// changed back (revert).

namespace MasterKernel {

class Production;
class ProductionJob;

// The resolved driver options of one production, kept while its driver, stored options and
// reconstruction frame stay the same: resolving proposes an SRS origin through PROJ, the same
// answer for every job of one submission.
class ResolvedOptionsMemo {
 public:
  KVT::ptree resolvedOptions(const Production& production);

 private:
  const Production* production_ = nullptr;
  std::string driverName_;
  KVT::ptree stored_;
  ReconstructionFrame frame_;
  std::optional<KVT::ptree> resolved_;
};

class ProductionJobOperation {
 public:
  virtual ~ProductionJobOperation() = default;

  // A fresh copy, bound to no job.
  virtual std::shared_ptr<ProductionJobOperation> clone() const = 0;
  virtual std::string progressText() const = 0;
  virtual bool isApplicable(ProductionJob& job) = 0;
  // Binds the copy to the job; false: the job is skipped.
  virtual bool prepare(ProductionJob& job) = 0;
  virtual void stamp() = 0;
  virtual void revert() = 0;
  // True on success, after which the copy counts as done.
  virtual bool execute() = 0;

  bool isDone() const { return done_; }

 protected:
  ProductionJob* job_ = nullptr;
  bool done_ = false;
};

// Submits a job that was never submitted (or was reset).
class SubmitOperation : public ProductionJobOperation {
 public:
  // An empty path stands for the project's job queue.
  explicit SubmitOperation(std::filesystem::path jobQueuePath = {});

  std::shared_ptr<ProductionJobOperation> clone() const override;
  std::string progressText() const override { return "Submitting production..."; }
  bool isApplicable(ProductionJob& job) override;
  bool prepare(ProductionJob& job) override;
  void stamp() override;
  void revert() override;
  bool execute() override;

 private:
  friend class SubmitUpdateOperation;

  std::filesystem::path jobQueuePath_;
  std::filesystem::path queueDirectory_;
  KVT::Job record_;
  // Shared by the copies of one operation.
  std::shared_ptr<ResolvedOptionsMemo> options_ = std::make_shared<ResolvedOptionsMemo>();
};

// Takes a failed or cancelled job back to NotSubmitted; its job file stays in the queue.
class ResetOperation : public ProductionJobOperation {
 public:
  std::shared_ptr<ProductionJobOperation> clone() const override;
  std::string progressText() const override { return "Resetting..."; }
  bool isApplicable(ProductionJob& job) override;
  bool prepare(ProductionJob& job) override;
  void stamp() override;
  void revert() override;
  bool execute() override;

 private:
  std::string jobName_;
  std::filesystem::path jobQueuePath_;
  JobStatus status_ = JobStatus::Unknown;
  std::filesystem::path feedbackFile_;
  std::filesystem::path definitionFile_;
  std::filesystem::path logFile_;
};

// Submits again a completed job whose output became obsolete: its old files go first.
class SubmitUpdateOperation : public ProductionJobOperation {
 public:
  explicit SubmitUpdateOperation(std::filesystem::path jobQueuePath = {});

  std::shared_ptr<ProductionJobOperation> clone() const override;
  std::string progressText() const override { return "Submitting production update..."; }
  bool isApplicable(ProductionJob& job) override;
  bool prepare(ProductionJob& job) override;
  void stamp() override;
  void revert() override;
  bool execute() override;

 private:
  std::filesystem::path jobQueuePath_;
  ResetOperation reset_;
  SubmitOperation submit_;
  // The completed job as it was, put back when the update cannot be queued: its obsolete mark,
  // touch-up level, submission time and the content of its feedback, definition and log.
  bool obsolete_ = false;
  int touchupLevel_ = 0;
  std::optional<boost::posix_time::ptime> lastSubmitted_;
  std::vector<std::pair<std::filesystem::path, std::string>> files_;
};

// The job definition the reconstruction worker reads for one job: block, reconstruction, the
// job's tiles, the production with the given driver options, and the job entry with the queue
// record's paths and the cache folder.
KVT::ptree productionJobDefinition(const ProductionJob& job, const KVT::ptree& driverOptions,
                                   const KVT::Job& record, const std::filesystem::path& cachePath);

// Resets the production's failed and cancelled jobs and submits it again (Production::resetJobs,
// then Production::submit): 0 on success, 1 on failure. The reset removes those jobs' feedback,
// definition and log; when the submission fails, every reset job left unsubmitted gets them back
// with its queue entry, so that the failure it recorded is not lost, and a save is requested.
int resubmitProduction(Production& production, const std::filesystem::path& jobQueuePath);

}  // namespace MasterKernel
