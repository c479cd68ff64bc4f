#include "jobs/job.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "jobs/job_queue.h"
#include "jobs/xml_testing.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using lvx::testing::capture;
using lvx::testing::parseXmlOutline;
using lvx::testing::readFile;
using lvx::testing::ScopedVariable;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

const ptime kSubmit = time_from_string("2015-02-01 09:05:07");

TEST(Job, SubmissionNamesAndPlacesTheJob) {
  TempDir dir;
  ScopedVariable user("USERNAME", "alice");
  KVT::Job job;
  job.type = "AT";
  job.projectPath = "/projects/p/p.lvp";
  job.itemPath = "Block_1";
  job.runHostName = "old host";
  job.startTime = kSubmit;
  KVT::submitJob(dir.path(), job, "B_AT", KVT::kHighPriority, kSubmit);
  EXPECT_EQ(job.jobFilePath, dir / "Pending/High/job_20150201T090507_B_AT.xml");
  EXPECT_EQ(job.submitTime, kSubmit);
  EXPECT_TRUE(job.startTime.is_not_a_date_time());
  EXPECT_EQ(job.submitUserName, "alice");
  EXPECT_EQ(job.runHostName, "");

  // Characters that would change the folder or break a name in a listing become "_".
  KVT::submitJob(dir.path(), job,
                 std::string("a/b\\c\x01"
                             "d\0e",
                             9),
                 KVT::kLowPriority, kSubmit);
  EXPECT_EQ(job.jobFilePath, dir / "Pending/Low/job_20150201T090507_a_b_c_d_e.xml");
}

TEST(Job, SavedFileHasTheKeysInOrder) {
  TempDir dir;
  ScopedVariable user("USERNAME", "alice");
  KVT::Job job;
  job.type = "AT";
  job.projectPath = "/projects/p/p.lvp";
  job.itemPath = "Block_1";
  KVT::submitJob(dir.path(), job, "B_AT", KVT::kHighPriority, kSubmit);
  fs::create_directories(job.jobFilePath.parent_path());
  ASSERT_TRUE(job.saveNew());
  const auto xml = parseXmlOutline(readFile(job.jobFilePath));
  ASSERT_TRUE(xml.wellFormed);
  EXPECT_EQ(xml.elements,
            (std::vector<std::string>{"Job", "Job/Type", "Job/ProjectPath", "Job/ItemPath",
                                      "Job/SubmitTime", "Job/SubmitUserName"}));
  EXPECT_EQ(xml.attributes.at("Job@version"), "1.2");
  EXPECT_EQ(xml.texts.at("Job/SubmitTime"), "20150201T090507");
  EXPECT_EQ(xml.texts.at("Job/ProjectPath"), "/projects/p/p.lvp");

  // A new record saved where it is: the version and three empty keys, nothing else.
  KVT::Job bare;
  bare.jobFilePath = dir / "bare.xml";
  ASSERT_TRUE(bare.save());
  const auto empty = parseXmlOutline(readFile(bare.jobFilePath));
  EXPECT_EQ(empty.elements,
            (std::vector<std::string>{"Job", "Job/Type", "Job/ProjectPath", "Job/ItemPath"}));
  EXPECT_EQ(empty.attributes.at("Job@version"), "1.2");
}

