// Second process for the shared-file tests. It takes a file the way the command says, reports
// "locked" on its standard output, waits for a line on its standard input, then finishes.
//   write <path> <first part> <second part>   locked output stream, written in two halves
//   read <path> <timeout ms>                  locked input stream; prints "content:" and the text
//   semaphore <path> <timeout ms> <shared 0|1> semaphore lock; prints "timeout" when refused
//   stress <path> <marker> <rounds>           exclusive lock, marker created alone, lock released,
//                                             again and again; exits 1 when another holder is seen
//   watch <path> <reads>                      reads the file again and again; each read must be a
//                                             whole version: "BEGIN", one letter repeated, "END"
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/locked_stream.h"
#include "core/semaphore_file.h"

namespace {

void waitForLine() {
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 5) {
    KVT::LockedStream<std::ofstream> out(argv[2], KVT::kInfiniteTimeout);
    if (!out.is_open()) return 3;
    out << argv[3] << std::flush;
    std::cout << "locked" << std::endl;
    waitForLine();
    out << argv[4];
    out.close();
    std::cout << (out ? "done" : "failed") << std::endl;
    return 0;
  }
  if (mode == "read" && argc == 4) {
    KVT::LockedStream<std::ifstream> in(argv[2], std::chrono::milliseconds(std::stoi(argv[3])));
    if (!in.is_open()) {
      std::cout << "timeout" << std::endl;
      return 0;
    }
    std::cout << "locked" << std::endl;
    waitForLine();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << "content:" << text << std::endl;
    return 0;
  }
  if (mode == "semaphore" && argc == 5) {
    KVT::SemaphoreFile semaphore(argv[2]);
    if (!semaphore.lock(std::string(argv[4]) == "1",
                        std::chrono::milliseconds(std::stoi(argv[3])))) {
      std::cout << "timeout" << std::endl;
      return 0;
    }
    std::cout << "locked" << std::endl;
    waitForLine();
    semaphore.unlock();
    std::cout << "unlocked" << std::endl;
    return 0;
  }
  if (mode == "stress" && argc == 5) {
    const std::string marker = argv[3];
    for (int round = std::stoi(argv[4]); round > 0; --round) {
      KVT::SemaphoreFile semaphore(argv[2]);
      if (!semaphore.lock(false, KVT::kInfiniteTimeout)) return 3;
      const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        std::cout << "two holders" << std::endl;
        return 1;
      }
      ::close(fd);
      ::unlink(marker.c_str());
      semaphore.unlock();
    }
    std::cout << "done" << std::endl;
    return 0;
  }
  if (mode == "watch" && argc == 4) {
    std::cout << "watching" << std::endl;
    for (int reads = std::stoi(argv[3]); reads > 0; --reads) {
      std::ifstream in(argv[2], std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const bool whole = text.size() > 8 && text.compare(0, 5, "BEGIN") == 0 &&
                         text.compare(text.size() - 3, 3, "END") == 0 &&
                         text.find_first_not_of(text[5], 5) == text.size() - 3;
      if (!whole) {
        std::cout << "torn read of " << text.size() << " bytes" << std::endl;
        return 1;
      }
    }
    std::cout << "all whole" << std::endl;
    return 0;
  }
  std::cerr << "usage: lock_probe write|read|semaphore|stress|watch ..." << std::endl;
  return 2;
}
