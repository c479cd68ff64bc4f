// Second process for the shared-file tests. It takes a file the way the command says, reports
// "locked" on its standard output, waits for a line on its standard input, then finishes.
//   write <path> <first part> <second part>   locked output stream, written in two halves
//   read <path> <timeout ms>                  locked input stream; prints "content:" and the text
#include <chrono>
#include <iostream>
#include <iterator>
#include <string>

#include "core/locked_stream.h"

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
  std::cerr << "usage: lock_probe write|read ..." << std::endl;
  return 2;
}