TEST(Job, SaveAndLoadRoundTripKeepingUnknownKeys) {
  TempDir dir;
  writeFile(dir / "in.xml",
            "<Job version=\"1.2\" origin=\"elsewhere\"><Type>TileProduction</Type>"
            "<SubmitHost>build7</SubmitHost><ProjectPath>/p/x.lvp</ProjectPath>"
            "<ItemPath>a/b/c/d</ItemPath><SubmitTime>20150201T090507</SubmitTime>"
            "<StartTime>20141003T120456</StartTime><EndTime>20141003T120456.250000</EndTime>"
            "<SubmitUserName>alice</SubmitUserName><RunHostName>h</RunHostName>"
            "<RunUserName>bob</RunUserName><Extra><Deep>1</Deep></Extra></Job>");
  KVT::Job job;
  ASSERT_TRUE(job.load(dir / "in.xml"));
  EXPECT_EQ(job.jobFilePath, dir / "in.xml");
  EXPECT_EQ(job.type, "TileProduction");
  EXPECT_EQ(job.startTime, time_from_string("2014-10-03 12:04:56"));
  EXPECT_EQ(job.endTime, time_from_string("2014-10-03 12:04:56.25"));
  EXPECT_EQ(job.runUserName, "bob");

  job.jobFilePath = dir / "out.xml";
  ASSERT_TRUE(job.save());
  KVT::Job again;
  ASSERT_TRUE(again.load(dir / "out.xml"));
  for (const KVT::Job* j : {&job, &again}) {
    EXPECT_EQ(j->projectPath, "/p/x.lvp");
    EXPECT_EQ(j->itemPath, "a/b/c/d");
    EXPECT_EQ(j->submitTime, kSubmit);
    EXPECT_EQ(j->submitUserName, "alice");
    EXPECT_EQ(j->runHostName, "h");
    EXPECT_EQ(j->version, "1.2");
  }
  EXPECT_EQ(again.endTime, job.endTime);
  const auto xml = parseXmlOutline(readFile(dir / "out.xml"));
  EXPECT_EQ(xml.texts.at("Job/SubmitHost"), "build7");
  EXPECT_EQ(xml.texts.at("Job/Extra/Deep"), "1");
  EXPECT_EQ(xml.attributes.at("Job@origin"), "elsewhere");
  EXPECT_EQ(xml.texts.at("Job/EndTime"), "20141003T120456.250000");

  // Without a version attribute the version is empty; an empty user name stays empty.
  writeFile(dir / "old.xml", "<Job><Type/><ProjectPath/><ItemPath>a</ItemPath></Job>");
  ASSERT_TRUE(again.load(dir / "old.xml"));
  EXPECT_EQ(again.version, "");
  EXPECT_EQ(again.submitUserName, "");
  EXPECT_TRUE(again.submitTime.is_not_a_date_time());
}

