#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KVT {

// One run of a program or of a tool run in-process.
struct RunRecord {
  std::string programName;  // file-name part of the run's first argument
  std::string userName;     // or "unknown"
  std::string hostName;     // or "unknown"
  double startTime = 0;     // process clock at the start of the run, seconds
  double profileTime[2] = {0, 0};
};

// Profile slots and the names printed for them.
enum ProfileSlot { kReadingImages = 0, kWritingImages = 1 };
const char* profileSlotName(int slot);

// Wall-clock seconds since the process started, millisecond resolution.
double processClock();

// Current local time as "2015-Mar-04 09:05:07". Throws std::runtime_error when the calendar time
// cannot be converted.
std::string localTimeText();

// Opens a run record for `programPath` and prints its "Starting" line.
void pushRunRecord(const std::filesystem::path& programPath);

// Closes the newest run record and prints its end lines; nothing without an open record. The
// records still open when the process exits are ended the same way, newest first.
void endRun();

// Adds `seconds` to a profile slot (0 or 1) of the newest record; any thread may call it.
void addProfileTime(int slot, double seconds);

// Number of open run records.
std::size_t openRunCount();

}  // namespace KVT
