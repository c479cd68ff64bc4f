/*
 * Checks a production and its jobs as stored data and as seen through the queue: identifiers,
 * reading and writing of entries in the current and the old form, combined status, cancelling and
 * discarding. The tests start from ProjectFixture, a project with one block and one reconstruction
 * in a temporary folder. Those that need a queue go through queueJob(), which writes a real job
 * file and ties a job to it; moving that file between the numbered status folders then stands for
 * the progress of an engine. Only the driver manager is shared between tests.
 */
#include "kernel/production/production.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/property_tree_xml.h"
#include "jobs/job_queue_testing.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/reconstruction_testing.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using MasterKernel::Block;
using MasterKernel::JobStatus;
using MasterKernel::Production;
using MasterKernel::ProductionJob;
using MasterKernel::Project;
using MasterKernel::Reconstruction;
using MasterKernel::TileProductionJob;

// A driver whose answers the tests choose.
class TestDriver : public MasterKernel::ProductionDriver_private {
 public:
  std::string key() const override { return "TestDriver"; }
  int productionKind() const override { return 1; }
  // Answers from the production's stored options, so a test can tell a value it has set from the
  // default 2.
  int processingLevel(const Production& production) const override {
    return production.driverOptions().get("Level", 2);
  }
  bool usesColorEqualization(const Production&) const override { return false; }
};

// The project is declared after the folder and so is destroyed before it. Block and reconstruction
// belong to the project; the pointers are only shortcuts.
struct ProjectFixture {
  lvx::testing::TempDir dir;
  Project project;
  Block* block;
  Reconstruction* recons;
  ProjectFixture() {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<Block>(&project, "B"));
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  }
};

TEST(Production, DefinitionNeedsANameAndADestinationOutsideTheProject) {
  ProjectFixture f;
  // One object serves all cases, which works because each case sets all three fields again.
  Production production(f.recons);
  struct Case {
    std::string name, driver, destination;
    bool complete;
  };
  // An ordinary driver needs both a name and a destination. The Internal driver writes inside the
  // project and does without a destination, but still needs a name.
  const Case cases[] = {
      {"P", "OBJ", "/out/P", true}, {"P", "OBJ", "", false},     {"", "OBJ", "/out/P", false},
      {"P", "Internal", "", true},  {"", "Internal", "", false},
  };
  for (const Case& c : cases) {
    production.setName(c.name);
    production.setDriverName(c.driver);
    production.setDestination(c.destination);
    EXPECT_EQ(production.isDefinitionComplete(), c.complete)
        << c.name << " " << c.driver << " " << c.destination;
  }
}

TEST(Production, NumbersComeFromTheReconstruction) {
  ProjectFixture f;
  auto* first = f.recons->addProduction(std::make_unique<Production>(f.recons));
  auto* second = f.recons->addProduction(std::make_unique<Production>(f.recons));
  // Identifiers count from 1 within the reconstruction, and a new production is named after its
  // identifier.
  EXPECT_EQ(first->id(), "Production_1");
  EXPECT_EQ(second->name(), "Production_2");
  EXPECT_EQ(second->parent(), f.recons);
  EXPECT_EQ(f.recons->child(1), second);
  EXPECT_EQ(second->directory(),
            f.dir / "Project files" / "B" / "Reconstruction_1" / "Productions" / "Production_2");
  EXPECT_EQ(f.recons->nextProductionId(), 3u);
  // The last number goes back only for a never-submitted production created last.
  EXPECT_TRUE(f.recons->removeProduction(first, 0));
  // The first production was not the last one created, so its number is not given back and the
  // counter stays at 3.
  EXPECT_EQ(f.recons->nextProductionId(), 3u);
  // A completed job marks the production as submitted, which alone would stop its number from
  // being used again.
  second->addJob(std::make_unique<TileProductionJob>(second, "Tile_1"))
      ->setStatus(JobStatus::Completed);
  auto* third = f.recons->addProduction(std::make_unique<Production>(f.recons));
  EXPECT_TRUE(f.recons->removeProduction(third, 0));
  // The third production took number 3 and moved the counter to 4. It was the last one and had no
  // jobs, so removing it brings the counter back to 3.
  EXPECT_EQ(f.recons->nextProductionId(), 3u);
  EXPECT_TRUE(f.recons->removeProduction(second, 0));
  EXPECT_EQ(f.recons->nextProductionId(), 3u);  // Production_2 is not the last one given
  // It is no longer among the reconstruction's productions, so there is nothing to remove.
  EXPECT_FALSE(f.recons->removeProduction(second, 0));
}

