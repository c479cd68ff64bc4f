#include "core/tool_launcher.h"

#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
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

// The failure reason of the tool that ran last; the tools of several threads may set it.
std::mutex& failureReasonMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& failureReasonText() {
  static std::string text;
  return text;
}

// The listener of the tools' progress, and the lock that keeps one report at a time.
std::mutex& progressMutex() {
  static std::mutex mutex;
  return mutex;
}
ToolProgressListener& progressListener() {
  static ToolProgressListener listener;
  return listener;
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

// The file under a container: the container flushes it after every byte it enciphers, which on
// the file itself would cost a system call per byte. The file reaches the disk when flushNow() is
// called instead.
class DeferredFlushBuffer : public std::streambuf {
 public:
  explicit DeferredFlushBuffer(std::streambuf* file) : file_(file) {}
  int flushNow() { return file_->pubsync(); }

 protected:
  int_type overflow(int_type c) override {
    return traits_type::eq_int_type(c, traits_type::eof())
               ? traits_type::not_eof(c)
               : file_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override { return file_->sputn(s, n); }
  int sync() override { return 0; }

 private:
  std::streambuf* file_;
};

// What the tool prints, handed to the container and on to the disk at every flush of the
// standard streams (every line they end) and whenever its buffer fills.
class FlushingForwarder : public std::streambuf {
 public:
  FlushingForwarder(std::ostream& container, DeferredFlushBuffer& file)
      : container_(container), file_(file), buffer_(4096) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    if (forward() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return forward(); }

 private:
  int forward() {
    const std::ptrdiff_t n = pptr() - pbase();
    if (n > 0) container_.write(pbase(), n);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    container_.flush();
    return container_ && file_.flushNow() == 0 ? 0 : -1;
  }

  std::ostream& container_;
  DeferredFlushBuffer& file_;
  std::vector<char> buffer_;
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
    if (forwarder_) forwarder_->pubsync();
    if (container_) container_->flush();
    if (deferred_) deferred_->flushNow();
    if (file_.is_open()) file_.close();
    forwarder_.reset();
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
      deferred_ = std::make_unique<DeferredFlushBuffer>(file_.rdbuf());
      deferredStream_ = std::make_unique<std::ostream>(deferred_.get());
      KVTInfo info;
      info.setFileType("txt");
      container_ = std::make_unique<KVTOstream>(*deferredStream_, info, kToolLogCipherVersion);
      if (!*container_) {
        std::cerr << "Cannot open out log stream" << std::endl;
        container_.reset();
        file_.close();
        return false;
      }
      forwarder_ = std::make_unique<FlushingForwarder>(*container_, *deferred_);
      target = forwarder_.get();
    }
    out_ = std::make_unique<StreamRedirect>(std::cout, target);
    err_ = std::make_unique<StreamRedirect>(std::cerr, target);
    return true;
  }

 private:
  std::ofstream file_;
  std::unique_ptr<DeferredFlushBuffer> deferred_;
  std::unique_ptr<std::ostream> deferredStream_;
  std::unique_ptr<KVTOstream> container_;
  std::unique_ptr<FlushingForwarder> forwarder_;
  std::unique_ptr<StreamRedirect> out_;
  std::unique_ptr<StreamRedirect> err_;
};

}  // namespace

int runToolInProcess(const ToolEntry& entry, const std::string& commandLine,
                     const std::filesystem::path& workingDirectory,
                     const std::filesystem::path& logFile, bool uniqueLogName, bool endRunAfter,
                     bool encipheredLog) {
  bool unclosedQuote = false;
  const std::vector<std::string> words = splitCommandLineText(commandLine, &unclosedQuote);
  if (unclosedQuote) {
    std::cerr << "Cannot run a tool from a command line with an unclosed quote: " << commandLine
              << std::endl;
    return 1;
  }
  return runToolInProcess(entry, words, workingDirectory, logFile, uniqueLogName, endRunAfter,
                          encipheredLog);
}

void reportToolProgress(double fraction) {
  std::lock_guard<std::mutex> lock(progressMutex());
  if (progressListener()) progressListener()(fraction);
}

ScopedToolProgressListener::ScopedToolProgressListener(ToolProgressListener listener) {
  std::lock_guard<std::mutex> lock(progressMutex());
  progressListener() = std::move(listener);
}

ScopedToolProgressListener::~ScopedToolProgressListener() {
  std::lock_guard<std::mutex> lock(progressMutex());
  progressListener() = nullptr;
}

void setToolFailureReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(failureReasonMutex());
  failureReasonText() = reason;
}

void noteToolFailureReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(failureReasonMutex());
  if (failureReasonText().empty()) failureReasonText() = reason;
}

std::string toolFailureReason() {
  std::lock_guard<std::mutex> lock(failureReasonMutex());
  return failureReasonText();
}

int runToolInProcess(const ToolEntry& entry, const std::vector<std::string>& words,
                     const std::filesystem::path& workingDirectory,
                     const std::filesystem::path& logFile, bool uniqueLogName, bool endRunAfter,
                     bool encipheredLog) {
  std::lock_guard<std::recursive_mutex> lock(toolMutex());
  setToolFailureReason("");
  if (words.empty()) {
    std::cerr << "Cannot run a tool from an empty command line" << std::endl;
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
  // A write that failed on the way to a success is no cause of what comes later.
  if (result == 0 && exception.empty()) setToolFailureReason("");
  // Only the record that the tool opened: one that answered "--version" opened none.
  if (endRunAfter)
    while (openRunCount() > runsBefore) endRun();
  return result;
}

}  // namespace KVT
