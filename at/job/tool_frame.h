#pragma once

// What the AT tools share: the entry's command line (the common options, their parsing and the
// thread count), the input and output AT handles, and the statistics logs.

#include <boost/program_options.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/matrix3.h"

namespace KVT {

class Calib;

// Thread count a tool uses unless told otherwise: "LVX_MAX_THREADS" when it is set and not empty
// (its leading decimal digits, after blanks and a sign), else the processor count. Always within
// [1, kMaxToolThreads].
int getMaxThreads();
constexpr int kMaxToolThreads = 1024;
// A thread count given by the user, brought into [1, kMaxToolThreads].
int clampThreadCount(long long count);

// An elapsed time as the tools print it: whole seconds (truncated) as hours, minutes and seconds
// separated by ":", at least two digits each ("00:01:05" for 65.9 s). Negative or non-finite
// times read as 0.
std::string elapsedTimeText(double seconds);

// Refuses a value of an option: "Error: Invalid value <value> of option --<name>" on the error
// stream (numbers in the stream's default notation); returns 1, the exit code of the tool.
int refuseOptionValue(const std::string& name, const std::string& value);
int refuseOptionValue(const std::string& name, double value);
int refuseOptionValue(const std::string& name, int value);
// The largest grid size the keypoint thinning accepts.
constexpr int kMaxGridSize = 1000;

// Whether a centre has been set: some coordinate differs from 0 (NaN counts as different).
bool isPointSet(const Vec3& point);

// The input AT of one tool call: an AT of this process named by its registered handle ("0x" and
// hexadecimal digits, data/object_handles.h), or an AT file loaded with the section mask and the
// consistency check. A handle that names no registered AT gives an error line and no AT.
class CalibHandle {
 public:
  CalibHandle(const std::string& input, uint32_t mask);
  ~CalibHandle();
  CalibHandle(const CalibHandle&) = delete;
  CalibHandle& operator=(const CalibHandle&) = delete;

  Calib* at = nullptr;
  bool owned = false;
  bool loaded = false;
};

// Where a tool's result goes: a registered in-memory AT (which receives a copy of the result AT
// unless it is that AT), or a new AT holding a copy that save() writes to the output file. A
// handle that names no registered AT gives an error line and no AT.
class CalibOutput {
 public:
  CalibOutput(Calib& result, const std::string& output);
  ~CalibOutput();
  CalibOutput(const CalibOutput&) = delete;
  CalibOutput& operator=(const CalibOutput&) = delete;

  // Saves the AT with all sections when the output is a file; true when there is nothing to save.
  bool save() const;

  Calib* at = nullptr;
  bool owned = false;
  std::string path;
};

// One statistics log: lines at or above the file threshold go to its file (when it has one), at
// or above the console threshold to the standard output. Each destination has its own lock.
class StatLog {
 public:
  // Creates (truncates) the file and makes it the log's file, closing a previous one. False, and
  // no file, when it cannot be created.
  bool open(const std::string& fileName);
  void setFileThreshold(int level);
  void setConsoleThreshold(int level);
  void write(int level, const std::string& text);
  void write(int level, std::uint64_t value);
  void flush();

 private:
  template <class T>
  void put(int level, const T& value);

  int fileThreshold_ = 800;
  std::mutex fileMutex_;
  std::unique_ptr<std::ofstream> file_;
  int consoleThreshold_ = 900;
  std::mutex consoleMutex_;
};

// The two process-wide statistics logs; the tools use channel 0.
extern std::array<StatLog, 2> statLogs;

// A level and a channel of statLogs for a run of writes.
struct StatLine {
  int level;
  int channel;

  StatLine& operator<<(const std::string& text);
  StatLine& operator<<(std::uint64_t value);
  // Ends the line and flushes the log.
  void endLine();
};

// The level at which tools write their statistics (file only).
constexpr int kStatisticsLevel = 800;

// Opens channel 0 on a statistics file in the working directory with the tools' thresholds.
void openStatistics(const std::string& fileName);
// Writes "<key> <value>" and a line end at the statistics level, then flushes.
void writeStatistic(const std::string& key, std::uint64_t value);

// What distinguishes one tool's command line.
struct ToolDescription {
  const char* caption;       // first line of the options description
  bool hasOutput;            // "output,o" and the second positional argument
  const char* threadOption;  // "omp" (handed to OpenMP), "threads" (kept), or null
  bool hasReportStat;        // "report_stat"
};

// The command line of one tool call: the shared options and the tool's own, parsed from the
// argument vector.
class ToolCommandLine {
 public:
  explicit ToolCommandLine(const ToolDescription& description);

  // For the tool's own options, in the order of its description.
  boost::program_options::options_description_easy_init addOptions() {
    return options_.add_options();
  }

  // Parses and stores the arguments. A parse error prints the parser's message on the standard
  // output and gives 1; "--help" gives 0 without printing; otherwise nothing, and an "omp" value
  // has been handed to the OpenMP runtime.
  std::optional<int> parse(int argc, const char* const* argv);

  bool has(const char* name) const { return values_.count(name) != 0; }
  template <class T>
  T get(const char* name) const {
    return values_[name].as<T>();
  }
  const std::string& input() const { return input_; }
  // The output, or the input when none was given.
  const std::string& output() const { return output_; }
  // The value of the thread option (getMaxThreads when not given), within [1, kMaxToolThreads].
  int threads() const { return threads_; }
  bool reportStat() const { return has("report_stat"); }

 private:
  ToolDescription description_;
  boost::program_options::options_description options_;
  boost::program_options::variables_map values_;
  std::string input_;
  std::string output_;
  int threads_ = 1;
};

}  // namespace KVT