TEST(Production, FixNextProductionId) {
  struct Case {
    std::vector<std::string> ids;
    unsigned int next;
    unsigned int expected;
  };
  // The counter becomes the larger of the stored value and the highest identifier plus one: with 3
  // and 7 present, a stored 2 becomes 8 and a stored 9 stays. In the third case the entry is given
  // Production_1, so the next number is 2.
  const Case cases[] = {{{"Production_3", "Production_7"}, 2, 8},
                        {{"Production_3", "Production_7"}, 9, 9},
                        // An Id that is no production Id is replaced by the generated one.
                        {{"12345"}, 1, 2},
                        {{}, 4, 4}};
  for (const Case& c : cases) {
    ProjectFixture f;
    ptree entry;
    for (const std::string& id : c.ids) entry.add_child("Production", ptree()).add("Id", id);
    entry.add("NextProductionId", std::to_string(c.next));
    // Built apart from the block's own reconstruction, so its counter reflects nothing but the
    // entry read here.
    Reconstruction recons(f.block, "R");
    KVT::ReadingContext context;
    context.version = "1.2";
    ASSERT_TRUE(MasterKernel::readReconstruction(entry, recons, context));
    EXPECT_EQ(recons.nextProductionId(), c.expected) << c.next;
  }
}

// Reads an entry, writes it back and compares the trees. Comparison follows the order of the
// children, so the keys below are added in the order in which write() gives them.
TEST(Production, EntryRoundTripKeepsJobsAndOptions) {
  ProjectFixture f;
  ptree entry;
  entry.add("Id", "Production_4");
  // The bytes are an e with an acute accent in UTF-8; the name must come back byte for byte.
  entry.add("Name", "Caf\xC3\xA9 export");
  entry.add("Description", "d");
  entry.add("Destination", "/out/dir");
  entry.add("DriverName", "OBJ");
  entry.add("CreatedDateTime", "2015-02-01T09:05:07");
  entry.add("DriverOptions.TextureEnabled", "false");
  ptree& tile = entry.add_child("Job", ptree());
  tile.add("Type", "TileProduction");
  tile.add("Name", "Tile_1");
  tile.add("JobQueuePath", "/queue");
  tile.add("JobName", "job_1.xml");
  tile.add("IsObsolete", "true");
  tile.add("LastSubmittedDateTime", "2015-02-02T10:00:00");
  // Stored as a word but held as a number: Geometry is read as level 1 and written back as the
  // word.
  tile.add("Touchup.Level", "Geometry");
  tile.add("JobStatus", "Completed");
  // A repeated key makes the list of tiles, in the order of the entry.
  tile.add("Tile", "Tile_1");
  tile.add("Tile", "Tile_2");
  ptree& raster = entry.add_child("Job", ptree());
  raster.add("Type", "RasterProduction");
  raster.add("Name", "Ortho");
  raster.add("DstRect.XMin", "1");
  entry.add_child("Job", ptree()).add("Type", "Unknown");

  Production production(f.recons);
  KVT::ReadingContext context;
  context.version = "1.2";
  EXPECT_TRUE(production.read(entry, context));
  ASSERT_EQ(production.jobs().size(), 2u);
  const ProductionJob& job = *production.jobs()[0];
  EXPECT_EQ(job.status(), JobStatus::Completed);
  EXPECT_TRUE(job.isObsolete());
  EXPECT_EQ(job.touchupLevel(), 1);
  EXPECT_EQ(job.tileNames(), (std::vector<std::string>{"Tile_1", "Tile_2"}));
  // The raster entry has no JobStatus, which is read as Unknown rather than as NotSubmitted.
  EXPECT_EQ(production.jobs()[1]->status(), JobStatus::Unknown);

  ptree written;
  KVT::WritingContext writing;
  production.write(written, writing);
  ptree expected = entry;
  // The unknown job type is not kept; the raster job has no status of its own to write.
  expected.erase("Job");
  expected.add_child("Job", tile);
  expected.add_child("Job", raster);
  EXPECT_EQ(written, expected);
  // A copy under the same reconstruction keeps its identifier and its jobs, so it writes the same
  // entry.
  const Production copy(production, f.recons);
  ptree copied;
  copy.write(copied, writing);
  EXPECT_EQ(copied, written);
}

