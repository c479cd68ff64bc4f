// Stands in for LVXAT and LVXReconstruction in the engine's tests. It takes the worker's command
// line (--definition <file> --feedback <name> [--keep_tmp_files]) and plays the script in the
// definition file (the engine never reads definitions), one command a line:
//   send <Status> [<progress> [<message>]]   a feedback tree ("-" for no progress)
//   key <name> <value>                       an extra key of the next tree sent ("Feedback.<name>")
//   burst <n>                                n "Running" trees as fast as they go, then prints
//                                            "burst of <n> in <t> ms"
//   sleep <ms>
//   print <text>                             a line on the standard output
//   on-interrupt exit|slow|ignore            SIGINT ends it with the interrupted status (at once,
//                                            or after 2 s), or is ignored (default: the signal's
//                                            own action); each SIGINT is logged
//   exit-if-exists <path> <code>             ends when the file exists (relative as for write)
//   wait-for <path>                          waits (60 s at most) until the file exists
//   wait-for-text <path> <text>              the same until the file holds the text
//   definition <key>                         prints "<key>: <value>" for every node of that
//                                            dotted path of the model's enciphered definition
//   raw <text>                               sends the text as a message of its own
//   abort                                    dies by SIGABRT
//   signal-self <n>                          sends itself the signal n
//   allocate <MB>                            takes that much memory and touches every page
//   lock <path>                              holds the lock of the file (relative as for write)
//                                            to the end
//   write <path> <text>                      writes a file (relative to the definition's folder)
//   copy <from> <to>                         copies a file (both relative as for write)
//   exit <code>                              ends (the end of the script ends with 0)
// A definition written by the model (enciphered) is no script: LVX_TEST_WORKER_SCRIPT then names
// the script file. At start it appends "<definition file name> <host> <pid>" to the file named by
// LVX_TEST_WORKER_LOG and prints its arguments and working directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/application.h"
#include "core/environment.h"
#include "core/property_tree.h"
#include "core/semaphore_file.h"
#include "jobs/feedback_queue.h"

namespace fs = std::filesystem;

