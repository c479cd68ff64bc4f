#include "jobs/job_queue.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/environment.h"
#include "core/file_ops.h"
#include "core/property_tree.h"
#include "core/time_text.h"
#include "jobs/job_feedback.h"

namespace KVT {

namespace fs = std::filesystem;
using MasterKernel::JobStatus;
using MasterKernel::kQueueFolderStatuses;

namespace {

constexpr std::int32_t kPending = static_cast<std::int32_t>(JobStatus::Pending);
constexpr std::int32_t kRunning = static_cast<std::int32_t>(JobStatus::Running);
constexpr std::int32_t kCancelled = static_cast<std::int32_t>(JobStatus::Cancelled);
constexpr std::int32_t kCompleted = static_cast<std::int32_t>(JobStatus::Completed);
constexpr std::int32_t kFailed = static_cast<std::int32_t>(JobStatus::Failed);

// A stream that swallows what is written to it.
std::ostream& nowhere() {
  static thread_local std::ostream sink(nullptr);
  sink.clear();
  return sink;
}

// In a job file name "/", "\\", NUL and control characters become "_".
std::string safeJobName(const std::string& name) {
  std::string result = name;
  for (char& c : result) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return result;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The quoting of paths on streams that the "Ignoring job" line has always used: an ampersand goes
// before every double quote or ampersand inside.
std::string ampersandQuoted(const fs::path& path) {
  std::string text = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + "\"";
}

// Ends with ".xml", the name ".xml" itself included (an engine on a host without a name).
bool hasXmlExtension(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".xml";
}

bool hasJobFileForm(std::string_view name) {
  return name.size() >= 8 && name.substr(0, 4) == "job_" && name.substr(name.size() - 4) == ".xml";
}

// A name that can only name a file directly in a queue folder.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Calls visit(name, isRegularFile) for each entry of the folder; stops at a listing error,
// keeping what was read, and returns false then. Plain readdir: queues hold thousands of files
// and the watcher lists them every second.
template <typename Visit>
bool listFolder(const fs::path& folder, Visit&& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  const int fd = ::dirfd(dir);
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      complete = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    visit(name, regular);
  }
  ::closedir(dir);
  return complete;
}

const JobPriority kPriorities[] = {kHighPriority, kNormalPriority, kLowPriority};

}  // namespace

const char* jobStatusFolderName(std::int32_t status) {
  switch (status) {
    case kPending:
      return "Pending";
    case kRunning:
      return "Running";
    case kCancelled:
      return "Cancelled";
    case kCompleted:
      return "Completed";
    case kFailed:
      return "Failed";
    default:
      return "Archive";
  }
}

const char* jobPriorityName(JobPriority priority) {
  if (priority == kLowPriority) return "Low";
  if (priority == kHighPriority) return "High";
  return "Normal";
}

fs::path jobFolder(const fs::path& queue, std::int32_t status,
                   std::optional<JobPriority> priority) {
  fs::path folder = queue / jobStatusFolderName(status);
  if (status == kPending) folder /= jobPriorityName(priority.value_or(kNormalPriority));
  return folder;
}

bool createJobQueue(const fs::path& queue) {
  const fs::path folders[] = {queue,
                              queue / "Pending",
                              jobFolder(queue, kPending, kHighPriority),
                              jobFolder(queue, kPending, kNormalPriority),
                              jobFolder(queue, kPending, kLowPriority),
                              queue / "Running",
                              queue / "Cancelled",
                              queue / "Completed",
                              queue / "Failed",
                              queue / "Archive",
                              queue / "Engines"};
  bool all = true;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    all = fs::is_directory(folder, ec) && all;
  }
  if (!all) std::cerr << "Error: Failed to create job queue " << quoted(queue) << std::endl;
  return all;
}

std::optional<fs::path> localJobQueueDirectory(const fs::path& queue) {
  if (!queue.empty()) return queue;
  const fs::path temp = suiteTempDirectory();
  if (temp.empty()) {
    std::cerr << "Error: Cannot find TMP directory" << std::endl;
    return std::nullopt;
  }
  return temp / "LocalJobQueue";
}

bool isJobFileName(const fs::path& path) {
  std::error_code ec;
  return hasJobFileForm(path.filename().string()) &&
         fs::is_regular_file(fs::symlink_status(path, ec));
}

bool isXmlFile(const fs::path& path) {
  std::error_code ec;
  return hasXmlExtension(path.filename().string()) &&
         fs::is_regular_file(fs::symlink_status(path, ec));
}

