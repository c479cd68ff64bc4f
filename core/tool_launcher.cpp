#include "core/tool_launcher.h"

#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/child_process.h"
#include "core/kvt_info.h"
#include "core/kvt_stream.h"
#include "core/path_utils.h"
#include "core/run_log.h"

namespace KVT {
namespace {

// The directory and the standard streams are process-wide: one tool at a time. Recursive, so that
// a tool may itself run another one on its thread.
std::recursive_mutex& toolMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Makes the directory that was current at its start current again when it ends, if it was
// changed.
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard() = default;
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;
  ~WorkingDirectoryGuard() {
    if (!changed_) return;
    std::error_code error;
    std::filesystem::current_path(saved_, error);
    if (error)
      std::cerr << "Cannot restore CWD to initial dir " << saved_.string()
                << ". Not available anymore?" << std::endl;
  }

  bool save() {
    std::error_code error;
    saved_ = std::filesystem::current_path(error);
    return !error;
  }
  bool change(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::current_path(directory, error);
    if (error) return false;
    changed_ = true;
    return true;
  }

 private:
  std::filesystem::path saved_;
  bool changed_ = false;
};

// One standard stream pointed somewhere else; its buffer, formatting and state come back when
// the redirection ends.
class StreamRedirect {
 public:
  StreamRedirect(std::ostream& stream, std::streambuf* target)
      : stream_(stream), format_(nullptr), state_(stream.rdstate()) {
    format_.copyfmt(stream);
    previous_ = stream.rdbuf(target);
  }
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;
  ~StreamRedirect() {
    stream_.flush();
    stream_.rdbuf(previous_);
    stream_.copyfmt(format_);
    stream_.clear(state_);
  }

 private:
  std::ostream& stream_;
  std::ios format_;
  std::ios::iostate state_;
  std::streambuf* previous_ = nullptr;
};

// The log of one run: the file, the container stream layered on it when enciphered, and the two
// standard streams pointed at it.
class ToolLogRedirect {
 public:
  ToolLogRedirect() = default;
  ToolLogRedirect(const ToolLogRedirect&) = delete;
  ToolLogRedirect& operator=(const ToolLogRedirect&) = delete;
  ~ToolLogRedirect() {
    out_.reset();
    err_.reset();
    // Every byte must be in the file before it closes.
    if (container_) container_->flush();
    if (file_.is_open()) file_.close();
    container_.reset();
  }

  // Prints its failure on the error stream, which is not redirected then.
  bool open(const std::filesystem::path& path, bool enciphered) {
    file_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_) {
      std::cerr << "Cannot open log file " << std::quoted(path.string(), '"', '&') << std::endl;
      return false;
    }
    std::streambuf* target = file_.rdbuf();
    if (enciphered) {
      KVTInfo info;
      info.setFileType("txt");
      container_ = std::make_unique<KVTOstream>(file_, info, kToolLogCipherVersion);
      if (!*container_) {
        std::cerr << "Cannot open out log stream" << std::endl;
        container_.reset();
        file_.close();
        return false;
      }
      target = container_->rdbuf();
    }
    out_ = std::make_unique<StreamRedirect>(std::cout, target);
    err_ = std::make_unique<StreamRedirect>(std::cerr, target);
    return true;
  }

 private:
  std::ofstream file_;
  std::unique_ptr<KVTOstream> container_;
  std::unique_ptr<StreamRedirect> out_;
  std::unique_ptr<StreamRedirect> err_;
};

}  // namespace

int runToolInProcess(const ToolEntry& entry, const std::string& commandLine,
                     const std::filesystem::path& workingDirectory,
                     const std::filesystem::path& logFile, bool uniqueLogName, bool endRunAfter,
                     bool encipheredLog) {
  std::lock_guard<std::recursive_mutex> lock(toolMutex());

  bool unclosedQuote = false;
  const std::vector<std::string> words = splitCommandLineText(commandLine, &unclosedQuote);
  if (words.empty()) {
    std::cerr << "Cannot run a tool from an empty command line" << std::endl;
    return 1;
  }
  if (unclosedQuote) {
    std::cerr << "Cannot run a tool from a command line with an unclosed quote: " << commandLine
              << std::endl;
    return 1;
  }

  WorkingDirectoryGuard directory;
  if (!directory.save()) {
    std::cerr << "Cannot get current working directory" << std::endl;
    return kToolNoCurrentDirectory;
  }
  if (!workingDirectory.empty() && !directory.change(workingDirectory)) {
    std::cerr << "Cannot set working directory" << std::endl;
    return kToolNoWorkingDirectory;
  }

  ArgumentVector arguments;
  arguments.assign(words);
  const std::string toolName = arguments.argv()[0];
  const std::size_t runsBefore = openRunCount();
  int result = 1;
  std::string exception;
  {
    ToolLogRedirect log;
    if (!logFile.empty() &&
        !log.open(uniqueLogName ? uniqueFilePath(logFile) : logFile, encipheredLog)) {
      std::cerr << "Cannot write to log file" << std::endl;
      return kToolNoLog;
    }
    try {
      result = entry(arguments.argc(), arguments.argv());
    } catch (const std::exception& e) {
      exception = e.what();
    } catch (...) {
      exception = "unknown exception";
    }
  }
  if (!exception.empty())
    std::cerr << "Error: " << toolName << " stopped by an exception: " << exception << std::endl;
  // Only the record that the tool opened: one that answered "--version" opened none.
  if (endRunAfter)
    while (openRunCount() > runsBefore) endRun();
  return result;
}

}  // namespace KVT
