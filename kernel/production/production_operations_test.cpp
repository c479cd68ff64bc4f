/*
 * Checks what submitting, resetting, updating, counting and sorting production jobs does to memory
 * and to disk. Fixture builds a small project in a temporary folder with one tile job per tile,
 * and its helpers list the job files waiting in the queue. OrderDriver is the driver of those
 * jobs; its static members let a test refuse a tile or see how far a submission went. FileOrder
 * turns inotify events into a list of paths, so that the order in which files are written can be
 * asserted. Because the driver manager and the static members are shared by the whole process, a
 * test that sets one puts it back.
 */
#include "kernel/production/production_operations.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "jobs/job_queue.h"
#include "jobs/job_queue_testing.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "kernel/reconstruction/roi.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using MasterKernel::InternalTile;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::ProductionJob;
using MasterKernel::Reconstruction;
using MasterKernel::TileProductionJob;

// Records, through one inotify descriptor, the order in which files appear in the watched
// folders (closed after writing, or moved into place).
class FileOrder {
 public:
  // The descriptor is non-blocking so that read() fails once the events are drained, which ends
  // the loop in events() instead of hanging the test.
  FileOrder() : fd_(inotify_init1(IN_NONBLOCK)) {}
  ~FileOrder() { close(fd_); }
  void watch(const fs::path& folder) {
    // inotify reports nothing that happened before this call and cannot watch a path that does not
    // exist, so the folder must be there and be watched before the files of interest are written.
    const int wd = inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    // Events carry only the watch number, so the folder is kept here to rebuild full paths.
    // Watching the same folder twice gives the same number and simply overwrites the entry.
    folders_[wd] = folder;
  }
  // Every event so far as "<folder>/<name>" (IN_CREATE only for folders).
  std::vector<fs::path> events() {
    // The buffer is read through inotify_event pointers, hence the alignment. One read() may fill
    // it with many events.
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: a fixed header followed by len bytes of padded name. The
        // position moves on before the filters below, since a continue that left it unchanged
        // would loop for ever.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // An event about the watched folder itself has no name and so gives no path.
        if (!event->len) continue;
        // A file's creation comes before its content, so a file counts only once it is closed or
        // moved in. A new folder has no such later event and is taken at creation.
        if ((event->mask & IN_CREATE) && !(event->mask & IN_ISDIR)) continue;
        seen_.push_back(folders_[event->wd] / event->name);
      }
    }
    // The list grows over the life of the object: a second call returns the earlier events again,
    // followed by the new ones.
    return seen_;
  }

 private:
  int fd_;
  std::map<int, fs::path> folders_;
  std::vector<fs::path> seen_;
};

// A mesh-like driver whose production-level file and per-job additions the tests can see.
class OrderDriver : public MasterKernel::ProductionDriver_private {
 public:
  std::string key() const override { return "OrderDriver"; }
  int productionKind() const override { return 1; }
  void declareOptions(ptree& declarations) const override {
    // A declared default must reach the job definitions even when the production stores no
    // options; the first test finds 80 there without having set it.
    declarations.put("Quality.Type", "Int");
    declarations.put("Quality.Default", "80");
  }
  // The extension comes without its dot. This answer decides which files deletePreviousOutputs()
  // may remove: Tile_1.order goes, Tile_1.txt stays.
  bool isOutputExtension(const std::string& extension) const override {
    return extension == "order";
  }
  // Writes scene.order as the trace of the production-level step. If metadata.xml is not there yet
  // it returns false and leaves finalized unset, so a wrong order shows up as a failed
  // expectation.
  bool finalize(const Production& production) const override {
    // Metadata comes first; no job file may be queued yet.
    if (!fs::exists(fs::path(production.destination()) / "metadata.xml")) return false;
    std::ofstream(fs::path(production.destination()) / "scene.order") << "scene";
    finalized = true;
    return true;
  }
  // Called for one job at a time. The name put into the options shows that a definition holds its
  // own job's additions, and a false result makes the submission of that job fail.
  bool tileExtraData(const ProductionJob& job, ptree& options) const override {
    options.put("ForTile", job.name());
    // The job folder holds its feedback by now: watch it for the definition.
    if (watcher) watcher->watch(job.directory());
    return job.name() != refusedTile;
  }
  // These members are static because the manager owns the only instance and hands it to all tests,
  // and because the overridden methods are const.
  static inline std::string refusedTile;
  static inline bool finalized = false;
  // Not owned. It must be null again before the FileOrder it points to is destroyed, as the driver
  // outlives the test.
  static inline FileOrder* watcher = nullptr;
};

