#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/property_tree.h"
#include "jobs/job_state.h"
#include "jobs/job_status.h"
#include "kernel/production/extent2d.h"
#include "kernel/reconstruction/production_item.h"

namespace MasterKernel {

class Production;
class InternalTile;
class ProductionDriver_private;
class ProductionJobOperation;

// One job of a production. The tiles it covers are kept by name: the layout may be computed
// again, and a job finds its tiles through the reconstruction.
class ProductionJob {
 public:
  explicit ProductionJob(Production* production);
  virtual ~ProductionJob() = default;
  ProductionJob(const ProductionJob&) = delete;
  ProductionJob& operator=(const ProductionJob&) = delete;

  // "TileProduction" or "RasterProduction".
  virtual std::string jobType() const = 0;
  virtual std::unique_ptr<ProductionJob> clone(Production* production) const = 0;

  Production* production() const { return production_; }
  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  const std::vector<std::string>& tileNames() const { return tileNames_; }
  void setTileNames(std::vector<std::string> names) { tileNames_ = std::move(names); }
  bool coversTile(const std::string& tileName) const;

  const std::filesystem::path& jobQueuePath() const { return jobQueuePath_; }
  const std::string& jobName() const { return jobName_; }
  // Binds the job to its file in a queue; the status becomes the given one.
  void setQueueEntry(const std::string& jobName, const std::filesystem::path& queuePath,
                     JobStatus status);

  bool isObsolete() const { return obsolete_; }
  // Marks a completed job as needing an update.
  void setObsolete(bool obsolete) { obsolete_ = obsolete; }
  // The highest touch-up level of the job's tiles at its last submission.
  int touchupLevel() const { return touchupLevel_; }
  void setTouchupLevel(int level) { touchupLevel_ = level; }
  const std::optional<boost::posix_time::ptime>& lastSubmittedDateTime() const {
    return lastSubmitted_;
  }
  void setLastSubmittedDateTime(const std::optional<boost::posix_time::ptime>& time) {
    lastSubmitted_ = time;
  }

  // The status as last known; nothing is refreshed.
  JobStatus status() const { return state_.status; }
  // Sets the status, stamped now; the production's status monitor gets a copy.
  void setStatus(JobStatus status);
  const JobState& state() const { return state_; }
  // Refreshes the state from the feedback file and the queue folders (no watcher cache).
  // NotSubmitted and Completed are final for a refresh.
  void updateStatus() { state_.update(false); }
  // Takes the status monitor's copy of the state when it is not older.
  void syncStatus();
  // Refreshes the status; when the job is queued and its status (the queue's, when its feedback
  // file is gone) is in the mask, takes its file out of the queue and marks its feedback cancelled
  // (its state, when the feedback cannot be written). False only when taking it out failed while
  // the file still lies in a folder of the mask.
  bool cancel(std::int32_t mask);

  // Percent: 100 when Completed, the feedback's progress while Running, else 0.
  int progress() const;
  // The last feedback message; empty when none.
  std::string feedbackMessage() const;

  // The production's working folder joined with the job's name; empty when the name cannot name
  // a folder.
  std::filesystem::path directory() const;
  // Feedback, definition and log files in the job's folder (the log of the job's latest run);
  // empty while the job has no job file.
  std::filesystem::path feedbackFilePath() const;
  std::filesystem::path definitionFilePath() const;
  std::filesystem::path logFilePath() const;

  // The driver's answers for the job's production; 0 and false without a registered driver.
  int processingLevel() const;
  bool usesColorEqualization() const;
  // Whether the driver takes the production's options: false without a registered driver; no
  // driver refuses options of its own.
  bool validateOptions() const;
  // The job's main output file and its folder in the destination; empty without a driver.
  std::filesystem::path outputPath() const;
  std::filesystem::path outputDirectory() const;
  // Lets the driver remove the job's files from its output folder, when that exists. False only
  // without a registered driver.
  bool deletePreviousOutputs() const;
  // The block's tile cache folder: "cacheV3" when it exists or when "cache" holds the earlier
  // layout's "extractCloud.cfg", else "cache"; created. Empty when it cannot be created.
  std::string cacheFolderName() const;

