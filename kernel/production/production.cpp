/*
 * Keeps a production's jobs and carries them through reading, submission, status changes,
 * cancelling and writing back. Work on jobs runs through operations in a fixed order: prepare,
 * stamp, save, then the file work, with a revert and a second save when that fails. Whatever
 * depends on the output format is asked of the driver, which is looked up by name. A job's name is
 * its folder under the production, and the stem of its queue file names the files in it, so names
 * are checked before they become paths. Job states are passed to a status monitor when one watches
 * the production.
 */
#include "kernel/production/production.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>

#include "core/path_utils.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production_driver.h"
#include "kernel/production/production_operations.h"
#include "kernel/project/block.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

// Block files before 1.2 name the output folder and the jobs differently.
bool isBeforeVersion12(const KVT::ReadingContext& context) {
  // A version that does not parse as a number counts as current, so the newer element names are
  // then expected. "1.1" gives true, "1.2" false.
  const std::optional<double> version = KVT::valueFromText<double>(context.version);
  return version && *version < 1.2;
}

// UTC, in whole seconds.
boost::posix_time::ptime nowInSeconds() {
  return boost::posix_time::second_clock::universal_time();
}

// "Production_" and decimal digits.
bool isProductionId(const std::string& id) {
  // The size test refuses the bare prefix, for which all_of would answer true on an empty range.
  // "Production_12" passes, "Production_1a" does not. Since the id becomes a folder name, digits
  // alone also keep separators and dots out of it.
  const std::string prefix = "Production_";
  if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A job file name a queue can hold: one component "job_....xml".
bool isJobFileName(const std::string& name) {
  // "job_.xml" has exactly 8 characters, so asking for more than 8 puts at least one character
  // between prefix and extension and keeps the two from overlapping.
  return isPathComponent(name) && name.size() > 8 && name.compare(0, 4, "job_") == 0 &&
         name.compare(name.size() - 4, 4, ".xml") == 0;
}

void warn(const std::string& text) {
  KernelCallbacks::log(KernelCallbacks::kWarning, text.c_str());
}

// Applies the operation to one job: stamp, save, then the file work.
bool applyToJob(ProductionJobOperation& operation, ProductionJob& job) {
  // Nothing has been stamped or saved at this point, so a refusal needs no revert.
  if (!operation.isApplicable(job) || !operation.prepare(job)) return false;
  operation.stamp();
  // The save comes before the file work, so the saved project already holds the stamped job when
  // its files are made. If the save fails, the stamp is taken back and no file is touched.
  if (!KernelCallbacks::requestSave()) {
    operation.revert();
    return false;
  }
  if (operation.execute()) return true;
  // The stamped state is already on disk, so undoing it in memory is not enough: a second save has
  // to follow the revert.
  operation.revert();
  KernelCallbacks::requestSave();
  return false;
}

// Models written into the tile cache would be mixed with files that a reset of the tiles
// deletes; either cache layout counts, and so does the cache folder itself.
bool destinationInsideCache(const std::string& destination, const fs::path& blockFolder) {
  if (destination.empty() || blockFolder.empty()) return false;
  std::error_code error;
  // The destination need not exist yet: weakly_canonical resolves links and ".." in the part that
  // exists and normalizes the rest. Both sides are resolved the same way, so a link that leads
  // into the cache is recognized too.
  const fs::path target = fs::weakly_canonical(fs::absolute(destination, error), error);
  if (error) return false;
  for (const char* name : {"cache", "cacheV3"}) {
    const fs::path cache = fs::weakly_canonical(fs::absolute(blockFolder / name, error), error);
    if (!error && (target == cache || KVT::isInsideFolder(target, cache))) return true;
  }
  return false;
}

// The constructor takes a fresh id from the reconstruction. readEntry then replaces it with the
// stored one, provided that one is valid.
std::unique_ptr<ChildItem> makeProduction(MasterItem& reconstruction) {
  return std::make_unique<Production>(reconstruction.reconstruction());
}

bool readEntry(ChildItem& item, const KVT::ptree& node, KVT::ReadingContext& context) {
  // The cast holds because this reader is registered together with makeProduction for the same
  // item kind, so the item it gets is a Production.
  return static_cast<Production&>(item).read(node, context);
}

}  // namespace

// In the file of the class's virtual table, so that a program that makes productions reads them;
// the library's link names it for the programs that only read (kernel/CMakeLists.txt).
extern "C" const bool lvx_production_kind =
    (registerChildKind(ItemKind::Production, {makeProduction, readEntry, nullptr}), true);

// ---- ProductionJob ----

ProductionJob::ProductionJob(Production* production) : production_(production) {
  state_.form = JobStateForm::Production;
}