// Members are destroyed in reverse order, so the project goes first and the temporary folder last.
// The three pointers belong to the project's tree and are valid as long as the project is.
struct Fixture {
  lvx::testing::TempDir dir;
  lvx::testing::ScopedKernelLog log;
  MasterKernel::Project project;
  MasterKernel::Block* block;
  Reconstruction* recons;
  Production* production;
  explicit Fixture(int tiles, const MasterKernel::ROI* roi = nullptr) {
    auto& manager = MasterKernel::ProductionDriverManager::instance();
    // The manager is one instance for the process, so the second and later fixtures find the
    // driver already registered.
    if (!manager.driver("OrderDriver")) manager.registerDriver(std::make_unique<OrderDriver>());
    project.setFilePath(dir / "P.lvp");
    project.setHasFile(true);
    project.setJobQueuePath(dir / "queue");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "Block_1"));
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
    if (roi) recons->setROI(*roi);  // while the reconstruction can still change
    production = recons->addProduction(std::make_unique<Production>(recons));
    production->setDriverName("OrderDriver");
    production->setDestination((dir / "out").string());
    for (int i = 1; i <= tiles; ++i) {
      InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      // Tile i runs from x = 0 to 10 * i, which puts its centre at 5 * i; the overlapping box is
      // one unit larger on each side. Tile_3 thus ends at 30 and 31, the figures looked up in its
      // definition.
      tile.d().tight = {0, 0, 0, 10.0 * i, 10, 5};
      tile.d().overlapping = {-1, -1, -1, 10.0 * i + 1, 11, 6};
      recons->d().layout.tiles.push_back(tile);
      recons->d().layoutOutOfDate = false;  // the tiles above are the layout
      production->addJob(std::make_unique<TileProductionJob>(production, tile.name()));
    }
  }
  // The pending folder also depends on the priority, which is why queued() comes here for status 1
  // and asks for the others by status alone.
  fs::path pending() const { return KVT::jobFolder(dir / "queue", 1, KVT::kNormalPriority); }
  // A folder that does not exist yet counts as empty, so tests can also ask after a submission
  // that never made the queue. The paths are sorted because directory iteration has no defined
  // order.
  std::vector<fs::path> queued(int status = 1) const {
    std::vector<fs::path> files;
    const fs::path folder = status == 1 ? pending() : KVT::jobFolder(dir / "queue", status);
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
};

// The queue names of the jobs, without "job_<time>_" and ".xml".
std::vector<std::string> queueNames(const Production& production) {
  std::vector<std::string> names;
  for (const auto& job : production.jobs()) {
    const std::string name = job->jobName();
    // The search starts after "job_" and so finds the underscore behind the time. In
    // job_20150201T100000_01_P_Tile_1.xml that is position 19 of 35 characters; the name then
    // starts at 20 and has 35 - 19 - 5 = 11 characters, 01_P_Tile_1, the 5 being the underscore
    // and ".xml".
    const std::size_t second = name.find('_', 4);
    names.push_back(name.substr(second + 1, name.size() - second - 5));
  }
  return names;
}

