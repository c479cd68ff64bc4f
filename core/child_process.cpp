#include "core/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

namespace KVT {

namespace {

constexpr std::size_t kMaxExpandedLength = 32000;

int statusToResult(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kKilledBySignalBase + WTERMSIG(status);
  return kKilledBySignalBase;
}

}  // namespace

void ArgumentVector::assign(const std::vector<std::string>& arguments) {
  release();
  if (arguments.empty()) return;
  first_ = arguments.front();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string text =
        i == 0 ? std::filesystem::path(arguments[0]).filename().string() : arguments[i];
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    pointers_.push_back(copy.get());
    arguments_.push_back(std::move(copy));
  }
  pointers_.push_back(nullptr);
}

void ArgumentVector::release() {
  arguments_.clear();
  pointers_.clear();
  first_.clear();
}

std::vector<std::string> splitCommandLineText(const std::string& text, bool* unclosedQuote) {
  if (unclosedQuote) *unclosedQuote = false;
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < n && text[i] == '\\') ++backslashes, ++i;
        if (i < n && text[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (text[i] == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += text[i++];
      }
    }
    if (quoted && unclosedQuote) *unclosedQuote = true;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string commandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i > 0) text += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      text += argument;
      continue;
    }
    text += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are halved by the splitter, an odd one makes the quote literal.
      text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      text += c;
    }
    text.append(2 * backslashes, '\\');  // they stand before the closing quote
    text += '"';
  }
  return text;
}

void splitCommandLine(ArgumentVector& arguments, const std::string& text) {
  arguments.assign(splitCommandLineText(text));
}

std::string expandEnvironmentReferences(const std::string& text) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : ::getenv(name.c_str());
    result.append(text, i, open - i);
    if (value) {
      result += value;
      i = close + 1;
    } else {
      // Not a variable: keep the text up to the second "%" and look again from there.
      result.append(text, open, close - open);
      i = close;
    }
  }
  result.append(text, i, std::string::npos);
  return result;
}

std::ostream& writeQuoted(std::ostream& stream, const std::string& text) {
  return stream << '"' << text << '"';
}

ChildProcess::~ChildProcess() { close(); }

void ChildProcess::setOutput(int fd) {
  if (output_ >= 0 && output_ != fd) ::close(output_);
  output_ = fd;
}

bool ChildProcess::createOutputFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  setOutput(fd);
  return true;
}

bool ChildProcess::start(bool newProcessGroup, const std::string& commandLine,
                         const std::filesystem::path& workingDirectory, bool /*hidden*/) {
  std::vector<std::string> arguments = splitCommandLineText(commandLine);
  std::size_t length = 0;
  for (std::string& argument : arguments) {
    argument = expandEnvironmentReferences(argument);
    length += argument.size() + 1;
  }
  if (length > kMaxExpandedLength) {
    errno = E2BIG;
    return false;
  }
  return spawn(newProcessGroup, arguments, workingDirectory, true);
}

bool ChildProcess::start(bool newProcessGroup, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory) {
  if (!arguments.empty() && arguments.front().find('/') == std::string::npos) {
    errno = ENOENT;
    return false;
  }
  std::vector<std::string> copy = arguments;
  return spawn(newProcessGroup, copy, workingDirectory, false);
}

bool ChildProcess::spawn(bool newProcessGroup, std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, bool searchPath) {
  if (arguments.empty() || arguments.front().empty()) {
    errno = ENOENT;
    return false;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (output_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_, STDERR_FILENO);
  }
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  // Nothing of ours but the standard streams reaches the child: no lock file, no socket.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The parent may block or catch signals (interruption handling); the child starts clean.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int rc = searchPath
                     ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                     : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  pid_ = pid;
  ownGroup_ = newProcessGroup;
  // Close-on-exec by default; -1 on kernels without it, where waitFor polls instead.
  exitFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return true;
}

int ChildProcess::finish(int status) {
  pid_ = -1;
  if (exitFd_ >= 0) ::close(exitFd_);
  exitFd_ = -1;
  return statusToResult(status);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -ECHILD;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    const int error = errno;
    finish(0);
    return -error;
  }
  return finish(status);
}

std::optional<int> ChildProcess::tryWait() {
  if (pid_ <= 0) return -ECHILD;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return std::nullopt;
  if (done < 0) {
    const int error = errno;
    finish(0);
    return -error;
  }
  return finish(status);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto result = tryWait()) return result;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (exitFd_ >= 0) {
      pollfd entry{exitFd_, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

bool ChildProcess::sendSignal(int signal) {
  if (pid_ <= 0) return false;
  return (ownGroup_ ? ::kill(-pid_, signal) : ::kill(pid_, signal)) == 0;
}

void ChildProcess::close() {
  if (pid_ > 0 && !tryWait()) {
    // Still running: somebody must collect its exit status, or it stays a zombie.
    std::thread([pid = pid_] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  ownGroup_ = false;
  if (exitFd_ >= 0) ::close(exitFd_);
  exitFd_ = -1;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

std::int32_t runProcessHidden(const std::string& commandLine,
                              const std::filesystem::path& workingDirectory,
                              const std::filesystem::path& logFile) {
  ChildProcess child;
  if (!logFile.empty() && !child.createOutputFile(logFile)) return -errno;
  if (!child.start(false, commandLine, workingDirectory, true)) return -errno;
  return child.wait();
}

std::string exitCodeText(std::int32_t result) {
  if (result == 0) return " (No error)";
  char text[64];
  if (result > 0)
    std::snprintf(text, sizeof text, " (Process error %#X)", static_cast<unsigned>(result));
  else
    std::snprintf(text, sizeof text, " (System error %#llX)",
                  static_cast<unsigned long long>(-static_cast<long long>(result)));
  return text;
}

}  // namespace KVT