TEST(Production, OldEntriesAndUnsafeIds) {
  ProjectFixture f;
  ptree entry;
  // The identifier becomes a folder name, and this one would lead out of the productions folder. A
  // generated identifier takes its place.
  entry.add("Id", "../x");
  // The key under which version 1.1 stored the destination.
  entry.add("OutputDirPath", "/old/out");
  // Old entries list a single tile per job and have no Tile key, so the tile comes from the job's
  // name.
  entry.add_child("ProductionTile", ptree()).add("Name", "Tile_3");
  entry.add_child("Job", ptree()).add("Type", "TileProduction");  // not a 1.1 key
  Production production(f.recons);
  KVT::ReadingContext context;
  context.version = "1.1";
  production.read(entry, context);
  EXPECT_EQ(production.id(), "Production_1");
  EXPECT_EQ(production.destination(), "/old/out");
  ASSERT_EQ(production.jobs().size(), 1u);
  EXPECT_EQ(production.jobs()[0]->tileNames(), std::vector<std::string>{"Tile_3"});
  // A key that is not there is noted in the context, and the job is kept all the same.
  EXPECT_EQ(context.message, "Missing tag <IsObsolete>");
}

// Reads a 1.1 entry from text and compares the written text exactly, indentation included.
TEST(Production, OldEntryIsWrittenBackInTheNewForm) {
  ProjectFixture f;
  std::istringstream old(
      "<Production><Id>Production_2</Id><Name>P</Name><Description/>"
      "<OutputDirPath>/out</OutputDirPath><DriverName>OBJ</DriverName>"
      "<CreatedDateTime>2015-02-01T09:05:07</CreatedDateTime><DriverOptions/>"
      "<ProductionTile><Name>Tile_1</Name><JobQueuePath>/q</JobQueuePath>"
      "<JobName>job_20150201T100000_1_P_Tile_1.xml</JobName><JobStatus>Completed</JobStatus>"
      "</ProductionTile></Production>");
  ptree entry;
  KVT::readPropertyTreeXml(old, entry);
  Production production(f.recons);
  KVT::ReadingContext context;
  context.version = "1.1";
  production.read(entry.get_child("Production"), context);
  ptree written;
  KVT::WritingContext writing;
  production.write(written.add_child("Production", ptree()), writing);
  std::ostringstream text;
  KVT::writePropertyTreeXml(text, written);
  // OutputDirPath has become Destination, and ProductionTile has become a Job with its type and
  // tile spelled out. The empty DriverOptions is dropped while the empty Description stays.
  EXPECT_EQ(text.str(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Production>\n"
            "\t<Id>Production_2</Id>\n"
            "\t<Name>P</Name>\n"
            "\t<Description/>\n"
            "\t<Destination>/out</Destination>\n"
            "\t<DriverName>OBJ</DriverName>\n"
            "\t<CreatedDateTime>2015-02-01T09:05:07</CreatedDateTime>\n"
            "\t<Job>\n"
            "\t\t<Type>TileProduction</Type>\n"
            "\t\t<Name>Tile_1</Name>\n"
            "\t\t<JobQueuePath>/q</JobQueuePath>\n"
            "\t\t<JobName>job_20150201T100000_1_P_Tile_1.xml</JobName>\n"
            "\t\t<JobStatus>Completed</JobStatus>\n"
            "\t\t<Tile>Tile_1</Tile>\n"
            "\t</Job>\n"
            "</Production>\n");
}

TEST(Production, EntryNamesThatCannotBePathsAreRefused) {
  ProjectFixture f;
  lvx::testing::ScopedKernelLog log;
  ptree entry;
  entry.add("Id", "Production_x");
  // Job names become folder names, so an entry whose name holds a separator is dropped as a whole.
  ptree& bad = entry.add_child("Job", ptree());
  bad.add("Type", "TileProduction");
  bad.add("Name", "a/b");
  ptree& unqueued = entry.add_child("Job", ptree());
  unqueued.add("Type", "TileProduction");
  unqueued.add("Name", "Tile_1");
  unqueued.add("JobQueuePath", "/q");
  // Here only the queue name is bad. The job is kept, but it loses its queue name and its queue
  // path together, although the path alone would do, and so counts as not queued.
  unqueued.add("JobName", "../../job_x.xml");
  Production production(f.recons);
  KVT::ReadingContext context;
  context.version = "1.2";
  EXPECT_TRUE(production.read(entry, context));
  EXPECT_EQ(production.id(), "Production_1");  // the generated one
  ASSERT_EQ(production.jobs().size(), 1u);
  const ProductionJob& job = *production.jobs()[0];
  EXPECT_TRUE(job.jobName().empty());
  EXPECT_TRUE(job.jobQueuePath().empty());
  EXPECT_TRUE(job.feedbackFilePath().empty());
  // Each refused value is named once in the log, so a user can find the entry concerned.
  EXPECT_EQ(log.count("Production_x"), 1);
  EXPECT_EQ(log.count("a/b"), 1);
  EXPECT_EQ(log.count("../../job_x.xml"), 1);
}

TEST(Production, CombinedStatus) {
  using S = JobStatus;
  struct Case {
    std::vector<S> jobs;
    S expected;
  };
  // One job not submitted outweighs everything else listed with it. Then come Running, Pending,
  // Failed and Cancelled, so work still going on hides a failure until it ends. Completed needs
  // all jobs completed, and a production without jobs is NotSubmitted.
  const Case cases[] = {
      {{}, S::NotSubmitted},
      {{S::Completed, S::NotSubmitted, S::Running}, S::NotSubmitted},
      {{S::Pending, S::Running, S::Failed}, S::Running},
      {{S::Failed, S::Pending}, S::Pending},
      {{S::Cancelled, S::Failed, S::Completed}, S::Failed},
      {{S::Completed, S::Cancelled}, S::Cancelled},
      {{S::Completed, S::Completed}, S::Completed},
      {{S::Completed, S::Unknown}, S::Unknown},
  };
  ProjectFixture f;
  for (const Case& c : cases) {
    Production production(f.recons);
    for (S s : c.jobs)
      production.addJob(std::make_unique<TileProductionJob>(&production))->setStatus(s);
    EXPECT_EQ(production.status(), c.expected);
  }
}

// A queued job of Production_1: its file in the queue, its feedback in the job folder.
struct QueuedJob {
  KVT::Job file;
  ProductionJob* job;
};

// Writes a job through the queue's test helper and ties a new job of the production to it. The
// production has to be Production_1, the one named in the item path, or the two sides would look
// for the feedback in different folders.
QueuedJob queueJob(ProjectFixture& f, Production& production, const std::string& feedback) {
  lvx::testing::TestJobDescription description;
  description.type = "TileProduction";
  description.name = "Tile_1";
  description.itemPath = "B/Reconstruction_1/Production_1/Tile_1";
  description.feedbackStatus = feedback;
  const KVT::Job file = lvx::testing::submitTestJob(f.dir / "queue", f.dir / "P.lvp", description);
  auto* job = production.addJob(std::make_unique<TileProductionJob>(&production, "Tile_1"));
  // The job starts as Unknown, so any other status seen later was worked out by updateStatus().
  job->setQueueEntry(file.jobFilePath.filename().string(), (f.dir / "queue").string(),
                     JobStatus::Unknown);
  return {file, job};
}

// Covers how the feedback's text and the folder of the job file combine into one status.
TEST(Production, StatusFromFeedbackAndQueueFolders) {
  struct Case {
    std::string feedback;
    int folder;  // where the job file is moved; 0 leaves it pending
    JobStatus expected;
  };
  // Unprocessed leaves the decision to the folder. Failed counts only once the file is in folder
  // 16, as a job still pending will run again, while Running holds even there. Without a feedback
  // file the job is NotSubmitted, although its job file is waiting. Bogus leaves the Unknown that
  // queueJob() set.
  const Case cases[] = {
      {"Unprocessed", 0, JobStatus::Pending},   {"Unprocessed", 2, JobStatus::Running},
      {"Unprocessed", 4, JobStatus::Cancelled}, {"Failed", 0, JobStatus::Pending},
      {"Failed", 16, JobStatus::Failed},        {"Running", 16, JobStatus::Running},
      {"Completed", 8, JobStatus::Completed},   {"Interrupted", 4, JobStatus::Cancelled},
      {"Bogus", 0, JobStatus::Unknown},  // a feedback that cannot be read keeps the state
      {"", 0, JobStatus::NotSubmitted},  // no feedback file
  };
  for (const Case& c : cases) {
    // A new folder and queue for each case, so no job file is left from the one before.
    ProjectFixture f;
    Production production(f.recons);
    QueuedJob queued = queueJob(f, production, c.feedback);
    if (c.folder) {
      const fs::path target = KVT::jobFolder(f.dir / "queue", c.folder);
      fs::rename(queued.file.jobFilePath, target / queued.file.jobFilePath.filename());
    }
    // The job builds this path from its own names and the queue takes it from the job file; the
    // status checks mean something only if both agree.
    EXPECT_EQ(queued.job->feedbackFilePath(), *queued.file.feedbackFilePath());
    queued.job->updateStatus();
    EXPECT_EQ(queued.job->status(), c.expected) << c.feedback << " " << c.folder;
  }
}

TEST(Production, CompletedJobsAreNotRefreshed) {
  ProjectFixture f;
  Production production(f.recons);
  // No feedback file is written, so a refresh would turn the job into NotSubmitted, as the table
  // above shows. Staying Completed means that updateStatus() did not look.
  QueuedJob queued = queueJob(f, production, "");
  queued.job->setStatus(JobStatus::Completed);
  queued.job->updateStatus();
  EXPECT_EQ(queued.job->status(), JobStatus::Completed);
}

TEST(Production, CancelAndDiscard) {
  ProjectFixture f;
  // Added to the reconstruction, unlike in the tests above, because cancelling and discarding act
  // on its folder on disk.
  Production* production = f.recons->addProduction(std::make_unique<Production>(f.recons));
  QueuedJob queued = queueJob(f, *production, "Unprocessed");
  EXPECT_TRUE(production->cancelJobs());
  EXPECT_TRUE(production->cancelRequested());
  EXPECT_FALSE(fs::exists(queued.file.jobFilePath));
  // Cancelling moves the job file from the pending folder to folder 4 rather than deleting it, and
  // records the reason in the feedback.
  EXPECT_TRUE(fs::exists(KVT::jobFolder(f.dir / "queue", 4) / queued.file.jobFilePath.filename()));
  EXPECT_EQ(lvx::testing::feedbackOf(queued.file),
            std::make_pair(std::string("Interrupted"),
                           std::string("The job has been cancelled while it was pending.")));
  // A job that is not queued is left alone.
  auto* unqueued = production->addJob(std::make_unique<TileProductionJob>(production, "Tile_2"));
  // The argument is a mask of states, here pending and running. With no queue entry there is
  // nothing to cancel, and that counts as success.
  EXPECT_TRUE(unqueued->cancel(1 | 2));

  // Without this check the later one would prove nothing, as the folder might never have existed.
  ASSERT_TRUE(fs::exists(production->directory()));
  // The flags choose what is discarded: 4 leaves the production's folder in place, and 8 deletes
  // it without touching the parent folder that it shares with other productions.
  EXPECT_EQ(production->discard(4), 0);
  EXPECT_TRUE(fs::exists(production->directory()));
  EXPECT_EQ(production->discard(8), 0);
  EXPECT_FALSE(fs::exists(production->directory()));
  EXPECT_TRUE(fs::exists(f.recons->productionsDirectory()));
}

TEST(Production, CancelLeavesTheFeedbackOfAJobThatEndedMeanwhile) {
  ProjectFixture f;
  Production production(f.recons);
  // The feedback still says Running while the job file is moved to the completed folder, as when a
  // job ends between two looks at the queue.
  QueuedJob queued = queueJob(f, production, "Running");
  const fs::path completed = KVT::jobFolder(f.dir / "queue", 8);
  fs::rename(queued.file.jobFilePath, completed / queued.file.jobFilePath.filename());
  // The file is in neither of the two folders named by the mask, so cancel() succeeds without
  // moving it and without writing Interrupted over the result.
  EXPECT_TRUE(queued.job->cancel(1 | 2));
  EXPECT_EQ(lvx::testing::feedbackOf(queued.file).first, "Running");
  EXPECT_TRUE(fs::exists(completed / queued.file.jobFilePath.filename()));
}

TEST(Production, DriverAnswers) {
  auto& manager = MasterKernel::ProductionDriverManager::instance();
  if (!manager.driver("TestDriver")) manager.registerDriver(std::make_unique<TestDriver>());
  ProjectFixture f;
  Production production(f.recons);
  auto* job = production.addJob(std::make_unique<TileProductionJob>(&production, "Tile_1"));
  // With no driver there is nobody to ask: the level is 0, and both questions are answered with
  // false.
  EXPECT_EQ(job->processingLevel(), 0);  // no driver
  EXPECT_FALSE(job->usesColorEqualization());
  EXPECT_FALSE(job->validateOptions());
  production.setDriverName("TestDriver");
  ptree options;
  // Differs from the driver's default of 2, so a result of 1 shows that the stored option was
  // read.
  options.put("Level", 1);
  production.setDriverOptions(options);
  EXPECT_EQ(job->processingLevel(), 1);
  EXPECT_FALSE(job->usesColorEqualization());
  // TestDriver has no check of its own; the inherited one accepts the options. Only the missing
  // driver made this false before.
  EXPECT_TRUE(job->validateOptions());
  // A driver that gives no name of its own is shown under its key.
  EXPECT_EQ(manager.driver("TestDriver")->name(), "TestDriver");
  EXPECT_EQ(manager.driver("Nothing"), nullptr);
}

}  // namespace