namespace {

// Null when there is no production, when nothing watches it, or when its monitor is of another
// type. Callers then work on the job's own state alone.
std::shared_ptr<ProductionStatusMonitor> monitorOf(const Production* production) {
  if (!production) return nullptr;
  return std::dynamic_pointer_cast<ProductionStatusMonitor>(
      MasterStatusMonitor::instance().d().monitorOf(production));
}

}  // namespace

// Stamps the state with the current time and hands the whole state to the monitor under the job's
// name, so the monitor does not keep the earlier status.
void ProductionJob::setStatus(JobStatus status) {
  state_.status = status;
  state_.time = currentFileTime();
  if (const auto monitor = monitorOf(production_)) monitor->setJobState(name_, state_);
}

void ProductionJob::syncStatus() {
  if (const auto monitor = monitorOf(production_)) monitor->syncJobState(name_, state_);
}

bool ProductionJob::coversTile(const std::string& tileName) const {
  for (const std::string& name : tileNames_)
    if (name == tileName) return true;
  return false;
}

// The job name and queue path must be assigned before the state's paths are set, because
// feedbackFilePath() is built from jobName_. For the job "Tile_1" with "job_5.xml" it gives
// Tile_1/feedback_job_5.xml in the production's folder. An empty job name gives an empty feedback
// path.
void ProductionJob::setQueueEntry(const std::string& jobName, const fs::path& queuePath,
                                  JobStatus status) {
  jobName_ = jobName;
  jobQueuePath_ = queuePath;
  state_.setPaths(queuePath, jobName, feedbackFilePath());
  setStatus(status);
}

// Leaves production_ alone: the copy belongs to the production it was constructed with. The state
// is assigned directly, without telling a monitor. A field added to the class has to be added here
// as well, or clones lose it.
void ProductionJob::copyFrom(const ProductionJob& other) {
  name_ = other.name_;
  jobQueuePath_ = other.jobQueuePath_;
  jobName_ = other.jobName_;
  obsolete_ = other.obsolete_;
  touchupLevel_ = other.touchupLevel_;
  lastSubmitted_ = other.lastSubmitted_;
  state_ = other.state_;
  tileNames_ = other.tileNames_;
}

// Empty when there is no production, when the production has no folder, or when the name is not
// one path component. The paths below pass this on as an empty path rather than a relative one,
// which would point into the current directory.
fs::path ProductionJob::jobFolder() const {
  if (!production_ || !isPathComponent(name_)) return {};
  const fs::path folder = production_->directory();
  return folder.empty() ? folder : folder / name_;
}

std::string ProductionJob::fileStem() const { return fs::path(jobName_).stem().string(); }

fs::path ProductionJob::feedbackFilePath() const {
  const fs::path folder = jobFolder();
  if (jobName_.empty() || folder.empty()) return {};
  return folder / ("feedback_" + fileStem() + ".xml");
}

fs::path ProductionJob::definitionFilePath() const {
  const fs::path folder = jobFolder();
  if (jobName_.empty() || folder.empty()) return {};
  return folder / ("definition_" + fileStem() + ".bin");
}

fs::path ProductionJob::logFilePath() const {
  const fs::path folder = jobFolder();
  if (jobName_.empty() || folder.empty()) return {};
  return KVT::latestUniqueFilePath(folder / (fileStem() + ".log"));
}

// Completed counts as 100 whatever the feedback last said. The feedback's number is used just
// while the job runs, so a failed or cancelled job that had reached 60 shows 0.
int ProductionJob::progress() const {
  if (status() == JobStatus::Completed) return 100;
  if (status() == JobStatus::Running && state_.feedback.progress) return *state_.feedback.progress;
  return 0;
}

std::string ProductionJob::feedbackMessage() const {
  return state_.feedback.message.value_or(std::string());
}

fs::path ProductionJob::directory() const { return jobFolder(); }

fs::path ProductionJob::outputPath() const {
  const ProductionDriver_private* driver = production_ ? production_->driver() : nullptr;
  return driver ? driver->tileOutputPath(production_->destination(), name_) : fs::path();
}

fs::path ProductionJob::outputDirectory() const {
  const ProductionDriver_private* driver = production_ ? production_->driver() : nullptr;
  return driver ? driver->outputSubDirectory(production_->destination(), name_) : fs::path();
}

// False only without a driver. A missing output folder counts as success, as there is nothing to
// delete. The driver gets the job's name along with the folder and does the deleting itself.
bool ProductionJob::deletePreviousOutputs() const {
  const ProductionDriver_private* driver = production_ ? production_->driver() : nullptr;
  if (!driver) return false;
  const fs::path folder = outputDirectory();
  std::error_code error;
  if (!folder.empty() && fs::is_directory(folder, error)) driver->deleteOutputs(folder, name_);
  return true;
}