  // The production's folders and driver outputs, then this job alone submitted: 0 on success.
  int submit(const std::filesystem::path& jobQueuePath);
  int submitUpdate(const std::filesystem::path& jobQueuePath);
  bool reset();
  // Applies the operation to this job alone (no progress report); true when its file work
  // succeeded.
  bool applyOperation(ProductionJobOperation& operation);

  // The job's keys of a "Job" child (after "Type"). Reading never fails; missing keys are noted.
  virtual void read(const KVT::ptree& node, KVT::ReadingContext& context);
  virtual void write(KVT::ptree& node, KVT::WritingContext& context) const;

 protected:
  void copyFrom(const ProductionJob& other);

 private:
  std::filesystem::path jobFolder() const;
  std::string fileStem() const;

  Production* production_;
  std::string name_;
  std::filesystem::path jobQueuePath_;
  std::string jobName_;
  bool obsolete_ = false;
  int touchupLevel_ = 0;
  std::optional<boost::posix_time::ptime> lastSubmitted_;
  JobState state_;
  std::vector<std::string> tileNames_;
};

// A job that produces one tile.
class TileProductionJob : public ProductionJob {
 public:
  // With a tile name, the job covers that tile and takes its name.
  TileProductionJob(Production* production, const std::string& tileName = {});
  std::string jobType() const override { return "TileProduction"; }
  std::unique_ptr<ProductionJob> clone(Production* production) const override;
};

// A job that produces one rectangle of a raster.
class RasterProductionJob : public ProductionJob {
 public:
  explicit RasterProductionJob(Production* production) : ProductionJob(production) {}
  std::string jobType() const override { return "RasterProduction"; }
  std::unique_ptr<ProductionJob> clone(Production* production) const override;
  void read(const KVT::ptree& node, KVT::ReadingContext& context) override;
  void write(KVT::ptree& node, KVT::WritingContext& context) const override;

  // "DstRect": unbounded until set.
  const Extent2d& destinationRect() const { return destinationRect_; }
  void setDestinationRect(const Extent2d& rect) { destinationRect_ = rect; }

 private:
  Extent2d destinationRect_;
};

// How many jobs are in each state; Unknown jobs are in no state column.
struct ProductionJobCounts {
  std::int32_t completed = 0;
  std::int32_t cancelled = 0;
  std::int32_t obsolete = 0;  // whatever their state
  std::int32_t failed = 0;
  std::int32_t notSubmitted = 0;
  std::int32_t pending = 0;
  std::int32_t running = 0;
  bool cancelRequested = false;
};

// A production of a reconstruction (kind 3): its driver, options, destination and jobs.
class Production : public ProductionItem {
 public:
  // A new production takes the reconstruction's next production number; its name is its Id.
  explicit Production(Reconstruction* reconstruction);
  // A copy of another production (jobs cloned) for the given reconstruction; takes no number.
  Production(const Production& other, Reconstruction* reconstruction);
  ~Production() override;

  ItemKind kind() const override { return ItemKind::Production; }
  MasterItem* parent() const override;
  int childCount() const override { return 0; }
  MasterItem* child(int) const override { return nullptr; }
  Project* project() override;
  Block* block() override;
  Reconstruction* reconstruction() override { return reconstruction_; }
  Production* production() override { return this; }
  Reconstruction* parentReconstruction() const { return reconstruction_; }
  void setParentReconstruction(Reconstruction* reconstruction) { reconstruction_ = reconstruction; }
  void setParentItem(MasterItem& parent) override { reconstruction_ = parent.reconstruction(); }
  std::unique_ptr<ChildItem> copyFor(MasterItem& parent) const override;

  const std::string& id() const override { return id_; }
  const std::string& driverName() const { return driverName_; }
  void setDriverName(const std::string& name) { driverName_ = name; }
  const std::string& destination() const { return destination_; }
  void setDestination(const std::string& destination) { destination_ = destination; }
  const KVT::ptree& driverOptions() const { return driverOptions_; }
  void setDriverOptions(const KVT::ptree& options) { driverOptions_ = options; }
  const boost::posix_time::ptime& createdDateTime() const { return created_; }

  // Follows the jobs, by name.
  std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const override;