namespace {

int logFd = -1;
bool slowExit = false;

// Logs the interruption (write() only: this runs in a signal handler) and ends.
void interrupted(int) {
  static const char line[] = "interrupt\n";
  if (logFd >= 0) (void)!::write(logFd, line, sizeof line - 1);
  if (slowExit) {
    const timespec pause{2, 0};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(KVT::kInterruptedExitCode);
}

void logIgnored(int) {
  static const char line[] = "interrupt ignored\n";
  if (logFd >= 0) (void)!::write(logFd, line, sizeof line - 1);
}

// Sends bytes that are no feedback message over a connection of its own.
void sendRaw(const std::string& channel, const std::string& text) {
  const std::string path = (KVT::FeedbackQueue::folder(channel) / "socket").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path definition;
  std::string channel;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--definition" && i + 1 < argc) definition = argv[++i];
    if (argument == "--feedback" && i + 1 < argc) channel = argv[++i];
  }
  std::cout << "arguments:";
  for (int i = 0; i < argc; ++i) std::cout << " [" << argv[i] << "]";
  std::cout << "\ncwd: " << fs::current_path().string() << std::endl;
  if (const char* log = std::getenv("LVX_TEST_WORKER_LOG")) {
    logFd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line = definition.filename().string() + " " + KVT::hostName().value_or("") +
                             " " + std::to_string(::getpid()) + "\n";
    (void)!::write(logFd, line.data(), line.size());
  }
  KVT::FeedbackQueue queue;
  if (!channel.empty() && !queue.open(channel)) return 1;

  const char* scriptFile = std::getenv("LVX_TEST_WORKER_SCRIPT");
  std::ifstream script(scriptFile ? fs::path(scriptFile) : definition);
  KVT::Feedback extra;
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "send") {
      std::string status, progress, message;
      words >> status >> progress;
      std::getline(words >> std::ws, message);
      KVT::Feedback tree = extra;
      extra.clear();
      tree.put("Feedback.<xmlattr>.version", "1.0");
      tree.put("Feedback.Status", status);
      if (!progress.empty() && progress != "-") tree.put("Feedback.Progress", progress);
      if (!message.empty()) tree.put("Feedback.Message", message);
      if (!queue.send(tree)) return 3;
    } else if (command == "key") {
      std::string name, value;
      words >> name >> value;
      extra.put("Feedback." + name, value);
    } else if (command == "burst") {
      int count = 0;
      words >> count;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        KVT::Feedback tree;
        KVT::setFeedbackRunning(tree, i % 101, "step " + std::to_string(i));
        if (!queue.send(tree)) return 3;
      }
      std::cout << "burst of " << count << " in "
                << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count()
                << " ms" << std::endl;
    } else if (command == "sleep") {
      int milliseconds = 0;
      words >> milliseconds;
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    } else if (command == "print") {
      std::string text;
      std::getline(words >> std::ws, text);
      std::cout << text << std::endl;
    } else if (command == "on-interrupt") {
      std::string what;
      words >> what;
      slowExit = what == "slow";
      ::signal(SIGINT, what == "ignore" ? logIgnored : interrupted);
    } else if (command == "exit-if-exists") {
      std::string path;
      int code = 0;
      words >> path >> code;
      if (fs::exists(definition.parent_path() / path)) return code;
    } else if (command == "wait-for") {
      std::string path;
      words >> path;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(definition.parent_path() / path) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (command == "wait-for-text") {
      std::string path, text;
      words >> path;
      std::getline(words >> std::ws, text);
      const auto holds = [&] {
        std::ifstream file(definition.parent_path() / path);
        const std::string content((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        return content.find(text) != std::string::npos;
      };
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!holds() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (command == "definition") {
      std::string key;
      words >> key;
      KVT::ptree tree;
      if (!KVT::loadPropertyTree(tree, definition, true)) return 5;
      const std::size_t dot = key.rfind('.');
      const auto parent = dot == std::string::npos ? boost::optional<KVT::ptree&>(tree)
                                                   : tree.get_child_optional(key.substr(0, dot));
      if (parent)
        for (const auto& [name, child] : *parent)
          if (name == key.substr(dot + 1)) std::cout << key << ": " << child.data() << std::endl;
    } else if (command == "abort") {
      std::abort();
    } else if (command == "signal-self") {
      int signal = 0;
      words >> signal;
      ::kill(::getpid(), signal);
      std::this_thread::sleep_for(std::chrono::seconds(5));
    } else if (command == "allocate") {
      std::size_t megabytes = 0;
      words >> megabytes;
      static std::vector<std::unique_ptr<char[]>> taken;
      taken.push_back(std::make_unique<char[]>(megabytes << 20));
      std::memset(taken.back().get(), 1, megabytes << 20);
    } else if (command == "lock") {
      std::string path;
      words >> path;
      static std::vector<std::unique_ptr<KVT::SemaphoreFile>> held;
      fs::create_directories((definition.parent_path() / path).parent_path());
      held.push_back(std::make_unique<KVT::SemaphoreFile>(definition.parent_path() / path));
      if (!held.back()->lock(false, KVT::Timeout::zero())) return 6;
    } else if (command == "raw") {
      std::string text;
      std::getline(words >> std::ws, text);
      sendRaw(channel, text);
    } else if (command == "write") {
      std::string path, text;
      words >> path;
      std::getline(words >> std::ws, text);
      std::ofstream(definition.parent_path() / path) << text;
    } else if (command == "copy") {
      std::string from, to;
      words >> from >> to;
      std::error_code ec;
      fs::copy_file(definition.parent_path() / from, definition.parent_path() / to,
                    fs::copy_options::overwrite_existing, ec);
      if (ec) return 4;
    } else if (command == "exit") {
      int code = 0;
      words >> code;
      return code;
    }
  }
  return 0;
}