TEST(Job, BadFilesDoNotLoad) {
  TempDir dir;
  const std::string valid =
      "<Job version=\"1.2\"><Type>AT</Type><ProjectPath>/p</ProjectPath><ItemPath>a</ItemPath>";
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<a>";
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // the start of the one line printed
  };
  const Case cases[] = {
      {"empty", "", "Error: Failed to create job from property tree"},
      {"truncated", valid.substr(0, 40), "Error: Failed to read property tree from"},
      {"not xml", "job", "Error: Failed to read property tree from"},
      {"nested", "<Job>" + deep, "Error: Failed to read property tree from"},
      {"no type", "<Job><ProjectPath>/p</ProjectPath><ItemPath>a</ItemPath></Job>",
       "Error: Failed to create job from property tree"},
      {"no project", "<Job><Type>AT</Type><ItemPath>a</ItemPath></Job>",
       "Error: Failed to create job from property tree"},
      {"no item", "<Job><Type>AT</Type><ProjectPath>/p</ProjectPath></Job>",
       "Error: Failed to create job from property tree"},
      {"special time", valid + "<StartTime>not-a-date-time</StartTime></Job>",
       "Error: Failed to create job from property tree"},
      {"date only", valid + "<StartTime>2015-02-01</StartTime></Job>",
       "Error: Failed to create job from property tree"},
      {"other root", "<Task><Type>AT</Type></Task>",
       "Error: Failed to create job from property tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "job.xml", c.text);
    KVT::Job job;
    const auto printed = capture([&] { return job.load(dir / "job.xml"); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err.rfind(c.message, 0), 0u) << printed.err;
    EXPECT_EQ(std::count(printed.err.begin(), printed.err.end(), '\n'), 1) << printed.err;
  }
  KVT::Job job;
  const auto missing = capture([&] { return job.load(dir / "missing.xml"); });
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(job.jobFilePath.empty()) << "a file that cannot be read leaves the job alone";
}

TEST(Job, ItemDirectoryAndDerivedNames) {
  struct Case {
    const char* type;
    const char* item;
    const char* directory;  // nullptr: refused
  };
  const Case cases[] = {
      {"TileProduction", "a/b/c/d", "/F/Project files/a/b/Productions/c/d"},
      {"RasterProduction", "r/p", "/F/Project files/Productions/r/p"},
      {"AT", "a", "/F/Project files/a"},
      {"", "a/b", "/F/Project files/a/b"},
      {"AT", "Block_1/", "/F/Project files/Block_1"},
      {"AT", "../x", nullptr},
      {"AT", "a/../../x", nullptr},
      {"AT", "./a", nullptr},
      {"AT", "/etc", nullptr},
      {"AT", "", nullptr},
      {"TileProduction", "a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.item);
    KVT::Job job;
    job.type = c.type;
    job.projectPath = "/F/x.lvp";
    job.itemPath = c.item;
    job.jobFilePath = "/q/Running/job_20150201T090507_B_AT.xml";
    const auto directory = job.itemDirectory();
    if (!c.directory) {
      EXPECT_FALSE(directory.has_value());
      EXPECT_FALSE(job.feedbackFilePath().has_value());
      EXPECT_FALSE(job.logFilePath().has_value());
      continue;
    }
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(*directory, fs::path(c.directory));
    EXPECT_EQ(job.feedbackFilePath(), *directory / "feedback_job_20150201T090507_B_AT.xml");
    EXPECT_EQ(job.definitionFilePath(), *directory / "definition_job_20150201T090507_B_AT.bin");
    EXPECT_EQ(job.logFilePath(), *directory / "job_20150201T090507_B_AT.log");
  }
}

TEST(Job, SaveRulesNeverOverwriteANewNameOrBringBackAMovedFile) {
  TempDir dir;
  KVT::Job job;
  job.jobFilePath = dir / "job_x.xml";
  lvx::testing::Quiet quiet;
  EXPECT_FALSE(job.saveOverExisting());
  EXPECT_FALSE(fs::exists(job.jobFilePath));
  EXPECT_TRUE(job.saveNew());
  job.type = "AT";
  EXPECT_FALSE(job.saveNew());
  EXPECT_TRUE(job.saveOverExisting());
  quiet.finish();
  KVT::Job read;
  ASSERT_TRUE(read.load(job.jobFilePath));
  EXPECT_EQ(read.type, "AT");
}

// Two processes submitting a job of the same name in the same second: each keeps its own job or
// is told that it could not; a file never holds the other's content.
TEST(Job, SimultaneousSubmissionsOfOneNameKeepOneWholeJob) {
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    const fs::path path = dir / ("job_20150201T090507_B_AT_" + std::to_string(round) + ".xml");
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = ::fork();
      if (children[i] == 0) {
        KVT::Job job;
        job.jobFilePath = path;
        job.projectPath = "/project/of/submitter/" + std::to_string(i);
        job.itemPath = std::string(2000, 'a' + i);  // long enough to be written in pieces
        lvx::testing::RedirectedStream quiet(std::cerr);
        ::_exit(job.saveNew() ? 10 + i : 0);
      }
    }
    int winners = 0, winner = -1;
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) >= 10) ++winners, winner = WEXITSTATUS(status) - 10;
    }
    ASSERT_EQ(winners, 1) << "round " << round;
    KVT::Job saved;
    ASSERT_TRUE(saved.load(path));
    EXPECT_EQ(saved.projectPath, "/project/of/submitter/" + std::to_string(winner));
    EXPECT_EQ(saved.itemPath.string(), std::string(2000, 'a' + winner));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 40)
      << "no temporary file is left";
}

}  // namespace