std::uint64_t countJobFiles(const fs::path& folder) {
  std::uint64_t count = 0;
  listFolder(folder, [&](const char* name, bool regular) {
    if (regular && hasJobFileForm(name)) ++count;
  });
  return count;
}

std::uint64_t countPendingJobs(const fs::path& queue) {
  std::uint64_t count = 0;
  for (JobPriority priority : kPriorities)
    count += countJobFiles(jobFolder(queue, kPending, priority));
  return count;
}

std::uint64_t countRunningJobs(const fs::path& queue) {
  return countJobFiles(jobFolder(queue, kRunning));
}

std::uint64_t countFailedJobs(const fs::path& queue) {
  return countJobFiles(jobFolder(queue, kFailed));
}

std::uint64_t countEngines(const fs::path& queue) {
  std::uint64_t count = 0;
  listFolder(queue / "Engines", [&](const char* name, bool regular) {
    if (regular && hasXmlExtension(name)) ++count;
  });
  return count;
}

void scanJobQueue(const fs::path& queue, JobStatusMap& jobs, std::int32_t mask) {
  jobs.clear();
  const auto scan = [&](const fs::path& folder, std::int32_t status) {
    listFolder(folder, [&](const char* name, bool) { jobs[name] = status; });
  };
  if (mask & kPending) {
    for (JobPriority priority : {kNormalPriority, kHighPriority, kLowPriority})
      scan(jobFolder(queue, kPending, priority), kPending);
  }
  for (std::int32_t status : {kRunning, kCancelled, kFailed, kCompleted})
    if (mask & status) scan(jobFolder(queue, status), status);
}

std::optional<JobLocation> findJob(const fs::path& queue, const std::string& name,
                                   std::int32_t mask) {
  if (!isPlainFileName(name)) return std::nullopt;
  const auto there = [&](const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / name, ec));
  };
  if (mask & kPending) {
    // Normal first: productions submit there, so their refreshes find the file at once.
    for (JobPriority priority : {kNormalPriority, kHighPriority, kLowPriority})
      if (there(jobFolder(queue, kPending, priority))) return JobLocation{kPending, priority};
  }
  for (std::int32_t status : {kRunning, kFailed, kCancelled, kCompleted})
    if ((mask & status) && there(jobFolder(queue, status))) return JobLocation{status, {}};
  return std::nullopt;
}

bool moveJobFile(Job& job, const fs::path& target) { return moveJobFile(job, target, std::cerr); }

bool moveJobFile(Job& job, const fs::path& target, std::ostream& errors) {
  if (!moveFile(job.jobFilePath, target, MoveTarget::NewOnly, kFileTimeout)) {
    errors << "Error: Failed to move job from " << quoted(job.jobFilePath) << " to "
           << quoted(target) << std::endl;
    return false;
  }
  job.jobFilePath = target;
  return true;
}

namespace {

// A job file whose content is no job would otherwise wait in "Pending" for good: it goes to
// "Failed" as it is, with a line naming it, and with a failed feedback where the part read names
// the job's item and its submission left a feedback file. Another process that moves it first
// has it.
void failDamagedJob(const fs::path& queue, Job& job, const fs::path& path,
                    const std::string& damage) {
  job.jobFilePath = path;
  if (!moveJobFile(job, jobFolder(queue, kFailed) / path.filename(), nowhere())) return;
  std::cerr << "Error: Damaged job file " << quoted(path) << " (" << damage
            << ") moved to \"Failed\"" << std::endl;
  const std::optional<fs::path> feedback = job.feedbackFilePath();
  std::error_code unknown;
  if (!feedback || !fs::is_regular_file(*feedback, unknown)) return;
  Feedback tree;
  makeFailureFeedback(tree, "The job file is damaged: " + damage + ".");
  if (!savePropertyTreeLocked(tree, *feedback, kFileTimeout))
    std::cerr << "Error: Failed to save job feedback to " << quoted(*feedback) << std::endl;
}

}  // namespace