// Gives the folder's name, not its path, and creates the folder if needed. The earlier layout is
// recognized by a "cacheV3" folder or by extractCloud.cfg inside "cache", and then "cacheV3" is
// used. Empty when the block has no folder or the folder cannot be made.
std::string ProductionJob::cacheFolderName() const {
  Reconstruction* reconstruction = production_ ? production_->parentReconstruction() : nullptr;
  Block* block = reconstruction ? reconstruction->parentBlock() : nullptr;
  if (!block) return {};
  const fs::path folder = block->directory();
  if (folder.empty()) return {};
  std::error_code error;
  const bool earlierLayout = fs::exists(folder / "cacheV3", error) ||
                             fs::exists(folder / "cache" / "extractCloud.cfg", error);
  const std::string name = earlierLayout ? "cacheV3" : "cache";
  return KVT::makeDirectories(folder / name) ? name : std::string();
}

// Returns 0 on success and 1 on failure, like the production's own submit. The folders and the
// driver's output are prepared first, so the operation does not start when either step fails.
int ProductionJob::submit(const fs::path& jobQueuePath) {
  if (!production_ || !production_->prepareDirectories() || !production_->prepareDriverOutput())
    return 1;
  SubmitOperation operation(jobQueuePath);
  return applyOperation(operation) ? 0 : 1;
}

// Goes straight to the operation, without the preparation that submit does.
int ProductionJob::submitUpdate(const fs::path& jobQueuePath) {
  SubmitUpdateOperation operation(jobQueuePath);
  return applyOperation(operation) ? 0 : 1;
}

bool ProductionJob::reset() {
  ResetOperation operation;
  return applyOperation(operation);
}

bool ProductionJob::applyOperation(ProductionJobOperation& operation) {
  return applyToJob(operation, *this);
}

// True means that nothing in the masked states is left to cancel, so a job without a queue entry
// or in another state is a success. With a mask of Pending, a running job is left running and the
// answer is true. False means the queue could not cancel the job and still reports it in one of
// the masked states.
bool ProductionJob::cancel(std::int32_t mask) {
  updateStatus();
  if (jobName_.empty() || jobQueuePath_.empty()) return true;
  const JobQueue& queue = JobQueueManager::instance().jobQueue(jobQueuePath_);
  // A job whose feedback file is gone reads as not submitted, while its file may still wait in
  // the queue and run: the queue's own word on it then.
  const JobStatus status =
      this->status() == JobStatus::NotSubmitted ? queue.jobStatus(jobName_) : this->status();
  // The status tested here is the local one, which may come from the queue instead of the job's
  // state.
  if (!inMask(mask, status)) return true;
  // The queue is handed the pending and running bits alone; other bits of the mask are dropped.
  const std::int32_t queueMask = mask & (JobStatus::Pending | JobStatus::Running);
  if (!KVT::cancelJob(jobQueuePath_, jobName_, queueMask)) {
    // The queue is asked again because the job may have moved on between the status check and the
    // cancel. Still in a masked state means failure; found cancelled, it continues below so that
    // the feedback is written too.
    const JobStatus found = queue.jobStatus(jobName_);
    if (inMask(mask, found)) return false;
    // A job that ended meanwhile keeps the feedback its worker wrote.
    if (found != JobStatus::Cancelled) return true;
  }
  // A feedback file that is gone or cannot be read cannot tell the cancel: the state does, or the
  // job would show pending for ever.
  if (!JobFeedback::writeCancelled(feedbackFilePath())) setStatus(JobStatus::Cancelled);
  return true;
}

bool ProductionJob::validateOptions() const { return production_ && production_->driver(); }

// 0 without a driver.
int ProductionJob::processingLevel() const {
  const ProductionDriver_private* driver = production_ ? production_->driver() : nullptr;
  return driver ? driver->processingLevel(*production_) : 0;
}

bool ProductionJob::usesColorEqualization() const {
  const ProductionDriver_private* driver = production_ ? production_->driver() : nullptr;
  return driver && driver->usesColorEqualization(*production_);
}

