#include "core/run_log.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "core/environment.h"

namespace KVT {

namespace {

// The start of the process as the program sees it: taken while static objects are initialised
// (below), or by whichever earlier static initialiser asks first.
std::chrono::steady_clock::time_point processStart() {
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}
const std::chrono::steady_clock::time_point processStartTaken = processStart();

// The process-wide stack of run records. Image readers and writers add profile times from their
// own threads, so every access takes the lock.
class RunLog {
 public:
  // Records still open at exit: end them, newest first.
  void flush() {
    try {
      while (popAndPrint()) {
      }
    } catch (...) {
    }
  }

  void push(RunRecord record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }

  bool popAndPrint() {
    RunRecord record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (records_.empty()) return false;
      record = std::move(records_.back());
      records_.pop_back();
    }
    std::cout << "[" << localTimeText() << "] Ending " << record.programName << " on "
              << record.userName << "@" << record.hostName << std::endl;
    std::cout << "- Total running time: " << processClock() - record.startTime << "s" << std::endl;
    for (int slot = 0; slot < 2; ++slot)
      std::cout << "- " << profileSlotName(slot) << ": " << record.profileTime[slot] << "s"
                << std::endl;
    return true;
  }

  void addProfileTime(int slot, double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!records_.empty()) records_.back().profileTime[slot] += seconds;
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<RunRecord> records_;
};

RunLog& runLog() {
  // Never destroyed, so image threads that outlive main still find it; flushed at exit, which
  // runs before the standard streams go because it is registered after they were made.
  static RunLog* const log = [] {
    auto* created = new RunLog;
    std::atexit([] { runLog().flush(); });
    return created;
  }();
  return *log;
}

std::string programNameOf(const std::filesystem::path& programPath) {
  if (programPath.empty()) return {};
  const std::string name = programPath.filename().string();
  return name.empty() ? "." : name;
}

}  // namespace

const char* profileSlotName(int slot) {
  switch (slot) {
    case kReadingImages:
      return "Reading images";
    case kWritingImages:
      return "Writing images";
    default:
      return "";
  }
}

double processClock() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - processStart());
  return static_cast<double>(elapsed.count()) / 1000.0;
}

std::string localTimeText() {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = ::time(nullptr);
  struct tm local;
  if (now == static_cast<time_t>(-1) || !::localtime_r(&now, &local))
    throw std::runtime_error("could not convert calendar time to local time");
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", local.tm_year + 1900,
                months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void pushRunRecord(const std::filesystem::path& programPath) {
  RunLog& log = runLog();
  RunRecord record;
  record.startTime = processClock();
  record.programName = programNameOf(programPath);
  record.userName = currentUserName().value_or("unknown");
  record.hostName = hostName().value_or("unknown");
  const std::string line = "[" + localTimeText() + "] Starting " + record.programName + " on " +
                           record.userName + "@" + record.hostName;
  log.push(std::move(record));
  std::cout << line << std::endl;
}

void endRun() { runLog().popAndPrint(); }

void addProfileTime(int slot, double seconds) {
  if (slot != kReadingImages && slot != kWritingImages) {
    std::cerr << "Profile id too high" << std::endl;
    return;
  }
  runLog().addProfileTime(slot, seconds);
}

std::size_t openRunCount() { return runLog().size(); }

}  // namespace KVT