// Twelve jobs make the numbers two digits wide, so the padding shows in 01. The test then follows
// each job from definition to job file, and reads one definition back in full.
TEST(ProductionOperations, SubmissionWritesFilesInOrderAndNumbersJobs) {
  Fixture f(12);
  FileOrder order;
  OrderDriver::watcher = &order;
  OrderDriver::finalized = false;
  // The queue is made ahead of the submission only so that its pending folder exists and can be
  // watched.
  KVT::createJobQueue(f.dir / "queue");
  order.watch(f.pending());
  ASSERT_EQ(f.production->submit({}), 0);
  // Cleared right after the submission, since order is a local variable and later tests use the
  // same driver. The ASSERT above leaves the test before this line when it fails.
  OrderDriver::watcher = nullptr;
  EXPECT_TRUE(OrderDriver::finalized);
  EXPECT_EQ(f.production->status(), JobStatus::Pending);
  EXPECT_EQ(f.queued().size(), 12u);
  const std::vector<std::string> names = queueNames(*f.production);
  EXPECT_EQ(names.front(), "01_P_Tile_1");
  EXPECT_EQ(names.back(), "12_P_Tile_12");

  // For each job: its definition is in place before its job file.
  const std::vector<fs::path> events = order.events();
  // Gives events.size() for a path that was not seen, so both positions are checked against the
  // size before they are compared. Without that, a missing job file would pass as one that came
  // last.
  auto indexOf = [&](const fs::path& path) {
    return std::find(events.begin(), events.end(), path) - events.begin();
  };
  for (const auto& job : f.production->jobs()) {
    SCOPED_TRACE(job->name());
    EXPECT_TRUE(fs::exists(job->feedbackFilePath()));
    const auto definition = indexOf(job->definitionFilePath());
    const auto jobFile = indexOf(f.pending() / job->jobName());
    ASSERT_LT(definition, static_cast<std::ptrdiff_t>(events.size()));
    ASSERT_LT(jobFile, static_cast<std::ptrdiff_t>(events.size()));
    EXPECT_LT(definition, jobFile);
    ptree feedback;
    ASSERT_TRUE(KVT::loadPropertyTree(feedback, job->feedbackFilePath(), false));
    // Submission itself writes this first feedback; no engine runs in these tests.
    EXPECT_EQ(feedback.get<std::string>("Feedback.Status"), "Unprocessed");
  }
  // One job's definition, key by key.
  const ProductionJob& third = *f.production->jobs()[2];
  ptree definition;
  ASSERT_TRUE(KVT::loadPropertyTree(definition, third.definitionFilePath(), true));
  EXPECT_EQ(definition.get<std::string>("JobDefinition.<xmlattr>.Version"), "1.0");
  const ptree& blockNode = definition.get_child("JobDefinition.Project.Block");
  std::vector<std::string> keys;
  // Collecting the keys in sequence checks the order of the elements as well as their presence,
  // and shows any extra one.
  for (const auto& [key, child] : blockNode) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Reconstruction"}));  // no downsampling rate
  const ptree& recons = blockNode.get_child("Reconstruction");
  keys.clear();
  for (const auto& [key, child] : recons) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "SRS", "InternalSRS", "Settings", "Layout",
                                            "Production"}));
  // Settings is among the keys above, but it carries no reconstruction parameters here.
  EXPECT_FALSE(recons.get_child_optional("Settings.ReconsParams"));
  EXPECT_EQ(recons.get<std::string>("Layout.Tile.Name"), "Tile_3");
  EXPECT_EQ(recons.get<double>("Layout.Tile.TightRegion.Box3D.xMax"), 30.0);
  EXPECT_EQ(recons.get<double>("Layout.Tile.OverlappingRegion.Box3D.xMax"), 31.0);
  const ptree& production = recons.get_child("Production");
  keys.clear();
  for (const auto& [key, child] : production) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Id", "Destination", "DriverName", "DriverOptions", "Job"}));
  EXPECT_EQ(production.get<std::string>("DriverOptions.Quality"), "80");  // resolved
  EXPECT_EQ(production.get<std::string>("DriverOptions.ForTile"), "Tile_3");
  const ptree& entry = production.get_child("Job");
  keys.clear();
  for (const auto& [key, child] : entry) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Type", "ProjectPath", "ItemPath", "CachePath", "Name",
                                      "JobQueuePath", "JobName", "LastSubmittedDateTime", "Tile"}));
  // The path joins block, reconstruction, production and job; the numbered parts are the
  // identifiers given when each was added.
  EXPECT_EQ(entry.get<std::string>("ItemPath"), "Block_1/Reconstruction_1/Production_1/Tile_3");
  EXPECT_EQ(fs::path(entry.get<std::string>("CachePath")), f.block->directory() / "cache");
  EXPECT_EQ(entry.get<std::string>("JobName"), third.jobName());
  // Submitting again applies to no job.
  const int saves = f.log.saveRequests;
  // The jobs are all pending now, so none can be submitted. The result is 1, and the project is
  // not asked to save again.
  EXPECT_EQ(f.production->submit({}), 1);
  EXPECT_EQ(f.log.saveRequests, saves);
}

