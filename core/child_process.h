#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace KVT {

// A child that died by a signal reports this plus the signal number: a failure that can never be
// mistaken for an exit code, in particular not for the interruption status.
constexpr int kKilledBySignalBase = 256;

// The argument list of a tool run in-process: count, null-terminated array of owned copies with
// the first argument reduced to its file name, and the unchanged first argument.
class ArgumentVector {
 public:
  ArgumentVector() = default;
  ArgumentVector(ArgumentVector&&) = default;
  ArgumentVector& operator=(ArgumentVector&&) = default;

  int argc() const { return static_cast<int>(arguments_.size()); }
  char** argv() { return pointers_.empty() ? nullptr : pointers_.data(); }
  // The first argument as given; empty when there are no arguments.
  const std::string& firstArgument() const { return first_; }

  void assign(const std::vector<std::string>& arguments);
  // Releases what the vector owns; count 0 afterwards.
  void release();

 private:
  std::vector<std::unique_ptr<char[]>> arguments_;
  std::vector<char*> pointers_;
  std::string first_;
};

// Splits a command-line text by the usual Windows rules (blanks separate, double quotes group,
// backslashes escape only before a quote, "" inside quotes is a quote). A quote left open takes
// the rest of the text; `unclosedQuote`, when given, tells whether that happened.
std::vector<std::string> splitCommandLineText(const std::string& text,
                                              bool* unclosedQuote = nullptr);

// The text that splitCommandLineText splits back into exactly these arguments: each one as it is
// when it holds no blank, tab or double quote and is not empty, else between double quotes with
// its quotes and the backslashes before them escaped; separated by one blank. For showing a
// command in a log; tools are called with the arguments themselves.
std::string commandLineText(const std::vector<std::string>& arguments);

// Fills `arguments` from a command-line text; an empty text gives count 0.
void splitCommandLine(ArgumentVector& arguments, const std::string& text);

// Replaces every %NAME% of a set variable by its value; other text stays as it is.
std::string expandEnvironmentReferences(const std::string& text);

// Writes a double quote, the text unchanged (nothing escaped) and a double quote.
std::ostream& writeQuoted(std::ostream& stream, const std::string& text);

// A program started by this one. Never through a shell; the child gets no descriptor of ours
// besides the three standard ones.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Splits the command line, expands %NAME% references inside each argument (at most 32000
  // characters in all) and starts the program (searched on PATH when it names no folder), in a new
  // process group when asked, in `workingDirectory` unless it is empty, with output() as its
  // standard output and error when that is set. `hidden` has no meaning here (no windows). False
  // with errno set when the process cannot be created.
  bool start(bool newProcessGroup, const std::string& commandLine,
             const std::filesystem::path& workingDirectory, bool hidden);
  // Starts arguments[0], a path that names its folder (never searched on PATH), with the
  // arguments exactly as given: no splitting, no %NAME% expansion. For every command built from
  // data (paths read from files, the install folder).
  bool start(bool newProcessGroup, const std::vector<std::string>& arguments,
             const std::filesystem::path& workingDirectory);

  pid_t processId() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Descriptor that receives the child's output; the record owns it. -1 for none.
  int output() const { return output_; }
  void setOutput(int fd);
  // Creates (or empties) the file that receives the child's output; others may read it.
  bool createOutputFile(const std::filesystem::path& path);

  // Waits for the end: the exit code, or kKilledBySignalBase + the signal.
  int wait();
  // The same without waiting; empty while the child runs.
  std::optional<int> tryWait();
  // The same waiting at most `limit`; returns as soon as the child ends.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  // A descriptor that becomes readable when the child ends (for poll together with others); -1
  // when there is no child or the system has no such descriptor. The record owns it.
  int exitDescriptor() const { return exitFd_; }
  // Sends a signal to the child's process group when it has its own, else to the child.
  bool sendSignal(int signal);

  // Forgets the child (which goes on running; it is reaped in the background when it ends) and
  // closes the output descriptor.
  void close();

 private:
  bool spawn(bool newProcessGroup, std::vector<std::string>& arguments,
             const std::filesystem::path& workingDirectory, bool searchPath);
  int finish(int status);

  pid_t pid_ = -1;
  bool ownGroup_ = false;
  int output_ = -1;
  int exitFd_ = -1;
};

// Runs a command line and waits for its end without time limit. With a log file, the file is
// created anew and receives the child's standard output and error. The child's exit code, or
// minus the system error number when the log file or the process cannot be created.
std::int32_t runProcessHidden(const std::string& commandLine,
                              const std::filesystem::path& workingDirectory,
                              const std::filesystem::path& logFile);

// " (No error)", " (Process error 0X..)" or " (System error 0X..)" for a runProcessHidden result.
std::string exitCodeText(std::int32_t result);

}  // namespace KVT
