#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "jobs/job_status.h"

namespace KVT {

// The job file version this build writes and accepts: "1.2".
const std::string& currentJobVersion();

// What reading a job file found: a job; no file that could be opened within the time limit (held
// by another process, or gone); a file whose content is no job.
enum class JobFileRead { Loaded, Unreadable, Damaged };

// One job file of a job queue in memory. Job files are XML, root "Job"; they move between the
// queue's status folders and keep their name, which is the job's identity. Prints on the error
// stream unless said otherwise.
struct Job {
  std::filesystem::path jobFilePath;  // where the file lies now; empty until the job is placed
  std::filesystem::path projectPath;  // "Job.ProjectPath"
  std::filesystem::path itemPath;     // "Job.ItemPath", relative to the project's "Project files"
  std::string type;                   // "Job.Type": "AT", "TileProduction", "RasterProduction"
  std::string submitUserName;
  std::string runHostName;
  std::string runUserName;
  std::string version = currentJobVersion();  // "Job.<xmlattr>.version"
  boost::posix_time::ptime submitTime;        // UTC, not-a-date-time when unset
  boost::posix_time::ptime startTime;
  boost::posix_time::ptime endTime;
  // Children of "Job" (and attributes besides the version) that this build does not know; they
  // are written back unchanged, so a job file keeps what another build put there.
  boost::property_tree::ptree otherKeys;

  // Reads a job file: false after the core reader's message (the job unchanged), or after "Error:
  // Failed to create job from property tree" when Type, ProjectPath or ItemPath is missing or a
  // time is not "YYYYMMDDTHHMMSS" (with an optional fraction of six digits).
  bool load(const std::filesystem::path& path);
  // The same with every message sent to `errors`.
  bool load(const std::filesystem::path& path, std::ostream& errors);
  // The same telling an unreadable file from a damaged one, whose damage, in the system's words
  // ("the file is not XML", "no "Job.Type"", ""Job.StartTime" is not a time"), goes to `damage`.
  // The fields read before the damage keep what was read.
  JobFileRead read(const std::filesystem::path& path, std::ostream& errors,
                   std::string* damage = nullptr);

  // Writes the job file at jobFilePath, replacing what is there.
  bool save() const;
  // Writes a new job file; refused when a file of that name exists (two submissions of one name).
  bool saveNew() const;
  // Rewrites the job file only while it is still there: a file that another process has just
  // moved away is never brought back.
  bool saveOverExisting() const;

  // The folder of the job's item: <project folder>/Project files/<item path> for AT jobs; for
  // production jobs with the item path a/.../b/c, <project folder>/Project files/a/.../Productions/
  // b/c. Empty for an item path that could leave the project's folder (absolute, empty, holding
  // "." or "..") or a production item path of fewer than two parts.
  std::optional<std::filesystem::path> itemDirectory() const;
  // "feedback_<stem>.xml", "definition_<stem>.bin" and "<stem>.log" in the item directory, the
  // stem being the job file name without ".xml"; empty without an item directory.
  std::optional<std::filesystem::path> feedbackFilePath() const;
  std::optional<std::filesystem::path> definitionFilePath() const;
  std::optional<std::filesystem::path> logFilePath() const;
  // The job file name without its ".xml".
  std::string stem() const;
  // The folders whose files the job's worker shares with the other jobs of its project, under
  // locks of their own: the project's keypoints ("Project files/keypoints") and the cache and
  // image folders of the item's block ("Project files/<block>/cache", "cacheV3", "images"; the
  // block being the item path's first part). Empty without a valid item path.
  std::vector<std::filesystem::path> sharedFolders() const;
};

// The form in which submissions save a job: Job::saveNew; the context is not used.
bool saveJobCallback(const void* context, const Job& job);

// The current UTC time in whole seconds; throws as submitJob says.
boost::posix_time::ptime currentUtcSecond();

}  // namespace KVT
