/*
 * Tests the queue operations that work directly on the folders: creating, counting, finding,
 * submitting, claiming, cancelling and finishing jobs. A job is an XML file whose folder is its
 * status, so the tests follow it from "Pending" through "Running" to a final folder and check both
 * the returned job and the file on disk. Submitting takes two steps: submitJob() chooses the file
 * name and saveNew() writes the file. The last tests fork several processes on one queue to show
 * that concurrent claims, cancellations and moves neither lose nor duplicate a job.
 */
#include "jobs/job_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <fstream>
#include <random>
#include <set>

#include "core/environment.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using boost::posix_time::time_from_string;
using lvx::testing::capture;
using lvx::testing::Quiet;
using lvx::testing::readFile;
using lvx::testing::ScopedVariable;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::JobStatus;

// Each status is one bit, so folders combine into a mask by adding: 3 is Pending and Running, 31
// is these five.
constexpr std::int32_t kPending = 1, kRunning = 2, kCancelled = 4, kCompleted = 8, kFailed = 16;

// A queue in a scratch folder with a project file its jobs can name.
class Queue {
 public:
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  // The project file has to exist, since a claim passes over a current job whose project is not
  // found.
  Queue() {
    EXPECT_TRUE(KVT::createJobQueue(path()));
    writeFile(project(), "project");
  }
  fs::path path() const { return dir_ / "queue"; }
  fs::path project() const { return dir_ / "p.lvp"; }
  const TempDir& dir() const { return dir_; }

  // A pending job submitted at `time` ("2015-02-01 10:00:01") under `name`.
  fs::path submit(const std::string& time, const std::string& name, KVT::JobPriority priority,
                  const std::string& type = "AT", const std::string& version = "1.2") const {
    // The file name is built from the time and the name: "2015-02-01 10:00:01" with "a" gives
    // "job_20150201T100001_a.xml". Nothing is pending before saveNew() has written it.
    KVT::Job job;
    job.type = type;
    job.projectPath = project();
    job.itemPath = "Block_1";
    job.version = version;
    KVT::submitJob(path(), job, name, priority, time_from_string(time));
    EXPECT_TRUE(job.saveNew());
    return job.jobFilePath;
  }

 private:
  TempDir dir_;
};

