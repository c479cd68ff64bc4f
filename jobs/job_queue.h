#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "jobs/job.h"
#include "jobs/job_status.h"

// The job queue directory: a plain folder shared by the desktop programs and the engines of one or
// several machines, with no server and no lock. A job's state is the folder its job file lies in
// and whoever renames the file first owns the job. Job files: regular files whose name begins
// with "job_" and ends with ".xml" (both case-sensitive). Every function prints on the error
// stream; none throws on a file-system error.
namespace KVT {

// "Pending", "Running", "Cancelled", "Completed", "Failed" for the statuses 1, 2, 4, 8, 16;
// "Archive" for any other value.
const char* jobStatusFolderName(std::int32_t status);
// "Low" 0, "High" 2, "Normal" for any other value.
const char* jobPriorityName(JobPriority priority);

// The status's folder of the queue; for Pending the priority's subfolder (Normal when absent).
std::filesystem::path jobFolder(const std::filesystem::path& queue, std::int32_t status,
                                std::optional<JobPriority> priority = std::nullopt);

// Creates what is missing of the queue directory, "Pending" with "High", "Normal" and "Low",
// "Running", "Cancelled", "Completed", "Failed", "Archive" and "Engines", trying each even after
// a failure. False after "Error: Failed to create job queue "<queue>"" unless all exist after.
bool createJobQueue(const std::filesystem::path& queue);

// A non-empty queue as it is; for an empty one the local job queue, "LocalJobQueue" in the
// suite's per-user temporary folder. Empty after "Error: Cannot find TMP directory" when there is
// no such folder. Creates no queue folder.
std::optional<std::filesystem::path> localJobQueueDirectory(const std::filesystem::path& queue);

// Whether the path is an existing regular file named like a job file; like an ".xml" file.
bool isJobFileName(const std::filesystem::path& path);
bool isXmlFile(const std::filesystem::path& path);

// Job files directly in the folder (0 when it is no folder; a listing error ends the count).
std::uint64_t countJobFiles(const std::filesystem::path& folder);
std::uint64_t countPendingJobs(const std::filesystem::path& queue);
std::uint64_t countRunningJobs(const std::filesystem::path& queue);
std::uint64_t countFailedJobs(const std::filesystem::path& queue);
// The ".xml" files of "Engines": the engines that describe themselves there.
std::uint64_t countEngines(const std::filesystem::path& queue);

// File name -> status of the folder it was found in.
using JobStatusMap = std::map<std::string, std::int32_t>;
// Empties the map, then records every entry of the status folders in the mask, in the order
// Pending (Normal, High, Low), Running, Cancelled, Failed, Completed: a name in two folders keeps
// the later one. A folder that cannot be listed adds what was read of it.
void scanJobQueue(const std::filesystem::path& queue, JobStatusMap& jobs, std::int32_t mask);

// Where a job file lies: its status and, when pending, its priority.
struct JobLocation {
  std::int32_t status = 0;
  std::optional<JobPriority> priority;
};
// Looks the job file name up in the status folders of the mask: Pending (Low, Normal, High),
// Running, Failed, Cancelled, Completed; the first hit wins.
std::optional<JobLocation> findJob(const std::filesystem::path& queue, const std::string& name,
                                   std::int32_t mask);

// Moves the job file to `target` (never over another file there) and points the job at it. False
// after "Error: Failed to move job from "<from>" to "<to>"", sent to `errors`.
bool moveJobFile(Job& job, const std::filesystem::path& target);
bool moveJobFile(Job& job, const std::filesystem::path& target, std::ostream& errors);

// Claims the first eligible job of the priority's Pending folder for this process, in byte order
// of the file names: moves it to "Running" and saves it there with StartTime, RunHostName and
// RunUserName set. Reading and moving the candidates print nothing; a file that cannot be opened
// is skipped, a damaged one (no XML, no job) moved to "Failed" after a line naming it and the
// damage, with a failed feedback where the part read names the job's item. A job of the current
// version must be of a requested type (an empty type passes) and its project must exist, else it is
// skipped, the latter after "Ignoring job "<job file>" : project "<project>" not found"; a job of
// any other version is claimed without these checks.
std::optional<Job> takeNextJobOfPriority(const std::filesystem::path& queue,
                                         const std::vector<std::string>& types,
                                         JobPriority priority);
// The same for High, then Normal, then Low: the first job claimed with its priority.
std::optional<std::pair<Job, JobPriority>> takeNextJob(const std::filesystem::path& queue,
                                                       const std::vector<std::string>& types);

// Moves a job found under the mask to "Cancelled"; a running job also gets its EndTime there.
bool cancelJob(const std::filesystem::path& queue, const std::string& name, std::int32_t mask);

// Moves the job's file from where it lies into "Failed" or "Completed", then saves it there with
// its EndTime. False when the move or the save fails.
bool moveJobToFailed(const std::filesystem::path& queue, Job& job);
bool moveJobToCompleted(const std::filesystem::path& queue, Job& job);

// Gives a new job, whose type and paths are filled, its submission data and its place in the
// queue: SubmitTime = `now` (UTC, whole seconds), SubmitUserName, empty run fields, and the path
// <queue>/Pending/<priority>/job_<SubmitTime>_<job name>.xml. In the job name "/", "\", NUL and
// control characters become "_". Writes nothing. The current time cannot be had: the exception
// "could not convert calendar time to UTC time". Without `now`, the current second, or the next
// one whose file name no job of the queue holds (up to three seconds later).
void submitJob(const std::filesystem::path& queue, Job& job, const std::string& jobName,
               JobPriority priority);
void submitJob(const std::filesystem::path& queue, Job& job, const std::string& jobName,
               JobPriority priority, boost::posix_time::ptime now);

// Puts a claimed job back into the Pending folder of the priority with its start and end times
// and run host and user cleared. The file moves first and is saved afterwards, so a job that the
// user has cancelled meanwhile (its file gone from "Running") is never brought back.
bool resubmitJob(const std::filesystem::path& queue, Job& job, JobPriority priority);
// The same with the move's error line sent to `errors`.
bool resubmitJob(const std::filesystem::path& queue, Job& job, JobPriority priority,
                 std::ostream& errors);

}  // namespace KVT