// A single operation object passes through two productions and a change of options in between,
// which is where a stale cache of resolved options would show.
TEST(ProductionOperations, EachDefinitionHoldsTheOptionsOfItsProductionWhenSubmitted) {
  // One operation applied job by job and then to another production: resolved options are
  // reused only while the production and its stored options stay the same.
  Fixture f(2);
  Production* other = f.recons->addProduction(std::make_unique<Production>(f.recons));
  other->setDriverName("OrderDriver");
  other->setDestination((f.dir / "other").string());
  ptree options;
  options.put("Quality", "60");
  other->setDriverOptions(options);
  other->addJob(std::make_unique<TileProductionJob>(other, "Tile_2"));

  // Made by hand instead of through submit(), because submit() offers no point between two jobs at
  // which to change the options.
  MasterKernel::SubmitOperation operation(f.dir / "queue");
  ProductionJob& first = *f.production->jobs()[0];
  ProductionJob& second = *f.production->jobs()[1];
  ASSERT_TRUE(first.applyOperation(operation));
  options.put("Quality", "70");
  // The first job already has its definition with the default 80. This change must reach the
  // second one and leave the first definition as written.
  f.production->setDriverOptions(options);
  ASSERT_TRUE(second.applyOperation(operation));
  ASSERT_TRUE(other->applyOperation(operation));

  const auto quality = [](const ProductionJob& job) {
    ptree definition;
    // A definition that cannot be loaded gives a value that matches none of the expected ones, so
    // the comparison fails and shows it.
    if (!KVT::loadPropertyTree(definition, job.definitionFilePath(), true)) return std::string();
    return definition.get<std::string>(
        "JobDefinition.Project.Block.Reconstruction.Production.DriverOptions.Quality", "");
  };
  EXPECT_EQ(quality(first), "80");
  EXPECT_EQ(quality(second), "70");
  EXPECT_EQ(quality(*other->jobs()[0]), "60");
}

// Numbers are padded to the digits of the job count: 9 jobs give 1 to 9, and 100 jobs give 001 to
// 100. Sorting the names as text therefore keeps the order of the jobs.
TEST(ProductionOperations, JobNumbersTakeTheWidthOfTheJobCount) {
  struct Case {
    int jobs;
    const char* first;
    const char* last;
  };
  for (const Case& c :
       {Case{9, "1_P_Tile_1", "9_P_Tile_9"}, Case{100, "001_P_Tile_1", "100_P_Tile_100"}}) {
    Fixture f(c.jobs);
    ASSERT_EQ(f.production->submit({}), 0);
    const std::vector<std::string> names = queueNames(*f.production);
    EXPECT_EQ(names.front(), c.first);
    EXPECT_EQ(names.back(), c.last);
  }
}

TEST(ProductionOperations, RefusedSaveWritesNothing) {
  Fixture f(3);
  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  // Answers the request to save the project with a refusal. The submission has to stop there,
  // before any job gets a name, a date or a folder.
  callbacks.saveRequestFunction = [](void*) { return false; };
  EXPECT_EQ(f.production->submit({}), 1);
  EXPECT_TRUE(f.queued().empty());
  for (const auto& job : f.production->jobs()) {
    EXPECT_EQ(job->status(), JobStatus::NotSubmitted);
    EXPECT_TRUE(job->jobName().empty());
    EXPECT_FALSE(job->lastSubmittedDateTime());
    EXPECT_FALSE(fs::exists(f.production->directory() / job->name()));
  }
}

TEST(ProductionOperations, CancelledProgressKeepsTheJobsAlreadyQueued) {
  Fixture f(4);
  auto& callbacks = MasterKernel::KernelCallbacks::instance();
  // Agrees to steps below 2 and stops the operation from step 2 on, so two of the four jobs are
  // queued. They stay queued: a cancelled submission is not rolled back.
  callbacks.progressStepFunction = [](std::int32_t step, void*) { return step < 2; };
  // With an empty path the operation uses the queue set in the project, which is where queued()
  // finds the files.
  EXPECT_FALSE(f.production->applyOperation(MasterKernel::SubmitOperation(fs::path())));
  EXPECT_EQ(f.queued().size(), 2u);
  const auto& jobs = f.production->jobs();
  EXPECT_EQ(jobs[0]->status(), JobStatus::Pending);
  EXPECT_EQ(jobs[1]->status(), JobStatus::Pending);
  for (int i : {2, 3}) {
    EXPECT_EQ(jobs[i]->status(), JobStatus::NotSubmitted);
    EXPECT_TRUE(jobs[i]->jobName().empty());
    const fs::path folder = f.production->directory() / jobs[i]->name();
    // A job that was not reached may have no folder or an empty one; what matters is that no
    // feedback or definition is left in it.
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  }
}

