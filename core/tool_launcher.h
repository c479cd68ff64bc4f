#pragma once

// Runs a command-line tool inside the calling process: the tool gets its own working directory
// and its output goes into a log file, and the caller's state is put back afterwards whatever the
// tool does.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace KVT {

// The entry of a tool: argument count and vector (the first argument names the tool), 0 for
// success.
using ToolEntry = std::function<int(int argc, char** argv)>;

// Results of the launcher itself; any other result is the tool's own.
constexpr int kToolNoCurrentDirectory = 256;  // "Cannot get current working directory"
constexpr int kToolNoWorkingDirectory = 257;  // "Cannot set working directory"
constexpr int kToolNoLog = 258;               // "Cannot write to log file"

// Splits the command line by the Windows rules (the first word is reduced to its file name),
// makes `workingDirectory` current unless it is empty, sends the standard output and error
// streams into `logFile` unless it is empty (into the first free "<stem>_<n><ext>" beside it
// with `uniqueLogName`; inside an enciphered container of type "txt", cipher 9, with
// `encipheredLog`), and calls the tool. Afterwards it restores the streams (their buffers and
// formatting), ends the run record the tool opened when `endRunAfter` is set (its "Ending" lines
// go to the caller's output), and makes the previous directory current again.
//
// The launcher's own messages go to the caller's error stream, never into the log. An empty
// command line or one with an unclosed quote gives 1 without calling the tool; a tool that throws
// gives 1 with a line naming the exception. One tool runs at a time in a process: a second call
// waits for the first to end.
int runToolInProcess(const ToolEntry& entry, const std::string& commandLine,
                     const std::filesystem::path& workingDirectory,
                     const std::filesystem::path& logFile, bool uniqueLogName, bool endRunAfter,
                     bool encipheredLog);
// The same with the arguments given one by one (the first names the tool), so that an argument
// holding blanks or quotes stays whole.
int runToolInProcess(const ToolEntry& entry, const std::vector<std::string>& arguments,
                     const std::filesystem::path& workingDirectory,
                     const std::filesystem::path& logFile, bool uniqueLogName, bool endRunAfter,
                     bool encipheredLog);

// The reason a tool run in process gives for its failure, in the system's words ("No space left
// on device"), for the stage failure that reports it; cleared when a tool starts and when it
// succeeds. noteToolFailureReason keeps a reason set before: the first failure is the cause (the
// file writers of core/container_file.h note the system's reason of every write they fail).
void setToolFailureReason(const std::string& reason);
void noteToolFailureReason(const std::string& reason);
std::string toolFailureReason();

// A tool's progress through its own work, from 0 to 1, for whoever runs it (a worker makes it
// its stage's percentage); nobody hears it while no listener is set. The listener runs on the
// thread that reports, one report at a time.
using ToolProgressListener = std::function<void(double fraction)>;
void reportToolProgress(double fraction);

// Listens to the tools' progress for the life of the object.
class ScopedToolProgressListener {
 public:
  explicit ScopedToolProgressListener(ToolProgressListener listener);
  ~ScopedToolProgressListener();
  ScopedToolProgressListener(const ScopedToolProgressListener&) = delete;
  ScopedToolProgressListener& operator=(const ScopedToolProgressListener&) = delete;
};

// Cipher version of the tool logs.
constexpr int kToolLogCipherVersion = 9;

}  // namespace KVT