void ProductionJob::read(const KVT::ptree& node, KVT::ReadingContext& context) {
  KVT::readUserText(node, "Name", name_, &context);
  KVT::readChild(node, "JobQueuePath", jobQueuePath_, &context);
  KVT::readChild(node, "JobName", jobName_, &context);
  KVT::readChild(node, "IsObsolete", obsolete_, &context);
  std::optional<std::string> submitted;
  KVT::readChild(node, "LastSubmittedDateTime", submitted, &context);
  // Cleared first, so that a job without this element, or with a time that cannot be read, ends up
  // with no submission time.
  lastSubmitted_.reset();
  if (submitted) {
    boost::posix_time::ptime time;
    if (KVT::readChild(node, "LastSubmittedDateTime", time, &context)) lastSubmitted_ = time;
  }
  std::optional<std::string> level;
  KVT::readChild(node, "Touchup.Level", level, &context);
  // Only these two words give a level; a missing element or other text gives 0. write() puts out
  // the same two words and leaves the element out for 0.
  touchupLevel_ = level == std::string("Geometry")             ? 1
                  : level == std::string("GeometryAndTexture") ? 2
                                                               : 0;
  // Both fields are emptied before setQueueEntry below, so that no feedback path is built from a
  // bad name. The job itself stays in the production.
  if (!jobName_.empty() && !isJobFileName(jobName_)) {
    warn("Job '" + name_ + "': the job file name '" + jobName_ +
         "' cannot name a queued job; the job is taken as not queued.");
    jobName_.clear();
    jobQueuePath_.clear();
  }
  std::optional<std::string> stored;
  KVT::readChild(node, "JobStatus", stored, &context);
  // Going through setQueueEntry also rebuilds the feedback path, which needs name_ and so has to
  // come after the name is read. Completed is the one status taken from the file, matching what
  // write() stores; the rest start as Unknown.
  setQueueEntry(jobName_, jobQueuePath_,
                stored == std::string("Completed") ? JobStatus::Completed : JobStatus::Unknown);
  tileNames_.clear();
  // In the older form a job stands for exactly one tile, the one it is named after. Later files
  // list their tiles, and a job without a "Tile" child covers none.
  if (isBeforeVersion12(context)) {
    tileNames_.push_back(name_);
  } else {
    for (const auto& [key, child] : node)
      if (key == "Tile") tileNames_.push_back(KVT::trim(child.data()));
  }
}

void ProductionJob::write(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "Name", name_, &context);
  // The job name is written only along with a queue path; alone it would not tell where the job
  // waits.
  if (!jobQueuePath_.empty()) {
    KVT::writeChild(node, "JobQueuePath", jobQueuePath_, &context);
    KVT::writeChild(node, "JobName", jobName_, &context);
  }
  if (obsolete_) KVT::writeChild(node, "IsObsolete", true, &context);
  if (lastSubmitted_) KVT::writeChild(node, "LastSubmittedDateTime", *lastSubmitted_, &context);
  if (touchupLevel_ == 1 || touchupLevel_ == 2)
    KVT::writeChild(node, "Touchup.Level",
                    std::string(touchupLevel_ == 1 ? "Geometry" : "GeometryAndTexture"), &context);
  if (status() == JobStatus::Completed)
    KVT::writeChild(node, "JobStatus", std::string("Completed"), &context);
  for (const std::string& tile : tileNames_) KVT::writeChild(node, "Tile", tile, &context);
}

TileProductionJob::TileProductionJob(Production* production, const std::string& tileName)
    : ProductionJob(production) {
  // An empty name makes a blank job with no tiles, which clone() and Production::read() fill in
  // afterwards. Otherwise the job covers the single tile it is named after.
  if (!tileName.empty()) {
    setName(tileName);
    setTileNames({tileName});
  }
}

std::unique_ptr<ProductionJob> TileProductionJob::clone(Production* production) const {
  auto job = std::make_unique<TileProductionJob>(production);
  job->copyFrom(*this);
  return job;
}

std::unique_ptr<ProductionJob> RasterProductionJob::clone(Production* production) const {
  auto job = std::make_unique<RasterProductionJob>(production);
  job->copyFrom(*this);
  // copyFrom copies the base class's fields, so the rectangle has to be taken over separately.
  job->destinationRect_ = destinationRect_;
  return job;
}

void RasterProductionJob::read(const KVT::ptree& node, KVT::ReadingContext& context) {
  ProductionJob::read(node, context);
  // Reset first, so that bounds from an earlier read do not remain when the element is missing.
  destinationRect_ = Extent2d();
  readExtent2dChild(node, "DstRect", destinationRect_, &context);
}

void RasterProductionJob::write(KVT::ptree& node, KVT::WritingContext& context) const {
  ProductionJob::write(node, context);
  writeExtent2dChild(node, "DstRect", destinationRect_);
}

// ---- Production ----

Production::Production(Reconstruction* reconstruction)
    : reconstruction_(reconstruction), created_(nowInSeconds()) {
  // Without a reconstruction there is no counter to take from, and the id is made from 1. The name
  // starts out equal to the id and can change later, while the folder is named after the id.
  id_ = productionId(reconstruction ? reconstruction->takeNextProductionId() : 1);
  setName(id_);
}

// The copy keeps the id and the creation time instead of taking new ones. Each job is cloned with
// this production as its owner, so the copied jobs do not point back to the original.
Production::Production(const Production& other, Reconstruction* reconstruction)
    : reconstruction_(reconstruction),
      id_(other.id_),
      destination_(other.destination_),
      driverName_(other.driverName_),
      driverOptions_(other.driverOptions_),
      created_(other.created_),
      cancelRequested_(other.cancelRequested_) {
  setName(other.name());
  setDescription(other.description());
  for (const auto& job : other.jobs_) jobs_.push_back(job->clone(this));
}

// Monitors are looked up by the production's address, so the entry has to go before that address
// becomes invalid.
Production::~Production() { forgetWatchedItem(this); }