TEST(ProductionOperations, AFailedExecuteRevertsOnlyThatJob) {
  Fixture f(3);
  // The driver refuses the middle job, so the test sees both that the earlier one is kept and that
  // the later one is still submitted. A single failure is enough to make submit() return 1.
  OrderDriver::refusedTile = "Tile_2";
  EXPECT_EQ(f.production->submit({}), 1);
  // Cleared before the checks, as the driver is shared with the tests that follow.
  OrderDriver::refusedTile.clear();
  const auto& jobs = f.production->jobs();
  EXPECT_EQ(f.queued().size(), 2u);
  EXPECT_EQ(jobs[0]->status(), JobStatus::Pending);
  EXPECT_EQ(jobs[2]->status(), JobStatus::Pending);
  EXPECT_EQ(jobs[1]->status(), JobStatus::NotSubmitted);
  EXPECT_TRUE(jobs[1]->jobName().empty());
  // The feedback was already written when the driver refused, so an empty folder shows that the
  // revert deleted it. The folder itself remains.
  EXPECT_TRUE(fs::is_empty(f.production->directory() / "Tile_2"));
}

TEST(ProductionOperations, ResetThenUpdateGiveNewFiles) {
  Fixture f(2);
  ASSERT_EQ(f.production->submit({}), 0);
  ProductionJob& failed = *f.production->jobs()[0];
  ProductionJob& done = *f.production->jobs()[1];
  // The first job fails, the second completes.
  const std::string failedName = failed.jobName();
  // Paths taken before the reset, so that the old files can still be looked for once the job has
  // changed.
  const fs::path failedFiles[] = {failed.feedbackFilePath(), failed.definitionFilePath(),
                                  failed.logFilePath()};
  std::ofstream(failed.logFilePath()) << "log";
  // Plays the part of the engine: folder 16 holds failed job files and folder 8 completed ones.
  // The feedback is changed along with the folder because a job's status is worked out from both.
  fs::rename(f.pending() / failedName, KVT::jobFolder(f.dir / "queue", 16) / failedName);
  ptree feedback;
  feedback.put("Feedback.Status", "Failed");
  KVT::savePropertyTree(feedback, failed.feedbackFilePath(), false);
  fs::rename(f.pending() / done.jobName(), KVT::jobFolder(f.dir / "queue", 8) / done.jobName());
  feedback.put("Feedback.Status", "Completed");
  KVT::savePropertyTree(feedback, done.feedbackFilePath(), false);
  f.production->updateJobStatuses();
  ASSERT_EQ(failed.status(), JobStatus::Failed);
  ASSERT_EQ(done.status(), JobStatus::Completed);

  EXPECT_TRUE(f.production->resetJobs());
  EXPECT_EQ(failed.status(), JobStatus::NotSubmitted);
  for (const fs::path& file : failedFiles) EXPECT_FALSE(fs::exists(file)) << file;
  // The reset deletes the files in the job's own folder but leaves the ended job file in the
  // queue.
  EXPECT_TRUE(fs::exists(KVT::jobFolder(f.dir / "queue", 16) / failedName));
  EXPECT_EQ(done.status(), JobStatus::Completed);  // not applicable

  // An update of the obsolete completed job, and the failed one again, one second later at least.
  done.setObsolete(true);
  const std::string doneName = done.jobName();
  const fs::path doneFiles[] = {done.feedbackFilePath(), done.definitionFilePath()};
  // Queue names carry the time to the second. Waiting a little more than one second makes sure
  // that the new names differ from the old ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The two calls pick different jobs: the update takes the obsolete completed one, and the
  // submission then takes the one that was reset. Each returns 0 because it found a job to queue.
  EXPECT_EQ(f.production->submitUpdate({}), 0);
  EXPECT_EQ(f.production->submit({}), 0);
  EXPECT_NE(done.jobName(), doneName);
  EXPECT_NE(failed.jobName(), failedName);
  EXPECT_FALSE(done.isObsolete());
  for (const fs::path& file : doneFiles) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(done.definitionFilePath()));
  // Only the new job files are pending; the old ones still lie in folders 8 and 16.
  EXPECT_EQ(f.queued().size(), 2u);
  EXPECT_EQ(done.status(), JobStatus::Pending);
}