  const std::vector<std::unique_ptr<ProductionJob>>& jobs() const { return jobs_; }
  ProductionJob* addJob(std::unique_ptr<ProductionJob> job);
  void clearJobs() { jobs_.clear(); }
  // The first tile job of that name; null when none.
  ProductionJob* job(const std::string& name) const;
  // The reconstruction's tiles that a job covers, each once, in the layout's order (the same in
  // every process: the I3S node ids follow it).
  std::vector<InternalTile*> tiles() const;
  // The latest submission time of the jobs; none when no job was submitted.
  std::optional<boost::posix_time::ptime> lastSubmittedDateTime() const;
  // A completed job is obsolete: an update can be submitted.
  bool hasObsoleteCompletedJobs() const;
  bool hasName() const { return !name().empty(); }
  // Ready to submit: a name, and a destination unless the production stays inside the project
  // (the reference 3D model alone, "Internal").
  bool isDefinitionComplete() const;
  // Jobs nearest the centre of the region of interest first (stable); kept without a full box.
  void sortJobsByDistance();

  // The registered driver named by DriverName; null when none.
  const ProductionDriver_private* driver() const;
  // The stored options completed by the driver; an empty tree without a registered driver.
  KVT::ptree resolvedDriverOptions() const;
  // An empty option tree completed by the driver; empty without a registered driver.
  KVT::ptree defaultDriverOptions() const;
  // The value the driver proposes for one option (for example "SRSOrigin").
  KVT::ptree defaultDriverOption(const std::string& name) const;
  // The file through which the whole production is opened; empty when the format has none.
  std::filesystem::path sceneFilePath() const;

  // The combined status of the jobs as they are (NotSubmitted without jobs).
  JobStatus status() const;
  // The counts of the job states as they are.
  ProductionJobCounts jobStatusCounts() const;
  // Refreshes every job from its feedback file.
  void updateJobStatuses();
  // Refreshes every job from the status monitor's copy.
  void syncJobStatuses();
  // Refreshes every job, cancels the pending ones, then the running ones; true when no cancel
  // failed.
  bool cancelJobs();
  bool cancelRequested() const { return cancelRequested_; }
  // Before removal: cancels the jobs; with flag 8 the working folder goes through a trash name
  // (1 when that fails or the folder is not inside the block's folder). 0 otherwise.
  int discard(int flags) override;
  // A production never submitted.
  bool givesNumberBack(int) const override { return status() == JobStatus::NotSubmitted; }

  // A tile's changes, for the jobs that cover it.
  void tileReset(InternalTile& tile, int parts, bool hasGeometry) override;
  void colorLawsReset(const InternalTile& tile) override;
  std::int32_t tileJobStatuses(const InternalTile& tile) const override;
  void updateTileJobs(const InternalTile& tile) override;
  bool cancelTileJobs(const InternalTile& tile, std::int32_t statuses) override;

  // The reconstruction's "Productions" folder joined with the Id; empty when either is unknown.
  std::filesystem::path directory() const;
  // The block's "cache" folder, then the working folder; false when either cannot be made.
  bool prepareDirectories() const;
  // The driver's metadata, then (when that succeeded) its production-level files. False without
  // a registered driver.
  bool prepareDriverOutput() const;

  // Writes the production-level files, then submits every NotSubmitted job: 0 on success, 1 on
  // failure. An empty path stands for the project's job queue.
  int submit(const std::filesystem::path& jobQueuePath);
  // Submits again the completed jobs that became obsolete: 0 on success.
  int submitUpdate(const std::filesystem::path& jobQueuePath);
  // Takes the failed and cancelled jobs back to NotSubmitted.
  bool resetJobs();
  // Stamps every applicable job, has the project saved, then does the file work with a progress
  // report; jobs whose work did not happen are reverted. True when every applicable job was
  // prepared and executed.
  bool applyOperation(const ProductionJobOperation& operation);

  // The "Production" child of a reconstruction entry. Reading always succeeds: missing keys are
  // noted in the context, an Id that cannot name a folder is replaced by the generated one.
  bool read(const KVT::ptree& node, KVT::ReadingContext& context);
  void write(KVT::ptree& node, KVT::WritingContext& context) const override;

 private:
  Reconstruction* reconstruction_;
  std::string id_;
  std::string destination_;
  std::string driverName_;
  KVT::ptree driverOptions_;
  boost::posix_time::ptime created_;
  std::vector<std::unique_ptr<ProductionJob>> jobs_;
  bool cancelRequested_ = false;
};

}  // namespace MasterKernel