std::unique_ptr<ChildItem> Production::copyFor(MasterItem& parent) const {
  return std::make_unique<Production>(*this, parent.reconstruction());
}

// Looks at completed jobs that cover the tile. A geometry reset makes them obsolete; a texture
// reset does so only if the driver works at level 2 or the tile has no geometry. A texture reset
// at level 1 on a tile with geometry thus leaves the job valid, yet the driver is still told.
// Without a driver the effect cannot be judged, and the job becomes obsolete.
void Production::tileReset(InternalTile& tile, int parts, bool hasGeometry) {
  const ProductionDriver_private* driver = this->driver();
  for (const auto& job : jobs_) {
    if (!job->coversTile(tile.name()) || job->status() != JobStatus::Completed) continue;
    if (!driver) {
      job->setObsolete(true);
      continue;
    }
    if ((parts & ResetGeometry) ||
        ((parts & ResetTexture) && (driver->processingLevel(*this) == 2 || !hasGeometry)))
      job->setObsolete(true);
    driver->tileReset(*this, tile, parts);
  }
}

void Production::colorLawsReset(const InternalTile& tile) {
  for (const auto& job : jobs_)
    if (job->coversTile(tile.name()) && job->status() == JobStatus::Completed &&
        job->usesColorEqualization())
      job->setObsolete(true);
}

// One bit per status found: a completed and a failed job on the tile give both bits. 0 means that
// no job covers the tile.
std::int32_t Production::tileJobStatuses(const InternalTile& tile) const {
  std::int32_t seen = 0;
  for (const auto& job : jobs_)
    if (job->coversTile(tile.name())) seen |= bit(job->status());
  return seen;
}

void Production::updateTileJobs(const InternalTile& tile) {
  for (const auto& job : jobs_)
    if (job->coversTile(tile.name())) job->updateStatus();
}

bool Production::cancelTileJobs(const InternalTile& tile, std::int32_t statuses) {
  bool cancelled = true;
  for (const auto& job : jobs_)
    if (job->coversTile(tile.name())) cancelled = job->cancel(statuses) && cancelled;
  return cancelled;
}

// The monitor starts from a copy of the states, keyed by job name. Of two jobs with the same name,
// the later one's state is kept.
std::shared_ptr<ItemStatusMonitor> Production::createStatusMonitor() const {
  std::map<std::string, JobState> states;
  for (const auto& job : jobs_) states[job->name()] = job->state();
  return std::make_shared<ProductionStatusMonitor>(id_, states);
}

MasterItem* Production::parent() const { return reconstruction_; }

Project* Production::project() { return reconstruction_ ? reconstruction_->project() : nullptr; }

Block* Production::block() { return reconstruction_ ? reconstruction_->block() : nullptr; }

// Takes ownership. The pointer returned stays valid when the list grows or is sorted, because the
// list moves its owning pointers and not the jobs.
ProductionJob* Production::addJob(std::unique_ptr<ProductionJob> job) {
  jobs_.push_back(std::move(job));
  return jobs_.back().get();
}

// Looked up by name at each call, so a changed driver name takes effect at once. Null for a name
// the manager has no driver for.
const ProductionDriver_private* Production::driver() const {
  const ProductionDriver* handle = ProductionDriverManager::instance().driver(driverName_);
  return handle ? handle->driver() : nullptr;
}

KVT::ptree Production::resolvedDriverOptions() const {
  const ProductionDriver_private* handler = driver();
  if (!handler) return {};
  // The driver resolves a copy, so the stored options, which write() saves, stay as they were set.
  KVT::ptree options = driverOptions_;
  handler->resolveOptions(options, *this);
  return options;
}

KVT::ptree Production::defaultDriverOptions() const {
  const ProductionDriver_private* handler = driver();
  // Starting from an empty tree means that none of the production's own settings get into the
  // defaults.
  KVT::ptree options;
  if (handler) handler->resolveOptions(options, *this);
  return options;
}

KVT::ptree Production::defaultDriverOption(const std::string& name) const {
  const ProductionDriver_private* handler = driver();
  return handler ? handler->defaultOptionValue(name, *this) : KVT::ptree();
}

fs::path Production::sceneFilePath() const {
  const ProductionDriver_private* handler = driver();
  return handler ? handler->sceneFileName(*this) : fs::path();
}

// Collects the statuses as bits and answers with the first one found in the order below, so one
// unfinished job outweighs finished ones. Completed, Failed and Running together give Running;
// Completed and Failed give Failed. Completed needs all jobs completed, and Completed with Unknown
// gives Unknown.
JobStatus Production::status() const {
  if (jobs_.empty()) return JobStatus::NotSubmitted;
  std::int32_t seen = 0;
  for (const auto& job : jobs_) seen |= bit(job->status());
  for (JobStatus first : {JobStatus::NotSubmitted, JobStatus::Running, JobStatus::Pending,
                          JobStatus::Failed, JobStatus::Cancelled})
    if (inMask(seen, first)) return first;
  if (seen == bit(JobStatus::Completed)) return JobStatus::Completed;
  if (inMask(seen, JobStatus::Unknown)) return JobStatus::Unknown;
  return JobStatus::NotSubmitted;
}