std::optional<Job> takeNextJobOfPriority(const fs::path& queue,
                                         const std::vector<std::string>& types,
                                         JobPriority priority) {
  const fs::path folder = jobFolder(queue, kPending, priority);
  std::vector<std::string> names;
  const bool listed = listFolder(folder, [&](const char* name, bool regular) {
    if (regular && hasJobFileForm(name)) names.push_back(name);
  });
  if (!listed) return std::nullopt;
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    Job job;
    std::string damage;
    const JobFileRead read = job.read(folder / name, nowhere(), &damage);
    if (read == JobFileRead::Damaged) failDamagedJob(queue, job, folder / name, damage);
    if (read != JobFileRead::Loaded) continue;
    if (job.version == currentJobVersion()) {
      if (!job.type.empty() && std::find(types.begin(), types.end(), job.type) == types.end())
        continue;
      if (!job.projectPath.empty()) {
        std::error_code missing;
        if (!fs::exists(job.projectPath, missing) || missing) {
          std::cerr << "Ignoring job " << ampersandQuoted(job.jobFilePath) << " : project "
                    << ampersandQuoted(job.projectPath) << " not found" << std::endl;
          continue;
        }
      }
    }
    // Fresh before it enters "Running": the engines that look there for jobs of engines that are
    // gone leave a job alone while its file is fresh, and it has no run host until saved.
    ::utimensat(AT_FDCWD, job.jobFilePath.c_str(), nullptr, 0);
    if (!moveJobFile(job, jobFolder(queue, kRunning) / name, nowhere())) continue;
    job.startTime = currentUtcSecond();
    job.endTime = boost::posix_time::ptime();
    job.runUserName = currentUserName().value_or("");
    job.runHostName = hostName().value_or("");
    // A job cancelled between the move and this save stays cancelled; the engine then finds its
    // file gone and interrupts it.
    job.saveOverExisting();
    return job;
  }
  return std::nullopt;
}

std::optional<std::pair<Job, JobPriority>> takeNextJob(const fs::path& queue,
                                                       const std::vector<std::string>& types) {
  for (JobPriority priority : kPriorities)
    if (auto job = takeNextJobOfPriority(queue, types, priority))
      return std::make_pair(std::move(*job), priority);
  return std::nullopt;
}

bool cancelJob(const fs::path& queue, const std::string& name, std::int32_t mask) {
  const auto location = findJob(queue, name, mask);
  if (!location) return false;
  Job job;
  job.jobFilePath = jobFolder(queue, location->status, location->priority) / name;
  if (!moveJobFile(job, jobFolder(queue, kCancelled) / name)) return false;
  if (location->status != kRunning) return true;
  if (!job.load(job.jobFilePath)) return false;
  job.endTime = currentUtcSecond();
  return job.saveOverExisting();
}

namespace {

bool moveJobToEnd(const fs::path& queue, Job& job, std::int32_t status) {
  if (!moveJobFile(job, jobFolder(queue, status) / job.jobFilePath.filename())) return false;
  job.endTime = currentUtcSecond();
  return job.saveOverExisting();
}

}  // namespace

bool moveJobToFailed(const fs::path& queue, Job& job) { return moveJobToEnd(queue, job, kFailed); }

bool moveJobToCompleted(const fs::path& queue, Job& job) {
  return moveJobToEnd(queue, job, kCompleted);
}

void submitJob(const fs::path& queue, Job& job, const std::string& jobName, JobPriority priority) {
  // The file name is the job's identity in the queue, and two submissions within one second can
  // name the same file (the productions of one reconstruction name their tiles' jobs alike): the
  // later one waits for a second whose name is free, so that its SubmitTime stays true. Past a few
  // seconds the name stays taken, and writing the job file fails without replacing the other.
  constexpr int kSeconds = 3;
  for (int waited = 0;; ++waited) {
    const boost::posix_time::ptime now = currentUtcSecond();
    submitJob(queue, job, jobName, priority, now);
    if (waited == kSeconds ||
        !findJob(queue, job.jobFilePath.filename().string(), kQueueFolderStatuses))
      return;
    while (currentUtcSecond() == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void submitJob(const fs::path& queue, Job& job, const std::string& jobName, JobPriority priority,
               boost::posix_time::ptime now) {
  job.submitTime = now;
  job.startTime = boost::posix_time::ptime();
  job.endTime = boost::posix_time::ptime();
  job.submitUserName = currentUserName().value_or("");
  job.runHostName.clear();
  job.runUserName.clear();
  job.jobFilePath =
      jobFolder(queue, static_cast<std::int32_t>(MasterKernel::JobStatus::Pending), priority) /
      ("job_" + isoTimeText(now) + "_" + safeJobName(jobName) + ".xml");
}

bool resubmitJob(const fs::path& queue, Job& job, JobPriority priority) {
  return resubmitJob(queue, job, priority, std::cerr);
}

bool resubmitJob(const fs::path& queue, Job& job, JobPriority priority, std::ostream& errors) {
  if (!moveJobFile(job, jobFolder(queue, kPending, priority) / job.jobFilePath.filename(), errors))
    return false;
  job.startTime = boost::posix_time::ptime();
  job.endTime = boost::posix_time::ptime();
  job.runHostName.clear();
  job.runUserName.clear();
  return job.saveOverExisting();
}

}  // namespace KVT