// A folder that cannot be opened yields an empty list, so a missing folder and an empty one look
// the same to the caller. Directory order is unspecified, hence the sort.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path under the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  // Unlike namesIn(), this throws when the root does not exist, so call it only on a queue that is
  // there.
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(fs::relative(entry.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

const std::vector<std::string> kAllTypes = {"AT", "TileProduction", "RasterProduction"};

TEST(JobQueue, FolderNames) {
  const fs::path q = "/q";
  // The priority matters only for Pending, and values outside 0 to 2, such as 5 and -1, fall back
  // to Normal. A value that is not exactly one of the five statuses gives "Archive"; that includes
  // 3, because a mask is not a status here.
  const std::pair<fs::path, fs::path> cases[] = {
      {KVT::jobFolder(q, kPending), "/q/Pending/Normal"},
      {KVT::jobFolder(q, kPending, KVT::kHighPriority), "/q/Pending/High"},
      {KVT::jobFolder(q, kPending, 0), "/q/Pending/Low"},
      {KVT::jobFolder(q, kPending, 5), "/q/Pending/Normal"},
      {KVT::jobFolder(q, kPending, -1), "/q/Pending/Normal"},
      {KVT::jobFolder(q, kRunning, KVT::kHighPriority), "/q/Running"},
      {KVT::jobFolder(q, kCancelled), "/q/Cancelled"},
      {KVT::jobFolder(q, kCompleted), "/q/Completed"},
      {KVT::jobFolder(q, kFailed), "/q/Failed"},
      {KVT::jobFolder(q, 32), "/q/Archive"},
      {KVT::jobFolder(q, 64), "/q/Archive"},
      {KVT::jobFolder(q, 3), "/q/Archive"},
  };
  for (const auto& [folder, expected] : cases) EXPECT_EQ(folder, expected);
}

TEST(JobQueue, CreationMakesExactlyTheFolders) {
  TempDir dir;
  const fs::path queue = dir / "deep/queue";
  ASSERT_TRUE(KVT::createJobQueue(queue));
  // Listed in sorted order, as tree() returns them.
  const std::vector<std::string> folders = {
      "Archive", "Cancelled",    "Completed",   "Engines",        "Failed",
      "Pending", "Pending/High", "Pending/Low", "Pending/Normal", "Running"};
  EXPECT_EQ(tree(queue), folders);
  EXPECT_TRUE(KVT::createJobQueue(queue)) << "a second creation changes nothing";

  // A file in the way of one folder: the others are still made.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked);
  writeFile(blocked / "Running", "not a folder");
  const auto printed = capture([&] { return KVT::createJobQueue(blocked); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error: Failed to create job queue \"" + blocked.string() + "\"\n");
  // The listing is the same as for an intact queue because the file "Running" appears under the
  // name of the folder it blocks; the next check tells the two apart.
  EXPECT_EQ(tree(blocked), folders);
  EXPECT_TRUE(fs::is_regular_file(blocked / "Running"));
  writeFile(dir / "file", "");
  Quiet quiet;
  EXPECT_FALSE(KVT::createJobQueue(dir / "file"));
}

TEST(JobQueue, LocalQueueDirectory) {
  TempDir dir;
  // A directory that is given comes back unchanged, without regard to TEMP.
  EXPECT_EQ(KVT::localJobQueueDirectory("/some/queue"), fs::path("/some/queue"));
  ScopedVariable temp("TEMP", dir.path().c_str());
  const auto local = KVT::localJobQueueDirectory("");
  ASSERT_TRUE(local.has_value());
  // The effective user id is part of the path, so users who share a temporary folder get separate
  // local queues.
  EXPECT_EQ(*local, dir / ("Korvath-" + std::to_string(::geteuid())) / "Lumivox/LocalJobQueue");
  EXPECT_FALSE(fs::exists(*local)) << "nothing of the queue is created";

  // A temporary folder that cannot be had.
  writeFile(dir / "file", "");
  ScopedVariable broken("TEMP", (dir / "file").c_str());
  const auto printed = capture([&] { return KVT::localJobQueueDirectory("").has_value(); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: Cannot find TMP directory\n"), std::string::npos);
}

TEST(JobQueue, RecognitionAndCounts) {
  Queue q;
  const fs::path low = KVT::jobFolder(q.path(), kPending, KVT::kLowPriority);
  const struct {
    const char* name;
    bool folder;
    bool isJob;
  } cases[] = {
      {"job_x.xml", false, true},  {"job_.xml", false, true},        {"job_x.XML", false, false},
      {"Job_x.xml", false, false}, {"job_x.xml.part", false, false}, {"job_y.xml", true, false},
      {"notes.xml", false, false},
  };
  // A job file is a regular file whose name starts with "job_" and ends in ".xml", both
  // case-sensitive. Nothing is required between the two, so "job_.xml" counts, while a folder of a
  // fitting name does not.
  for (const auto& c : cases) {
    if (c.folder)
      fs::create_directories(low / c.name);
    else
      writeFile(low / c.name, "");
    EXPECT_EQ(KVT::isJobFileName(low / c.name), c.isJob) << c.name;
  }
  EXPECT_FALSE(KVT::isJobFileName(low / "job_missing.xml"));
  // The link points to a genuine job file, so its refusal comes from being a link and not from its
  // target.
  fs::create_symlink(low / "job_x.xml", low / "job_link.xml");
  EXPECT_FALSE(KVT::isJobFileName(low / "job_link.xml")) << "a link is no job file";
  EXPECT_TRUE(KVT::isXmlFile(low / "notes.xml"));
  EXPECT_FALSE(KVT::isXmlFile(low / "job_x.XML"));

  // "job_x.xml" and "job_.xml"; the folder, the link and the other names are left out.
  EXPECT_EQ(KVT::countJobFiles(low), 2u);
  EXPECT_EQ(KVT::countPendingJobs(q.path()), 2u);
  q.submit("2015-02-01 10:00:00", "a", KVT::kHighPriority);
  // Pending jobs are summed over the priority folders: two in Low and one in High.
  EXPECT_EQ(KVT::countPendingJobs(q.path()), 3u);
  writeFile(q.path() / "Running/job_r.xml", "");
  writeFile(q.path() / "Failed/job_f.xml", "");
  writeFile(q.path() / "Engines/host.xml", "");
  writeFile(q.path() / "Engines/host.pause", "");
  EXPECT_EQ(KVT::countRunningJobs(q.path()), 1u);
  EXPECT_EQ(KVT::countFailedJobs(q.path()), 1u);
  // Only the ".xml" file stands for an engine; "host.pause" beside it adds nothing.
  EXPECT_EQ(KVT::countEngines(q.path()), 1u);
  writeFile(q.path() / "Engines/.xml", "");  // an engine on a host without a name
  EXPECT_EQ(KVT::countEngines(q.path()), 2u);
}

TEST(JobQueue, BrokenQueuesCountNothingAndClaimNothing) {
  TempDir dir;
  writeFile(dir / "file-queue", "");
  fs::create_directories(dir / "pending-file");
  writeFile(dir / "pending-file/Pending", "");
  // In turn: no folder at all, a file in place of the queue, and a queue whose "Pending" is a
  // file.
  for (const fs::path& queue : {dir / "missing", dir / "file-queue", dir / "pending-file"}) {
    SCOPED_TRACE(queue.string());
    EXPECT_EQ(KVT::countPendingJobs(queue), 0u);
    EXPECT_EQ(KVT::countRunningJobs(queue), 0u);
    EXPECT_EQ(KVT::countEngines(queue), 0u);
    // The old entry shows that a scan replaces the content of the map even when it finds no folder
    // to read.
    KVT::JobStatusMap jobs = {{"old", 1}};
    KVT::scanJobQueue(queue, jobs, 31);
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(KVT::findJob(queue, "job_x.xml", 31).has_value());
    const auto printed = capture([&] { return KVT::takeNextJob(queue, kAllTypes).has_value(); });
    EXPECT_FALSE(printed.ok);
    // A claim on a broken queue finds nothing and prints nothing either.
    EXPECT_EQ(printed.err, "");
  }
}

TEST(JobQueue, FindAndScanReadTheFoldersInTheirOrders) {
  Queue q;
  const fs::path low = q.submit("2015-02-01 10:00:00", "twice", KVT::kLowPriority);
  // The same name now lies in two folders, which makes the reading order visible. findJob()
  // returns the first hit and so reports Pending, whereas the scan lets a later folder overwrite
  // an earlier one and so records Running.
  fs::copy_file(low, q.path() / "Running" / low.filename());
  writeFile(q.path() / "Completed/job_done.xml", "");
  writeFile(q.path() / "Pending/Normal/other.txt", "");
  const std::string name = low.filename().string();

  const auto found = KVT::findJob(q.path(), name, 31);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->status, kPending);
  EXPECT_EQ(found->priority, KVT::kLowPriority);
  EXPECT_EQ(KVT::findJob(q.path(), name, kRunning)->status, kRunning);
  EXPECT_FALSE(KVT::findJob(q.path(), name, kFailed).has_value());
  EXPECT_FALSE(KVT::findJob(q.path(), "job_done.xml", 3).has_value());
  EXPECT_EQ(KVT::findJob(q.path(), "job_done.xml", 31)->status, kCompleted);
  // Joined to "Running", this name would lead to the existing file in "Completed". It must still
  // not be found, as a job name may not step out of its folder.
  EXPECT_FALSE(KVT::findJob(q.path(), "../Completed/job_done.xml", 31).has_value());

  KVT::JobStatusMap jobs;
  KVT::scanJobQueue(q.path(), jobs, 31);
  // The scan records "other.txt" too: unlike the counts, it does not filter by job file name.
  EXPECT_EQ(jobs, (KVT::JobStatusMap{
                      {name, kRunning}, {"job_done.xml", kCompleted}, {"other.txt", kPending}}));
  KVT::scanJobQueue(q.path(), jobs, 3);
  EXPECT_EQ(jobs.count("job_done.xml"), 0u);
}

TEST(JobQueue, ClaimsFollowPriorityThenNameOrder) {
  Queue q;
  ScopedVariable user("USERNAME", "runner");
  q.submit("2015-02-01 10:00:00", "low", KVT::kLowPriority);
  q.submit("2015-02-01 09:00:00", "normal", KVT::kNormalPriority);
  q.submit("2015-02-01 10:00:02", "a", KVT::kHighPriority);
  q.submit("2015-02-01 10:00:01", "b", KVT::kHighPriority);
  q.submit("2015-02-01 10:00:01", "a", KVT::kHighPriority);
  // Priority comes first, so "normal" waits behind the High jobs although its time is the
  // earliest. Within a folder the file name decides: the time, then the name for equal times,
  // whatever the order of submission.
  const std::pair<const char*, KVT::JobPriority> order[] = {
      {"job_20150201T100001_a.xml", KVT::kHighPriority},
      {"job_20150201T100001_b.xml", KVT::kHighPriority},
      {"job_20150201T100002_a.xml", KVT::kHighPriority},
      {"job_20150201T090000_normal.xml", KVT::kNormalPriority},
      {"job_20150201T100000_low.xml", KVT::kLowPriority},
  };
  for (const auto& [name, priority] : order) {
    // Taken anew before each claim, as the lower bound for the start time that the claim records.
    const auto before = KVT::currentUtcSecond();
    auto claimed = KVT::takeNextJob(q.path(), kAllTypes);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->first.jobFilePath, q.path() / "Running" / name);
    EXPECT_EQ(claimed->second, priority);
    // Loaded from disk, to show that the claim writes the start time, user and host into the job
    // file and does not just return them.
    KVT::Job saved;
    ASSERT_TRUE(saved.load(claimed->first.jobFilePath));
    EXPECT_GE(saved.startTime, before);
    EXPECT_EQ(saved.runUserName, "runner");
    EXPECT_EQ(saved.runHostName, KVT::hostName().value_or(""));
    EXPECT_FALSE(saved.runHostName.empty());
  }
  EXPECT_FALSE(KVT::takeNextJob(q.path(), kAllTypes).has_value());
}

TEST(JobQueue, ClaimsCheckTypeAndProjectOfCurrentJobsOnly) {
  Queue q;
  q.submit("2015-02-01 10:00:00", "at", KVT::kNormalPriority, "AT");
  const std::vector<std::string> productions = {"TileProduction", "RasterProduction"};
  // The only pending job is of type "AT", which this caller does not accept; it stays pending and
  // is claimed further down.
  EXPECT_FALSE(KVT::takeNextJob(q.path(), productions).has_value());
  q.submit("2015-02-01 10:00:01", "untyped", KVT::kNormalPriority, "");
  // A job without a type is open to every caller. The "AT" job sorts before it and is passed over,
  // not treated as the end of the search.
  EXPECT_EQ(KVT::takeNextJob(q.path(), productions)->first.type, "");
  EXPECT_EQ(KVT::takeNextJob(q.path(), kAllTypes)->first.type, "AT");

  // A missing project, named with the characters that the line quotes.
  KVT::Job job;
  job.type = "AT";
  // The message quotes paths with "&" as the escape character: each quotation mark becomes &" and
  // each & becomes &&, so "&" in the name is printed as &"&&&".
  job.projectPath = q.dir() / "gone \"&\" project.lvp";
  job.itemPath = "Block_1";
  KVT::submitJob(q.path(), job, "orphan", KVT::kNormalPriority,
                 time_from_string("2015-02-01 10:00:02"));
  ASSERT_TRUE(job.saveNew());
  const auto printed = capture([&] { return KVT::takeNextJob(q.path(), kAllTypes).has_value(); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Ignoring job \"" + job.jobFilePath.string() + "\" : project \"" +
                             (q.dir() / "gone &\"&&&\" project.lvp").string() + "\" not found\n");
  EXPECT_TRUE(fs::exists(job.jobFilePath)) << "it stays pending";

  // Another version is claimed without either check.
  const fs::path old =
      q.submit("2015-02-01 10:00:03", "old", KVT::kNormalPriority, "Unknown", "1.1");
  // With the project gone and a type that is not in `productions`, this job can be claimed only
  // because its version 1.1 differs from the current one. The orphan before it is of type "AT" and
  // is passed over by this caller.
  fs::remove(q.project());
  Quiet quiet;
  const auto claimed = KVT::takeNextJob(q.path(), productions);
  quiet.finish();
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->first.jobFilePath.filename(), old.filename());
  EXPECT_EQ(claimed->first.version, "1.1");
}

// A job file whose content is no job would wait in "Pending" for good: the claim moves it to
// "Failed" as it is, with a line naming it and its damage, and goes on to the next job.
TEST(JobQueue, DamagedJobFilesGoToFailedWithALine) {
  Queue q;
  const fs::path normal = KVT::jobFolder(q.path(), kPending);
  std::string deep;
  // A parser that recurses for each element could exhaust its stack on 10000 open tags; this file
  // has to end as an ordinary error instead.
  for (int i = 0; i < 10000; ++i) deep += "<a>";
  const struct {
    const char* name;
    std::string text;
    const char* damage;
  } bad[] = {
      {"job_01.xml", "", "the file is empty"},
      {"job_02.xml", "<Job version=\"1.2\"><Type>AT</Ty", "the file is not XML"},
      {"job_03.xml", "not xml", "the file is not XML"},
      {"job_035.xml", "<Other/>", "no \"Job\" element"},
      {"job_04.xml", "<Job>" + deep, "the file is not XML"},
      {"job_05.xml", "<Job><ProjectPath>/p</ProjectPath><ItemPath>a</ItemPath></Job>",
       "no \"Job.Type\""},
      {"job_06.xml", "<Job><Type>AT</Type><ItemPath>a</ItemPath></Job>", "no \"Job.ProjectPath\""},
      {"job_07.xml", "<Job><Type>AT</Type><ProjectPath>/p</ProjectPath></Job>",
       "no \"Job.ItemPath\""},
      {"job_08.xml",
       "<Job><Type/><ProjectPath/><ItemPath>a</ItemPath><StartTime>x</StartTime></Job>",
       "\"Job.StartTime\" is not a time"},
  };
  // These names sort before "job_2015...", since "0" comes before "2", so one claim meets all the
  // damaged files, in table order, before it reaches the good job. In "job_08.xml" the empty Type
  // and ProjectPath elements count as present, which leaves the start time as its damage.
  for (const auto& b : bad) writeFile(normal / b.name, b.text);
  q.submit("2015-02-01 10:00:00", "good", KVT::kNormalPriority);
  const auto printed = capture([&] {
    const auto claimed = KVT::takeNextJob(q.path(), kAllTypes);
    return claimed && claimed->first.jobFilePath.filename() == "job_20150201T100000_good.xml";
  });
  EXPECT_TRUE(printed.ok);
  std::string expected;
  for (const auto& b : bad) {
    EXPECT_FALSE(fs::exists(normal / b.name)) << b.name;
    // The text is compared in full: the damaged file is moved, not rewritten.
    EXPECT_EQ(readFile(q.path() / "Failed" / b.name), b.text) << b.name;
    expected += "Error: Damaged job file \"" + (normal / b.name).string() + "\" (" + b.damage +
                ") moved to \"Failed\"\n";
  }
  EXPECT_EQ(printed.err, expected);
  EXPECT_EQ(namesIn(q.path() / "Running"),
            std::vector<std::string>{"job_20150201T100000_good.xml"});
}

// Two productions of one reconstruction name their tiles' jobs alike: a job submitted in the
// second of a job of its name, wherever that one lies now, takes the next free second instead of
// a file name the queue already holds.
TEST(JobQueue, ASubmissionNeverTakesTheFileNameOfAnotherJob) {
  const Queue q;
  const auto second = KVT::currentUtcSecond();
  // The names differ only in their time, so the first in the set is the job of the earlier second.
  std::set<fs::path> names;
  for (const int later : {0, 1}) {
    KVT::Job held;
    held.type = "TileProduction";
    held.projectPath = q.project();
    KVT::submitJob(q.path(), held, "01_P_Tile_1", KVT::kNormalPriority,
                   second + boost::posix_time::seconds(later));
    ASSERT_TRUE(held.saveNew());
    names.insert(held.jobFilePath.filename());
  }
  // The first of them ended already: its name still is a job's.
  KVT::Job ended;
  ASSERT_TRUE(ended.load(q.path() / "Pending" / "Normal" / *names.begin()));
  // Moves that job out of "Pending", so the submission below has to look beyond the pending
  // folders for names already taken.
  ASSERT_TRUE(KVT::moveJobToCompleted(q.path(), ended));

  KVT::Job job;
  job.type = "TileProduction";
  job.projectPath = q.project();
  // Without a time the current second is used. If `second` is 10:00:05, the names for :05 and :06
  // are held, so the job gets :07 or later.
  KVT::submitJob(q.path(), job, "01_P_Tile_1", KVT::kNormalPriority);
  EXPECT_EQ(names.count(job.jobFilePath.filename()), 0u) << job.jobFilePath;
  // A lower bound and not an equality, because the clock may have moved on since `second` was
  // read.
  EXPECT_GE(job.submitTime, second + boost::posix_time::seconds(2));
  EXPECT_TRUE(job.saveNew());
}

TEST(JobQueue, CancelAndFinalMoves) {
  Queue q;
  const fs::path pending = q.submit("2015-02-01 10:00:00", "pending", KVT::kLowPriority);
  const std::string pendingText = readFile(pending);
  ASSERT_TRUE(KVT::cancelJob(q.path(), pending.filename().string(), 3));
  // A job that never ran is moved as it is, while a running job, as checked below, also gets an
  // end time and keeps its start time and host.
  EXPECT_EQ(readFile(q.path() / "Cancelled" / pending.filename()), pendingText) << "unchanged";

  q.submit("2015-02-01 10:00:01", "running", KVT::kHighPriority);
  auto running = KVT::takeNextJob(q.path(), kAllTypes);
  ASSERT_TRUE(running.has_value());
  const std::string name = running->first.jobFilePath.filename().string();
  ASSERT_TRUE(KVT::cancelJob(q.path(), name, 3));
  KVT::Job cancelled;
  ASSERT_TRUE(cancelled.load(q.path() / "Cancelled" / name));
  EXPECT_FALSE(cancelled.endTime.is_not_a_date_time());
  EXPECT_EQ(cancelled.startTime, running->first.startTime);
  EXPECT_EQ(cancelled.runHostName, running->first.runHostName);

  // The engine's end of a job that was cancelled: nothing comes back into "Running".
  Quiet quiet;
  // `running` still names the file in "Running", which the cancellation has moved away. Each of
  // the three calls must fail on the absent file; a save that created it anew would bring the
  // cancelled job back.
  EXPECT_FALSE(KVT::moveJobToCompleted(q.path(), running->first));
  EXPECT_FALSE(KVT::resubmitJob(q.path(), running->first, KVT::kHighPriority));
  EXPECT_FALSE(running->first.saveOverExisting());
  quiet.finish();
  EXPECT_TRUE(namesIn(q.path() / "Running").empty());
  EXPECT_TRUE(namesIn(q.path() / "Pending/High").empty());

  // Completed jobs are out of reach of a cancellation within Pending and Running.
  q.submit("2015-02-01 10:00:02", "done", KVT::kNormalPriority);
  auto done = KVT::takeNextJob(q.path(), kAllTypes);
  ASSERT_TRUE(KVT::moveJobToCompleted(q.path(), done->first));
  const std::string doneName = done->first.jobFilePath.filename().string();
  KVT::Job completed;
  ASSERT_TRUE(completed.load(q.path() / "Completed" / doneName));
  EXPECT_FALSE(completed.endTime.is_not_a_date_time());
  // Mask 3 does not reach "Completed", so the finished job is not found and stays where it is.
  EXPECT_FALSE(KVT::cancelJob(q.path(), doneName, 3));
  EXPECT_TRUE(fs::exists(q.path() / "Completed" / doneName));
  EXPECT_FALSE(KVT::cancelJob(q.path(), "job_nowhere.xml", 31));
}

TEST(JobQueue, FailAndResubmit) {
  Queue q;
  q.submit("2015-02-01 10:00:00", "x", KVT::kLowPriority);
  auto claimed = KVT::takeNextJob(q.path(), kAllTypes);
  ASSERT_TRUE(claimed.has_value());
  KVT::Job job = claimed->first;
  ASSERT_TRUE(KVT::resubmitJob(q.path(), job, KVT::kLowPriority));
  KVT::Job back;
  ASSERT_TRUE(back.load(q.path() / "Pending/Low" / job.jobFilePath.filename()));
  // Putting a job back clears what the claim and the run recorded, so that it waits like a new
  // one; it keeps a submission time.
  EXPECT_TRUE(back.startTime.is_not_a_date_time());
  EXPECT_TRUE(back.endTime.is_not_a_date_time());
  EXPECT_EQ(back.runHostName, "");
  EXPECT_EQ(back.runUserName, "");
  EXPECT_FALSE(back.submitTime.is_not_a_date_time());

  claimed = KVT::takeNextJob(q.path(), kAllTypes);
  job = claimed->first;
  // Another file of that name in "Failed" is never replaced: the job stays where it is.
  writeFile(q.path() / "Failed" / job.jobFilePath.filename(), "someone else's");
  const auto printed = capture([&] { return KVT::moveJobToFailed(q.path(), job); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error: Failed to move job from \"" + job.jobFilePath.string() +
                             "\" to \"" +
                             (q.path() / "Failed" / job.jobFilePath.filename()).string() + "\"\n");
  EXPECT_TRUE(fs::exists(job.jobFilePath));
  // Once the name is free the same call succeeds, so the refused move has left the job usable.
  fs::remove(q.path() / "Failed" / job.jobFilePath.filename());
  ASSERT_TRUE(KVT::moveJobToFailed(q.path(), job));
  KVT::Job failed;
  ASSERT_TRUE(failed.load(q.path() / "Failed" / job.jobFilePath.filename()));
  EXPECT_FALSE(failed.endTime.is_not_a_date_time());
}

// Runs `body` in `count` forked processes and waits for them; each must exit 0.
template <typename Body>
void inProcesses(int count, Body body) {
  // The children are all started before the first is waited for, so that they really compete for
  // the queue.
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    // The child leaves through _exit() with the result of `body`, which skips the exit handlers
    // and stream buffers copied from the parent. A failed EXPECT inside `body` would not reach the
    // parent's test result; only the exit status and files on disk do.
    if (pid == 0) {
      lvx::testing::RedirectedStream quiet(std::cerr);  // others' racing moves: not worth a line
      ::_exit(body(i));
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Lines appended by several processes to one log file.
std::vector<std::string> logLines(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void appendLine(const fs::path& log, const std::string& line) {
  const std::string text = line + "\n";
  // O_APPEND places each write at the current end of the file, and the line goes out in a single
  // write, so lines of different processes do not overwrite each other.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// No ".part" file anywhere in the queue.
bool noPartFiles(const fs::path& queue) {
  // The search covers the whole path, so the queue's own directory must not contain ".part"
  // either.
  for (const auto& entry : fs::recursive_directory_iterator(queue))
    if (entry.path().string().find(".part") != std::string::npos) return false;
  return true;
}

TEST(JobQueue, ProcessesClaimEveryJobExactlyOnce) {
  Queue q;
  const int kJobs = 500;
  // The jobs share one second but differ in name, so their file names are distinct. `i % 3`
  // spreads them over the priorities 0 to 2, so the processes compete in all three pending
  // folders.
  for (int i = 0; i < kJobs; ++i) q.submit("2015-02-01 10:00:00", "j" + std::to_string(i), i % 3);
  const fs::path log = q.dir() / "claims.log";
  // Each process claims until nothing is pending and leaves its jobs in "Running", so a name that
  // appears twice in the log means that two claims got the same job.
  inProcesses(8, [&](int) {
    while (auto claimed = KVT::takeNextJob(q.path(), kAllTypes))
      appendLine(log, claimed->first.jobFilePath.filename().string());
    return 0;
  });
  std::vector<std::string> claims = logLines(log);
  std::sort(claims.begin(), claims.end());
  EXPECT_EQ(claims.size(), static_cast<std::size_t>(kJobs));
  // Equal names are neighbours after the sort, so one pass finds any duplicate.
  EXPECT_EQ(std::adjacent_find(claims.begin(), claims.end()), claims.end()) << "claimed twice";
  // Both lists are sorted, so this compares them as sets: each logged claim has its file, and no
  // file arrived without a claim.
  EXPECT_EQ(namesIn(q.path() / "Running"), claims);
  EXPECT_EQ(KVT::countPendingJobs(q.path()), 0u);
  EXPECT_TRUE(noPartFiles(q.path()));
  for (const std::string& name : claims) {
    KVT::Job job;
    ASSERT_TRUE(job.load(q.path() / "Running" / name));
    EXPECT_FALSE(job.startTime.is_not_a_date_time()) << name;
  }
}

TEST(JobQueue, CancelledJobsNeverComeBackWhileOthersRunThem) {
  Queue q;
  const int kJobs = 300;
  std::vector<std::string> names;
  for (int i = 0; i < kJobs; ++i)
    names.push_back(
        q.submit("2015-02-01 10:00:00", "j" + std::to_string(i), i % 3).filename().string());
  const fs::path cancels = q.dir() / "cancels.log";
  inProcesses(8, [&](int i) {
    // Processes 0 to 2 cancel and the other five act as engines, all on the same files.
    if (i < 3) {
      // Cancellers, as users of the desktop program.
      std::mt19937 random(static_cast<unsigned>(i));
      // The picks repeat and may hit jobs that are already cancelled or completed. cancelJob()
      // returns false for those, so the log holds only cancellations that took effect.
      for (int n = 0; n < 150; ++n) {
        const std::string& name = names[random() % names.size()];
        if (KVT::cancelJob(q.path(), name, 3)) appendLine(cancels, name);
      }
      return 0;
    }
    // Engines: a claimed job is put back once, then completed.
    std::set<std::string> putBack;
    while (auto claimed = KVT::takeNextJob(q.path(), kAllTypes)) {
      KVT::Job& job = claimed->first;
      // The set belongs to one process, so a job can be put back once by each of the five engines.
      // An engine completes a job at its second claim of it, which bounds the loop. The results
      // are ignored, since a canceller may have taken the file in the meantime.
      if (putBack.insert(job.jobFilePath.filename().string()).second)
        KVT::resubmitJob(q.path(), job, claimed->second);
      else
        KVT::moveJobToCompleted(q.path(), job);
    }
    return 0;
  });
  // Collects every folder in which a name lies, so that a lost job shows as a missing key and a
  // duplicated one as a list of two.
  std::map<std::string, std::vector<std::string>> where;
  for (const char* folder :
       {"Pending/High", "Pending/Normal", "Pending/Low", "Running", "Cancelled", "Completed"})
    for (const std::string& name : namesIn(q.path() / folder)) where[name].push_back(folder);
  ASSERT_EQ(where.size(), static_cast<std::size_t>(kJobs)) << "no job is lost";
  for (const auto& [name, folders] : where)
    EXPECT_EQ(folders.size(), 1u) << name << " lies in " << folders.size() << " folders";
  const std::vector<std::string> cancelled = logLines(cancels);
  // Without a single cancellation the loop below would check nothing.
  EXPECT_FALSE(cancelled.empty());
  for (const std::string& name : cancelled)
    EXPECT_EQ(where[name], std::vector<std::string>{"Cancelled"}) << name;
  // The other direction: "Cancelled" holds no file beyond those whose cancellation was reported as
  // successful.
  EXPECT_EQ(namesIn(q.path() / "Cancelled").size(),
            std::set<std::string>(cancelled.begin(), cancelled.end()).size());
  // Whatever an engine claims it puts back or completes unless the job is cancelled first, so
  // nothing may remain here once the processes have ended.
  EXPECT_TRUE(namesIn(q.path() / "Running").empty());
  EXPECT_TRUE(noPartFiles(q.path()));
}

}  // namespace