// Only tile jobs are found; a raster job of the same name is passed over.
ProductionJob* Production::job(const std::string& name) const {
  for (const auto& job : jobs_)
    if (job->name() == name && job->jobType() == "TileProduction") return job.get();
  return nullptr;
}

// Walks the reconstruction's tiles rather than the jobs' names, so the result follows the
// reconstruction's order and holds a tile once even when several jobs cover it. Names that match
// no tile drop out.
std::vector<InternalTile*> Production::tiles() const {
  std::vector<InternalTile*> tiles;
  if (!reconstruction_) return tiles;
  std::set<std::string> covered;
  for (const auto& job : jobs_) covered.insert(job->tileNames().begin(), job->tileNames().end());
  for (int i = 0; i < reconstruction_->tileCount(); ++i) {
    InternalTile& tile = reconstruction_->tile(i);
    if (covered.count(tile.name())) tiles.push_back(&tile);
  }
  return tiles;
}

// The latest time among the jobs that have one; empty when none has.
std::optional<boost::posix_time::ptime> Production::lastSubmittedDateTime() const {
  std::optional<boost::posix_time::ptime> latest;
  for (const auto& job : jobs_)
    if (job->lastSubmittedDateTime() && (!latest || *job->lastSubmittedDateTime() > *latest))
      latest = job->lastSubmittedDateTime();
  return latest;
}

// The driver named "Internal" is the one that needs no destination.
bool Production::isDefinitionComplete() const {
  return hasName() && (!destination_.empty() || driverName_ == "Internal");
}

bool Production::hasObsoleteCompletedJobs() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) {
    return job->status() == JobStatus::Completed && job->isObsolete();
  });
}