// Each case spoils one thing in an otherwise valid fixture. All give 1 with no job queued, but
// they stop at different depths, which the flags of Case describe.
TEST(ProductionOperations, SubmissionsThatCannotStartQueueNothing) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setUp;
    bool finalized;            // the production-level files are written all the same
    bool nothingMade = false;  // refused before any folder is made
    const char* refusal = "";  // the warning that says why
  };
  const Case cases[] = {
      {"unknown driver", [](Fixture& f) { f.production->setDriverName("Nothing"); }, false},
      {"destination is a file", [](Fixture& f) { std::ofstream(f.dir / "out") << "file"; }, false},
      {"no job", [](Fixture& f) { f.production->clearJobs(); }, true},
      // Reset tiles delete what their cache holds: models may not go there.
      {"destination is the tile cache",
       [](Fixture& f) { f.production->setDestination((f.block->directory() / "cache").string()); },
       false, true, "its destination lies inside the project's cache"},
      {"destination inside the earlier cache layout",
       [](Fixture& f) {
         // The x and .. cancel out, so this path means cacheV3/out. None of these folders exists,
         // so the comparison has to work on the path's text and not on the disk.
         f.production->setDestination(
             (f.block->directory() / "cacheV3" / "x" / ".." / "out").string());
       },
       false, true, "its destination lies inside the project's cache"},
      // A tile's name becomes folders of the production, the cache and the output.
      {"tile name with a separator",
       [](Fixture& f) { f.production->jobs()[1]->setName("../Tile_2"); }, false, true,
       "not submitted: the tile name '../Tile_2' cannot name a folder"},
      {"job covering a tile named \"..\"",
       [](Fixture& f) {
         // Here the job's own name is valid; the tile names it covers are checked as well.
         f.production->jobs()[0]->setTileNames({"Tile_1", ".."});
       },
       false, true, "not submitted: the tile name '..' cannot name a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(2);
    c.setUp(f);
    int result = 0;
    {
      // Lives only for the submission, whose warnings are expected; result is declared outside so
      // that it can be checked afterwards.
      lvx::testing::Quiet quiet;
      result = f.production->submit({});
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(f.queued().empty());
    // Only the case without jobs gets as far as the driver's finalize(): the production-level
    // files are written first, and then nothing is found to queue.
    EXPECT_EQ(fs::exists(f.dir / "out" / "scene.order"), c.finalized);
    // These refusals come before any folder is created, so neither the production's folder nor an
    // output folder may exist, and the log holds exactly one warning with the reason.
    if (c.nothingMade) {
      EXPECT_FALSE(fs::exists(f.block->directory() / "cache" / "scene.order"));
      EXPECT_FALSE(fs::exists(f.block->directory() / "cacheV3"));
      EXPECT_FALSE(fs::exists(f.production->directory()));
      EXPECT_FALSE(fs::exists(f.dir / "out"));
      EXPECT_EQ(f.log.count(c.refusal), 1);
    }
    EXPECT_FALSE(fs::exists(f.dir / "out.part"));
    for (const auto& job : f.production->jobs()) {
      EXPECT_TRUE(job->jobName().empty());
      EXPECT_FALSE(job->lastSubmittedDateTime());
    }
  }
}

TEST(ProductionOperations, CacheFolderAndPreviousOutputs) {
  struct Case {
    std::vector<std::string> files;  // made in the block folder first
    std::string expected;
  };
  // An empty or absent cache folder is used as it is. One that holds extractCloud.cfg is left
  // alone in favour of cacheV3, and an existing cacheV3 is chosen again.
  const Case cases[] = {{{}, "cache"},
                        {{"cache/"}, "cache"},
                        {{"cache/extractCloud.cfg"}, "cacheV3"},
                        {{"cacheV3/"}, "cacheV3"}};
  for (const Case& c : cases) {
    Fixture f(1);
    for (const std::string& file : c.files) {
      const fs::path path = f.block->directory() / file;
      // An entry ending in a slash is a folder to make; otherwise its parent is made and a small
      // file is written.
      fs::create_directories(file.back() == '/' ? path : path.parent_path());
      if (file.back() != '/') std::ofstream(path) << "x";
    }
    EXPECT_EQ(f.production->jobs()[0]->cacheFolderName(), c.expected);
    // The chosen folder exists after the call, also in the first case, where the test made none.
    EXPECT_TRUE(fs::is_directory(f.block->directory() / c.expected));
  }
  // Only the job's own files go: "Tile_1" leaves "Tile_10" alone.
  Fixture f(1);
  ProductionJob& job = *f.production->jobs()[0];
  const fs::path data = job.outputDirectory();
  EXPECT_EQ(data, f.dir / "out" / "Data" / "Tile_1");
  // The extension here is the driver's key in lower case, not one of the extensions that
  // isOutputExtension() accepts.
  EXPECT_EQ(job.outputPath(), data / "Tile_1.orderdriver");
  fs::create_directories(data);
  // Two files have both the job's name and an accepted extension and must go. Other.order fails on
  // the name and Tile_1.txt on the extension, so both stay.
  for (const char* name : {"Tile_1.order", "Tile_1_L16_0.order", "Other.order", "Tile_1.txt"})
    std::ofstream(data / name) << "x";
  EXPECT_TRUE(job.deletePreviousOutputs());
  EXPECT_FALSE(fs::exists(data / "Tile_1.order"));
  EXPECT_FALSE(fs::exists(data / "Tile_1_L16_0.order"));
  EXPECT_TRUE(fs::exists(data / "Other.order"));
  EXPECT_TRUE(fs::exists(data / "Tile_1.txt"));
  // Without a known driver nobody can tell which files are outputs, so nothing is deleted and
  // there is no output path.
  f.production->setDriverName("Nothing");
  EXPECT_FALSE(job.deletePreviousOutputs());
  EXPECT_TRUE(job.outputPath().empty());
}

TEST(ProductionOperations, ProgressAndCounts) {
  Fixture f(4);
  auto& jobs = f.production->jobs();
  // Statuses are set directly, so no queue or feedback file is involved.
  jobs[0]->setStatus(JobStatus::Completed);
  jobs[0]->setObsolete(true);
  jobs[1]->setStatus(JobStatus::Running);
  jobs[2]->setStatus(JobStatus::Unknown);
  jobs[3]->setStatus(JobStatus::Failed);
  EXPECT_EQ(jobs[0]->progress(), 100);
  EXPECT_EQ(jobs[1]->progress(), 0);  // running without a progress in its feedback
  // An obsolete job counts twice, as completed and as obsolete, while the job of unknown status
  // appears in none of the counters checked here.
  const MasterKernel::ProductionJobCounts counts = f.production->jobStatusCounts();
  EXPECT_EQ(counts.completed, 1);
  EXPECT_EQ(counts.obsolete, 1);
  EXPECT_EQ(counts.running, 1);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.notSubmitted + counts.pending + counts.cancelled, 0);
  EXPECT_TRUE(f.production->hasObsoleteCompletedJobs());
  EXPECT_EQ(f.production->job("Tile_2"), jobs[1].get());
  EXPECT_EQ(f.production->job("Tile_9"), nullptr);
  // The tiles in the layout's order, whatever the jobs' order.
  std::swap(const_cast<std::unique_ptr<ProductionJob>&>(jobs[0]),
            const_cast<std::unique_ptr<ProductionJob>&>(jobs[3]));
  // The swap leaves the jobs in the order 4, 2, 3, 1, so a list built from the jobs would differ
  // from the expected one.
  std::vector<std::string> tiles;
  for (const InternalTile* tile : f.production->tiles()) tiles.push_back(tile->name());
  EXPECT_EQ(tiles, (std::vector<std::string>{"Tile_1", "Tile_2", "Tile_3", "Tile_4"}));
}

TEST(ProductionOperations, JobsNearestTheRegionCentreComeFirst) {
  // Tile centres x = 5, 10, 15, 20; the region's centre x = 12.
  MasterKernel::ROI roi;
  roi.setBox(MasterKernel::OptionalBox(10, 14, 0, 10, 0, 5));
  // The distances in x from the centre 12 are 7, 2, 3 and 8 for tiles 1 to 4. Their centres agree
  // in y and z, so x alone decides the order.
  const std::vector<std::string> sorted{"Tile_2", "Tile_3", "Tile_1", "Tile_4"};
  const std::vector<std::string> kept{"Tile_1", "Tile_2", "Tile_3", "Tile_4"};
  for (bool withHeights : {true, false}) {
    // Removing the heights changes roi for good, so the pass with the full box has to run first.
    if (!withHeights) roi.setZRange(std::nullopt, std::nullopt);  // no full box: order kept
    // The region goes in through the constructor because it must be set before the production is
    // added.
    Fixture f(4, &roi);
    f.production->sortJobsByDistance();
    std::vector<std::string> names;
    for (const auto& job : f.production->jobs()) names.push_back(job->name());
    EXPECT_EQ(names, withHeights ? sorted : kept);
  }
}

}  // namespace
