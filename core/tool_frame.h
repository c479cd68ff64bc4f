#pragma once

// What the in-process tools share: the entry's command line (the common options, their parsing
// and the thread count), the statistics logs, and the texts the tools print alike.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/thread_count.h"

namespace KVT {

// An elapsed time as the tools print it: whole seconds (truncated) as hours, minutes and seconds
// separated by ":", at least two digits each ("00:01:05" for 65.9 s). Negative or non-finite
// times read as 0.
std::string elapsedTimeText(double seconds);

// A tool's refusal of its options: the line it prints (none when empty) and the stream it goes
// to.
struct OptionRefusal {
  std::string line;
  bool onStandardOutput = false;  // else the error stream
};

// Prints the refusal's line, if any, on its stream; returns 1, the exit code of the tool.
int printRefusal(const OptionRefusal& refusal);

// The refusal of a value of an option: "Error: Invalid value <value> of option --<name>" on the
// error stream (numbers in the stream's default notation).
OptionRefusal invalidOptionValue(const std::string& name, const std::string& value);
OptionRefusal invalidOptionValue(const std::string& name, double value);
OptionRefusal invalidOptionValue(const std::string& name, int value);

// The refusal of a file the tool would write as a container file under a name without the
// ".kvt" extension: "Bad file extension" on the error stream, as the file writers print it, so
// that a tool refuses it before the work rather than after. Nothing for a ".kvt" name.
std::optional<OptionRefusal> containerFileRefusal(const std::filesystem::path& path);

// Prints invalidOptionValue; returns 1, the exit code of the tool.
int refuseOptionValue(const std::string& name, const std::string& value);
int refuseOptionValue(const std::string& name, double value);
int refuseOptionValue(const std::string& name, int value);

// One statistics log: lines at or above the file threshold go to its file (when it has one), at
// or above the console threshold to the standard output. Each destination has its own lock.
class StatLog {
 public:
  // Creates (truncates) the file and makes it the log's file, closing a previous one. False, and
  // no file, when it cannot be created.
  bool open(const std::filesystem::path& fileName);
  // Closes the file: the log has none.
  void close();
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

// Channel 0 writes a statistics file (a relative name lies in the working directory) with the
// tools' thresholds while it lives, and has no file afterwards: a tool's statistics end with its
// run.
class ScopedStatistics {
 public:
  explicit ScopedStatistics(const std::filesystem::path& fileName);
  ~ScopedStatistics();
  ScopedStatistics(const ScopedStatistics&) = delete;
  ScopedStatistics& operator=(const ScopedStatistics&) = delete;
};
// Writes "<key> <value>" and a line end at the statistics level, then flushes.
void writeStatistic(const std::string& key, std::uint64_t value);

// The shared options of a tool that works on an AT.
struct ToolDescription {
  const char* caption;       // first line of the options description
  bool hasOutput;            // "output,o" and the second positional argument
  const char* threadOption;  // "omp" (handed to OpenMP), "threads" (kept), or null
  bool hasReportStat;        // "report_stat"
};

// The command line of one tool call: "--help", the shared options of a description and the
// tool's own, parsed from the argument vector. Option names are the parser's ("name,n" adds the
// short form).
class ToolCommandLine {
 public:
  // "--help" and the shared options of an AT tool: "--input" (first positional argument,
  // "AT.bin" by default) and those the description names.
  explicit ToolCommandLine(const ToolDescription& description);
  // "--help" alone: the tool declares every option and positional argument itself.
  explicit ToolCommandLine(const std::string& caption);
  ~ToolCommandLine();
  ToolCommandLine(const ToolCommandLine&) = delete;
  ToolCommandLine& operator=(const ToolCommandLine&) = delete;

  // A switch; has() tells whether it was given. `repeatable` lets it be given more than once.
  ToolCommandLine& flag(const char* name, const char* help, bool repeatable = false);
  // A switch stored into `target`; `repeatable` lets it be given more than once (and leaves
  // `target` alone when it is absent).
  ToolCommandLine& flag(const char* name, bool* target, const char* help, bool repeatable = false);
  // A value stored into `target`, which keeps its value when the option is absent; a null
  // `target` accepts the value and drops it. T is int, float, double, std::uint64_t, std::string
  // or std::filesystem::path (taken as written).
  template <class T>
  ToolCommandLine& value(const char* name, T* target, const char* help);
  // The same with a default value the parser stores when the option is absent.
  template <class T>
  ToolCommandLine& value(const char* name, T* target, const T& defaultValue, const char* help);
  // A value of `minWords` to `maxWords` words ("--distance 10 200"), joined by blanks into
  // `target`, so that a command text that carries it unquoted leaves no word to the positional
  // arguments.
  ToolCommandLine& words(const char* name, std::string* target, unsigned minWords,
                         unsigned maxWords, const char* help);
  // The next positional argument fills the option `name` (declared before).
  ToolCommandLine& positional(const char* name);

  // Parses and stores the arguments. A parse error prints the parser's message on the standard
  // output and gives 1; "--help" gives 0 without printing; otherwise nothing. The thread count
  // is the tool's to use for its run: the process's stays as it is.
  std::optional<int> parse(int argc, const char* const* argv);
  std::optional<int> parse(int argc, char** argv) {
    return parse(argc, const_cast<const char* const*>(argv));
  }

  bool has(const char* name) const;
  const std::filesystem::path& input() const { return input_; }
  // The output, or the input when none was given.
  const std::filesystem::path& output() const { return output_; }
  // The value of the thread option (getMaxThreads when not given), within [1, kMaxToolThreads].
  int threads() const { return threads_; }
  bool reportStat() const { return has("report_stat"); }

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::optional<ToolDescription> description_;
  std::filesystem::path input_;
  std::filesystem::path output_;
  int threads_ = 1;
};

}  // namespace KVT