// Puts the jobs whose tiles lie nearest the centre of the region of interest first. A job ranks by
// its nearest tile: with tile centres (3,4,0) and (0,6,0) away from the centre it gets min(25, 36)
// = 25. Without a reconstruction or a complete region the order stays as it is.
void Production::sortJobsByDistance() {
  if (jobs_.empty() || !reconstruction_) return;
  const OptionalBox region = reconstruction_->roi().boundingBox();
  if (!region.isComplete()) return;
  // Both centres are taken through the same transformation before they are compared, so the
  // distances are measured in one internal frame and not in the coordinates of the boxes.
  const KVT::SRSTransformation& toInternal = reconstruction_->d().srsToENU;
  const KVT::Vec3 centre = toInternal.transformOrKeep({(*region.XMin + *region.XMax) / 2,
                                                       (*region.YMin + *region.YMax) / 2,
                                                       (*region.ZMin + *region.ZMax) / 2});
  std::vector<std::pair<double, std::unique_ptr<ProductionJob>>> ranked;
  for (auto& job : jobs_) {
    // A job without tiles gets 0 and comes first. One whose tiles are all unknown or without a
    // complete box keeps infinity and goes last.
    double nearest = job->tileNames().empty() ? 0.0 : std::numeric_limits<double>::infinity();
    for (const std::string& name : job->tileNames()) {
      const InternalTile* tile = reconstruction_->findTile(name);
      if (!tile) continue;
      const OptionalBox box = tile->box();
      if (!box.isComplete()) continue;
      const KVT::Vec3 c = toInternal.transformOrKeep(
          {(*box.XMin + *box.XMax) / 2, (*box.YMin + *box.YMax) / 2, (*box.ZMin + *box.ZMax) / 2});
      const KVT::Vec3 d{c[0] - centre[0], c[1] - centre[1], c[2] - centre[2]};
      // Squared distances give the same order as distances, so no root is needed.
      nearest = std::min(nearest, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    // From here until the refill below, jobs_ holds emptied pointers; nothing in between may use
    // or leave the list.
    ranked.emplace_back(nearest, std::move(job));
  }
  // Stable, so jobs at equal distance keep their present order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  jobs_.clear();
  for (auto& entry : ranked) jobs_.push_back(std::move(entry.second));
}

ProductionJobCounts Production::jobStatusCounts() const {
  ProductionJobCounts counts;
  for (const auto& job : jobs_) {
    // Obsolete is counted on top of the status, so an obsolete completed job adds to two counters.
    // Statuses without a case below are counted nowhere, and the sum can differ from the number of
    // jobs.
    if (job->isObsolete()) ++counts.obsolete;
    switch (job->status()) {
      case JobStatus::Completed:
        ++counts.completed;
        break;
      case JobStatus::Cancelled:
        ++counts.cancelled;
        break;
      case JobStatus::Failed:
        ++counts.failed;
        break;
      case JobStatus::NotSubmitted:
        ++counts.notSubmitted;
        break;
      case JobStatus::Pending:
        ++counts.pending;
        break;
      case JobStatus::Running:
        ++counts.running;
        break;
      default:
        break;
    }
  }
  counts.cancelRequested = cancelRequested_;
  return counts;
}

void Production::updateJobStatuses() {
  for (const auto& job : jobs_) job->updateStatus();
  // The request flag lasts only until the statuses are next refreshed; syncJobStatuses clears it
  // in the same way.
  cancelRequested_ = false;
}

void Production::syncJobStatuses() {
  for (const auto& job : jobs_) job->syncStatus();
  cancelRequested_ = false;
}

bool Production::prepareDirectories() const {
  Block* owner = reconstruction_ ? reconstruction_->parentBlock() : nullptr;
  const fs::path folder = directory();
  if (!owner || owner->directory().empty() || folder.empty()) return false;
  // The block's cache folder is made along with the production's own. The folders count as ready
  // only if both calls succeed.
  return KVT::makeDirectories(owner->directory() / "cache") && KVT::makeDirectories(folder);
}

bool Production::prepareDriverOutput() const {
  const ProductionDriver_private* handler = driver();
  // The metadata is written before the driver finalizes, and a failure there skips the finalizing.
  return handler && handler->writeMetadata(*this) && handler->finalize(*this);
}

// Returns 0 on success and 1 otherwise. The destination and all the names are checked before any
// folder is made, so a production refused by these checks leaves nothing new on disk.
int Production::submit(const fs::path& jobQueuePath) {
  const ProductionDriver_private* handler = driver();
  if (!handler) return 1;
  if (jobs_.empty() && !handler->allowsSubmissionWithoutJobs(*this)) return 1;
  Block* owner = reconstruction_ ? reconstruction_->parentBlock() : nullptr;
  if (owner && destinationInsideCache(destination_, owner->directory())) {
    KernelCallbacks::log(
        KernelCallbacks::kWarning,
        ("Production '" + id_ + "' not submitted: its destination lies inside the project's cache.")
            .c_str());
    return 1;
  }
  // Each job's name becomes its folder, and the worker's tile folder and output folder: a name
  // that is not one path component would put them outside the production.
  for (const auto& job : jobs_) {
    std::vector<std::string> names = job->tileNames();
    names.push_back(job->name());
    for (const std::string& name : names) {
      if (isPathComponent(name)) continue;
      warn("Production '" + id_ + "' not submitted: the tile name '" + name +
           "' cannot name a folder.");
      return 1;
    }
  }
  if (!prepareDirectories() || !prepareDriverOutput()) return 1;
  return applyOperation(SubmitOperation(jobQueuePath)) ? 0 : 1;
}

int Production::submitUpdate(const fs::path& jobQueuePath) {
  return applyOperation(SubmitUpdateOperation(jobQueuePath)) ? 0 : 1;
}

bool Production::resetJobs() { return applyOperation(ResetOperation()); }

// Runs the operation on each applicable job with a single save for all of them. True needs at
// least one job taken, all preparations successful and all file work done. If the third of five
// jobs fails in its file work, the fourth and fifth still run; then only operations not done are
// reverted and the answer is false.
bool Production::applyOperation(const ProductionJobOperation& operation) {
  std::vector<std::shared_ptr<ProductionJobOperation>> kept;
  bool prepareFailed = false;
  for (const auto& job : jobs_) {
    // Each job gets its own clone, because an operation has to remember the job it was prepared
    // for in order to execute and revert it later.
    std::shared_ptr<ProductionJobOperation> copy = operation.clone();
    if (!copy->isApplicable(*job)) continue;
    if (!copy->prepare(*job)) {
      // A job that cannot be prepared does not stop the others, but the final answer becomes
      // false.
      prepareFailed = true;
      continue;
    }
    copy->stamp();
    kept.push_back(std::move(copy));
  }
  if (kept.empty()) return false;
  // No file work has begun, so when the save fails all the stamps can be taken back.
  if (!KernelCallbacks::requestSave()) {
    for (const auto& copy : kept) copy->revert();
    return false;
  }
  KernelCallbacks::beginProgress(static_cast<std::int32_t>(kept.size()),
                                 operation.progressText().c_str());
  bool failed = false;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (!kept[k]->execute()) failed = true;
    // A false answer ends the run early. The operations not yet executed are then reverted below
    // together with the failed ones.
    if (!KernelCallbacks::stepProgress(static_cast<std::int32_t>(k + 1))) {
      failed = true;
      break;
    }
  }
  KernelCallbacks::endProgress();
  if (failed) {
    for (const auto& copy : kept)
      if (!copy->isDone()) copy->revert();
    KernelCallbacks::requestSave();
    return false;
  }
  return !prepareFailed;
}

// Pending jobs go before running ones, so that a worker freed by the second pass does not find
// pending jobs of this production that the first pass could have removed. The flag is set only if
// all cancels succeeded.
bool Production::cancelJobs() {
  for (const auto& job : jobs_) job->updateStatus();
  bool cancelled = true;
  for (const auto& job : jobs_) cancelled = job->cancel(bit(JobStatus::Pending)) && cancelled;
  for (const auto& job : jobs_) cancelled = job->cancel(bit(JobStatus::Running)) && cancelled;
  if (cancelled) cancelRequested_ = true;
  return cancelled;
}

int Production::discard(int flags) {
  cancelJobs();
  // Without this bit the jobs are cancelled and the folder stays.
  if (!(flags & 8)) return 0;
  const fs::path folder = directory();
  Block* owner = reconstruction_ ? reconstruction_->parentBlock() : nullptr;
  // The folder is removed only if it lies inside the block's folder, since the production's path
  // comes from the reconstruction and could lead elsewhere. A production without a block is
  // refused in the same way.
  if (folder.empty() || !owner || !KVT::isInsideFolder(folder, owner->directory())) {
    KernelCallbacks::log(KernelCallbacks::kWarning, ("Production folder of '" + id_ +
                                                     "' not removed: it lies outside its "
                                                     "block's folder.")
                                                        .c_str());
    return 1;
  }
  if (!fs::exists(folder)) return 0;
  return KVT::renameToTrash(folder) ? 0 : 1;
}

// Named after the id and not the name, so renaming a production does not move its files. Empty
// without a reconstruction or its productions folder.
fs::path Production::directory() const {
  if (!reconstruction_ || !isPathComponent(id_)) return {};
  const fs::path folder = reconstruction_->productionsDirectory();
  return folder.empty() ? folder : folder / id_;
}

// Meant for a newly made production: jobs are added to the list, which is not emptied first. An
// invalid stored id is reported and the constructor's id stays. The answer is true even when
// single jobs are left out.
bool Production::read(const KVT::ptree& node, KVT::ReadingContext& context) {
  std::string id = id_;
  KVT::readChild(node, "Id", id, &context);
  if (isProductionId(id))
    id_ = id;
  else
    KernelCallbacks::log(
        KernelCallbacks::kWarning,
        ("Production Id '" + id + "' cannot name a folder; it becomes '" + id_ + "'.").c_str());
  std::string text = name();
  if (KVT::readUserText(node, "Name", text, &context)) setName(text);
  text = description();
  if (KVT::readUserText(node, "Description", text, &context)) setDescription(text);
  const bool old = isBeforeVersion12(context);
  KVT::readUserText(node, old ? "OutputDirPath" : "Destination", destination_, &context);
  KVT::readChild(node, "DriverName", driverName_, &context);
  KVT::readChild(node, "CreatedDateTime", created_, &context);
  if (const KVT::ptree* options = KVT::firstChild(node, "DriverOptions")) driverOptions_ = *options;
  // Older files have "ProductionTile" children, which are all tile jobs; later ones have "Job"
  // children whose "Type" picks the class. Children of the other form or of an unknown type are
  // skipped.
  for (const auto& [key, child] : node) {
    std::unique_ptr<ProductionJob> job;
    if (old && key == "ProductionTile") {
      job = std::make_unique<TileProductionJob>(this);
    } else if (!old && key == "Job") {
      std::optional<std::string> type;
      KVT::readChild(child, "Type", type, &context);
      if (type == std::string("TileProduction"))
        job = std::make_unique<TileProductionJob>(this);
      else if (type == std::string("RasterProduction"))
        job = std::make_unique<RasterProductionJob>(this);
    }
    if (!job) continue;
    job->read(child, context);
    // Tested after the job is read, since the name comes from the file, and before it joins the
    // list, since jobFolder() builds on that name.
    if (!isPathComponent(job->name())) {
      warn("Production '" + id_ + "': the job '" + job->name() +
           "' cannot name a folder; it is left out.");
      continue;
    }
    jobs_.push_back(std::move(job));
  }
  return true;
}

// Uses the current element names whatever version was read, so "OutputDirPath" comes back as
// "Destination" and "ProductionTile" as "Job".
void Production::write(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "Id", id_, &context);
  KVT::writeChild(node, "Name", name(), &context);
  KVT::writeChild(node, "Description", description(), &context);
  KVT::writeChild(node, "Destination", destination_, &context);
  KVT::writeChild(node, "DriverName", driverName_, &context);
  KVT::writeChild(node, "CreatedDateTime", created_, &context);
  if (!driverOptions_.empty()) node.add_child("DriverOptions", driverOptions_);
  for (const auto& job : jobs_) {
    KVT::ptree& child = node.add_child("Job", KVT::ptree());
    // Written here and not by the job, because read() needs the type to choose the class before
    // the job can read itself.
    KVT::writeChild(child, "Type", job->jobType(), &context);
    job->write(child, context);
  }
}

}  // namespace MasterKernel
