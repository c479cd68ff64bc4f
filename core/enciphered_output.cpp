#include "core/enciphered_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

#include "core/kvt_info.h"
#include "core/kvt_stream.h"

namespace KVT {

namespace {

// Bytes for a descriptor, written out only by flushNow(): the container flushes its underlying
// buffer after every byte it enciphers, which on the descriptor would cost a write per byte.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

  bool flushNow() {
    size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pending_.clear();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    pending_.clear();
    return true;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      pending_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.insert(pending_.end(), s, s + n);
    return n;
  }
  int sync() override { return 0; }

 private:
  int fd_;
  std::vector<char> pending_;
};

// The drain: reads what descriptors 1 and 2 receive and enciphers it onto the original output.
class Drain {
 public:
  Drain(int output, int pipe) : pipe_(pipe), file_(output), stream_(&file_) {}

  bool start() {
    KVTInfo info;
    info.setFileType("txt");
    container_ = std::make_unique<KVTOstream>(stream_, info, kWorkerLogCipherVersion);
    if (!*container_ || !file_.flushNow()) return false;
    // The drain never takes a signal meant for the process.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    thread_.detach();
    return true;
  }

  // Waits until the drain has met the end of its pipe and written everything, or `limit` passed.
  void waitUntilDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, limit, [this] { return finished_; });
  }

 private:
  void run() {
    std::vector<char> chunk(65536);
    for (;;) {
      const ssize_t n = ::read(pipe_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      container_->write(chunk.data(), n);
      container_->flush();
      file_.flushNow();
    }
    container_->flush();
    file_.flushNow();
    ::close(pipe_);
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }

  int pipe_;
  DescriptorBuffer file_;
  std::ostream stream_;
  std::unique_ptr<KVTOstream> container_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
};

std::mutex setupMutex;
// Never destroyed: threads that end the process may finish it while statics go.
Drain* drain = nullptr;

void finishAtExit() { finishEncipheredStandardStreams(); }

}  // namespace

bool encipherStandardStreams() {
  std::lock_guard<std::mutex> lock(setupMutex);
  if (drain) return true;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int pipe[2] = {-1, -1};
  if (output < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
    std::cerr << "Error: Cannot encipher the standard streams: " << std::strerror(errno)
              << std::endl;
    if (output >= 0) ::close(output);
    return false;
  }
  auto created = std::make_unique<Drain>(output, pipe[0]);
  if (!created->start()) {
    std::cerr << "Error: Cannot encipher the standard streams" << std::endl;
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(output);
    return false;
  }
  ::dup2(pipe[1], STDOUT_FILENO);
  ::dup2(pipe[1], STDERR_FILENO);
  ::close(pipe[1]);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::cout << std::unitbuf;
  drain = created.release();
  std::atexit(finishAtExit);
  return true;
}

void finishEncipheredStandardStreams() {
  static std::once_flag once;
  Drain* active = nullptr;
  {
    std::lock_guard<std::mutex> lock(setupMutex);
    active = drain;
  }
  if (!active) return;
  std::call_once(once, [] {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // The last copies of the pipe's writing end go: the drain meets the end of its input.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    } else {
      ::close(STDOUT_FILENO);
      ::close(STDERR_FILENO);
    }
  });
  active->waitUntilDone(std::chrono::seconds(10));
}

}  // namespace KVT
